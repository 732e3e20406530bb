// Benchmarks of the download engine. Prints one line per figure:
//   BENCH <name> <value> <unit> vs <reference> <ratio>
// download-throughput    200 originals of about 4 MB served as static files by
//                        lighttpd on loopback, through a queue of the
//                        downloads queue's default width (3), title names and
//                        metadata included, against curl fetching the same
//                        files from the same server 3 at a time: the time
//                        until every download is complete (its file under its
//                        name, as curl's are when it exits).
// download-durable       the same downloads, the time until every file is
//                        also on the disk (the engine syncs each in the
//                        background; curl syncs nothing), against curl's time.
// download-sync-cost     the same time until durable, against the time to
//                        complete with syncing turned off altogether.
// The files are written into the work folder (the first argument; run.sh
// gives one beside the build): a folder on the disk, as a user's Pictures
// folder is. Where that is, is printed.
// metadata-rewrite-vs-copy      the rewrite of a 10 MB JPEG against a plain copy.
// metadata-rewrite-vs-exiftool  against exiftool writing the same four fields.
// browser-items-stall    1,000 browser items made and their thumbnails queued
//                        and downloaded: the main thread's longest stretch
//                        without turning its event loop, against 16 ms.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <future>

#include "downloads/PLDownloadJournal.h"
#include "downloads/PLDownloadSynchronizer.h"
#include "downloads/PLDownloadToDiskOperation.h"
#include "foundation/URLDownload.h"
#include "foundation/UserDefaults.h"
#include "grid/PLBrowserItem.h"
#include "grid/PLQueueManager.h"
#include "support/DownloadTestSupport.h"

using sampleservice::SampleService;

namespace {

void bench(const char* name, double value, const char* unit, const QString& reference, double ratio)
{
    std::printf("BENCH %s %.3f %s vs %s %.3f\n", name, value, unit, qPrintable(reference), ratio);
    std::fflush(stdout);
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

// The service runs on a thread of its own, as a server would.
struct ServiceThread {
    QThread* thread = nullptr;
    SampleService* service = nullptr;

    explicit ServiceThread(const sampleservice::SampleServiceOptions& options)
    {
        std::promise<SampleService*> ready;
        auto future = ready.get_future();
        thread = QThread::create([options, &ready] {
            auto* s = new SampleService(options);
            s->start(0);
            ready.set_value(s);
            QEventLoop loop;
            QObject::connect(QThread::currentThread(), &QThread::finished, &loop, &QEventLoop::quit);
            loop.exec();
        });
        thread->start();
        service = future.get();
    }
    ~ServiceThread()
    {
        QMetaObject::invokeMethod(service, [s = service] { delete s; QThread::currentThread()->quit(); },
                                  Qt::BlockingQueuedConnection);
        thread->wait();
        delete thread;
    }
};

qint64 folderBytes(const QString& folder)
{
    qint64 total = 0;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files))
        total += info.size();
    return total;
}

double runCurl(const QList<QUrl>& urls, const QString& folder)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QFile config(folder + QStringLiteral(".curlrc"));
    config.open(QIODevice::WriteOnly);
    for (int i = 0; i < urls.size(); ++i)
        config.write(QStringLiteral("url = \"%1\"\noutput = \"%2/%3.jpg\"\n").arg(urls[i].toString(), folder).arg(i).toUtf8());
    config.close();
    QElapsedTimer timer;
    timer.start();
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("--parallel"), QStringLiteral("--parallel-max"), QStringLiteral("3"),
                                        QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-K"), config.fileName()});
    curl.waitForFinished(-1);
    return timer.nsecsElapsed() / 1e9;
}

// With PELORIN_BENCH_PERF_CONTROL naming perf's control FIFO (perf record
// -D -1 --control fifo:PATH), only the engine's runs are profiled.
void perfControl(const char* command)
{
    static const QByteArray fifo = qgetenv("PELORIN_BENCH_PERF_CONTROL");
    if (fifo.isEmpty())
        return;
    if (FILE* f = std::fopen(fifo.constData(), "w")) {
        std::fputs(command, f);
        std::fclose(f);
    }
}

struct EngineTimes {
    double complete = 0;   // seconds until every download had completed
    double durable = 0;    // until every file was also on the disk
};

