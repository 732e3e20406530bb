#pragma once
// ImageBrowserLayout: where ImageBrowserView puts its cells, as pure geometry
// that needs no widget. The same metrics always give the same grid, so the
// layout is tested on its own.
//
// Cells fill rows from the top, as many columns as fit with Spacing between
// and around them; the gaps between the columns widen so that a row spans
// the width. Every cell is a square image area above its title and subtitle
// lines. The content is at least as tall as the viewport.
//
// Frames and points are in the grid's coordinates (Cocoa's: origin at the
// bottom-left of the whole content, y up). Bands (rangeBetween) are measured
// from the content's top, y down, as the vertical scroll bar measures them.
#include <QList>
#include <QPair>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace platform {

class ImageBrowserLayout {
public:
    static constexpr qreal Spacing = 10.0;   // between cells and around them
    static constexpr qreal TextGap = 2.0;    // added to each text line's height

    struct Metrics {
        QSizeF viewport;
        // 0 .. 1 between the smallest and the largest image sides; values
        // outside are laid out as 0 or 1, a value that is not finite as 0.5.
        float zoomValue = 0.5f;
        qreal minimumImageSide = 48.0;
        qreal maximumImageSide = 512.0;
        // The line heights of the title and subtitle fonts; 0: no such line.
        qreal titleFontHeight = 0;
        qreal subtitleFontHeight = 0;
        int count = 0;
    };

    ImageBrowserLayout() = default;
    explicit ImageBrowserLayout(const Metrics& metrics);

    int count = 0;
    int columns = 1;
    int rows = 0;
    qreal cellWidth = 0;
    qreal cellHeight = 0;
    qreal imageSide = 0;
    qreal titleHeight = 0;
    qreal subtitleHeight = 0;
    qreal horizontalGap = 0;
    qreal rowPitch = 0;
    qreal topMargin = 0;
    qreal contentWidth = 0;
    qreal contentHeight = 0;

    // The frame of an item; empty outside the items.
    QRectF frameAt(int index) const;
    // The items of the rows that the band from top to bottom crosses, as
    // [first, last]; first > last when there are none.
    QPair<int, int> rangeBetween(qreal top, qreal bottom) const;
    // The items whose frames meet the rectangle, ascending.
    QList<int> indexesInRect(const QRectF& gridRect) const;
    // The item under the point, or -1 between items.
    int indexAtPoint(const QPointF& gridPoint) const;
    // The band (from the content's top, y down) that shows the item with a
    // margin of Spacing above and below.
    QPair<qreal, qreal> bandShowing(int index) const;
};

} // namespace platform
