// The application's main window class.
#include "framework/MVMainWindow.h"

#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QScreen>

#include "appkit/CurrentEvent.h"
#include "appkit/NibLoader.h"

namespace {
// Both times are in seconds; setFrame turns them into 50 ms and 1000 ms.
constexpr double NormalResizeTime = 0.05;
constexpr double SlowResizeTime = 1.0;
} // namespace

MVMainWindow::MVMainWindow(QWidget* parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags)
{
}

MVMainWindow::~MVMainWindow() = default;

double MVMainWindow::animationResizeTime(const QRect& newFrame) const
{
    // The modifiers of the application's current event; all clear before
    // the first one. Other modifiers do not matter.
    return platform::CurrentEvent::modifierFlags().testFlag(platform::CurrentEvent::Shift) ? SlowResizeTime
                                                                                          : NormalResizeTime;
}

void MVMainWindow::setFrame(const QRect& frame, bool display, bool animate)
{
    // A running change is stopped before the new one reads geometry(), so the window carries on
    // from where it has got to. Stopped midway, the old animation does not emit finished, and
    // frameAnimationFinished is not sent for it.
    if (animation_) {
        animation_->stop();
        delete animation_;
    }
    // A hidden window takes the frame at once. This path does not emit frameAnimationFinished.
    if (!animate || !isVisible()) {
        setGeometry(frame);
        if (display)
            repaint();
        return;
    }
    auto* animation = new QPropertyAnimation(this, "geometry", this);
    // animationResizeTime is virtual, so an override may return 0 or less; the duration is still
    // at least 1 ms.
    animation->setDuration(qMax(1, qRound(animationResizeTime(frame) * 1000.0)));
    animation->setStartValue(geometry());
    animation->setEndValue(frame);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation, &QPropertyAnimation::finished, this, [this, animation, frame] {
        setGeometry(frame);
        // The animation is still emitting finished here, so it must not be deleted directly.
        // animation_ is a QPointer and clears itself once the object is gone.
        animation->deleteLater();
        Q_EMIT frameAnimationFinished();
    });
    animation_ = animation;
    animation->start();
}

bool MVMainWindow::isAnimatingFrame() const
{
    // A finished animation lives on until its deferred deletion, so a set pointer alone does not
    // mean that it runs.
    return animation_ && animation_->state() == QAbstractAnimation::Running;
}

void MVMainWindow::zoom()
{
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The second call of a pair goes back to the frame saved by the first.
    if (zoomed_ && userFrame_.isValid()) {
        zoomed_ = false;
        setFrame(userFrame_, true, true);
        return;
    }
    userFrame_ = geometry();
    // The largest frame whose decorations still fit the visible area.
    const QRect available = screen->availableGeometry();
    // Widths of the window decorations on each side. With 2 pixels left, right and below and 30
    // above, an available area of 1920x1050 at (0,0) leaves a target of 1916x1018 at (2,30).
    const QMargins decorations(geometry().left() - frameGeometry().left(),
                               geometry().top() - frameGeometry().top(),
                               frameGeometry().right() - geometry().right(),
                               frameGeometry().bottom() - geometry().bottom());
    QRect target = available.marginsRemoved(decorations);
    // The minimum is applied last, so it wins over both the maximum and the screen's area. The top
    // left corner stays where it is.
    target.setSize(target.size().boundedTo(maximumSize()).expandedTo(minimumSize()));
    zoomed_ = true;
    setFrame(target, true, true);
}

void MVRegisterNibClasses()
{
    if (!platform::NibLoader::isWidgetClassRegistered(QStringLiteral("MVMainWindow")))
        platform::NibLoader::registerWidgetClass<MVMainWindow>(QStringLiteral("MVMainWindow"));
}
