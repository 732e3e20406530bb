/*
 * Drives the shared UpdateChecker against an HTTP server in this same process, which serves a feed
 * and an archive held in memory, and checks what becomes of a small installed program in a
 * temporary folder. A typical test fills feed_ (and sometimes archive_), starts a check, and waits
 * in the event loop, which also answers the checker's requests. The outcome comes back through
 * signals and through the delegate, which keeps the install action so that the test can run it
 * when it chooses. The checker is one object for the whole run, so init() puts its settings, the
 * installed tree and the counters back before each test or data row. Raw sockets, hand-made tar
 * archives, a tar that waits and a helper process cover what an ordinary server and a real tree
 * cannot.
 */
#include "components/UpdateChecker.h"
#include "components/UpdateFeed.h"
#include "foundation/Bundle.h"
#include "foundation/PropertyList.h"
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

#include <sys/stat.h>

using namespace platform;

namespace {

// An Ed25519 key pair made for this run.
class KeyPair {
public:
    // The object owns the key from here until its destructor frees it. The public key and the
    // signatures are both taken from this one key, so two KeyPair objects stand for two unrelated
    // publishers.
    KeyPair() { key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"); }
    ~KeyPair() { EVP_PKEY_free(key_); }
    QString publicKey() const
    {
        // A raw Ed25519 public key is 32 bytes. The length goes in as the size of the buffer and
        // comes back as the number of bytes written.
        unsigned char raw[32];
        size_t length = sizeof raw;
        EVP_PKEY_get_raw_public_key(key_, raw, &length);
        return QString::fromLatin1(QByteArray(reinterpret_cast<char*>(raw), int(length)).toBase64());
    }
    QString sign(const QByteArray& data) const
    {
        // An Ed25519 signature is 64 bytes whatever the size of the data.
        unsigned char signature[64];
        size_t length = sizeof signature;
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        // No digest is named because Ed25519 does its own hashing, and OpenSSL refuses one here.
        // For the same reason the data goes through EVP_DigestSign in one call instead of being
        // fed in pieces.
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_);
        EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()));
        EVP_MD_CTX_free(context);
        return QString::fromLatin1(QByteArray(reinterpret_cast<char*>(signature), int(length)).toBase64());
    }

private:
    EVP_PKEY* key_ = nullptr;
};

// A file that cannot be opened gives the same empty array as an empty file, so comparing the
// result with expected contents also catches a missing file.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the missing parent folders and replaces a file that is already there. With executable
// set, just the owner's execute bit is added to the permissions the file was created with.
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

// The information property list of a program tree of that version.
QByteArray infoPlist(const QString& version)
{
    return PropertyList::toXmlData(QVariantMap { { "CFBundleVersion", version }, { "CFBundleExecutable", "Pelorin" } });
}

// A feed followed by its signature block.
QByteArray signedFeed(const QByteArray& xml, const KeyPair& keys)
{
    // The signature and the length cover the XML alone, not the block that carries them. An XML of
    // 900 bytes is followed by "length: 900", so a change in the first 900 bytes, or a cut that
    // shifts them, no longer fits the signature.
    return xml + "<!-- sparkle-signatures:\nedSignature: " + keys.sign(xml).toLatin1() + "\nlength: "
        + QByteArray::number(xml.size()) + "\n-->\n";
}

// A tar archive written member by member (ustar): members that tar would
// not make from a real tree, such as devices, whoever runs the test.
class TarWriter {
public:
    // The character handed to add() is the ustar member type: 0 for a file, 5 for a folder, 2 for
    // a symbolic link, 1 for a hard link, 3 for a character device and 6 for a FIFO. Every call
    // returns the writer, so members can be chained and stand in the archive in the order of the
    // calls.
    TarWriter& file(const QString& name, const QByteArray& data, int mode = 0644) { return add(name, '0', mode, data); }
    TarWriter& folder(const QString& name) { return add(name, '5', 0755, {}); }
    TarWriter& symlink(const QString& name, const QString& target) { return add(name, '2', 0777, {}, target); }
    TarWriter& hardLink(const QString& name, const QString& target) { return add(name, '1', 0644, {}, target); }
    TarWriter& device(const QString& name) { return add(name, '3', 0666, {}, {}, 1, 3); }
    TarWriter& fifo(const QString& name) { return add(name, '6', 0644, {}); }
    // The new version's program with its version, as every update has.
    TarWriter& program(const QString& version, int mode = 0755)
    {
        // The program prints its version, which lets a test tell from the file's bytes which tree
        // was installed. The mode is a parameter so that special permission bits can be put on it.
        file("bin/Pelorin", "#!/bin/sh\necho " + version.toUtf8() + "\n", mode);
        return file("share/pelorin/Info.plist", infoPlist(version));
    }
    // Two zero blocks of 512 bytes mark the end of a tar archive. They are added to a copy, so
    // data_ stays open for more members.
    QByteArray archive() const { return data_ + QByteArray(1024, '\0'); }

private:
    // Appends one member: a header block of 512 bytes, then the content padded to whole blocks.
    // Links, folders, devices and FIFOs have empty content, so they consist of the header alone.
    TarWriter& add(const QString& name, char type, int mode, const QByteArray& content, const QString& link = {},
                   int major = 0, int minor = 0)
    {
        // Starting from zeros leaves unused fields empty and ends the shorter texts with a null
        // byte.
        QByteArray header(512, '\0');
        const auto put = [&header](int offset, int width, const QByteArray& value) {
            // A value longer than its field is cut at the field's width, so a name over 100 bytes
            // would lose its end instead of running into the mode.
            memcpy(header.data() + offset, value.constData(), size_t(std::min<qsizetype>(width, value.size())));
        };
        const auto octal = [&put](int offset, int width, qint64 value) {
            // Numbers are octal text with leading zeros, one digit short of the field so that its
            // last byte stays null. Mode 0755 in a field of 8 becomes "0000755" and a null.
            put(offset, width, QByteArray::number(value, 8).rightJustified(width - 1, '0'));
        };
        put(0, 100, name.toUtf8());
        octal(100, 8, mode);
        octal(108, 8, 0);
        octal(116, 8, 0);
        octal(124, 12, content.size());
        // A fixed modification time makes the archive's bytes depend on its members alone.
        octal(136, 12, 1700000000);
        // The checksum is defined over the header with its own field filled with spaces, so they
        // must be in place before the sum is taken and every other field must be written by then.
        put(148, 8, QByteArray(8, ' '));
        header[156] = type;
        put(157, 100, link.toUtf8());
        put(257, 6, QByteArray("ustar\0", 6));
        put(263, 2, "00");
        octal(329, 8, major);
        octal(337, 8, minor);
        unsigned sum = 0;
        for (const char c : std::as_const(header))
            sum += static_cast<unsigned char>(c);
        // The checksum has a layout of its own: six octal digits, a null and a space, which
        // octal() would not produce.
        put(148, 8, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));
        data_ += header + content;
        // Content is filled up to the next block: 20 bytes get 492 zeros, while 1024 bytes get
        // none. Without the test, content that ends on a block boundary would be followed by a
        // whole zero block where the next header belongs.
        if (content.size() % 512)
            data_ += QByteArray(512 - content.size() % 512, '\0');
        return *this;
    }
    QByteArray data_;
};

