// The search window's controller, measured against references run here:
//   search-first-screenful: from sending a search to the first screenful of
//     thumbnails shown in the grid, against curl fetching the same answer and
//     the same thumbnails from the same server at the grid's parallelism;
//   page-arrival-4000: main-thread time to merge, filter and reload the 40th
//     page of 100 results, against a 16 ms frame;
//   rss-4000-results: memory grown once 4,000 results have been scrolled
//     past, against a plain QListView in icon mode holding the same
//     thumbnails (each in a process of its own, so the figures do not mix).
// Prints BENCH <name> <value> <unit> vs <reference> <ratio>.
#include "SampleService.h"
#include "appkit/NibLoader.h"
#include "components/ScopeBar.h"
#include "foundation/UserDefaults.h"
#include "grid/PLImageBrowserView.h"
#include "grid/PLQueueManager.h"
#include "quellmark/QMPhoto.h"
#include "search/PLScopeBarController.h"
#include "search/PLSearchController.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QIcon>
#include <QListView>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>

using sampleservice::SampleService;

namespace {

constexpr int PageSize = 100;
constexpr int Pages = 40;
const QSize WindowSize(1000, 700);
const QString Term = QStringLiteral("sample");

// The application delegate's answers to the photo service's questions.
class Credentials : public QObject {
    Q_OBJECT
public:
    QString host;
    Q_INVOKABLE QString applicationKey() const { return SampleService::sampleAPIKey(); }
    Q_INVOKABLE QString applicationSharedSecret() const { return SampleService::sampleSharedSecret(); }
    Q_INVOKABLE QString hostname() const { return host; }
};

double rssMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

template <class Ready>
bool waitUntil(Ready ready, int timeoutMs = 120000)
{
    QElapsedTimer clock;
    clock.start();
    while (!ready()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (clock.elapsed() > timeoutMs)
            return false;
    }
    return true;
}

// Every cell on screen shows its item's current image (a photo without any
// image file has nothing to show and counts as shown).
bool screenReady(platform::ImageBrowserView* grid)
{
    const QList<int> visible = grid->visibleItemIndexes();
    for (int index : visible) {
        platform::ImageBrowserCell* cell = grid->cellForItemAtIndex(index);
        if (cell->cellState() == platform::ImageBrowserCell::ImageStateReady)
            continue;
        const auto item = cell->representedItem();
        if (item && item->imageRepresentation().isEmpty() && !item->imageUID().isEmpty()
            && std::dynamic_pointer_cast<PLBrowserItem>(item)->photo()->photoSizeLinks().isEmpty())
            continue;
        return false;
    }
    return !visible.isEmpty();
}

// Every photo on screen has the image it is to show on disk (the thumbnail
// first, then the size the zoom asks for).
bool imagesOnDisk(platform::ImageBrowserView* grid)
{
    for (int index : grid->visibleItemIndexes()) {
        const auto item = std::dynamic_pointer_cast<PLBrowserItem>(grid->cellForItemAtIndex(index)->representedItem());
        const auto shown = item ? item->representationForSize(item->preferredSize()) : nullptr;
        if (shown && shown->isProxy() && !item->photo()->photoSizeLinks().isEmpty())
            return false;
    }
    return true;
}

// The search window as the main interface resource makes it: the grid,
// the scope bar with its controller, the search controller.
struct SearchWindow {
    QWidget window;
    PLImageBrowserView* grid = nullptr;
    platform::ScopeBar* scopeBar = nullptr;
    PLSearchController controller;
    PLScopeBarController* scopeBarController = nullptr;

    SearchWindow()
    {
        window.resize(WindowSize);
        scopeBar = new platform::ScopeBar(&window);
        scopeBar->setGeometry(0, 0, WindowSize.width(), 30);
        grid = new PLImageBrowserView(&window);
        grid->setGeometry(0, 30, WindowSize.width(), WindowSize.height() - 30);
        scopeBarController = new PLScopeBarController(&controller);
        scopeBarController->setScopeBar(scopeBar);
        scopeBarController->setSearchController(&controller);
        controller.setWindow(&window);
        controller.setImageBrowser(grid);
        controller.setSearchScrollView(grid);
        controller.setScopeBarController(scopeBarController);
        scopeBarController->awakeFromNib();
        controller.awakeFromNib();
        window.show();
        // The window on screen and drawn once: its first paint belongs to
        // showing it, not to the search that follows.
        waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); });
        QCoreApplication::processEvents();
        window.repaint();
    }
};

