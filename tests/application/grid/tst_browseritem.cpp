// The grid's browser item: thumbnail gate, versions, sharing of larger
// images, titles and cached-file deletion, with downloads from the sample
// service.
#include <QtTest>

#include "downloads/PLDownloadToDiskOperation.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "grid/PLBrowserItem.h"
#include "grid/PLQueueManager.h"
#include "support/DownloadTestSupport.h"

using sampleservice::FailureKind;
using sampleservice::SampleService;

namespace {
// The longest any single wait may last, in milliseconds. A wait ends as soon as its condition
// holds, so the length costs time only when a download fails to arrive.
constexpr int kWait = 30000;
}

// Each test holds the thumbnail queue, creates an item, looks at what was queued, then lets the
// downloads run. The versions expected throughout follow one rule: twice the preferred size, plus
// one while that size's representation is still a proxy. Size 1 gives 3 before its image arrives
// and size 3 gives 7, then 6 once its own image is there. An item also starts gated: it stays at
// size 1 until the thumbnail has arrived, and remembers a larger size asked for meanwhile.
class TestBrowserItem : public QObject {
    Q_OBJECT
private:
    SampleService service;
    // Borrowed from the service's photo list, not owned. initTestCase sets it before any test
    // runs, and photo() dereferences it unchecked.
    const sampleservice::CataloguePhoto* catalogue = nullptr;
    // Both queues belong to the shared manager, so their contents and suspended state carry over
    // from one test to the next unless init and cleanup reset them.
    platform::OperationQueue* thumbnails() { return PLQueueManager::sharedManager().thumbnailQueue(); }
    platform::OperationQueue* highPriority() { return PLQueueManager::sharedManager().highPriorityQueue(); }
    // Resumes the thumbnail queue, waits until both queues are empty at the same moment, then
    // handles the events posted by then. It leaves the thumbnail queue running, so a test that
    // wants to inspect queued work afterwards must suspend it again.
    void drain()
    {
        thumbnails()->setSuspended(false);
        QTRY_VERIFY_WITH_TIMEOUT(thumbnails()->operationCount() == 0 && highPriority()->operationCount() == 0, kWait);
        QCoreApplication::processEvents();
    }
    // Every photo is built from the same catalogue entry, so two calls give two items of the same
    // photo. The 404 is passed along even when no failure is asked for.
    QMPhotoPtr photo(const QString& title = QStringLiteral("Harbour"), QMLicenseIdentifier license = 4,
                     FailureKind failure = FailureKind::None)
    {
        return downloadtest::photoFromCatalogue(service, *catalogue, title, true, license, failure, 404);
    }
    // Null when the queue holds no operation, more than one, or one of another type. A non-null
    // result therefore also proves that nothing else was queued.
    std::shared_ptr<PLProxyDownloadOperation> onlyQueued()
    {
        const auto ops = thumbnails()->operations();
        return ops.size() == 1 ? std::dynamic_pointer_cast<PLProxyDownloadOperation>(ops.first()) : nullptr;
    }

private Q_SLOTS:
    // Looks for the first photo with links for sizes 1, 2, 3 and 5, which the tests below download
    // or compare. Size 4 is not required, because it is only checked while showing a larger image.
    // If no photo qualifies, the closing check fails and Qt Test runs none of the tests.
    void initTestCase()
    {
        QVERIFY(service.start(0));
        for (const auto& p : service.photos()) {
            const QMPhotoSizeLinks links = downloadtest::photoFromCatalogue(service, p, QString())->photoSizeLinks();
            if (links.linkForConceptualSize(1) && links.linkForConceptualSize(2) && links.linkForConceptualSize(3)
                && links.linkForConceptualSize(5)) {
                catalogue = &p;
                break;
            }
        }
        QVERIFY(catalogue);
    }
    // With the queue held, an item's thumbnail request stays queued, so tests can count and
    // examine it before anything is downloaded.
    void init() { thumbnails()->setSuspended(true); }
    void cleanup()
    {
        // Cancelling comes before drain, which resumes the queue: otherwise the downloads a test
        // left waiting would run in full.
        thumbnails()->cancelAllOperations();
        drain();
    }

