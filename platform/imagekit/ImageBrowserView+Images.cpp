// The cells' images: read off the main thread at the size shown, kept in a
// cache bounded in bytes and keyed by uid, version and size, given back when
// their cells leave the screen.
#include "imagekit/ImageBrowserView.h"
#include "imagekit/ImageBrowserViewPrivate.h"

#include <cmath>

namespace platform {

namespace {
QString pathForRepresentation(const QUrl& url)
{
    if (url.isEmpty())
        return {};
    if (url.isLocalFile())
        return url.toLocalFile();
    if (url.scheme().isEmpty())
        return url.path();   // a plain path (the path representation type)
    return {};               // remote URLs are not read by the grid
}
} // namespace

QString imageBrowserCacheKey(const QString& uid, quint64 version, int pixels)
{
    return uid + QChar(0x1f) + QString::number(version) + QLatin1Char('@') + QString::number(pixels);
}

int ImageBrowserViewPrivate::pixelSideFor(const ImageBrowserCell*) const
{
    // Read at the size shown, so that painting copies the pixels unscaled.
    // While a pinch runs, cells keep showing what they have (scaled) and only
    // the newest size asked for is read.
    return qMax(1, int(std::ceil(qMax<qreal>(1.0, layout.imageSide - 8.0) * q->devicePixelRatioF())));
}

void ImageBrowserViewPrivate::ensureImage(ImageBrowserCell* cell)
{
    const std::shared_ptr<ImageBrowserItem>& item = cell->item_;
    if (!item) {
        cell->state_ = ImageBrowserCell::ImageStateNoImage;
        return;
    }
    const quint64 version = item->imageVersion();
    const int pixels = pixelSideFor(cell);
    const QString key = imageBrowserCacheKey(cell->uid_, version, pixels);
    cell->wantedKey_ = key;
    cell->wantedVersion_ = version;
    if (cell->imageKey_ == key && !cell->image_.isNull()) {
        cell->state_ = ImageBrowserCell::ImageStateReady;
        return;
    }
    if (const QImage* hit = cache.object(key)) {
        cell->image_ = *hit;
        cell->imageKey_ = key;
        cell->imageVersion_ = version;
        cell->state_ = ImageBrowserCell::ImageStateReady;
        return;
    }
    // Not at this size: what is shown meanwhile decides the state.
    if (!cell->image_.isNull())
        cell->state_ = cell->imageVersion_ == version ? ImageBrowserCell::ImageStateReady
                                                      : ImageBrowserCell::ImageStateInvalid;
    else
        cell->state_ = ImageBrowserCell::ImageStateNoImage;
    if (failed.contains(key)) {
        if (cell->image_.isNull() || cell->imageVersion_ != version)
            cell->state_ = ImageBrowserCell::ImageStateInvalid;
        return;
    }
    if (decoder->isPending(key))
        return;
    const QUrl url = item->imageRepresentation();
    const QString path = pathForRepresentation(url);
    if (path.isEmpty()) {
        if (!url.isEmpty())
            failed.insert(key);   // a remote URL: nothing the grid can read
        return;
    }
    decoder->request(key, path, pixels);
}

void ImageBrowserViewPrivate::imageDecoded(const QString& key, const QImage& image)
{
    if (image.isNull())
        failed.insert(key);
    else
        cache.insert(key, new QImage(image), qMax<qsizetype>(1, image.sizeInBytes()));
    const auto [first, last] = visibleRange();
    for (int index = first; index <= last; ++index) {
        ImageBrowserCell* cell = std::size_t(index) < cells.size() ? cells[std::size_t(index)].get() : nullptr;
        if (!cell || cell->wantedKey_ != key)
            continue;
        if (image.isNull()) {
            if (cell->image_.isNull() || cell->state_ != ImageBrowserCell::ImageStateReady)
                cell->state_ = ImageBrowserCell::ImageStateInvalid;
        } else {
            // The item may have moved to a newer version while this one was
            // read: shown all the same, as an older image, until the next paint
            // asks for the new one.
            cell->image_ = image;
            cell->imageKey_ = key;
            cell->imageVersion_ = cell->wantedVersion_;
            const bool current = !cell->item_ || cell->item_->imageVersion() == cell->wantedVersion_;
            cell->state_ = current ? ImageBrowserCell::ImageStateReady : ImageBrowserCell::ImageStateInvalid;
        }
        updateCell(index);
    }
}

void ImageBrowserView::reloadVisibleImages()
{
    if (d->visibleImagesReloadPending)
        return;
    d->visibleImagesReloadPending = true;
    // A later turn, so that whatever told the caller about the new image has
    // reached every item first; dropped with the view.
    QMetaObject::invokeMethod(this, [this] { d->reloadImagesOnScreen(); }, Qt::QueuedConnection);
}

void ImageBrowserViewPrivate::reloadImagesOnScreen()
{
    visibleImagesReloadPending = false;
    const auto [first, last] = visibleRange();
    for (int index = first; index <= last; ++index) {
        // A cell not made yet asks for its image when it is first painted.
        ImageBrowserCell* cell = std::size_t(index) < cells.size() ? cells[std::size_t(index)].get() : nullptr;
        if (!cell || !cell->item_)
            continue;
        const ImageBrowserCell::CellState state = cell->state_;
        const QString shown = cell->imageKey_;
        ensureImage(cell);
        // A read that starts now redraws the cell when it is in.
        if (cell->state_ != state || cell->imageKey_ != shown)
            updateCell(index);
    }
}

void ImageBrowserViewPrivate::releaseImages(const QList<int>& nowVisible)
{
    // Cells that left the screen give their images back to the cache's bound.
    const QSet<int> keep(nowVisible.begin(), nowVisible.end());
    for (int index : std::as_const(lastVisible)) {
        if (keep.contains(index) || std::size_t(index) >= cells.size() || !cells[std::size_t(index)])
            continue;
        ImageBrowserCell* cell = cells[std::size_t(index)].get();
        cell->image_ = QImage();
        cell->imageKey_.clear();
        cell->wantedKey_.clear();
        cell->state_ = ImageBrowserCell::ImageStateNoImage;
        for (ImageBrowserCell::TextCache* text : {&cell->title_, &cell->subtitle_}) {
            text->laidOut = QStaticText();
            text->paintedSerial = -1;
        }
    }
    lastVisible = nowVisible;
    QSet<QString> wanted;
    for (int index : nowVisible)
        if (std::size_t(index) < cells.size() && cells[std::size_t(index)])
            wanted.insert(cells[std::size_t(index)]->wantedKey_);
    decoder->retainOnly(wanted);
}

void ImageBrowserView::setImageCacheLimit(qint64 bytes) { d->cache.setMaxCost(qMax<qint64>(0, bytes)); }
qint64 ImageBrowserView::imageCacheLimit() const { return d->cache.maxCost(); }

} // namespace platform
