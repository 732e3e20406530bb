/*
 * Places and paints a frameless window that holds a borrowed view and points an arrow at an
 * anchor. relayout() is the centre: construction, the setters, orderFront() and moves of the
 * attached window lead to it, and it derives the local geometry and outline that paintEvent() and
 * the global getters read. It works in screen coordinates until the frame is known, then shifts
 * body and tip to local ones. Compositing is asked about once, at construction, and decides
 * between translucency and an opaque, masked window.
 */
#include "components/AttachedWindow.h"

#include "components/PromisedFileDragXcb.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QtMath>

namespace platform {

AttachedWindow::AttachedWindow(QWidget* view, const QPoint& point, QWidget* window, Side side, qreal distance)
    : QWidget(window ? window->window() : nullptr,
              Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint),
      view_(view), window_(window), point_(point), side_(side), distance_(distance),
      backgroundColor_(QColor::fromRgbF(0.1f, 0.1f, 0.1f, 0.75f)), borderColor_(Qt::white)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    composited_ = xcbsupport::compositingActive();
    if (composited_)
        setAttribute(Qt::WA_TranslucentBackground);
    if (view_) {
        // relayout() sizes the body from the view's current size, so a view never given one takes
        // its size hint, or its minimum size where that is larger.
        if (!view_->testAttribute(Qt::WA_Resized))
            view_->resize(view_->sizeHint().expandedTo(view_->minimumSize()));
        view_->setParent(this);
        view_->show();
    }
    if (window_)
        window_->window()->installEventFilter(this);
    // Like a child window, the pop-over does not stand over other
    // applications' windows: it steps aside while the application is
    // inactive and comes back with it.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) {
            // Only a pop-over on show is marked, so one taken away by orderOut() does not return
            // on activation. hide() is called directly because orderOut() would clear the mark.
            if (QWidget::isVisible()) {
                hiddenWhileInactive_ = true;
                hide();
            }
        } else if (hiddenWhileInactive_) {
            hiddenWhileInactive_ = false;
            orderFront();
        }
    });
    relayout();
}

AttachedWindow::~AttachedWindow()
{
    // The view outlives its pop-over.
    if (view_ && view_->parentWidget() == this) {
        view_->hide();
        // ~QWidget deletes the children it still has, so the view must be detached before that
        // runs.
        view_->setParent(nullptr);
    }
}

void AttachedWindow::orderFront()
{
    relayout();
    show();
    raise();
}

void AttachedWindow::orderOut()
{
    hiddenWhileInactive_ = false;
    hide();
}

void AttachedWindow::setPoint(const QPoint& point)
{
    point_ = point;
    relayout();
}

#define ATTACHED_SETTER(name, member, type) \
    void AttachedWindow::name(type value)   \
    {                                       \
        member = value;                     \
        relayout();                         \
    }
ATTACHED_SETTER(setBackgroundColor, backgroundColor_, const QColor&)
ATTACHED_SETTER(setBorderColor, borderColor_, const QColor&)
ATTACHED_SETTER(setBorderWidth, borderWidth_, qreal)
ATTACHED_SETTER(setViewMargin, viewMargin_, qreal)
ATTACHED_SETTER(setArrowBaseWidth, arrowBaseWidth_, qreal)
ATTACHED_SETTER(setArrowHeight, arrowHeight_, qreal)
ATTACHED_SETTER(setCornerRadius, cornerRadius_, qreal)
ATTACHED_SETTER(setHasArrow, hasArrow_, bool)
ATTACHED_SETTER(setDrawsShadow, drawsShadow_, bool)
#undef ATTACHED_SETTER

QPointF AttachedWindow::arrowTipGlobal() const
{
    return tip_ + QPointF(geometry().topLeft());
}

QRectF AttachedWindow::bodyGlobal() const
{
    return body_.translated(QPointF(geometry().topLeft()));
}

