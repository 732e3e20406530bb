/*
 * Builds two operation queues whose widths are fixed at construction, and hands out one shared
 * manager for the whole process. Flushing concerns the thumbnail queue alone, so high-priority
 * downloads carry on.
 */
#include "grid/PLQueueManager.h"

#include "foundation/UserDefaults.h"

PLQueueManager::PLQueueManager()
    : thumbnailQueue_(std::make_unique<platform::OperationQueue>()),
      highPriorityQueue_(std::make_unique<platform::OperationQueue>())
{
    thumbnailQueue_->setName(QStringLiteral("pelorin.plqueuemanager.thumbnail"));
    highPriorityQueue_->setName(QStringLiteral("pelorin.plqueuemanager.highpriority"));
    // A setting changed while the program runs does not alter the shared manager's queues.
    const qint64 limits = platform::UserDefaults::standardUserDefaults()->integerForKey(QStringLiteral("PLQueueLimitsKey"));
    int thumbnails = 8;
    int highPriority = 8;
    if (limits == 3) {
        thumbnails = 40;
        highPriority = 15;
    } else if (limits == 1) {
        thumbnails = 1;
        highPriority = 1;
    }
    thumbnailQueue_->setMaxConcurrentOperationCount(thumbnails);
    highPriorityQueue_->setMaxConcurrentOperationCount(highPriority);
}

PLQueueManager::~PLQueueManager() = default;

PLQueueManager& PLQueueManager::sharedManager()
{
    // Lives until the process ends; never destroyed, so that no operation
    // outlives its queue at exit.
    static PLQueueManager* manager = new PLQueueManager();
    return *manager;
}

void PLQueueManager::flushThumbnailQueue()
{
    // Suspended first, so that places freed by cancelled operations are not taken by waiting ones
    // before these are cancelled too.
    thumbnailQueue_->setSuspended(true);
    thumbnailQueue_->cancelAllOperations();
    thumbnailQueue_->setSuspended(false);
}
