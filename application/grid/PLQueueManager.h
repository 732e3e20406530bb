#pragma once
// The process-wide pair of operation queues for the grid's images: the
// thumbnail queue and the high-priority queue (Quick Look). Their widths come
// from the setting "PLQueueLimitsKey", read once when the manager is made:
// 3 gives 40 and 15, 1 gives 1 and 1, anything else 8 and 8.
#include <memory>

#include "foundation/Operation.h"

class PLQueueManager {
public:
    // Reads the setting and makes both queues (the shared manager is made
    // once; a separate one serves tests).
    PLQueueManager();
    ~PLQueueManager();

    // The one instance, made on first use (once, also when first asked from
    // two threads at the same moment).
    static PLQueueManager& sharedManager();

    // Cancels everything on the thumbnail queue; the high-priority queue is
    // never flushed.
    void flushThumbnailQueue();

    platform::OperationQueue* thumbnailQueue() const { return thumbnailQueue_.get(); }
    platform::OperationQueue* highPriorityQueue() const { return highPriorityQueue_.get(); }

private:
    std::unique_ptr<platform::OperationQueue> thumbnailQueue_;
    std::unique_ptr<platform::OperationQueue> highPriorityQueue_;
};