// Answers every request with a stream of bytes that ends only when the
// client hangs up (or, at the latest, after 64 MB), with a Content-Length
// header when given one.
class EndlessServer : public QTcpServer {
public:
    // A negative length leaves the Content-Length header out, so the client learns the size just
    // from what arrives.
    explicit EndlessServer(qint64 announcedLength) : announcedLength_(announcedLength)
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so all that are pending are
            // taken.
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    socket->readAll();
                    // A request can arrive in several pieces, each with its own readyRead. The
                    // mark on the socket makes sure the response head is sent once per connection.
                    if (socket->property("answered").toBool())
                        return;
                    socket->setProperty("answered", true);
                    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
                    if (announcedLength_ >= 0)
                        head += "Content-Length: " + QByteArray::number(announcedLength_) + "\r\n";
                    socket->write(head + "\r\n");
                    more(socket);
                });
                // Each time the socket has passed bytes on, the next chunk may follow. This keeps
                // the stream going without a loop that would block the event loop shared with the
                // client.
                connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket] { more(socket); });
            }
        });
    }
    // Tells whether the server ran through its whole 64 MiB, which means that nobody hung up on it
    // in time.
    bool reachedEnd() const { return sent_ >= kEnd; }

private:
    void more(QTcpSocket* socket)
    {
        // A new chunk waits until the socket's buffer is empty, so at most one chunk is queued
        // here. The count in sent_ therefore follows what the client has let through, apart from
        // what the system's own buffers hold.
        if (socket->bytesToWrite() > 0 || socket->state() != QAbstractSocket::ConnectedState)
            return;
        // The end keeps a client that never hangs up from running the test forever. At 64 KiB a
        // chunk it comes after 1024 chunks.
        if (sent_ >= kEnd) {
            socket->disconnectFromHost();
            return;
        }
        socket->write(QByteArray(64 * 1024, 'x'));
        sent_ += 64 * 1024;
    }
    static constexpr qint64 kEnd = 64 * 1024 * 1024;
    qint64 announcedLength_;
    // Counted over all connections of this server, not for each one.
    qint64 sent_ = 0;
};

// Lists the update downloads in the system's temporary folder, hidden ones too. That folder is
// shared with other programs and earlier runs, so compare lists taken before and after instead of
// expecting none.
QStringList leftDownloads()
{
    return QDir(QDir::tempPath()).entryList({ "pelorin-update-*" }, QDir::Files | QDir::Hidden);
}

// The update helper's environment: a home of its own.
QProcessEnvironment helperEnvironment(const QTemporaryDir& home)
{
    // Starting from this process's environment passes its PATH on, so a GatedTar made beforehand
    // is also the tar that the helper finds. The two replaced variables keep the helper's settings
    // apart from those of the user who runs the test.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    environment.insert("XDG_CONFIG_HOME", home.filePath(".config"));
    return environment;
}

// A tar put first on PATH that creates the file started() and then waits
// for the file go() before it runs the real tar (and gives up after a
// minute).
class GatedTar {
public:
    GatedTar() : realTar_(QStandardPaths::findExecutable("tar"))
    {
        // The script looks for go() every 10 ms and gives up after 6000 rounds, about 60 seconds.
        // The final exec makes the real tar take over the process, with its standard input,
        // arguments and exit status. The go file stays in place once written, so later runs of tar
        // pass without waiting.
        tools_.install("tar", "touch '" + QFile::encodeName(started()) + "'\ni=0\nwhile [ ! -e '" + QFile::encodeName(go())
                                  + "' ]; do\n  sleep 0.01; i=$((i+1))\n  [ $i -gt 6000 ] && exit 1\ndone\nexec '"
                                  + QFile::encodeName(realTar_) + "' \"$@\"");
    }
    bool isValid() const { return !realTar_.isEmpty(); }
    QString started() const { return tools_.path() + "/started"; }
    QString go() const { return tools_.path() + "/go"; }
    QList<QStringList> runs() const { return tools_.runs("tar"); }

private:
    QString realTar_;   // found before the stand-in goes first on PATH
    FakeTools tools_;
};

// Records what the checker asks and tells its delegate. The counters and lists add up until init()
// clears them.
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
        // The profile is handed over just when the checker says it will send it, and each question
        // is noted in profileFlags so that tests can see how it was asked.
        return sending ? parameters : QVariantList();
    }
    void updaterWillInstallUpdateOnQuit(UpdateChecker*, const AppcastItem& item, std::function<void()> action) override
    {
        // The action is kept and not run, so a test can look at the installed tree between staging
        // and replacing. A later update overwrites the item and the action, which leaves those of
        // the last one.
        ++willInstall;
        calledOn = QThread::currentThread();
        update = item;
        installNow = std::move(action);
    }
};

} // namespace

// The fixture for all tests. Server, keys, packed archive and bundle folders are made once in
// initTestCase(), while init() rebuilds the installed program for each test or row. Tests that
// change archive_ put it back themselves, because init() does not.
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
    void oversizedAnswersAreCutOff_data();
    void oversizedAnswersAreCutOff();
    void stagingLeavesTheMainThreadRunning();
    void stagedUpdateIsInstalledAtQuit();
    void quitWhileStagingInstallsOnceStaged();
    void appcastParsing();
    void feedsOtherThanTheSignedOneAreRefused_data();
    void feedsOtherThanTheSignedOneAreRefused();
    void addressRule_data();
    void addressRule();
    void redirects_data();
    void redirects();
    void insecureAddressesAreRefused_data();
    void insecureAddressesAreRefused();
    void tarReadsOnlyTheVerifiedBytes();
    void refusedArchivesChangeNothing_data();
    void refusedArchivesChangeNothing();
    void setIdBitsAreCleared();

