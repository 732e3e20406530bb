// The download-to-disk operation against the sample service on loopback:
// every ending, the file names, the faults that must never happen (files
// outside the folder, replaced or truncated files, saved error pages,
// leftovers) and the destination rules.
#include <QtTest>

#include <QApplication>
#include <QBuffer>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "LoopbackServer.h"

#include "appkit/Alert.h"
#include "downloads/PLDownloadController.h"
#include "downloads/PLDownloadJournal.h"
#include "downloads/PLDownloadRecord.h"
#include "downloads/PLDownloadSynchronizer.h"
#include "downloads/PLDownloadToDiskOperation.h"
#include "downloads/PLFolderUtilities.h"
#include "foundation/Bookmark.h"
#include "foundation/UserDefaults.h"
#include "support/DownloadTestSupport.h"

using sampleservice::FailureKind;
using sampleservice::SampleService;
using Op = std::shared_ptr<PLDownloadToDiskOperation>;

namespace {

// In milliseconds, as QTest's polling macros, QProcess and the synchronizer's wait take it. The
// polling macros return as soon as their condition holds, so the length costs a passing test
// nothing.
constexpr int kWait = 30000;   // only a hang fails

// What the two handlers of an operation report. They write into it through a reference taken in
// operation(), so it has to stay alive for as long as either handler can still be called.
struct Outcome {
    int completions = 0;
    int failures = 0;
    platform::Error error;
    // The two flags start at opposite values so that a handler that did not run cannot pass for
    // the expected case. This one must be turned to true by a completion that comes after the end;
    // the next must be turned to false by a failure reported before it.
    bool finishedWhenCompletionRan = false;
    bool finishedWhenFailureRan = true;
};

// A file that is missing or cannot be opened gives the same empty array as an empty file. Where
// that difference matters, the tests ask entries() or QFile::exists() instead.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Opening for writing only empties an existing file but keeps it the same file on the disk, which
// the reservation test relies on. A failed check here returns from this helper alone: the test is
// marked as failed but its next line still runs.
void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Hidden brings in names that start with a dot, so forgotten temporary files count; System brings
// in links that lead nowhere. Folders are not listed. The names come sorted, with '-' before '.',
// so an expected list has to read "Twin-1.jpg", "Twin-2.jpg", "Twin.jpg".
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A record of a photo whose one link is url.
PLDownloadRecordPtr recordAt(const QUrl& url, const QString& title)
{
    // Built by hand instead of from the sample service's catalogue, so that the photo can point at
    // any server a test sets up. canDownload is true, so the permission check of a user download
    // lets it through.
    QMPhotoFields fields;
    fields.nsid = QStringLiteral("4242");
    fields.title = title;
    fields.owner = QMPhotoOwner(QStringLiteral("10000001@N00"), QStringLiteral("Owner"));
    fields.license = 4;
    fields.canDownload = true;
    // The link declares 640 by 480 whatever the server then sends. The tests that use this record
    // judge the bytes or the decoded picture, not these figures.
    fields.photoSizeLinks = QMPhotoSizeLinks::fromLinks({QMPhotoLink(0, url, 640, 480, QStringLiteral("l"))});
    auto record = PLDownloadRecord::create();
    record->setPhoto(QMPhoto::create(fields));
    record->setSize(5);
    return record;
}

// Returns the encoded file, or an empty array when Qt has no writer for the format, as when an
// image plugin is not installed. A test that depends on a less common format checks for that
// first.
QByteArray encodedImage(const char* format, int width = 64, int height = 48)
{
    // Noise, so that the file is about as large as a photo of its size.
    QImage image(width, height, QImage::Format_RGB32);
    // A fixed seed gives the same pixels in each run, so a failure can be repeated with the same
    // input.
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, random.generate() | 0xff000000u);
    // The buffer writes straight into bytes, so bytes is declared first and outlives it.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 90);
    return bytes;
}

// The mark of a finished download not yet known to be on the disk.
QByteArray unsynchronizedMark(const QString& path)
{
    // getxattr returns -1 when the file has no such mark, when the file system keeps none, or when
    // the value exceeds 128 bytes; each of these comes back as an empty array. The value has no
    // terminating zero to rely on, so its length is taken from the result.
    char value[128] = {};
    const ssize_t n = ::getxattr(QFile::encodeName(path).constData(), "user.pelorin.unsynchronized", value, sizeof value);
    return n > 0 ? QByteArray(value, qsizetype(n)) : QByteArray();
}

// The hidden temporary files in a folder.
QStringList partFiles(const QString& folder)
{
    // Only the files that receive the transfer's data match. The rewritten copy of the metadata
    // step has another hidden name, so a test that wants to count that too uses entries(). Without
    // QDir::Hidden the leading dot would keep these files out of the list.
    return QDir(folder).entryList({QStringLiteral(".pelorin-*.part")}, QDir::Files | QDir::Hidden);
}

} // namespace

// One sample service and one queue serve the whole run. Qt Test calls the slots in the order they
// stand, with init() before each test and each of its data rows. The journal, the synchronizer and
// the user defaults are shared by the whole process, so a test that looks at them first waits for,
// or clears, what earlier ones left.
class TestEngine : public QObject {
    Q_OBJECT
private:
    SampleService service;
    // Shared by the tests. The checks that its count falls to 0 show that an ended operation has
    // given up its place, and they hold only if no earlier test left one unfinished.
    platform::OperationQueue queue;
    // Found once in initTestCase() and not owned here. record() and expectedBytes() use it without
    // a check, which is why initTestCase() verifies it: when that fails, Qt Test runs none of the
    // tests.
    const sampleservice::CataloguePhoto* large = nullptr;
    QWeakPointer<QObject> unused;
    // Holds the operations after the queue has let go of them, so a test can still ask for their
    // state. It also keeps their destruction out of the picture: a folder found empty after a
    // failure was cleaned by the end of the operation, not by its destructor.
    QList<Op> keep;
    // Counted by the observer set in initTestCase() and put back to 0 by init().
    int alertsShown = 0;

    // Uses the catalogue's photo, whose bytes expectedBytes() can name. failure chooses the fault
    // and argument its detail: networkFailures passes 404 with HTTPStatus. An empty title makes
    // the operation fall back on the server's file name.
    PLDownloadRecordPtr record(const QString& title, bool canDownload = true, FailureKind failure = FailureKind::None,
                               int argument = 0, QMConceptualSize size = 5)
    {
        auto r = PLDownloadRecord::create();
        r->setPhoto(downloadtest::photoFromCatalogue(service, *large, title, canDownload, 4, failure, argument));
        r->setSize(size);
        return r;
    }
    // Builds the operation but does not start it, so a test can suspend the queue or connect to
    // the record first. The handlers only note what happened in outcome; the checks stay in the
    // test, where a failing one ends it.
    Op operation(const PLDownloadRecordPtr& r, const QString& folder, Outcome& outcome, bool userDownload)
    {
        // Shared by the handlers, weak to the operation: it goes with the operation.
        auto self = std::make_shared<std::weak_ptr<PLDownloadToDiskOperation>>();
        // The handlers have to be passed in before the operation exists, so they capture a weak
        // pointer that is still empty and is filled once create() has returned. A strong pointer
        // would make the operation own itself through its handlers, and it would never be
        // destroyed.
        auto op = PLDownloadToDiskOperation::create(
            r, folder,
            [&outcome, self](const PLDownloadRecordPtr&) {
                ++outcome.completions;
                auto o = self->lock();
                outcome.finishedWhenCompletionRan = o && o->isFinished();
            },
            [&outcome, self](const PLDownloadRecordPtr&, const platform::Error& e) {
                ++outcome.failures;
                outcome.error = e;
                auto o = self->lock();
                // An operation that is already gone counts as finished here, while in the
                // completion handler it does not. Either way the odd case falls on the side that
                // the flag's starting value stands for.
                outcome.finishedWhenFailureRan = !o || o->isFinished();
            });
        *self = op;
        // These three switches are what separates a user's download from a grid image. On, the
        // title names the file, the owner's permission is asked and metadata is written; off, the
        // server's name is used, an existing file is overwritten and the bytes stay as sent.
        op->setShouldUsePhotoTitleAsFileName(userDownload);
        op->setShouldRespectCanDownloadFlag(userDownload);
        op->setShouldWriteMetadataToFile(userDownload);
        // The record needs to know its operation, because the tests cancel through the record's
        // cancelDownload().
        r->setDownloadOperation(op);
        return op;
    }
    // Queues the operation and turns the event loop until it has finished, which also lets the
    // loopback servers in this thread answer. On a timeout the macro returns from this helper
    // only, and the caller's own checks still run.
    void run(const Op& op)
    {
        keep.append(op);
        queue.addOperation(op);
        QTRY_VERIFY_WITH_TIMEOUT(op->isFinished(), kWait);
        // A handler can be a queued call that arrives after isFinished() has become true. Turning
        // the loop twice more delivers it, so callers can look at the outcome as soon as this
        // returns.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // The bytes as the service sends them, before any metadata. A JPEG from a user's download
    // differs from them after the rewrite, so it is compared as a decoded picture; a grid image
    // can be compared byte for byte.
    QByteArray expectedBytes() const { return service.imageData(*large, QStringLiteral("l")); }
    // Runs download_child against a loopback server of body until it kills
    // itself as option says.
    void runChildUntilItDies(const QByteArray& body, const QString& folder, const QString& title, const QString& option)
    {
        // The server lives only as long as this call, so the child has to meet its end within it.
        downloadtest::LoopbackServer server;
        server.setBehaviour(downloadtest::LoopbackServer::Behaviour::Serve, body);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        // The child's arguments are the address, the folder, the title and the option that chooses
        // the moment of its death. The path of the program comes from the build.
        child.start(QStringLiteral(DOWNLOAD_CHILD_PATH), {server.url().toString(), folder, title, option});
        // (The server answers from this event loop: wait while turning it.)
        QTRY_COMPARE_WITH_TIMEOUT(child.state(), QProcess::NotRunning, kWait);
        // Death by a signal is reported as CrashExit. A child that downloaded to the end, failed,
        // or could not watch the folder leaves with an exit code instead and is caught here. This
        // return does not end the calling test, so callers ask currentTestFailed() before they go
        // on.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(service.start(0));
        large = downloadtest::photoWithSize(service, 5);
        QVERIFY(large);
        // Three places let the operations of sameTitleTwiceNeverReplaces run side by side and
        // compete for one name.
        queue.setMaxConcurrentOperationCount(3);
        // Answers an alert the moment it is presented, so that no test waits for a click, and
        // counts it for the tests that expect one or none.
        platform::Alert::setPresentationObserver([this](platform::Alert* alert) {
            ++alertsShown;
            alert->pressButtonWithReturnCode(platform::Alert::FirstButtonReturn);
        });
    }
    // Runs before each test and each data row. Emptying the list of requests is what lets a test
    // conclude from an empty list that its own download asked for nothing.
    void init()
    {
        alertsShown = 0;
        service.clearFailure();
        service.clearRequests();
        // Without this, a destination chosen by one row of destinationRules would still be in
        // force in the next. The stall timeout is not reset here; the tests that set it remove it
        // themselves.
        platform::UserDefaults::standardUserDefaults()->removeObjectForKey(QStringLiteral("PLRDownloadToDiskDestinationPreferenceKey"));
        platform::UserDefaults::standardUserDefaults()->removeObjectForKey(QStringLiteral("PLDownloadToDiskDestinationOtherURLKey"));
        // destinationRules writes this file to make the downloads folder unusable. It is removed
        // from whatever home folder the process runs with.
        QFile::remove(QDir::homePath() + QStringLiteral("/.config/user-dirs.dirs"));
    }

    // The whole path of a good user download: the title names the file, the record ends complete,
    // the metadata is in the file and nothing else stays in the folder.
    void userDownloadSucceeds()
    {
        QTemporaryDir dir;
        Outcome outcome;
        auto r = record(QStringLiteral("Sunset"));
        auto op = operation(r, dir.path(), outcome, true);
        run(op);
        QCOMPARE(outcome.completions, 1);
        QCOMPARE(outcome.failures, 0);
        // The completion handler comes after the operation has finished, so code in it can already
        // treat the queue's place as free.
        QVERIFY(outcome.finishedWhenCompletionRan);
        QVERIFY(r->completed());
        QVERIFY(!r->failed());
        QVERIFY(!r->indeterminate());
        const QString path = dir.filePath(QStringLiteral("Sunset.jpg"));
        QCOMPARE(r->downloadPath(), QUrl::fromLocalFile(path));
        QVERIFY(r->downloadFileReference());
        QCOMPARE(r->downloadFileReference()->currentPath(), path);
        // Both lengths count what travelled over the network. The file on the disk has another
        // size once the metadata is in it, so they are compared with the served bytes and not with
        // the file.
        QCOMPARE(r->currentContentLength(), quint64(expectedBytes().size()));
        QCOMPARE(r->expectedContentLength(), qint64(expectedBytes().size()));
        QCOMPARE(r->response().statusCode(), 200);
        // One name and no more: the empty reservation became the photo, and neither the data's
        // temporary file nor the rewritten copy was left.
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("Sunset.jpg")});

