// Dragging photos out of the grid as promised files, and the downloads that a
// drop into a folder starts.
#include "grid/PLImageBrowserView.h"

#include "appkit/NibLoader.h"
#include "downloads/PLDownloadController.h"

#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>

namespace {
Q_LOGGING_CATEGORY(lcGridDrag, "pelorin.grid.drag")

constexpr int DragImageSide = 64;
constexpr int DragImageOffset = 16;   // from the pointer to the image's left and bottom edges

// The server's file name of a photo's largest image, or nothing.
QString serverFileName(const std::optional<QMPhotoLink>& link)
{
    return link ? QFileInfo(link->photoURL().path()).fileName() : QString();
}

} // namespace

PLDownloadController* PLImageBrowserView::downloadController()
{
    QObject* delegate = platform::NibLoader::applicationDelegate();
    PLDownloadController* controller = nullptr;
    if (delegate && delegate->metaObject()->indexOfMethod("downloadController()") >= 0)
        QMetaObject::invokeMethod(delegate, "downloadController", Qt::DirectConnection,
                                  Q_RETURN_ARG(PLDownloadController*, controller));
    return controller;
}

QPixmap PLImageBrowserView::dragImage() const
{
    // The first photo's thumbnail, fitted into the drag square, with the
    // number of photos when there are several.
    QPixmap pixmap(QSize(DragImageSide, DragImageSide) * devicePixelRatioF());
    pixmap.setDevicePixelRatio(devicePixelRatioF());
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF square(0, 0, DragImageSide, DragImageSide);

    QImage thumbnail;
    if (!itemsInDrag_.isEmpty()) {
        const PLPhotoRepresentationProxyPtr proxy = itemsInDrag_.first()->representationForSize(1);
        const QUrl url = proxy ? proxy->filePathURL() : QUrl();
        if (url.isLocalFile()) {
            QImageReader reader(url.toLocalFile());
            const QSize size = reader.size();
            if (size.isValid())
                reader.setScaledSize(size.scaled(pixmap.size(), Qt::KeepAspectRatio));
            thumbnail = reader.read();
        }
    }
    if (!thumbnail.isNull()) {
        const QSizeF fitted = QSizeF(thumbnail.size()).scaled(square.size(), Qt::KeepAspectRatio);
        const QRectF target(square.center() - QPointF(fitted.width(), fitted.height()) / 2, fitted);
        painter.setOpacity(0.8);
        painter.drawImage(target, thumbnail);
        painter.setOpacity(1.0);
    } else {
        QIcon::fromTheme(QStringLiteral("image-x-generic")).paint(&painter, square.toRect());
    }
    if (itemsInDrag_.size() > 1) {
        const QString count = QString::number(itemsInDrag_.size());
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(11);
        painter.setFont(font);
        const qreal width = qMax<qreal>(18, QFontMetricsF(font).horizontalAdvance(count) + 8);
        const QRectF badge(DragImageSide - width, 0, width, 18);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(220, 40, 40));
        painter.drawRoundedRect(badge, 9, 9);
        painter.setPen(Qt::white);
        painter.drawText(badge, Qt::AlignCenter, count);
    }
    return pixmap;
}

void PLImageBrowserView::dragPromisedFilesOfSelection(QMouseEvent* event)
{
    QList<PLBrowserItemPtr> items;
    if (platform::ImageBrowserDataSource* source = dataSource())
        for (int index : selectionIndexes())
            if (auto item = std::dynamic_pointer_cast<PLBrowserItem>(source->imageBrowserItemAtIndex(this, index)))
                items.append(item);
    if (items.isEmpty()) {
        platform::ImageBrowserView::mouseMoveEvent(event);
        return;
    }
    itemsInDrag_ = items;
    event->accept();

    platform::PromisedFileDrag drag(this, this, {QStringLiteral("jpg")});
    const QString name = serverFileName(items.first()->photo()->photoSizeLinks().largestAvailablePhotoLink());
    if (!name.isEmpty())
        drag.setSuggestedFileName(name);
    drag.setPixmap(dragImage());
    // The pointer stands 16 points in from the image's left and bottom edges.
    drag.setHotSpot(QPoint(DragImageOffset, DragImageSide - DragImageOffset));
    drag.exec(Qt::CopyAction);
    // The button went up inside the drag: the press is over.
    dragSelectInProgress_ = false;
}

QStringList PLImageBrowserView::namesOfPromisedFilesDroppedAtDestination(const QString& dropFolder)
{
    const QList<PLBrowserItemPtr> items = std::exchange(itemsInDrag_, {});
    PLDownloadController* controller = downloadController();
    if (!controller) {
        qCWarning(lcGridDrag) << "no download controller to take the dropped photos";
        return {};
    }
    QStringList names;
    for (const PLBrowserItemPtr& item : items) {
        const QMPhotoPtr photo = item->photo();
        const std::optional<QMPhotoLink> largest = photo->photoSizeLinks().largestAvailablePhotoLink();
        const PLPhotoRepresentationProxyPtr thumbnail = item->representationForSize(1);
        // The owner's permission is the download engine's to check: a
        // forbidden photo ends as refused in the downloads window.
        controller->downloadPhoto(photo, largest ? largest->conceptualSize() : 0,
                                  thumbnail ? thumbnail->filePathURL() : QUrl(), dropFolder, nullptr);
        if (const QString name = serverFileName(largest); !name.isEmpty())
            names.append(name);
    }
    return names;
}
