// The hover inspector: while it is on, the pointer's moves over the result
// grid show the details of the photo under the pointer in a pop-over beside
// its cell (PLTooltipController). It is off at every start.
#include "search/PLSearchController.h"

#include "foundation/Bundle.h"
#include "search/PLTooltipController.h"

#include <QAction>
#include <QMouseEvent>

namespace {

// The grid's tracking area: hands the pointer's moves over the grid's
// visible area to the controller, with or without a button held.
class PLTrackingArea : public QObject {
public:
    PLTrackingArea(PLSearchController* owner, QWidget* viewport) : QObject(owner), owner_(owner), viewport_(viewport)
    {
        hadMouseTracking_ = viewport->hasMouseTracking();
        viewport->setMouseTracking(true);
        viewport->installEventFilter(this);
    }
    ~PLTrackingArea() override
    {
        if (viewport_) {
            viewport_->removeEventFilter(this);
            viewport_->setMouseTracking(hadMouseTracking_);
        }
    }
    QWidget* viewport() const { return viewport_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == viewport_ && event->type() == QEvent::MouseMove)
            owner_->mouseMoved(static_cast<QMouseEvent*>(event));
        return QObject::eventFilter(watched, event);
    }

private:
    PLSearchController* owner_;
    QPointer<QWidget> viewport_;
    bool hadMouseTracking_ = false;
};

} // namespace

void PLSearchController::toggleTooltips(QObject* sender)
{
    setTooltipsEnabled(!tooltipsEnabled_);
    if (auto* item = qobject_cast<QAction*>(sender))
        item->setText(platform::LocalizedString(tooltipsEnabled_ ? QStringLiteral("Hide Tooltips")
                                                                 : QStringLiteral("Show Tooltips")));
}

void PLSearchController::setTooltipsEnabled(bool enabled)
{
    tooltipsEnabled_ = enabled;
    if (!enabled) {
        if (const auto controller = tooltipController())
            controller->hideWindow();
        delete tooltipTrackingArea_.data();
        tooltipTrackingArea_ = nullptr;
        return;
    }
    if (!tooltipTrackingArea_ && imageBrowser_)
        tooltipTrackingArea_ = new PLTrackingArea(this, imageBrowser_->viewport());
}

void PLSearchController::mouseMoved(QMouseEvent* event)
{
    if (!tooltipsEnabled_ || !imageBrowser_ || !window_ || !event)
        return;
    const QPointF gridPoint = imageBrowser_->convertPointFromViewport(event->position());
    const int index = imageBrowser_->indexOfItemAtPoint(gridPoint);
    const QList<QMPhotoPtr> shown = photos();
    auto controller = tooltipController();
    if (index == platform::NSNotFound || index < 0 || index >= shown.size()) {
        if (controller)
            controller->hideWindow();
        return;
    }
    const QRectF cell = imageBrowser_->convertRectToViewport(imageBrowser_->itemFrameAtIndex(index));
    if (!controller) {
        controller = std::make_shared<PLTooltipController>();
        setTooltipController(controller);
    }
    const QPoint anchor = imageBrowser_->viewport()->mapTo(window_, cell.center().toPoint());
    controller->inspectPhoto(shown.at(index), anchor, window_);
}
