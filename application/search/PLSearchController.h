#pragma once
// The search window's controller. It turns a term into photo-service
// requests, one page at a time, merges the pages into one list of photos
// without duplicates, keeps one browser item per photo (keyed by the photo's
// nsid), filters the list locally (minimum edge length, downloadable only)
// and serves the result grid as its data source and delegate. A scroll-wheel
// step that brings the grid within 20 points of its end fetches the next page;
// the scroller and the keyboard never do.
//
// Made right after the main interface resource has loaded: its outlets come
// from that resource (connectOutlets), then awakeFromNib prepares the window,
// the grid and the filters from the settings. Everything runs on the main
// thread, except the two filter tests and the zoom's size update, which run
// concurrently over the items and finish before their caller goes on.
//
// One class with many behaviours, one source file each:
//   PLSearchController.cpp              set-up, outlets, accessors, teardown
//   PLSearchController+Search.cpp       requests, paging, arrival and merging,
//                                       the result and failure alerts, credentials
//   PLSearchController+DataSource.cpp   the local filters, the coalesced reload,
//                                       the grid's data source and delegate, zoom
//   PLSearchController+Menus.cpp        menu items, toolbar items, the search
//                                       sheet's entry and the toolbar's modes
//   PLSearchController+Services.cpp     search terms handed in by other programs
//   PLSearchController+Restoration.cpp  the term searched again at the next start
//   PLSearchController+Downloads.cpp    download commands, the shared alert-end
//                                       handler and the alerts' suppression
//   PLSearchController+CopyOpen.cpp     copies to the clipboard, pages opened
//   PLSearchController+Preview.cpp      the preview panel of the selected photos
//   PLSearchController+Inspector.cpp    the hover inspector over the grid
#include <QAbstractScrollArea>
#include <QAction>
#include <QElapsedTimer>
#include <QHash>
#include <QLineEdit>
#include <QList>
#include <QMenu>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <memory>

#include "foundation/NotificationCenter.h"
#include "grid/PLBrowserItem.h"
#include "imagekit/ImageBrowserView.h"
#include "quellmark/QMPhoto.h"
#include "quellmark/QMPhotoSearch.h"
#include "appkit/Screen.h"
#include "quicklook/PreviewPanel.h"

class QMimeData;
class QMouseEvent;
class QToolBar;
class PLScopeBarController;
class PLTooltipController;

namespace platform {
class Alert;
class NibLoader;
} // namespace platform

// Context strings of the search window's alerts that end in alertDidEnd.
inline const QString PLNoResultsAlert = QStringLiteral("PLNoResultsAlert");
inline const QString PLNoMoreResultsAlert = QStringLiteral("PLNoMoreResultsAlert");
// --- Download, copy and open commands: alert contexts ----------------------
inline const QString PLShowNoDownloadWarningAlert = QStringLiteral("PLShowNoDownloadWarningDialog");
inline const QString PLMultipleScreenSelectorAlert = QStringLiteral("PLMultipleScreenSelectorAlert");
inline const QString PLLimitedHTMLCopyAlert = QStringLiteral("PLLimitedHTMLCopyAlert");
// --- end of the download, copy and open commands' contexts ------------------

// Scope tags of the text/tags menu: 8081 sends the term as tags, anything
// else (the menu uses 8080) as free text.
constexpr qint32 PLTextSearchScopeText = 8080;
constexpr qint32 PLTextSearchScopeTags = 8081;

