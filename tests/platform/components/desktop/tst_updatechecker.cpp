#include "components/UpdateChecker.h"
#include "foundation/UserDefaults.h"
#include "support/FakeTools.h"

#include <QApplication>
#include <QHttpServer>
#include <QLabel>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <openssl/evp.h>

using namespace platform;

namespace {

// An Ed25519 key pair made for this run.
class KeyPair {
public:
    KeyPair() { key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"); }
    ~KeyPair() { EVP_PKEY_free(key_); }
    QString publicKey() const
    {
        unsigned char raw[32];
        size_t length = sizeof raw;
        EVP_PKEY_get_raw_public_key(key_, raw, &length);
        return QString::fromLatin1(QByteArray(reinterpret_cast<char*>(raw), int(length)).toBase64());
    }
    QString sign(const QByteArray& data) const
    {
        unsigned char signature[64];
        size_t length = sizeof signature;
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_);
        EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()));
        EVP_MD_CTX_free(context);
        return QString::fromLatin1(QByteArray(reinterpret_cast<char*>(signature), int(length)).toBase64());
    }

private:
    EVP_PKEY* key_ = nullptr;
};

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& data, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(data);
    f.close();
    if (executable)
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
}

// Answers every request with a stream of bytes that ends only when the
// client hangs up (or, at the latest, after 64 MB), with a Content-Length
// header when given one.
class EndlessServer : public QTcpServer {
public:
    explicit EndlessServer(qint64 announcedLength) : announcedLength_(announcedLength)
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    socket->readAll();
                    if (socket->property("answered").toBool())
                        return;
                    socket->setProperty("answered", true);
                    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
                    if (announcedLength_ >= 0)
                        head += "Content-Length: " + QByteArray::number(announcedLength_) + "\r\n";
                    socket->write(head + "\r\n");
                    more(socket);
                });
                connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket] { more(socket); });
            }
        });
    }
    bool reachedEnd() const { return sent_ >= kEnd; }

private:
    void more(QTcpSocket* socket)
    {
        if (socket->bytesToWrite() > 0 || socket->state() != QAbstractSocket::ConnectedState)
            return;
        if (sent_ >= kEnd) {
            socket->disconnectFromHost();
            return;
        }
        socket->write(QByteArray(64 * 1024, 'x'));
        sent_ += 64 * 1024;
    }
    static constexpr qint64 kEnd = 64 * 1024 * 1024;
    qint64 announcedLength_;
    qint64 sent_ = 0;
};

QStringList leftDownloads()
{
    return QDir(QDir::tempPath()).entryList({ "pelorin-update-*" }, QDir::Files | QDir::Hidden);
}

// The update helper's environment: a home of its own.
QProcessEnvironment helperEnvironment(const QTemporaryDir& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    environment.insert("XDG_CONFIG_HOME", home.filePath(".config"));
    return environment;
}

// A tar that creates the file started and then waits for the file go
// before it unpacks (and gives up after a minute).
void installGatedTar(FakeTools& tools, const QString& realTar, const QString& started, const QString& go)
{
    tools.install("tar", "touch '" + QFile::encodeName(started) + "'\ni=0\nwhile [ ! -e '" + QFile::encodeName(go)
                             + "' ]; do\n  sleep 0.01; i=$((i+1))\n  [ $i -gt 6000 ] && exit 1\ndone\nexec '"
                             + QFile::encodeName(realTar) + "' \"$@\"");
}

struct Delegate : UpdateCheckerDelegate {
    QVariantList parameters;
    QList<bool> profileFlags;
    int willInstall = 0;
    AppcastItem update;
    std::function<void()> installNow;
    QThread* calledOn = nullptr;
    QVariantList feedParametersForUpdater(UpdateChecker*, bool sending) override
    {
        profileFlags << sending;
        return sending ? parameters : QVariantList();
    }
    void updaterWillInstallUpdateOnQuit(UpdateChecker*, const AppcastItem& item, std::function<void()> action) override
    {
        ++willInstall;
        calledOn = QThread::currentThread();
        update = item;
        installNow = std::move(action);
    }
};

} // namespace