void AttachedWindow::relayout()
{
    const QSize content = view_ ? view_->size() : QSize(0, 0);
    // With the defaults the inset is 2 + 2 = 4, so a 100 by 50 view gives a body of 108 by 58;
    // without a view the body is 8 by 8.
    const qreal inset = borderWidth_ + viewMargin_;
    const qreal bw = content.width() + 2 * inset;
    const qreal bh = content.height() + 2 * inset;
    const qreal length = hasArrow_ ? arrowHeight_ : 0;
    const QPointF anchor = window_ ? QPointF(window_->mapToGlobal(point_)) : QPointF(point_);

    QPointF tip;
    QRectF body;
    switch (side_) {
    case Right:
        tip = anchor + QPointF(distance_, 0);
        body = QRectF(tip.x() + length, anchor.y() - bh / 2, bw, bh);
        break;
    case Left:
        tip = anchor - QPointF(distance_, 0);
        body = QRectF(tip.x() - length - bw, anchor.y() - bh / 2, bw, bh);
        break;
    case Below:
        tip = anchor + QPointF(0, distance_);
        body = QRectF(anchor.x() - bw / 2, tip.y() + length, bw, bh);
        break;
    case Above:
        tip = anchor - QPointF(0, distance_);
        body = QRectF(anchor.x() - bw / 2, tip.y() - length - bh, bw, bh);
        break;
    }

    // Near a screen edge the body slides along its side, as far as the arrow
    // can still meet it beside the rounded corners.
    QScreen* screen = QGuiApplication::screenAt(anchor.toPoint());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRectF available = screen->availableGeometry();
        // The least distance along the side between the tip and either end of the body: 20 / 2 + 8
        // + 2 = 20 with the defaults.
        const qreal slack = (hasArrow_ ? arrowBaseWidth_ / 2 : 0) + cornerRadius_ + borderWidth_;
        if (side_ == Left || side_ == Right) {
            // qMax keeps the upper limit from falling below the lower one when the body is taller
            // than the screen; its top then goes to the screen's top.
            qreal top = qBound(available.top(), body.top(), qMax(available.top(), available.bottom() - bh));
            // The limits of this second clamp would cross in a body shorter than 2 * slack, which
            // therefore stays centred. Coming last, it puts the arrow before the screen: with a
            // screen top of 0, a tip at y 10, slack 20 and height 58, the first clamp turns -19
            // into 0 and this one, allowing -28 to -10, gives -10.
            if (bh >= 2 * slack)
                top = qBound(tip.y() + slack - bh, top, tip.y() - slack);
            else
                top = body.top();
            body.moveTop(top);
        } else {
            qreal left = qBound(available.left(), body.left(), qMax(available.left(), available.right() - bw));
            if (bw >= 2 * slack)
                left = qBound(tip.x() + slack - bw, left, tip.x() - slack);
            else
                left = body.left();
            body.moveLeft(left);
        }
    }

    shadowPadding_ = drawsShadow_ && composited_ ? 10 : 0;
    // united() ignores a rectangle of no size, so the tip is given a tiny one to count.
    QRectF all = body.united(QRectF(tip, QSizeF(0.001, 0.001)));
    // The 2 extra below make room for the shadow's downward offset in paintEvent().
    all.adjust(-shadowPadding_, -shadowPadding_, shadowPadding_, shadowPadding_ + 2);
    const QRect frame(QPoint(qFloor(all.left()), qFloor(all.top())), QPoint(qCeil(all.right()), qCeil(all.bottom())));
    const QPointF origin = frame.topLeft();
    body_ = body.translated(-origin);
    tip_ = tip - origin;

    // The outline: the rounded body and the arrow, the border drawn inside.
    const qreal half = borderWidth_ / 2;
    QPainterPath path;
    // A pen straddles its path, so the path runs half a border width inside the body's edge.
    path.addRoundedRect(body_.adjusted(half, half, -half, -half), cornerRadius_, cornerRadius_);
    if (hasArrow_) {
        const qreal w = arrowBaseWidth_ / 2;
        // The arrow's base lies 1 inside the body's path, so that the two shapes overlap and unite
        // without an inner edge.
        QPolygonF arrow;
        switch (side_) {
        case Right:
            arrow << QPointF(body_.left() + half + 1, tip_.y() - w) << QPointF(tip_.x() + half, tip_.y())
                  << QPointF(body_.left() + half + 1, tip_.y() + w);
            break;
        case Left:
            arrow << QPointF(body_.right() - half - 1, tip_.y() - w) << QPointF(tip_.x() - half, tip_.y())
                  << QPointF(body_.right() - half - 1, tip_.y() + w);
            break;
        case Below:
            arrow << QPointF(tip_.x() - w, body_.top() + half + 1) << QPointF(tip_.x(), tip_.y() + half)
                  << QPointF(tip_.x() + w, body_.top() + half + 1);
            break;
        case Above:
            arrow << QPointF(tip_.x() - w, body_.bottom() - half - 1) << QPointF(tip_.x(), tip_.y() - half)
                  << QPointF(tip_.x() + w, body_.bottom() - half - 1);
            break;
        }
        arrow << arrow.first();
        QPainterPath arrowPath;
        arrowPath.addPolygon(arrow);
        path = path.united(arrowPath);
    }
    outline_ = path.simplified();

    // A view that a newer pop-over has taken over is that one's to place.
    if (view_ && view_->parentWidget() == this)
        view_->setGeometry(QRect((body_.topLeft() + QPointF(inset, inset)).toPoint(), content));
    setGeometry(frame);
    if (!composited_) {
        QPainterPath shape = outline_;
        if (borderWidth_ > 0) {
            // The outline is the middle line of the border, so the border's outer half has to be
            // added to the mask.
            QPainterPathStroker stroker;
            stroker.setWidth(borderWidth_);
            shape = shape.united(stroker.createStroke(outline_));
        }
        setMask(QRegion(shape.toFillPolygon().toPolygon()));
    }
    // A new colour leaves the geometry as it was, which brings no paint event by itself.
    update();
}

void AttachedWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (shadowPadding_ > 0) {
        // A soft shadow: the outline widened in steps of falling strength.
        const QPainterPath shadow = outline_.translated(0, 2);
        const int steps = int(shadowPadding_);
        // With 10 steps each stroke has alpha 4 and the pens run from 20 down to 2 wide: a point
        // just outside the outline is covered by all ten, one nearly 10 away by the widest alone.
        for (int i = steps; i > 0; --i) {
            QColor colour(0, 0, 0, qMax(1, 40 / steps));
            painter.setPen(QPen(colour, 2.0 * i, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(shadow);
        }
        // Source mode overwrites instead of blending, which clears the shadow from the inside;
        // left there, it would darken a translucent fill.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillPath(outline_, Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    // Without a compositing manager nothing shows through: the colour is
    // laid on opaque, as dark as it is meant to look.
    QColor fill = backgroundColor_;
    if (!composited_)
        fill.setAlpha(255);
    painter.fillPath(outline_, fill);
    if (borderWidth_ > 0) {
        painter.setPen(QPen(borderColor_, borderWidth_, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(outline_);
    }
}

bool AttachedWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (window_ && watched == window_->window()) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            relayout();
            break;
        case QEvent::Hide:
            // Clearing the mark keeps a later activation from showing the pop-over without its
            // window; after this it takes an orderFront() to bring it back.
            hiddenWhileInactive_ = false;
            hide();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace platform
