/*
 * Turns viewport size, zoom and item count into a grid once, in the constructor; the other methods
 * only do arithmetic on the resulting fields. Rows are counted from the content's top, so frameAt
 * flips its result to y up, and indexesInRect and bandShowing flip back through contentHeight. New
 * metrics need a new layout object.
 */
#include "imagekit/ImageBrowserLayout.h"

#include <QtGlobal>

#include <cmath>

namespace platform {

ImageBrowserLayout::ImageBrowserLayout(const Metrics& m)
{
    const qreal vw = m.viewport.width();
    const qreal vh = m.viewport.height();
    const float zoom = std::isfinite(m.zoomValue) ? qBound(0.0f, m.zoomValue, 1.0f) : 0.5f;
    count = m.count;
    imageSide = std::round(m.minimumImageSide + zoom * (m.maximumImageSide - m.minimumImageSide));
    if (m.titleFontHeight > 0)
        titleHeight = std::ceil(m.titleFontHeight) + TextGap;
    if (m.subtitleFontHeight > 0)
        subtitleHeight = std::ceil(m.subtitleFontHeight) + TextGap;
    cellWidth = imageSide;
    cellHeight = imageSide + titleHeight + subtitleHeight;
    // A row of n cells needs n * (cellWidth + Spacing) + Spacing. With vw 500 and cells 100 wide,
    // floor(490 / 110) gives 4 columns, and the gap becomes (500 - 400) / 5 = 20.
    columns = qMax(1, int(std::floor((vw - Spacing) / (cellWidth + Spacing))));
    horizontalGap = qMax(Spacing, (vw - columns * cellWidth) / (columns + 1));
    if (columns == 1 && vw < cellWidth + 2 * Spacing)
        horizontalGap = Spacing;
    rowPitch = cellHeight + Spacing;
    topMargin = Spacing;
    // Rounds up: 10 items in 4 columns give 13 / 4 = 3 rows.
    rows = count == 0 ? 0 : (count + columns - 1) / columns;
    contentWidth = qMax(vw, horizontalGap * 2 + cellWidth);
    contentHeight = qMax(vh, topMargin + rows * rowPitch);
}

QRectF ImageBrowserLayout::frameAt(int index) const
{
    if (index < 0 || index >= count)
        return {};
    const int row = index / columns;
    const int column = index % columns;
    const qreal x = horizontalGap + column * (cellWidth + horizontalGap);
    const qreal top = topMargin + row * rowPitch;   // from the content's top, y down
    // With contentHeight 500, top 10 and cellHeight 100, y is 390, the cell's lower edge.
    return QRectF(x, contentHeight - top - cellHeight, cellWidth, cellHeight);
}

QPair<int, int> ImageBrowserLayout::rangeBetween(qreal top, qreal bottom) const
{
    // Must come before the division: rowPitch is 0 in a default layout.
    if (count == 0)
        return {0, -1};
    const int firstRow = qMax(0, int(std::floor((top - topMargin) / rowPitch)));
    const int lastRow = qMin(rows - 1, int(std::floor((bottom - topMargin) / rowPitch)));
    if (lastRow < firstRow)
        return {0, -1};
    // The last row may be short: with 10 items in 4 columns, row 2 ends at 9, not 11.
    return {firstRow * columns, qMin(count - 1, (lastRow + 1) * columns - 1)};
}

QList<int> ImageBrowserLayout::indexesInRect(const QRectF& gridRect) const
{
    QList<int> found;
    if (count == 0 || gridRect.isNull())
        return found;
    const QRectF r = gridRect.normalized();
    const qreal top = contentHeight - (r.y() + r.height());
    const qreal bottom = contentHeight - r.y();
    const int firstRow = qMax(0, int(std::floor((top - topMargin) / rowPitch)));
    const int lastRow = qMin(rows - 1, int(std::floor((bottom - topMargin) / rowPitch)));
    const qreal pitch = cellWidth + horizontalGap;
    const int firstColumn = qMax(0, int(std::floor((r.x() - horizontalGap) / pitch)));
    const int lastColumn = qMin(columns - 1, int(std::floor((r.x() + r.width() - horizontalGap) / pitch)));
    for (int row = firstRow; row <= lastRow; ++row)
        for (int column = firstColumn; column <= lastColumn; ++column) {
            const int index = row * columns + column;
            // The row and column bounds count the gap after a cell as part of it, so the frame
            // itself is tested too; the count test skips the empty slots of the last row.
            if (index < count && frameAt(index).intersects(r))
                found.append(index);
        }
    return found;
}

int ImageBrowserLayout::indexAtPoint(const QPointF& point) const
{
    // QRectF::intersects is false for a rectangle without area, so the point is given a tiny one.
    const QList<int> hits = indexesInRect(QRectF(point, QSizeF(0.001, 0.001)));
    for (int index : hits)
        if (frameAt(index).contains(point))
            return index;
    return -1;
}

QPair<qreal, qreal> ImageBrowserLayout::bandShowing(int index) const
{
    const QRectF frame = frameAt(index);
    return {contentHeight - (frame.y() + frame.height()) - Spacing, contentHeight - frame.y() + Spacing};
}

} // namespace platform
