#include "downloads/PLDraggableImageView.h"

#include <QApplication>
#include <QDrag>
#include <QFontMetrics>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

#include "downloads/PLDownloadCollectionViewItem.h"
#include "foundation/Bundle.h"

namespace {

// The image "AttributionDragImage", or a small text badge when the
// resources have none.
QPixmap attributionDragImage()
{
    const QString path = platform::Bundle::mainBundle().pathForResource(QStringLiteral("AttributionDragImage"), QStringLiteral("png"));
    QPixmap pixmap;
    if (!path.isEmpty() && pixmap.load(path))
        return pixmap;
    const QString text = QStringLiteral("\u00A9 Attribution");
    const QFontMetrics metrics(QApplication::font());
    pixmap = QPixmap(metrics.horizontalAdvance(text) + 12, metrics.height() + 8);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(255, 255, 255, 220));
    painter.setPen(QColor(0, 0, 0, 160));
    painter.drawRoundedRect(pixmap.rect().adjusted(0, 0, -1, -1), 4, 4);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, text);
    return pixmap;
}

} // namespace

PLDraggableImageView::PLDraggableImageView(QWidget* parent) : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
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
        setPixmap(QPixmap());
        return;
    }
    const qreal ratio = devicePixelRatioF();
    QImage scaled = image_;
    if (image_.width() > width() * ratio || image_.height() > height() * ratio)
        scaled = image_.scaled(size() * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmap pixmap = QPixmap::fromImage(scaled);
    pixmap.setDevicePixelRatio(ratio);
    setPixmap(pixmap);
}

QMimeData* PLDraggableImageView::dragDataForModifiers(Qt::KeyboardModifiers modifiers, QPixmap* dragImage) const
{
    if (!item_)
        return nullptr;
    PLDownloadRecordPtr record = item_->representedObject();
    if (!record || !record->completed() || !item_->verifyThatRepresentedFilePathStillExists())
        return nullptr;
    auto* data = new QMimeData;
    if (modifiers & Qt::AltModifier) {
        data->setText(item_->attributionString());
        if (dragImage)
            *dragImage = attributionDragImage();
    } else {
        data->setUrls({QUrl::fromLocalFile(record->downloadFileReference()->currentPath())});
        if (dragImage) {
            QImage thumbnail = record->thumbnail();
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
    drag->setMimeData(data);
    if (!image.isNull()) {
        drag->setPixmap(image);
        drag->setHotSpot(QPoint(16, qMax(0, image.height() - 16)));
    }
    drag->exec(Qt::CopyAction);
}