        // exiftool reads the four fields from the downloaded file.
        const QVariantMap tags = downloadtest::exiftool(path);
        const QMPhotoPtr photo = r->photo();
        QCOMPARE(tags.value(QStringLiteral("XMP-photoshop:Source")).toString(), photo->flickrPageURL().toString());
        QCOMPARE(tags.value(QStringLiteral("XMP-xmpRights:UsageTerms")).toString(),
                 PLDownloadToDiskOperation::copyrightNoticeForPhoto(photo));
        QCOMPARE(tags.value(QStringLiteral("IPTC:OriginatingProgram")).toString(), PLDownloadToDiskOperation::originatingProgram());
        // This address sits inside a structure, so exiftool's answer is a map within the map.
        QCOMPARE(tags.value(QStringLiteral("XMP-iptcCore:CreatorContactInfo")).toMap().value(QStringLiteral("CiUrlWork")).toString(),
                 photo->flickrPageURL().toString());
        // The decoded pixels are equal although the bytes are not: the rewrite adds metadata
        // without compressing the picture again.
        QCOMPARE(QImage(path), QImage::fromData(expectedBytes()));
    }

    void bodyThatIsNotAnImageFails_data()
    {
        QTest::addColumn<int>("kind");   // a sample-service failure, or -1: a plain text body
        QTest::addColumn<qint64>("code");
        // A page and an empty answer end with different codes, so a caller can tell "not a
        // picture" from "nothing came".
        QTest::newRow("HTML page") << int(FailureKind::HTMLPage) << platform::URLErrorCode::CannotDecodeContentData;
        QTest::newRow("empty body") << int(FailureKind::EmptyBody) << platform::URLErrorCode::ZeroByteResource;
        QTest::newRow("plain text") << -1 << platform::URLErrorCode::CannotDecodeContentData;
    }
    // Checks that status 200 is not enough: what arrives must be an image before it may take the
    // photo's name.
    void bodyThatIsNotAnImageFails()
    {
        // A captive portal, a service's error page served with status 200,
        // an empty answer: no photo, so no file; the failure handler hears
        // why.
        QFETCH(int, kind);
        QFETCH(qint64, code);
        QTemporaryDir dir;
        downloadtest::LoopbackServer text;
        text.setBehaviour(downloadtest::LoopbackServer::Behaviour::Serve, QByteArray(5000, 'x'), "text/plain");
        Outcome outcome;
        PLDownloadRecordPtr r;
        // -1 is no FailureKind, so it is sorted out before the cast. That row takes its text from
        // the loopback server, and the others from the sample service.
        if (kind < 0) {
            r = recordAt(text.url(), QStringLiteral("Page"));
        } else {
            r = record(QStringLiteral("Page"), true, FailureKind(kind));
        }
        run(operation(r, dir.path(), outcome, true));
        QCOMPARE(outcome.completions, 0);
        QCOMPARE(outcome.failures, 1);
        // A failed record is completed as well. completed() alone therefore does not say that
        // there is a file; failed() has to be asked too.
        QVERIFY(r->failed() && r->completed());
        QCOMPARE(r->downloadError().domain(), platform::ErrorDomain::URL);
        QCOMPARE(r->downloadError().code(), code);
        QVERIFY(!r->downloadError().localizedDescription().isEmpty());
        // The title had a name reserved for it, so an empty folder shows that the reservation was
        // withdrawn along with the received data.
        QVERIFY(entries(dir.path()).isEmpty());
    }

    void otherImageTypesAreKeptAsSent_data()
    {
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("TIFF") << QByteArray("TIFF");
        QTest::newRow("PNG") << QByteArray("PNG");
        QTest::newRow("WebP") << QByteArray("WEBP");
    }
    void otherImageTypesAreKeptAsSent()
    {
        // An image that is no JPEG under a photo's name: downloaded as sent,
        // without metadata (only JPEGs are rewritten), and nothing crashes.
        QFETCH(QByteArray, format);
        const QByteArray body = encodedImage(format.constData());
        // Fails here, with a plain cause, when Qt cannot write the format, instead of later as a
        // download of an empty body.
        QVERIFY(!body.isEmpty());
        downloadtest::LoopbackServer server;
        // The type agrees with the body: the row "WEBP" is announced as image/webp. It is the
        // file's name, not the server's answer, that says JPEG.
        server.setBehaviour(downloadtest::LoopbackServer::Behaviour::Serve, body, "image/" + format.toLower());
        QTemporaryDir dir;
        Outcome outcome;
        auto r = recordAt(server.url(), QStringLiteral("Other"));
        run(operation(r, dir.path(), outcome, true));
        QCOMPARE(outcome.completions, 1);
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("Other.jpg")});
        // With no metadata step for these types the file can be compared byte for byte, which is
        // stricter than comparing pictures.
        QCOMPARE(readAll(dir.filePath(QStringLiteral("Other.jpg"))), body);
    }

    void stalledTransferTimesOut_data()
    {
        // The behaviours travel as int because the enum is not registered with Qt's meta types.
        // Each row stops one stage later: before the headers, after them, and after half the body,
        // which for 1001 bytes is 500.
        QTest::addColumn<int>("behaviour");
        QTest::newRow("accepts and sends nothing") << int(downloadtest::LoopbackServer::Behaviour::Silent);
        QTest::newRow("headers only") << int(downloadtest::LoopbackServer::Behaviour::HeadersOnly);
        QTest::newRow("stops mid-body") << int(downloadtest::LoopbackServer::Behaviour::PartialBody);
    }
    void stalledTransferTimesOut()
    {
        // A server that stops sending, keeping the connection open: after the
        // stall timeout the download fails like any other, leaves nothing
        // and frees its place in the queue.
        QFETCH(int, behaviour);
        // One second in place of the usual sixty, set before the operation is made. With the
        // default, kWait would run out at thirty seconds, before the stall is noticed.
        platform::UserDefaults::standardUserDefaults()->setDouble(1.0, PLDownloadStallTimeoutPreferenceKey);
        downloadtest::LoopbackServer server;
        server.setBehaviour(downloadtest::LoopbackServer::Behaviour(behaviour), expectedBytes());
        QTemporaryDir dir;
        Outcome outcome;
        auto r = recordAt(server.url(), QStringLiteral("Stalled"));
        auto op = operation(r, dir.path(), outcome, true);
        run(op);
        // Removed before the checks, because a failing check returns from the test at once and
        // would leave the later tests with a timeout of one second.
        platform::UserDefaults::standardUserDefaults()->removeObjectForKey(PLDownloadStallTimeoutPreferenceKey);
        QCOMPARE(outcome.failures, 1);
        QCOMPARE(outcome.completions, 0);
        QVERIFY(r->failed() && r->completed());
        QCOMPARE(r->downloadError().domain(), platform::ErrorDomain::URL);
        QCOMPARE(r->downloadError().code(), platform::URLErrorCode::TimedOut);
        // A stalled transfer that kept its place would in time block the queue, so the count has
        // to fall to 0 and not merely the record turn to failed.
        QTRY_COMPARE_WITH_TIMEOUT(queue.operationCount(), 0, kWait);
        QVERIFY2(entries(dir.path()).isEmpty(), qPrintable(entries(dir.path()).join(u' ')));
        // Files that earlier tests finished leave the journal once they are
        // on the disk, which a busy disk can take seconds to confirm.
        QVERIFY(PLDownloadSynchronizer::sharedSynchronizer().waitUntilDone(kWait));
        QVERIFY(PLDownloadJournal::sharedJournal().files().isEmpty());
    }

    // The preference is in seconds and the operation works in milliseconds: 2.5 gives 2500. An
    // absent or negative value means the default of 60000, so a bad setting cannot make downloads
    // time out at once.
    void stallTimeoutSetting()
    {
        platform::UserDefaults* defaults = platform::UserDefaults::standardUserDefaults();
        QCOMPARE(PLDownloadToDiskOperation::stallTimeoutMilliseconds(), 60000);
        defaults->setDouble(2.5, PLDownloadStallTimeoutPreferenceKey);
        QCOMPARE(PLDownloadToDiskOperation::stallTimeoutMilliseconds(), 2500);
        defaults->setDouble(-1, PLDownloadStallTimeoutPreferenceKey);
        QCOMPARE(PLDownloadToDiskOperation::stallTimeoutMilliseconds(), 60000);
        defaults->removeObjectForKey(PLDownloadStallTimeoutPreferenceKey);
    }

    // The same three stages as for the timeout, since cancelling has to work at each of them.
    void cancelDuringStall_data() { stalledTransferTimesOut_data(); }
    void cancelDuringStall()
    {
        // The user cancels while the server sends nothing: the operation ends
        // at once, with nothing left behind and its queue slot free.
        QFETCH(int, behaviour);
        downloadtest::LoopbackServer server;
        server.setBehaviour(downloadtest::LoopbackServer::Behaviour(behaviour), expectedBytes());
        QTemporaryDir dir;
        Outcome outcome;
        auto r = recordAt(server.url(), QStringLiteral("Waiting"));
        auto op = operation(r, dir.path(), outcome, true);
        keep.append(op);
        queue.addOperation(op);
        // The server counts a request once its headers have arrived in full, so from here on the
        // connection is up and the operation is waiting for an answer.
        QTRY_COMPARE_WITH_TIMEOUT(server.requests(), 1, kWait);
        // When half the body was sent, cancelling must also discard data already received, so the
        // test waits until some has arrived.
        if (behaviour == int(downloadtest::LoopbackServer::Behaviour::PartialBody))
            QTRY_VERIFY_WITH_TIMEOUT(r->currentContentLength() > 0, kWait);
        QTest::qWait(200);   // the transfer is stalled now
        r->cancelDownload();
        // Checked without turning the event loop: cancelling ends the operation within the call.
        // The stall timeout cannot be what ended it, as it is left at its default of sixty
        // seconds.
        QVERIFY(op->isFinished());
        QVERIFY(r->cancelled());
        QVERIFY(!r->completed());
        QTRY_COMPARE_WITH_TIMEOUT(queue.operationCount(), 0, kWait);
        // The server learns of the closed connection only when events are delivered, hence the
        // polling. A transfer abandoned but not closed would keep this above 0.
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, kWait);
        QCoreApplication::processEvents();
        // Cancelling calls neither handler. The loop was turned just before, so that a handler
        // still in the queue would have been counted.
        QCOMPARE(outcome.completions + outcome.failures, 0);
        QVERIFY2(entries(dir.path()).isEmpty(), qPrintable(entries(dir.path()).join(u' ')));
        QVERIFY(PLDownloadSynchronizer::sharedSynchronizer().waitUntilDone(kWait));   // earlier tests' files
        QVERIFY(PLDownloadJournal::sharedJournal().files().isEmpty());
    }

    void finalMoveNeverReplacesAUsersFile()
    {
        // While the download runs, the user saves a file of their own under
        // the name it reserved: the finished download takes the next number
        // and the user's file stays.
        downloadtest::LoopbackServer server;
        // Held sends half the body and waits, which gives the test a fixed moment, with the name
        // reserved and the data incomplete, in which to act as the user.
        server.setBehaviour(downloadtest::LoopbackServer::Behaviour::Held, expectedBytes());
        QTemporaryDir dir;
        Outcome outcome;
        auto r = recordAt(server.url(), QStringLiteral("Harbour"));
        auto op = operation(r, dir.path(), outcome, true);
        keep.append(op);
        queue.addOperation(op);
        QTRY_VERIFY_WITH_TIMEOUT(r->currentContentLength() > 0, kWait);
        const QString reserved = dir.filePath(QStringLiteral("Harbour.jpg"));
        QVERIFY(QFile::exists(reserved));
        // The user's file is made under another name and then moved over the reservation, as many
        // programs save. The name then leads to a different file from the one reserved, so its
        // existence alone cannot tell the operation whose it is. QFile::rename() refuses an
        // existing target, so std::rename() does it.
        writeFile(dir.filePath(QStringLiteral("saved by the user")), "the user's own picture");
        QVERIFY(std::rename(QFile::encodeName(dir.filePath(QStringLiteral("saved by the user"))).constData(),
                            QFile::encodeName(reserved).constData()) == 0);
        server.release();
        QTRY_VERIFY_WITH_TIMEOUT(op->isFinished(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(outcome.completions, 1, kWait);
        QCOMPARE(readAll(reserved), QByteArray("the user's own picture"));
        // The number is chosen at the end of the download, although "Harbour.jpg" had been
        // reserved at its start. The record must follow to the name really used.
        QCOMPARE(r->downloadPath().toLocalFile(), dir.filePath(QStringLiteral("Harbour-1.jpg")));
        QCOMPARE(QImage(dir.filePath(QStringLiteral("Harbour-1.jpg"))), QImage::fromData(expectedBytes()));
        // Taking another name must not cost the file its metadata.
        QVERIFY(downloadtest::exiftool(dir.filePath(QStringLiteral("Harbour-1.jpg"))).contains(QStringLiteral("IPTC:OriginatingProgram")));
        QCOMPARE(entries(dir.path()), (QStringList{QStringLiteral("Harbour-1.jpg"), QStringLiteral("Harbour.jpg")}));
    }

    void killedMidTransferIsCleanedUpAtNextStart_data()
    {
        // The two rows differ in whether the reservation is still empty at the next start; an
        // empty one is removed and a written one is kept.
        QTest::addColumn<bool>("userWritesReservation");
        QTest::newRow("left as it was") << false;
        QTest::newRow("the user wrote into the reserved file") << true;
    }
    void killedMidTransferIsCleanedUpAtNextStart()
    {
        // A program killed mid-transfer leaves its reservation and its
        // temporary file; the next start removes both, and nothing the user
        // made (an empty file of their own, a file they wrote since).
        QFETCH(bool, userWritesReservation);
        downloadtest::LoopbackServer server;
        server.setBehaviour(downloadtest::LoopbackServer::Behaviour::PartialBody, expectedBytes());
        QTemporaryDir dir;
        // Looks just like a reservation, an empty file with a .jpg name, but no journal names it.
        // Cleaning by appearance would delete it.
        writeFile(dir.filePath(QStringLiteral("Empty of the user's.jpg")), QByteArray());
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QStringLiteral(DOWNLOAD_CHILD_PATH), {server.url().toString(), dir.path(), QStringLiteral("Killed")});
        QVERIFY(child.waitForStarted());
        // Waits until data has reached the temporary file, so that the kill comes in mid-transfer.
        // The size is tested first, so first() is not called on an empty list.
        QTRY_VERIFY_WITH_TIMEOUT(partFiles(dir.path()).size() == 1
                                     && QFileInfo(dir.filePath(partFiles(dir.path()).first())).size() > 0,
                                 kWait);
        ::kill(pid_t(child.processId()), SIGKILL);
        // The process must be gone before the clean-up, because the journal of a running program
        // is left alone.
        QVERIFY(child.waitForFinished(kWait));
        // What the kill leaves.
        QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("Killed.jpg"))).size(), 0);
        QCOMPARE(partFiles(dir.path()).size(), 1);
        if (userWritesReservation)
            writeFile(dir.filePath(QStringLiteral("Killed.jpg")), "written by the user");

        // The next start: the download controller is made.
        { PLDownloadController controller; }
        // In the order in which entries() sorts: the user's empty file, then the reserved name if
        // it now holds the user's text. Writing it kept the same file on the disk, so it is its
        // content that has to save it.
        QStringList expected{QStringLiteral("Empty of the user's.jpg")};
        if (userWritesReservation)
            expected.append(QStringLiteral("Killed.jpg"));
        QCOMPARE(entries(dir.path()), expected);
        // No journal is left but this process's own.
        const QStringList journals = QDir(PLDownloadJournal::journalFolder()).entryList(QDir::Files);
        // A journal's name begins with the number of its process and a hyphen. One with any other
        // number would be the child's, left behind after its files had been dealt with.
        for (const QString& journal : journals)
            QVERIFY2(journal.startsWith(QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-')), qPrintable(journal));
        // A new download of the same title takes the name again.
        if (!userWritesReservation) {
            // The name is free again, so the new download gets "Killed.jpg" and not a number.
            Outcome outcome;
            run(operation(record(QStringLiteral("Killed")), dir.path(), outcome, true));
            QCOMPARE(outcome.completions, 1);
            QVERIFY(QFile::exists(dir.filePath(QStringLiteral("Killed.jpg"))));
            QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("Killed-1.jpg"))));
        }
    }

    void killedDuringRewriteIsCleanedUpAtNextStart()
    {
        // Killed while the metadata step writes the rewritten copy: the
        // user's name holds only the empty reservation (never a file without
        // its metadata or half a copy); the next start removes the
        // reservation, the downloaded data and the copy.
        const QByteArray body = encodedImage("JPEG", 2400, 1600);
        QTemporaryDir dir;
        // The child kills itself at the first write into the copy, so the three files below are
        // what exists at that moment.
        runChildUntilItDies(body, dir.path(), QStringLiteral("Rewrite"), QStringLiteral("--die-in-rewrite"));
        // A failed check inside the helper returned from the helper only, so the test has to stop
        // by itself here.
        if (QTest::currentTestFailed())
            return;
        const QStringList left = entries(dir.path());
        // The empty reservation, the finished download in its .part file, and the copy that was
        // being written.
        QCOMPARE(left.size(), 3);
        QVERIFY(left.contains(QStringLiteral("Rewrite.jpg")));
        QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("Rewrite.jpg"))).size(), 0);
        QCOMPARE(partFiles(dir.path()).size(), 1);
        // The downloaded data is still whole, which shows that the metadata goes into a separate
        // copy and is not written into the download itself.
        QCOMPARE(readAll(dir.filePath(partFiles(dir.path()).first())), body);

        { PLDownloadController controller; }
        QVERIFY2(entries(dir.path()).isEmpty(), qPrintable(entries(dir.path()).join(u' ')));
    }

    void finishedDownloadBecomesDurable()
    {
        // Complete at once; then synced in the background, after which
        // neither the journal nor a mark on the file speaks of it.
        QTemporaryDir dir;
        Outcome outcome;
        auto r = record(QStringLiteral("Durable"));
        run(operation(r, dir.path(), outcome, true));
        QCOMPARE(outcome.completions, 1);
        const QString path = dir.filePath(QStringLiteral("Durable.jpg"));
        // The mark and the journal entry last until the background sync is done, so both are
        // looked at only after this wait.
        QVERIFY(PLDownloadSynchronizer::sharedSynchronizer().waitUntilDone(kWait));
        QVERIFY2(PLDownloadJournal::sharedJournal().files().isEmpty(),
                 qPrintable(PLDownloadJournal::sharedJournal().files().join(u' ')));
        // An empty result also comes from a file system without extended attributes, so there this
        // line proves nothing.
        QCOMPARE(unsynchronizedMark(path), QByteArray());
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("Durable.jpg")});
    }

    void powerCutBeforeTheFileWasOnTheDisk_data()
    {
        // What a power cut can leave of a download that had completed but
        // was not yet on the disk, and what the next start does with it.
        QTest::addColumn<QString>("damage");
        // The words in the first column steer the test as well as naming the row: it looks for
        // "cut" at the start and for "unmarked" and "changed later" anywhere. Renaming one changes
        // what is done to the file.
        QTest::addColumn<bool>("removed");
        QTest::newRow("nothing lost") << QStringLiteral("none") << false;
        QTest::newRow("empty") << QStringLiteral("empty") << true;
        QTest::newRow("cut short") << QStringLiteral("cut") << true;
        QTest::newRow("zeros at its end") << QStringLiteral("zeros") << true;
        QTest::newRow("cut short, no mark on the file") << QStringLiteral("cut, unmarked") << true;
        QTest::newRow("changed by the user since") << QStringLiteral("cut, changed later") << false;
        QTest::newRow("replaced by the user since") << QStringLiteral("replaced") << false;
    }
    void powerCutBeforeTheFileWasOnTheDisk()
    {
        QFETCH(QString, damage);
        QFETCH(bool, removed);
        QTemporaryDir dir;
        // The child dies in its completion handler with syncing held back. Its journal entry and
        // the mark on the file are therefore both still there.
        runChildUntilItDies(encodedImage("JPEG", 600, 400), dir.path(), QStringLiteral("Cut"),
                            QStringLiteral("--die-when-complete"));
        if (QTest::currentTestFailed())
            return;
        // Complete under its name, with its metadata, and nothing else left.
        const QString path = dir.filePath(QStringLiteral("Cut.jpg"));
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("Cut.jpg")});
        QVERIFY(downloadtest::exiftool(path).contains(QStringLiteral("IPTC:OriginatingProgram")));
        const QByteArray written = readAll(path);
        // The rows need a file system that stores user extended attributes where the temporary
        // folder lies; without them the test stops here.
        QVERIFY(!unsynchronizedMark(path).isEmpty());

        // What the disk kept (with the time the file was last written then).
        struct stat before {};
        // Taken before the damage, because each change made below moves the time of the last
        // write.
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
        QFile file(path);
        // Opened for reading and writing, which keeps the content, whereas opening for writing
        // only would empty the file. The replaced file is not opened, since another one will take
        // its name.
        if (damage != QLatin1String("replaced"))
            QVERIFY(file.open(QIODevice::ReadWrite));
        if (damage == QLatin1String("empty")) {
            QVERIFY(file.resize(0));
        } else if (damage.startsWith(QLatin1String("cut"))) {
            QVERIFY(file.resize(written.size() / 2));
        } else if (damage == QLatin1String("zeros")) {
            // The last 4096 bytes become zeros while the length stays the same, so comparing sizes
            // would not reveal the loss.
            QVERIFY(file.seek(written.size() - 4096));
            QCOMPARE(file.write(QByteArray(4096, '\0')), qint64(4096));
        } else if (damage == QLatin1String("replaced")) {
            // A new file under the old name, without the mark. It is as plain a file of the user's
            // as one that was never downloaded.
            QVERIFY(QFile::remove(path));
            writeFile(path, "the user's own picture");
        }
        // Closed before the times are set: data still waiting in the buffer would be written on
        // closing and would set the time of the last write anew.
        file.close();
        if (damage != QLatin1String("replaced")) {
            // With its old time back, the damaged file looks as if nobody has written to it since
            // the download. In "changed later" the time is a minute on, and that alone makes the
            // same half file the user's and keeps it.
            struct timespec times[2] = {before.st_atim, before.st_mtim};
            if (damage.contains(QLatin1String("changed later")))
                times[1].tv_sec += 60;   // the user wrote it since
            QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        }
        // Taking the mark off does not alter the time of the last write, so it can follow the step
        // above. The journal alone then has to lead to the file.
        if (damage.contains(QLatin1String("unmarked")))
            QCOMPARE(::removexattr(QFile::encodeName(path).constData(), "user.pelorin.unsynchronized"), 0);
        const QByteArray kept = readAll(path);

        // The next start.
        QStringList incomplete;
        // Plays the next start from within this process. The result lists what was removed, and
        // incomplete receives the finished downloads that turned out not to be whole.
        const QStringList cleaned = PLDownloadJournal::sharedJournal().cleanUpAfterEarlierRuns(&incomplete);
        if (removed) {
            QCOMPARE(incomplete, QStringList{path});
            QVERIFY(cleaned.contains(path));
            // The name is empty afterwards, so the user is not left with a file that looks like a
            // photo but is damaged.
            QVERIFY2(entries(dir.path()).isEmpty(), qPrintable(entries(dir.path()).join(u' ')));
        } else {
            QVERIFY(incomplete.isEmpty());
            // Compared with the content read just before the clean-up: a file that is kept is kept
            // unchanged, even the half that the user has since written to.
            QCOMPARE(readAll(path), kept);
            QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("Cut.jpg")});
        }
        if (damage == QLatin1String("none"))
            QCOMPARE(unsynchronizedMark(path), QByteArray());   // checked, and whole
        // No journal is left but this process's own.
        for (const QString& journal : QDir(PLDownloadJournal::journalFolder()).entryList(QDir::Files))
            QVERIFY2(journal.startsWith(QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-')), qPrintable(journal));
    }

    void powerCutBeforeTheFinishedFileWasJournaled()
    {
        // A file system without marks, and a power cut that kept the name
        // but neither the data nor the finished file's own line: the lines
        // of its reservation and of the temporary file that took the name
        // (on the disk before it did) tell the next start that the empty
        // file is the download's own.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Lost.jpg"));
        const QString reservation = dir.filePath(QStringLiteral("Lost reservation"));
        const QString temporary = dir.filePath(QStringLiteral(".pelorin-0A1B2C3D-0000-4000-8000-00000000AAAA.part"));
        writeFile(reservation, QByteArray());
        writeFile(temporary, QByteArray());
        const QString users = dir.filePath(QStringLiteral("Kept.jpg"));
        writeFile(users, QByteArray());   // an empty file of the user's, named by no line
        // A file is known by its device and inode number, which stay the same when it is renamed.
        // That is how the line of the temporary file can still be matched under the final name.
        struct stat reserved {}, data {};
        QCOMPARE(::stat(QFile::encodeName(reservation).constData(), &reserved), 0);
        QCOMPARE(::stat(QFile::encodeName(temporary).constData(), &data), 0);
        // Names go into the journal as hexadecimal digits, so a space or a line break in one
        // cannot be taken for the end of a field or line: "Lost.jpg" alone becomes
        // 4c6f73742e6a7067.
        const auto hex = [](const QString& p) { return QFile::encodeName(p).toHex(); };
        // The first line joins the final name to the reservation's identity, the second the
        // temporary name to the identity of the data's file. Neither describes what is on the disk
        // after the rename: the file's name is found in one line and its identity in the other.
        const QByteArray journal = "+ R " + QByteArray::number(quint64(reserved.st_dev)) + ' '
            + QByteArray::number(quint64(reserved.st_ino)) + " 1 " + hex(path) + "\n+ T "
            + QByteArray::number(quint64(data.st_dev)) + ' ' + QByteArray::number(quint64(data.st_ino)) + " 1 "
            + hex(temporary) + "\n";
        // The reservation went, and the temporary file took the name.
        QVERIFY(QFile::remove(reservation));
        // The rename keeps the inode, so the empty file at the final name is now the one that the
        // second line describes.
        QVERIFY(QFile::rename(temporary, path));
        QDir().mkpath(PLDownloadJournal::journalFolder());
        // The 512 zero bytes stand for a tail of the journal whose data never reached the disk.
        // The two complete lines before it have to count all the same.
        writeFile(PLDownloadJournal::journalFolder() + QStringLiteral("/1-earlier.journal"), journal + QByteArray(512, '\0'));

        QStringList incomplete;
        PLDownloadJournal::sharedJournal().cleanUpAfterEarlierRuns(&incomplete);
        QCOMPARE(incomplete, QStringList{path});
        // Both files were empty; only the one that the lines lead to is removed.
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("Kept.jpg")});
    }

    void rewriteRunsWhileTheEventLoopTurns()
    {
        // The metadata step of a large photo runs beside the main thread: its
        // copy is seen from the event loop while it is written, and the
        // operation keeps its place in the queue until the copy has taken
        // the download's place.
        const QByteArray body = encodedImage("JPEG", 2400, 1600);
        downloadtest::LoopbackServer server;
        server.setBehaviour(downloadtest::LoopbackServer::Behaviour::Serve, body);
        QTemporaryDir dir;
        Outcome outcome;
        auto r = recordAt(server.url(), QStringLiteral("Large"));
        auto op = operation(r, dir.path(), outcome, true);
        // Set once and never cleared, so one sighting is enough, although the copy is gone by the
        // time the test looks.
        bool copySeenWhileRunning = false;
        QTimer watch;
        // Looks for a hidden temporary file that is not the transfer's and already holds data. It
        // counts only while the operation is executing and the record is not completed, which also
        // shows that the end is not announced too early.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            for (const QString& name : entries(dir.path()))
                if (PLDownloadJournal::isTemporaryName(name) && !name.startsWith(QLatin1String(".pelorin-"))
                    && QFileInfo(dir.filePath(name)).size() > 0)
                    copySeenWhileRunning = copySeenWhileRunning || (op->isExecuting() && !r->completed());
        });
        // An interval of 0 fires whenever the event loop is idle, and run() turns that loop. If
        // the copy were written on this thread, the timer could not fire between its first byte
        // and its end, and the flag would stay false.
        watch.start(0);
        run(op);
        watch.stop();
        QVERIFY(copySeenWhileRunning);
        QTRY_COMPARE_WITH_TIMEOUT(outcome.completions, 1, kWait);
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("Large.jpg")});
        QVERIFY(downloadtest::exiftool(dir.filePath(QStringLiteral("Large.jpg"))).contains(QStringLiteral("IPTC:OriginatingProgram")));
    }

    void runningProgramsJournalIsLeftAlone()
    {
        // A second running program never cleans up after a live one.
        downloadtest::LoopbackServer server;
        // Half a body keeps the child alive in mid-transfer for as long as the test needs.
        server.setBehaviour(downloadtest::LoopbackServer::Behaviour::PartialBody, expectedBytes());
        QTemporaryDir dir;
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QStringLiteral(DOWNLOAD_CHILD_PATH), {server.url().toString(), dir.path(), QStringLiteral("Alive")});
        QTRY_VERIFY_WITH_TIMEOUT(partFiles(dir.path()).size() == 1, kWait);
        { PLDownloadController controller; }
        // The first controller was made while the child was running, and its temporary file and
        // reservation are still there.
        QCOMPARE(partFiles(dir.path()).size(), 1);
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("Alive.jpg"))));
        ::kill(pid_t(child.processId()), SIGKILL);
        // Only when the child has ended may its files be removed, so its exit is awaited before
        // the second controller is made.
        QVERIFY(child.waitForFinished(kWait));
        { PLDownloadController controller; }
        QVERIFY(entries(dir.path()).isEmpty());
    }

    void largeBodyArrivesWhole()
    {
        // Tens of megabytes, faster from the loopback than a disk may take
        // them: the file is written in pieces on its own thread while the
        // transfer waits for it, and every byte lands in order.
        QByteArray body("\x89PNG\r\n\x1A\n");
        // Room for the whole body at once, so that the array does not have to grow and be copied
        // in the loop.
        body.reserve(48 * 1024 * 1024);
        // A small xorshift generator with a fixed start, which must not be 0, as it would then
        // yield zeros only. Its output does not repeat within the body, so a lost or swapped piece
        // shows in the comparison. The 8 bytes of the signature and 12582910 numbers of 4 bytes
        // make exactly 50331648 bytes.
        quint32 state = 2463534242u;
        while (body.size() < 48 * 1024 * 1024) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            body.append(reinterpret_cast<const char*>(&state), sizeof state);
        }
        downloadtest::LoopbackServer server;
        // Only the PNG signature at the front is real; what follows is no valid picture. The
        // download still completes, so the body is accepted without being decoded in full.
        server.setBehaviour(downloadtest::LoopbackServer::Behaviour::Serve, body, "image/png");
        QTemporaryDir dir;
        Outcome outcome;
        auto r = recordAt(server.url(), QStringLiteral("Large"));
        run(operation(r, dir.path(), outcome, true));
        QCOMPARE(outcome.completions, 1);
        QCOMPARE(r->currentContentLength(), quint64(body.size()));
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("Large.jpg")});
        QVERIFY(readAll(dir.filePath(QStringLiteral("Large.jpg"))) == body);
    }
    void gridImageKeepsServerNameAndOverwrites()
    {
        QTemporaryDir dir;
        // The last part of the address's path is the name that a download without a usable title
        // receives.
        const QString serverName = QFileInfo(service.imageURL(*large, QStringLiteral("l")).path()).fileName();
        writeFile(dir.filePath(serverName), "old cached image");
        Outcome outcome;
        auto r = record(QStringLiteral("Sunset"));
        // With the switches off the title "Sunset" plays no part, and the older file of the same
        // name is replaced instead of numbered around.
        run(operation(r, dir.path(), outcome, false));
        QCOMPARE(outcome.completions, 1);
        QCOMPARE(entries(dir.path()), QStringList{serverName});
        QCOMPARE(readAll(dir.filePath(serverName)), expectedBytes());   // no metadata for grid images
        QVERIFY(r->downloadFileReference());
    }

    void untitledUserDownloadNeverReplacesAFile()
    {
        // A user's folder already holds a file of the server's name (an
        // earlier download of the same photo, edited since): a download of
        // the untitled photo takes a numbered name and leaves that file be.
        QTemporaryDir dir;
        const QString serverName = QFileInfo(service.imageURL(*large, QStringLiteral("l")).path()).fileName();
        writeFile(dir.filePath(serverName), "the user's edited copy");
        Outcome outcome;
        // An empty title leads to the server's name, but the switches are those of a user's
        // download, so the rule against replacing a file holds here, unlike for a grid image.
        auto r = record(QString());
        run(operation(r, dir.path(), outcome, true));
        QCOMPARE(outcome.completions, 1);
        QCOMPARE(readAll(dir.filePath(serverName)), QByteArray("the user's edited copy"));
        // The number goes before the last extension only: a server name "a.b.jpg" would become
        // "a.b-1.jpg".
        const QString numbered = QFileInfo(serverName).completeBaseName() + QStringLiteral("-1.")
            + QFileInfo(serverName).suffix();
        // Sorted because entries() returns its names in order; the numbered one comes first, as
        // '-' precedes '.'.
        QStringList expected{serverName, numbered};
        expected.sort();
        QCOMPARE(entries(dir.path()), expected);
        QCOMPARE(r->downloadPath().toLocalFile(), dir.filePath(numbered));
    }

    void photoWithoutImageAddressesFailsWithoutARequest()
    {
        QTemporaryDir dir;
        Outcome outcome;
        // The photo made by recordAt() is replaced below by one with no links, so that there is no
        // address at all to choose from.
        auto r = recordAt(QUrl(), QStringLiteral("Nothing"));
        QMPhotoFields fields;
        fields.nsid = QStringLiteral("4243");
        fields.title = QStringLiteral("Nothing");
        fields.canDownload = true;
        r->setPhoto(QMPhoto::create(fields));
        run(operation(r, dir.path(), outcome, true));
        QCOMPARE(outcome.completions, 0);
        QCOMPARE(outcome.failures, 1);
        QCOMPARE(outcome.error.domain(), platform::ErrorDomain::URL);
        QCOMPARE(outcome.error.code(), platform::URLErrorCode::BadURL);
        // Said in words a user can act on (not Qt's "Protocol "" is unknown").
        QVERIFY2(outcome.error.localizedDescription().contains(QStringLiteral("no image address")),
                 qPrintable(outcome.error.localizedDescription()));
        QVERIFY(r->failed() && r->completed());
        QCOMPARE(entries(dir.path()), QStringList{});
    }
    void followsRedirects()
    {
        QTemporaryDir dir;
        Outcome outcome;
        // The sample service answers the first address with a redirect, so the expected bytes
        // arrive only if it is followed. The path is read from the record, since the name could
        // come from either address.
        auto r = record(QString(), true, FailureKind::Redirect);
        run(operation(r, dir.path(), outcome, false));
        QCOMPARE(outcome.completions, 1);
        QCOMPARE(readAll(r->downloadPath().toLocalFile()), expectedBytes());
    }

    void sizeWithoutLinkFetchesLargest()
    {
        QTemporaryDir dir;
        Outcome outcome;
        // There is no link for size 42, so the operation has to choose another one.
        auto r = record(QString(), true, FailureKind::None, 0, 42);
        run(operation(r, dir.path(), outcome, false));
        QCOMPARE(outcome.completions, 1);
        // The record keeps the size that was asked for; only the address of the response shows
        // that the largest picture was fetched instead.
        QCOMPARE(r->size(), 42);
        const auto largest = r->photo()->photoSizeLinks().largestAvailablePhotoLink();
        QVERIFY(largest);
        QCOMPARE(r->response().URL(), largest->photoURL());
    }

    void networkFailures_data()
    {
        QTest::addColumn<int>("kind");
        // Used by the HTTPStatus rows only, as the status to answer with.
        QTest::addColumn<int>("argument");
        QTest::newRow("404") << int(FailureKind::HTTPStatus) << 404;
        QTest::newRow("500") << int(FailureKind::HTTPStatus) << 500;
        QTest::newRow("300, not followed") << int(FailureKind::HTTPStatus) << 300;
        QTest::newRow("cut-off body") << int(FailureKind::TruncatedBody) << 0;
        QTest::newRow("refused") << -1 << 0;
    }
    void networkFailures()
    {
        QFETCH(int, kind);
        QFETCH(int, argument);
        QTemporaryDir dir;
        // A file of the user's under the name the download would take.
        const QString serverName = QFileInfo(service.imageURL(*large, QStringLiteral("l")).path()).fileName();
        // Put there before the download because a grid image overwrites a file of that name. A
        // failure must come to light before the old file is touched.
        writeFile(dir.filePath(serverName), "the user's own file");
        Outcome outcome;
        PLDownloadRecordPtr r;
        if (kind < 0) {
            // A second service is started to get addresses with a real port and is then stopped,
            // so that nothing listens there and the connection is refused. The photo has to be
            // looked up in its own catalogue, under the same id.
            SampleService gone;
            QVERIFY(gone.start(0));
            r = PLDownloadRecord::create();
            r->setPhoto(downloadtest::photoFromCatalogue(gone, *gone.photoWithID(large->id), QString()));
            r->setSize(5);
            gone.stop();
        } else {
            r = record(QString(), true, FailureKind(kind), argument);
        }
        run(operation(r, dir.path(), outcome, false));
        QCOMPARE(outcome.completions, 0);
        QCOMPARE(outcome.failures, 1);
        QVERIFY(outcome.finishedWhenFailureRan);   // queued, not called at once
        QVERIFY(r->failed());
        QVERIFY(r->completed());
        QCOMPARE(r->downloadError().domain(), platform::ErrorDomain::URL);
        // The handler and the record report the same error, so code may use either.
        QCOMPARE(outcome.error, r->downloadError());
        QVERIFY(!r->downloadError().failingURLString().isEmpty());
        QVERIFY(!r->downloadError().localizedDescription().isEmpty());
        // For a bad status the number is part of the message. The other rows have no status to
        // show.
        if (kind == int(FailureKind::HTTPStatus))
            QVERIFY2(r->downloadError().localizedDescription().contains(QString::number(argument)),
                     qPrintable(r->downloadError().localizedDescription()));
        // No error page saved, no partial file, the user's file untouched.
        QCOMPARE(entries(dir.path()), QStringList{serverName});
        QCOMPARE(readAll(dir.filePath(serverName)), QByteArray("the user's own file"));
    }

    void unfollowedRedirectEnds()
    {
        // A redirect status with an address that is not followed (300) is
        // the last answer: the download fails instead of waiting for ever.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/choices.jpg").arg(server.serverPort()));
        // Written out here because LoopbackServer answers with status 200 and cannot send a
        // redirect address.
        connect(&server, &QTcpServer::newConnection, &server, [&server, url] {
            QTcpSocket* socket = server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [socket, url] {
                socket->readAll();
                // The address sent back is the requested one with "-other" added. The body is
                // complete and its length is announced, so the failure can only come from the
                // status.
                socket->write("HTTP/1.1 300 Multiple Choices\r\nLocation: " + url.toEncoded()
                              + "-other\r\nContent-Type: text/html\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
                // Qt sends what is still waiting to be written before it closes the connection, so
                // the answer arrives whole.
                socket->disconnectFromHost();
            });
        });
        auto r = recordAt(url, QStringLiteral("Choices"));
        QTemporaryDir dir;
        Outcome outcome;
        run(operation(r, dir.path(), outcome, true));
        QCOMPARE(outcome.completions, 0);
        QCOMPARE(outcome.failures, 1);
        QVERIFY(r->failed());
        QVERIFY(r->downloadError().localizedDescription().contains(QStringLiteral("300")));
        QVERIFY(entries(dir.path()).isEmpty());
    }

    void failedTitledDownloadLeavesNothing()
    {
        QTemporaryDir dir;
        Outcome outcome;
        // With a title, a name is reserved before the data comes. The body that breaks off has to
        // take both the reservation and the temporary file with it.
        auto r = record(QStringLiteral("Broken"), true, FailureKind::TruncatedBody);
        run(operation(r, dir.path(), outcome, true));
        QCOMPARE(outcome.failures, 1);
        QVERIFY(entries(dir.path()).isEmpty());
    }

    void authenticationRequest()
    {
        QTemporaryDir dir;
        Outcome outcome;
        auto r = record(QStringLiteral("Private"), true, FailureKind::AuthChallenge);
        run(operation(r, dir.path(), outcome, true));
        QCOMPARE(outcome.failures, 1);
        QCOMPARE(outcome.completions, 0);
        QVERIFY(!outcome.finishedWhenFailureRan);   // called at once, before the end
        // This error belongs to the operation's own domain, not to the network's: code 0 is the
        // request for a login, and code 1, in the next test, the owner's refusal.
        QCOMPARE(outcome.error.domain(), PLDownloadToDiskErrorDomain);
        QCOMPARE(outcome.error.code(), 0);
        QVERIFY(r->failed());
        QVERIFY(r->completed());
        QVERIFY(entries(dir.path()).isEmpty());
    }

    void ownerRefuses()
    {
        QTemporaryDir dir;
        Outcome outcome;
        auto r = record(QStringLiteral("Mine"), false);
        run(operation(r, dir.path(), outcome, true));
        // A refusal calls neither handler. Whoever wants to show it has to read the record.
        QCOMPARE(outcome.failures + outcome.completions, 0);
        QVERIFY(r->failed());
        QVERIFY(r->completed());
        QCOMPARE(r->downloadError().domain(), PLDownloadToDiskErrorDomain);
        QCOMPARE(r->downloadError().code(), 1);
        QCOMPARE(r->completionDisplayString(), QStringLiteral("Photo owner doesn't allow downloading."));
        // The permission is looked at before anything is sent.
        QVERIFY(service.requests().isEmpty());
        // Without the permission check, canDownload is not looked at.
        Outcome grid;
        auto g = record(QStringLiteral("Mine"), false);
        run(operation(g, dir.path(), grid, false));
        QCOMPARE(grid.completions, 1);
    }

    void unusableFolder_data()
    {
        QTest::addColumn<QString>("relative");   // under a regular file "blocker"
        QTest::addColumn<int>("failures");
        // A file where the folder should be fails through the failure
        // handler with an error that names it.
        QTest::newRow("a file stands there") << QString() << 1;
        // A folder cannot be made below a regular file. This case reaches the record alone,
        // without the failure handler, hence the 0.
        QTest::newRow("cannot be created") << QStringLiteral("/inside") << 0;
    }
    void unusableFolder()
    {
        QFETCH(QString, relative);
        QFETCH(int, failures);
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("blocker")), "x");
        Outcome outcome;
        auto r = record(QStringLiteral("Nowhere"));
        run(operation(r, dir.filePath(QStringLiteral("blocker")) + relative, outcome, true));
        QCOMPARE(outcome.completions, 0);
        QCOMPARE(outcome.failures, failures);
        QVERIFY(r->failed());
        QVERIFY(r->completed());
        QVERIFY(!r->downloadError().isNull());
        // Only the case that goes through the handler has an error to compare and has to name the
        // path in its message.
        if (failures) {
            QCOMPARE(outcome.error, r->downloadError());
            QVERIFY2(r->downloadError().localizedDescription().contains(dir.filePath(QStringLiteral("blocker"))),
                     qPrintable(r->downloadError().localizedDescription()));
        }
        // The file that stood in the way is still there: it was not removed to make room for the
        // folder.
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("blocker")});
        QCOMPARE(alertsShown, 0);   // a folder of its own is not shown to the user
    }

    void createsMissingFolderWithParents()
    {
        QTemporaryDir dir;
        Outcome outcome;
        auto r = record(QStringLiteral("Deep"));
        // None of the three levels exists yet, so the operation has to create the parents as well.
        run(operation(r, dir.filePath(QStringLiteral("a/b/c")), outcome, true));
        QCOMPARE(outcome.completions, 1);
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("a/b/c/Deep.jpg"))));
    }

    void cancelWhileQueued()
    {
        QTemporaryDir dir;
        Outcome outcome;
        auto r = record(QStringLiteral("Queued"));
        auto op = operation(r, dir.path(), outcome, true);
        // A suspended queue starts nothing, so the cancel meets an operation that has not begun.
        // It still has to reach its end, or the queue would keep it for ever.
        queue.setSuspended(true);
        keep.append(op);
        queue.addOperation(op);
        r->cancelDownload();
        QVERIFY(op->isFinished());
        // The queue drops the operation only when it runs again, so it is resumed before the count
        // is checked.
        queue.setSuspended(false);
        QTRY_COMPARE_WITH_TIMEOUT(queue.operationCount(), 0, kWait);
        QCoreApplication::processEvents();
        QVERIFY(r->cancelled());
        QVERIFY(!r->completed());
        QCOMPARE(outcome.completions + outcome.failures, 0);
        QVERIFY(service.requests().isEmpty());
        QCOMPARE(r->completionDisplayString(), QStringLiteral("Cancelled."));
    }

    // Differs from cancelling through the record: the queue cancels the operation itself and the
    // record is not told. It stays neither cancelled nor failed nor completed, as if the download
    // had not been asked for.
    void cancelThroughQueue()
    {
        QTemporaryDir dir;
        Outcome outcome;
        auto r = record(QStringLiteral("Flushed"));
        auto op = operation(r, dir.path(), outcome, false);
        queue.setSuspended(true);
        keep.append(op);
        queue.addOperation(op);
        queue.cancelAllOperations();
        queue.setSuspended(false);
        // Polled here, because the operation may reach its end only after the queue has been
        // resumed.
        QTRY_VERIFY_WITH_TIMEOUT(op->isFinished(), kWait);
        QCoreApplication::processEvents();
        QVERIFY(!r->cancelled() && !r->completed() && !r->failed());
        QCOMPARE(outcome.completions + outcome.failures, 0);
        QVERIFY(service.requests().isEmpty());
    }

    void cancelWhileWaitingForDeferredFetch()
    {
        QTemporaryDir dir;
        Outcome outcome;
        auto r = record(QStringLiteral("Waiting"));
        auto op = operation(r, dir.path(), outcome, true);
        keep.append(op);
        // Started by hand without the queue, so that the test can cancel in the gap between the
        // start and the fetch.
        op->start();   // on the main thread: the fetch waits for the next turn
        QVERIFY(op->isExecuting());
        r->cancelDownload();
        QVERIFY(op->isFinished());
        // Time for a fetch that had outlived the cancel to reach the service, where it would show
        // up as a request.
        QTest::qWait(100);
        QVERIFY(service.requests().isEmpty());
        QCOMPARE(outcome.completions + outcome.failures, 0);
    }

    void cancelWhileReceiving()
    {
        QTemporaryDir dir;
        const QString serverName = QFileInfo(service.imageURL(*large, QStringLiteral("l")).path()).fileName();
        writeFile(dir.filePath(serverName), "the user's own file");
        Outcome outcome;
        auto r = record(QString(), true, FailureKind::SlowBody, 20);
        auto op = operation(r, dir.path(), outcome, false);
        // Cancels from inside the record's own signal, so the operation is ended while it is still
        // handling data. The handler holds a plain pointer, since a shared one stored in the
        // record's own connection would keep the record alive for ever. Asking for cancelled()
        // stops it from cancelling twice.
        QObject::connect(r.get(), &PLDownloadRecord::currentContentLengthChanged, r.get(), [rec = r.get()] {
            if (rec->currentContentLength() > 0 && !rec->cancelled())
                rec->cancelDownload();
        });
        run(op);
        QVERIFY(r->cancelled());
        QVERIFY(!r->completed());
        QCOMPARE(outcome.completions + outcome.failures, 0);
        // The old file was to be overwritten, and it is whole because the new data had not yet
        // taken its place.
        QCOMPARE(entries(dir.path()), QStringList{serverName});
        QCOMPARE(readAll(dir.filePath(serverName)), QByteArray("the user's own file"));
    }

    void cancelAfterLastData()
    {
        QTemporaryDir dir;
        Outcome outcome;
        auto r = record(QStringLiteral("Late"));
        auto op = operation(r, dir.path(), outcome, true);
        QObject::connect(r.get(), &PLDownloadRecord::currentContentLengthChanged, r.get(), [rec = r.get()] {
            // True only when the last byte has been counted, for instance 1000 of 1000. The first
            // condition waits until the length is known and keeps a negative one from becoming a
            // huge number in the cast.
            if (rec->expectedContentLength() > 0 && rec->currentContentLength() == quint64(rec->expectedContentLength())
                && !rec->cancelled())
                rec->cancelDownload();
        });
        run(op);
        // A cancel this late is noted but does not undo the download: the record is cancelled and
        // completed at once, and the metadata is still written.
        QVERIFY(r->cancelled());
        QVERIFY(r->completed());
        QCOMPARE(outcome.completions, 1);
        QVERIFY(downloadtest::exiftool(dir.filePath(QStringLiteral("Late.jpg"))).contains(QStringLiteral("IPTC:OriginatingProgram")));
    }

    // An empty expected name stands for the server's name, which is used when cleaning the title
    // leaves nothing.
    void fileNamesFromTitles_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("slash") << "Cats/Dogs" << "Cats-Dogs.jpg";
        // The extension is added and not recognised, so it appears twice.
        QTest::newRow("ends in .jpg") << "Sunset.jpg" << "Sunset.jpg.jpg";
        QTest::newRow("parent") << ".." << QString();   // nothing usable: the server's name
        QTest::newRow("dot") << "." << QString();
        // Each slash becomes a hyphen, giving "..-..-etc-passwd"; then the leading dots go, which
        // leaves "-..-etc-passwd". Dots further in are harmless without a slash and stay.
        QTest::newRow("traversal") << "../../etc/passwd" << "-..-etc-passwd.jpg";
        QTest::newRow("hidden") << ".profile" << "profile.jpg";
        // The length has to be given, as the text would otherwise end at its first zero. 8 also
        // takes in the literal's closing zero, so the title ends with a control character; each
        // one inside becomes a space, and the last leaves no trace.
        QTest::newRow("NUL and controls") << QString::fromUtf8("a\0b\nc\td", 8) << "a b c d.jpg";
        // Invisible format characters that can hide or reorder a name go.
        QTest::newRow("right-to-left override") << QStringLiteral("photo\u202Egpj.exe") << "photogpj.exe.jpg";
        QTest::newRow("isolates") << QStringLiteral("\u2066left\u2069 \u2067right\u2069 \u2068first\u2069") << "left right first.jpg";
        QTest::newRow("zero-width space and mark") << QStringLiteral("Sun\u200Bset\u200E\uFEFF") << "Sunset.jpg";
        // A separator that stands for a line break becomes a space, while the zero-width
        // characters above vanish without one.
        QTest::newRow("line separator") << QStringLiteral("Sun\u2028set") << "Sun set.jpg";
        // The joiner is invisible too, but it binds the two signs into one picture, so removing it
        // would change the title.
        QTest::newRow("joiners stay") << QStringLiteral("\U0001F468\u200D\U0001F469") << "\U0001F468\u200D\U0001F469.jpg";
        QTest::newRow("only invisible") << QStringLiteral("\u202E\u200B\u2066\u2069") << QString();   // the server's name
    }
    void fileNamesFromTitles()
    {
        QFETCH(QString, title);
        QFETCH(QString, fileName);
        QTemporaryDir dir;
        Outcome outcome;
        auto r = record(title);
        run(operation(r, dir.path(), outcome, true));
        QCOMPARE(outcome.completions, 1);
        const QString expected = fileName.isEmpty()
            ? QFileInfo(service.imageURL(*large, QStringLiteral("l")).path()).fileName() : fileName;
        QCOMPARE(entries(dir.path()), QStringList{expected});
        // entries() sees this folder only, so the path in the record is checked as well: the file
        // must lie directly in it and not above or below.
        QCOMPARE(QFileInfo(r->downloadPath().toLocalFile()).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
    }

    void longTitleIsShortenedAtCharacterBoundary()
    {
        QTemporaryDir dir;
        Outcome outcome;
        // In UTF-8 the 200 letters take 2 bytes each and the three pictures 4 each, 412 bytes in
        // all, while the string has far fewer characters. The limit on file names counts bytes.
        const QString title = QString(200, QChar(0x00e9)) + QStringLiteral("🌅🌅🌅");   // 400+ bytes
        auto r = record(title);
        run(operation(r, dir.path(), outcome, true));
        QCOMPARE(outcome.completions, 1);
        const QStringList names = entries(dir.path());
        QCOMPARE(names.size(), 1);
        const QString name = names.first();
        QVERIFY(name.endsWith(QStringLiteral(".jpg")));
        // A name may have 255 bytes, and 5 are kept free for a number as long as "-9999". Of the
        // 250 left the extension takes 4, so at most 123 of the two-byte letters fit.
        QVERIFY(name.toUtf8().size() <= 255 - 5);
        // Without its extension the name must be the beginning of the title, so it was shortened
        // and not altered. A letter cut in half would show as the replacement character looked for
        // below.
        QVERIFY(title.startsWith(name.chopped(4)));
        QVERIFY(!name.contains(QChar::ReplacementCharacter));
        // The rewrite's sibling of such a name must still fit the folder.
        const QVariantMap tags = downloadtest::exiftool(dir.filePath(name));
        QCOMPARE(tags.value(QStringLiteral("IPTC:OriginatingProgram")).toString(),
                 PLDownloadToDiskOperation::originatingProgram());
        QCOMPARE(tags.value(QStringLiteral("XMP-photoshop:Source")).toString(), r->photo()->flickrPageURL().toString());
        // A second one still gets its number within the limit.
        Outcome second;
        run(operation(record(title), dir.path(), second, true));
        QCOMPARE(second.completions, 1);
        // Two titles that are cut to the same name still give two files, because the number is not
        // cut away with the rest.
        QCOMPARE(entries(dir.path()).size(), 2);
    }

    void serverNameStaysInFolder()
    {
        QTemporaryDir dir;
        // The download goes one level down, so that a name that climbed out of the folder would
        // land in the outer one. That one must list no files; the folder "inner" itself is not
        // listed.
        QDir(dir.path()).mkpath(QStringLiteral("inner"));
        Outcome outcome;
        auto r = record(QString(), true, FailureKind::SuggestedFileName);
        run(operation(r, dir.filePath(QStringLiteral("inner")), outcome, false));
        QCOMPARE(outcome.completions, 1);
        QCOMPARE(entries(dir.filePath(QStringLiteral("inner"))), QStringList{QStringLiteral("name.jpg")});
        QCOMPARE(entries(dir.path()), QStringList());
    }

    void uniqueNames()
    {
        QTemporaryDir dir;
        Outcome outcome;
        // Not run: it serves only to be asked for names. The base name is passed in, so the
        // photo's title "x" plays no part.
        auto op = operation(record(QStringLiteral("x")), dir.path(), outcome, true);
        writeFile(dir.filePath(QStringLiteral("Sunset.jpg")), "a");
        QCOMPARE(op->uniqueFileNameInDirectory(dir.path(), QStringLiteral("Sunset")), QStringLiteral("Sunset-1.jpg"));
        // The name is reserved at once: asking again gives the next one.
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("Sunset-1.jpg"))));
        // A second operation, since in real use it is another download that must not be given a
        // name already reserved.
        auto other = operation(record(QStringLiteral("x")), dir.path(), outcome, true);
        QCOMPARE(other->uniqueFileNameInDirectory(dir.path(), QStringLiteral("Sunset")), QStringLiteral("Sunset-2.jpg"));
        // A dangling link takes a name too.
        QFile::link(dir.filePath(QStringLiteral("nowhere")), dir.filePath(QStringLiteral("Link.jpg")));
        QCOMPARE(other->uniqueFileNameInDirectory(dir.path(), QStringLiteral("Link")), QStringLiteral("Link-1.jpg"));
        // Uses up the plain name and the numbers to 9999. The operation then stops counting and
        // takes a random identifier of 36 characters, so the search ends in a full folder too.
        for (int d = 1; d <= 9999; ++d)
            writeFile(dir.filePath(QStringLiteral("Full-%1.jpg").arg(d)), QByteArray());
        writeFile(dir.filePath(QStringLiteral("Full.jpg")), QByteArray());
        const QString guid = other->uniqueFileNameInDirectory(dir.path(), QStringLiteral("Full"));
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9A-F-]{36}\\.jpg$")).match(guid).hasMatch(), qPrintable(guid));
    }

    void unfinishedOperationReleasesItsName()
    {
        QTemporaryDir dir;
        Outcome outcome;
        {
            // Neither run() nor the queue has seen this operation, so it is destroyed at the end
            // of the block. That has to remove the empty file it reserved.
            auto op = operation(record(QStringLiteral("x")), dir.path(), outcome, true);
            QCOMPARE(op->uniqueFileNameInDirectory(dir.path(), QStringLiteral("Gone")), QStringLiteral("Gone.jpg"));
            QVERIFY(QFile::exists(dir.filePath(QStringLiteral("Gone.jpg"))));
        }
        QVERIFY(entries(dir.path()).isEmpty());
    }

    void sameTitleTwiceNeverReplaces()
    {
        QTemporaryDir dir;
        Outcome a, b, c;
        auto ra = record(QStringLiteral("Twin"));
        auto rb = record(QStringLiteral("Twin"));
        auto rc = record(QStringLiteral("Twin"));
        auto oa = operation(ra, dir.path(), a, true);
        auto ob = operation(rb, dir.path(), b, true);
        auto oc = operation(rc, dir.path(), c, true);
        keep << oa << ob << oc;
        // The queue runs three at a time, so these choose their names while the others are in
        // progress. Which one gets the plain name is open; the checks therefore use the sum of the
        // completions and the names as a set.
        queue.addOperation(oa);
        queue.addOperation(ob);
        queue.addOperation(oc);
        QTRY_VERIFY_WITH_TIMEOUT(oa->isFinished() && ob->isFinished() && oc->isFinished(), kWait);
        QCoreApplication::processEvents();
        QCOMPARE(a.completions + b.completions + c.completions, 3);
        QCOMPARE(entries(dir.path()),
                 (QStringList{QStringLiteral("Twin-1.jpg"), QStringLiteral("Twin-2.jpg"), QStringLiteral("Twin.jpg")}));
        for (const QString& name : entries(dir.path()))
            QCOMPARE(QImage(dir.filePath(name)), QImage::fromData(expectedBytes()));
    }

    void destinationRules_data()
    {
        // The text of the preference as it is stored; an empty one leaves the preference unset.
        QTest::addColumn<QString>("setting");
        QTest::addColumn<int>("bookmark");        // 0 none, 1 a good folder, 2 a folder that has gone,
                                                  // 3 replaced by a link to another, 4 by another folder
        QTest::addColumn<bool>("downloadsBlocked");
        QTest::addColumn<QString>("expected");   // "other", "downloads", "caches" or "" (failed)
        QTest::addColumn<int>("alerts");
        QTest::newRow("absent") << QString() << 0 << false << "downloads" << 0;
        QTest::newRow("downloads") << "PLDownloadToDiskDestinationDownloadsFolder" << 0 << false << "downloads" << 0;
        QTest::newRow("caches") << "PLDownloadToDiskDestinationCachesFolder" << 0 << false << "caches" << 0;
        QTest::newRow("other") << "PLDownloadToDiskDestinationOtherFolder" << 1 << false << "other" << 0;
        // A chosen folder that cannot be found leads to the downloads folder without an alert. An
        // alert comes only when that one is unusable too, as in the last two rows.
        QTest::newRow("other without bookmark") << "PLDownloadToDiskDestinationOtherFolder" << 0 << false << "downloads" << 0;
        QTest::newRow("other gone") << "PLDownloadToDiskDestinationOtherFolder" << 2 << false << "downloads" << 0;
        // A stale bookmark is not followed: another folder, or a link to
        // one, now stands where the chosen folder was.
        QTest::newRow("other replaced by a link") << "PLDownloadToDiskDestinationOtherFolder" << 3 << false << "downloads" << 0;
        QTest::newRow("other replaced by a folder") << "PLDownloadToDiskDestinationOtherFolder" << 4 << false << "downloads" << 0;
        QTest::newRow("downloads unusable") << QString() << 0 << true << "" << 1;
        QTest::newRow("other gone, downloads unusable") << "PLDownloadToDiskDestinationOtherFolder" << 2 << true << "" << 1;
    }
    void destinationRules()
    {
        QFETCH(QString, setting);
        QFETCH(int, bookmark);
        QFETCH(bool, downloadsBlocked);
        QFETCH(QString, expected);
        QFETCH(int, alerts);
        QTemporaryDir dir;
        platform::UserDefaults* defaults = platform::UserDefaults::standardUserDefaults();
        if (!setting.isEmpty())
            defaults->setString(setting, QStringLiteral("PLRDownloadToDiskDestinationPreferenceKey"));
        const QString other = dir.filePath(QStringLiteral("Picked"));
        QDir().mkpath(other);
        if (bookmark) {
            // The bookmark is made while the folder is still there, and only then is the folder
            // moved, removed or replaced. Made later, it would describe whatever had taken its
            // place.
            defaults->setData(platform::Bookmark::create(other), QStringLiteral("PLDownloadToDiskDestinationOtherURLKey"));
            if (bookmark == 4)
                QVERIFY(QDir().rename(other, dir.filePath(QStringLiteral("Moved away"))));
            if (bookmark == 2 || bookmark == 3)
                QDir(other).removeRecursively();
            // For the link the old folder has just been removed, and its path now leads to a
            // different one. A check that the path exists would succeed, so the rule must look at
            // more than that.
            if (bookmark == 3) {
                QDir().mkpath(dir.filePath(QStringLiteral("Elsewhere")));
                QVERIFY(QFile::link(dir.filePath(QStringLiteral("Elsewhere")), other));
            }
            // The chosen folder lives on under another name, and a new one stands at its old path.
            // The expected result is neither of them, but the downloads folder.
            if (bookmark == 4)
                QDir().mkpath(other);
        }
        if (downloadsBlocked) {
            writeFile(dir.filePath(QStringLiteral("blocker")), "x");
            QDir().mkpath(QDir::homePath() + QStringLiteral("/.config"));
            // The desktop's list of user folders is where the downloads folder is configured. The
            // entry names a folder below a regular file, which cannot be created.
            writeFile(QDir::homePath() + QStringLiteral("/.config/user-dirs.dirs"),
                      QStringLiteral("XDG_DOWNLOAD_DIR=\"%1/Downloads\"\n").arg(dir.filePath(QStringLiteral("blocker"))).toUtf8());
        }
        Outcome outcome;
        auto r = record(QStringLiteral("Rule"));
        // An empty folder makes the operation choose the destination from the preferences; with a
        // path, as in the other tests, they are not consulted.
        auto op = operation(r, QString(), outcome, true);
        run(op);
        QCOMPARE(alertsShown, alerts);
        if (expected.isEmpty()) {
            QVERIFY(r->failed() && r->completed());
            // When no destination is left, neither handler is called: the alert and the record
            // tell of it. There is no file to look for, so the row ends here.
            QCOMPARE(outcome.completions + outcome.failures, 0);
            return;
        }
        QCOMPARE(outcome.completions, 1);
        const QString folder = expected == QLatin1String("other") ? other
            : expected == QLatin1String("caches")                ? PLFolderUtilities::userCachesFolder()
                                                                  : PLFolderUtilities::userDownloadsFolder();
        QCOMPARE(QFileInfo(r->downloadPath().toLocalFile()).absolutePath(), QFileInfo(folder).absoluteFilePath());
        // The downloads and caches folders lie outside the temporary one and are not removed with
        // it. A file left there would also make the next row take "Rule-1.jpg".
        QFile::remove(r->downloadPath().toLocalFile());
    }
};

// Supplies the main function with the application object, whose event loop the queue, the timers
// and the servers in this process depend on.
QTEST_MAIN(TestEngine)
#include "tst_engine.moc"