class PLSearchController : public QObject,
                           public platform::ImageBrowserDataSource,
                           public platform::ImageBrowserDelegate,
                           public QMPhotoSearchDelegate,
                           public QMPhotoDelegate,
                           public platform::PreviewPanelDataSource,
                           public platform::PreviewPanelController {
    Q_OBJECT
    Q_PROPERTY(bool searchInProgress READ searchInProgress WRITE setSearchInProgress NOTIFY searchInProgressChanged)
    Q_PROPERTY(bool noMoreResults READ noMoreResults WRITE setNoMoreResults NOTIFY noMoreResultsChanged)
    Q_PROPERTY(qint64 currentSearchPage READ currentSearchPage WRITE setCurrentSearchPage NOTIFY currentSearchPageChanged)

public:
    explicit PLSearchController(QObject* parent = nullptr);
    ~PLSearchController() override;

    // Class set-up, once: the Services send and return types (plain strings).
    static void initialize();
    static QStringList servicesSendTypes();
    static QStringList servicesReturnTypes();

    // Takes the outlets from the loaded main interface resource by their
    // objectNames (the field names below; the search window is "window") and
    // becomes the window's controller.
    void connectOutlets(const platform::NibLoader& nib);
    void awakeFromNib();
    void setSearchLimitFromPreferences();

    // --- Search requests, paging and merging --------------------------------
    void searchWithSearchTerm(const QString& term);
    // Sends the current search again from page 1 with the old results dropped
    // (a licence or sort change of the scope bar).
    void refreshSearchMaintainingScrollPosition(bool maintainScrollPosition);
    void refreshSearchMaintainingScrollPosition(bool maintainScrollPosition, bool flushPhotos);
    static QStringList searchExtras();
    // The option table of the next request, scope-bar options last.
    QVariantMap searchOptionsForRequest() const;
    // Every photo of a, then of b, each once, at its first position.
    static QList<QMPhotoPtr> uniquelyMergePhotoArray(const QList<QMPhotoPtr>& photoArray,
                                                      const QList<QMPhotoPtr>& withPhotoArray);
    void presentNoMoreResultsAlert();
    void presentNoResultsAlert();
    // The shared end handler of the window's alerts: stores the suppression
    // check box of the result alerts under their settings.
    void alertDidEnd(platform::Alert* alert, int returnCode, const QString& contextInfo);

    // QMPhotoSearchDelegate
    void photoSearchDidDownloadPhotos(QMPhotoSearch* search, const QList<QMPhotoPtr>& photos) override;
    void photoSearchFailedDownloadPhotosWithError(QMPhotoSearch* search, const platform::Error& error) override;
    // QMServiceDelegate: the application delegate's answers, asked each time.
    QString applicationKey() override;
    QString applicationSharedSecret() override;
    QString hostname() override;

    // --- Filters and the grid's data source ---------------------------------
    // Rebuilds photos from photosReturnedFromSearch through both filters and
    // schedules the coalesced reload.
    void filterSearch();
    // The filtering alone: rebuilds photos and answers whether the list changed.
    bool applyFilters();
    static QList<QMPhotoPtr> downloadablePhotosInArray(const QList<QMPhotoPtr>& photos);
    static QList<QMPhotoPtr> photosWithMinimumEdgeLength(const QList<QMPhotoPtr>& photos, qint64 minimumEdgeLength);
    // One grid reload 0.08 s after the last call; while calls keep coming, at
    // least one every quarter second.
    void scheduleBrowserRefresh();
    void performBrowserRefresh();
    // A finished image: the filters run again; when they change the list the
    // coalesced reload follows, otherwise the grid reads the new images of
    // the cells on screen at once (reloadVisibleImages).
    void imageDidDownload(const platform::Notification& notification);
    // Reloads the grid now (a waiting coalesced reload is dropped), keeps the
    // selection and scrolls to the first item of the new page.
    void reloadImageBrowserMaintainingSelection();
    void observeValueForKeyPath(const QString& keyPath, QObject* ofObject);
    static qint32 sizeForZoomValue(double zoomValue);

    // ImageBrowserDataSource, ImageBrowserDelegate
    int numberOfItemsInImageBrowser(platform::ImageBrowserView* imageBrowser) override;
    std::shared_ptr<platform::ImageBrowserItem> imageBrowserItemAtIndex(platform::ImageBrowserView* imageBrowser,
                                                                        int itemAtIndex) override;
    void imageBrowserCellWasDoubleClickedAtIndex(platform::ImageBrowserView* imageBrowser, int index) override;
    void imageBrowserCellWasRightClickedAtIndex(platform::ImageBrowserView* imageBrowser, int index,
                                                QMouseEvent* withEvent) override;
    void imageBrowserSelectionDidChange(platform::ImageBrowserView* imageBrowser) override;

    // --- Menus and toolbar ----------------------------------------------------
    // Ticks the item with that tag and unticks the others.
    static void selectMenuItemWithTag(qint64 tag, QMenu* inMenu);
    // True when the toolbar's search field cannot be seen (toolbar hidden or
    // absent, or showing labels only).
    bool useSearchSheet() const;

    // --- Fields, in declared order, with their accessors ----------------------
    bool searchInProgress() const { return searchInProgress_; }
    void setSearchInProgress(bool searchInProgress);
    bool noMoreResults() const { return noMoreResults_; }
    void setNoMoreResults(bool noMoreResults);
    bool controllingQuickLookPanel() const { return controllingQuickLookPanel_; }
    void setControllingQuickLookPanel(bool controlling) { controllingQuickLookPanel_ = controlling; }
    bool tooltipsEnabled() const { return tooltipsEnabled_; }
    bool showDownloadableImagesOnly() const { return showDownloadableImagesOnly_; }
    void setShowDownloadableImagesOnly(bool only) { showDownloadableImagesOnly_ = only; }
    qint32 textSearchScope() const { return textSearchScope_; }
    void setTextSearchScope(qint32 scope) { textSearchScope_ = scope; }
    QMenu* browserTitleSubmenu() const { return browserTitleSubmenu_; }
    void setBrowserTitleSubmenu(QMenu* menu) { browserTitleSubmenu_ = menu; }
    QMenu* browserSubtitleSubmenu() const { return browserSubtitleSubmenu_; }
    void setBrowserSubtitleSubmenu(QMenu* menu) { browserSubtitleSubmenu_ = menu; }
    platform::ImageBrowserView* imageBrowser() const { return imageBrowser_; }
    void setImageBrowser(platform::ImageBrowserView* imageBrowser);
    QObject* photosController() const { return photosController_; }
    void setPhotosController(QObject* controller) { photosController_ = controller; }
    PLScopeBarController* scopeBarController() const;
    void setScopeBarController(PLScopeBarController* controller);
    QWidget* spinner() const { return spinner_; }
    void setSpinner(QWidget* spinner) { spinner_ = spinner; }
    QLineEdit* searchField() const { return searchField_; }
    void setSearchField(QLineEdit* field) { searchField_ = field; }
    QMenu* browserContextualMenu() const { return browserContextualMenu_; }
    void setBrowserContextualMenu(QMenu* menu) { browserContextualMenu_ = menu; }
    QAction* searchToolbarItem() const { return searchToolbarItem_; }
    void setSearchToolbarItem(QAction* item) { searchToolbarItem_ = item; }
    QAbstractScrollArea* searchScrollView() const { return searchScrollView_; }
    void setSearchScrollView(QAbstractScrollArea* scrollView);
    QList<QMPhotoPtr> photos() const;
    void setPhotos(const QList<QMPhotoPtr>& photos);
    QList<QMPhotoPtr> photosReturnedFromSearch() const;
    void setPhotosReturnedFromSearch(const QList<QMPhotoPtr>& photos);
    QMPhotoSearch* searcher() const;
    void setSearcher(QMPhotoSearch* searcher);
    QString searchTerm() const;
    void setSearchTerm(const QString& term);
    QHash<QString, PLBrowserItemPtr> browserItems() const;
    void setBrowserItems(const QHash<QString, PLBrowserItemPtr>& items);
    qint64 currentSearchLimit() const { return currentSearchLimit_; }
    void setCurrentSearchLimit(qint64 limit) { currentSearchLimit_ = limit; }
    qint64 currentSearchPage() const { return currentSearchPage_; }
    void setCurrentSearchPage(qint64 page);
    quint64 countBeforeDownload() const { return countBeforeDownload_; }
    void setCountBeforeDownload(quint64 count) { countBeforeDownload_ = count; }
    std::shared_ptr<PLTooltipController> tooltipController() const;
    void setTooltipController(const std::shared_ptr<PLTooltipController>& controller);
    QObject* tooltipTrackingArea() const { return tooltipTrackingArea_; }
    void setTooltipTrackingArea(QObject* area) { tooltipTrackingArea_ = area; }

    // The search window (the controller's window).
    QWidget* window() const { return window_; }
    void setWindow(QWidget* window) { window_ = window; }

public Q_SLOTS:
    // The search field's action (Return) and the search sheet's: the sender
    // answers stringValue (a line edit's text, or a stringValue property).
    void performSearch(QObject* sender);
    // The next page with the same options ("load more", and the paging step).
    void bumpCurrentSearchLimitAndRefreshSearch(QObject* sender);
    // The grid's visible area moved.
    void boundsDidChange(const platform::Notification& notification);
    // Brings the search window to the front as key window (reopen).
    void showWindow(QObject* sender);
    // Edit > Find: the search window to the front, the keyboard in its
    // search field.
    void focusSearchField(QObject* sender);

    // --- Download commands (PLSearchController+Downloads.cpp) ----------------
    // and copy and open commands (PLSearchController+CopyOpen.cpp). Actions
    // act on the grid's selection; their sender is ignored.
    void downloadSelectedPhotos(QObject* sender);
    void downloadSelectedPhotosToKeynote(QObject* sender);
    void downloadSelectedPhotoToDesktopPicture(QObject* sender);
    void copyFlickrURLForSelectedPhotos(QObject* sender);
    void copyHTMLBlockForSelectedPhotos(QObject* sender);
    void openOwnersPhotostreamOnFlickr(QObject* sender);
    void openSelectedPhotosOnFlickr(QObject* sender);

public:
    // One photo in size 5 into the download folder, announced on the desktop
    // when done; a photo whose owner forbids downloading only warns.
    void downloadPhoto(const QMPhotoPtr& photo);
    // The same, then sent into a Keynote presentation.
    void downloadPhotoToKeynote(const QMPhotoPtr& photo);
    void showMultiplePhotoNoDownloadWarningAlert();
    // A null text gives the one-photo text.
    void showNoDownloadWarningAlertWithMessageText(const QString& informativeText = QString());
    // The first selected photo (read now) into the pictures folder, then set
    // as screen's desktop picture.
    void setSelectedPhotoAsDesktopPictureForScreen(const platform::Screen& screen);
    // The cached thumbnail's file of a photo, empty when it has not arrived.
    QUrl thumbnailURLForPhoto(const QMPhotoPtr& photo) const;
    // The photos at the grid's selection indexes, ascending; indexes beyond
    // the list are skipped.
    QList<QMPhotoPtr> selectedPhotos() const;
    // At least one selected photo may (respectively may not) be downloaded.
    bool canCopyHTMLBlock() const;
    bool browserSelectionHasNonDownloadablePhotos() const;
    // Clears the clipboard and puts text on it as plain text; a null text
    // does nothing.
    void setClipboardToString(const QString& text);
    void showLimitedHTMLCopyAlert();
    // The photo service's web site, in front of an owner's "/photos/<nsid>".
    static QUrl flickrWebSiteURL();
    // --- end of the download, copy and open commands --------------------------

Q_SIGNALS:
    void searchInProgressChanged(bool searchInProgress);
    void noMoreResultsChanged(bool noMoreResults);
    void currentSearchPageChanged(qint64 currentSearchPage);
    void photosChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Paging: true when the visible area is within 20 points of the end.
    bool visibleAreaIsNearEnd() const;
    // Bounds the grid's decoded images to a few screenfuls of its viewport.
    void sizeImageCacheToGrid();
    void pageIfScrolledToEnd();
    void observeScrollView();
    void presentResultAlert(const QString& message, const QString& informativeText, const QString& suppressionKey,
                            const QString& contextInfo);
    QString askApplicationDelegate(const char* question) const;

    // Fields of the data model, in declared order.
    bool searchInProgress_ = false;
    bool noMoreResults_ = false;
    bool controllingQuickLookPanel_ = false;
    bool tooltipsEnabled_ = false;
    bool showDownloadableImagesOnly_ = false;
    qint32 textSearchScope_ = PLTextSearchScopeText;
    QPointer<QMenu> browserTitleSubmenu_;
    QPointer<QMenu> browserSubtitleSubmenu_;
    QPointer<platform::ImageBrowserView> imageBrowser_;
    QPointer<QObject> photosController_;
    QPointer<QObject> scopeBarController_;
    QPointer<QWidget> spinner_;
    QPointer<QLineEdit> searchField_;
    QPointer<QMenu> browserContextualMenu_;
    QPointer<QAction> searchToolbarItem_;
    QPointer<QAbstractScrollArea> searchScrollView_;
    QList<QMPhotoPtr> photos_;
    QList<QMPhotoPtr> photosReturnedFromSearch_;
    QPointer<QMPhotoSearch> searcher_;
    QString searchTerm_;
    QHash<QString, PLBrowserItemPtr> browserItems_;
    qint64 currentSearchLimit_ = 0;
    qint64 currentSearchPage_ = 1;
    quint64 countBeforeDownload_ = 0;
    std::shared_ptr<PLTooltipController> tooltipController_;
    QPointer<QObject> tooltipTrackingArea_;

    // Object-valued properties are atomic: read and replaced whole under this lock.
    mutable QMutex propertyLock_;
    // The lock around re-scheduling the coalesced reload.
    QMutex refreshLock_;
    QTimer refreshTimer_;
    QElapsedTimer refreshPendingSince_;
    QPointer<QWidget> window_;
    platform::NotificationCenter::Token imageObserver_ = 0;
    platform::NotificationCenter::Token boundsObserver_ = 0;
    QMetaObject::Connection zoomConnection_;
    QList<QMetaObject::Connection> scrollConnections_;

    // --- Menus, toolbar, search sheet, Services and restoration --------------
    // (PLSearchController+Menus.cpp, +Services.cpp, +Restoration.cpp)
public:
    // Gives the search toolbar item its menu form ("Search", which opens the
    // search sheet) and puts the toolbar as the user left it.
    void completeToolbarSetup();
    // Items with the identifiers "PLSearchToolbarItem" and
    // "PLLoadMoreToolbarItem" are always enabled, the others only while the
    // grid has a selected photo.
    bool validateToolbarItem(QAction* item) const;
    // Enables the search window's menu items by their tags and ticks the
    // text/tags scope and the downloadable-only items.
    Q_INVOKABLE bool validateMenuItem(QAction* item);

    // The Services provider: a plain string on the pasteboard becomes the
    // search field's text and is searched; otherwise error receives
    // "Error: couldn't search." and nothing changes. userData is not read.
    void searchFromService(const QMimeData* pasteboard, const QString& userData, QString* error);
    // The session bus's "search" action: its one string parameter is the
    // term. Returns the error text, empty when the term was searched.
    QString searchFromServiceAction(const QVariantList& parameters);

    // Window restoration: the term under "SearchTerm".
    void windowWillEncodeRestorableState(QWidget* window, QVariantMap& state) const;
    void windowDidDecodeRestorableState(QWidget* window, const QVariantMap& state);
    // Stores the window's restorable state now (each request calls it).
    Q_INVOKABLE void invalidateRestorableState();
    // At start-up: the state the last run stored, decoded; nothing without one.
    void restoreWindowState();
    // Where the restorable state is kept (under $XDG_STATE_HOME).
    static QString restorableStatePath();

public Q_SLOTS:
    // Shows the search sheet on the search window.
    void runSearchSheetForToolbar(QObject* sender);
    // Menu items: the item's tag is the scope (8080 text, 8081 tags) or the
    // data-field code of the grid's titles or subtitles.
    void setTextSearchScopeFromMenu(QAction* menuItem);
    void setBrowserItemTitleField(QAction* menuItem);
    void setBrowserItemSubtitleField(QAction* menuItem);
    void toggleDownloadableOnly(QObject* sender);
    // View > Toolbar and the toolbar's own context menu: shown or hidden,
    // and its display mode (the item's tag: 1 icons and text, 2 icons only,
    // 3 text only). Kept in the settings.
    void toggleToolbarShown(QObject* sender);
    void setToolbarDisplayModeFromMenu(QAction* menuItem);

private:
    QToolBar* searchToolbar() const;
    void setBrowserItemField(QAction* menuItem, const QString& key, QMenu* submenu);
    void applyToolbarState(bool shown, int displayMode);
    void saveToolbarState() const;
    void validateToolbarItems();
    void updateToolbarMenuItems();
    void showToolbarContextMenu(const QPoint& position);

    // The search item's menu form, shown in its place in text-only mode.
    QPointer<QAction> searchMenuFormItem_;
    QPointer<QMenu> toolbarContextMenu_;
    // --- end of menus, toolbar, search sheet, Services and restoration -------

    // --- Preview panel and hover inspector ----------------------------------
    // (PLSearchController+Preview.cpp, +Inspector.cpp)
public Q_SLOTS:
    // The Quick Look command: toggleQuickLookPanel.
    void quickLookSelectedPhotos(QObject* sender);
    // Hides the preview panel while this controller has it (Escape in the
    // grid); otherwise nothing.
    void hideQuickLookPanel();
    // Shows the preview of the selected photos (the grid keeps the keyboard
    // for one photo or none, the panel takes it for two or more), or hides
    // the panel while this controller has it (the space bar in the grid).
    void toggleQuickLookPanel();
    // View > Show/Hide Tooltips: the hover inspector on or off; the item's
    // title says what choosing it again does.
    void toggleTooltips(QObject* sender);

public:
    // The panel's hand-over: this controller always accepts it and becomes
    // its data source while it has it.
    bool acceptsPreviewPanelControl(platform::PreviewPanel* panel) override;
    void beginPreviewPanelControl(platform::PreviewPanel* panel) override;
    void endPreviewPanelControl(platform::PreviewPanel* panel) override;
    // One item per selected photo, in ascending grid order; with nothing
    // selected one placeholder titled "No Selection".
    qint64 numberOfPreviewItemsInPreviewPanel(platform::PreviewPanel* panel) override;
    std::shared_ptr<platform::PreviewItem> previewPanelPreviewItemAtIndex(platform::PreviewPanel* panel,
                                                                          qint64 index) override;
    // Asked before the search window closes: while this controller has the
    // preview panel, the panel is hidden instead and the window stays.
    bool windowShouldClose(QWidget* window);

    // The hover inspector: on, the pointer's moves over the grid show the
    // details of the photo under it beside its cell; off, nothing is
    // watched and the pop-over goes.
    void setTooltipsEnabled(bool enabled);
    // A move of the pointer over the grid (viewport coordinates).
    void mouseMoved(QMouseEvent* event);

private:
    // Watches the search window's close requests (made on first need).
    QPointer<QObject> windowCloseWatcher_;
    // --- end of preview panel and hover inspector ---------------------------
};
