#pragma once
// The result grid's cell. Beyond the stock cell it
//   - marks a photo whose owner does not allow downloading with the small
//     "NoDownloadTag" image at the lower right of the photo, once the photo
//     is shown (the foreground layer);
//   - draws its own selection: a rounded blue frame over a dimmed photo;
//   - puts the title right under the photo's square, never letting it start
//     left of the cell's x + 2, keeps the subtitle at the bottom, and lets
//     the selection reach 5 points beyond the cell.
// The figures were first drawn for cells whose two text lines are 42 points
// high together, 21 each (the mark 42 points above the bottom, under a photo
// centred in its square; the title 21 points above the bottom); here they
// follow the cell's own text lines, and give those figures for such a cell.
// Every other layer is the stock cell's. Main thread only, like every cell.
#include "imagekit/ImageBrowserCell.h"

#include <QImage>

class PLImageBrowserCell : public platform::ImageBrowserCell {
public:
    PLImageBrowserCell() = default;

    std::optional<platform::Layer> layerForType(const QString& type) const override;
    QRectF titleFrame() const override;
    QRectF subtitleFrame() const override;
    QRectF selectionFrame() const override;

    // Where the no-download mark stands inside the cell (y up from the
    // cell's bottom): at the lower right of a photo of size imageSize,
    // centred in the square of a cell cellWidth wide whose text lines under
    // the square are textHeight high.
    static QRectF noDownloadTagRect(qreal cellWidth, const QSizeF& imageSize, qreal textHeight = 42);
    // The height of the text lines under the photo's square.
    qreal textHeight() const;
    // The resource "NoDownloadTag", read once; null when it is missing.
    static QImage noDownloadTagImage();

private:
    platform::Layer noDownloadLayer() const;
};
