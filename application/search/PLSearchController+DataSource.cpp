// The search window's local filters (minimum edge length, downloadable only),
// the coalesced grid reload, finished images, the grid's data source and
// delegate, the reload after a page and the zoom's conceptual size.
#include "search/PLSearchController.h"

#include "appkit/CurrentEvent.h"
#include "appkit/Workspace.h"
#include "foundation/MainQueue.h"
#include "grid/PLPhotoRepresentation.h"
#include "quicklook/PreviewPanel.h"

#include <QMenu>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QtConcurrent/QtConcurrentFilter>
#include <QtConcurrent/QtConcurrentMap>

#include "search/PLScopeBarController.h"

namespace {

// A reload follows this long after the last request for one...
constexpr int kRefreshDelayMs = 80;
// ...but while requests keep coming, no later than this after the first
// one that is still waiting, so that arriving thumbnails show as they come
// instead of after the last one.
constexpr int kRefreshLongestWaitMs = 250;

} // namespace

// --- Filters -----------------------------------------------------------------

void PLSearchController::filterSearch()
{
    applyFilters();
    scheduleBrowserRefresh();
}

bool PLSearchController::applyFilters()
{
    QList<QMPhotoPtr> kept = photosReturnedFromSearch();
    qint64 minimum = 0;
    if (PLScopeBarController* scopeBar = scopeBarController())
        minimum = scopeBar->minimumEdgeLength();
    if (minimum != 0)
        kept = photosWithMinimumEdgeLength(kept, minimum);
    if (showDownloadableImagesOnly_)
        kept = downloadablePhotosInArray(kept);
    const bool changed = kept != photos();
    setPhotos(kept);
    return changed;
}

QList<QMPhotoPtr> PLSearchController::photosWithMinimumEdgeLength(const QList<QMPhotoPtr>& photos,
                                                                  qint64 minimumEdgeLength)
{
    const quint64 minimum = quint64(minimumEdgeLength);
    return QtConcurrent::blockingFiltered(photos, [minimum](const QMPhotoPtr& photo) {
        const std::optional<QMPhotoLink> largest = photo->photoSizeLinks().largestAvailablePhotoLink();
        const quint64 width = largest ? quint64(largest->photoWidth()) : 0;
        const quint64 height = largest ? quint64(largest->photoHeight()) : 0;
        return width > minimum && height >= minimum;
    });
}

QList<QMPhotoPtr> PLSearchController::downloadablePhotosInArray(const QList<QMPhotoPtr>& photos)
{
    // A photo whose permissions are not known yet stays.
    return QtConcurrent::blockingFiltered(photos, [](const QMPhotoPtr& photo) {
        return !photo->hasDownloadedAdditionalInfo() || photo->canDownload();
    });
}

// --- The coalesced reload ----------------------------------------------------

void PLSearchController::scheduleBrowserRefresh()
{
    QMutexLocker locker(&refreshLock_);
    int delay = kRefreshDelayMs;
    if (refreshTimer_.isActive() && refreshPendingSince_.isValid())
        delay = int(qBound(qint64(0), qint64(kRefreshLongestWaitMs) - refreshPendingSince_.elapsed(),
                           qint64(kRefreshDelayMs)));
    else
        refreshPendingSince_.start();
    refreshTimer_.start(delay);
}

void PLSearchController::performBrowserRefresh()
{
    {
        QMutexLocker locker(&refreshLock_);
        refreshPendingSince_.invalidate();
    }
    if (imageBrowser_)
        imageBrowser_->reloadData();
}

void PLSearchController::imageDidDownload(const platform::Notification& notification)
{
    if (controllingQuickLookPanel_) {
        const auto representation = notification.objectAs<PLPhotoRepresentation>();
        const auto link = representation ? representation->link() : std::nullopt;
        if (link && link->conceptualSize() == QMConceptualSizeMedium)
            platform::PreviewPanel::sharedPreviewPanel()->refreshCurrentPreviewItem();
    }
    // A new image changes no item: while the filters keep the list as it
    // stands, the grid only reads the new images of the cells on screen (on
    // the next turn of the event loop, redrawing just those cells) instead
    // of waiting for the coalesced reload.
    if (applyFilters())
        scheduleBrowserRefresh();
    else if (imageBrowser_)
        imageBrowser_->reloadVisibleImages();
}

// --- Data source and delegate ------------------------------------------------

