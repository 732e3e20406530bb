/*
 * Presents one photo to the image grid through a row of proxies, one per size, which all start out
 * on the same thumbnail. Making an item already queues the thumbnail's download; when an image
 * arrives, proxyDidDownloadImage applies a size that was waiting for the thumbnail and hands
 * larger images down to the smaller sizes. The grid's questions about version, URL and texts are
 * answered from the preferred size, the photo and the user's settings. The lock guards the proxy
 * slots, while the two preferred sizes are stored apart from it.
 */
#include "grid/PLBrowserItem.h"

#include "foundation/Bundle.h"
#include "foundation/ProcessInfo.h"
#include "foundation/StringWithFormat.h"
#include "foundation/UserDefaults.h"

using platform::LocalizedString;

PLBrowserItem::PLBrowserItem(const QMPhotoPtr& photo)
    : photo_(photo), uuid_(platform::ProcessInfo::globallyUniqueString())
{
    createProxyRepresentations();
}

PLBrowserItem::~PLBrowserItem()
{
    // A download still running finds no owner: nothing reaches a gone item.
    QMutexLocker locker(&lock_);
    releaseProxiesLocked();
}

// The caller holds lock_. Owners are cleared before the slots are reset because a proxy handed out
// by representationForSize can outlive its slot and would otherwise still point at this item.
void PLBrowserItem::releaseProxiesLocked()
{
    for (PLPhotoRepresentationProxyPtr& proxy : representations_) {
        if (proxy)
            proxy->setOwner(nullptr);
        proxy.reset();
    }
}

void PLBrowserItem::createProxyRepresentations()
{
    const PLPhotoRepresentationPtr thumbnail = PLPhotoRepresentation::create(photo_, 1);
    std::array<PLPhotoRepresentationProxyPtr, ProxyCount> proxies;
    for (qint32 size = 1; size <= ProxyCount; ++size) {
        proxies[size - 1] = PLPhotoRepresentationProxy::create(thumbnail, size);
        proxies[size - 1]->setOwner(this);
    }
    {
        QMutexLocker locker(&lock_);
        representations_ = proxies;
    }
    // Queued only once the slots are filled and the lock is let go, so that an arriving thumbnail
    // finds the proxies in place and can take the lock itself.
    proxies[0]->enqueueDownloadWithHighPriority(false);
}

PLPhotoRepresentationProxyPtr PLBrowserItem::representationForSize(qint32 size) const
{
    // Sizes count from 1 and slots from 0, so size 3 is slot 2. The answer is also null once the
    // slots have been released.
    if (size < 1 || size > ProxyCount)
        return nullptr;
    QMutexLocker locker(&lock_);
    return representations_[size - 1];
}

QMap<qint32, PLPhotoRepresentationProxyPtr> PLBrowserItem::representations() const
{
    QMap<qint32, PLPhotoRepresentationProxyPtr> proxies;
    QMutexLocker locker(&lock_);
    for (qint32 size = 1; size <= ProxyCount; ++size)
        if (representations_[size - 1])
            proxies.insert(size, representations_[size - 1]);
    return proxies;
}

void PLBrowserItem::deleteAllRepresentationsOnDisk()
{
    QMutexLocker locker(&lock_);
    for (const PLPhotoRepresentationProxyPtr& proxy : std::as_const(representations_))
        if (proxy)
            proxy->deleteRepresentationOnDisk();
    // From here on the item has no proxies: representationForSize answers null and the image URLs
    // are empty, while the texts still come from the photo.
    releaseProxiesLocked();
}

void PLBrowserItem::proxyDidDownloadImage(const PLPhotoRepresentationPtr& arrived)
{
    if (!arrived)
        return;
    const QMPhotoPtr photo = arrived->photo();
    // An arrival counts only when it belongs to this photo, compared by nsid and not by pointer,
    // so another object for the same photo is accepted.
    if (!photo || !photo_ || photo->nsid() != photo_->nsid())
        return;
    const QMConceptualSize arrivedSize = arrived->linkConceptualSize();
    if (arrivedSize == 1) {
        const qint32 waiting = preferredSizeAfterThumbnailHasLoaded();
        // This takes effect only if the thumbnail's proxy has stopped reporting isProxy by now;
        // otherwise setPreferredSize just parks the size again.
        if (waiting != 1)
            setPreferredSize(waiting);
        if (const PLPhotoRepresentationProxyPtr shown = representationForSize(preferredSize()))
            (void)shown->filePathURL();   // starts that size's download when needed
    }
    std::array<PLPhotoRepresentationProxyPtr, ProxyCount> proxies;
    {
        // The slots are copied so that setRepresentation runs without the lock, and the copies
        // keep the proxies alive even if the slots are released meanwhile.
        QMutexLocker locker(&lock_);
        proxies = representations_;
    }
    for (qint32 size = 2; size <= ProxyCount; ++size) {
        // A larger image also serves the smaller sizes: an arrival of size 4 goes to sizes 2 and
        // 3, while one of size 1 or 2 changes nothing. The thumbnail's own slot is left alone.
        if (proxies[size - 1] && quint32(size) < quint32(arrivedSize))
            proxies[size - 1]->setRepresentation(arrived);
    }
}

