// The search window's requests: a new term, re-sending after a scope change,
// the request and its options, paging by the scroll wheel, the arrival and
// merging of a page, the result and failure alerts, and the credentials the
// photo service asks for.
#include "search/PLSearchController.h"

#include "appkit/Alert.h"
#include "appkit/CurrentEvent.h"
#include "appkit/NibLoader.h"
#include "foundation/Bundle.h"
#include "foundation/StringWithFormat.h"
#include "foundation/UserDefaults.h"
#include "grid/PLQueueManager.h"
#include "quellmark/QMURLEncoding.h"
#include "search/FlickrErrors.h"

#include <QAbstractScrollArea>
#include <QLineEdit>
#include <QMutexLocker>
#include <QScrollBar>
#include <QSet>
#include <QWheelEvent>

#include "search/PLScopeBarController.h"

using platform::LocalizedString;
using platform::UserDefaults;

namespace {

// The distance from the end of the content within which a wheel step pages.
constexpr double kPagingDistance = 20.0;

// The text a sender of performSearch answers: a line edit's text, or its
// stringValue property (the search sheet's controller).
QString stringValueOf(QObject* sender)
{
    // A null sender gives an empty text, which performSearch takes as nothing to search for.
    if (!sender)
        return {};
    if (auto* field = qobject_cast<QLineEdit*>(sender))
        return field->text();
    // An object without that property yields an invalid variant, whose string is empty, so an
    // unsuitable sender ends as quietly as a null one.
    return sender->property("stringValue").toString();
}

// The search field's list of recent searches, most recent first: the
// field's "recentSearches" property.
QStringList recentSearchesOf(QLineEdit* field)
{
    return field ? field->property("recentSearches").toStringList() : QStringList();
}

} // namespace

// The field is a plain QObject pointer, so the cast back happens here. The answer is null when no
// scope bar was set, when it has been deleted or when it is another type; callers have to test it.
PLScopeBarController* PLSearchController::scopeBarController() const
{
    return qobject_cast<PLScopeBarController*>(scopeBarController_.data());
}

void PLSearchController::setScopeBarController(PLScopeBarController* controller)
{
    scopeBarController_ = controller;
}

// Takes the term from the sender and starts a new search. An empty text changes nothing: the
// results on screen, the stored term and a running request all stay.
void PLSearchController::performSearch(QObject* sender)
{
    const QString text = stringValueOf(sender);
    if (text.isEmpty())
        return;
    // A term from the sheet was not typed into the toolbar's field, so it is copied there. The
    // one-argument refresh reads that field again, and an older text left in it would replace the
    // sheet's term at the next scope change. The sheet is recognised by its class name alone.
    if (sender && qstrcmp(sender->metaObject()->className(), "PLSearchSheetController") == 0 && searchField_) {
        QStringList recent = recentSearchesOf(searchField_);
        // Removing before prepending moves a repeated term to the front instead of listing it
        // twice: searching a with b, a, c in the list leaves a, b, c.
        recent.removeAll(text);
        recent.prepend(text);
        searchField_->setProperty("recentSearches", recent);
        searchField_->setText(text);
    }
    searchWithSearchTerm(text);
}

// Starts a new search. Term, limit and page are stored first because the refresh builds its
// request from these fields. An empty term is stored too, but the refresh then returns before it
// drops results or sends a request.
void PLSearchController::searchWithSearchTerm(const QString& term)
{
    setSearchTerm(term);
    // The setting is read again for a new term, while the paging step goes on with the stored
    // limit, so the pages of one search keep the same size.
    setSearchLimitFromPreferences();
    setCurrentSearchPage(1);
    PLQueueManager::sharedManager().flushThumbnailQueue();
    refreshSearchMaintainingScrollPosition(false, true);
}

// Picks up text that was edited in the field but not yet sent, provided the toolbar's field can be
// seen and is not empty. Otherwise the stored term is used again.
void PLSearchController::refreshSearchMaintainingScrollPosition(bool maintainScrollPosition)
{
    if (!useSearchSheet() && searchField_ && !searchField_->text().isEmpty())
        setSearchTerm(searchField_->text());
    refreshSearchMaintainingScrollPosition(maintainScrollPosition, true);
}

