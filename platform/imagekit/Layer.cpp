/*
 * Draws a tree of layers onto a painter by recursion: each layer turns its y-up frame into a
 * y-down rectangle, paints itself there, then hands that same rectangle to its sublayers as their
 * parent. Painter state carries opacity and rounded clipping down the tree, so the save and
 * restore calls must stay paired.
 */
#include "imagekit/Layer.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace platform {

QRectF Layer::flippedRect(const QRectF& childFrame, const QRectF& parentRect)
{
    // A child's y is the distance between the two bottom edges. In a parent at (0, 0) of 100 by
    // 100, a child at y 20 with height 40 lands at 0 + 100 - 20 - 40 = 40.
    return QRectF(parentRect.x() + childFrame.x(),
                  parentRect.y() + parentRect.height() - childFrame.y() - childFrame.height(),
                  childFrame.width(), childFrame.height());
}

void Layer::paint(QPainter& painter, const QRectF& parentRect) const
{
    paintInRect(painter, flippedRect(frame, parentRect));
}

void Layer::paintInRect(QPainter& painter, const QRectF& target) const
{
    if (opacity <= 0.0 || target.width() < 0 || target.height() < 0)
        return;
    painter.save();
    // Multiplying by the painter's present opacity makes nesting cumulative: 0.5 inside 0.5 paints
    // at 0.25.
    painter.setOpacity(painter.opacity() * qMin<qreal>(opacity, 1.0));
    QPainterPath shape;
    const bool rounded = cornerRadius > 0.0;
    // This second save holds the clip alone, so it can be dropped before the border while the
    // opacity stays.
    painter.save();
    if (rounded) {
        shape.addRoundedRect(target, cornerRadius, cornerRadius);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setClipPath(shape, Qt::IntersectClip);
    }

    if (isGradient()) {
        // Unit-square points are y up; the painter is y down.
        const QPointF start(target.x() + startPoint.x() * target.width(),
                            target.bottom() - startPoint.y() * target.height());
        const QPointF end(target.x() + endPoint.x() * target.width(),
                          target.bottom() - endPoint.y() * target.height());
        QLinearGradient gradient(start, end);
        const qsizetype n = gradientColors.size();
        for (qsizetype i = 0; i < n; ++i) {
            // Three colours fall at 0, 0.5 and 1; a single colour would divide by zero. Locations
            // count only when there is one per colour.
            qreal at = n == 1 ? 0.0 : qreal(i) / qreal(n - 1);
            if (gradientLocations.size() == n)
                at = qBound<qreal>(0.0, gradientLocations.at(i), 1.0);
            gradient.setColorAt(at, gradientColors.at(i));
        }
        painter.fillRect(target, gradient);
    } else if (backgroundColor.isValid() && backgroundColor.alpha() > 0) {
        painter.fillRect(target, backgroundColor);
    }

    if (!contents.isNull())
        painter.drawImage(target, contents);

    for (const Layer& sublayer : sublayers)
        sublayer.paint(painter, target);
    painter.restore();

    if (borderWidth > 0.0 && borderColor.isValid()) {
        // Core Animation draws the border inside the bounds.
        const qreal half = borderWidth / 2.0;
        // The pen straddles its path, so a border of 2 is inset by 1 to stay within the target.
        // The radius shrinks by the same half to keep the outer edge on the layer's corner.
        const QRectF inner = target.adjusted(half, half, -half, -half);
        painter.setRenderHint(QPainter::Antialiasing, rounded);
        painter.setPen(QPen(borderColor, borderWidth));
        painter.setBrush(Qt::NoBrush);
        if (rounded) {
            const qreal r = qMax<qreal>(0.0, cornerRadius - half);
            painter.drawRoundedRect(inner, r, r);
        } else {
            painter.drawRect(inner);
        }
    }
    painter.restore();
}

} // namespace platform
