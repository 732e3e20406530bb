/*
 * Feeds a grid view from an in-memory list of items and records its calls in public counters and
 * lists. setItems() swaps the list and reloads the grid, which then comes back through
 * numberOfItemsInImageBrowser() and imageBrowserItemAtIndex(). An item guards its path and title
 * with a mutex and keeps its version and request count atomic, so another thread may read it while
 * it changes. writeDemoImages() makes numbered JPEG files coloured by demoColour(), so a test can
 * tell from one pixel which file is shown.
 */
#include "ImageBrowserDemo.h"

#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QtConcurrent>

using namespace platform;

DemoItem::DemoItem(QString uid, QString path, QString title, QString subtitle)
    : uid_(std::move(uid)), path_(std::move(path)), title_(std::move(title)), subtitle_(std::move(subtitle))
{
}

QUrl DemoItem::imageRepresentation() const
{
    // Counted even when the path is empty: the number says how often a file was asked for, not how
    // often one was given.
    ++requests_;
    QMutexLocker lock(&mutex_);
    return path_.isEmpty() ? QUrl() : QUrl::fromLocalFile(path_);
}

QString DemoItem::imageTitle() const
{
    QMutexLocker lock(&mutex_);
    return title_;
}

void DemoItem::setPath(const QString& path)
{
    {
        QMutexLocker lock(&mutex_);
        path_ = path;
    }
    // Raised only after the path is stored, so a reader that sees the new version also finds the
    // new path.
    ++version_;
}

void DemoItem::setTitle(const QString& title)
{
    QMutexLocker lock(&mutex_);
    title_ = title;
}

ImageBrowserDemo::ImageBrowserDemo(ImageBrowserView* grid, QWidget* parent)
    : QWidget(parent), grid_(grid ? grid : new ImageBrowserView)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout makes this widget the grid's parent, so a grid passed in by the caller is owned
    // and deleted here.
    layout->addWidget(grid_);
    grid_->setDataSource(this);
    grid_->setDelegate(this);
    setWindowTitle(QStringLiteral("Image browser"));
}

void ImageBrowserDemo::setItems(const QList<std::shared_ptr<DemoItem>>& items)
{
    // Must precede the reload, whose questions are answered from items_.
    items_ = items;
    grid_->reloadData();
}

int ImageBrowserDemo::numberOfItemsInImageBrowser(ImageBrowserView*)
{
    ++countRequests;
    return int(items_.size());
}

std::shared_ptr<ImageBrowserItem> ImageBrowserDemo::imageBrowserItemAtIndex(ImageBrowserView*, int index)
{
    // Logged before the range check, so a request out of range leaves a trace too.
    itemRequests.append(index);
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

void ImageBrowserDemo::imageBrowserSelectionDidChange(ImageBrowserView*) { ++selectionChanges; }

void ImageBrowserDemo::imageBrowserCellWasDoubleClickedAtIndex(ImageBrowserView*, int index)
{
    doubleClicks.append(index);
}

void ImageBrowserDemo::imageBrowserCellWasRightClickedAtIndex(ImageBrowserView*, int index, QMouseEvent* event)
{
    rightClicks.append(index);
    // A null event still adds a point, which keeps both lists the same length.
    rightClickPositions.append(event ? event->position() : QPointF());
}

QColor demoColour(int index)
{
    static const QColor colours[] = {QColor(220, 40, 40), QColor(40, 170, 60), QColor(40, 80, 210),
                                     QColor(230, 200, 30), QColor(150, 60, 190), QColor(30, 190, 200)};
    // Repeats every six, so 7 looks like 1; index must not be negative.
    return colours[index % 6];
}

QStringList writeDemoImages(const QString& folder, int count, QSize size)
{
    QDir().mkpath(folder);
    QList<int> indexes(count);
    std::iota(indexes.begin(), indexes.end(), 0);
    // Filled in full before the parallel part, which then only reads it. Padding to five digits (7
    // gives image-00007.jpg) makes name order match number order.
    QStringList paths;
    for (int i = 0; i < count; ++i)
        paths.append(QDir(folder).filePath(QStringLiteral("image-%1.jpg").arg(i, 5, 10, QLatin1Char('0'))));
    // Returns only when all indexes are done, so the captured locals outlive the workers.
    QtConcurrent::blockingMap(indexes, [&](int i) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(demoColour(i));
        QPainter painter(&image);
        painter.setPen(Qt::white);
        QFont font;
        font.setPixelSize(qMax(8, size.height() / 8));
        painter.setFont(font);
        painter.drawText(QRect(QPoint(4, 4), QSize(size.width() - 8, font.pixelSize() + 4)), Qt::AlignLeft,
                         QString::number(i));
        painter.end();
        image.save(paths.at(i), "JPEG", 85);
    });
    return paths;
}