// Sends the stored term. With flushPhotos the results are dropped and the search starts again at
// page 1; without it the current page is requested and its photos are later merged into those
// already held.
void PLSearchController::refreshSearchMaintainingScrollPosition(bool maintainScrollPosition, bool flushPhotos)
{
    Q_UNUSED(maintainScrollPosition);   // the request is the same either way
    // Window restoration keeps the term anew.
    invalidateRestorableState();
    if (searchTerm().isEmpty())
        return;

    if (flushPhotos) {
        PLQueueManager::sharedManager().flushThumbnailQueue();
        QHash<QString, PLBrowserItemPtr> oldItems;
        {
            // The fields are touched directly because the accessors take this same lock, which is
            // not recursive. The items are moved out so that the slow part, deleting their files,
            // runs after the lock is released.
            QMutexLocker locker(&propertyLock_);
            oldItems = std::exchange(browserItems_, {});
            browserItems_.reserve(500);
            photosReturnedFromSearch_.clear();
        }
        // Stays outside the block above: setPhotos locks propertyLock_ itself and then emits
        // photosChanged.
        setPhotos({});
        for (const PLBrowserItemPtr& item : std::as_const(oldItems)) {
            // Only a delegate that is still this controller is cleared; a photo that has since
            // been given another one keeps it.
            if (item->photo()->delegate() == this)
                item->photo()->setDelegate(nullptr);
            item->deleteAllRepresentationsOnDisk();
        }
        // New results start at their first page: the page last asked for
        // belongs to the results just dropped.
        setCurrentSearchPage(1);
        setCountBeforeDownload(0);
        if (imageBrowser_)
            imageBrowser_->reloadData();
    }

    // The running request, if any, is let go without its answer.
    if (QMPhotoSearch* running = searcher())
        running->setDelegate(nullptr);
    // setSearcher also schedules the previous request for deletion. Its delegate was cleared just
    // before, so a late answer cannot end up among the new results.
    setSearcher(new QMPhotoSearch(this));
    // Built after the flush has reset the page, so a fresh search asks for page 1 and a paging
    // step for the page just counted up.
    const QVariantMap options = searchOptionsForRequest();
    // Both flags are set before the request goes out. From here on further wheel steps do not
    // page, and an answer that arrived at once would still have the last word on the flags.
    setSearchInProgress(true);
    setNoMoreResults(false);
    searcher()->searchWithOptions(options);
}

QStringList PLSearchController::searchExtras()
{
    return {QMPhotoSearchExtrasFieldSizeLinks, QMPhotoSearchExtrasFieldLicense, QMPhotoSearchExtrasFieldOwnerName,
            QMPhotoSearchExtrasFieldUsage, QMPhotoSearchExtrasFieldViews};
}

QVariantMap PLSearchController::searchOptionsForRequest() const
{
    QVariantMap options;
    // Only the tags scope, 8081, sends the term as tags; any other stored value, 0 included,
    // searches free text.
    const QString termKey = textSearchScope_ == PLTextSearchScopeTags ? QMPhotoSearchTags : QMPhotoSearchText;
    options.insert(termKey, URLEncodedString(searchTerm()));
    options.insert(QMPhotoSearchSortField, QMPhotoSearchSortFieldInterestingness);
    options.insert(QMPhotoSearchExtras, searchExtras());
    options.insert(QMPhotoSearchSortDirection, qint32(QMPhotoSearchSortDirectionDescending));
    options.insert(QMPhotoSearchMediaType, QMPhotoSearchMediaTypePhotos);
    options.insert(QMPhotoSearchResultSetSizeLimit, qint64(currentSearchLimit_));
    options.insert(QMPhotoSearchStartPage, qint64(currentSearchPage_));
    // Inserting into the map replaces an existing key, so a scope-bar option wins over the default
    // above it, such as the sort field. Moving this block up would let the defaults win.
    if (PLScopeBarController* scopeBar = scopeBarController()) {
        const QVariantMap scopeOptions = scopeBar->searchOptions();
        for (auto it = scopeOptions.cbegin(); it != scopeOptions.cend(); ++it)
            options.insert(it.key(), it.value());
    }
    return options;
}

// --- Paging ----------------------------------------------------------------

bool PLSearchController::visibleAreaIsNearEnd() const
{
    double fromEnd = 0.0;   // no scroll view: bounds of zero
    if (auto* grid = qobject_cast<platform::ImageBrowserView*>(searchScrollView_.data())) {
        // The y of the visible rectangle is used directly as the distance from the end, so it has
        // to count upwards from the bottom of the content.
        fromEnd = grid->visibleRect().y();
    } else if (searchScrollView_) {
        const QScrollBar* scroller = searchScrollView_->verticalScrollBar();
        // With a maximum of 500, a value of 485 leaves 15 points and counts as near the end, while
        // 480 leaves exactly 20 and does not.
        fromEnd = scroller->maximum() - scroller->value();
    }
    return fromEnd >= 0.0 && fromEnd < kPagingDistance;
}

void PLSearchController::boundsDidChange(const platform::Notification& notification)
{
    Q_UNUSED(notification);
    pageIfScrolledToEnd();
}