class TestUpdateChecker : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void newerSignedVersionIsOfferedAndInstalled();
    void refusedUpdatesChangeNothing_data();
    void refusedUpdatesChangeNothing();
    void noProfileWithoutConsent();
    void upToDate_data();
    void upToDate();
    void unreadableFeedFails();
    void scheduledChecks();
    void automaticUpdateNeedsNoDialog();
    void oversizedDownloadIsStopped_data();
    void oversizedDownloadIsStopped();
    void stagingLeavesTheMainThreadRunning();
    void stagedUpdateIsInstalledAtQuit();
    void quitWhileStagingInstallsOnceStaged();
    void appcastParsing();

private:
    QByteArray appcast(const QString& version, const QString& signature, qint64 length = -1, const QUrl& file = {}) const;
    QDialog* waitForOffer(QSignalSpy& spy);

    QHttpServer server_;
    quint16 port_ = 0;
    QByteArray feed_;
    int feedStatus_ = 200;
    QByteArray archive_;
    QList<QUrlQuery> queries_;
    KeyPair keys_;
    KeyPair otherKeys_;
    QTemporaryDir root_;
    QString install_;
    Delegate delegate_;
};

QByteArray TestUpdateChecker::appcast(const QString& version, const QString& signature, qint64 length, const QUrl& file) const
{
    const QString url = file.isEmpty() ? QStringLiteral("http://127.0.0.1:%1/Pelorin.tar.gz").arg(port_) : file.toString();
    return QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">\n"
        "<channel><title>Pelorin</title>\n"
        "<item><title>Version 0.9</title><enclosure url=\"http://127.0.0.1:%1/old.tar.gz\" sparkle:version=\"0.9\" length=\"1\" "
        "sparkle:edSignature=\"AAAA\"/></item>\n"
        "<item><title>Version %2</title><description><![CDATA[Faster & better.]]></description>\n"
        "<enclosure url=\"%5\" sparkle:version=\"%2\" sparkle:shortVersionString=\"%2 (new)\" "
        "length=\"%3\" type=\"application/octet-stream\" sparkle:edSignature=\"%4\"/></item>\n"
        "</channel></rss>\n")
        .arg(QString::number(port_), version, QString::number(length >= 0 ? length : archive_.size()), signature, url)
        .toUtf8();
}

void TestUpdateChecker::initTestCase()
{
    server_.route("/appcast.xml", [this](const QHttpServerRequest& request) {
        queries_ << request.query();
        return QHttpServerResponse("application/rss+xml", feed_, QHttpServerResponse::StatusCode(feedStatus_));
    });
    server_.route("/Pelorin.tar.gz", [this](const QHttpServerRequest&) {
        return QHttpServerResponse("application/octet-stream", archive_);
    });
    port_ = server_.listen(QHostAddress::LocalHost);
    QVERIFY(port_ != 0);

    // The new version's program tree, packed.
    const QString tree = root_.filePath("new-tree");
    writeFile(tree + "/bin/Pelorin", "#!/bin/sh\necho 2.0\n", true);
    writeFile(tree + "/share/pelorin/NEWS.txt", "version 2.0\n");
    QProcess tar;
    tar.start("tar", { "-czf", root_.filePath("Pelorin.tar.gz"), "-C", tree, "." });
    QVERIFY(tar.waitForFinished() && tar.exitCode() == 0);
    archive_ = readFile(root_.filePath("Pelorin.tar.gz"));
    QVERIFY(!archive_.isEmpty());

    delegate_.parameters = { QVariantMap { { "key", "screens" }, { "value", 2 } },
                             QVariantMap { { "key", "nDC" }, { "value", -243 } } };
    auto* updater = UpdateChecker::sharedUpdater();
    updater->setDelegate(&delegate_);
    updater->setRelaunchesAfterInstall(false);
    updater->setCurrentVersion("1.0.0");
    updater->setPublicKey(keys_.publicKey());
}

