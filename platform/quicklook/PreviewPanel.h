#pragma once
// The shared preview panel: one floating tool window per process that shows
// an item's image large, with its title, and steps between the items of its
// data source with the arrow keys.
//
// Who feeds the panel is decided by hand-over, not by the caller:
// updateController() walks the candidate controllers and gives the panel to
// the first one whose acceptsPreviewPanelControl() answers true. The
// candidates, in order, are those of the main window (the active window, or
// the last active one while the panel itself is active): its focus widget and
// that widget's ancestors, the window's controller (NibLoader's registry or
// the window's "windowController" property), then the application delegate;
// then the extra candidates registered with addControllerCandidate(). Only
// QObjects that also implement PreviewPanelController take part.
// When the controller changes, the old one gets endPreviewPanelControl() and
// the new one beginPreviewPanelControl(); the new controller normally sets
// itself as data source there. Ordering the panel out (or closing it) ends
// the current control. While the application is inactive the panel steps
// aside and keeps its controller; it comes back when the application does.
//
//   auto* panel = PreviewPanel::sharedPreviewPanel();
//   panel->updateController();
//   panel->orderFront();          // shows it, the keyboard stays where it is
//   panel->makeKeyAndOrderFront(); // shows it and gives it the keyboard
//
// Keys while the panel has the keyboard: the delegate's
// previewPanelHandleEvent() sees each key press first; then Left/Up show the
// previous item, Right/Down the next one, Space, Escape and Ctrl+W order the
// panel out. Images are read and scaled off the main thread; a request that
// is overtaken by a newer one is dropped. An image smaller than the panel
// shows at its own size, never enlarged.
//
// The panel's title is the shown item's title. It shows wholly on the screen
// of the window that controls it: centred over that window the first time,
// and moved back onto that screen whenever it would lie partly off it.
//
// Data source and delegate are not owned. When they are QObjects, the panel
// notices their destruction and forgets them.
// Everything here runs on the main thread.
#include "foundation/InterfacePointer.h"

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <memory>

class QKeyEvent;
class QLabel;

namespace platform {

class PreviewPanel;
class PreviewImageView;

// What the panel shows of one item.
class PreviewItem {
public:
    virtual ~PreviewItem() = default;
    // A file URL of the image to show; an empty or unreadable URL shows the
    // title over an empty view.
    virtual QUrl previewItemURL() const = 0;
    virtual QString previewItemTitle() const { return {}; }
};

class PreviewPanelDataSource {
public:
    virtual ~PreviewPanelDataSource() = default;
    virtual qint64 numberOfPreviewItemsInPreviewPanel(PreviewPanel* panel) = 0;
    // Asked only for 0 <= index < the number above.
    virtual std::shared_ptr<PreviewItem> previewPanelPreviewItemAtIndex(PreviewPanel* panel, qint64 index) = 0;
};

class PreviewPanelDelegate {
public:
    virtual ~PreviewPanelDelegate() = default;
    // A key press that reaches the panel; true when the delegate handled it
    // (the panel then does nothing more with it).
    virtual bool previewPanelHandleEvent(PreviewPanel* panel, QKeyEvent* event) { return false; }
};

// The interface of objects that may take control of the panel.
class PreviewPanelController {
public:
    virtual ~PreviewPanelController() = default;
    virtual bool acceptsPreviewPanelControl(PreviewPanel* panel) = 0;
    virtual void beginPreviewPanelControl(PreviewPanel* panel) = 0;
    virtual void endPreviewPanelControl(PreviewPanel* panel) = 0;
};

class PreviewPanel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qint64 currentPreviewItemIndex READ currentPreviewItemIndex WRITE setCurrentPreviewItemIndex NOTIFY
                   currentPreviewItemIndexChanged)
public:
    // The one panel of the process, made on first use (a QApplication must
    // exist); it lives until the application object goes away.
    static PreviewPanel* sharedPreviewPanel();
    static bool sharedPreviewPanelExists();

    PreviewPanelDataSource* dataSource() const { return dataSource_.get(); }
    void setDataSource(PreviewPanelDataSource* dataSource) { dataSource_ = dataSource; }
    PreviewPanelDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(PreviewPanelDelegate* delegate) { delegate_ = delegate; }

    // The controller that has the panel now, or null.
    QObject* currentController() const { return controller_; }
    // Finds the controller again (see above) and hands the panel over when
    // it changed; then reloads the items.
    void updateController();
    // Extra candidates, asked after the main window's chain. Removed again
    // when destroyed.
    void addControllerCandidate(QObject* candidate);
    void removeControllerCandidate(QObject* candidate);

    void orderFront();
    void makeKeyAndOrderFront();
    void orderOut();
    bool isVisible() const { return QWidget::isVisible(); }

    // Asks the data source again for the count and the current item.
    void reloadData();
    // Asks for the current item again and reloads its image (its file may
    // have been replaced by a larger one).
    void refreshCurrentPreviewItem();

    qint64 numberOfItems() const { return count_; }
    qint64 currentPreviewItemIndex() const { return currentIndex_; }
    void setCurrentPreviewItemIndex(qint64 index);
    std::shared_ptr<PreviewItem> currentPreviewItem() const { return currentItem_; }

    // What the panel shows now (tests, accessibility).
    QString displayedTitle() const;
    QUrl displayedURL() const { return displayedURL_; }
    // True once the image of the current item has been read (or found
    // unreadable).
    bool isCurrentImageLoaded() const { return imageLoaded_; }
    QSize displayedImageSize() const;

Q_SIGNALS:
    void currentPreviewItemIndexChanged(qint64 index);
    void currentImageLoaded();
    void controllerChanged(QObject* controller);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    PreviewPanel();
    ~PreviewPanel() override;
    QWidget* mainWindow() const;
    QList<QObject*> controllerCandidates() const;
    void setController(QObject* controller, PreviewPanelController* iface);
    void endControl();
    void showCurrentItem(bool reloadImage);
    void loadImage(const QUrl& url);
    void prepareToShow(bool takeKeyboard);
    void placeOnScreen(QWidget* window);

    InterfacePointer<PreviewPanelDataSource> dataSource_;
    InterfacePointer<PreviewPanelDelegate> delegate_;

    QPointer<QObject> controller_;
    PreviewPanelController* controllerInterface_ = nullptr;
    QList<QPointer<QObject>> extraCandidates_;
    QPointer<QWidget> lastMainWindow_;

    qint64 count_ = 0;
    qint64 currentIndex_ = 0;
    std::shared_ptr<PreviewItem> currentItem_;
    QUrl displayedURL_;
    bool imageLoaded_ = false;
    bool hiddenWhileInactive_ = false;
    bool placed_ = false;
    quint64 imageRequest_ = 0;

    QLabel* titleLabel_ = nullptr;
    QLabel* counterLabel_ = nullptr;
    PreviewImageView* imageView_ = nullptr;
};

} // namespace platform