void prepareSettings()
{
    platform::UserDefaults* defaults = platform::UserDefaults::standardUserDefaults();
    defaults->registerDefaultsFromPropertyList(QCoreApplication::applicationDirPath()
                                               + QStringLiteral("/../share/pelorin/PelorinDefaults.plist"));
    defaults->setInteger(PageSize, QStringLiteral("PLPreferencesNumberOfResultsKey"));
}

// --- search-first-screenful ---------------------------------------------------

struct Screenful {
    double ms = 0;
    QStringList urls;   // the answer's, then the images fetched until the screen was ready
};

Screenful measureFirstScreenful(SampleService& service)
{
    SearchWindow search;
    service.clearRequests();
    QElapsedTimer clock;
    clock.start();
    search.controller.searchWithSearchTerm(Term);
    waitUntil([&] { return !search.controller.searchInProgress(); });
    const double answered = clock.nsecsElapsed() / 1e6;
    // When the images of the cells on screen are on disk, and when the grid
    // shows them (reading them lies between the two).
    double downloaded = 0;
    waitUntil([&] {
        if (downloaded == 0 && imagesOnDisk(search.grid))
            downloaded = clock.nsecsElapsed() / 1e6;
        return screenReady(search.grid);
    });
    std::fprintf(stderr, "search-first-screenful: answer %.1f ms, images on disk %.1f ms, shown %.1f ms\n", answered,
                 downloaded, clock.nsecsElapsed() / 1e6);
    Screenful result;
    result.ms = clock.nsecsElapsed() / 1e6;
    for (const auto& request : service.requests()) {
        QUrl url = service.baseUrl();
        url.setPath(request.path);
        url.setQuery(QString::fromLatin1(request.rawQuery));
        result.urls.append(url.toString(QUrl::FullyEncoded));
    }
    PLQueueManager::sharedManager().flushThumbnailQueue();
    return result;
}

// curl fetches the answer, then the images at the thumbnail queue's width.
double measureCurl(const QStringList& urls, int parallel)
{
    QTemporaryDir dir;
    QStringList imageArguments{QStringLiteral("-s"), QStringLiteral("--parallel"), QStringLiteral("--parallel-max"),
                               QString::number(parallel)};
    for (int i = 1; i < urls.size(); ++i)
        imageArguments << QStringLiteral("-o") << dir.filePath(QString::number(i)) << urls.at(i);
    QElapsedTimer clock;
    clock.start();
    QProcess answer;
    answer.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), dir.filePath(QStringLiteral("answer")),
                                          urls.first()});
    answer.waitForFinished(-1);
    QProcess images;
    images.start(QStringLiteral("curl"), imageArguments);
    images.waitForFinished(-1);
    return clock.nsecsElapsed() / 1e6;
}

// --- page-arrival-4000 ---------------------------------------------------------

QList<QList<QMPhotoPtr>> answerPages(const SampleService& service)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("text"), Term);
    query.addQueryItem(QStringLiteral("sort"), QStringLiteral("interestingness-desc"));
    const auto matches = service.matchingPhotos(query);
    QList<QList<QMPhotoPtr>> pages;
    for (int page = 0; page < Pages; ++page) {
        QList<QMPhotoPtr> photos;
        for (const auto* photo : matches.mid(page * PageSize, PageSize))
            photos.append(QMPhoto::createFromJSON(service.photoJSON(*photo)));
        pages.append(photos);
    }
    return pages;
}