void TestUpdateChecker::init()
{
    // The installed program: version 1.0 with a library link and a file the update keeps.
    install_ = root_.filePath("Pelorin");
    QDir(install_).removeRecursively();
    writeFile(install_ + "/bin/Pelorin", "#!/bin/sh\necho 1.0\n", true);
    writeFile(install_ + "/lib/libThing.so.1.0.0", "library");
    QVERIFY(QFile::link("libThing.so.1.0.0", install_ + "/lib/libThing.so.1"));
    writeFile(install_ + "/share/pelorin/KEEP.txt", "kept");
    auto* updater = UpdateChecker::sharedUpdater();
    updater->setInstallationPath(install_);
    for (const QString& key : UpdateCheckerKey::userSettingsKeys())
        UserDefaults::standardUserDefaults()->removeObjectForKey(key);
    UserDefaults::standardUserDefaults()->setBool(false, UpdateCheckerKey::EnableAutomaticChecks);
    UserDefaults::standardUserDefaults()->removeObjectForKey(UpdateCheckerKey::SkippedVersion);
    updater->setFeedURL(QUrl(QStringLiteral("http://127.0.0.1:%1/appcast.xml?channel=release").arg(port_)));
    queries_.clear();
    feedStatus_ = 200;
    delegate_.willInstall = 0;
    delegate_.installNow = nullptr;
    delegate_.profileFlags.clear();
    QVERIFY(!updater->updateInProgress());
}

