// The search window's controller: class and window set-up, the outlets, the
// accessors of the data model and teardown.
#include "search/PLSearchController.h"

#include "appkit/NibLoader.h"
#include "foundation/UserDefaults.h"
#include "grid/PLPhotoRepresentationProxy.h"
#include "imagekit/Layer.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QFontDatabase>
#include <QLineEdit>
#include <QMenu>
#include <QMutexLocker>
#include <QScrollBar>

#include "grid/PLRImageBrowserBackgroundLayer.h"

using platform::UserDefaults;

namespace {

// Lets initialize do its work for the first controller only. It is a plain bool without a lock,
// which relies on controllers being made on one thread.
bool classInitialized = false;
QStringList sendTypes;
QStringList returnTypes;

// Applies change to a copy of the grid's text attribute dictionary under key
// and writes the copy back under the same key.
template <class Change>
void changeTextAttributes(platform::ImageBrowserView* grid, const QString& key, Change change)
{
    // Starting from the whole dictionary keeps the attributes that change does not touch; writing
    // back only the changed ones would lose the rest.
    QVariantMap attributes = grid->valueForKey(key).toMap();
    change(attributes);
    grid->setValue(attributes, key);
}

// A font of that family and point size when the system has it.
std::optional<QFont> installedFont(const QString& family, int pointSize, bool bold = false)
{
    // QFont accepts an unknown family and quietly substitutes another, so the family is looked up
    // first. That lets callers choose their own replacement.
    if (!QFontDatabase::families().contains(family, Qt::CaseInsensitive))
        return std::nullopt;
    QFont font(family, pointSize);
    font.setBold(bold);
    return font;
}

} // namespace

PLSearchController::PLSearchController(QObject* parent) : QObject(parent)
{
    initialize();
    // Each scheduled reload fires once; the timer must not repeat, since the next reload is due
    // only when something asks for it.
    refreshTimer_.setSingleShot(true);
    connect(&refreshTimer_, &QTimer::timeout, this, &PLSearchController::performBrowserRefresh);
}

// Cuts every tie through which something that lives longer could call back into this object:
// observers, connections, the running request and the photos.
PLSearchController::~PLSearchController()
{
    auto& center = platform::NotificationCenter::defaultCenter();
    // The observers' functions hold a bare pointer to this controller, so they have to be gone
    // before it is.
    center.removeObserver(imageObserver_);
    center.removeObserver(boundsObserver_);
    disconnect(zoomConnection_);
    for (const auto& connection : std::as_const(scrollConnections_))
        disconnect(connection);
    if (QMPhotoSearch* running = searcher()) {
        // The delegate is cleared first because the request is deleted only later, from the event
        // loop, and could still be answered until then.
        running->setDelegate(nullptr);
        running->deleteLater();
    }
    // The photos may outlive the controller (a download record holds its
    // photo): they must not ask it for credentials any more.
    for (const QMPhotoPtr& photo : photosReturnedFromSearch())
        if (photo->delegate() == this)
            photo->setDelegate(nullptr);
}

void PLSearchController::initialize()
{
    if (classInitialized)
        return;
    classInitialized = true;
    // Other programs hand the window plain strings to search for, and it
    // answers none.
    sendTypes = {QStringLiteral("text/plain")};
    returnTypes = {QStringLiteral("text/plain")};
}

QStringList PLSearchController::servicesSendTypes()
{
    return sendTypes;
}

QStringList PLSearchController::servicesReturnTypes()
{
    return returnTypes;
}

// Fills the outlet fields and has to run before awakeFromNib, which reads them. An outlet the
// resource does not have leaves its pointer null, and later code tests for that.
void PLSearchController::connectOutlets(const platform::NibLoader& nib)
{
    setWindow(nib.outlet<QWidget>(QStringLiteral("window")));
    // A resource without an object named window is taken to be the window itself, so its root
    // stands in.
    if (!window_)
        setWindow(nib.root());
    setImageBrowser(nib.outlet<platform::ImageBrowserView>(QStringLiteral("imageBrowser")));
    auto* scrollView = nib.outlet<QAbstractScrollArea>(QStringLiteral("searchScrollView"));
    // The grid is its own scroll view unless the resource wraps it in one.
    setSearchScrollView(scrollView ? scrollView : imageBrowser_.data());
    setSearchField(nib.outlet<QLineEdit>(QStringLiteral("searchField")));
    setSpinner(nib.outlet<QWidget>(QStringLiteral("spinner")));
    setBrowserContextualMenu(nib.outlet<QMenu>(QStringLiteral("browserContextualMenu")));
    setBrowserTitleSubmenu(nib.outlet<QMenu>(QStringLiteral("browserTitleSubmenu")));
    setBrowserSubtitleSubmenu(nib.outlet<QMenu>(QStringLiteral("browserSubtitleSubmenu")));
    setSearchToolbarItem(nib.outlet<QAction>(QStringLiteral("searchToolbarItem")));
    setPhotosController(nib.outletObject(QStringLiteral("photosController")));
    // Registers this object as the window's controller, which is possible only once one of the two
    // lookups above has found a window.
    if (window_)
        platform::NibLoader::setWindowController(window_, this);
}