    void newItem()
    {
        auto item = PLBrowserItem::create(photo());
        QCOMPARE(item->preferredSize(), 1);
        QCOMPARE(item->imageVersion(), quint64(3));
        QVERIFY(item->imageRepresentation().isEmpty());
        QCOMPARE(item->imageRepresentationType(), platform::ImageBrowserRepresentationType::URL);
        // Creating the item is enough to queue its thumbnail, without anyone asking for an image.
        // It goes in at very high priority, ahead of the normal priority that larger sizes get in
        // thumbnailGate.
        auto op = onlyQueued();
        QVERIFY(op);
        QCOMPARE(op->queuePriority(), platform::QueuePriority::VeryHigh);
        QCOMPARE(op->size(), 1);
        QCOMPARE(highPriority()->operationCount(), 0);
        const auto largest = item->photo()->photoSizeLinks().largestAvailablePhotoLink();
        QCOMPARE(item->largestSizeDescription(), QStringLiteral("%1 x %2").arg(largest->photoWidth()).arg(largest->photoHeight()));
        // The identifier belongs to the item, not to the photo: two items made from the same
        // catalogue photo must differ.
        QVERIFY(item->imageUID() != PLBrowserItem::create(photo())->imageUID());
    }

    void thumbnailGate_data()
    {
        QTest::addColumn<QList<int>>("asked");
        QTest::newRow("3") << QList<int>{3};
        // Going back to size 1 while the gate is closed does not withdraw the waiting 3, so both
        // rows expect the same outcome.
        QTest::newRow("3 then 1") << QList<int>{3, 1};
    }
    void thumbnailGate()
    {
        QFETCH(QList<int>, asked);
        auto item = PLBrowserItem::create(photo());
        for (int size : asked)
            item->setPreferredSize(size);
        QCOMPARE(item->preferredSize(), 1);
        QCOMPARE(item->preferredSizeAfterThumbnailHasLoaded(), 3);
        // The thumbnail arrives: the waiting size applies and its download is queued.
        auto thumbnailOp = onlyQueued();
        // Holding the operation by shared pointer lets the test ask whether it finished after the
        // queue has dropped it.
        QVERIFY(thumbnailOp);
        thumbnails()->setSuspended(false);
        QTRY_VERIFY_WITH_TIMEOUT(thumbnailOp->isFinished(), kWait);
        // A finished operation does not yet mean the item has taken the image in, hence a second
        // wait on the item itself.
        QTRY_COMPARE_WITH_TIMEOUT(item->preferredSize(), 3, kWait);
        thumbnails()->setSuspended(true);
        QVERIFY(!item->representationForSize(1)->isProxy());
        auto sizeOp = onlyQueued();
        // The size 3 can arrive before the queue is held again (a loopback
        // download is quick): then the item shows it already.
        const auto three = item->representationForSize(3);
        // 6 is 2 * 3 with the size's own image in place, 7 is 2 * 3 + 1 while it is still a proxy.
        QCOMPARE(item->imageVersion(), quint64(three && !three->isProxy() ? 6 : 7));
        if (sizeOp) {   // not yet run
            QCOMPARE(sizeOp->queuePriority(), platform::QueuePriority::Normal);
            QCOMPARE(sizeOp->size(), 3);
        }
        drain();
        QTRY_COMPARE_WITH_TIMEOUT(item->imageVersion(), quint64(6), kWait);
        QCOMPARE(item->representationForSize(2)->link()->conceptualSize(), 3);   // proxy 2 shows the size-3 image
        QVERIFY(item->representationForSize(2)->isProxy());
        QCOMPARE(item->representationForSize(1)->link()->conceptualSize(), 1);
        QVERIFY(QFile::exists(item->imageRepresentation().toLocalFile()));
        // After the gate, sizes apply at once.
        item->setPreferredSize(2);
        QCOMPARE(item->preferredSize(), 2);
        // 2 * 2 + 1: size 2 has no image of its own and shows the size-3 one, so it still counts
        // as a proxy.
        QCOMPARE(item->imageVersion(), quint64(5));
        item->deleteAllRepresentationsOnDisk();
    }

    // Arrivals are handed to the item directly, with no download. The file path need not exist,
    // since only the identity of the representations is compared.
    void largerArrivalServesSmallerSizes()
    {
        auto item = PLBrowserItem::create(photo());
        const auto thumbnail = item->representationForSize(1)->representation();
        auto five = PLPhotoRepresentation::create(item->photo(), 5);
        five->setFilePathURL(QUrl::fromLocalFile(QStringLiteral("/tmp/five.jpg")));
        // Another photo's arrival changes nothing.
        auto foreign = PLPhotoRepresentation::create(downloadtest::photoFromCatalogue(service, service.photos().last(), {}), 5);
        item->proxyDidDownloadImage(foreign);
        for (int s = 1; s <= 5; ++s)
            QCOMPARE(item->representationForSize(s)->representation(), thumbnail);
        // Size 5 lends its image to sizes 2 to 4 only. Size 1 keeps waiting for its own thumbnail,
        // and size 5's own proxy is not changed by this call.
        item->proxyDidDownloadImage(five);
        QCOMPARE(item->representationForSize(1)->representation(), thumbnail);
        for (int s = 2; s <= 4; ++s) {
            QCOMPARE(item->representationForSize(s)->representation(), five);
            QVERIFY(item->representationForSize(s)->isProxy());
        }
        QCOMPARE(item->representationForSize(5)->representation(), thumbnail);
        // With the larger image held, a smaller size queues nothing.
        (void)item->representationForSize(3)->filePathURL();
        // The one operation is the thumbnail queued at creation. Asking size 3 for its file would
        // have added a second if it were not already showing the size-5 image.
        QCOMPARE(thumbnails()->operationCount(), 1);
    }

