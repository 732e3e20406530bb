/*
 * Posts desktop notifications over a private D-Bus session and checks what a server receives. The
 * fake server sits on its own connection to that bus and stores each Notify call, which the
 * data-driven test compares field by field with its row. The tests share the bus, the server
 * object and the one notifier, and they run in the order declared: the fake server gives up its
 * service name in the third test, which leaves the name free for the real daemon in the last.
 */
#include "components/DesktopNotifier.h"
#include "support/PrivateBus.h"

#include <QBuffer>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QFileInfo>
#include <QProcess>
#include <QImage>
#include <QtTest>

using namespace platform;

// A notification server of the test's own, on the private bus.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // One Notify call, with the image-data hint already unpacked; the image fields keep their
    // defaults when the hint is absent.
    struct Received {
        QString appName, appIcon, summary, body;
        QVariantMap hints;
        int timeout = 0;
        QImage image;
        int rowStride = 0, bitsPerSample = 0, channels = 0;
        bool hasAlpha = false;
    };
    QList<Received> received;
    // What GetCapabilities answers; a test that needs other abilities sets them before it posts.
    QStringList capabilities { "body", "icon-static" };

public Q_SLOTS:
    // QtDBus matches a call by slot name and argument types, so this signature has to follow the
    // notification protocol, including the arguments that are not stored.
    uint Notify(const QString& appName, uint, const QString& appIcon, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap& hints, int timeout)
    {
        Received r;
        r.appName = appName;
        r.appIcon = appIcon;
        r.summary = summary;
        r.body = body;
        r.hints = hints;
        r.timeout = timeout;
        if (hints.contains("image-data")) {
            // The hint is a D-Bus structure with no registered Qt type, so it arrives as a
            // QDBusArgument. Its fields must be read in exactly the order they were sent.
            const QDBusArgument arg = hints.value("image-data").value<QDBusArgument>();
            int w = 0, h = 0;
            QByteArray data;
            arg.beginStructure();
            arg >> w >> h >> r.rowStride >> r.hasAlpha >> r.bitsPerSample >> r.channels >> data;
            arg.endStructure();
            // A QImage built on outside memory does not own it. The copy is needed because data is
            // gone at the end of this block.
            r.image = QImage(reinterpret_cast<const uchar*>(data.constData()), w, h, r.rowStride,
                             QImage::Format_RGBA8888).copy();
        }
        received.append(r);
        // Taken after the append, so the first id is 1; the protocol does not allow 0 as an id.
        return uint(received.size());
    }
    QStringList GetCapabilities() { return capabilities; }
};

struct Delegate : DesktopNotifierDelegate {
    QString applicationNameForDesktopNotifier() override { return QStringLiteral("Pelorin"); }
};

class TestDesktopNotifier : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void notificationArrives_data();
    void notificationArrives();
    void withoutServerNothingIsPosted();
    void realServerTakesIt();

private:
    // Declared first and so destroyed last, after the server object.
    PrivateBus bus_;
    FakeNotificationServer server_;
    Delegate delegate_;
};

void TestDesktopNotifier::initTestCase()
{
    // The bus has to run before the first sessionBus() call, since Qt opens that connection once
    // and keeps it.
    QVERIFY(bus_.start());
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    // A separate connection makes the calls travel over the bus. Qt keeps it open under the name
    // "server" after this variable is gone, and a later test fetches it by that name.
    QDBusConnection serverBus = QDBusConnection::connectToBus(bus_.address(), "server");
    QVERIFY(serverBus.isConnected());
    // The object goes up before the service name, so that whoever sees the name also finds the
    // object.
    QVERIFY(serverBus.registerObject("/org/freedesktop/Notifications", &server_, QDBusConnection::ExportAllSlots));
    QVERIFY(serverBus.registerService("org.freedesktop.Notifications"));
    DesktopNotifier::sharedNotifier()->setDelegate(&delegate_);
}

void TestDesktopNotifier::notificationArrives_data()
{
    QTest::addColumn<int>("priority");
    QTest::addColumn<bool>("sticky");
    QTest::addColumn<bool>("withImage");
    QTest::addColumn<int>("urgency");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<bool>("markup");
    QTest::addColumn<QString>("body");
    const QString text = "Finished downloading Sunset <b>&amp;</b> sea";
    // Priority 0 is expected as urgency 1, 2 as 2 and -1 as 0. A sticky notification has timeout
    // 0, which means it does not expire; -1 leaves the time to the server.
    QTest::newRow("plain download") << 0 << false << true << 1 << -1 << false << text;
    QTest::newRow("sticky, high") << 2 << true << true << 2 << 0 << false << text;
    QTest::newRow("low, no thumbnail") << -1 << false << false << 0 << -1 << false << text;
    // For a server that reads markup the text must be escaped to look the same: "<b>" becomes
    // "&lt;b&gt;", and the "&amp;" already in it becomes "&amp;amp;".
    QTest::newRow("server reads markup") << 0 << false << true << 1 << -1 << true
                                         << "Finished downloading Sunset &lt;b&gt;&amp;amp;&lt;/b&gt; sea";
}