// Runs once the outlets are connected. Settings come first, then the grid's data source, the
// observers and the grid's looks, and last the watching of the scroll view, so the filters and
// limits hold their values by the time the grid can ask for items.
void PLSearchController::awakeFromNib()
{
    UserDefaults* defaults = UserDefaults::standardUserDefaults();
    // The window may take the full screen: every top-level window can here.
    {
        QMutexLocker locker(&propertyLock_);
        browserItems_ = {};
        browserItems_.reserve(100);
    }
    // Goes straight into the field and does not run the filters: there are no photos yet, and
    // later arrivals are filtered with this value.
    setShowDownloadableImagesOnly(defaults->boolForKey(QStringLiteral("PLShowDownloadableImagesOnlyPreferenceKey")));
    setSearchLimitFromPreferences();
    selectMenuItemWithTag(defaults->integerForKey(QStringLiteral("PLBrowserItemTitleDataField")), browserTitleSubmenu_);
    selectMenuItemWithTag(defaults->integerForKey(QStringLiteral("PLBrowserItemSubtitleDataField")),
                          browserSubtitleSubmenu_);
    // A stored value other than 8081, such as 0, behaves as free text when the request is built.
    setTextSearchScope(qint32(defaults->integerForKey(QStringLiteral("PLTextSearchScopePreferenceKey"))));

    if (imageBrowser_) {
        imageBrowser_->setDataSource(this);
        imageBrowser_->setDelegate(this);
        // Connected before the zoom is restored further down, so a change made by that restoring
        // takes the same path as one made by the user.
        zoomConnection_ = connect(imageBrowser_, &platform::ImageBrowserView::zoomValueChanged, this,
                                  [this] { observeValueForKeyPath(QStringLiteral("zoomValue"), imageBrowser_); });
    }
    // The token is kept for the destructor, which uses it to remove this observer.
    imageObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        this, PLPhotoRepresentationDidDownloadNotification, nullptr,
        [this](const platform::Notification& notification) { imageDidDownload(notification); });
    completeToolbarSetup();

    if (imageBrowser_) {
        imageBrowser_->setZoomValue(float(defaults->doubleForKey(QStringLiteral("PLBrowserZoomFactor"))));
        // With the basic setting on, the grid keeps its own background and text attributes; the
        // zoom above is restored either way.
        if (!defaults->boolForKey(QStringLiteral("PLBasicImageBrowser"))) {
            imageBrowser_->setBackgroundLayer(PLRImageBrowserBackgroundLayer());
            // When the family is missing, both title dictionaries are left as they are, so the
            // grid's own title font stays in use.
            if (const auto titleFont = installedFont(QStringLiteral("HelveticaNeue"), 13)) {
                for (const QString& key : {platform::IKImageBrowserCellsTitleAttributesKey,
                                           platform::IKImageBrowserCellsHighlightedTitleAttributesKey})
                    changeTextAttributes(imageBrowser_, key, [&](QVariantMap& attributes) {
                        attributes.insert(platform::TextAttribute::Font, *titleFont);
                    });
            }
            changeTextAttributes(imageBrowser_, platform::IKImageBrowserCellsSubtitleAttributesKey,
                                 [](QVariantMap& attributes) {
                                     // White text with a nearly opaque black shadow stays readable
                                     // on both light and dark parts of the background.
                                     QColor shadowColor = Qt::black;
                                     shadowColor.setAlphaF(0.9);
                                     attributes.insert(platform::TextAttribute::ForegroundColor, QColor(Qt::white));
                                     attributes.insert(platform::TextAttribute::Shadow,
                                                       QVariantMap{{platform::TextAttribute::ShadowColor, shadowColor},
                                                                   {platform::TextAttribute::ShadowOffset, QSizeF(1, -1)},
                                                                   {platform::TextAttribute::ShadowBlurRadius, 2.0}});
                                     QFont font = installedFont(QStringLiteral("HelveticaNeue"), 12, true)
                                                      .value_or(QFont());
                                     // Without HelveticaNeue the line above gives a default QFont,
                                     // whose family differs, so the system's general font in bold
                                     // 11 takes over. With it, the bold 12 font passes this test
                                     // unchanged. Unlike the titles, subtitles thus get a font set
                                     // in both cases.
                                     if (font.family() != QStringLiteral("HelveticaNeue")) {
                                         font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
                                         font.setPointSize(11);
                                         font.setBold(true);
                                     }
                                     attributes.insert(platform::TextAttribute::Font, font);
                                 });
        }
    }
    observeScrollView();
    if (imageBrowser_) {
        // When the grid is its own scroll view, observeScrollView has already put the filter on
        // this viewport. Qt keeps a filter only once per object, so events are not seen twice.
        // When the grid sits inside another scroll view, this call is what reports its resizes.
        imageBrowser_->viewport()->installEventFilter(this);
        // Sets the first limit now, since the filter only reacts to later resizes.
        sizeImageCacheToGrid();
    }
}