    void ownSizeReplacesLargerStandIn()
    {
        // Proxy 2 queued its own download, a size-3 image came first: it
        // shows that until its own arrives, then its own.
        auto item = PLBrowserItem::create(photo());
        // The thumbnail has to be out of the way first, so that the single operation counted below
        // is size 2's own download.
        drain();
        thumbnails()->setSuspended(true);
        (void)item->representationForSize(2)->filePathURL();
        QCOMPARE(thumbnails()->operationCount(), 1);
        auto three = PLPhotoRepresentation::create(item->photo(), 3);
        item->proxyDidDownloadImage(three);
        QCOMPARE(item->representationForSize(2)->representation(), three);
        drain();
        QCOMPARE(item->representationForSize(2)->link()->conceptualSize(), 2);
        QVERIFY(!item->representationForSize(2)->isProxy());
        item->deleteAllRepresentationsOnDisk();
    }

    // Only a thumbnail that arrives opens the gate. After a failed download the item stays at size
    // 1 without an image, and a larger size asked for is remembered but queues nothing.
    void failedThumbnailKeepsGate()
    {
        auto item = PLBrowserItem::create(photo(QStringLiteral("x"), 4, FailureKind::HTTPStatus));
        drain();
        QVERIFY(item->representationForSize(1)->isProxy());
        item->setPreferredSize(3);
        QCOMPARE(item->preferredSize(), 1);
        QCOMPARE(item->preferredSizeAfterThumbnailHasLoaded(), 3);
        QVERIFY(item->imageRepresentation().isEmpty());
        QCOMPARE(thumbnails()->operationCount(), 0);
    }

    // Values outside the known fields give an empty text, whereas unlisted licence numbers,
    // negative ones included, give "Unknown License". Field 3 has no row because its text depends
    // on the photo; the subtitle check covers it.
    void titles_data()
    {
        QTest::addColumn<qint64>("field");
        QTest::addColumn<int>("license");
        QTest::addColumn<QString>("text");
        QTest::newRow("title") << qint64(0) << 4 << "Harbour";
        QTest::newRow("owner") << qint64(1) << 4 << "Jānis Owner";
        QTest::newRow("licence 4") << qint64(2) << 4 << "CC BY";
        QTest::newRow("licence 0") << qint64(2) << 0 << "All Rights Reserved";
        QTest::newRow("licence 7") << qint64(2) << 7 << "No Known Restrictions";
        QTest::newRow("licence 8") << qint64(2) << 8 << "Unknown License";
        QTest::newRow("licence -1") << qint64(2) << -1 << "Unknown License";
        QTest::newRow("downloadable") << qint64(4) << 4 << "Downloadable";
        QTest::newRow("5") << qint64(5) << 4 << "";
        QTest::newRow("-1") << qint64(-1) << 4 << "";
    }
    void titles()
    {
        QFETCH(qint64, field);
        QFETCH(int, license);
        QFETCH(QString, text);
        auto item = PLBrowserItem::create(photo(QStringLiteral("Harbour"), license));
        QCOMPARE(item->propertyForPreferenceSetting(field), text);
        // The chosen fields are read from the user defaults, so they are set here before the
        // titles are asked for. The preview title ignores them and remains the photo's title.
        platform::UserDefaults::standardUserDefaults()->setInteger(field, QStringLiteral("PLBrowserItemTitleDataField"));
        platform::UserDefaults::standardUserDefaults()->setInteger(3, QStringLiteral("PLBrowserItemSubtitleDataField"));
        QCOMPARE(item->imageTitle(), text);
        QCOMPARE(item->imageSubtitle(), item->largestSizeDescription());
        QCOMPARE(item->previewItemTitle(), QStringLiteral("Harbour"));
    }

    void quickLookAsksHighPriority()
    {
        auto item = PLBrowserItem::create(photo());
        // The first request for the preview returns an empty address and queues a download.
        // Holding this queue keeps that download countable. The thumbnail queue stays suspended
        // throughout, so the size-3 image can only come through the high-priority one.
        highPriority()->setSuspended(true);
        QVERIFY(item->previewItemURL().isEmpty());
        QCOMPARE(highPriority()->operationCount(), 1);
        highPriority()->setSuspended(false);
        QTRY_VERIFY_WITH_TIMEOUT(!item->representationForSize(3)->isProxy(), kWait);
        QVERIFY(QFile::exists(item->previewItemURL().toLocalFile()));
        item->deleteAllRepresentationsOnDisk();
    }