EngineTimes runEngine(const QList<QMPhotoPtr>& photos, QMConceptualSize size, const QString& folder)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    platform::OperationQueue queue;
    queue.setMaxConcurrentOperationCount(3);
    int done = 0;
    int failed = 0;
    perfControl("enable\n");
    QElapsedTimer timer;
    timer.start();
    for (const QMPhotoPtr& photo : photos) {
        auto record = PLDownloadRecord::create();
        record->setPhoto(photo);
        record->setSize(size);
        auto op = PLDownloadToDiskOperation::create(
            record, folder, [&done](const PLDownloadRecordPtr&) { ++done; },
            [&done, &failed](const PLDownloadRecordPtr&, const platform::Error& e) {
                ++done;
                ++failed;
                std::fprintf(stderr, "download failed: %s\n", qPrintable(e.localizedDescription()));
            });
        op->setShouldUsePhotoTitleAsFileName(true);
        op->setShouldRespectCanDownloadFlag(true);
        op->setShouldWriteMetadataToFile(true);
        queue.addOperation(op);
    }
    // The event loop waits for its events as the program's does (a loop of
    // processEvents calls would spin and take a core from the downloads).
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done >= photos.size())
            loop.quit();
    });
    check.start(1);
    if (done < photos.size())
        loop.exec();
    EngineTimes times;
    times.complete = timer.nsecsElapsed() / 1e9;
    PLDownloadSynchronizer::sharedSynchronizer().waitUntilDone();
    times.durable = timer.nsecsElapsed() / 1e9;
    perfControl("disable\n");
    if (failed)
        std::fprintf(stderr, "%d downloads failed\n", failed);
    return times;
}

// A static file server (lighttpd: sendfile, no work per request) on a free
// loopback port, serving root; stops with the object.
struct StaticServer {
    QProcess process;
    QUrl base;

    bool start(const QString& root, const QString& work)
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("lighttpd")).isEmpty()
            ? QStandardPaths::findExecutable(QStringLiteral("lighttpd"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")})
            : QStandardPaths::findExecutable(QStringLiteral("lighttpd"));
        if (program.isEmpty()) {
            std::fprintf(stderr, "download-throughput: lighttpd is not installed\n");
            return false;
        }
        quint16 port = 0;
        {
            QTcpServer probe;   // a free port, handed to lighttpd
            if (!probe.listen(QHostAddress::LocalHost, 0))
                return false;
            port = probe.serverPort();
        }
        const QString config = work + QStringLiteral("/lighttpd.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(QStringLiteral("server.document-root = \"%1\"\n"
                                  "server.bind = \"127.0.0.1\"\n"
                                  "server.port = %2\n"
                                  "server.errorlog = \"%3/lighttpd.log\"\n"
                                  "server.max-keep-alive-requests = 10000\n"
                                  "mimetype.assign = (\".jpg\" => \"image/jpeg\")\n")
                       .arg(root).arg(port).arg(work).toUtf8());
        file.close();
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, {QStringLiteral("-D"), QStringLiteral("-f"), config});
        if (!process.waitForStarted())
            return false;
        for (int i = 0; i < 100; ++i) {   // until it answers
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (socket.waitForConnected(100)) {
                base = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
                return true;
            }
            if (process.state() != QProcess::Running)
                break;
            QThread::msleep(20);
        }
        std::fprintf(stderr, "download-throughput: lighttpd did not start\n");
        return false;
    }
    ~StaticServer()
    {
        if (process.state() == QProcess::Running) {
            process.terminate();
            if (!process.waitForFinished(5000))
                process.kill();
        }
    }
};

