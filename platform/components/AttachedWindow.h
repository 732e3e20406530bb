#pragma once
// An attached window: a borderless pop-over that shows a view beside a point
// of another window, with an arrow whose tip touches the point (or stands
// the given distance from it). It never takes the keyboard, it follows its
// parent window when that window moves, hides with it, and steps aside
// while the application is not active.
//
//   auto* popover = new AttachedWindow(inspectorView, anchor, searchWindow,
//                                      AttachedWindow::Right, 0);
//   popover->orderFront();
//   ...
//   popover->orderOut();
//   delete popover;   // the view is handed back, hidden and parentless
//
// The point is in the coordinates of the given widget (usually the window
// itself: origin at the top left of its client area, y growing downwards).
// Side Right puts the pop-over to the right of the point, Left to its left,
// both vertically centred on the point; Above and Below centre it
// horizontally. The sides are numbered as AppKit's rectangle edges of a y-up
// window (min-x 0, min-y 1, max-x 2, max-y 3), so a stored edge value reads
// the same here. Near a screen edge the body slides along the side to stay
// on the screen while the arrow keeps touching the point.
//
// The standard look: background white 0.1 at alpha 0.75, a white border 2
// points wide, 2 points of margin around the view, an arrow 20 points wide at
// its base and 16 long, corners of radius 8, and a shadow (where a
// compositing manager runs; otherwise the window is shaped to its outline).
//
// The view is not owned: it lives inside the pop-over while it is shown and
// goes back to being a hidden widget without parent when the pop-over is
// destroyed, so one view can serve pop-over after pop-over. A newer pop-over
// made with the same view takes it over; the older one leaves it alone from
// then on. A pop-over is a child of its window and goes with it: hold it in
// a QPointer when the window may go first.
#include <QColor>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

namespace platform {

class AttachedWindow : public QWidget {
    Q_OBJECT
public:
    enum Side { Left = 0, Below = 1, Right = 2, Above = 3 };
    Q_ENUM(Side)

    AttachedWindow(QWidget* view, const QPoint& point, QWidget* window, Side side, qreal distance);
    ~AttachedWindow() override;

    void orderFront();
    void orderOut();

    QWidget* view() const { return view_; }
    QWidget* attachedToWindow() const { return window_; }
    Side side() const { return side_; }
    qreal distance() const { return distance_; }
    QPoint point() const { return point_; }
    // Moves the anchor (in the attached widget's coordinates).
    void setPoint(const QPoint& point);

    // The look; each setter lays the pop-over out again.
    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor& color);
    QColor borderColor() const { return borderColor_; }
    void setBorderColor(const QColor& color);
    qreal borderWidth() const { return borderWidth_; }
    void setBorderWidth(qreal width);
    qreal viewMargin() const { return viewMargin_; }
    void setViewMargin(qreal margin);
    qreal arrowBaseWidth() const { return arrowBaseWidth_; }
    void setArrowBaseWidth(qreal width);
    qreal arrowHeight() const { return arrowHeight_; }
    void setArrowHeight(qreal height);
    qreal cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(qreal radius);
    bool hasArrow() const { return hasArrow_; }
    void setHasArrow(bool hasArrow);
    bool drawsShadow() const { return drawsShadow_; }
    void setDrawsShadow(bool shadow);

    // Geometry, in global (screen) coordinates: where the arrow's tip is and
    // the rectangle of the body (the rounded part without the arrow).
    QPointF arrowTipGlobal() const;
    QRectF bodyGlobal() const;
    // The outline that is painted, in this widget's coordinates.
    QPainterPath outline() const { return outline_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayout();

    QPointer<QWidget> view_;
    QPointer<QWidget> window_;
    QPoint point_;
    Side side_;
    qreal distance_;

    QColor backgroundColor_;
    QColor borderColor_;
    qreal borderWidth_ = 2;
    qreal viewMargin_ = 2;
    qreal arrowBaseWidth_ = 20;
    qreal arrowHeight_ = 16;
    qreal cornerRadius_ = 8;
    bool hasArrow_ = true;
    bool drawsShadow_ = true;
    bool composited_ = false;
    bool hiddenWhileInactive_ = false;

    qreal shadowPadding_ = 0;
    QRectF body_;       // local
    QPointF tip_;       // local
    QPainterPath outline_;
};

} // namespace platform
