// The download-to-disk operation against the sample service on loopback:
// every ending, the file names, the faults that must never happen (files
// outside the folder, replaced or truncated files, saved error pages,
// leftovers) and the destination rules.
#include <QtTest>

#include <QApplication>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include "appkit/Alert.h"
#include "downloads/PLDownloadRecord.h"
#include "downloads/PLDownloadToDiskOperation.h"
#include "downloads/PLFolderUtilities.h"
#include "foundation/Bookmark.h"
#include "foundation/UserDefaults.h"
#include "support/DownloadTestSupport.h"

using sampleservice::FailureKind;
using sampleservice::SampleService;
using Op = std::shared_ptr<PLDownloadToDiskOperation>;

namespace {

constexpr int kWait = 30000;   // only a hang fails

struct Outcome {
    int completions = 0;
    int failures = 0;
    platform::Error error;
    bool finishedWhenCompletionRan = false;
    bool finishedWhenFailureRan = true;
};

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestEngine : public QObject {
    Q_OBJECT
private:
    SampleService service;
    platform::OperationQueue queue;
    const sampleservice::CataloguePhoto* large = nullptr;
    QWeakPointer<QObject> unused;
    QList<Op> keep;
    int alertsShown = 0;

    PLDownloadRecordPtr record(const QString& title, bool canDownload = true, FailureKind failure = FailureKind::None,
                               int argument = 0, QMConceptualSize size = 5)
    {
        auto r = PLDownloadRecord::create();
        r->setPhoto(downloadtest::photoFromCatalogue(service, *large, title, canDownload, 4, failure, argument));
        r->setSize(size);
        return r;
    }
    Op operation(const PLDownloadRecordPtr& r, const QString& folder, Outcome& outcome, bool userDownload)
    {
        std::weak_ptr<PLDownloadToDiskOperation>* self = new std::weak_ptr<PLDownloadToDiskOperation>();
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
                outcome.finishedWhenFailureRan = !o || o->isFinished();
            });
        *self = op;
        op->setShouldUsePhotoTitleAsFileName(userDownload);
        op->setShouldRespectCanDownloadFlag(userDownload);
        op->setShouldWriteMetadataToFile(userDownload);
        r->setDownloadOperation(op);
        return op;
    }
    void run(const Op& op)
    {
        keep.append(op);
        queue.addOperation(op);
        QTRY_VERIFY_WITH_TIMEOUT(op->isFinished(), kWait);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    QByteArray expectedBytes() const { return service.imageData(*large, QStringLiteral("l")); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(service.start(0));
        large = downloadtest::photoWithSize(service, 5);
        QVERIFY(large);
        queue.setMaxConcurrentOperationCount(3);
        platform::Alert::setPresentationObserver([this](platform::Alert* alert) {
            ++alertsShown;
            alert->pressButtonWithReturnCode(platform::Alert::FirstButtonReturn);
        });
    }
    void init()
    {
        alertsShown = 0;
        service.clearFailure();
        service.clearRequests();
        platform::UserDefaults::standardUserDefaults()->removeObjectForKey(QStringLiteral("PLRDownloadToDiskDestinationPreferenceKey"));
        platform::UserDefaults::standardUserDefaults()->removeObjectForKey(QStringLiteral("PLDownloadToDiskDestinationOtherURLKey"));
        QFile::remove(QDir::homePath() + QStringLiteral("/.config/user-dirs.dirs"));
    }

    void userDownloadSucceeds()
    {
        QTemporaryDir dir;
        Outcome outcome;
        auto r = record(QStringLiteral("Sunset"));
        auto op = operation(r, dir.path(), outcome, true);
        run(op);
        QCOMPARE(outcome.completions, 1);
        QCOMPARE(outcome.failures, 0);
        QVERIFY(outcome.finishedWhenCompletionRan);
        QVERIFY(r->completed());
        QVERIFY(!r->failed());
        QVERIFY(!r->indeterminate());
        const QString path = dir.filePath(QStringLiteral("Sunset.jpg"));
        QCOMPARE(r->downloadPath(), QUrl::fromLocalFile(path));
        QVERIFY(r->downloadFileReference());
        QCOMPARE(r->downloadFileReference()->currentPath(), path);
        QCOMPARE(r->currentContentLength(), quint64(expectedBytes().size()));
        QCOMPARE(r->expectedContentLength(), qint64(expectedBytes().size()));
        QCOMPARE(r->response().statusCode(), 200);
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("Sunset.jpg")});

        // exiftool reads the four fields from the downloaded file.
        const QVariantMap tags = downloadtest::exiftool(path);
        const QMPhotoPtr photo = r->photo();
        QCOMPARE(tags.value(QStringLiteral("XMP-photoshop:Source")).toString(), photo->flickrPageURL().toString());
        QCOMPARE(tags.value(QStringLiteral("XMP-xmpRights:UsageTerms")).toString(),
                 PLDownloadToDiskOperation::copyrightNoticeForPhoto(photo));
        QCOMPARE(tags.value(QStringLiteral("IPTC:OriginatingProgram")).toString(), PLDownloadToDiskOperation::originatingProgram());
        QCOMPARE(tags.value(QStringLiteral("XMP-iptcCore:CreatorContactInfo")).toMap().value(QStringLiteral("CiUrlWork")).toString(),
                 photo->flickrPageURL().toString());
        QCOMPARE(QImage(path), QImage::fromData(expectedBytes()));
    }

    void unreadableImageStillSucceeds()
    {
        // The server sends a page instead of an image: the metadata rewrite
        // answers false, the download counts as done and the file is as sent.
        QTemporaryDir dir;
        Outcome outcome;
        auto r = record(QStringLiteral("Page"), true, FailureKind::HTMLPage);
        run(operation(r, dir.path(), outcome, true));
        QCOMPARE(outcome.completions, 1);
        QVERIFY(!r->failed());
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("Page.jpg")});
        const QByteArray body = readAll(dir.filePath(QStringLiteral("Page.jpg")));
        QCOMPARE(quint64(body.size()), r->currentContentLength());
        QVERIFY(!body.contains("Pelorin - "));
    }

    void gridImageKeepsServerNameAndOverwrites()
    {
        QTemporaryDir dir;
        const QString serverName = QFileInfo(service.imageURL(*large, QStringLiteral("l")).path()).fileName();
        writeFile(dir.filePath(serverName), "old cached image");
        Outcome outcome;
        auto r = record(QStringLiteral("Sunset"));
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
        auto r = record(QString());
        run(operation(r, dir.path(), outcome, true));
        QCOMPARE(outcome.completions, 1);
        QCOMPARE(readAll(dir.filePath(serverName)), QByteArray("the user's edited copy"));
        const QString numbered = QFileInfo(serverName).completeBaseName() + QStringLiteral("-1.")
            + QFileInfo(serverName).suffix();
        QStringList expected{serverName, numbered};
        expected.sort();
        QCOMPARE(entries(dir.path()), expected);
        QCOMPARE(r->downloadPath().toLocalFile(), dir.filePath(numbered));
    }

    void followsRedirects()
    {
        QTemporaryDir dir;
        Outcome outcome;
        auto r = record(QString(), true, FailureKind::Redirect);
        run(operation(r, dir.path(), outcome, false));
        QCOMPARE(outcome.completions, 1);
        QCOMPARE(readAll(r->downloadPath().toLocalFile()), expectedBytes());
    }

    void sizeWithoutLinkFetchesLargest()
    {
        QTemporaryDir dir;
        Outcome outcome;
        auto r = record(QString(), true, FailureKind::None, 0, 42);
        run(operation(r, dir.path(), outcome, false));
        QCOMPARE(outcome.completions, 1);
        QCOMPARE(r->size(), 42);
        const auto largest = r->photo()->photoSizeLinks().largestAvailablePhotoLink();
        QVERIFY(largest);
        QCOMPARE(r->response().URL(), largest->photoURL());
    }

    void networkFailures_data()
    {
        QTest::addColumn<int>("kind");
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
        writeFile(dir.filePath(serverName), "the user's own file");
        Outcome outcome;
        PLDownloadRecordPtr r;
        if (kind < 0) {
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
        QCOMPARE(outcome.error, r->downloadError());
        QVERIFY(!r->downloadError().failingURLString().isEmpty());
        QVERIFY(!r->downloadError().localizedDescription().isEmpty());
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
        connect(&server, &QTcpServer::newConnection, &server, [&server, url] {
            QTcpSocket* socket = server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [socket, url] {
                socket->readAll();
                socket->write("HTTP/1.1 300 Multiple Choices\r\nLocation: " + url.toEncoded()
                              + "-other\r\nContent-Type: text/html\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
                socket->disconnectFromHost();
            });
        });
        QMPhotoFields fields;
        fields.nsid = QStringLiteral("choices");
        fields.title = QStringLiteral("Choices");
        fields.canDownload = true;
        fields.photoSizeLinks = QMPhotoSizeLinks::fromLinks({QMPhotoLink(0, url, 100, 100, QStringLiteral("l"))});
        auto r = PLDownloadRecord::create();
        r->setPhoto(QMPhoto::create(fields));
        r->setSize(5);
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
        QCOMPARE(outcome.failures + outcome.completions, 0);
        QVERIFY(r->failed());
        QVERIFY(r->completed());
        QCOMPARE(r->downloadError().domain(), PLDownloadToDiskErrorDomain);
        QCOMPARE(r->downloadError().code(), 1);
        QCOMPARE(r->completionDisplayString(), QStringLiteral("Photo owner doesn't allow downloading."));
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
        QTest::addColumn<bool>("hasError");
        QTest::newRow("a file stands there") << QString() << false;
        QTest::newRow("cannot be created") << QStringLiteral("/inside") << true;
    }
    void unusableFolder()
    {
        QFETCH(QString, relative);
        QFETCH(bool, hasError);
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("blocker")), "x");
        Outcome outcome;
        auto r = record(QStringLiteral("Nowhere"));
        run(operation(r, dir.filePath(QStringLiteral("blocker")) + relative, outcome, true));
        QCOMPARE(outcome.failures + outcome.completions, 0);
        QVERIFY(r->failed());
        QVERIFY(r->completed());
        QCOMPARE(r->downloadError().isNull(), !hasError);
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("blocker")});
        QCOMPARE(alertsShown, 0);   // a folder of its own is not shown to the user
    }

    void createsMissingFolderWithParents()
    {
        QTemporaryDir dir;
        Outcome outcome;
        auto r = record(QStringLiteral("Deep"));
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
        queue.setSuspended(true);
        keep.append(op);
        queue.addOperation(op);
        r->cancelDownload();
        QVERIFY(op->isFinished());
        queue.setSuspended(false);
        QTRY_COMPARE_WITH_TIMEOUT(queue.operationCount(), 0, kWait);
        QCoreApplication::processEvents();
        QVERIFY(r->cancelled());
        QVERIFY(!r->completed());
        QCOMPARE(outcome.completions + outcome.failures, 0);
        QVERIFY(service.requests().isEmpty());
        QCOMPARE(r->completionDisplayString(), QStringLiteral("Cancelled."));
    }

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
        op->start();   // on the main thread: the fetch waits for the next turn
        QVERIFY(op->isExecuting());
        r->cancelDownload();
        QVERIFY(op->isFinished());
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
        QObject::connect(r.get(), &PLDownloadRecord::currentContentLengthChanged, r.get(), [rec = r.get()] {
            if (rec->currentContentLength() > 0 && !rec->cancelled())
                rec->cancelDownload();
        });
        run(op);
        QVERIFY(r->cancelled());
        QVERIFY(!r->completed());
        QCOMPARE(outcome.completions + outcome.failures, 0);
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
            if (rec->expectedContentLength() > 0 && rec->currentContentLength() == quint64(rec->expectedContentLength())
                && !rec->cancelled())
                rec->cancelDownload();
        });
        run(op);
        QVERIFY(r->cancelled());
        QVERIFY(r->completed());
        QCOMPARE(outcome.completions, 1);
        QVERIFY(downloadtest::exiftool(dir.filePath(QStringLiteral("Late.jpg"))).contains(QStringLiteral("IPTC:OriginatingProgram")));
    }

    void fileNamesFromTitles_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("slash") << "Cats/Dogs" << "Cats-Dogs.jpg";
        QTest::newRow("ends in .jpg") << "Sunset.jpg" << "Sunset.jpg.jpg";
        QTest::newRow("parent") << ".." << QString();   // nothing usable: the server's name
        QTest::newRow("dot") << "." << QString();
        QTest::newRow("traversal") << "../../etc/passwd" << "-..-etc-passwd.jpg";
        QTest::newRow("hidden") << ".profile" << "profile.jpg";
        QTest::newRow("NUL and controls") << QString::fromUtf8("a\0b\nc\td", 8) << "a b c d.jpg";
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
        QCOMPARE(QFileInfo(r->downloadPath().toLocalFile()).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
    }

    void longTitleIsShortenedAtCharacterBoundary()
    {
        QTemporaryDir dir;
        Outcome outcome;
        const QString title = QString(200, QChar(0x00e9)) + QStringLiteral("🌅🌅🌅");   // 400+ bytes
        auto r = record(title);
        run(operation(r, dir.path(), outcome, true));
        QCOMPARE(outcome.completions, 1);
        const QStringList names = entries(dir.path());
        QCOMPARE(names.size(), 1);
        const QString name = names.first();
        QVERIFY(name.endsWith(QStringLiteral(".jpg")));
        QVERIFY(name.toUtf8().size() <= 255 - 5);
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
        QCOMPARE(entries(dir.path()).size(), 2);
    }

    void serverNameStaysInFolder()
    {
        QTemporaryDir dir;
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
        auto op = operation(record(QStringLiteral("x")), dir.path(), outcome, true);
        writeFile(dir.filePath(QStringLiteral("Sunset.jpg")), "a");
        QCOMPARE(op->uniqueFileNameInDirectory(dir.path(), QStringLiteral("Sunset")), QStringLiteral("Sunset-1.jpg"));
        // The name is reserved at once: asking again gives the next one.
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("Sunset-1.jpg"))));
        auto other = operation(record(QStringLiteral("x")), dir.path(), outcome, true);
        QCOMPARE(other->uniqueFileNameInDirectory(dir.path(), QStringLiteral("Sunset")), QStringLiteral("Sunset-2.jpg"));
        // A dangling link takes a name too.
        QFile::link(dir.filePath(QStringLiteral("nowhere")), dir.filePath(QStringLiteral("Link.jpg")));
        QCOMPARE(other->uniqueFileNameInDirectory(dir.path(), QStringLiteral("Link")), QStringLiteral("Link-1.jpg"));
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
        QTest::addColumn<QString>("setting");
        QTest::addColumn<int>("bookmark");        // 0 none, 1 a good folder, 2 a folder that has gone
        QTest::addColumn<bool>("downloadsBlocked");
        QTest::addColumn<QString>("expected");   // "other", "downloads", "caches" or "" (failed)
        QTest::addColumn<int>("alerts");
        QTest::newRow("absent") << QString() << 0 << false << "downloads" << 0;
        QTest::newRow("downloads") << "PLDownloadToDiskDestinationDownloadsFolder" << 0 << false << "downloads" << 0;
        QTest::newRow("caches") << "PLDownloadToDiskDestinationCachesFolder" << 0 << false << "caches" << 0;
        QTest::newRow("other") << "PLDownloadToDiskDestinationOtherFolder" << 1 << false << "other" << 0;
        QTest::newRow("other without bookmark") << "PLDownloadToDiskDestinationOtherFolder" << 0 << false << "downloads" << 0;
        QTest::newRow("other gone") << "PLDownloadToDiskDestinationOtherFolder" << 2 << false << "downloads" << 0;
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
            defaults->setData(platform::Bookmark::create(other), QStringLiteral("PLDownloadToDiskDestinationOtherURLKey"));
            if (bookmark == 2)
                QDir(other).removeRecursively();
        }
        if (downloadsBlocked) {
            writeFile(dir.filePath(QStringLiteral("blocker")), "x");
            QDir().mkpath(QDir::homePath() + QStringLiteral("/.config"));
            writeFile(QDir::homePath() + QStringLiteral("/.config/user-dirs.dirs"),
                      QStringLiteral("XDG_DOWNLOAD_DIR=\"%1/Downloads\"\n").arg(dir.filePath(QStringLiteral("blocker"))).toUtf8());
        }
        Outcome outcome;
        auto r = record(QStringLiteral("Rule"));
        auto op = operation(r, QString(), outcome, true);
        run(op);
        QCOMPARE(alertsShown, alerts);
        if (expected.isEmpty()) {
            QVERIFY(r->failed() && r->completed());
            QCOMPARE(outcome.completions + outcome.failures, 0);
            return;
        }
        QCOMPARE(outcome.completions, 1);
        const QString folder = expected == QLatin1String("other") ? other
            : expected == QLatin1String("caches")                ? PLFolderUtilities::userCachesFolder()
                                                                  : PLFolderUtilities::userDownloadsFolder();
        QCOMPARE(QFileInfo(r->downloadPath().toLocalFile()).absolutePath(), QFileInfo(folder).absoluteFilePath());
        QFile::remove(r->downloadPath().toLocalFile());
    }
};

QTEST_MAIN(TestEngine)
#include "tst_engine.moc"