void PLBrowserItem::setPreferredSize(qint32 size)
{
    const PLPhotoRepresentationProxyPtr thumbnail = representationForSize(1);
    // While the thumbnail is still a proxy, any other size is parked and the shown size stays as
    // it was; proxyDidDownloadImage applies it later. Without a thumbnail proxy the size is stored
    // at once.
    if (thumbnail && thumbnail->isProxy() && size != 1)
        preferredSizeAfterThumbnailHasLoaded_.store(size);
    else
        preferredSize_.store(size);
}

quint64 PLBrowserItem::imageVersion() const
{
    const qint32 size = preferredSize();
    const PLPhotoRepresentationProxyPtr proxy = representationForSize(size);
    // Size and loading state share one number, so a change of either gives a new version: size 3
    // is 7 while its proxy waits and 6 once the image is there, and size 2 is 5 and then 4.
    const qint32 version = 2 * size + (proxy && proxy->isProxy() ? 1 : 0);
    return quint64(quint32(version));
}

QString PLBrowserItem::imageRepresentationType() const
{
    return platform::ImageBrowserRepresentationType::URL;
}

QUrl PLBrowserItem::imageRepresentation() const
{
    const PLPhotoRepresentationProxyPtr proxy = representationForSize(preferredSize());
    // Asking for the URL can start the download of that size, so this is more than a plain read.
    return proxy ? proxy->filePathURL() : QUrl();
}

QString PLBrowserItem::imageTitle() const
{
    return propertyForPreferenceSetting(
        platform::UserDefaults::standardUserDefaults()->integerForKey(QStringLiteral("PLBrowserItemTitleDataField")));
}

QString PLBrowserItem::imageSubtitle() const
{
    return propertyForPreferenceSetting(
        platform::UserDefaults::standardUserDefaults()->integerForKey(QStringLiteral("PLBrowserItemSubtitleDataField")));
}

QString PLBrowserItem::propertyForPreferenceSetting(qint64 field) const
{
    if (!photo_)
        return {};
    // A setting outside 0 to 4, negative ones included, ends in the default case and gives an
    // empty text.
    switch (quint64(field)) {
    case 0: return photo_->title();
    case 1: return photo_->owner().username();
    case 2: return licenseDescription();
    case 3: return largestSizeDescription();
    case 4:
        return photo_->canDownload() ? LocalizedString(QStringLiteral("Downloadable"))
                                     : LocalizedString(QStringLiteral("No Download"));
    default: return {};
    }
}

QString PLBrowserItem::largestSizeDescription() const
{
    const auto [width, height] =
        photo_ ? photo_->photoSizeLinks().largestAvailablePhotoDimensions() : std::pair<std::int64_t, std::int64_t>(0, 0);
    return platform::StringWithFormat(QStringLiteral("%ld x %ld"), width, height);
}

QString PLBrowserItem::licenseDescription() const
{
    // Without a photo the identifier is -1, which becomes 4294967295 in the unsigned switch and so
    // reads as "Unknown License".
    return licenseDescriptionForLicense(photo_ ? photo_->license() : QMLicenseIdentifier(-1));
}

QString PLBrowserItem::licenseDescriptionForLicense(QMLicenseIdentifier license)
{
    const char* name = "Unknown License";
    switch (quint32(license)) {
    case 0: name = "All Rights Reserved"; break;
    case 1: name = "CC BY-NC-SA"; break;
    case 2: name = "CC BY-NC"; break;
    case 3: name = "CC BY-NC-ND"; break;
    case 4: name = "CC BY"; break;
    case 5: name = "CC BY-SA"; break;
    case 6: name = "CC BY-ND"; break;
    case 7: name = "No Known Restrictions"; break;
    default: break;
    }
    return LocalizedString(QString::fromLatin1(name));
}

QString PLBrowserItem::previewItemTitle() const
{
    return photo_ ? photo_->title() : QString();
}

QUrl PLBrowserItem::previewItemURL() const
{
    // The preview uses size 3 whatever size the grid prefers at the moment.
    const PLPhotoRepresentationProxyPtr proxy = representationForSize(3);
    return proxy ? proxy->qlFilePathURL() : QUrl();
}