void PLSearchController::pageIfScrolledToEnd()
{
    // Bounds also change when the window is resized, the scroller is dragged, keys are used or the
    // grid reloads. Only a change made during a wheel event may fetch a page.
    if (!platform::CurrentEvent::isScrollWheel())
        return;
    // One wheel gesture sends many steps. Without the progress test each of them near the end
    // would count the page up and replace the request before it was answered.
    if (!visibleAreaIsNearEnd() || searchInProgress_ || noMoreResults_)
        return;
    bumpCurrentSearchLimitAndRefreshSearch(this);
}

// A wheel step towards the end while the grid already stands at its end moves
// nothing, so no bounds change reports it (a first page shorter than the
// window, or the end reached while the last page was on its way): it pages
// all the same.
bool PLSearchController::eventFilter(QObject* watched, QEvent* event)
{
    // The number of images that fill the grid depends on its size, so the cache limit is worked
    // out again at each resize of the viewport.
    if (event->type() == QEvent::Resize && imageBrowser_ && watched == imageBrowser_->viewport())
        sizeImageCacheToGrid();
    if (event->type() == QEvent::Wheel && searchScrollView_ && watched == searchScrollView_->viewport()) {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        // Some touchpads report pixels only and leave the angle at zero, so the pixel distance
        // stands in for it. Only the sign is used below: a negative y moves towards the end.
        const QPoint delta = wheel->angleDelta().isNull() ? wheel->pixelDelta() : wheel->angleDelta();
        if (delta.y() < 0)
            pageIfScrolledToEnd();
    }
    // The event is passed on, so the view still scrolls by this step. If that moves the bounds as
    // well, the search already in progress keeps boundsDidChange from fetching a second page.
    return QObject::eventFilter(watched, event);
}

void PLSearchController::bumpCurrentSearchLimitAndRefreshSearch(QObject* sender)
{
    Q_UNUSED(sender);
    ++currentSearchPage_;   // quietly: observers of the page hear nothing
    // The two-argument form is called on purpose: it does not read the search field, so a
    // half-typed new term there cannot mix into the pages of the current one.
    refreshSearchMaintainingScrollPosition(true, false);
}

// --- Arrival and merging ---------------------------------------------------

void PLSearchController::photoSearchDidDownloadPhotos(QMPhotoSearch* search, const QList<QMPhotoPtr>& page)
{
    Q_UNUSED(search);
    // Taken before anything is merged, since its size tells how many photos were on show before
    // this page and thus where the new ones begin.
    const QList<QMPhotoPtr> shown = photos();
    // An empty page ends the results only when photos are already showing. With none showing, the
    // test at the end of the method presents the other alert.
    if (!shown.isEmpty() && page.isEmpty()) {
        presentNoMoreResultsAlert();
        setNoMoreResults(true);
    }
    setSearchInProgress(false);
    // The request being let go is the one calling this method. setSearcher deletes it later, from
    // the event loop, so it can still return from its own callback.
    setSearcher(nullptr);

    // Merges into the unfiltered list, not into the photos shown, so photos hidden by a filter are
    // kept and can return when the filter changes.
    const QList<QMPhotoPtr> merged = uniquelyMergePhotoArray(photosReturnedFromSearch(), page);
    setPhotosReturnedFromSearch(merged);
    // With 100 photos on show the count is 100, which is also the index of the first new photo;
    // the reload below scrolls there.
    setCountBeforeDownload(quint64(shown.size()));
    setPhotos(merged);

    const qint32 size = imageBrowser_ ? sizeForZoomValue(double(imageBrowser_->zoomValue())) : 1;
    {
        QMutexLocker locker(&propertyLock_);
        for (const QMPhotoPtr& photo : merged) {
            // A photo from an earlier page keeps its item, and with it whatever that item has
            // loaded.
            if (browserItems_.contains(photo->nsid()))
                continue;
            photo->setDelegate(this);
            PLBrowserItemPtr item = PLBrowserItem::create(photo);
            item->setPreferredSize(size);
            browserItems_.insert(photo->nsid(), item);
        }
    }
    // Narrows the merged list to what the filters let through and schedules a reload. The next
    // call reloads at once and drops the scheduled one, so the order matters.
    filterSearch();
    reloadImageBrowserMaintainingSelection();
    // The list is read again because the filters have rebuilt it: the alert also appears when
    // photos did arrive but none passed them.
    if (photos().isEmpty()) {
        presentNoResultsAlert();
        setNoMoreResults(true);
    }
}