int PLSearchController::numberOfItemsInImageBrowser(platform::ImageBrowserView* imageBrowser)
{
    Q_UNUSED(imageBrowser);
    QMutexLocker locker(&propertyLock_);
    return int(photos_.size());
}

std::shared_ptr<platform::ImageBrowserItem> PLSearchController::imageBrowserItemAtIndex(
    platform::ImageBrowserView* imageBrowser, int itemAtIndex)
{
    Q_UNUSED(imageBrowser);
    QMutexLocker locker(&propertyLock_);
    if (itemAtIndex < 0 || itemAtIndex >= photos_.size())
        return nullptr;
    return browserItems_.value(photos_.at(itemAtIndex)->nsid());
}

void PLSearchController::imageBrowserCellWasDoubleClickedAtIndex(platform::ImageBrowserView* imageBrowser, int index)
{
    Q_UNUSED(imageBrowser);
    const QList<QMPhotoPtr> shown = photos();
    if (index < 0 || index >= shown.size())
        return;
    const QMPhotoPtr photo = shown.at(index);
    if (platform::CurrentEvent::modifierFlags().testFlag(platform::CurrentEvent::Option)) {
        platform::Workspace::openURL(photo->flickrPageURL());
        return;
    }
    downloadPhoto(photo);
}

void PLSearchController::imageBrowserCellWasRightClickedAtIndex(platform::ImageBrowserView* imageBrowser, int index,
                                                                QMouseEvent* withEvent)
{
    Q_UNUSED(index);   // the menu's commands act on the selection
    if (!browserContextualMenu_ || !withEvent)
        return;
    browserContextualMenu_->popup(withEvent->globalPosition().toPoint());
    Q_UNUSED(imageBrowser);
}

void PLSearchController::imageBrowserSelectionDidChange(platform::ImageBrowserView* imageBrowser)
{
    Q_UNUSED(imageBrowser);
    if (controllingQuickLookPanel_)
        platform::PreviewPanel::sharedPreviewPanel()->reloadData();
}

void PLSearchController::reloadImageBrowserMaintainingSelection()
{
    if (!imageBrowser_)
        return;
    const QList<int> selection = imageBrowser_->selectionIndexes();
    platform::MainQueue::sync([this] {
        // This reload reads everything a waiting one would: that one goes.
        {
            QMutexLocker locker(&refreshLock_);
            refreshTimer_.stop();
            refreshPendingSince_.invalidate();
        }
        imageBrowser_->reloadData();
    });
    imageBrowser_->setSelectionIndexes(selection, false);
    if (countBeforeDownload_ != 0) {
        // Past the last item (an empty page, a page the filters emptied) the
        // grid stays where it is.
        const quint64 target = countBeforeDownload_ + 1;
        if (target < quint64(imageBrowser_->numberOfItems()))
            imageBrowser_->scrollIndexToVisible(int(target));
    }
}

// The grid keeps decoded images for this many screenfuls of its viewport:
// enough to scroll back and forth without reading them again, and a bound
// that 4,000 results scrolled past do not outgrow.
constexpr qint64 kCachedScreenfuls = 3;
constexpr qint64 kSmallestImageCache = 8ll << 20;

void PLSearchController::sizeImageCacheToGrid()
{
    if (!imageBrowser_)
        return;
    const QSize viewport = imageBrowser_->viewport()->size();
    const qreal ratio = imageBrowser_->devicePixelRatioF();
    const qint64 screenful = qint64(viewport.width() * ratio) * qint64(viewport.height() * ratio) * 4;
    imageBrowser_->setImageCacheLimit(qMax(kSmallestImageCache, kCachedScreenfuls * screenful));
}

// --- Zoom --------------------------------------------------------------------

void PLSearchController::observeValueForKeyPath(const QString& keyPath, QObject* ofObject)
{
    if (!imageBrowser_ || ofObject != imageBrowser_.data() || keyPath != QStringLiteral("zoomValue"))
        return;
    const qint32 size = sizeForZoomValue(double(imageBrowser_->zoomValue()));
    const QList<PLBrowserItemPtr> items = browserItems().values();
    QtConcurrent::blockingMap(items, [size](const PLBrowserItemPtr& item) { item->setPreferredSize(size); });
    scheduleBrowserRefresh();
}

qint32 PLSearchController::sizeForZoomValue(double zoomValue)
{
    if (zoomValue < 0.33)
        return 1;
    if (zoomValue > 0.33 && zoomValue < 0.66)
        return 2;
    return 3;   // exactly 0.33, 0.66 and above, not a number
}