    void deleteRemovesCachedFiles()
    {
        auto item = PLBrowserItem::create(photo());
        drain();
        const QString thumbnail = item->representationForSize(1)->filePathURL().toLocalFile();
        QVERIFY(QFile::exists(thumbnail));
        item->deleteAllRepresentationsOnDisk();
        QVERIFY(!QFile::exists(thumbnail));
        QVERIFY(!item->representationForSize(1));
        QVERIFY(item->imageRepresentation().isEmpty());
        // After deletion the size has no representation at all, so nothing counts as a proxy and
        // the version is even: 2 for the preferred size 1.
        QCOMPARE(item->imageVersion(), quint64(2 * item->preferredSize()));
    }

    void arrivalReachesOnlyItsOwnItem()
    {
        // Two items of the same photo, both waiting for their thumbnail to
        // show size 3; only the first one's download runs.
        auto first = PLBrowserItem::create(photo());
        auto second = PLBrowserItem::create(photo());
        QCOMPARE(thumbnails()->operationCount(), 2);
        // The last operation is the second item's, as the items were created in that order.
        // Cancelling it while the queue is held ensures it never starts.
        thumbnails()->operations().last()->cancel();
        first->setPreferredSize(3);
        second->setPreferredSize(3);
        int announced = 0;
        int others = 0;
        const auto token = platform::NotificationCenter::defaultCenter().addObserver(
            PLPhotoRepresentationDidDownloadNotification, nullptr, [&](const platform::Notification& n) {
                // The arrival is matched by representation, not by photo, since both items show
                // the same photo. A failed comparison in here leaves only the lambda, before the
                // count, so the wait below would then fail too.
                const auto arrived = n.objectAs<PLPhotoRepresentation>();
                if (arrived == first->representationForSize(1)->representation()) {
                    // The item has taken the arrival in when everyone hears of it.
                    QCOMPARE(first->preferredSize(), 3);
                    ++announced;
                } else if (arrived != first->representationForSize(3)->representation()) {
                    ++others;   // the first item's size 3, which it asks for next, may follow
                }
            });
        thumbnails()->setSuspended(false);
        QTRY_COMPARE_WITH_TIMEOUT(announced, 1, kWait);
        // The observer refers to local variables of this test, so it must be removed before they
        // go out of scope.
        platform::NotificationCenter::defaultCenter().removeObserver(token);
        QCOMPARE(others, 0);
        QVERIFY(!first->representationForSize(1)->isProxy());
        // The second item's thumbnail never arrived, so its gate is still closed with size 3
        // waiting, although the same photo's thumbnail has reached the first item.
        QCOMPARE(second->preferredSize(), 1);
        QCOMPARE(second->preferredSizeAfterThumbnailHasLoaded(), 3);
        QVERIFY(second->representationForSize(1)->isProxy());
        drain();
        first->deleteAllRepresentationsOnDisk();
    }

    void photoWithoutImagesAsksNothing()
    {
        // No address to ask: no download, no request, no thumbnail; the
        // item shows its texts without an image and keeps its gate.
        QMPhotoFields fields;
        fields.nsid = QStringLiteral("4242");
        fields.title = QStringLiteral("No images");
        auto item = PLBrowserItem::create(QMPhoto::create(fields));
        // The queue is suspended, so anything queued at creation would still be there to count.
        QCOMPARE(thumbnails()->operationCount(), 0);
        for (int size = 1; size <= 5; ++size)
            QVERIFY(item->representationForSize(size)->filePathURL().isEmpty());
        QVERIFY(item->previewItemURL().isEmpty());
        QCOMPARE(thumbnails()->operationCount() + highPriority()->operationCount(), 0);
        QVERIFY(item->imageRepresentation().isEmpty());
        item->setPreferredSize(3);
        QCOMPARE(item->preferredSize(), 1);
        QCOMPARE(item->largestSizeDescription(), QStringLiteral("0 x 0"));
        QCOMPARE(item->propertyForPreferenceSetting(0), QStringLiteral("No images"));
    }

    void goneItemHearsNothing()
    {
        // Drops the test's reference while the thumbnail request is still queued, so the download
        // ends with no item waiting for it. There is no check afterwards: getting through drain is
        // the test.
        auto item = PLBrowserItem::create(photo());
        item.reset();
        drain();   // the thumbnail arrives after the item went: nothing breaks
    }
};

QTEST_MAIN(TestBrowserItem)
#include "tst_browseritem.moc"