void downloadThroughput(const QString& work)
{
    sampleservice::SampleServiceOptions options;
    options.photoCount = 800;
    options.bigOriginals = true;
    ServiceThread catalogue(options);
    const sampleservice::SampleService& service = *catalogue.service;

    // The originals, as files under the paths the sample service serves them
    // at, served by the static server; the photos link to them there.
    const QString root = work + QStringLiteral("/www");
    StaticServer server;
    if (!server.start(root, work))
        return;
    const auto servedFrom = [&server](const QUrl& url) {
        QUrl served = server.base;
        served.setPath(url.path());
        served.setQuery(url.query());
        return served;
    };
    QList<QMPhotoPtr> photos;
    QList<QUrl> urls;
    qint64 bytes = 0;
    for (const auto& p : service.photos()) {
        const QMPhotoPtr photo = downloadtest::photoFromCatalogue(service, p, p.title, true, p.license,
                                                                  sampleservice::FailureKind::None, 0, servedFrom);
        const auto original = photo->photoSizeLinks().linkForConceptualSize(QMConceptualSizeOriginal);
        if (!original || original->serviceSizeName() != QLatin1String("o"))
            continue;
        const QString path = root + original->photoURL().path();
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        const QByteArray data = service.imageData(p, QStringLiteral("o"));
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
            std::fprintf(stderr, "download-throughput: cannot write %s\n", qPrintable(path));
            return;
        }
        bytes += data.size();
        photos.append(photo);
        urls.append(original->photoURL());
        if (photos.size() == 200)
            break;
    }
    const QString curlFolder = work + QStringLiteral("/curl");
    const QString engineFolder = work + QStringLiteral("/engine");
    QDir().mkpath(engineFolder);
    const QStorageInfo storage(engineFolder);
    std::fprintf(stderr, "download-throughput: writing into %s (%s on %s)\n", qPrintable(work),
                 storage.fileSystemType().constData(), storage.device().constData());
    if (storage.fileSystemType() == "tmpfs" || storage.fileSystemType() == "ramfs")
        std::fprintf(stderr, "download-throughput: that folder is in memory, not on a disk\n");
    // The download journal is made ready at the program's start (by the
    // downloads window's controller), as here.
    PLDownloadJournal::sharedJournal().prepare();
    runCurl(urls, curlFolder);   // warms the file cache; not timed
    if (folderBytes(curlFolder) != bytes)
        std::fprintf(stderr, "download-throughput: curl fetched %lld of %lld bytes\n", folderBytes(curlFolder), bytes);
    QList<double> curlTimes, engineTimes, durableTimes;
    for (int round = 0; round < 5; ++round) {
        curlTimes.append(runCurl(urls, curlFolder));
        const EngineTimes times = runEngine(photos, QMConceptualSizeOriginal, engineFolder);
        engineTimes.append(times.complete);
        durableTimes.append(times.durable);
    }
    // What making every file durable costs: the same downloads with syncing
    // off altogether.
    QList<double> unsyncedTimes;
    platform::URLDownload::setSynchronizesFiles(false);
    for (int round = 0; round < 3; ++round)
        unsyncedTimes.append(runEngine(photos, QMConceptualSizeOriginal, engineFolder).complete);
    platform::URLDownload::setSynchronizesFiles(true);
    const auto best = [](const QList<double>& times) { return *std::min_element(times.begin(), times.end()); };
    const double curlBest = best(curlTimes);
    const double engineBest = best(engineTimes);
    const double durableBest = best(durableTimes);
    const double unsynced = best(unsyncedTimes);
    const double mb = bytes / 1e6;
    std::fprintf(stderr,
                 "download-throughput: %d files, %.1f MB from lighttpd; best of 5: curl %.3f s, engine complete "
                 "%.3f s, durable %.3f s (medians %.3f s, %.3f s, %.3f s); engine unsynced, best of 3: %.3f s "
                 "(median %.3f s)\n",
                 int(urls.size()), mb, curlBest, engineBest, durableBest, median(curlTimes), median(engineTimes),
                 median(durableTimes), unsynced, median(unsyncedTimes));
    const double ours = mb / engineBest;
    const double theirs = mb / curlBest;
    const double durable = mb / durableBest;
    bench("download-throughput", ours, "MB/s", QStringLiteral("curl=%1MB/s").arg(theirs, 0, 'f', 1), ours / theirs);
    bench("download-durable", durable, "MB/s", QStringLiteral("curl=%1MB/s").arg(theirs, 0, 'f', 1), durable / theirs);
    bench("download-sync-cost", durable, "MB/s", QStringLiteral("unsynced=%1MB/s").arg(mb / unsynced, 0, 'f', 1),
          durable / (mb / unsynced));
    QDir(curlFolder).removeRecursively();
    QDir(engineFolder).removeRecursively();
    QDir(root).removeRecursively();
}

QString makeBigJPEG(const QString& folder)
{
    // Noise compresses badly: about 10 MB at this size and quality.
    QImage image(3700, 2775, QImage::Format_RGB32);
    QRandomGenerator random(42);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = random.generate() | 0xff000000u;
    }
    const QString path = folder + QStringLiteral("/big.jpg");
    image.save(path, "JPEG", 92);
    return path;
}