// The main thread's time for the last page: the page handler (merge, items,
// filters, immediate reload) and the coalesced reload that it schedules.
double measurePageArrival(const SampleService& service)
{
    platform::UserDefaults::standardUserDefaults()->setBool(true, QStringLiteral("PLShowDownloadableImagesOnlyPreferenceKey"));
    platform::UserDefaults::standardUserDefaults()->setInteger(480, QStringLiteral("PLScopeMinimumSizePrefKey"));
    QList<double> times;
    for (int run = 0; run < 5; ++run) {
        const QList<QList<QMPhotoPtr>> pages = answerPages(service);
        SearchWindow search;
        // No image downloads: only the main thread's own work is measured.
        PLQueueManager::sharedManager().thumbnailQueue()->setSuspended(true);
        search.controller.setSearchTerm(Term);
        for (int page = 0; page + 1 < Pages; ++page) {
            search.controller.photoSearchDidDownloadPhotos(nullptr, pages.at(page));
            search.controller.performBrowserRefresh();
        }
        QCoreApplication::processEvents();
        QElapsedTimer clock;
        clock.start();
        search.controller.photoSearchDidDownloadPhotos(nullptr, pages.last());
        search.controller.performBrowserRefresh();
        times.append(clock.nsecsElapsed() / 1e6);
        PLQueueManager::sharedManager().flushThumbnailQueue();
        PLQueueManager::sharedManager().thumbnailQueue()->setSuspended(false);
        search.controller.setBrowserItems({});
    }
    platform::UserDefaults::standardUserDefaults()->removeObjectForKey(QStringLiteral("PLShowDownloadableImagesOnlyPreferenceKey"));
    platform::UserDefaults::standardUserDefaults()->removeObjectForKey(QStringLiteral("PLScopeMinimumSizePrefKey"));
    std::sort(times.begin(), times.end());
    return times.at(times.size() / 2);
}

// --- rss-4000-results -----------------------------------------------------------

// Answers the number of screens that were not shown in time.
int scrollThrough(QAbstractScrollArea* area, const std::function<bool()>& screenShown)
{
    QScrollBar* bar = area->verticalScrollBar();
    const int step = qMax(1, area->viewport()->height() / 2);
    int late = 0;
    for (int value = bar->minimum(); value <= bar->maximum(); value += step) {
        bar->setValue(value);
        if (!waitUntil(screenShown, 5000))
            ++late;
    }
    return late;
}

double measureGridMemory(const QString& hostname)
{
    Credentials credentials;
    credentials.host = hostname;
    platform::NibLoader::setApplicationDelegate(&credentials);
    // Every photo of the catalogue matches: the search reaches the
    // service's 4,000 results.
    platform::UserDefaults::standardUserDefaults()->setBool(false, QStringLiteral("PLScopeLicenseCreativeCommonsPrefKey"));
    platform::UserDefaults::standardUserDefaults()->setBool(false, QStringLiteral("PLShowDownloadableImagesOnlyPreferenceKey"));
    platform::UserDefaults::standardUserDefaults()->setInteger(0, QStringLiteral("PLScopeMinimumSizePrefKey"));
    SearchWindow search;
    QCoreApplication::processEvents();
    const double before = rssMiB();
    platform::OperationQueue* thumbnails = PLQueueManager::sharedManager().thumbnailQueue();
    search.controller.searchWithSearchTerm(Term);
    for (int page = 1; page <= Pages; ++page) {
        if (page > 1)
            search.controller.bumpCurrentSearchLimitAndRefreshSearch(nullptr);
        waitUntil([&] { return !search.controller.searchInProgress(); });
    }
    waitUntil([&] { return thumbnails->operationCount() == 0; });
    const double model = rssMiB() - before;
    const int late = scrollThrough(search.grid, [&] { return screenReady(search.grid); });
    waitUntil([&] { return thumbnails->operationCount() == 0; });
    std::fprintf(stderr,
                 "rss-4000-results: %lld results in the grid, %.1f MiB before scrolling, image cache %lld MiB, "
                 "%d screens not shown in time\n",
                 static_cast<long long>(search.controller.photos().size()), model,
                 static_cast<long long>(search.grid->imageCacheLimit() >> 20), late);
    return rssMiB() - before;
}

class IconModel : public QAbstractListModel {
public:
    explicit IconModel(QStringList files) : files_(std::move(files)) {}
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(files_.size()); }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role == Qt::DisplayRole)
            return QStringLiteral("Photo %1").arg(index.row());
        if (role == Qt::DecorationRole) {
            auto it = icons_.find(index.row());
            if (it == icons_.end())
                it = icons_.insert(index.row(), QIcon(files_.at(index.row())));
            return *it;
        }
        return {};
    }

private:
    QStringList files_;
    mutable QHash<int, QIcon> icons_;
};

double measureListMemory(const QString& folder)
{
    QStringList files;
    for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name))
        files.append(QDir(folder).filePath(name));
    QListView view;
    view.setViewMode(QListView::IconMode);
    const int side = int(platform::ImageBrowserView::MinimumImageSide
                         + 0.35 * (platform::ImageBrowserView::MaximumImageSide - platform::ImageBrowserView::MinimumImageSide));
    view.setIconSize(QSize(side, side));
    view.setUniformItemSizes(true);
    view.setResizeMode(QListView::Adjust);
    view.setMovement(QListView::Static);
    view.resize(WindowSize);
    view.show();
    waitUntil([&] { return view.isVisible(); });
    QCoreApplication::processEvents();
    const double before = rssMiB();
    IconModel model(files);
    view.setModel(&model);
    QCoreApplication::processEvents();
    scrollThrough(&view, [&] {
        view.viewport()->repaint();
        return true;
    });
    return rssMiB() - before;
}

