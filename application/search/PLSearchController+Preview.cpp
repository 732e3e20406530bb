// The preview panel of the search window: the selected photos in size 3, or
// a placeholder while nothing is selected. The controller takes the shared
// panel through its hand-over and is its data source while it has it.
#include "search/PLSearchController.h"

#include "search/PLDummyQuickLookItem.h"

#include <QCloseEvent>
#include <QMutexLocker>

namespace {

// The one placeholder item, made on first need, kept until the program quits.
std::shared_ptr<PLDummyQuickLookItem> dummyQLItem()
{
    static const auto item = std::make_shared<PLDummyQuickLookItem>();
    return item;
}

// Asks the search window's controller before the window closes.
class WindowCloseWatcher : public QObject {
public:
    WindowCloseWatcher(PLSearchController* controller, QWidget* window) : QObject(controller), controller_(controller)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close && watched->isWidgetType()
            && !controller_->windowShouldClose(static_cast<QWidget*>(watched))) {
            event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    PLSearchController* controller_;
};

} // namespace

void PLSearchController::quickLookSelectedPhotos(QObject* sender)
{
    Q_UNUSED(sender);
    toggleQuickLookPanel();
}

void PLSearchController::hideQuickLookPanel()
{
    if (controllingQuickLookPanel_)
        toggleQuickLookPanel();
}

void PLSearchController::toggleQuickLookPanel()
{
    platform::PreviewPanel* panel = platform::PreviewPanel::sharedPreviewPanel();
    if (controllingQuickLookPanel_) {
        panel->orderOut();
        return;
    }
    // The close watcher is in place before the panel can show.
    if (!windowCloseWatcher_ && window_)
        windowCloseWatcher_ = new WindowCloseWatcher(this, window_);
    panel->updateController();
    const qsizetype selected = imageBrowser_ ? imageBrowser_->selectionIndexes().size() : 0;
    if (selected <= 1)
        panel->orderFront();
    else
        panel->makeKeyAndOrderFront();
}

bool PLSearchController::acceptsPreviewPanelControl(platform::PreviewPanel* panel)
{
    Q_UNUSED(panel);
    return true;
}

void PLSearchController::beginPreviewPanelControl(platform::PreviewPanel* panel)
{
    panel->setDataSource(this);
    controllingQuickLookPanel_ = true;
}

void PLSearchController::endPreviewPanelControl(platform::PreviewPanel* panel)
{
    controllingQuickLookPanel_ = false;
    panel->setDataSource(nullptr);
    panel->setDelegate(nullptr);
}

qint64 PLSearchController::numberOfPreviewItemsInPreviewPanel(platform::PreviewPanel* panel)
{
    Q_UNUSED(panel);
    const qsizetype selected = imageBrowser_ ? imageBrowser_->selectionIndexes().size() : 0;
    return selected > 0 ? selected : 1;
}

std::shared_ptr<platform::PreviewItem> PLSearchController::previewPanelPreviewItemAtIndex(platform::PreviewPanel* panel,
                                                                                         qint64 index)
{
    Q_UNUSED(panel);
    // The grid's selection indexes come in ascending order.
    const QList<int> selection = imageBrowser_ ? imageBrowser_->selectionIndexes() : QList<int>();
    if (selection.isEmpty())
        return dummyQLItem();
    QMutexLocker locker(&propertyLock_);
    if (index < 0 || index >= selection.size())
        return nullptr;
    const int photoIndex = selection.at(index);
    if (photoIndex < 0 || photoIndex >= photos_.size())
        return nullptr;
    return browserItems_.value(photos_.at(photoIndex)->nsid());
}

bool PLSearchController::windowShouldClose(QWidget* window)
{
    Q_UNUSED(window);
    if (!controllingQuickLookPanel_)
        return true;
    platform::PreviewPanel::sharedPreviewPanel()->orderOut();
    return false;
}
