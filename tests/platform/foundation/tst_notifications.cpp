// Notifications: by name, by object, removal, contexts, threads.
#include <QtTest>

#include "foundation/NotificationCenter.h"

#include <thread>
#include <vector>

using namespace platform;

namespace {
// Posted as the notification's object. The checks compare its shared pointer or address, never its
// title.
struct Photo {
    QString title;
};
} // namespace

// Each slot registers its observers on a center of its own, so no posting in one test reaches the
// blocks of another. The blocks capture the slot's locals by reference, so nothing may post to a
// center once those locals are gone.
class NotificationsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void byNameAndObject();
    void objectAndUserInfoArrive();
    void removal();
    void removalDuringDelivery();
    void contextRemovesObserver();
    void postingFromSeveralThreads();
    void removalWaitsForRunningDelivery();
};

// The four observers cross a given or empty name with a given or null object; the empty name and
// the null object match everything. The expected lists also fix the order: matching observers run
// in the order they were added, and before postNotification returns, since seen is read right
// after each posting.
void NotificationsTest::byNameAndObject()
{
    NotificationCenter center;
    auto photo = std::make_shared<Photo>();
    auto other = std::make_shared<Photo>();
    QStringList seen;
    center.addObserver(QStringLiteral("A"), nullptr, [&](const Notification&) { seen << "A:any"; });
    center.addObserver(QStringLiteral("A"), photo.get(), [&](const Notification&) { seen << "A:photo"; });
    center.addObserver(QString(), nullptr, [&](const Notification& n) { seen << "all:" + n.name; });
    center.addObserver(QString(), other.get(), [&](const Notification& n) { seen << "other:" + n.name; });

    center.postNotification(QStringLiteral("A"), photo);
    QCOMPARE(seen, (QStringList{"A:any", "A:photo", "all:A"}));
    seen.clear();
    // Neither observer of "A" fits this name. The one filtered on other now matches, which it did
    // not for photo.
    center.postNotification(QStringLiteral("B"), other);
    QCOMPARE(seen, (QStringList{"all:B", "other:B"}));
    seen.clear();
    // A posting without an object does not satisfy an observer that asks for a particular one, so
    // "A:photo" is absent.
    center.postNotification(QStringLiteral("A"));
    QCOMPARE(seen, (QStringList{"A:any", "all:A"}));
    // Separate centers do not share observers.
    seen.clear();
    NotificationCenter::defaultCenter().postNotification(QStringLiteral("A"));
    QVERIFY(seen.isEmpty());
    // Comparing addresses shows that both calls hand out the same instance.
    QCOMPARE(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
}

void NotificationsTest::objectAndUserInfoArrive()
{
    NotificationCenter center;
    auto photo = std::make_shared<Photo>(Photo{QStringLiteral("Dunes")});
    std::shared_ptr<Photo> received;
    QVariantMap info;
    const void* identity = nullptr;
    center.addObserver(QStringLiteral("PLPhotoRepresentationDidDownloadNotification"), nullptr,
                       [&](const Notification& n) {
                           // The object arrives in two forms: as a typed shared pointer here, and
                           // as a bare address in objectIdentity, which can be compared without
                           // knowing the type.
                           received = n.objectAs<Photo>();
                           info = n.userInfo;
                           identity = n.objectIdentity;
                       });
    center.postNotification(QStringLiteral("PLPhotoRepresentationDidDownloadNotification"), photo,
                            {{QStringLiteral("size"), 2}});
    QCOMPARE(received, photo);
    QCOMPARE(identity, static_cast<const void*>(photo.get()));
    QCOMPARE(info.value(QStringLiteral("size")).toInt(), 2);

    // received still holds photo from the first posting, so finding it null below also proves that
    // the block ran again and overwrote it.
    Notification n;
    n.name = QStringLiteral("PLPhotoRepresentationDidDownloadNotification");
    n.object = 5;
    center.postNotification(n);
    QVERIFY(!received);   // wrong type reads as null
}

void NotificationsTest::removal()
{
    NotificationCenter center;
    int calls = 0;
    const auto token = center.addObserver(QStringLiteral("A"), nullptr, [&](const Notification&) { ++calls; });
    QVERIFY(token != 0);
    center.postNotification(QStringLiteral("A"));
    center.removeObserver(token);
    center.removeObserver(token);   // twice is harmless
    // Zero is what addObserver returns for an empty block (last check below), so a caller may pass
    // that result on without testing it.
    center.removeObserver(0);
    center.postNotification(QStringLiteral("A"));
    QCOMPARE(calls, 1);
    QCOMPARE(center.addObserver(QStringLiteral("A"), nullptr, {}), NotificationCenter::Token(0));
}

void NotificationsTest::removalDuringDelivery()
{
    NotificationCenter center;
    QStringList seen;
    // Filled in only after the first block has been created; the block captures it by reference
    // and so reads the real token when it runs.
    NotificationCenter::Token second = 0;
    // Non-zero once the extra observer exists, which keeps the second run of the first block from
    // adding another.
    NotificationCenter::Token added = 0;
    center.addObserver(QStringLiteral("A"), nullptr, [&](const Notification&) {
        seen << "first";
        center.removeObserver(second);
        // Added during delivery: called from the next posting on.
        if (!added)
            added = center.addObserver(QStringLiteral("A"), nullptr, [&](const Notification&) { seen << "added"; });
    });
    second = center.addObserver(QStringLiteral("A"), nullptr, [&](const Notification&) { seen << "second"; });
    center.postNotification(QStringLiteral("A"));
    // "second" was registered when the posting began, but was removed before its turn and must be
    // skipped.
    QCOMPARE(seen, QStringList{"first"});
    center.postNotification(QStringLiteral("A"));
    QCOMPARE(seen, (QStringList{"first", "first", "added"}));
}

void NotificationsTest::contextRemovesObserver()
{
    NotificationCenter center;
    int calls = 0;
    auto context = std::make_unique<QObject>();
    center.addObserver(context.get(), QStringLiteral("A"), nullptr, [&](const Notification&) { ++calls; });
    center.postNotification(QStringLiteral("A"));
    // Destroying the context is the only removal here; the token was not kept.
    context.reset();
    center.postNotification(QStringLiteral("A"));
    QCOMPARE(calls, 1);

    // A context destroyed by an earlier observer of the same notification.
    auto doomed = std::make_unique<QObject>();
    // The context dies while "B" is already being delivered, so it has to be checked again just
    // before its block would run. calls carries over from above and must stay at 1.
    center.addObserver(QStringLiteral("B"), nullptr, [&](const Notification&) { doomed.reset(); });
    center.addObserver(doomed.get(), QStringLiteral("B"), nullptr, [&](const Notification&) { ++calls; });
    center.postNotification(QStringLiteral("B"));
    QCOMPARE(calls, 1);

    // A context that outlives its center.
    QObject survivor;
    {
        // The center goes first and survivor only when the slot returns, so destroying survivor
        // must not touch the center that is gone.
        NotificationCenter shortLived;
        shortLived.addObserver(&survivor, QStringLiteral("C"), nullptr, [](const Notification&) {});
    }
}

void NotificationsTest::postingFromSeveralThreads()
{
    NotificationCenter center;
    std::atomic<int> calls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // A posting on any of the six threads can run this block, hence the atomic
                // counter.
                const auto token = center.addObserver(QStringLiteral("T"), nullptr, [&](const Notification&) { ++calls; });
                center.postNotification(QStringLiteral("T"));
                center.removeObserver(token);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // 6 * 200 = 1200 is only a lower bound, because a posting may also reach observers that other
    // threads have registered at that moment.
    QVERIFY(calls.load() >= 6 * 200);   // each posting reaches at least its own observer
}

void NotificationsTest::removalWaitsForRunningDelivery()
{
    // An owner removes its observer (in its destructor, say) on one thread
    // while another thread is inside the observer's block: the removal
    // returns only after the block has ended, so the owner can go.
    NotificationCenter center;
    // entered reports that the block is running; proceed keeps it there until the test lets go.
    QSemaphore entered;
    QSemaphore proceed;
    std::atomic<bool> blockEnded{false};
    const auto token = center.addObserver(QStringLiteral("D"), nullptr, [&](const Notification&) {
        entered.release();
        proceed.acquire();
        blockEnded = true;
    });
    std::thread poster([&] { center.postNotification(QStringLiteral("D")); });
    // Without this wait the removal could come before the delivery, and there would be no running
    // block to wait for.
    entered.acquire();
    std::atomic<bool> removing{false};
    std::atomic<bool> endedWhenRemoved{false};
    std::thread remover([&] {
        removing = true;
        center.removeObserver(token);
        // Copied right after removeObserver returns. If that happened during the sleep below,
        // proceed would still be closed and the copy would be false.
        endedWhenRemoved = blockEnded.load();
    });
    while (!removing.load())
        QThread::yieldCurrentThread();
    QThread::msleep(20);   // give a removal that does not wait the time to return early
    // Must come before the joins: the poster is stuck in the block, and the remover waits for that
    // block.
    proceed.release();
    remover.join();
    poster.join();
    QVERIFY(endedWhenRemoved.load());

    // Removing itself from inside its own block does not wait for itself.
    NotificationCenter::Token self = 0;
    int calls = 0;
    self = center.addObserver(QStringLiteral("E"), nullptr, [&](const Notification&) {
        ++calls;
        center.removeObserver(self);
    });
    // A removal that waited for its own block would hang in this first posting; the second one
    // shows that the removal took effect.
    center.postNotification(QStringLiteral("E"));
    center.postNotification(QStringLiteral("E"));
    QCOMPARE(calls, 1);
}

QTEST_GUILESS_MAIN(NotificationsTest)
#include "tst_notifications.moc"