private:
    // A negative length announces the real size of archive_, and an empty file address stands for
    // this test's own server. Tests pass other values to make the feed disagree with what is
    // served.
    QByteArray appcastXml(const QString& version, const QString& signature, qint64 length = -1, const QUrl& file = {}) const;
    // The same, signed with the build's key.
    QByteArray appcast(const QString& version, const QString& signature, qint64 length = -1, const QUrl& file = {}) const;
    QDialog* waitForOffer(QSignalSpy& spy);
    void updateWithGatedTar(const GatedTar& tar, const std::function<bool()>& whileTarWaits);
    // Runs a background check that downloads at once; the error it ended with.
    Error failedAutomaticUpdate();
    void verifyNothingChanged();
    // Points the main bundle at a copy whose configuration allows (or not)
    // plain http to this computer.
    void useBundle(bool allowLoopbackHTTP);

    // The routes read feed_, feedStatus_ and archive_ when a request arrives, so a test decides
    // what is served by setting them before it starts the check.
    QHttpServer server_;
    quint16 port_ = 0;
    QByteArray feed_;
    int feedStatus_ = 200;
    QByteArray archive_;
    QList<QUrlQuery> queries_;
    KeyPair keys_;
    KeyPair otherKeys_;
    // Holds the installed program, the source tree and the packed archive. Staging folders appear
    // here too, beside the program, which is why tests search it for leftovers.
    QTemporaryDir root_;
    QTemporaryDir bundle_;         // allows plain http to this computer
    QTemporaryDir strictBundle_;   // as a release build: https only
    QString install_;
    int archiveRequests_ = 0;
    Delegate delegate_;
};

QByteArray TestUpdateChecker::appcast(const QString& version, const QString& signature, qint64 length, const QUrl& file) const
{
    return signedFeed(appcastXml(version, signature, length, file), keys_);
}

QByteArray TestUpdateChecker::appcastXml(const QString& version, const QString& signature, qint64 length, const QUrl& file) const
{
    const QString url = file.isEmpty() ? QStringLiteral("http://127.0.0.1:%1/Pelorin.tar.gz").arg(port_) : file.toString();
    // The older item stands first, so a checker that simply took the first one would not find the
    // update. The display text "(new)" differs from the version that is compared, which shows
    // where each is used. All values go into a single arg() call because chained calls would also
    // replace text such as "%2" inside a percent-encoded address.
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
        // The query is kept for each request for the feed, which lets tests count the requests and
        // see which parameters were sent.
        queries_ << request.query();
        return QHttpServerResponse("application/rss+xml", feed_, QHttpServerResponse::StatusCode(feedStatus_));
    });
    server_.route("/Pelorin.tar.gz", [this](const QHttpServerRequest&) {
        ++archiveRequests_;
        return QHttpServerResponse("application/octet-stream", archive_);
    });
    // Moved addresses: "/moved/<path>?to=<address>" answers 302 to the address.
    server_.route("/moved/<arg>", [](const QString&, const QHttpServerRequest& request) {
        // The target address travels percent-encoded inside the query and has to be decoded fully
        // before it can serve as a Location header. The last part of the path is ignored.
        QHttpServerResponse response(QHttpServerResponse::StatusCode::Found);
        response.addHeader("Location", request.query().queryItemValue("to", QUrl::FullyDecoded).toUtf8());
        return response;
    });
    // No port is given, so the system picks a free one. Every address the tests build takes it
    // from port_, and 0 means that listening failed.
    port_ = server_.listen(QHostAddress::LocalHost);
    QVERIFY(port_ != 0);

    // The new version's program tree, packed.
    const QString tree = root_.filePath("new-tree");
    writeFile(tree + "/bin/Pelorin", "#!/bin/sh\necho 2.0\n", true);
    writeFile(tree + "/share/pelorin/NEWS.txt", "version 2.0\n");
    writeFile(tree + "/share/pelorin/Info.plist", infoPlist("2.0"));
    QProcess tar;
    // Packed from inside the tree, so member names are relative to the program's folder and carry
    // no trace of root_.
    tar.start("tar", { "-czf", root_.filePath("Pelorin.tar.gz"), "-C", tree, "." });
    QVERIFY(tar.waitForFinished() && tar.exitCode() == 0);
    archive_ = readFile(root_.filePath("Pelorin.tar.gz"));
    QVERIFY(!archive_.isEmpty());

    // The values are numbers here and come out as the texts "2" and "-243" in the query of the
    // feed's address.
    delegate_.parameters = { QVariantMap { { "key", "screens" }, { "value", 2 } },
                             QVariantMap { { "key", "nDC" }, { "value", -243 } } };
    // The test build's configuration: the feed and archives are served here
    // in plain http.
    for (const QTemporaryDir* dir : { &bundle_, &strictBundle_ }) {
        // Both copies start from the real main bundle's dictionary and differ in this one setting:
        // true in bundle_, false in strictBundle_. They must be written before useBundle() points
        // the main bundle at one of them.
        QVariantMap info = Bundle::mainBundle().infoDictionary();
        info.insert("PLUpdateAllowsLoopbackHTTP", dir == &bundle_);
        QVERIFY(PropertyList::writeXmlFile(info, dir->filePath("Info.plist")));
    }
    useBundle(true);
    auto* updater = UpdateChecker::sharedUpdater();
    updater->setDelegate(&delegate_);
    updater->setRelaunchesAfterInstall(false);
    // The running version is set here and not read from the installed program, so it stays 1.0.0
    // even after a test has installed something newer.
    updater->setCurrentVersion("1.0.0");
    updater->setPublicKey(keys_.publicKey());
}

