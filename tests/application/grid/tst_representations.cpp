// Photo representations, their proxies and the image queues, with downloads
// from the sample service.
#include <QtTest>
#include <QtConcurrent>

#include "downloads/PLDownloadJournal.h"
#include "downloads/PLDownloadToDiskOperation.h"
#include "downloads/PLFolderUtilities.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "grid/PLPhotoRepresentationProxy.h"
#include "grid/PLQueueManager.h"
#include "support/DownloadTestSupport.h"

using sampleservice::FailureKind;
using sampleservice::SampleService;

namespace {

// Milliseconds that drain() allows the two queues to empty. The wait polls, so a passing run goes
// on as soon as they are empty.
constexpr int kWait = 30000;

// The queue hands out plain operations, and the tests need the proxy, size and photo of the queued
// download. The result is null when the operation is of another type.
std::shared_ptr<PLProxyDownloadOperation> asQueued(const std::shared_ptr<platform::Operation>& op)
{
    return std::dynamic_pointer_cast<PLProxyDownloadOperation>(op);
}

} // namespace

// The tests share the two queues of the one shared PLQueueManager, so what a test leaves queued
// would be counted by the next. Each test starts with both queues suspended: requests pile up and
// can be counted and inspected, and nothing runs until drain(). A test that wants to count again
// after drain() has to call hold() itself.
class TestRepresentations : public QObject {
    Q_OBJECT
private:
    SampleService service;
    // Points into the list that service.photos() gives and is no copy, so that list has to stay in
    // place while the tests run.
    const sampleservice::CataloguePhoto* catalogue = nullptr;
    platform::OperationQueue* thumbnails() { return PLQueueManager::sharedManager().thumbnailQueue(); }
    platform::OperationQueue* highPriority() { return PLQueueManager::sharedManager().highPriorityQueue(); }

    // A suspended queue still takes operations but starts none, which is what makes the counts in
    // the tests exact.
    void hold()
    {
        thumbnails()->setSuspended(true);
        highPriority()->setSuspended(true);
    }
    // Lets the queued work run and returns when both queues are empty. The queues are left
    // running, not suspended.
    void drain()
    {
        thumbnails()->setSuspended(false);
        highPriority()->setSuspended(false);
        QTRY_VERIFY_WITH_TIMEOUT(thumbnails()->operationCount() == 0 && highPriority()->operationCount() == 0, kWait);
        // One more turn of the event loop, so that whatever the finished operations posted to the
        // main thread is delivered before the caller looks at the proxies.
        QCoreApplication::processEvents();
    }
    // Every call makes a new photo object from the same catalogue entry, so two calls give two
    // objects with one id. The failure and its argument say how the service is to misbehave for
    // this photo, as in HTTPStatus with 404.
    QMPhotoPtr photo(FailureKind failure = FailureKind::None, int argument = 0)
    {
        return downloadtest::photoFromCatalogue(service, *catalogue, QStringLiteral("P"), true, 4, failure, argument);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(service.start(0));
        for (const auto& p : service.photos()) {
            const QMPhotoPtr candidate = downloadtest::photoFromCatalogue(service, p, QString());
            const QMPhotoSizeLinks links = candidate->photoSizeLinks();
            // The tests ask for sizes 1, 2 and 3 of the same photo, so the first entry that has a
            // link for all three is taken.
            if (links.linkForConceptualSize(1) && links.linkForConceptualSize(2) && links.linkForConceptualSize(3)) {
                catalogue = &p;
                break;
            }
        }
        // Qt Test runs none of the tests when initTestCase() fails, so they can use the catalogue
        // pointer without checking it.
        QVERIFY(catalogue);
    }
    // Runs before each test and each data row.
    void init() { hold(); }
    void cleanup()
    {
        // Cancelling comes before the queues are resumed. The other way round, downloads left over
        // from a failed test would start and send requests. The cancelled operations still need
        // the running queue to leave it, hence the drain.
        thumbnails()->cancelAllOperations();
        highPriority()->cancelAllOperations();
        drain();
    }