void TestUpdateChecker::cleanup()
{
    // The alerts that reported the outcome.
    for (QWidget* window : QApplication::topLevelWidgets())
        window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QDialog* TestUpdateChecker::waitForOffer(QSignalSpy& spy)
{
    if (spy.isEmpty() && !spy.wait(20000))
        return nullptr;
    return spy.first().first().value<QDialog*>();
}

void TestUpdateChecker::newerSignedVersionIsOfferedAndInstalled()
{
    feed_ = appcast("2.0", keys_.sign(archive_));
    // A link planted where staging folders go is never followed.
    writeFile(root_.filePath("victim/precious.txt"), "mine");
    QVERIFY(QFile::link(root_.filePath("victim"), root_.filePath(".Pelorin.update-planted")));
    auto* updater = UpdateChecker::sharedUpdater();
    updater->setSendsSystemProfile(true);
    QSignalSpy offers(updater, &UpdateChecker::offeringUpdate);
    QSignalSpy installed(updater, &UpdateChecker::updateInstalled);
    updater->checkForUpdates();
    QVERIFY(updater->updateInProgress());
    QDialog* dialog = waitForOffer(offers);
    QVERIFY(dialog);
    const AppcastItem offered = offers.first().at(1).value<AppcastItem>();
    QCOMPARE(offered.version, QStringLiteral("2.0"));
    QVERIFY(static_cast<QMessageBox*>(dialog)->informativeText().contains("2.0 (new)"));
    // Texts from the feed are never read as markup (the box would open links in them).
    QCOMPARE(dialog->findChild<QLabel*>("qt_msgbox_informativelabel")->textFormat(), Qt::PlainText);

    // The profile went with the request, with the feed's own query kept.
    QCOMPARE(queries_.size(), 1);
    QCOMPARE(queries_.first().queryItemValue("channel"), QStringLiteral("release"));
    QCOMPARE(queries_.first().queryItemValue("screens"), QStringLiteral("2"));
    QCOMPARE(queries_.first().queryItemValue("nDC"), QStringLiteral("-243"));
    QCOMPARE(queries_.first().queryItemValue("appVersion"), QStringLiteral("1.0.0"));
    QCOMPARE(delegate_.profileFlags, QList<bool> { true });

    dialog->findChild<QPushButton*>("installButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(delegate_.willInstall, 1, 20000);
    QVERIFY(!updater->updateInProgress());
    QCOMPARE(delegate_.update.version, QStringLiteral("2.0"));
    // Nothing is replaced before the action runs.
    QCOMPARE(readFile(install_ + "/bin/Pelorin"), QByteArray("#!/bin/sh\necho 1.0\n"));

    QVERIFY(delegate_.installNow);
    delegate_.installNow();
    QCOMPARE(installed.size(), 1);
    QCOMPARE(readFile(install_ + "/bin/Pelorin"), QByteArray("#!/bin/sh\necho 2.0\n"));
    QVERIFY(QFileInfo(install_ + "/bin/Pelorin").isExecutable());
    QCOMPARE(readFile(install_ + "/share/pelorin/NEWS.txt"), QByteArray("version 2.0\n"));
    QCOMPARE(readFile(install_ + "/share/pelorin/KEEP.txt"), QByteArray("kept"));
    QCOMPARE(QFile::symLinkTarget(install_ + "/lib/libThing.so.1"), install_ + "/lib/libThing.so.1.0.0");
    QCOMPARE(QFileInfo(install_ + "/lib/libThing.so.1").symLinkTarget(), QFileInfo(install_ + "/lib/libThing.so.1.0.0").absoluteFilePath());
    // No staging copy is left beside the program.
    QStringList left = QDir(root_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    left.sort();
    QCOMPARE(left, (QStringList { ".Pelorin.update-planted", "Pelorin", "Pelorin.tar.gz", "new-tree", "victim" }));
    QCOMPARE(readFile(root_.filePath("victim/precious.txt")), QByteArray("mine"));
    QFile::remove(root_.filePath(".Pelorin.update-planted"));
    delegate_.installNow();   // a second run does nothing
    QCOMPARE(installed.size(), 1);
}

// Badly signed updates are refused; so is a good one for a program installed
// into a prefix that other programs share (/usr, ~/.local), which the swap
// of the whole tree would take along.
void TestUpdateChecker::refusedUpdatesChangeNothing_data()
{
    QTest::addColumn<QString>("signature");
    QTest::addColumn<bool>("tamper");
    QTest::addColumn<QString>("otherFile");
    QTest::addColumn<qint64>("code");
    const QString none;
    QTest::newRow("another key") << otherKeys_.sign(archive_) << false << none << UpdateErrorCode::SignatureInvalid;
    QTest::newRow("archive changed after signing") << keys_.sign(archive_) << true << none << UpdateErrorCode::SignatureInvalid;
    QTest::newRow("not base64") << "!!not a signature!!" << false << none << UpdateErrorCode::SignatureInvalid;
    QTest::newRow("unsigned") << "" << false << none << UpdateErrorCode::SignatureInvalid;
    QTest::newRow("in a system prefix") << keys_.sign(archive_) << false << "include/stdio.h" << UpdateErrorCode::InstallFailed;
    QTest::newRow("in the home prefix") << keys_.sign(archive_) << false << "share/other-application/data.db"
                                        << UpdateErrorCode::InstallFailed;
}

void TestUpdateChecker::refusedUpdatesChangeNothing()
{
    QFETCH(QString, signature);
    QFETCH(bool, tamper);
    QFETCH(QString, otherFile);
    QFETCH(qint64, code);
    if (!otherFile.isEmpty())
        writeFile(install_ + u'/' + otherFile, "theirs");
    const QByteArray original = archive_;
    if (tamper)
        archive_[archive_.size() / 2] = char(archive_[archive_.size() / 2] ^ 0x01);
    feed_ = appcast("2.0", signature);
    auto* updater = UpdateChecker::sharedUpdater();
    QSignalSpy offers(updater, &UpdateChecker::offeringUpdate);
    QSignalSpy failed(updater, &UpdateChecker::updateFailed);
    QSignalSpy staged(updater, &UpdateChecker::updateStaged);
    updater->checkForUpdates();
    QDialog* dialog = waitForOffer(offers);
    QVERIFY(dialog);
    dialog->findChild<QPushButton*>("installButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
    archive_ = original;
    QCOMPARE(failed.first().first().value<Error>().code(), code);
    QCOMPARE(staged.size(), 0);
    QCOMPARE(delegate_.willInstall, 0);
    QVERIFY(!updater->updateInProgress());
    QCOMPARE(readFile(install_ + "/bin/Pelorin"), QByteArray("#!/bin/sh\necho 1.0\n"));
    if (!otherFile.isEmpty())
        QCOMPARE(readFile(install_ + u'/' + otherFile), QByteArray("theirs"));
    QVERIFY(QDir(root_.path()).entryList({ ".Pelorin.update*" }, QDir::AllEntries | QDir::Hidden).isEmpty());
}

void TestUpdateChecker::noProfileWithoutConsent()
{
    feed_ = appcast("1.0.0", QString());
    auto* updater = UpdateChecker::sharedUpdater();
    QVERIFY(!updater->sendsSystemProfile());   // off unless the user turns it on
    QSignalSpy none(updater, &UpdateChecker::noUpdateFound);
    updater->checkForUpdates();
    QVERIFY(none.wait(20000));
    QCOMPARE(queries_.size(), 1);
    QCOMPARE(queries_.first().queryItems().size(), 1);   // only the feed's own "channel"
    QCOMPARE(delegate_.profileFlags, QList<bool> { false });
}

void TestUpdateChecker::upToDate_data()
{
    QTest::addColumn<QString>("version");
    QTest::newRow("same") << "1.0.0";
    QTest::newRow("older") << "0.9.9";
    QTest::newRow("same, shorter") << "1.0";
    QTest::newRow("pre-release of this version") << "1.0.0b2";
}

void TestUpdateChecker::upToDate()
{
    QFETCH(QString, version);
    feed_ = appcast(version, keys_.sign(archive_));
    auto* updater = UpdateChecker::sharedUpdater();
    QSignalSpy none(updater, &UpdateChecker::noUpdateFound);
    QSignalSpy offers(updater, &UpdateChecker::offeringUpdate);
    updater->checkForUpdatesInBackground();
    QVERIFY(none.wait(20000));
    QCOMPARE(offers.size(), 0);
    QVERIFY(!updater->updateInProgress());
}

void TestUpdateChecker::unreadableFeedFails()
{
    auto* updater = UpdateChecker::sharedUpdater();
    QSignalSpy failed(updater, &UpdateChecker::updateFailed);
    feed_ = "<html>captive portal</html>";
    updater->checkForUpdatesInBackground();
    QVERIFY(failed.wait(20000));
    QCOMPARE(failed.last().first().value<Error>().code(), UpdateErrorCode::FeedUnreadable);
    feedStatus_ = 404;
    feed_ = appcast("2.0", keys_.sign(archive_));
    updater->checkForUpdatesInBackground();
    QVERIFY(failed.wait(20000));
    QCOMPARE(failed.last().first().value<Error>().code(), UpdateErrorCode::FeedUnreadable);
    QVERIFY(!updater->updateInProgress());
}

void TestUpdateChecker::scheduledChecks()
{
    feed_ = appcast("1.0.0", QString());
    auto* updater = UpdateChecker::sharedUpdater();
    auto* defaults = UserDefaults::standardUserDefaults();
    QVERIFY(!updater->nextScheduledCheck().isValid());   // automatic checks are off

    // A check that is overdue runs by itself.
    defaults->setDouble(double(QDateTime::currentSecsSinceEpoch() - 7200), UpdateCheckerKey::LastCheckTime);
    defaults->setInteger(3600, UpdateCheckerKey::ScheduledCheckInterval);
    QSignalSpy none(updater, &UpdateChecker::noUpdateFound);
    updater->setAutomaticallyChecksForUpdates(true);
    QVERIFY(none.wait(20000));
    QCOMPARE(queries_.size(), 1);
    // The next one waits for the interval.
    const QDateTime next = updater->nextScheduledCheck();
    QVERIFY(next.isValid());
    QVERIFY(next > QDateTime::currentDateTimeUtc().addSecs(3000));
    defaults->setInteger(7 * 86400, UpdateCheckerKey::ScheduledCheckInterval);
    QTRY_VERIFY(updater->nextScheduledCheck() > QDateTime::currentDateTimeUtc().addDays(6));
    updater->setAutomaticallyChecksForUpdates(false);
    QTRY_VERIFY(!updater->nextScheduledCheck().isValid());
}

void TestUpdateChecker::automaticUpdateNeedsNoDialog()
{
    feed_ = appcast("2.1", keys_.sign(archive_));
    auto* updater = UpdateChecker::sharedUpdater();
    updater->setAutomaticallyDownloadsUpdates(true);
    QSignalSpy offers(updater, &UpdateChecker::offeringUpdate);
    updater->checkForUpdatesInBackground();
    QTRY_COMPARE_WITH_TIMEOUT(delegate_.willInstall, 1, 20000);
    QCOMPARE(offers.size(), 0);
    QCOMPARE(delegate_.update.version, QStringLiteral("2.1"));
    delegate_.installNow();
    QCOMPARE(readFile(install_ + "/bin/Pelorin"), QByteArray("#!/bin/sh\necho 2.0\n"));
}

// A server that sends more than the feed announced is cut off as soon as
// it does, and what arrived is deleted.
void TestUpdateChecker::oversizedDownloadIsStopped_data()
{
    QTest::addColumn<qint64>("headerLength");
    QTest::newRow("streams past the announced length") << qint64(-1);
    QTest::newRow("announces more in its header") << (qint64(1) << 40);
}

void TestUpdateChecker::oversizedDownloadIsStopped()
{
    QFETCH(qint64, headerLength);
    EndlessServer stream(headerLength);
    QVERIFY(stream.listen(QHostAddress::LocalHost));
    const QStringList before = leftDownloads();
    feed_ = appcast("2.0", keys_.sign(archive_), 100000,
                    QUrl(QStringLiteral("http://127.0.0.1:%1/Pelorin.tar.gz").arg(stream.serverPort())));
    auto* updater = UpdateChecker::sharedUpdater();
    updater->setAutomaticallyDownloadsUpdates(true);
    QSignalSpy failed(updater, &UpdateChecker::updateFailed);
    QSignalSpy staged(updater, &UpdateChecker::updateStaged);
    updater->checkForUpdatesInBackground();
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 60000);
    const Error error = failed.first().first().value<Error>();
    QCOMPARE(error.code(), UpdateErrorCode::DownloadFailed);
    QVERIFY2(error.localizedDescription().contains("larger than announced"), qPrintable(error.localizedDescription()));
    QVERIFY(!stream.reachedEnd());   // the checker hung up long before
    QCOMPARE(leftDownloads(), before);
    QCOMPARE(staged.size(), 0);
    QCOMPARE(delegate_.willInstall, 0);
    QVERIFY(!updater->updateInProgress());
    QCOMPARE(readFile(install_ + "/bin/Pelorin"), QByteArray("#!/bin/sh\necho 1.0\n"));
}

// Copying the program and unpacking the update run beside the main thread:
// here tar waits until the main thread has ticked while the staging runs, so
// staging on the main thread would never end.
void TestUpdateChecker::stagingLeavesTheMainThreadRunning()
{
    const QString realTar = QStandardPaths::findExecutable("tar");
    QVERIFY(!realTar.isEmpty());
    FakeTools tools;
    const QString started = tools.path() + "/started";
    const QString go = tools.path() + "/go";
    installGatedTar(tools, realTar, started, go);
    feed_ = appcast("2.0", keys_.sign(archive_));
    auto* updater = UpdateChecker::sharedUpdater();
    updater->setAutomaticallyDownloadsUpdates(true);
    QThread* mainThread = QThread::currentThread();
    int ticksWhileStaging = 0;
    bool inProgressWhileStaging = true;
    QTimer timer;
    timer.setInterval(5);
    connect(&timer, &QTimer::timeout, &timer, [&] {
        if (!QFile::exists(started) || ticksWhileStaging >= 3)
            return;
        inProgressWhileStaging = inProgressWhileStaging && updater->updateInProgress();
        if (++ticksWhileStaging == 3)
            writeFile(go, "go");
    });
    QList<QThread*> stagedOn;
    QObject context;
    connect(updater, &UpdateChecker::updateStaged, &context, [&] { stagedOn << QThread::currentThread(); });
    timer.start();
    updater->checkForUpdatesInBackground();
    QTRY_COMPARE_WITH_TIMEOUT(delegate_.willInstall, 1, 90000);
    QCOMPARE(ticksWhileStaging, 3);
    QVERIFY(inProgressWhileStaging);
    QCOMPARE(tools.runs("tar").size(), 1);
    // The outcome is handled on the main thread.
    QCOMPARE(stagedOn, QList<QThread*> { mainThread });
    QCOMPARE(delegate_.calledOn, mainThread);
    delegate_.installNow();
    QCOMPARE(readFile(install_ + "/bin/Pelorin"), QByteArray("#!/bin/sh\necho 2.0\n"));
}

void TestUpdateChecker::stagedUpdateIsInstalledAtQuit()
{
    feed_ = appcast("2.0", keys_.sign(archive_));
    QTemporaryDir home;
    QProcess helper;
    helper.setProcessEnvironment(helperEnvironment(home));
    QSignalSpy finished(&helper, &QProcess::finished);
    helper.start(UPDATE_HELPER, { QStringLiteral("http://127.0.0.1:%1/appcast.xml").arg(port_), keys_.publicKey(), install_, "1.0.0" });
    QVERIFY(finished.wait(60000));   // the test's event loop serves the feed meanwhile
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper.exitCode(), 0);
    QVERIFY2(readFile(install_ + "/bin/Pelorin") == QByteArray("#!/bin/sh\necho 2.0\n"), helper.readAllStandardError().constData());
    QCOMPARE(readFile(install_ + "/share/pelorin/KEEP.txt"), QByteArray("kept"));
    QVERIFY(QDir(root_.path()).entryList({ ".Pelorin.update*" }, QDir::AllEntries | QDir::Hidden).isEmpty());
}

// Quitting while the update is still being staged waits for the staging and
// then installs it.
void TestUpdateChecker::quitWhileStagingInstallsOnceStaged()
{
    const QString realTar = QStandardPaths::findExecutable("tar");
    QVERIFY(!realTar.isEmpty());
    FakeTools tools;
    const QString started = tools.path() + "/started";
    const QString go = tools.path() + "/go";
    installGatedTar(tools, realTar, started, go);   // released once the helper has begun to quit
    feed_ = appcast("2.0", keys_.sign(archive_));
    QTemporaryDir home;
    QProcess helper;
    helper.setProcessEnvironment(helperEnvironment(home));
    QTimer release;
    connect(&release, &QTimer::timeout, &release, [&] {
        if (QFile::exists(started + ".quitting") && !QFile::exists(go))
            writeFile(go, "go");
    });
    release.start(5);
    QSignalSpy finished(&helper, &QProcess::finished);
    helper.start(UPDATE_HELPER, { QStringLiteral("http://127.0.0.1:%1/appcast.xml").arg(port_), keys_.publicKey(), install_, "1.0.0",
                                  started });
    QVERIFY(finished.wait(90000));
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper.exitCode(), 0);
    QVERIFY(QFile::exists(started + ".quitting"));
    QVERIFY2(readFile(install_ + "/bin/Pelorin") == QByteArray("#!/bin/sh\necho 2.0\n"), helper.readAllStandardError().constData());
    QCOMPARE(readFile(install_ + "/share/pelorin/KEEP.txt"), QByteArray("kept"));
    QVERIFY(QDir(root_.path()).entryList({ ".Pelorin.update*" }, QDir::AllEntries | QDir::Hidden).isEmpty());
}

void TestUpdateChecker::appcastParsing()
{
    QString problem;
    const QList<AppcastItem> items = UpdateChecker::parseAppcast(appcast("3.0", "c2ln"), &problem);
    QVERIFY(problem.isEmpty());
    QCOMPARE(items.size(), 2);
    QCOMPARE(items[1].title, QStringLiteral("Version 3.0"));
    QCOMPARE(items[1].displayVersion, QStringLiteral("3.0 (new)"));
    QCOMPARE(items[1].signature, QStringLiteral("c2ln"));
    QCOMPARE(items[1].length, qint64(archive_.size()));
    QCOMPARE(items[1].itemDescription, QStringLiteral("Faster & better."));
    QCOMPARE(items[0].displayVersion, QStringLiteral("0.9"));
    UpdateChecker::parseAppcast("<rss><channel><item>", &problem);
    QVERIFY(!problem.isEmpty());
    QVERIFY(UpdateChecker::compareVersions("1.10", "1.9") > 0);
    QVERIFY(UpdateChecker::compareVersions("2.0", "2.0b3") > 0);
    QCOMPARE(UpdateChecker::compareVersions("1.0", "1.0.0"), 0);
}

QTEST_MAIN(TestUpdateChecker)
#include "tst_updatechecker.moc"