void PLSearchController::setSearchLimitFromPreferences()
{
    setCurrentSearchLimit(UserDefaults::standardUserDefaults()->integerForKey(QStringLiteral("PLPreferencesNumberOfResultsKey")));
}

// Paging watches the grid's visible area: the grid posts its bounds changes,
// any other scroll view reports its vertical scroller. Wheel steps at the very
// end, which move nothing, are watched on the viewport.
void PLSearchController::observeScrollView()
{
    auto& center = platform::NotificationCenter::defaultCenter();
    // The old observers go first, so the method can be called again after the scroll view was
    // replaced without a single movement being reported twice.
    center.removeObserver(boundsObserver_);
    boundsObserver_ = 0;
    for (const auto& connection : std::as_const(scrollConnections_))
        disconnect(connection);
    scrollConnections_.clear();
    // Leaving here is a valid state: everything old has been removed and nothing is watched.
    if (!searchScrollView_)
        return;
    if (auto* grid = qobject_cast<platform::ImageBrowserView*>(searchScrollView_)) {
        // The view has to be told to post these changes; the observer added next depends on it.
        grid->setPostsBoundsChangedNotifications(true);
        boundsObserver_ = center.addObserver(this, platform::NSViewBoundsDidChangeNotification, grid,
                                             [this](const platform::Notification& n) { boundsDidChange(n); });
    } else {
        QScrollBar* scroller = searchScrollView_->verticalScrollBar();
        // The slider's value is not passed on. boundsDidChange ignores its notification and
        // measures the position itself, so an empty one will do.
        scrollConnections_.append(connect(scroller, &QScrollBar::valueChanged, this,
                                          [this] { boundsDidChange(platform::Notification{}); }));
    }
    // Gives eventFilter the wheel steps that move nothing; the observers above report movement
    // only.
    searchScrollView_->viewport()->installEventFilter(this);
}

void PLSearchController::showWindow(QObject* sender)
{
    Q_UNUSED(sender);
    if (!window_)
        return;
    // A plain show would leave a minimized window minimized, so that state needs its own call.
    if (window_->isMinimized())
        window_->showNormal();
    else
        window_->show();
    // Raising only changes the stacking order; activating is what asks for the keyboard focus.
    window_->raise();
    window_->activateWindow();
}

void PLSearchController::setImageBrowser(platform::ImageBrowserView* imageBrowser)
{
    imageBrowser_ = imageBrowser;
}

void PLSearchController::setSearchScrollView(QAbstractScrollArea* scrollView)
{
    // The old viewport would otherwise go on sending its wheel steps here. The new view is not
    // watched until observeScrollView runs, so replacing it after start-up needs that call too.
    if (searchScrollView_ && searchScrollView_->viewport())
        searchScrollView_->viewport()->removeEventFilter(this);
    searchScrollView_ = scrollView;
}