void TestUpdateChecker::init()
{
    // The installed program: version 1.0 with a library link and a file the update keeps.
    install_ = root_.filePath("Pelorin");
    // An earlier test may have installed the new version or added files, so the tree is built anew
    // each time.
    QDir(install_).removeRecursively();
    writeFile(install_ + "/bin/Pelorin", "#!/bin/sh\necho 1.0\n", true);
    writeFile(install_ + "/lib/libThing.so.1.0.0", "library");
    // The link's target is relative, as in real library folders, so it stays right when the whole
    // tree is moved or copied.
    QVERIFY(QFile::link("libThing.so.1.0.0", install_ + "/lib/libThing.so.1"));
    writeFile(install_ + "/share/pelorin/KEEP.txt", "kept");
    auto* updater = UpdateChecker::sharedUpdater();
    updater->setInstallationPath(install_);
    for (const QString& key : UpdateCheckerKey::userSettingsKeys())
        UserDefaults::standardUserDefaults()->removeObjectForKey(key);
    // With automatic checks off, no scheduled check can start in the middle of a test and add
    // requests or signals of its own.
    UserDefaults::standardUserDefaults()->setBool(false, UpdateCheckerKey::EnableAutomaticChecks);
    UserDefaults::standardUserDefaults()->removeObjectForKey(UpdateCheckerKey::SkippedVersion);
    // Some tests point the checker at other addresses, so the usual one is set again. Its
    // "channel" parameter lets tests see that an existing query survives.
    updater->setFeedURL(QUrl(QStringLiteral("http://127.0.0.1:%1/appcast.xml?channel=release").arg(port_)));
    queries_.clear();
    archiveRequests_ = 0;
    feedStatus_ = 200;
    useBundle(true);
    delegate_.willInstall = 0;
    delegate_.installNow = nullptr;
    delegate_.profileFlags.clear();
    // A check left over from the previous test would mix its signals and requests with the next
    // one's.
    QVERIFY(!updater->updateInProgress());
}