void TestDesktopNotifier::notificationArrives()
{
    QFETCH(int, priority);
    QFETCH(bool, sticky);
    QFETCH(bool, withImage);
    QFETCH(int, urgency);
    QFETCH(int, timeout);
    QFETCH(bool, markup);
    QFETCH(QString, body);
    // The server object outlives the rows, so calls from the row before must go or the count below
    // would be wrong.
    server_.received.clear();
    server_.capabilities = markup ? QStringList { "body", "body-markup", "body-hyperlinks", "body-images" }
                                  : QStringList { "body", "icon-static" };

    QImage thumbnail(40, 30, QImage::Format_RGBA8888);
    thumbnail.fill(QColor(200, 30, 60));
    // One odd pixel off the diagonal shows up a wrong row stride or swapped axes, and unequal red
    // and blue values show up swapped channels.
    thumbnail.setPixelColor(5, 7, QColor(10, 220, 40));
    QByteArray png;
    if (withImage) {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        thumbnail.save(&buffer, "PNG");
    }
    auto* notifier = DesktopNotifier::sharedNotifier();
    QSignalSpy posted(notifier, &DesktopNotifier::notificationPosted);
    QVERIFY(notifier->notifyWithTitle("Photo Downloaded", "Finished downloading Sunset <b>&amp;</b> sea",
                                      "PLPhotoDownloadedDesktopNotification", png, priority, sticky));
    // The wait runs the event loop, which also lets the server in this same thread answer. Its
    // record is complete once the signal has come.
    QTRY_COMPARE(posted.size(), 1);
    QCOMPARE(server_.received.size(), 1);
    const auto& r = server_.received.first();
    QCOMPARE(r.appName, QStringLiteral("Pelorin"));
    QCOMPARE(r.summary, QStringLiteral("Photo Downloaded"));
    QCOMPARE(r.body, body);   // the caller's text, as text
    QCOMPARE(r.appIcon, DesktopNotifier::desktopEntryName());
    QVERIFY(!r.appIcon.isEmpty());
    QCOMPARE(r.hints.value("desktop-entry").toString(), r.appIcon);
    QCOMPARE(r.hints.value("urgency").toInt(), urgency);
    QCOMPARE(r.hints.value("category").toString(), QStringLiteral("x-PLPhotoDownloadedDesktopNotification"));
    QCOMPARE(r.timeout, timeout);
    QCOMPARE(r.hints.contains("image-data"), withImage);
    if (withImage) {
        QCOMPARE(r.image.size(), thumbnail.size());
        QVERIFY(r.hasAlpha);
        // Four channels of 8 bits are what the server's RGBA8888 reading relies on, so the pixel
        // checks below mean something only if these hold.
        QCOMPARE(r.bitsPerSample, 8);
        QCOMPARE(r.channels, 4);
        QCOMPARE(r.image.pixelColor(5, 7), QColor(10, 220, 40));
        QCOMPARE(r.image.pixelColor(0, 0), QColor(200, 30, 60));
    }
}

void TestDesktopNotifier::withoutServerNothingIsPosted()
{
    QDBusConnection serverBus = QDBusConnection(QStringLiteral("server"));
    QVERIFY(serverBus.unregisterService("org.freedesktop.Notifications"));
    server_.received.clear();
    auto* notifier = DesktopNotifier::sharedNotifier();
    QSignalSpy failed(notifier, &DesktopNotifier::notificationFailed);
    QSignalSpy posted(notifier, &DesktopNotifier::notificationPosted);
    // Must come before the call; QtTest also fails the test if the announced warning does not
    // appear.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Desktop notification not shown: "));
    // The call still returns true with no server there: the failure is known only later and comes
    // as a signal.
    QVERIFY(notifier->notifyWithTitle("Photo Downloaded", "x", "PLPhotoDownloadedDesktopNotification", {}, 0, false));
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(posted.size(), 0);
    QVERIFY(server_.received.isEmpty());
}

// GNOME's notification daemon (it needs an X display: the test command runs
// under Xvfb) accepts the notification, image and hints included.
void TestDesktopNotifier::realServerTakesIt()
{
    const QString daemonPath = "/usr/lib/notification-daemon/notification-daemon";
    if (!QFileInfo(daemonPath).isExecutable())
        QSKIP("notification-daemon is not installed");
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("no X display for the notification daemon");
    QProcess daemon;
    daemon.start(daemonPath, { "--replace" });
    QVERIFY(daemon.waitForStarted());
    // A started process does not own the service name yet, and posting before it does could fail.
    QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.Notifications"), 20000);

    QImage thumbnail(64, 48, QImage::Format_ARGB32);
    // Partly transparent, so the alpha channel is in use as well.
    thumbnail.fill(QColor(0, 120, 200, 180));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    thumbnail.save(&buffer, "PNG");
    auto* notifier = DesktopNotifier::sharedNotifier();
    QSignalSpy posted(notifier, &DesktopNotifier::notificationPosted);
    QSignalSpy failed(notifier, &DesktopNotifier::notificationFailed);
    QVERIFY(notifier->notifyWithTitle("Photo Downloaded", "Finished downloading <Sunset & sea>",
                                      "PLPhotoDownloadedDesktopNotification", png, 0, false));
    // Waiting for either signal lets a refusal fail the test at once, not after the full 20
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(posted.size() + failed.size() > 0, 20000);
    QCOMPARE(failed.size(), 0);
    QVERIFY(posted.first().first().toUInt() > 0);
    // If a check above fails, this is not reached and the QProcess destructor kills the daemon.
    daemon.terminate();
    QVERIFY(daemon.waitForFinished());
}

QTEST_MAIN(TestDesktopNotifier)
#include "tst_desktopnotifier.moc"