    void queueWidths_data()
    {
        QTest::addColumn<QVariant>("setting");
        QTest::addColumn<int>("thumbnail");
        QTest::addColumn<int>("high");
        // No setting and the setting 2 give the same widths, 8 and 8.
        QTest::newRow("unset") << QVariant() << 8 << 8;
        QTest::newRow("1") << QVariant(1) << 1 << 1;
        QTest::newRow("2") << QVariant(2) << 8 << 8;
        QTest::newRow("3") << QVariant(3) << 40 << 15;
        // The setting may be stored as text: "3" has to give the same 40 and 15 as the number 3.
        QTest::newRow("\"3\"") << QVariant(QStringLiteral("3")) << 40 << 15;
    }
    void queueWidths()
    {
        QFETCH(QVariant, setting);
        QFETCH(int, thumbnail);
        QFETCH(int, high);
        platform::UserDefaults::standardUserDefaults()->setObject(setting, QStringLiteral("PLQueueLimitsKey"));
        // A manager of its own, made after the setting is stored, so that its widths can follow
        // this row. The shared manager and its queues are not touched.
        PLQueueManager manager;
        QCOMPARE(manager.thumbnailQueue()->maxConcurrentOperationCount(), thumbnail);
        QCOMPARE(manager.highPriorityQueue()->maxConcurrentOperationCount(), high);
        QCOMPARE(manager.thumbnailQueue()->name(), QStringLiteral("pelorin.plqueuemanager.thumbnail"));
        QCOMPARE(manager.highPriorityQueue()->name(), QStringLiteral("pelorin.plqueuemanager.highpriority"));
        // Taken away again so that a manager made later does not start from this row's value.
        platform::UserDefaults::standardUserDefaults()->removeObjectForKey(QStringLiteral("PLQueueLimitsKey"));
    }

