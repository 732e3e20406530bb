// grid-10k: 10,000 thumbnails on disk shown in the image browser and, as the
// reference, in a plain QListView in icon mode (QIcon from the file, uniform
// item sizes). Each widget is measured in a process of its own so that the
// memory figures do not mix:
//   - screenful: from making the widget until the first screen of images is shown;
//   - stall: the longest single step on the main thread while scrolling from the
//     top to the bottom, an eighth of the window per step (repaint and events);
//   - memory: resident set size once all 10,000 have been scrolled past.
// Prints BENCH lines: BENCH <name> <value> <unit> vs <reference> <ratio>.
#include "imagekit/ImageBrowserView.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QIcon>
#include <QLinearGradient>
#include <QListView>
#include <QPainter>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtConcurrent>

#include <cstdio>
#include <memory>

namespace {

// Shared by the file writer, the grid's data source and the list view's model, so that each index
// either widget asks for has a file behind it.
constexpr int ItemCount = 10000;
constexpr int ImageSide = 140;   // shown size of the images in both widgets
const QSize WindowSize(1000, 700);

// The writer and both widgets build their file names here, so they agree. The index is padded with
// zeros to five digits: 42 gives thumb-00042.jpg.
QString imagePath(const QString& folder, int i)
{
    return QDir(folder).filePath(QStringLiteral("thumb-%1.jpg").arg(i, 5, 10, QLatin1Char('0')));
}

// Thumbnails as the photo service serves them: 240 pixels on the long side.
void writeThumbnails(const QString& folder)
{
    QList<int> indexes(ItemCount);
    std::iota(indexes.begin(), indexes.end(), 0);
    // Pool threads make the files, and the call returns only when all of them are written. Each
    // index paints an image of its own and writes a file of its own, so the threads share nothing
    // they change.
    QtConcurrent::blockingMap(indexes, [&](int i) {
        // The shapes rotate with the index, portrait, landscape, then a flatter landscape, so that
        // each row mixes aspect ratios.
        const QSize size = i % 3 == 0 ? QSize(180, 240) : (i % 3 == 1 ? QSize(240, 180) : QSize(240, 160));
        QImage image(size, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, size.width(), size.height());
        // Hues must stay within 0 to 359, hence the remainders: index 10 gives 370 % 360 = 10 here
        // and 490 % 360 = 130 for the far corner.
        gradient.setColorAt(0, QColor::fromHsv((i * 37) % 360, 180, 220));
        gradient.setColorAt(1, QColor::fromHsv((i * 37 + 120) % 360, 200, 90));
        painter.fillRect(image.rect(), gradient);
        painter.setPen(Qt::white);
        painter.drawEllipse(QPoint(size.width() / 2, size.height() / 2), size.width() / 4, size.height() / 4);
        painter.drawText(image.rect().adjusted(6, 6, -6, -6), Qt::AlignLeft | Qt::AlignTop, QString::number(i));
        // Painting has to be over before the image is encoded, while the painter itself is still
        // in scope.
        painter.end();
        image.save(imagePath(folder, i), "JPEG", 85);
    });
}

// Reads the kernel's figure for this very process, so it must run in the process that holds the
// widget. Returns 0 if the figure cannot be read.
double rssMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    // The second field counts resident pages, not bytes: 25,600 pages of 4,096 bytes give 100 MiB.
    return fields.size() > 1 ? fields.at(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

// The index as text serves as the identifier, which keeps it unique within the data source. The
// item holds only the path of its image, not the pixels.
class Item : public platform::ImageBrowserItem {
public:
    Item(int i, QString path) : uid_(QString::number(i)), path_(std::move(path)), title_(QStringLiteral("Photo %1").arg(i)) {}
    QString imageUID() const override { return uid_; }
    QUrl imageRepresentation() const override { return QUrl::fromLocalFile(path_); }
    QString imageTitle() const override { return title_; }

private:
    QString uid_, path_, title_;
};

class Source : public platform::ImageBrowserDataSource {
public:
    QList<std::shared_ptr<Item>> items;
    int numberOfItemsInImageBrowser(platform::ImageBrowserView*) override { return int(items.size()); }
    std::shared_ptr<platform::ImageBrowserItem> imageBrowserItemAtIndex(platform::ImageBrowserView*, int i) override
    {
        return items.at(i);
    }
};

class IconModel : public QAbstractListModel {
public:
    explicit IconModel(const QString& folder) : folder_(folder) {}
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : ItemCount; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role == Qt::DisplayRole)
            return QStringLiteral("Photo %1").arg(index.row());
        // The model keeps each icon once made, so a row painted again reuses its icon instead of
        // starting from the file. The cache is mutable because data() is const, and it grows to
        // one entry per row scrolled past, which counts towards the memory figure.
        if (role == Qt::DecorationRole) {
            auto it = icons_.find(index.row());
            if (it == icons_.end())
                it = icons_.insert(index.row(), QIcon(imagePath(folder_, index.row())));
            return *it;
        }
        return {};
    }

private:
    QString folder_;
    mutable QHash<int, QIcon> icons_;
};

