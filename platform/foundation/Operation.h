#pragma once
// Operations and operation queues.
//
// An OperationQueue runs at most maxConcurrentOperationCount operations at a
// time; among the ready ones it starts the highest queuePriority first, FIFO
// within one priority (the priority as it stands when the operation is
// added). The queue calls start() on a worker thread of its own
// thread pool. A plain operation overrides main(); the default start() runs
// main() and then finishes. A concurrent operation overrides start() (and
// returns isConcurrent() true): it calls setExecuting(true), goes on wherever
// it likes (the main thread, say) and later announces its end with
// setFinished(true) (and setExecuting(false)); until then it holds its slot.
// A concurrent operation whose work is the main thread's anyway returns
// startsOnMainThread() true: the queue then calls start() there, on a later
// turn of its event loop, sparing the detour through a worker.
//
// cancel() only sets isCancelled; a cancelled operation that has not started
// is still started by the queue (its start() should then finish at once), so
// that it leaves the queue in the usual way. The default start() finishes a
// cancelled operation without running main().
#include <QObject>
#include <QString>
#include <QList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <condition_variable>

namespace platform {

enum class QueuePriority : int {
    VeryLow = -8,
    Low = -4,
    Normal = 0,
    High = 4,
    VeryHigh = 8,
};

class OperationQueue;

class Operation : public std::enable_shared_from_this<Operation> {
public:
    Operation();
    virtual ~Operation();

    virtual void start();
    virtual void main() {}
    virtual bool isConcurrent() const { return false; }
    virtual bool startsOnMainThread() const { return false; }
    virtual void cancel();

    bool isCancelled() const { return cancelled_.load(); }
    bool isExecuting() const { return executing_.load(); }
    bool isFinished() const { return finished_.load(); }

    QueuePriority queuePriority() const { return priority_.load(); }
    void setQueuePriority(QueuePriority p) { priority_.store(p); }

    // Runs once, on the thread that finished the operation, after it finished.
    void setCompletionBlock(std::function<void()> block);

    // Blocks until the operation has finished. Never call it on the thread
    // the operation needs to finish on.
    void waitUntilFinished();

protected:
    // Announcements of the operation's own state (concurrent operations call
    // these themselves). setFinished(true) releases the queue's slot.
    void setExecuting(bool executing);
    void setFinished(bool finished);

private:
    friend class OperationQueue;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> executing_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> queued_{false};
    bool completed_ = false;                       // guarded by mutex_; end fully announced
    std::atomic<QueuePriority> priority_{QueuePriority::Normal};
    std::mutex mutex_;
    std::condition_variable finishedCondition_;
    std::function<void()> completionBlock_;
    std::function<void(Operation*)> finishHook_;   // set by the queue
};

// An operation that runs a function.
class BlockOperation : public Operation {
public:
    explicit BlockOperation(std::function<void()> block);
    static std::shared_ptr<BlockOperation> create(std::function<void()> block);
    void main() override;
private:
    std::function<void()> block_;
};

class OperationQueue : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultMaxConcurrentOperationCount = -1;  // as many as the machine has cores

    explicit OperationQueue(QObject* parent = nullptr);
    ~OperationQueue() override;   // cancels what waits and waits for what runs

    QString name() const;
    void setName(const QString& name);

    int maxConcurrentOperationCount() const;
    void setMaxConcurrentOperationCount(int count);

    void addOperation(const std::shared_ptr<Operation>& operation);
    void addOperationWithBlock(std::function<void()> block);

    bool isSuspended() const;
    void setSuspended(bool suspended);   // a suspended queue starts nothing new

    void cancelAllOperations();
    // Operations not yet finished (waiting or running), in queue order.
    QList<std::shared_ptr<Operation>> operations() const;
    int operationCount() const;
    // Blocks until the queue is empty. Called on the main thread it still
    // runs what workers hand to the main queue meanwhile.
    void waitUntilAllOperationsAreFinished();

Q_SIGNALS:
    // Emitted (from whichever thread changed it) when operationCount changes.
    void operationCountChanged(int count);

private:
    struct Private;
    std::shared_ptr<Private> d;
};

} // namespace platform
