#include "foundation/Operation.h"

#include "foundation/MainQueue.h"

#include <QCoreApplication>

#include <QDebug>
#include <QThread>
#include <QThreadPool>
#include <QLoggingCategory>

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <map>
#include <vector>

namespace {
Q_LOGGING_CATEGORY(lcOperations, "pelorin.platform.operations")
} // namespace

namespace platform {

// ---------------------------------------------------------------- Operation

Operation::Operation() = default;
Operation::~Operation() = default;

void Operation::start()
{
    if (isFinished())
        return;
    if (isCancelled()) {
        setFinished(true);
        return;
    }
    setExecuting(true);
    try {
        main();
    } catch (const std::exception& e) {
        qCWarning(lcOperations, "an operation's main() threw: %s", e.what());
    } catch (...) {
        qCWarning(lcOperations, "an operation's main() threw an exception");
    }
    setExecuting(false);
    setFinished(true);
}

void Operation::cancel()
{
    cancelled_.store(true);
}

void Operation::setCompletionBlock(std::function<void()> block)
{
    std::lock_guard lock(mutex_);
    completionBlock_ = std::move(block);
}

void Operation::waitUntilFinished()
{
    std::unique_lock lock(mutex_);
    finishedCondition_.wait(lock, [this] { return completed_; });
}

void Operation::setExecuting(bool executing)
{
    executing_.store(executing);
}

void Operation::setFinished(bool finished)
{
    if (!finished) {
        finished_.store(false);
        return;
    }
    if (finished_.exchange(true))
        return;   // announced before: one end per operation
    std::function<void()> completion;
    std::function<void(Operation*)> hook;
    {
        std::lock_guard lock(mutex_);
        completion = std::move(completionBlock_);
        completionBlock_ = nullptr;
        hook = finishHook_;
    }
    if (completion)
        completion();
    if (hook)
        hook(this);
    {
        std::lock_guard lock(mutex_);
        completed_ = true;
        finishHook_ = nullptr;
    }
    finishedCondition_.notify_all();
}

// ----------------------------------------------------------- BlockOperation

BlockOperation::BlockOperation(std::function<void()> block) : block_(std::move(block)) {}

std::shared_ptr<BlockOperation> BlockOperation::create(std::function<void()> block)
{
    return std::make_shared<BlockOperation>(std::move(block));
}

void BlockOperation::main()
{
    if (block_)
        block_();
}

// ----------------------------------------------------------- OperationQueue

struct OperationQueue::Private {
    mutable std::mutex mutex;
    std::condition_variable changed;
    QThreadPool pool;
    QString name;
    int maxCount = DefaultMaxConcurrentOperationCount;
    bool suspended = false;
    bool shuttingDown = false;
    quint64 nextSequence = 0;

    struct Entry {
        quint64 sequence;
        std::shared_ptr<Operation> operation;
    };
    // Waiting operations by priority (highest first), FIFO within one.
    std::map<int, std::deque<Entry>, std::greater<int>> pending;
    std::vector<Entry> running;   // started, not yet finished
    int pendingCount = 0;

    OperationQueue* owner = nullptr;
    int announcing = 0;                 // count changes not yet announced
    std::recursive_mutex emitMutex;     // one announcement at a time

    int width() const
    {
        return maxCount < 0 ? std::max(1, QThread::idealThreadCount()) : maxCount;
    }
    int count() const { return pendingCount + int(running.size()); }

    void updatePoolSize()
    {
        pool.setMaxThreadCount(std::clamp(width() + 2, 4, 128));
    }

    // Starts as many waiting operations as the width allows. Called with the
    // lock held.
    void dispatchLocked()
    {
        while (!suspended && !shuttingDown && int(running.size()) < width() && pendingCount > 0) {
            auto bucket = pending.begin();
            Entry entry = std::move(bucket->second.front());
            bucket->second.pop_front();
            if (bucket->second.empty())
                pending.erase(bucket);
            --pendingCount;
            running.push_back(entry);
            std::shared_ptr<Operation> operation = entry.operation;
            if (operation->isConcurrent() && operation->startsOnMainThread())
                MainQueue::async([operation] { startOperation(operation); });
            else
                pool.start([operation] { startOperation(operation); });
        }
    }

    static void startOperation(const std::shared_ptr<Operation>& operation)
    {
        try {
            operation->start();
        } catch (const std::exception& e) {
            qCWarning(lcOperations, "an operation's start() threw: %s", e.what());
            operation->setFinished(true);
        } catch (...) {
            qCWarning(lcOperations, "an operation's start() threw an exception");
            operation->setFinished(true);
        }
        // A plain operation that ends with start() but forgot to say so.
        if (!operation->isConcurrent() && !operation->isFinished()) {
            operation->setExecuting(false);
            operation->setFinished(true);
        }
    }

    // Waits (lock held on entry and return) until done() holds. On the main
    // thread it keeps running the blocks that workers hand to the main queue
    // meanwhile (MainQueue::sync), so that an operation waiting for the main
    // thread cannot deadlock the wait.
    template <class Predicate>
    void waitServingMainQueue(std::unique_lock<std::mutex>& lock, Predicate done)
    {
        if (!MainQueue::isMainThread()) {
            changed.wait(lock, done);
            return;
        }
        while (!done()) {
            if (changed.wait_for(lock, std::chrono::milliseconds(5), done))
                return;
            lock.unlock();
            QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
            lock.lock();
        }
    }

    // Announces the count as it is now. Changes are counted under the lock
    // (announcing) and announced one at a time, so that the last signal
    // always carries the final count, whichever threads made the changes.
    void announceCount()
    {
        {
            std::lock_guard emitLock(emitMutex);
            std::unique_lock lock(mutex);
            OperationQueue* q = owner;
            const int now = count();
            lock.unlock();
            if (q)
                Q_EMIT q->operationCountChanged(now);
        }
        std::lock_guard lock(mutex);
        --announcing;
        changed.notify_all();
    }

