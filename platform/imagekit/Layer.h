#pragma once
// Layer: a small value type standing in for a Core Animation layer, painted by
// the image browser (ImageBrowserView) for the grid's background and a cell's
// background, selection and foreground.
//
// Geometry follows Core Animation's convention on the Mac: a layer's frame is
// given in its parent's coordinates with the origin at the parent's
// bottom-left corner and y growing upwards. Sublayers are placed inside their
// parent's bounds the same way. Painting flips y; nothing else changes.
//
// A gradient layer (gradientColors not empty) fills its bounds with a linear
// gradient from startPoint to endPoint, given in the unit square of the layer
// (y up as well), by default from the bottom edge's middle (0.5, 0) to the top
// edge's middle (0.5, 1). gradientLocations holds one stop per colour in 0..1;
// empty spreads the colours evenly.
//
// Paint order, as in Core Animation: background colour (or gradient), contents
// image (scaled to fill the bounds), sublayers in order, border on top; all of
// it clipped to the rounded bounds when cornerRadius > 0, and the whole
// multiplied by opacity.
#include <QColor>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>

class QPainter;

namespace platform {

class Layer {
public:
    QRectF frame;
    QImage contents;                 // null: none
    QColor backgroundColor;          // invalid: none
    QColor borderColor;              // invalid: none
    qreal borderWidth = 0.0;
    qreal cornerRadius = 0.0;
    qreal opacity = 1.0;
    QList<Layer> sublayers;
    QList<QColor> gradientColors;    // not empty: a gradient layer
    QList<qreal> gradientLocations;  // empty: evenly spread
    QPointF startPoint{0.5, 0.0};
    QPointF endPoint{0.5, 1.0};
    // Kept for callers that set it; the grid paints its layers at their current
    // bounds every time, so a layer always redraws when its bounds change.
    bool needsDisplayOnBoundsChange = false;

    void addSublayer(const Layer& layer) { sublayers.append(layer); }
    bool isGradient() const { return !gradientColors.isEmpty(); }
    QRectF bounds() const { return QRectF(QPointF(0, 0), frame.size()); }

    // Paints the layer at its frame inside a parent whose rectangle on the
    // painter (y down) is parentRect.
    void paint(QPainter& painter, const QRectF& parentRect) const;
    // Paints the layer with its bounds filling target (y down), ignoring the
    // frame's origin: how the grid places the layers that it is handed.
    void paintInRect(QPainter& painter, const QRectF& target) const;

    // The rectangle (y down) that a child frame (y up) takes inside a parent
    // whose painter rectangle is parentRect.
    static QRectF flippedRect(const QRectF& childFrame, const QRectF& parentRect);
};

} // namespace platform