QList<QMPhotoPtr> PLSearchController::uniquelyMergePhotoArray(const QList<QMPhotoPtr>& photoArray,
                                                              const QList<QMPhotoPtr>& withPhotoArray)
{
    // Photos are equal when their ids are: a set of the ids taken keeps the
    // merge linear in the number of results.
    QList<QMPhotoPtr> merged;
    merged.reserve(photoArray.size() + withPhotoArray.size());
    QSet<QString> taken;
    taken.reserve(photoArray.size() + withPhotoArray.size());
    for (const QList<QMPhotoPtr>* list : {&photoArray, &withPhotoArray}) {
        for (const QMPhotoPtr& photo : *list) {
            if (!photo)
                continue;
            // A set does not grow when it already holds the value. Merging a, b with b, c, the
            // second b leaves the size at 2 and is skipped, c raises it to 3, and the result is a,
            // b, c.
            const qsizetype before = taken.size();
            taken.insert(photo->nsid());
            if (taken.size() != before)
                merged.append(photo);
        }
    }
    return merged;
}

// --- Alerts ----------------------------------------------------------------

void PLSearchController::presentResultAlert(const QString& message, const QString& informativeText,
                                            const QString& suppressionKey, const QString& contextInfo)
{
    // Only the alert is left out; callers set their no-more-results flag themselves, so paging
    // stops even when the message is suppressed.
    if (UserDefaults::standardUserDefaults()->boolForKey(suppressionKey))
        return;
    auto* alert = new platform::Alert(this);
    alert->setMessageText(LocalizedString(message));
    alert->addButtonWithTitle(LocalizedString(QStringLiteral("OK")));
    alert->setInformativeText(platform::StringWithFormat(LocalizedString(informativeText)));
    alert->setShowsSuppressionButton(true);
    alert->beginSheetModalForWindow(window_, [this, contextInfo](platform::Alert* ended, int returnCode) {
        // alertDidEnd reads the suppression check box from the alert, so it has to run before the
        // alert is let go. Deletion is deferred because the alert is still running this callback.
        alertDidEnd(ended, returnCode, contextInfo);
        ended->deleteLater();
    });
}

void PLSearchController::presentNoMoreResultsAlert()
{
    presentResultAlert(QStringLiteral("No More Results"), QStringLiteral("Pelorin could find no further results."),
                       QStringLiteral("PLSuppressNoMoreResultsAlertPreferenceKey"), PLNoMoreResultsAlert);
}

void PLSearchController::presentNoResultsAlert()
{
    presentResultAlert(QStringLiteral("No Results"),
                       QStringLiteral("Your search returned no results. Try using more search terms and less "
                                      "restrictive license filters."),
                       QStringLiteral("PLSuppressNoResultsAlertPreferenceKey"), PLNoResultsAlert);
}

// Ends the request as an arrival does, so that paging is possible again, then shows why it failed.
// The photos already on show stay untouched.
void PLSearchController::photoSearchFailedDownloadPhotosWithError(QMPhotoSearch* search, const platform::Error& error)
{
    Q_UNUSED(search);
    setSearchInProgress(false);
    setSearcher(nullptr);

    platform::Alert* alert = nullptr;
    if (error.domain() == QMFlickrErrorDomain) {
        const platform::Error readable = FlickrErrors::humanReadableFlickrSearchError(error);
        alert = new platform::Alert(this);
        alert->setMessageText(readable.localizedDescription());
        alert->addButtonWithTitle(LocalizedString(QStringLiteral("OK")));
        // A code without texts has neither: then only what there is shows.
        QStringList parts;
        for (const QString& part : {readable.localizedFailureReason(), readable.localizedRecoverySuggestion()})
            if (!part.isEmpty())
                parts.append(part);
        // Two texts are set apart by a blank line, a single one stands alone, and with neither the
        // result is an empty string.
        alert->setInformativeText(parts.size() == 2
                                      ? platform::StringWithFormat(QStringLiteral("%@\n\n%@"), parts[0], parts[1])
                                      : parts.join(QString()));
    } else {
        alert = platform::Alert::alertWithError(error, this);
    }
    alert->beginSheetModalForWindow(window_, [](platform::Alert* ended, int) { ended->deleteLater(); });
}

// --- Credentials -------------------------------------------------------------

QString PLSearchController::askApplicationDelegate(const char* question) const
{
    // The question is the name of a method, looked up at run time, so the delegate must offer it
    // to Qt's meta-object system with a QString result. Without a delegate or such a method the
    // answer stays empty. The direct connection has the answer filled in before the return.
    QString answer;
    if (QObject* delegate = platform::NibLoader::applicationDelegate())
        QMetaObject::invokeMethod(delegate, question, Qt::DirectConnection, Q_RETURN_ARG(QString, answer));
    return answer;
}

QString PLSearchController::applicationKey()
{
    return askApplicationDelegate("applicationKey");
}

QString PLSearchController::applicationSharedSecret()
{
    return askApplicationDelegate("applicationSharedSecret");
}

QString PLSearchController::hostname()
{
    return askApplicationDelegate("hostname");
}
