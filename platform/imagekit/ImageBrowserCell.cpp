/*
 * Works out a cell's rectangles from its frame, its image and the view's layout heights, with y
 * growing upwards. The image square hangs from the top edge and the text lines stack up from the
 * bottom one. Text widths are cached because measuring them is costly.
 */
#include "imagekit/ImageBrowserCell.h"

#include "imagekit/ImageBrowserView.h"
#include "imagekit/ImageBrowserViewPrivate.h"

#include <QFontMetricsF>

namespace platform {

namespace {
constexpr qreal ImagePadding = 4.0;
}

ImageBrowserCell::ImageBrowserCell() = default;
ImageBrowserCell::~ImageBrowserCell() = default;

QRectF ImageBrowserCell::imageContainerFrame() const
{
    const qreal side = frame_.width();
    // With y upwards the top square starts at height minus width: a 100 by 130 frame at y 0 puts
    // it at y 30.
    return QRectF(frame_.x(), frame_.y() + frame_.height() - side, side, side);
}

QRectF ImageBrowserCell::imageFrame() const
{
    const QRectF container = imageContainerFrame();
    const QRectF inner = container.adjusted(ImagePadding, ImagePadding, -ImagePadding, -ImagePadding);
    if (inner.isEmpty() || image_.isNull())
        return inner;
    // A 200 by 100 image in a 92 by 92 inner square becomes 92 by 46 and moves up 23 to be
    // centred.
    QSizeF fitted = QSizeF(image_.size()).scaled(inner.size(), Qt::KeepAspectRatio);
    return QRectF(inner.x() + (inner.width() - fitted.width()) / 2.0,
                  inner.y() + (inner.height() - fitted.height()) / 2.0, fitted.width(), fitted.height());
}

QRectF ImageBrowserCell::textLineFrame(const QString& text, qreal y, qreal height, int which) const
{
    if (height <= 0 || !view_)
        return QRectF(frame_.x(), y, frame_.width(), 0);
    TextCache& cache = which == 0 ? title_ : subtitle_;
    const int serial = view_->d->fontSerial;
    // Measured again only when the text or the view's font serial changes; the initial serial of
    // -1 marks a cache not yet filled.
    if (cache.fontSerial != serial || cache.text != text) {
        const QFont font = which == 0 ? view_->titleFont() : view_->subtitleFont();
        cache.text = text;
        cache.textWidth = QFontMetricsF(font).horizontalAdvance(text);
        cache.fontSerial = serial;
    }
    const qreal width = qMin(frame_.width(), std::ceil(cache.textWidth) + 4.0);
    return QRectF(frame_.x() + (frame_.width() - width) / 2.0, y, width, height);
}

QRectF ImageBrowserCell::titleFrame() const
{
    const qreal h = view_ ? view_->d->layout.titleHeight : 0;
    const qreal sub = view_ ? view_->d->layout.subtitleHeight : 0;
    // Raised by the subtitle's height, so that the title sits directly above that line.
    return textLineFrame(item_ ? item_->imageTitle() : QString(), frame_.y() + sub, h, 0);
}

QRectF ImageBrowserCell::subtitleFrame() const
{
    const qreal h = view_ ? view_->d->layout.subtitleHeight : 0;
    return textLineFrame(item_ ? item_->imageSubtitle() : QString(), frame_.y(), h, 1);
}

QRectF ImageBrowserCell::selectionFrame() const
{
    // Built on the virtual imageFrame(), so it follows a subclass's override.
    return imageFrame().adjusted(-ImagePadding, -ImagePadding, ImagePadding, ImagePadding);
}

std::optional<Layer> ImageBrowserCell::layerForType(const QString&) const
{
    return std::nullopt;
}

} // namespace platform