struct Figures {
    double screenfulMs = 0;
    double stallMs = 0;
    double meanStepMs = 0;
    double rssMiB = 0;
};

// The clock must be running already: the result is the time since the caller started it, work
// before this call included. The condition is tested before any events are handled. After 120
// seconds the wait gives up and returns the time reached, without telling the caller that the
// condition never held.
template <class Ready>
double waitUntil(QElapsedTimer& clock, Ready ready)
{
    while (!ready()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (clock.elapsed() > 120000)
            break;
    }
    return clock.nsecsElapsed() / 1e6;
}

bool gridScreenReady(platform::ImageBrowserView* grid)
{
    const QList<int> visible = grid->visibleItemIndexes();
    for (int index : visible)
        if (grid->cellForItemAtIndex(index)->cellState() != platform::ImageBrowserCell::ImageStateReady)
            return false;
    // A grid that reports no visible items is not ready; otherwise the wait could end before
    // anything is laid out.
    return !visible.isEmpty();
}

void scrollThrough(QAbstractScrollArea* area, Figures& figures)
{
    QScrollBar* bar = area->verticalScrollBar();
    // At least 1, or the loop would never advance in a very low viewport. A height of 700 gives
    // steps of 87.
    const int step = qMax(1, area->viewport()->height() / 8);
    double total = 0;
    int steps = 0;
    QElapsedTimer clock;
    for (int value = bar->minimum(); value <= bar->maximum(); value += step) {
        clock.start();
        bar->setValue(value);
        // Paints at once rather than queueing an update, so the cost of painting falls inside this
        // step's time; the events that follow are charged to the same step.
        area->viewport()->repaint();
        QCoreApplication::processEvents();
        const double ms = clock.nsecsElapsed() / 1e6;
        figures.stallMs = qMax(figures.stallMs, ms);
        total += ms;
        ++steps;
    }
    figures.meanStepMs = steps ? total / steps : 0;
}

Figures measureGrid(const QString& folder)
{
    Figures figures;
    // Declared before the grid, which gets a plain pointer to it, so that the source is destroyed
    // after the grid.
    Source source;
    for (int i = 0; i < ItemCount; ++i)
        source.items.append(std::make_shared<Item>(i, imagePath(folder, i)));
    // Started after the items are made, so the first figure covers the widget and not the building
    // of its data.
    QElapsedTimer clock;
    clock.start();
    auto grid = std::make_unique<platform::ImageBrowserView>();
    grid->setCellsStyleMask(platform::ImageBrowserView::IKCellsStyleTitled);
    // As the search window sets it up: a grey gradient behind the cells.
    platform::Layer background;
    background.gradientColors = {QColor::fromRgbF(0.9, 0.9, 0.9), QColor::fromRgbF(0.75, 0.75, 0.75),
                                 QColor::fromRgbF(0.9, 0.9, 0.9)};
    grid->setBackgroundLayer(background);
    grid->setZoomValue(float((ImageSide + 8 - platform::ImageBrowserView::MinimumImageSide)
                             / (platform::ImageBrowserView::MaximumImageSide - platform::ImageBrowserView::MinimumImageSide)));
    grid->setDataSource(&source);
    grid->resize(WindowSize);
    grid->show();
    grid->reloadData();
    figures.screenfulMs = waitUntil(clock, [&] { return gridScreenReady(grid.get()); });
    scrollThrough(grid.get(), figures);
    // Restarted so that this wait has its full time limit. Its result is not used: it lets the
    // last screen's images arrive before memory is read.
    clock.start();
    waitUntil(clock, [&] { return gridScreenReady(grid.get()); });
    figures.rssMiB = rssMiB();
    return figures;
}