void metadataRewrite(const QString& work)
{
    const QString folder = work + QStringLiteral("/metadata");
    QDir().mkpath(folder);
    const QString path = makeBigJPEG(folder);
    const double megabytes = QFileInfo(path).size() / 1e6;
    QMPhotoFields fields;
    fields.nsid = QStringLiteral("49000000001");
    fields.owner = QMPhotoOwner(QStringLiteral("10000001@N00"), QStringLiteral("Owner"));
    fields.license = 4;
    const QMPhotoPtr photo = QMPhoto::create(fields);

    QList<double> rewrite, copy, exiftool;
    for (int i = 0; i < 11; ++i) {
        const QString target = folder + QStringLiteral("/copy.jpg");
        QFile::remove(target);
        QElapsedTimer t;
        t.start();
        std::filesystem::copy_file(path.toStdString(), target.toStdString());
        copy.append(t.nsecsElapsed() / 1e6);

        QUrl sibling;
        t.restart();
        const bool ok = PLDownloadToDiskOperation::writeMetadataForPhoto(photo, QUrl::fromLocalFile(path), &sibling);
        rewrite.append(t.nsecsElapsed() / 1e6);
        if (!ok)
            std::fprintf(stderr, "metadata rewrite failed\n");
        QFile::remove(sibling.toLocalFile());
    }
    const QString page = photo->flickrPageURL().toString();
    for (int i = 0; i < 3; ++i) {
        const QString target = folder + QStringLiteral("/exiftool.jpg");
        QFile::remove(target);
        QElapsedTimer t;
        t.start();
        QProcess::execute(QStringLiteral("exiftool"),
                          {QStringLiteral("-q"), QStringLiteral("-o"), target,
                           QStringLiteral("-XMP-photoshop:Source=") + page,
                           QStringLiteral("-XMP-xmpRights:UsageTerms=") + PLDownloadToDiskOperation::copyrightNoticeForPhoto(photo),
                           QStringLiteral("-IPTC:OriginatingProgram=") + PLDownloadToDiskOperation::originatingProgram(),
                           QStringLiteral("-XMP-iptcCore:CreatorWorkURL=") + page,
                           QStringLiteral("-IPTC:CodedCharacterSet=UTF8"), path});
        exiftool.append(t.nsecsElapsed() / 1e6);
    }
    std::fprintf(stderr, "metadata: %.1f MB JPEG\n", megabytes);
    const double ours = median(rewrite);
    bench("metadata-rewrite-vs-copy", ours, "ms", QStringLiteral("copy=%1ms").arg(median(copy), 0, 'f', 2), ours / median(copy));
    bench("metadata-rewrite-vs-exiftool", ours, "ms", QStringLiteral("exiftool=%1ms").arg(median(exiftool), 0, 'f', 1),
          ours / median(exiftool));
    QDir(folder).removeRecursively();
}

void browserItemsStall()
{
    sampleservice::SampleServiceOptions options;
    options.photoCount = 1200;
    ServiceThread server(options);
    QList<QMPhotoPtr> photos;
    for (const auto& p : server.service->photos()) {
        const QMPhotoPtr photo = downloadtest::photoFromCatalogue(*server.service, p, p.title, true, p.license);
        if (photo->photoSizeLinks().linkForConceptualSize(1))
            photos.append(photo);
        if (photos.size() == 1000)
            break;
    }
    platform::OperationQueue* queue = PLQueueManager::sharedManager().thumbnailQueue();
    int arrived = 0;
    int failed = 0;
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        PLPhotoRepresentationDidDownloadNotification, nullptr, [&arrived](const platform::Notification&) { ++arrived; });
    const auto failToken = platform::NotificationCenter::defaultCenter().addObserver(
        PLPhotoRepresentationFailedDownloadNotification, nullptr, [&failed](const platform::Notification&) { ++failed; });

    // The watch: a precise 1 ms timer; the longest gap between its ticks is
    // the longest time the main thread did not turn its event loop.
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    QTimer watch;
    watch.setTimerType(Qt::PreciseTimer);
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    watch.start();
    QCoreApplication::processEvents();
    last = clock.nsecsElapsed();

    // Items arrive a page of results at a time, as searches deliver them.
    QList<PLBrowserItemPtr> items;
    int next = 0;
    qint64 longestPage = 0;
    QTimer pages;
    QObject::connect(&pages, &QTimer::timeout, [&] {
        QElapsedTimer page;
        page.start();
        for (int i = 0; i < 100 && next < photos.size(); ++i)
            items.append(PLBrowserItem::create(photos[next++]));
        longestPage = std::max(longestPage, page.nsecsElapsed());
        if (next >= photos.size())
            pages.stop();
    });
    pages.start(0);
    QElapsedTimer total;
    total.start();
    while ((next < photos.size() || arrived + failed < photos.size()) && total.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    watch.stop();
    std::fprintf(stderr,
                 "browser-items-stall: %d items, %d thumbnails arrived, %d failed, %.2f s, queue width %d, "
                 "longest page of 100 items %.2f ms\n",
                 int(items.size()), arrived, failed, total.elapsed() / 1000.0, queue->maxConcurrentOperationCount(),
                 longestPage / 1e6);
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    platform::NotificationCenter::defaultCenter().removeObserver(failToken);
    for (const auto& item : items)
        item->deleteAllRepresentationsOnDisk();
    const double ms = longest / 1e6;
    bench("browser-items-stall", ms, "ms", QStringLiteral("frame=16ms"), ms / 16.0);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString work = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath() + QStringLiteral("/pelorin-bench");
    QDir().mkpath(work);
    // PELORIN_BENCH_ONLY=throughput|metadata|stall runs one group of figures.
    const QString only = qEnvironmentVariable("PELORIN_BENCH_ONLY");
    if (qEnvironmentVariableIsEmpty("PELORIN_BENCH_SKIP_THROUGHPUT") && (only.isEmpty() || only == QLatin1String("throughput")))
        downloadThroughput(work);
    if (only.isEmpty() || only == QLatin1String("metadata"))
        metadataRewrite(work);
    if (only.isEmpty() || only == QLatin1String("stall"))
        browserItemsStall();
    return 0;
}