void PLSearchController::setSearchInProgress(bool searchInProgress)
{
    // Setting the same value again is silent, so observers hear real changes only. The setters for
    // the end of the results and for the page work the same way.
    if (searchInProgress_ == searchInProgress)
        return;
    searchInProgress_ = searchInProgress;
    Q_EMIT searchInProgressChanged(searchInProgress);
}

void PLSearchController::setNoMoreResults(bool noMoreResults)
{
    if (noMoreResults_ == noMoreResults)
        return;
    // The field changes before the signal goes out, so a slot that reads the property back already
    // sees the new value.
    noMoreResults_ = noMoreResults;
    Q_EMIT noMoreResultsChanged(noMoreResults);
}

void PLSearchController::setCurrentSearchPage(qint64 page)
{
    // The comparison is with the field, which paging raises without a signal. After two paging
    // steps from page 1 the field holds 3, so a new search setting 1 does emit, although observers
    // never heard of 2 or 3.
    if (currentSearchPage_ == page)
        return;
    currentSearchPage_ = page;
    Q_EMIT currentSearchPageChanged(page);
}

QList<QMPhotoPtr> PLSearchController::photos() const
{
    // The list is copied under the lock. Qt shares the data until one side changes it, so the copy
    // is cheap, and the caller can walk through it without holding the lock while the field is
    // replaced.
    QMutexLocker locker(&propertyLock_);
    return photos_;
}

void PLSearchController::setPhotos(const QList<QMPhotoPtr>& photos)
{
    {
        // The lock ends with this block, before the signal. A directly connected slot that calls
        // photos() would otherwise wait for ever on a lock its own thread holds.
        QMutexLocker locker(&propertyLock_);
        photos_ = photos;
    }
    Q_EMIT photosChanged();
}

QList<QMPhotoPtr> PLSearchController::photosReturnedFromSearch() const
{
    QMutexLocker locker(&propertyLock_);
    return photosReturnedFromSearch_;
}

void PLSearchController::setPhotosReturnedFromSearch(const QList<QMPhotoPtr>& photos)
{
    // No signal follows: this is the unfiltered list, and observers are told when the photos on
    // show are replaced.
    QMutexLocker locker(&propertyLock_);
    photosReturnedFromSearch_ = photos;
}

QMPhotoSearch* PLSearchController::searcher() const
{
    QMutexLocker locker(&propertyLock_);
    return searcher_;
}

// The controller owns its request: replacing it lets the old one go.
void PLSearchController::setSearcher(QMPhotoSearch* searcher)
{
    // A guarded pointer, so a request that has been deleted in the meantime reads as null and is
    // not deleted again.
    QPointer<QMPhotoSearch> old;
    {
        QMutexLocker locker(&propertyLock_);
        old = searcher_;
        searcher_ = searcher;
    }
    // Deletion waits for the event loop because this is also called from inside the old request's
    // callback. The delegate is not cleared here: whoever replaces a request that is still running
    // has to do that first. Setting the same request again must not delete it.
    if (old && old != searcher)
        old->deleteLater();
}

QString PLSearchController::searchTerm() const
{
    QMutexLocker locker(&propertyLock_);
    return searchTerm_;
}

void PLSearchController::setSearchTerm(const QString& term)
{
    // Only stores the term; nothing is sent until one of the refresh methods runs.
    QMutexLocker locker(&propertyLock_);
    searchTerm_ = term;
}

QHash<QString, PLBrowserItemPtr> PLSearchController::browserItems() const
{
    // The table is copied but the items are not: its entries point to the same items the
    // controller uses, so a change to an item shows on both sides.
    QMutexLocker locker(&propertyLock_);
    return browserItems_;
}

void PLSearchController::setBrowserItems(const QHash<QString, PLBrowserItemPtr>& items)
{
    // Replaces the table alone. Unlike the flush before a new search, it neither clears the old
    // photos' delegates nor deletes their files.
    QMutexLocker locker(&propertyLock_);
    browserItems_ = items;
}

std::shared_ptr<PLTooltipController> PLSearchController::tooltipController() const
{
    // The caller gets a share in the ownership, so the object stays alive while it is used even if
    // the field is replaced meanwhile.
    QMutexLocker locker(&propertyLock_);
    return tooltipController_;
}

void PLSearchController::setTooltipController(const std::shared_ptr<PLTooltipController>& controller)
{
    QMutexLocker locker(&propertyLock_);
    tooltipController_ = controller;
}
