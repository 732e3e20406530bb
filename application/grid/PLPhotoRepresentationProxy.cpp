/*
 * Answers file requests for one photo size and starts the fetch of that size when the held image
 * is smaller. A request never waits: it queues the download, then returns whatever file the held
 * representation has at that moment. The finished download puts a new representation in through
 * setRepresentation, so later requests find the larger image.
 */
#include "grid/PLPhotoRepresentationProxy.h"

#include "foundation/NotificationCenter.h"
#include "grid/PLQueueManager.h"

PLPhotoRepresentationProxy::PLPhotoRepresentationProxy(const PLPhotoRepresentationPtr& representation,
                                                       QMConceptualSize conceptualSize)
    : size_(conceptualSize), representation_(representation)
{
}

PLPhotoRepresentationPtr PLPhotoRepresentationProxy::representation() const
{
    QMutexLocker locker(&lock_);
    // The caller gets its own shared pointer, so the representation stays alive after the lock is
    // released, even when a download replaces it.
    return representation_;
}

void PLPhotoRepresentationProxy::setRepresentation(const PLPhotoRepresentationPtr& representation)
{
    if (!representation)
        return;   // a proxy always stands for some representation
    QMutexLocker locker(&lock_);
    representation_ = representation;
}

bool PLPhotoRepresentationProxy::holdsSmallerImage() const
{
    // Without a link the held size is 0, so a proxy of size 2 asks for its download; equal sizes
    // do not.
    return quint32(representation()->linkConceptualSize()) < quint32(size_);
}

QUrl PLPhotoRepresentationProxy::filePathURL() const
{
    if (holdsSmallerImage())
        const_cast<PLPhotoRepresentationProxy*>(this)->enqueueDownloadWithHighPriority(false);
    return representation()->filePathURL();
}

QUrl PLPhotoRepresentationProxy::qlFilePathURL() const
{
    if (holdsSmallerImage())
        const_cast<PLPhotoRepresentationProxy*>(this)->enqueueDownloadWithHighPriority(true);
    return representation()->qlFilePathURL();
}

void PLPhotoRepresentationProxy::enqueueDownloadWithHighPriority(bool highPriority)
{
    if (!isProxy() || haveEnqueuedDownload())
        return;
    const QMPhotoPtr photo = representation()->photo();
    if (!photo || photo->photoSizeLinks().isEmpty())
        return;   // nothing to fetch: no request for an empty address
    // Two threads can both pass the check at the top; exchange lets only the first go on. It
    // follows the photo test so that a proxy without image links stays unmarked and can still
    // queue later.
    if (haveEnqueuedDownload_.exchange(true))
        return;
    PLPhotoRepresentationProxyPtr self = shared_from_this();
    platform::NotificationCenter::defaultCenter().postNotification(PLPhotoRepresenationDidBeginDownloadNotification, self);
    auto operation = std::make_shared<PLProxyDownloadOperation>(self, photo);
    PLQueueManager& manager = PLQueueManager::sharedManager();
    (highPriority ? manager.highPriorityQueue() : manager.thumbnailQueue())->addOperation(operation);
}