    // The operation announced its end: it leaves the queue and frees its slot.
    void operationFinished(Operation* operation)
    {
        {
            std::lock_guard lock(mutex);
            bool found = false;
            auto it = std::find_if(running.begin(), running.end(),
                                   [operation](const Entry& e) { return e.operation.get() == operation; });
            if (it != running.end()) {
                running.erase(it);
                found = true;
            } else {
                // Finished before the queue started it.
                for (auto bucket = pending.begin(); bucket != pending.end() && !found; ++bucket) {
                    auto& list = bucket->second;
                    auto p = std::find_if(list.begin(), list.end(),
                                          [operation](const Entry& e) { return e.operation.get() == operation; });
                    if (p != list.end()) {
                        list.erase(p);
                        --pendingCount;
                        found = true;
                        if (list.empty())
                            pending.erase(bucket);
                        break;
                    }
                }
            }
            if (!found)
                return;
            ++announcing;
            dispatchLocked();
            changed.notify_all();
        }
        announceCount();
    }
};

OperationQueue::OperationQueue(QObject* parent) : QObject(parent), d(std::make_shared<Private>())
{
    d->owner = this;
    d->updatePoolSize();
}

OperationQueue::~OperationQueue()
{
    std::vector<std::shared_ptr<Operation>> waiting;
    std::vector<std::shared_ptr<Operation>> running;
    {
        std::unique_lock lock(d->mutex);
        d->owner = nullptr;
        d->shuttingDown = true;
        d->changed.wait(lock, [this] { return d->announcing == 0; });
        for (auto& bucket : d->pending)
            for (auto& e : bucket.second)
                waiting.push_back(e.operation);
        d->pending.clear();
        d->pendingCount = 0;
        for (auto& e : d->running)
            running.push_back(e.operation);
    }
    for (auto& op : running)
        op->cancel();
    // What waits never starts: it ends cancelled, so its waiters wake.
    for (auto& op : waiting) {
        op->cancel();
        {
            std::lock_guard lock(op->mutex_);
            op->finishHook_ = nullptr;
        }
        op->setFinished(true);
    }
    // Plain operations run to their end; a concurrent one that returned from
    // start() holds no thread and ends on its own later.
    if (MainQueue::isMainThread()) {
        while (!d->pool.waitForDone(5))
            QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
    } else {
        d->pool.waitForDone();
    }
}

QString OperationQueue::name() const
{
    std::lock_guard lock(d->mutex);
    return d->name;
}

void OperationQueue::setName(const QString& name)
{
    std::lock_guard lock(d->mutex);
    d->name = name;
}

int OperationQueue::maxConcurrentOperationCount() const
{
    std::lock_guard lock(d->mutex);
    return d->maxCount;
}

void OperationQueue::setMaxConcurrentOperationCount(int count)
{
    std::lock_guard lock(d->mutex);
    d->maxCount = count < 0 ? DefaultMaxConcurrentOperationCount : count;
    d->updatePoolSize();
    d->dispatchLocked();
}

void OperationQueue::addOperation(const std::shared_ptr<Operation>& operation)
{
    if (!operation) {
        qCWarning(lcOperations, "addOperation: no operation");
        return;
    }
    if (operation->queued_.exchange(true)) {
        qCWarning(lcOperations, "addOperation: the operation is already in a queue");
        return;
    }
    {
        std::lock_guard lock(d->mutex);
        if (d->shuttingDown)
            return;
        {
            std::weak_ptr<Private> weak = d;
            std::lock_guard opLock(operation->mutex_);
            // Tested under the operation's lock: an end announced on another
            // thread meanwhile either sees this hook or is seen here, so the
            // queue never holds a slot for an operation that has ended.
            if (operation->isFinished()) {
                qCWarning(lcOperations, "addOperation: the operation has already finished");
                return;
            }
            operation->finishHook_ = [weak](Operation* op) {
                if (auto queue = weak.lock())
                    queue->operationFinished(op);
            };
        }
        d->pending[int(operation->queuePriority())].push_back({d->nextSequence++, operation});
        ++d->pendingCount;
        ++d->announcing;
        d->dispatchLocked();
    }
    d->announceCount();
}

void OperationQueue::addOperationWithBlock(std::function<void()> block)
{
    addOperation(BlockOperation::create(std::move(block)));
}

bool OperationQueue::isSuspended() const
{
    std::lock_guard lock(d->mutex);
    return d->suspended;
}

void OperationQueue::setSuspended(bool suspended)
{
    std::lock_guard lock(d->mutex);
    d->suspended = suspended;
    d->dispatchLocked();
}

void OperationQueue::cancelAllOperations()
{
    for (const auto& op : operations())
        op->cancel();
}

QList<std::shared_ptr<Operation>> OperationQueue::operations() const
{
    std::lock_guard lock(d->mutex);
    QList<std::shared_ptr<Operation>> result;
    result.reserve(d->count());
    for (const auto& e : d->running)
        result.append(e.operation);
    for (const auto& bucket : d->pending)
        for (const auto& e : bucket.second)
            result.append(e.operation);
    return result;
}

int OperationQueue::operationCount() const
{
    std::lock_guard lock(d->mutex);
    return d->count();
}

void OperationQueue::waitUntilAllOperationsAreFinished()
{
    std::unique_lock lock(d->mutex);
    d->waitServingMainQueue(lock, [this] { return d->count() == 0 && d->announcing == 0; });
}

} // namespace platform