Figures measureListView(const QString& folder)
{
    Figures figures;
    QElapsedTimer clock;
    clock.start();
    // The view does not own its model; declared first, the model outlives it.
    IconModel model(folder);
    auto view = std::make_unique<QListView>();
    view->setViewMode(QListView::IconMode);
    view->setIconSize(QSize(ImageSide, ImageSide));
    view->setUniformItemSizes(true);
    view->setResizeMode(QListView::Adjust);
    view->setMovement(QListView::Static);
    view->setModel(&model);
    view->resize(WindowSize);
    bool painted = false;
    // Notes the viewport's first paint. The list view fetches its icons while painting, so that
    // paint already shows the images and no state per cell need be asked for.
    struct Filter : QObject {
        bool* painted;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                *painted = true;   // the paint runs right after; processEvents returns once it is done
            return false;
        }
    } filter;
    filter.painted = &painted;
    view->viewport()->installEventFilter(&filter);
    view->show();
    figures.screenfulMs = waitUntil(clock, [&] { return painted; });
    view->viewport()->removeEventFilter(&filter);
    scrollThrough(view.get(), figures);
    figures.rssMiB = rssMiB();
    return figures;
}

// Runs in the child process. The lines printed here are the whole exchange with runChild(), so
// names and layout must match what it parses. A name other than "grid" measures the list view.
int measure(const QString& which, const QString& folder)
{
    const Figures f = which == QLatin1String("grid") ? measureGrid(folder) : measureListView(folder);
    std::printf("RESULT screenful %.3f\nRESULT stall %.3f\nRESULT step %.3f\nRESULT rss %.1f\n", f.screenfulMs, f.stallMs,
                f.meanStepMs, f.rssMiB);
    return 0;
}

// Starts this same program again in measuring mode and waits for it without a time limit. A child
// that fails to start or ends early leaves values out of the result, which main() detects by their
// number.
QHash<QString, double> runChild(const QString& which, const QString& folder)
{
    QProcess child;
    // Messages of the child go straight to the console, leaving only its standard output to be
    // parsed.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--measure"), which, folder});
    child.waitForFinished(-1);
    QHash<QString, double> values;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        // Takes lines such as "RESULT stall 12.345", three parts with the name as key, and passes
        // over anything else, such as the empty piece after the last line break.
        if (parts.size() == 3 && parts.at(0) == "RESULT")
            values.insert(QString::fromLatin1(parts.at(1)), parts.at(2).toDouble());
    }
    return values;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The child's branch comes before the temporary folder is made: the child reads the parent's
    // thumbnails and writes none.
    if (args.size() == 4 && args.at(1) == QLatin1String("--measure"))
        return measure(args.at(2), args.at(3));

    // Lives until main() returns, so the files outlast both children and are then removed.
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "grid-10k: no temporary folder\n");
        return 1;
    }
    writeThumbnails(dir.path());
    // The children run one after the other, on the same files, so neither takes processor time
    // from the other.
    const QHash<QString, double> grid = runChild(QStringLiteral("grid"), dir.path());
    const QHash<QString, double> list = runChild(QStringLiteral("listview"), dir.path());
    if (grid.size() < 4 || list.size() < 4) {
        std::fprintf(stderr, "grid-10k: a measurement failed\n");
        return 1;
    }
    // The ratio is grid over list view, so below 1 the grid needs less: 50 ms against 100 ms
    // prints 0.500. A reference of 0 prints a ratio of 0 instead of dividing by it.
    auto line = [&](const char* name, const QString& key, const char* unit) {
        const double g = grid.value(key), l = list.value(key);
        std::printf("BENCH %s %.2f %s vs qlistview-icon-mode %.3f\n", name, g, unit, l > 0 ? g / l : 0.0);
    };
    line("grid-10k-screenful", QStringLiteral("screenful"), "ms");
    line("grid-10k-scroll-longest-stall", QStringLiteral("stall"), "ms");
    line("grid-10k-scroll-mean-step", QStringLiteral("step"), "ms");
    line("grid-10k-rss-after-scroll", QStringLiteral("rss"), "MiB");
    return 0;
}