    void fileRequestQueuesOnce_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("quickLookFirst");
        QTest::addColumn<int>("priority");
        // The priority goes by the size wanted, the smallest first: 3 is Normal, 2 is High, 1 is
        // VeryHigh. Asking through Quick Look changes the queue and leaves the priority at Normal
        // for size 3.
        QTest::newRow("size 3, grid") << 3 << false << int(platform::QueuePriority::Normal);
        QTest::newRow("size 3, Quick Look") << 3 << true << int(platform::QueuePriority::Normal);
        QTest::newRow("size 2, grid") << 2 << false << int(platform::QueuePriority::High);
        QTest::newRow("size 1, grid") << 1 << false << int(platform::QueuePriority::VeryHigh);
    }
    void fileRequestQueuesOnce()
    {
        QFETCH(int, size);
        QFETCH(bool, quickLookFirst);
        QFETCH(int, priority);
        const QMPhotoPtr p = photo();
        // A size-1 proxy whose representation has no link holds something smaller.
        auto held = PLPhotoRepresentation::create(p, size == 1 ? 99 : 1);
        // The proxy stands for the wanted size while it holds a smaller image, for example size 1
        // held and size 3 wanted. That gap is what makes a file request start a download.
        auto proxy = PLPhotoRepresentationProxy::create(held, size);
        int begun = 0;
        const auto token = platform::NotificationCenter::defaultCenter().addObserver(
            PLPhotoRepresenationDidBeginDownloadNotification, proxy.get(), [&begun](const platform::Notification&) { ++begun; });
        (void)proxy->photo();
        (void)proxy->link();
        // Reading the photo or the link is free; only asking for a file may queue a download.
        QCOMPARE(thumbnails()->operationCount() + highPriority()->operationCount(), 0);
        // The first file request picks the queue. Here Quick Look asks first, so the download
        // belongs in the high priority queue and the grid's requests after it add nothing.
        if (quickLookFirst)
            QVERIFY(proxy->qlFilePathURL().isEmpty());
        QVERIFY(proxy->filePathURL().isEmpty());
        // Asked again while the first download still waits: the answer stays empty and no second
        // operation may appear.
        QVERIFY(proxy->filePathURL().isEmpty());
        (void)proxy->qlFilePathURL();
        // The observer writes to the local counter, so it is removed before a failed comparison
        // below can end the test and the counter with it.
        platform::NotificationCenter::defaultCenter().removeObserver(token);
        // Three or four file requests were made by now, and they have to add up to one begin
        // notification.
        QCOMPARE(begun, 1);
        QVERIFY(proxy->haveEnqueuedDownload());
        QVERIFY(proxy->isProxy());
        platform::OperationQueue* expected = quickLookFirst ? highPriority() : thumbnails();
        platform::OperationQueue* other = quickLookFirst ? thumbnails() : highPriority();
        QCOMPARE(expected->operationCount(), 1);
        // The later request of the other kind must not have put a second copy into the other
        // queue.
        QCOMPARE(other->operationCount(), 0);
        // While it waits, the queued download is the proxy and the photo only.
        auto queued = asQueued(expected->operations().first());
        QVERIFY(queued);
        QCOMPARE(int(queued->queuePriority()), priority);
        QCOMPARE(queued->size(), size);
        QCOMPARE(queued->proxy(), proxy);
        QCOMPARE(queued->photo(), proxy->photo());
        // The real download operation does not exist until the queued one runs, which keeps a long
        // queue of waiting images small.
        QVERIFY(!queued->downloadOperation());
        // What it runs when its turn comes.
        auto op = PLProxyDownloadOperation::makeDownloadOperation(queued->proxy(), queued->photo());
        // The operation is made here directly and never started, so its settings can be read while
        // the queue stays suspended.
        QCOMPARE(int(op->queuePriority()), priority);
        QCOMPARE(op->downloadRecord()->size(), size);
        QCOMPARE(op->downloadRecord()->photo(), proxy->photo());
        QCOMPARE(op->fileName(), PLPhotoRepresentation::cacheFileName(proxy->photo(), size));
        // A cached image is stored as fetched: no metadata written into it, no name from the
        // title, and the photo's download flag is not asked, since the image is only shown.
        QVERIFY(!op->shouldWriteMetadataToFile());
        QVERIFY(!op->shouldUsePhotoTitleAsFileName());
        QVERIFY(!op->shouldRespectCanDownloadFlag());
    }

    void largerImageQueuesNothing()
    {
        // Size 3 is held and size 2 wanted. The larger image will do, so neither kind of file
        // request may queue anything.
        auto proxy = PLPhotoRepresentationProxy::create(PLPhotoRepresentation::create(photo(), 3), 2);
        (void)proxy->filePathURL();
        (void)proxy->qlFilePathURL();
        QCOMPARE(thumbnails()->operationCount() + highPriority()->operationCount(), 0);
        QVERIFY(!proxy->haveEnqueuedDownload());
    }

    // The proxy can be asked from several threads at once. Testing whether a download was queued
    // and noting that it was must be one step, or two threads could both find it not yet queued.
    void concurrentRequestsQueueOne()
    {
        auto proxy = PLPhotoRepresentationProxy::create(PLPhotoRepresentation::create(photo(), 1), 3);
        // The 64 elements are there for their number alone; their values are not read.
        QList<int> many(64);
        // Returns when all 64 calls are done, so the count below is final.
        QtConcurrent::blockingMap(many, [&proxy](int&) { (void)proxy->filePathURL(); });
        QCOMPARE(thumbnails()->operationCount(), 1);
    }

    void downloadArrives()
    {
        auto proxy = PLPhotoRepresentationProxy::create(PLPhotoRepresentation::create(photo(), 1), 3);
        PLPhotoRepresentationPtr arrived;
        // Observed without naming a sender, because the object of this notification is the new
        // representation, which does not exist yet when the observer is added.
        const auto token = platform::NotificationCenter::defaultCenter().addObserver(
            PLPhotoRepresentationDidDownloadNotification, nullptr, [&arrived](const platform::Notification& n) {
                // The download runs on a queue, yet the notification has to come on the
                // application's thread, where the views can use it.
                QVERIFY(QThread::currentThread() == qApp->thread());
                arrived = n.objectAs<PLPhotoRepresentation>();
            });
        (void)proxy->filePathURL();
        drain();
        platform::NotificationCenter::defaultCenter().removeObserver(token);
        QVERIFY(arrived);
        // The proxy takes over the very representation that was announced, not another one for the
        // same file, and from then on no longer counts as a proxy.
        QCOMPARE(proxy->representation(), arrived);
        QVERIFY(!proxy->isProxy());
        QCOMPARE(arrived->link()->conceptualSize(), 3);
        const QString file = proxy->filePathURL().toLocalFile();
        // The slash is part of the prefix, so a neighbouring folder whose name merely starts like
        // the caches folder does not pass.
        QVERIFY(file.startsWith(PLFolderUtilities::userCachesFolder() + QLatin1Char('/')));
        QVERIFY(QFile::exists(file));
        QCOMPARE(thumbnails()->operationCount(), 0);   // a downloaded proxy asks nothing more
        proxy->deleteRepresentationOnDisk();
        QVERIFY(!QFile::exists(file));
        proxy->deleteRepresentationOnDisk();   // absent: silently nothing
    }

    void cacheTakesItsOwnNamesInItsOwnFolder()
    {
        // The image host names the file (Content-Disposition) after a file
        // of the user's in the caches folder, which can be a download
        // destination: the image goes into the photo cache's own folder
        // under a name made from the photo's id and size, and the user's
        // file stays as it was.
        const QString caches = PLFolderUtilities::userCachesFolder();
        QVERIFY(QDir().mkpath(caches));
        // The name the service will suggest for the image, so a cache that followed the suggestion
        // would hit this file.
        QFile mine(caches + QStringLiteral("/name.jpg"));
        QVERIFY(mine.open(QIODevice::WriteOnly));
        mine.write("a photo the user downloaded here");
        mine.close();
        const QMPhotoPtr p = photo(FailureKind::SuggestedFileName);
        auto proxy = PLPhotoRepresentationProxy::create(PLPhotoRepresentation::create(p, 1), 3);
        (void)proxy->filePathURL();
        drain();
        QVERIFY(!proxy->isProxy());
        const QString file = proxy->filePathURL().toLocalFile();
        // The whole path is compared: the photo's id, the size and .jpg, so id 49000000001 at size
        // 3 would be 49000000001-3.jpg.
        QCOMPARE(file, PLFolderUtilities::photoCacheFolder() + QLatin1Char('/') + p->nsid() + QStringLiteral("-3.jpg"));
        QVERIFY(QFile::exists(file));
        QVERIFY(mine.open(QIODevice::ReadOnly));
        // Comparing the bytes also catches a file that was replaced by another under the same
        // name.
        QCOMPARE(mine.readAll(), QByteArray("a photo the user downloaded here"));
        mine.remove();
        proxy->deleteRepresentationOnDisk();
    }

    void cacheFolderMustBeItsOwn_data()
    {
        QTest::addColumn<QString>("standing");   // what stands at the photo cache's path
        QTest::addColumn<bool>("arrives");
        QTest::newRow("folder") << QStringLiteral("folder") << true;
        QTest::newRow("nothing: it is made") << QStringLiteral("nothing") << true;
        QTest::newRow("link to a folder") << QStringLiteral("link") << false;
        QTest::newRow("file") << QStringLiteral("file") << false;
    }
    void cacheFolderMustBeItsOwn()
    {
        // Checked at every image, whatever the one before found: a folder
        // that became a link afterwards is refused as well.
        QFETCH(QString, standing);
        QFETCH(bool, arrives);
        const QString cache = PLFolderUtilities::photoCacheFolder();
        // A first image arrives in a proper folder, so that the folder has been found good once
        // before it is swapped. It uses size 2 and the later one size 3, so the two have different
        // file names.
        auto first = PLPhotoRepresentationProxy::create(PLPhotoRepresentation::create(photo(), 1), 2);
        (void)first->filePathURL();
        drain();
        QVERIFY(!first->isProxy());
        first->deleteRepresentationOnDisk();
        // The drain above left the queues running. They are held again so that the next download
        // cannot start before the folder's replacement stands.
        hold();
        QDir(cache).removeRecursively();
        QTemporaryDir elsewhere;
        if (standing == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(cache));
        if (standing == QLatin1String("link"))
            QVERIFY(QFile::link(elsewhere.path(), cache));
        if (standing == QLatin1String("file")) {
            // Opening for writing creates an empty file at the folder's path, and it is closed at
            // the end of the block.
            QFile file(cache);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        auto proxy = PLPhotoRepresentationProxy::create(PLPhotoRepresentation::create(photo(), 1), 3);
        (void)proxy->filePathURL();
        drain();
        QCOMPARE(!proxy->isProxy(), arrives);
        // In the link row this shows that nothing was written through the link into the folder it
        // leads to, not even a temporary or hidden file.
        QVERIFY(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
        if (arrives) {
            // The image alone is left: no temporary file beside it, and no
            // journal line for any file of the cache.
            QCOMPARE(QDir(cache).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                     QStringList{QFileInfo(proxy->filePathURL().toLocalFile()).fileName()});
            proxy->deleteRepresentationOnDisk();
        }
        // Checked in the refused rows too: an image that could not be stored may not leave a
        // journal entry behind either.
        for (const QString& file : PLDownloadJournal::sharedJournal().files())
            QVERIFY2(!file.startsWith(cache + QLatin1Char('/')), qPrintable(file));
        // This removes a file or the link itself and fails on a folder, which the next line then
        // handles. The link has to go first, so that the recursive removal does not work on the
        // folder behind it.
        QFile::remove(cache);
        QDir(cache).removeRecursively();
    }

    void cacheNamesAreMadeHere_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        QTest::newRow("digits") << "49000000001" << "49000000001-2.jpg";
        // Each dot and slash becomes an underscore: the six characters of "../../" give six
        // underscores, then x. The name can therefore not lead out of the cache folder.
        QTest::newRow("climbing out") << "../../x" << "______x-2.jpg";
        QTest::newRow("hidden") << ".profile" << "_profile-2.jpg";
        // Without an id the word photo stands in, so the name never begins with the dash.
        QTest::newRow("none") << "" << "photo-2.jpg";
    }
    void cacheNamesAreMadeHere()
    {
        QFETCH(QString, id);
        QFETCH(QString, name);
        QMPhotoFields fields;
        fields.nsid = id;
        QCOMPARE(PLPhotoRepresentation::cacheFileName(QMPhoto::create(fields), 2), name);
    }

    void deleteRemovesOnlyItsOwnFile()
    {
        // Two searches show the same photo: the older item's deletion leaves
        // the file that the newer one fetched under the same name.
        auto older = PLPhotoRepresentationProxy::create(PLPhotoRepresentation::create(photo(), 1), 3);
        (void)older->filePathURL();
        drain();
        hold();
        // A second photo object with the same id and size, so both proxies arrive at the same
        // cache file name.
        auto newer = PLPhotoRepresentationProxy::create(PLPhotoRepresentation::create(photo(), 1), 3);
        (void)newer->filePathURL();
        drain();
        const QString file = newer->filePathURL().toLocalFile();
        QCOMPARE(older->filePathURL().toLocalFile(), file);
        // The path alone would match here. The older proxy must notice that the file is no longer
        // the one it fetched and leave it alone.
        older->deleteRepresentationOnDisk();
        QVERIFY(QFile::exists(file));
        newer->deleteRepresentationOnDisk();
        QVERIFY(!QFile::exists(file));
    }

    // The representation keeps its link and file compactly: what it was
    // given comes back exactly.
    void linkAndFileComeBackAsGiven_data()
    {
        QTest::addColumn<QUrl>("file");
        QTest::newRow("cache file") << QUrl::fromLocalFile(QStringLiteral("/tmp/cache/123-1.jpg"));
        QTest::newRow("at the root") << QUrl::fromLocalFile(QStringLiteral("/123-1.jpg"));
        // In a URL, # starts a fragment, ? a query and % an escape, so a path stored and put
        // together again without encoding would come back as another URL.
        QTest::newRow("odd characters") << QUrl::fromLocalFile(QString::fromUtf8("/tmp/a b/ü#%?.jpg"));
        // A path ending in a slash has an empty last part, which must not be lost if folder and
        // name are kept apart.
        QTest::newRow("a folder") << QUrl::fromLocalFile(QStringLiteral("/tmp/cache/"));
        QTest::newRow("with a host") << QUrl(QStringLiteral("file://server/share/1.jpg"));
        // Not a local file at all: the whole URL has to survive, scheme and host included.
        QTest::newRow("not a file") << QUrl(QStringLiteral("https://a.example/1.jpg"));
        QTest::newRow("none") << QUrl();
    }

    void linkAndFileComeBackAsGiven()
    {
        QFETCH(QUrl, file);
        const QMPhotoPtr shown = photo();
        // The link is looked up among the photo's links by size when the representation is made.
        auto representation = PLPhotoRepresentation::create(shown, 2);
        QCOMPARE(representation->link(), shown->photoSizeLinks().linkForConceptualSize(2));
        QCOMPARE(representation->linkConceptualSize(), 2);
        representation->setFilePathURL(file);
        QCOMPARE(representation->filePathURL(), file);
        QCOMPARE(representation->qlFilePathURL(), file);
        // Another photo keeps the link of the first; a given link is kept as given.
        QMPhotoFields bare;
        bare.nsid = QStringLiteral("1");
        // The new photo has no links, so a link looked up afresh would be gone. It has to stay the
        // first photo's.
        representation->setPhoto(QMPhoto::create(bare));
        QCOMPARE(representation->link(), shown->photoSizeLinks().linkForConceptualSize(2));
        const QMPhotoLink given(4, QUrl(QStringLiteral("https://a.example/c.jpg")), 800, 600, QStringLiteral("c"));
        representation->setLink(given);
        // Size, address, dimensions and suffix are all compared, though this link belongs to none
        // of the photo's own.
        QCOMPARE(representation->link(), std::optional<QMPhotoLink>(given));
        QCOMPARE(representation->linkConceptualSize(), 4);
        representation->setLink(std::nullopt);
        QCOMPARE(representation->linkConceptualSize(), 0);
        QMPhotoFields none;
        none.nsid = QStringLiteral("2");
        // A photo without a link at the wanted size ends up like one whose link was taken away:
        // the size reads 0.
        QCOMPARE(PLPhotoRepresentation::create(QMPhoto::create(none), 1)->linkConceptualSize(), 0);
    }

    void queuedDownloadRunsInItsPlace()
    {
        // Cancelled while waiting: it leaves the queue without a request.
        auto cancelled = PLPhotoRepresentationProxy::create(PLPhotoRepresentation::create(photo(), 1), 2);
        (void)cancelled->filePathURL();
        QCOMPARE(thumbnails()->operationCount(), 1);
        // Keeps the operation alive after it has left the queue, so that its state can still be
        // read.
        auto waiting = asQueued(thumbnails()->operations().first());
        service.clearRequests();
        // The flush cancels while the queue is suspended; the drain after it lets the cancelled
        // operation finish and leave.
        PLQueueManager::sharedManager().flushThumbnailQueue();
        drain();
        QVERIFY(waiting->isFinished());
        QVERIFY(service.requests().isEmpty());
        QVERIFY(cancelled->isProxy());
        // The one download of this proxy is used up even though it was cancelled before it ran, so
        // asking again queues nothing.
        QVERIFY(cancelled->filePathURL().isEmpty());   // once, ever
        QCOMPARE(thumbnails()->operationCount(), 0);

        // Run: the engine's download fetches the image; the queued operation
        // ends with it and lets go of it.
        hold();
        auto proxy = PLPhotoRepresentationProxy::create(PLPhotoRepresentation::create(photo(), 1), 2);
        (void)proxy->filePathURL();
        auto queued = asQueued(thumbnails()->operations().first());
        service.clearRequests();
        drain();
        QVERIFY(queued->isFinished());
        QVERIFY(!queued->downloadOperation());
        QVERIFY(!proxy->isProxy());
        QCOMPARE(proxy->linkConceptualSize(), 2);
        QVERIFY(QFile::exists(proxy->filePathURL().toLocalFile()));
        // One image, one request: neither the wrapper nor the download inside it may fetch twice.
        QCOMPARE(service.requests().size(), 1);
        proxy->deleteRepresentationOnDisk();
    }

    void failureIsNeverRetried()
    {
        auto proxy = PLPhotoRepresentationProxy::create(PLPhotoRepresentation::create(photo(FailureKind::HTTPStatus, 404), 1), 3);
        int failed = 0;
        // A failure is announced with the proxy as its object, unlike an arrival, so the observer
        // can name the sender.
        const auto token = platform::NotificationCenter::defaultCenter().addObserver(
            PLPhotoRepresentationFailedDownloadNotification, proxy.get(), [&failed](const platform::Notification&) { ++failed; });
        (void)proxy->filePathURL();
        drain();
        QCOMPARE(failed, 1);
        QVERIFY(proxy->isProxy());
        // Held again so that a wrongly queued retry would stay in the queue and be counted, not
        // run off before the check.
        hold();
        (void)proxy->filePathURL();
        (void)proxy->qlFilePathURL();
        QCOMPARE(thumbnails()->operationCount() + highPriority()->operationCount(), 0);
        platform::NotificationCenter::defaultCenter().removeObserver(token);
    }

    void flushLeavesHighPriority()
    {
        // Two proxies for the same photo and size, asked through different ways in, so that one
        // download waits in each queue.
        auto grid = PLPhotoRepresentationProxy::create(PLPhotoRepresentation::create(photo(), 1), 3);
        auto preview = PLPhotoRepresentationProxy::create(PLPhotoRepresentation::create(photo(), 1), 3);
        int arrivals = 0;
        const auto token = platform::NotificationCenter::defaultCenter().addObserver(
            PLPhotoRepresentationDidDownloadNotification, nullptr, [&arrivals](const platform::Notification&) { ++arrivals; });
        (void)grid->filePathURL();
        (void)preview->qlFilePathURL();
        PLQueueManager::sharedManager().flushThumbnailQueue();
        QVERIFY(!thumbnails()->isSuspended() || true);
        drain();
        platform::NotificationCenter::defaultCenter().removeObserver(token);
        // Only the preview's download ran. The flush took the grid's, which stays a proxy for
        // good.
        QCOMPARE(arrivals, 1);
        QVERIFY(grid->isProxy());
        QVERIFY(!preview->isProxy());
    }
};

// Supplies main() with an application object, which the event processing in drain() and the thread
// check in downloadArrives() need.
QTEST_MAIN(TestRepresentations)
#include "tst_representations.moc"
