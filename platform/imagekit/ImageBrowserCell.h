#pragma once
// ImageBrowserCell: one cell of the image browser (ImageBrowserView), made by
// the view's newCellForRepresentedItem for each item that it shows.
//
// Geometry: every rectangle a cell answers is in the grid's coordinates,
// which follow the Cocoa convention: the origin lies at the bottom-left corner
// of the grid's whole content and y grows upwards (a cell's title lies at a
// smaller y than its image). The view flips y only when it paints, so a
// cell's arithmetic can be written and tested as it stands. The view converts
// between these coordinates and its viewport's (convertPointFromViewport and
// friends).
//
// A cell is laid out from top to bottom as: the image container (a square as
// wide as the cell, the image fitted and centred in it), then the title line,
// then the subtitle line at the very bottom (each only when the view's
// cellsStyleMask shows it).
//
// Subclasses may override the frames and layerForType; they read cellState,
// frame, imageFrame, representedItem and imageBrowserView from here. Cells
// are used on the main thread only.
#include "imagekit/ImageBrowserItem.h"
#include "imagekit/Layer.h"

#include <QImage>
#include <QRectF>
#include <QStaticText>
#include <QString>

#include <memory>
#include <optional>

namespace platform {

class ImageBrowserView;

// The layer types that layerForType is asked for.
namespace ImageBrowserCellLayerType {
inline const QString Background = QStringLiteral("IKImageBrowserCellBackgroundLayer");
inline const QString Foreground = QStringLiteral("IKImageBrowserCellForegroundLayer");
inline const QString Selection = QStringLiteral("IKImageBrowserCellSelectionLayer");
inline const QString PlaceHolder = QStringLiteral("IKImageBrowserCellPlaceHolderLayer");
} // namespace ImageBrowserCellLayerType

class ImageBrowserCell {
public:
    enum CellState {
        ImageStateNoImage = 0,   // no image shown yet (none on disk, or still decoding)
        ImageStateInvalid = 1,   // the image could not be read, or an older version is still shown
        ImageStateReady = 2,     // the item's current image is shown
    };

    ImageBrowserCell();
    virtual ~ImageBrowserCell();
    ImageBrowserCell(const ImageBrowserCell&) = delete;
    ImageBrowserCell& operator=(const ImageBrowserCell&) = delete;

    CellState cellState() const { return state_; }
    bool isSelected() const { return selected_; }
    std::shared_ptr<ImageBrowserItem> representedItem() const { return item_; }
    int indexOfRepresentedItem() const { return index_; }
    // The view that shows the cell; null before the view has taken it.
    ImageBrowserView* imageBrowserView() const { return view_; }

    // The cell's rectangle in the grid.
    QRectF frame() const { return frame_; }
    // The square that holds the image: the top of the cell.
    virtual QRectF imageContainerFrame() const;
    // The image fitted into the container, keeping its aspect ratio; a square
    // while the image's size is not known yet.
    virtual QRectF imageFrame() const;
    // The title's line, as wide as the title's text (at most the cell's width)
    // and centred; empty height when titles are not shown.
    virtual QRectF titleFrame() const;
    // The subtitle's line at the bottom of the cell, laid out like the title.
    virtual QRectF subtitleFrame() const;
    // Where the stock selection highlight is drawn: around the image.
    virtual QRectF selectionFrame() const;

    // A layer to paint for the given type, or nothing (the stock drawing).
    // The view places the layer it is given: a background or foreground
    // layer's bounds start at the cell frame's origin, a selection layer's at
    // the image frame's origin and a placeholder layer's at the image
    // container's; only the size of the layer's frame is used. Its sublayers
    // lie inside it in Core Animation's coordinates (y up). The view asks
    // each time it paints the cell: the selection layer while the cell is
    // selected (instead of the stock highlight), the placeholder while there
    // is no image, the background and foreground layers always.
    virtual std::optional<Layer> layerForType(const QString& type) const;

    // The size of the image shown (in image pixels); invalid before there is one.
    QSize imageSize() const { return image_.size(); }

private:
    friend class ImageBrowserView;
    friend struct ImageBrowserViewPrivate;

    QRectF textLineFrame(const QString& text, qreal y, qreal height, int which) const;

    ImageBrowserView* view_ = nullptr;
    std::shared_ptr<ImageBrowserItem> item_;
    int index_ = -1;
    QRectF frame_;
    CellState state_ = ImageStateNoImage;
    bool selected_ = false;

    // What is shown and what is wanted (cache keys: uid, version, pixel size).
    QString uid_;
    QImage image_;
    QString imageKey_;
    quint64 imageVersion_ = 0;
    bool hasImage_ = false;
    QString wantedKey_;
    quint64 wantedVersion_ = 0;   // the item's version that wantedKey_ reads

    // Texts as last measured, and as last laid out for painting.
    struct TextCache {
        QString text;
        qreal textWidth = 0;
        int fontSerial = -1;
        QString paintedText;
        qreal paintedWidth = -1;
        int paintedSerial = -1;
        bool paintedHighlighted = false;
        QStaticText laidOut;
    };
    mutable TextCache title_;
    mutable TextCache subtitle_;
};

} // namespace platform
