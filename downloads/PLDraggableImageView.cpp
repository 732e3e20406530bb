/*
 * Shows a download's thumbnail scaled to fit the label, or a drawn placeholder, and turns a left
 * press into a drag. The unscaled image is kept, and the displayed pixmap is derived from it again
 * on a new image or a resize, so repeated resizing does not add up losses. A press asks
 * dragDataForModifiers for the payload and its picture; a null answer means no drag. The payload
 * comes from the row's item and its record, not from the image shown here.
 */
#include "downloads/PLDraggableImageView.h"

#include <QApplication>
#include <QDrag>
#include <QFontMetrics>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "downloads/PLDownloadCollectionViewItem.h"
#include "foundation/Bundle.h"

namespace {

// The image "AttributionDragImage", or a small text badge when the
// resources have none.
QPixmap attributionDragImage()
{
    const QString path = platform::Bundle::mainBundle().pathForResource(QStringLiteral("AttributionDragImage"), QStringLiteral("png"));
    QPixmap pixmap;
    // A file that is found but cannot be loaded also falls through to the drawn badge.
    if (!path.isEmpty() && pixmap.load(path))
        return pixmap;
    const QString text = QStringLiteral("\u00A9 Attribution");
    const QFontMetrics metrics(QApplication::font());
    // The margins come to 6 pixels on the left and right of the text and 4 above and below it.
    pixmap = QPixmap(metrics.horizontalAdvance(text) + 12, metrics.height() + 8);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(255, 255, 255, 220));
    painter.setPen(QColor(0, 0, 0, 160));
    // The outline is drawn one pixel beyond the rectangle's width and height, so the rectangle is
    // shrunk by one to keep the right and bottom edges inside the pixmap.
    painter.drawRoundedRect(pixmap.rect().adjusted(0, 0, -1, -1), 4, 4);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, text);
    return pixmap;
}

} // namespace

PLDraggableImageView::PLDraggableImageView(QWidget* parent) : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
    // An explicit minimum overrides the label's own, which follows its pixmap; without it the row
    // could not shrink below the image now shown.
    setMinimumSize(1, 1);
}

void PLDraggableImageView::setImage(const QImage& image)
{
    image_ = image;
    updatePixmap();
}

void PLDraggableImageView::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    updatePixmap();
}

void PLDraggableImageView::updatePixmap()
{
    if (image_.isNull()) {
        setPixmap(placeholder());
        return;
    }
    const qreal ratio = devicePixelRatioF();
    QImage scaled = image_;
    // Sizes are compared in device pixels, and images are only ever shrunk. A 200 x 100 label at
    // ratio 2 offers 400 x 200, so an 800 x 600 image becomes about 267 x 200, while a 300 x 150
    // one stays as it is.
    if (image_.width() > width() * ratio || image_.height() > height() * ratio)
        scaled = image_.scaled(size() * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmap pixmap = QPixmap::fromImage(scaled);
    pixmap.setDevicePixelRatio(ratio);
    setPixmap(pixmap);
}

// A picture frame in the palette's colours, for a download without a thumbnail.
QPixmap PLDraggableImageView::placeholder() const
{
    const qreal ratio = devicePixelRatioF();
    const QSize side = size().boundedTo(QSize(56, 56));
    QPixmap pixmap(side * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel insets let the 1-wide pen cover whole pixels at ratio 1. A 56 x 56 side gives
    // a frame of 47 x 39.
    const QRectF frame = QRectF(QPointF(0, 0), QSizeF(side)).adjusted(4.5, 8.5, -4.5, -8.5);
    QColor line = palette().color(QPalette::WindowText);
    line.setAlpha(110);
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlpha(25);
    painter.setPen(QPen(line, 1.0));
    painter.setBrush(fill);
    painter.drawRoundedRect(frame, 3, 3);
    // A sun and two hills.
    painter.setBrush(line);
    painter.setPen(Qt::NoPen);
    const qreal unit = frame.height() / 8;
    painter.drawEllipse(QPointF(frame.right() - 2.5 * unit, frame.top() + 2.2 * unit), unit, unit);
    QPainterPath hills;
    hills.moveTo(frame.left() + 1, frame.bottom() - 1);
    hills.lineTo(frame.left() + frame.width() * 0.35, frame.top() + frame.height() * 0.45);
    hills.lineTo(frame.left() + frame.width() * 0.55, frame.top() + frame.height() * 0.7);
    hills.lineTo(frame.left() + frame.width() * 0.7, frame.top() + frame.height() * 0.55);
    hills.lineTo(frame.right() - 1, frame.bottom() - 1);
    hills.closeSubpath();
    painter.drawPath(hills);
    return pixmap;
}

void PLDraggableImageView::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // Only the placeholder takes its colours from the palette; a real image needs no redraw.
    if (event->type() == QEvent::PaletteChange && image_.isNull())
        updatePixmap();
}

QMimeData* PLDraggableImageView::dragDataForModifiers(Qt::KeyboardModifiers modifiers, QPixmap* dragImage) const
{
    // The guarded pointer reads as null once the item has been destroyed.
    if (!item_)
        return nullptr;
    PLDownloadRecordPtr record = item_->representedObject();
    if (!record || !record->completed() || !item_->verifyThatRepresentedFilePathStillExists())
        return nullptr;
    // The caller owns the returned object.
    auto* data = new QMimeData;
    if (modifiers & Qt::AltModifier) {
        data->setText(item_->attributionString());
        if (dragImage)
            *dragImage = attributionDragImage();
    } else {
        data->setUrls({QUrl::fromLocalFile(record->downloadFileReference()->currentPath())});
        if (dragImage) {
            QImage thumbnail = record->thumbnail();
            // A 640 x 480 thumbnail becomes 128 x 96. A null thumbnail has zero size, skips this
            // and yields a null pixmap, which mousePressEvent leaves unset.
            if (thumbnail.width() > 128 || thumbnail.height() > 128)
                thumbnail = thumbnail.scaled(128, 128, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            *dragImage = QPixmap::fromImage(thumbnail);
        }
    }
    return data;
}

void PLDraggableImageView::mousePressEvent(QMouseEvent* event)
{
    // The event is not passed on, whether or not a drag starts.
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    QPixmap image;
    QMimeData* data = dragDataForModifiers(event->modifiers(), &image);
    if (!data)
        return;
    // The drag starts at once, the image 16 points left of and below the pointer.
    auto* drag = new QDrag(this);
    // The drag takes ownership of the data.
    drag->setMimeData(data);
    if (!image.isNull()) {
        drag->setPixmap(image);
        // A 96-high image puts the pointer at y 80; one lower than 16 is held at its top edge.
        drag->setHotSpot(QPoint(16, qMax(0, image.height() - 16)));
    }
    // Only copying is offered, so a drop target is not invited to move the downloaded file away.
    drag->exec(Qt::CopyAction);
}
