/*
 * Builds the cell's own layers and moves its text. A layer request comes in through layerForType,
 * which answers the selection layer itself, goes through noDownloadLayer for a marked photo, and
 * passes other requests to the stock cell. The mark and the title both take their height from
 * textHeight, so they move together when the text lines change. Frames are measured with y growing
 * upward.
 */
#include "grid/PLImageBrowserCell.h"

#include "grid/CGColor.h"
#include "grid/HKWOSUtils.h"
#include "grid/PLBrowserItem.h"

#include "foundation/Bundle.h"
#include "imagekit/ImageBrowserView.h"

using platform::ImageBrowserCellLayerType::Foreground;
using platform::ImageBrowserCellLayerType::Selection;
using platform::Layer;

QImage PLImageBrowserCell::noDownloadTagImage()
{
    // A missing resource leaves a null image here for good, so later calls do not look for it
    // again.
    static const QImage image = [] {
        const QString path = platform::Bundle::mainBundle().pathForResource(QStringLiteral("NoDownloadTag"),
                                                                           QStringLiteral("png"));
        return path.isEmpty() ? QImage() : QImage(path);
    }();
    return image;
}

qreal PLImageBrowserCell::textHeight() const
{
    // With y growing upward this is the gap between the cell's bottom and the bottom of the
    // photo's square: a cell at y 100 with its square at y 142 gives 42.
    return imageContainerFrame().y() - frame().y();
}

QRectF PLImageBrowserCell::noDownloadTagRect(qreal cellWidth, const QSizeF& imageSize, qreal textHeight)
{
    // The cell's width in both terms: the photo is centred in the square
    // (as wide as the cell) above the text lines.
    const qreal w = cellWidth;
    // For a cell 200 wide, a photo of 150 x 100 and text 42 high, x is 200 - 18 - 25 = 157 and y
    // is 50 + 42 = 92. The photo's right edge is at 175, so the 16-point mark ends 2 points inside
    // it and stands on its bottom edge.
    return QRectF(w - 18 - (w - imageSize.width()) / 2, (w - imageSize.height()) / 2 + textHeight, 16, 16);
}

Layer PLImageBrowserCell::noDownloadLayer() const
{
    Layer container;
    container.frame = frame();

    Layer tag;
    tag.contents = noDownloadTagImage();
    QRectF rect = noDownloadTagRect(frame().width(), imageFrame().size(), textHeight());
    if (HKWOSUtils::usingLion()) {
        // Converted to backing pixels, as that system's layers needed.
        const platform::ImageBrowserView* view = imageBrowserView();
        const qreal scale = view ? view->devicePixelRatioF() : 0.0;
        rect = view ? QRectF(rect.topLeft() * scale, rect.size() * scale) : QRectF();
    }
    tag.frame = rect;
    container.addSublayer(tag);
    return container;
}

std::optional<Layer> PLImageBrowserCell::layerForType(const QString& type) const
{
    if (type == Foreground) {
        // Only a shown photo whose owner forbids downloading gets the mark.
        if (cellState() != ImageStateReady)
            return ImageBrowserCell::layerForType(type);
        // An item of another class gives null here and, like an item without a photo, gets the
        // stock layer.
        const auto item = std::dynamic_pointer_cast<PLBrowserItem>(representedItem());
        const QMPhotoPtr photo = item ? item->photo() : nullptr;
        if (!photo || photo->canDownload())
            return ImageBrowserCell::layerForType(type);
        return noDownloadLayer();
    }
    if (type == Selection) {
        const QRectF image = imageFrame();
        Layer selection;
        selection.frame = QRectF(0, 0, image.width(), image.height());
        selection.borderColor = CGColor::myCGColor(CGColor::calibratedRGB(0.0, 0.3, 0.7, 1.0));
        selection.borderWidth = 3.0;
        selection.cornerRadius = 10.0;
        selection.backgroundColor = CGColor::myCGColor(CGColor::whiteColor(0.0, 0.25));
        return selection;
    }
    return ImageBrowserCell::layerForType(type);
}

QRectF PLImageBrowserCell::titleFrame() const
{
    // QRectF calls the smaller y its top, which here is the lower edge of the line, so moveTop
    // sets where the title's bottom stands.
    QRectF title = ImageBrowserCell::titleFrame();
    const QRectF cell = frame();
    // Its top at the square's bottom: 21 points above the cell's bottom
    // for two lines of 21.
    title.moveTop(cell.y() + textHeight() - title.height());
    // A title at x 97 in a cell at x 100 gives d = 97 - 102 = -5; both edges then move right by 5,
    // so the width stays.
    const float d = float(title.x() - (cell.x() + 2));
    if (d < 0)
        title.adjust(-d, 0, d, 0);
    return title;
}

QRectF PLImageBrowserCell::subtitleFrame() const
{
    QRectF subtitle = ImageBrowserCell::subtitleFrame();
    subtitle.moveTop(frame().y());
    return subtitle;
}

QRectF PLImageBrowserCell::selectionFrame() const
{
    return frame().adjusted(-5, -5, 5, 5);
}
