#pragma once
// The result grid of the search window: the platform image browser with the
// search window's behaviour.
//   - Space (with or without modifiers; once while it is held) toggles the
//     preview panel and Escape hides it, asking the grid's delegate
//     (toggleQuickLookPanel, hideQuickLookPanel, when it has them); neither
//     key reaches the stock grid.
//   - A press between items starts a rubber-band selection; a press on an
//     item followed by a drag drags every selected photo out as promised
//     "jpg" files. Dropped into a folder of a file manager, each photo is
//     downloaded there in its largest size by the application delegate's
//     download controller, and the server's file names are answered.
//   - A touchpad pinch changes the zoom in steps written through the grid's
//     "zoomValue" binding, so the bound setting and its observers follow.
//   - Edit > Select All (the responder chain's selectAll) selects every
//     photo while the grid has the keyboard.
//   - Cells are PLImageBrowserCell, or the stock cell while the setting
//     "PLBasicImageBrowser" is on (read for every new cell).
// Made by the main interface resource (registerWithNibLoader makes the class
// known to it). Main thread only.
#include "grid/PLBrowserItem.h"

#include "components/PromisedFileDrag.h"
#include "imagekit/ImageBrowserView.h"

#include <QList>
#include <QPointF>

class PLDownloadController;
class QAction;

class PLImageBrowserView : public platform::ImageBrowserView, public platform::PromisedFileSource {
    Q_OBJECT
public:
    // The setting that asks for the stock grid: no custom cells (and, in the
    // search window, no background or text styles).
    static inline const QString PLBasicImageBrowserKey = QStringLiteral("PLBasicImageBrowser");

    explicit PLImageBrowserView(QWidget* parent = nullptr);
    ~PLImageBrowserView() override;

    // Registers "PLImageBrowserView" (and the platform's "ScopeBar", when no
    // one has) as widget classes of the interface resources. Idempotent.
    static void registerWithNibLoader();

    // The promised drop landed in dropFolder: starts one download per
    // dragged photo into that folder and answers the server's file names.
    QStringList namesOfPromisedFilesDroppedAtDestination(const QString& dropFolder) override;

    // True from a press outside every item until the release: drags then
    // select by rubber band instead of dragging photos.
    bool dragSelectInProgress() const { return dragSelectInProgress_; }
    void setDragSelectInProgress(bool inProgress) { dragSelectInProgress_ = inProgress; }
    // The photos of the running promised-file drag, from its start until the
    // drop has been answered (a drag that ends without a drop leaves them
    // until the next drag replaces them).
    QList<PLBrowserItemPtr> itemsInCurrentPromiseDragOperation() const { return itemsInDrag_; }
    void setItemsInCurrentPromiseDragOperation(const QList<PLBrowserItemPtr>& items) { itemsInDrag_ = items; }

    // Select All is there to do while the grid holds photos.
    Q_INVOKABLE bool validateMenuItem(QAction* item) const;

    // The zoom a pinch of the given magnification makes of zoom, or nothing
    // when it leaves the zoom alone: growing stops at 1.0 (one step may end
    // above it), shrinking at 0.05.
    static std::optional<float> zoomValueAfterMagnification(float zoom, double magnification);

public Q_SLOTS:
    // Edit > Select All: every photo of the grid.
    void selectAll(QObject* sender = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void magnifyWithEvent(QNativeGestureEvent* event) override;
    std::unique_ptr<platform::ImageBrowserCell>
    newCellForRepresentedItem(const std::shared_ptr<platform::ImageBrowserItem>& item) override;

private:
    // Asks the delegate for one of its argument-free commands, when it has it.
    void askDelegate(const char* command);
    // Drags the selected photos out as promised files (PLImageBrowserView+Drag).
    void dragPromisedFilesOfSelection(QMouseEvent* event);
    QPixmap dragImage() const;
    static PLDownloadController* downloadController();

    bool dragSelectInProgress_ = false;
    QList<PLBrowserItemPtr> itemsInDrag_;
    QPointF pressPosition_;
};