// The thumbnails of the 4,000 results, as files.
bool writeThumbnails(const SampleService& service, const QString& folder)
{
    int written = 0;
    for (const QList<QMPhotoPtr>& page : answerPages(service)) {
        for (const QMPhotoPtr& photo : page) {
            const auto* entry = service.photoWithID(photo->nsid());
            const QMPhotoSizeLinks links = photo->photoSizeLinks();
            auto link = links.linkForConceptualSize(1);
            if (!link)
                link = links.largestAvailablePhotoLink();
            if (!entry || !link)
                continue;
            QFile file(QDir(folder).filePath(QStringLiteral("%1.jpg").arg(written++, 5, 10, QLatin1Char('0'))));
            if (!file.open(QIODevice::WriteOnly) || file.write(service.imageData(*entry, link->serviceSizeName())) <= 0)
                return false;
        }
    }
    return written > 0;
}

double runChild(const QStringList& arguments)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    child.waitForFinished(-1);
    for (const QByteArray& line : child.readAllStandardOutput().split('\n'))
        if (line.startsWith("RESULT "))
            return line.mid(7).toDouble();
    return -1;
}

void printLine(const char* name, double value, const char* unit, const char* reference, double referenceValue)
{
    std::printf("BENCH %s %.2f %s vs %s %.3f\n", name, value, unit, reference,
                referenceValue > 0 ? value / referenceValue : 0.0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    prepareSettings();
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String("--measure")) {
        const double value = args.at(2) == QLatin1String("grid") ? measureGridMemory(args.at(3))
                                                                  : measureListMemory(args.at(3));
        std::printf("RESULT %.2f\n", value);
        return 0;
    }

    SampleService service;
    if (!service.start(0, true)) {
        std::fprintf(stderr, "bench_search: the sample service does not start\n");
        return 1;
    }
    Credentials credentials;
    credentials.host = service.hostname();
    platform::NibLoader::setApplicationDelegate(&credentials);

    // Every image is made once beforehand, so neither side pays for drawing it.
    QTemporaryDir thumbnails;
    if (!thumbnails.isValid() || !writeThumbnails(service, thumbnails.path())) {
        std::fprintf(stderr, "bench_search: no thumbnails\n");
        return 1;
    }
    for (const auto* photo : service.matchingPhotos(QUrlQuery(QStringLiteral("text=") + Term)).mid(0, PageSize))
        for (const auto& size : photo->sizes)
            service.imageData(*photo, size.name);

    // A first search warms the connections and the caches of both sides;
    // then the median of five runs of each.
    measureFirstScreenful(service);
    const int width = PLQueueManager::sharedManager().thumbnailQueue()->maxConcurrentOperationCount();
    QList<double> ours, curls;
    Screenful screenful;
    for (int run = 0; run < 5; ++run) {
        screenful = measureFirstScreenful(service);
        ours.append(screenful.ms);
        curls.append(measureCurl(screenful.urls, width));
    }
    std::sort(ours.begin(), ours.end());
    std::sort(curls.begin(), curls.end());
    screenful.ms = ours.at(ours.size() / 2);
    const double curl = curls.at(curls.size() / 2);
    std::fprintf(stderr, "search-first-screenful: %lld requests, %d at a time\n",
                 static_cast<long long>(screenful.urls.size()), width);
    printLine("search-first-screenful", screenful.ms, "ms", "curl-same-requests", curl);

    printLine("page-arrival-4000", measurePageArrival(service), "ms", "frame-16ms", 16.0);

    const double grid = runChild({QStringLiteral("--measure"), QStringLiteral("grid"), service.hostname()});
    const double list = runChild({QStringLiteral("--measure"), QStringLiteral("listview"), thumbnails.path()});
    if (grid < 0 || list <= 0) {
        std::fprintf(stderr, "bench_search: a memory measurement failed\n");
        return 1;
    }
    printLine("rss-4000-results", grid, "MiB", "qlistview-icon-mode", list);
    return 0;
}

#include "bench_search.moc"