void TestUpdateChecker::cleanup()
{
    // The alerts that reported the outcome.
    for (QWidget* window : QApplication::topLevelWidgets())
        window->close();
    // Closing may leave windows marked for deletion at a later turn of the event loop. Sending
    // those events now removes them before the next test starts.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Returns the dialog of the first offer, or null when none comes within 20 seconds. The spy must
// exist before the check starts. An offer already recorded is taken at once, since wait() would
// wait for another one.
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
    // The check counts as running as soon as it is asked for, before the feed has been fetched.
    QVERIFY(updater->updateInProgress());
    QDialog* dialog = waitForOffer(offers);
    QVERIFY(dialog);
    // The signal carries the dialog first and the offered item second.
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
    // Once staged, the update is no longer in progress; it just waits for the action the delegate
    // was given.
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
    // Qt answers with an absolute path even for a relative link. A link that had come to point
    // into the staging folder would differ here.
    QCOMPARE(QFile::symLinkTarget(install_ + "/lib/libThing.so.1"), install_ + "/lib/libThing.so.1.0.0");
    QCOMPARE(QFileInfo(install_ + "/lib/libThing.so.1").symLinkTarget(), QFileInfo(install_ + "/lib/libThing.so.1.0.0").absoluteFilePath());
    // No staging copy is left beside the program.
    QStringList left = QDir(root_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    left.sort();
    // The full list is compared, so any unexpected entry fails, not just one named like a staging
    // folder.
    QCOMPARE(left, (QStringList { ".Pelorin.update-planted", "Pelorin", "Pelorin.tar.gz", "new-tree", "victim" }));
    QCOMPARE(readFile(root_.filePath("victim/precious.txt")), QByteArray("mine"));
    // Later tests expect no entry that starts with ".Pelorin.update", so the planted link must go.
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
    // The rows can use archive_ because initTestCase() has filled it before any data function
    // runs. The signatures are made over that unchanged archive.
    QTest::newRow("another key") << otherKeys_.sign(archive_) << false << none << UpdateErrorCode::SignatureInvalid;
    QTest::newRow("archive changed after signing") << keys_.sign(archive_) << true << none << UpdateErrorCode::SignatureInvalid;
    QTest::newRow("not base64") << "!!not a signature!!" << false << none << UpdateErrorCode::SignatureInvalid;
    QTest::newRow("unsigned") << "" << false << none << UpdateErrorCode::SignatureInvalid;
    // In the last two rows signature and archive are good, so the refusal comes from the foreign
    // file in the program's folder and has a different code.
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
    // One bit in the middle is flipped, for example 0x41 to 0x40. The size stays the same, so the
    // announced length still fits and the signature alone can reveal the change.
    if (tamper)
        archive_[archive_.size() / 2] = char(archive_[archive_.size() / 2] ^ 0x01);
    feed_ = appcast("2.0", signature);
    auto* updater = UpdateChecker::sharedUpdater();
    QSignalSpy offers(updater, &UpdateChecker::offeringUpdate);
    QSignalSpy failed(updater, &UpdateChecker::updateFailed);
    QSignalSpy staged(updater, &UpdateChecker::updateStaged);
    updater->checkForUpdates();
    // The offer appears even for a badly signed archive, because the archive is fetched and
    // checked after the user agrees to install.
    QDialog* dialog = waitForOffer(offers);
    QVERIFY(dialog);
    dialog->findChild<QPushButton*>("installButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
    // Put back ahead of the comparisons, since a failed one leaves the function and the next row
    // would be served the changed archive.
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
    // The feed offers the running version, so the check ends without a download and the archive's
    // empty signature plays no part.
    feed_ = appcast("1.0.0", QString());
    auto* updater = UpdateChecker::sharedUpdater();
    QVERIFY(!updater->sendsSystemProfile());   // off unless the user turns it on
    QSignalSpy none(updater, &UpdateChecker::noUpdateFound);
    updater->checkForUpdates();
    QVERIFY(none.wait(20000));
    QCOMPARE(queries_.size(), 1);
    QCOMPARE(queries_.first().queryItems().size(), 1);   // only the feed's own "channel"
    // The delegate is asked even without consent, but is told that nothing will be sent.
    QCOMPARE(delegate_.profileFlags, QList<bool> { false });
}

void TestUpdateChecker::upToDate_data()
{
    QTest::addColumn<QString>("version");
    // None of these is newer than 1.0.0: missing parts count as zero, so 1.0 is equal, and 1.0.0b2
    // comes before the finished 1.0.0.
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
    // Answered with status 200, as a login page of a network would be, so the content has to give
    // it away.
    feed_ = "<html>captive portal</html>";
    updater->checkForUpdatesInBackground();
    QVERIFY(failed.wait(20000));
    QCOMPARE(failed.last().first().value<Error>().code(), UpdateErrorCode::FeedUnreadable);
    // Now the content is a properly signed feed, so the status alone must make the check fail.
    feedStatus_ = 404;
    feed_ = appcast("2.0", keys_.sign(archive_));
    updater->checkForUpdatesInBackground();
    QVERIFY(failed.wait(20000));
    // The spy keeps the first failure as well, so the latest entry is the one to look at.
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
    // The next check should lie about 3600 seconds ahead; asking for more than 3000 leaves ten
    // minutes for a slow run.
    QVERIFY(next > QDateTime::currentDateTimeUtc().addSecs(3000));
    defaults->setInteger(7 * 86400, UpdateCheckerKey::ScheduledCheckInterval);
    // Here the interval is changed in the defaults alone, without a call to the checker, which may
    // take it up a little later. Seven days must move the next check beyond six.
    QTRY_VERIFY(updater->nextScheduledCheck() > QDateTime::currentDateTimeUtc().addDays(6));
    updater->setAutomaticallyChecksForUpdates(false);
    QTRY_VERIFY(!updater->nextScheduledCheck().isValid());
}

void TestUpdateChecker::automaticUpdateNeedsNoDialog()
{
    // The feed says 2.1 while the packed tree calls itself 2.0. Both are newer than 1.0.0, so the
    // update is accepted, and the delegate is given the feed's version.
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

// A server that sends more than may be taken is cut off as soon as it does,
// and what arrived is dropped: an archive past the length the feed announced
// (or past the hard limit, which no announcement lifts), a feed past 1 MiB.
void TestUpdateChecker::oversizedAnswersAreCutOff_data()
{
    QTest::addColumn<bool>("feed");              // the feed is served endlessly, else the archive
    QTest::addColumn<qint64>("headerLength");    // the server's Content-Length, -1 for none
    QTest::addColumn<qint64>("announcedLength"); // the archive's length in the feed
    QTest::addColumn<QString>("text");
    // Chunks are 65536 bytes, so the limit of 100000 is passed within the second one. The next row
    // claims 1 << 40 bytes, 1 TiB, in its header and so can be refused before the content is read.
    QTest::newRow("archive streams past the announced length") << false << qint64(-1) << qint64(100000) << "larger than announced";
    QTest::newRow("archive announces more in its header") << false << (qint64(1) << 40) << qint64(100000) << "larger than announced";
    // The feed itself allows 1 TiB here, so the checker's own limit has to stop the stream.
    QTest::newRow("archive announced above the hard limit") << false << qint64(-1) << (qint64(1) << 40) << "too large";
    QTest::newRow("feed streams without end") << true << qint64(-1) << qint64(-1) << "too large";
    // 2 << 20 is 2097152 bytes, twice the 1 MiB a feed may have.
    QTest::newRow("feed announces more in its header") << true << (qint64(2) << 20) << qint64(-1) << "too large";
}

void TestUpdateChecker::oversizedAnswersAreCutOff()
{
    QFETCH(bool, feed);
    QFETCH(qint64, headerLength);
    QFETCH(qint64, announcedLength);
    QFETCH(QString, text);
    EndlessServer stream(headerLength);
    QVERIFY(stream.listen(QHostAddress::LocalHost));
    const QStringList before = leftDownloads();
    const QString streamURL = QStringLiteral("http://127.0.0.1:%1/").arg(stream.serverPort());
    // For a feed row the checker is pointed straight at the endless server. For an archive row a
    // proper signed feed comes from the usual server and just its enclosure leads to the endless
    // one.
    if (feed)
        UpdateChecker::sharedUpdater()->setFeedURL(QUrl(streamURL + "appcast.xml"));
    else
        feed_ = appcast("2.0", keys_.sign(archive_), announcedLength, QUrl(streamURL + "Pelorin.tar.gz"));
    const Error error = failedAutomaticUpdate();
    QCOMPARE(error.code(), feed ? UpdateErrorCode::FeedUnreadable : UpdateErrorCode::DownloadFailed);
    QVERIFY2(error.localizedDescription().contains(text), qPrintable(error.localizedDescription()));
    QVERIFY(!stream.reachedEnd());   // the checker hung up long before
    QCOMPARE(leftDownloads(), before);
    verifyNothingChanged();
}

// Copying the program and unpacking the update run beside the main thread:
// here tar waits until the main thread has ticked while the staging runs, so
// staging on the main thread would never end.
void TestUpdateChecker::stagingLeavesTheMainThreadRunning()
{
    GatedTar tar;
    QVERIFY(tar.isValid());
    auto* updater = UpdateChecker::sharedUpdater();
    QThread* mainThread = QThread::currentThread();
    int ticksWhileStaging = 0;
    bool inProgressWhileStaging = true;
    QList<QThread*> stagedOn;
    // The connection ends with this object when the test returns. Without it the shared checker
    // would go on calling a lambda whose captured variables are gone.
    QObject context;
    connect(updater, &UpdateChecker::updateStaged, &context, [&] { stagedOn << QThread::currentThread(); });
    updateWithGatedTar(tar, [&] {
        // One false answer keeps the flag false, so the update must count as running at every
        // tick.
        inProgressWhileStaging = inProgressWhileStaging && updater->updateInProgress();
        // The third tick releases tar. The gate's callback is not called after that, so the count
        // stays at exactly 3.
        return ++ticksWhileStaging == 3;
    });
    QCOMPARE(ticksWhileStaging, 3);
    QVERIFY(inProgressWhileStaging);
    QCOMPARE(tar.runs().size(), 2);   // the archive is listed and checked, then unpacked
    // The outcome is handled on the main thread.
    QCOMPARE(stagedOn, QList<QThread*> { mainThread });
    QCOMPARE(delegate_.calledOn, mainThread);
}

// Runs an automatic update of "2.0" whose tar, once started, waits until
// whileTarWaits (called on the main thread every few milliseconds) answers
// true; then installs it and checks that the new program is in place.
void TestUpdateChecker::updateWithGatedTar(const GatedTar& tar, const std::function<bool()>& whileTarWaits)
{
    feed_ = appcast("2.0", keys_.sign(archive_));
    auto* updater = UpdateChecker::sharedUpdater();
    updater->setAutomaticallyDownloadsUpdates(true);
    QTimer timer;
    timer.setInterval(5);
    connect(&timer, &QTimer::timeout, &timer, [&] {
        // The order of the tests matters: whileTarWaits is called just while tar has started and
        // has not been released, so its calls count ticks during staging and nothing else.
        if (QFile::exists(tar.started()) && !QFile::exists(tar.go()) && whileTarWaits())
            writeFile(tar.go(), "go");
    });
    timer.start();
    updater->checkForUpdatesInBackground();
    // Longer than the minute after which the waiting tar gives up.
    QTRY_COMPARE_WITH_TIMEOUT(delegate_.willInstall, 1, 90000);
    delegate_.installNow();
    QCOMPARE(readFile(install_ + "/bin/Pelorin"), QByteArray("#!/bin/sh\necho 2.0\n"));
}

void TestUpdateChecker::stagedUpdateIsInstalledAtQuit()
{
    feed_ = appcast("2.0", keys_.sign(archive_));
    QTemporaryDir home;
    QProcess helper;
    // The helper is a process of its own, since quitting this one would end the tests. It gets the
    // feed's address, the public key, the installed program, the running version and the bundle
    // folder.
    helper.setProcessEnvironment(helperEnvironment(home));
    QSignalSpy finished(&helper, &QProcess::finished);
    helper.start(UPDATE_HELPER, { QStringLiteral("http://127.0.0.1:%1/appcast.xml").arg(port_), keys_.publicKey(), install_, "1.0.0",
                                  bundle_.path() });
    QVERIFY(finished.wait(60000));   // the test's event loop serves the feed meanwhile
    // A crash would also end the process, so the way it ended is checked apart from its exit code.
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
    GatedTar tar;
    QVERIFY(tar.isValid());
    const QString started = tar.started();
    const QString go = tar.go();   // released once the helper has begun to quit
    feed_ = appcast("2.0", keys_.sign(archive_));
    QTemporaryDir home;
    QProcess helper;
    helper.setProcessEnvironment(helperEnvironment(home));
    QTimer release;
    // The helper is told the started path as its last argument and writes a file of that name with
    // ".quitting" added once it begins to quit. Tar is released just then, so the quit is certain
    // to fall into the staging.
    connect(&release, &QTimer::timeout, &release, [&] {
        if (QFile::exists(started + ".quitting") && !QFile::exists(go))
            writeFile(go, "go");
    });
    release.start(5);
    QSignalSpy finished(&helper, &QProcess::finished);
    helper.start(UPDATE_HELPER, { QStringLiteral("http://127.0.0.1:%1/appcast.xml").arg(port_), keys_.publicKey(), install_, "1.0.0",
                                  bundle_.path(), started });
    // The wait runs the event loop, which serves the feed and the archive to the helper and lets
    // the release timer fire.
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
    // Parsing takes no key and keeps the order of the feed, so the older item is at 0 and the
    // requested version at 1.
    const QList<AppcastItem> items = UpdateChecker::parseAppcast(appcast("3.0", "c2ln"), &problem);
    QVERIFY(problem.isEmpty());
    QCOMPARE(items.size(), 2);
    QCOMPARE(items[1].title, QStringLiteral("Version 3.0"));
    QCOMPARE(items[1].displayVersion, QStringLiteral("3.0 (new)"));
    QCOMPARE(items[1].signature, QStringLiteral("c2ln"));
    QCOMPARE(items[1].length, qint64(archive_.size()));
    QCOMPARE(items[1].itemDescription, QStringLiteral("Faster & better."));
    // Without a display version in the feed, the plain version takes its place.
    QCOMPARE(items[0].displayVersion, QStringLiteral("0.9"));
    UpdateChecker::parseAppcast("<rss><channel><item>", &problem);
    QVERIFY(!problem.isEmpty());
    // Parts are compared as numbers, so 10 is above 9, where a comparison of texts would put
    // "1.10" before "1.9".
    QVERIFY(UpdateChecker::compareVersions("1.10", "1.9") > 0);
    QVERIFY(UpdateChecker::compareVersions("2.0", "2.0b3") > 0);
    QCOMPARE(UpdateChecker::compareVersions("1.0", "1.0.0"), 0);
}

void TestUpdateChecker::useBundle(bool allowLoopbackHTTP)
{
    // Both folders get their Info.plist in initTestCase(), so this works after that point.
    Bundle::setMainBundleResourcePath(allowLoopbackHTTP ? bundle_.path() : strictBundle_.path());
}

Error TestUpdateChecker::failedAutomaticUpdate()
{
    auto* updater = UpdateChecker::sharedUpdater();
    updater->setAutomaticallyDownloadsUpdates(true);
    QSignalSpy failed(updater, &UpdateChecker::updateFailed);
    updater->checkForUpdatesInBackground();
    // Waiting for either outcome ends the wait early when an update unexpectedly succeeds. A null
    // error is returned both for success and for a timeout, so a test that expects success must
    // also look at willInstall.
    if (!QTest::qWaitFor([&] { return !failed.isEmpty() || delegate_.willInstall > 0; }, 60000) || failed.isEmpty())
        return Error();
    return failed.first().first().value<Error>();
}

// The installed program is as it was, and no staging copy is left beside it.
void TestUpdateChecker::verifyNothingChanged()
{
    // A failed check here marks the test as failed but leaves just this function, and the caller
    // goes on with its next line.
    QCOMPARE(delegate_.willInstall, 0);
    QVERIFY(!UpdateChecker::sharedUpdater()->updateInProgress());
    QCOMPARE(readFile(install_ + "/bin/Pelorin"), QByteArray("#!/bin/sh\necho 1.0\n"));
    QVERIFY(QDir(root_.path()).entryList({ ".Pelorin.update*" }, QDir::AllEntries | QDir::Hidden).isEmpty());
}

// Only the feed as its publisher signed it is believed: whoever can change
// the feed on the way cannot announce an older signed archive as a newer
// version, nor anything else.
void TestUpdateChecker::feedsOtherThanTheSignedOneAreRefused_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<qint64>("code");
    QTest::newRow("version raised after signing") << "raise" << UpdateErrorCode::SignatureInvalid;
    QTest::newRow("signed with another key") << "other key" << UpdateErrorCode::SignatureInvalid;
    // The signed bytes are untouched in this row; text after the signature block is reason enough
    // to refuse.
    QTest::newRow("text added after the signature") << "append" << UpdateErrorCode::SignatureInvalid;
    QTest::newRow("signed part cut short") << "shorten" << UpdateErrorCode::SignatureInvalid;
    // A feed without a signature block has another code than one whose signature does not fit.
    QTest::newRow("not signed") << "unsigned" << UpdateErrorCode::FeedUnreadable;
}

void TestUpdateChecker::feedsOtherThanTheSignedOneAreRefused()
{
    QFETCH(QString, change);
    QFETCH(qint64, code);
    // The archive itself is the real, properly signed one.
    const QByteArray xml = appcastXml("2.0", keys_.sign(archive_));
    // Each change leaves the rest intact. Raising "2.0" to "9.0" keeps the length, so the
    // signature must catch it, while mid(1) drops the first byte of the signed part and shifts all
    // that follows.
    if (change == "raise")
        feed_ = signedFeed(xml, keys_).replace("sparkle:version=\"2.0\"", "sparkle:version=\"9.0\"");
    else if (change == "other key")
        feed_ = signedFeed(xml, otherKeys_);
    else if (change == "append")
        feed_ = signedFeed(xml, keys_) + "<!-- more -->\n";
    else if (change == "shorten")
        feed_ = signedFeed(xml, keys_).mid(1);
    else
        feed_ = xml;
    const Error error = failedAutomaticUpdate();
    QCOMPARE(error.code(), code);
    QCOMPARE(archiveRequests_, 0);   // nothing announced in it was fetched
    verifyNothingChanged();
}

void TestUpdateChecker::addressRule_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<bool>("withLoopbackHTTP");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("https") << QUrl("https://updates.pelorin.app/appcast.xml") << false << true;
    // The setting for plain http covers this computer alone, so it does not help an address
    // elsewhere.
    QTest::newRow("http elsewhere") << QUrl("http://updates.pelorin.app/appcast.xml") << true << false;
    QTest::newRow("http here, not allowed") << QUrl("http://127.0.0.1:8080/appcast.xml") << false << false;
    QTest::newRow("http here") << QUrl("http://127.0.0.1:8080/appcast.xml") << true << true;
    QTest::newRow("http to localhost") << QUrl("http://localhost:8080/a.tar.gz") << true << true;
    QTest::newRow("http to IPv6 loopback") << QUrl("http://[::1]:8080/a.tar.gz") << true << true;
    QTest::newRow("http to a private network") << QUrl("http://192.168.0.2/a.tar.gz") << true << false;
    QTest::newRow("file") << QUrl("file:///tmp/a.tar.gz") << true << false;
    // The setting lets http through to the loopback address and no other scheme.
    QTest::newRow("ftp") << QUrl("ftp://127.0.0.1/a.tar.gz") << true << false;
    QTest::newRow("no host") << QUrl("https:///a.tar.gz") << true << false;
}

void TestUpdateChecker::addressRule()
{
    QFETCH(QUrl, url);
    QFETCH(bool, withLoopbackHTTP);
    QFETCH(bool, allowed);
    // The rule looks at the address without fetching anything, so the hosts in the rows are never
    // contacted.
    QCOMPARE(UpdateFeed::isAllowedURL(url, withLoopbackHTTP), allowed);
}

// Redirects are followed only to addresses that may be fetched themselves.
void TestUpdateChecker::redirects_data()
{
    QTest::addColumn<QString>("feedTarget");      // where the feed's address redirects; empty: no redirect
    QTest::addColumn<QString>("archiveTarget");   // the same for the archive
    QTest::addColumn<qint64>("code");             // 0: the update is installed
    const QString here = QStringLiteral("http://127.0.0.1:%1/").arg(port_);
    QTest::newRow("feed and archive moved on this computer")
        << here + "appcast.xml" << here + "Pelorin.tar.gz" << qint64(0);
    // Both file rows lead to files that exist and hold a proper feed or archive, so the refusal
    // must come from the address and not from a missing or bad file.
    QTest::newRow("feed moved to a file") << "file://" + root_.filePath("appcast.xml") << QString()
                                          << UpdateErrorCode::FeedUnreadable;
    QTest::newRow("archive moved to a file") << QString() << "file://" + root_.filePath("Pelorin.tar.gz")
                                             << UpdateErrorCode::DownloadFailed;
}

void TestUpdateChecker::redirects()
{
    QFETCH(QString, feedTarget);
    QFETCH(QString, archiveTarget);
    QFETCH(qint64, code);
    const auto moved = [this](const QString& name, const QString& target) {
        QUrl url(QStringLiteral("http://127.0.0.1:%1/moved/%2").arg(port_).arg(name));
        // Passing the target as a query item keeps its own slashes and colons apart from the
        // address of the redirect.
        url.setQuery(QUrlQuery { { "to", target } });
        return url;
    };
    writeFile(root_.filePath("appcast.xml"), appcast("2.0", keys_.sign(archive_)));
    // The archive's redirect has to stand in the signed feed itself, whereas the feed's redirect
    // is set as the checker's feed address below.
    feed_ = appcast("2.0", keys_.sign(archive_), -1, archiveTarget.isEmpty() ? QUrl() : moved("Pelorin.tar.gz", archiveTarget));
    if (!feedTarget.isEmpty())
        UpdateChecker::sharedUpdater()->setFeedURL(moved("appcast.xml", feedTarget));
    const Error error = failedAutomaticUpdate();
    QFile::remove(root_.filePath("appcast.xml"));
    if (code == 0) {
        QVERIFY2(error.isNull(), qPrintable(error.localizedDescription()));
        // Needed besides the null error, which failedAutomaticUpdate() also returns when nothing
        // happened in time.
        QCOMPARE(delegate_.willInstall, 1);
        delegate_.installNow();
        QCOMPARE(readFile(install_ + "/bin/Pelorin"), QByteArray("#!/bin/sh\necho 2.0\n"));
        return;
    }
    QCOMPARE(error.code(), code);
    verifyNothingChanged();
}

// The feed and the archive come over https, unless the build allows plain
// http to this computer (as this test's does), and never from a file.
void TestUpdateChecker::insecureAddressesAreRefused_data()
{
    QTest::addColumn<bool>("strictBuild");
    QTest::addColumn<QString>("enclosure");   // "<root>" is the test's folder
    QTest::addColumn<qint64>("code");
    QTest::newRow("http feed in a build that does not allow it") << true << QString() << UpdateErrorCode::NotConfigured;
    QTest::newRow("archive from a file") << false << "file://<root>/Pelorin.tar.gz" << UpdateErrorCode::DownloadFailed;
}

void TestUpdateChecker::insecureAddressesAreRefused()
{
    QFETCH(bool, strictBuild);
    QFETCH(QString, enclosure);
    QFETCH(qint64, code);
    // The feed's address stays the plain http one from init(), which also restores the usual
    // bundle for the next row.
    if (strictBuild)
        useBundle(false);
    feed_ = appcast("2.0", keys_.sign(archive_), -1,
                    enclosure.isEmpty() ? QUrl() : QUrl(enclosure.replace("<root>", root_.path())));
    const Error error = failedAutomaticUpdate();
    QCOMPARE(error.code(), code);
    if (strictBuild)
        QVERIFY(queries_.isEmpty());   // the feed was not even asked for
    verifyNothingChanged();
}

// What tar unpacks is what was verified: the archive has no name by which
// it could be replaced between the check and the unpacking, and tar reads
// it from its descriptor. Here every file where a downloaded archive could
// lie is overwritten with another archive as soon as tar starts.
void TestUpdateChecker::tarReadsOnlyTheVerifiedBytes()
{
    GatedTar tar;
    QVERIFY(tar.isValid());
    // Version 9.0 is newer than the running one, so this archive would pass the version check. If
    // it were unpacked, the program would echo 9.0 and the check in updateWithGatedTar() would
    // fail.
    const QByteArray evil = TarWriter().program("9.0").archive();
    updateWithGatedTar(tar, [&evil] {
        for (const QString& name : QDir(QDir::tempPath()).entryList({ "*pelorin-update-*" }, QDir::Files | QDir::Hidden))
            writeFile(QDir::temp().filePath(name), evil);
        // Releases tar at the first tick, after the files are overwritten and before the real tar
        // has read anything.
        return true;
    });
    const QList<QStringList> runs = tar.runs();
    // With no recorded runs the loop below would pass without checking anything.
    QVERIFY(!runs.isEmpty());
    for (const QStringList& arguments : runs) {
        QVERIFY2(arguments.contains("/dev/stdin"), qPrintable(arguments.join(' ')));
        for (const QString& argument : arguments)
            QVERIFY2(!argument.contains("pelorin-update"), qPrintable(argument));
    }
}

// A signed archive is still refused whole, and nothing is written outside
// the tree, when the tree it holds is not newer than the running version
// (whatever the feed announced: its own Info.plist says), or when it holds
// anything but plain files, folders and links that stay in the tree.
void TestUpdateChecker::refusedArchivesChangeNothing_data()
{
    QTest::addColumn<QByteArray>("archive");
    const QString outside = root_.filePath("outside");
    // The rows that add a member start from this acceptable tree, so the added member is the sole
    // reason for the refusal.
    const auto program = [] { return TarWriter().program("2.0"); };
    QTest::newRow("older tree") << TarWriter().program("0.9").archive();
    QTest::newRow("the running version's tree") << TarWriter().program("1.0.0").archive();
    QTest::newRow("tree without a version") << TarWriter().file("bin/Pelorin", "#!/bin/sh\n", 0755).archive();
    QTest::newRow("absolute link") << program().symlink("lib/libEvil.so", outside).archive();
    // From share/pelorin, two steps up reach the top of the tree and the third leaves it.
    QTest::newRow("link that climbs out") << program().symlink("share/pelorin/outside", "../../../outside").archive();
    // Read as text, "up/../outside" seems to stay in share. Followed on disk, "up" is the top of
    // the tree and the next step leads above it, so links have to be resolved through other links.
    QTest::newRow("link that climbs out through another link")
        << program().symlink("share/up", "..").symlink("share/out", "up/../outside").archive();
    // The link itself stays in the tree, but the file would be written through it to the top of
    // the tree, away from the folder its name gives.
    QTest::newRow("member inside a link") << program().symlink("share/up", "..").file("share/up/planted.txt", "x").archive();
    QTest::newRow("link to nothing") << program().symlink("lib/libGone.so.1", "libGone.so.1.0.0").archive();
    QTest::newRow("hard link") << program().hardLink("bin/other", "bin/Pelorin").archive();
    QTest::newRow("device") << program().device("lib/null").archive();
    QTest::newRow("FIFO") << program().fifo("lib/pipe").archive();
    QTest::newRow("name that climbs out") << program().file("../outside/escaped.txt", "x").archive();
}

void TestUpdateChecker::refusedArchivesChangeNothing()
{
    QFETCH(QByteArray, archive);
    // The folder must not exist beforehand, since its absence at the end shows that nothing was
    // written there.
    QDir(root_.filePath("outside")).removeRecursively();
    const QByteArray original = archive_;
    archive_ = archive;
    // The signature is made for this very archive, so it passes and the refusal can come from the
    // content alone.
    feed_ = appcast("2.0", keys_.sign(archive_));
    const Error error = failedAutomaticUpdate();
    archive_ = original;
    QCOMPARE(error.code(), UpdateErrorCode::InstallFailed);
    verifyNothingChanged();
    QVERIFY(!QFileInfo::exists(root_.filePath("outside")));
    QVERIFY(!QFileInfo::exists(root_.filePath("planted.txt")));
    // The installed program starts without this file, while the trees built by program() contain
    // it, so finding it would mean that part of the archive was unpacked there.
    QVERIFY(!QFileInfo::exists(install_ + "/share/pelorin/Info.plist"));
}

// Unpacking takes the user's umask and no set-user-id or set-group-id bit
// from the archive, also when the program runs as root.
void TestUpdateChecker::setIdBitsAreCleared()
{
    const QByteArray original = archive_;
    // 04755 is 0755 with the set-user-id bit, and 02755 is 0755 with the set-group-id bit.
    archive_ = TarWriter().program("2.0", 04755).file("lib/helper", "#!/bin/sh\n", 02755).archive();
    feed_ = appcast("2.0", keys_.sign(archive_));
    auto* updater = UpdateChecker::sharedUpdater();
    updater->setAutomaticallyDownloadsUpdates(true);
    updater->checkForUpdatesInBackground();
    QTRY_COMPARE_WITH_TIMEOUT(delegate_.willInstall, 1, 60000);
    // The update is staged by now, so installNow() no longer needs the served archive.
    archive_ = original;
    delegate_.installNow();
    QCOMPARE(readFile(install_ + "/bin/Pelorin"), QByteArray("#!/bin/sh\necho 2.0\n"));
    for (const QString& name : { QStringLiteral("bin/Pelorin"), QStringLiteral("lib/helper") }) {
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(install_ + u'/' + name).constData(), &info), 0);
        QVERIFY2(!(info.st_mode & (S_ISUID | S_ISGID)), qPrintable(name + QStringLiteral(": %1").arg(info.st_mode, 0, 8)));
        // The ordinary execute bit must survive, so clearing all permissions would not pass.
        QVERIFY(info.st_mode & S_IXUSR);
    }
}

// The offers and alerts are widgets, so the test needs a QApplication, which this macro creates
// when Qt Widgets is in use.
QTEST_MAIN(TestUpdateChecker)
#include "tst_updatechecker.moc"
