// Operation queues (width, priorities, suspension, cancellation, operations
// that end on the main thread) and the main queue with delayed performs.
#include <QtTest>

#include "foundation/MainQueue.h"
#include "foundation/Operation.h"

#include <QMutex>
#include <QSemaphore>
#include <QThread>

#include <thread>

using namespace platform;

namespace {

// Records what happened, in order, from any thread.
class Journal {
public:
    void add(const QString& entry)
    {
        QMutexLocker lock(&mutex_);
        entries_ << entry;
    }
    QStringList entries() const
    {
        // The copy is made under the lock, so a test can compare it while other threads keep
        // adding.
        QMutexLocker lock(&mutex_);
        return entries_;
    }
private:
    // Mutable so that the const entries() can lock it.
    mutable QMutex mutex_;
    QStringList entries_;
};

// An operation in the style of a download: start() is called on a worker
// thread, moves itself to the main thread and announces its own end there
// when the test says so.
class MainThreadOperation : public Operation {
public:
    // The journal is borrowed and has to outlive the operation's last entry.
    MainThreadOperation(QString name, Journal* journal) : name_(std::move(name)), journal_(journal) {}
    // Tells the queue that the end is announced through setFinished() and does not coincide with
    // start() returning.
    bool isConcurrent() const override { return true; }
    // Runs twice when called on a worker: the first pass only posts the second one to the main
    // queue. Cancellation is tested on both passes, so a cancel that arrives between them ends the
    // operation without an "executing" entry.
    void start() override
    {
        if (isCancelled()) {
            complete();
            return;
        }
        if (!MainQueue::isMainThread()) {
            startedOnWorker = true;
            // The captured shared pointer keeps the operation alive until the main queue gets to
            // the block. shared_from_this() needs an owning shared_ptr, so these operations are
            // created with make_shared.
            auto self = std::static_pointer_cast<MainThreadOperation>(shared_from_this());
            MainQueue::async([self] { self->start(); });
            return;
        }
        // start() returns from here with the operation still executing; it lasts until someone
        // calls complete().
        setExecuting(true);
        journal_->add(name_ + QStringLiteral(" executing"));
    }
    // On the main thread.
    void complete()
    {
        finishedOnMain = MainQueue::isMainThread();
        // Tested before setFinished() below, so that a repeated complete() adds no second entry.
        if (!isFinished())
            journal_->add(name_ + QStringLiteral(" finished"));
        // Finished is set before executing is cleared, so that an operation that was running does
        // not look, in between, as if it had yet to start.
        setFinished(true);
        setExecuting(false);
    }
    // Set only by a pass of start() that found itself off the main thread. Atomic because the
    // tests read it from another thread.
    std::atomic<bool> startedOnWorker{false};
    std::atomic<bool> finishedOnMain{false};
private:
    QString name_;
    Journal* journal_;
};

// The same, asking the queue to start it on the main thread.
class StartsOnMainThreadOperation : public MainThreadOperation {
public:
    using MainThreadOperation::MainThreadOperation;
    // start() then finds itself on the main thread in its first pass and startedOnWorker stays
    // false.
    bool startsOnMainThread() const override { return true; }
};

// Waits for another thread to make cond true, without the polling interval of
// QTRY_*; gives up after a generous while so that a fault fails the test
// instead of hanging it.
template <class Cond>
bool eventually(Cond cond)
{
    // 20 seconds, in milliseconds. The deadline is looked at only after cond has failed, so a
    // condition that already holds succeeds whatever the time.
    QDeadlineTimer deadline(20000);
    while (!cond()) {
        if (deadline.hasExpired())
            return false;
        // Keeps main-queue blocks running while the main thread spins here. cond is evaluated on
        // every turn and should have no side effects.
        QCoreApplication::processEvents();
        QThread::yieldCurrentThread();
    }
    return true;
}

} // namespace

// The slots run on the main thread, so main-queue blocks and delayed performs advance only while a
// slot processes events, as QTRY_* does, or waits in a call that serves the main queue. Blocks
// that stop on a semaphore are meant for workers; on the main thread they would stall the test
// itself.
class OperationQueueTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void widthLimitsRunningOperations_data();
    void widthLimitsRunningOperations();
    void prioritiesThenFifo();
    void suspendAndResume();
    void cancelAllSkipsMain();
    void concurrentOperationHoldsSlotUntilItEnds();
    void finishedBeforeStartLeavesQueue();
    void startedOnMainThreadWhenAsked();
    void operationCountAndSignal();
    void completionBlockAfterFinish();
    void rejectsReuse();
    void waitUntilFinishedFromAnotherThread();
    void destructorCancelsWaitingOperations();
    void waitingOnMainThreadServesMainQueue();
    void mainQueueSyncFromWorker();
    void mainQueueAsyncRunsOnMainThread();
    void delayedPerformFiresOnce();
    void delayedPerformIsReplaced();
    void delayedPerformCanBeCancelled();
    void delayedPerformFromWorkerThread();
};

// Every width is below the 12 operations of the test, so there are more operations than slots at
// the start.
void OperationQueueTest::widthLimitsRunningOperations_data()
{
    QTest::addColumn<int>("width");
    QTest::newRow("one") << 1;
    QTest::newRow("three") << 3;
    QTest::newRow("five") << 5;
}

// Each block stops at the gate, so the number of blocks started depends only on the width and on
// the permits released so far, not on timing.
void OperationQueueTest::widthLimitsRunningOperations()
{
    QFETCH(int, width);
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(width);
    QCOMPARE(queue.maxConcurrentOperationCount(), width);

    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    std::atomic<int> started{0};
    QSemaphore gate;
    constexpr int Count = 12;
    for (int i = 0; i < Count; ++i) {
        queue.addOperationWithBlock([&] {
            const int now = ++running;
            int seen = peak.load();
            // Raises peak to now unless it is already as high. A failed exchange reloads seen, so
            // the loop either tries again or stops because another thread has stored a larger
            // value.
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {}
            ++started;
            gate.acquire();
            // Lowered before the block returns, and so before its slot is free; a successor cannot
            // push running above the width merely by being counted early.
            --running;
        });
    }
    // The queue fills its width and starts no more until one ends.
    QVERIFY(eventually([&] { return started.load() == width; }));
    // Running and waiting operations both count, so all 12 are reported while only width of them
    // have started.
    QCOMPARE(queue.operationCount(), Count);
    for (int released = 0; released < Count; ++released) {
        gate.release();
        // With width 3, the first permit allows min(12, 0 + 1 + 3) = 4 starts. From released = 8
        // on the sum reaches 12 and Count caps it, since nothing is left to start.
        QVERIFY(eventually([&] { return started.load() >= std::min(Count, released + 1 + width); }));
        QVERIFY(running.load() <= width);
    }
    queue.waitUntilAllOperationsAreFinished();
    QCOMPARE(started.load(), Count);
    // Equality checks both sides: the queue used its full width and never went beyond it.
    QCOMPARE(peak.load(), width);
    QCOMPARE(queue.operationCount(), 0);
}

void OperationQueueTest::prioritiesThenFifo()
{
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    // Held back until all eight are queued; otherwise the first one added could start before the
    // more urgent ones arrive. With a width of one, the journal is then exactly the order of
    // starting.
    queue.setSuspended(true);
    Journal journal;
    const QList<QPair<QString, QueuePriority>> ops{
        {QStringLiteral("normal-1"), QueuePriority::Normal},   {QStringLiteral("low"), QueuePriority::Low},
        {QStringLiteral("veryhigh-1"), QueuePriority::VeryHigh}, {QStringLiteral("normal-2"), QueuePriority::Normal},
        {QStringLiteral("high"), QueuePriority::High},         {QStringLiteral("veryhigh-2"), QueuePriority::VeryHigh},
        {QStringLiteral("verylow"), QueuePriority::VeryLow},   {QStringLiteral("normal-3"), QueuePriority::Normal},
    };
    for (const auto& [name, priority] : ops) {
        // The init capture copies the name; before C++20 a lambda cannot capture a structured
        // binding directly.
        auto op = BlockOperation::create([&journal, name = name] { journal.add(name); });
        op->setQueuePriority(priority);
        QCOMPARE(op->queuePriority(), priority);
        queue.addOperation(op);
    }
    QCOMPARE(queue.operationCount(), ops.size());
    QVERIFY(journal.entries().isEmpty());
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    // The normal ones were added first, fourth and eighth and keep that order among themselves,
    // while "low", added second, runs seventh.
    QCOMPARE(journal.entries(), (QStringList{"veryhigh-1", "veryhigh-2", "high", "normal-1", "normal-2", "normal-3",
                                             "low", "verylow"}));
    // Pins both ends of the scale as numbers, so renumbering the enum fails here.
    QCOMPARE(int(QueuePriority::VeryHigh), 8);
    QCOMPARE(int(QueuePriority::VeryLow), -8);
}

void OperationQueueTest::suspendAndResume()
{
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    QSemaphore gate;
    std::atomic<int> ran{0};
    queue.addOperationWithBlock([&] { gate.acquire(); ++ran; });
    queue.addOperationWithBlock([&] { ++ran; });
    queue.addOperationWithBlock([&] { ++ran; });
    // The first operation must be running before the queue is suspended. Suspended earlier, it
    // would not start, and opening the gate would leave the count at 3.
    QTRY_COMPARE(queue.operations().value(0)->isExecuting(), true);
    queue.setSuspended(true);
    QVERIFY(queue.isSuspended());
    gate.release();
    // The running operation ends; the others wait for the queue to resume.
    QTRY_COMPARE(queue.operationCount(), 2);
    QCOMPARE(ran.load(), 1);
    for (const auto& op : queue.operations()) {
        QVERIFY(!op->isExecuting());
        QVERIFY(!op->isFinished());
    }
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    QCOMPARE(ran.load(), 3);
}

void OperationQueueTest::cancelAllSkipsMain()
{
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    queue.setSuspended(true);
    std::atomic<int> mains{0};
    std::atomic<int> completions{0};
    // Keeps the operations alive, so their final state can be read after they have left the queue.
    QList<std::shared_ptr<Operation>> ops;
    for (int i = 0; i < 5; ++i) {
        auto op = BlockOperation::create([&] { ++mains; });
        op->setCompletionBlock([&] { ++completions; });
        ops << op;
        queue.addOperation(op);
    }
    queue.cancelAllOperations();
    QCOMPARE(queue.operationCount(), 5);   // cancelled operations still leave through start()
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    // Cancelling skips the block but not the ending: no main ran, yet all five completion blocks
    // did, and before the wait returned.
    QCOMPARE(mains.load(), 0);
    QCOMPARE(completions.load(), 5);
    for (const auto& op : ops) {
        QVERIFY(op->isCancelled());
        QVERIFY(op->isFinished());
        QVERIFY(!op->isExecuting());
    }
}

void OperationQueueTest::concurrentOperationHoldsSlotUntilItEnds()
{
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    Journal journal;
    auto first = std::make_shared<MainThreadOperation>(QStringLiteral("first"), &journal);
    auto second = std::make_shared<MainThreadOperation>(QStringLiteral("second"), &journal);
    queue.addOperation(first);
    queue.addOperation(second);
    // An ordinary block at the end of the line, to show that it too has to wait while an operation
    // on the main thread holds the slot.
    queue.addOperationWithBlock([&] { journal.add(QStringLiteral("plain")); });

    // QTRY_VERIFY processes events while it waits, which is what lets the second pass of start()
    // run on the main thread.
    QTRY_VERIFY(first->isExecuting());
    QVERIFY(first->startedOnWorker.load());
    // The first holds the only slot while it waits on the main thread.
    QCoreApplication::processEvents();
    QCOMPARE(journal.entries(), QStringList{"first executing"});
    QCOMPARE(queue.operationCount(), 3);
    // Ends the operation by hand and frees the slot. Of the three queued, second and the plain
    // block remain.
    first->complete();
    QTRY_VERIFY(second->isExecuting());
    QCOMPARE(queue.operationCount(), 2);
    second->complete();
    QTRY_COMPARE(queue.operationCount(), 0);
    QCOMPARE(journal.entries(),
             (QStringList{"first executing", "first finished", "second executing", "second finished", "plain"}));
    QVERIFY(first->finishedOnMain.load());
    QVERIFY(first->isFinished() && !first->isExecuting());

    // Many operations waiting on the main thread take no worker thread: a
    // wide queue full of them still runs plain work.
    OperationQueue wide;
    // 40 slots leave ten free beside the thirty operations, so if the plain block did not run, it
    // would be for want of a thread and not of a slot.
    wide.setMaxConcurrentOperationCount(40);
    QList<std::shared_ptr<MainThreadOperation>> waiting;
    for (int i = 0; i < 30; ++i) {
        waiting << std::make_shared<MainThreadOperation>(QStringLiteral("w%1").arg(i), &journal);
        wide.addOperation(waiting.last());
    }
    std::atomic<bool> plainRan{false};
    // All thirty must be executing before the plain block is added; otherwise it might run while
    // some of them have yet to take their place.
    QTRY_VERIFY(std::all_of(waiting.begin(), waiting.end(), [](const auto& op) { return op->isExecuting(); }));
    wide.addOperationWithBlock([&] { plainRan = true; });
    QTRY_VERIFY(plainRan.load());
    for (const auto& op : waiting)
        op->complete();
    QTRY_COMPARE(wide.operationCount(), 0);
}

void OperationQueueTest::startedOnMainThreadWhenAsked()
{
    // Started on a later turn of the main thread's loop (never inside
    // addOperation, nor on a worker), also when added from a worker; it
    // holds its slot until it ends, like any concurrent operation.
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    Journal journal;
    auto first = std::make_shared<StartsOnMainThreadOperation>(QStringLiteral("first"), &journal);
    auto second = std::make_shared<StartsOnMainThreadOperation>(QStringLiteral("second"), &journal);
    queue.addOperation(first);
    // No events have been processed since addOperation, so an entry here could only come from a
    // start inside that call.
    QCOMPARE(journal.entries(), QStringList{});
    std::thread adder([&] { queue.addOperation(second); });
    // Once joined, second is certain to be in the queue, so the check below that it is not
    // executing tests the width and not a late addition.
    adder.join();
    QTRY_VERIFY(first->isExecuting());
    QVERIFY(!first->startedOnWorker.load());
    // Gives second the chance to start too early, which the next check would then catch.
    QCoreApplication::processEvents();
    QVERIFY(!second->isExecuting());
    first->complete();
    QTRY_VERIFY(second->isExecuting());
    QVERIFY(!second->startedOnWorker.load());
    second->complete();
    QTRY_COMPARE(queue.operationCount(), 0);
    QCOMPARE(journal.entries(), (QStringList{"first executing", "first finished", "second executing", "second finished"}));
}

void OperationQueueTest::finishedBeforeStartLeavesQueue()
{
    // An operation may announce its end before the queue starts it (a cancel
    // that completes at once); it then leaves the queue without starting.
    OperationQueue queue;
    queue.setSuspended(true);
    Journal journal;
    auto op = std::make_shared<MainThreadOperation>(QStringLiteral("early"), &journal);
    queue.addOperation(op);
    QCOMPARE(queue.operationCount(), 1);
    op->cancel();
    // The queue is still suspended, so when the count drops to 0 below, it is the announced end
    // alone that took the operation out.
    op->complete();
    op->complete();   // twice is harmless
    QCOMPARE(queue.operationCount(), 0);
    queue.setSuspended(false);
    // Nothing is left in the queue, so this wait has to return although no operation ends during
    // it.
    queue.waitUntilAllOperationsAreFinished();
    QCOMPARE(journal.entries(), QStringList{"early finished"});
    QVERIFY(!op->startedOnWorker.load());
}

void OperationQueueTest::operationCountAndSignal()
{
    OperationQueue queue;
    queue.setName(QStringLiteral("counting"));
    QCOMPARE(queue.name(), QStringLiteral("counting"));
    QCOMPARE(queue.maxConcurrentOperationCount(), OperationQueue::DefaultMaxConcurrentOperationCount);
    // With nothing able to end, the three additions must report 1, 2 and 3 without a decrease in
    // between.
    queue.setSuspended(true);
    QList<int> counts;
    QMutex mutex;
    // The direct connection runs the lambda on whichever thread emits, possibly a worker. That is
    // why counts is guarded by the mutex, and why no event loop is needed to receive the signal.
    connect(&queue, &OperationQueue::operationCountChanged, this, [&](int count) {
        QMutexLocker lock(&mutex);
        counts << count;
    }, Qt::DirectConnection);
    for (int i = 0; i < 3; ++i)
        queue.addOperationWithBlock([] {});
    QCOMPARE(queue.operationCount(), 3);
    QCOMPARE(queue.operations().size(), 3);
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    QTRY_COMPARE(queue.operationCount(), 0);
    QMutexLocker lock(&mutex);
    QCOMPARE(counts.mid(0, 3), (QList<int>{1, 2, 3}));
    // Three additions and three endings make six signals. The two counts before the final 0 are
    // not checked.
    QCOMPARE(counts.size(), 6);
    QCOMPARE(counts.last(), 0);
}

void OperationQueueTest::completionBlockAfterFinish()
{
    OperationQueue queue;
    auto op = BlockOperation::create([] {});
    std::atomic<bool> finishedInside{false};
    std::atomic<int> calls{0};
    // Capturing op itself would make the operation's own block hold a shared pointer to it, a
    // reference cycle. The raw pointer stays valid because op lives until the slot returns.
    op->setCompletionBlock([&, raw = op.get()] {
        finishedInside = raw->isFinished();
        ++calls;
    });
    queue.addOperation(op);
    // calls is read right after this returns, so the wait must cover the completion block as well
    // as the operation's own block.
    op->waitUntilFinished();
    QVERIFY(finishedInside.load());
    QCOMPARE(calls.load(), 1);

    // Run by hand, outside any queue.
    std::atomic<int> ran{0};
    auto manual = BlockOperation::create([&] { ++ran; });
    manual->start();
    // The second start() finds the operation finished and must not run the block again, so ran
    // stays at 1.
    manual->start();
    QCOMPARE(ran.load(), 1);
    QVERIFY(manual->isFinished());
    // Waiting for an operation that has already ended returns at once.
    manual->waitUntilFinished();
}

void OperationQueueTest::rejectsReuse()
{
    OperationQueue queue;
    // Keeps op waiting in the queue, so that the repeated addition is refused for being queued and
    // not for being finished.
    queue.setSuspended(true);
    auto op = BlockOperation::create([] {});
    queue.addOperation(op);
    // Has to be set up before the call that warns. The test fails if the expected warning does not
    // arrive, so these lines check the reason for each refusal.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("already in a queue")));
    queue.addOperation(op);
    QCOMPARE(queue.operationCount(), 1);

    auto done = BlockOperation::create([] {});
    // Finishes the operation outside any queue; the count of 0 below shows that other did not take
    // it in.
    done->start();
    OperationQueue other;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("already finished")));
    other.addOperation(done);
    QCOMPARE(other.operationCount(), 0);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no operation")));
    other.addOperation(nullptr);
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
}

void OperationQueueTest::waitUntilFinishedFromAnotherThread()
{
    OperationQueue queue;
    QSemaphore gate;
    // The gate opens only after the waiter thread has been created. Whether that thread is already
    // waiting by then is left open, and waitUntilFinished() must return in either case.
    auto op = BlockOperation::create([&] { gate.acquire(); });
    queue.addOperation(op);
    std::atomic<bool> waited{false};
    std::thread waiter([&] {
        op->waitUntilFinished();
        waited = op->isFinished();
    });
    gate.release();
    waiter.join();
    QVERIFY(waited.load());
}

void OperationQueueTest::destructorCancelsWaitingOperations()
{
    std::atomic<int> ran{0};
    QSemaphore gate;
    QList<std::shared_ptr<Operation>> waiting;
    // Held by pointer so that the test decides when the destructor runs.
    auto queue = std::make_unique<OperationQueue>();
    queue->setMaxConcurrentOperationCount(1);
    auto running = BlockOperation::create([&] { gate.acquire(); ++ran; });
    queue->addOperation(running);
    for (int i = 0; i < 3; ++i) {
        waiting << BlockOperation::create([&] { ++ran; });
        queue->addOperation(waiting.last());
    }
    // Unless it is already running, this operation could be cancelled along with the waiting ones,
    // and ran would end at 0.
    QTRY_VERIFY(running->isExecuting());
    // Opened from another thread because reset() keeps this one busy until the running block has
    // ended.
    std::thread releaser([&] { gate.release(); });
    queue.reset();   // waits for the running one
    releaser.join();
    // The single run is the operation that was already executing; the blocks of the three waiting
    // ones were skipped.
    QCOMPARE(ran.load(), 1);
    QVERIFY(running->isFinished());
    for (const auto& op : waiting) {
        QVERIFY(op->isCancelled());
        QVERIFY(op->isFinished());
        // Must return even though the queue is gone, since the operation was marked finished on
        // the way out.
        op->waitUntilFinished();
    }
}

void OperationQueueTest::waitingOnMainThreadServesMainQueue()
{
    // Operations that hand work to the main thread and wait for it, while the
    // main thread waits for the queue (and then destroys it).
    std::atomic<int> onMain{0};
    {
        OperationQueue queue;
        queue.setMaxConcurrentOperationCount(2);
        for (int i = 0; i < 4; ++i)
            queue.addOperationWithBlock([&] { MainQueue::sync([&] { onMain += MainQueue::isMainThread(); }); });
        queue.waitUntilAllOperationsAreFinished();
        QCOMPARE(onMain.load(), 4);
        QSemaphore started;
        queue.addOperationWithBlock([&] {
            started.release();
            MainQueue::sync([&] { onMain += MainQueue::isMainThread(); });
        });
        // Makes sure the fifth block is running before the queue is destroyed at the end of the
        // scope. The destructor then cannot drop it as waiting work and has to serve the main
        // queue until it ends.
        started.acquire();
    }
    QCOMPARE(onMain.load(), 5);
}

void OperationQueueTest::mainQueueSyncFromWorker()
{
    QVERIFY(MainQueue::isMainThread());
    std::atomic<bool> onMain{false};
    std::atomic<bool> valueSeen{false};
    std::atomic<bool> done{false};
    // A plain int is enough: the main thread writes it inside sync(), and the worker reads it only
    // after sync() has returned.
    int value = 0;
    std::thread worker([&] {
        const bool workerIsMain = MainQueue::isMainThread();
        MainQueue::sync([&] {
            onMain = MainQueue::isMainThread();
            value = 42;
        });
        valueSeen = !workerIsMain && value == 42;   // the block has run when sync returns
        done = true;
    });
    // Has to come before the join: it processes the events that run the worker's block. Joining
    // first would leave the worker stuck in sync() and this thread stuck in join().
    QTRY_VERIFY(done.load());
    worker.join();
    QVERIFY(onMain.load());
    QVERIFY(valueSeen.load());

    // On the main thread sync runs at once.
    bool inline_ = false;
    MainQueue::sync([&] { inline_ = true; });
    QVERIFY(inline_);
}

void OperationQueueTest::mainQueueAsyncRunsOnMainThread()
{
    std::atomic<int> onMain{0};
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i)
            MainQueue::async([&] { onMain += MainQueue::isMainThread() ? 1 : 100; });
    });
    // Joining before any events are processed works here because async() does not wait for its
    // block.
    worker.join();
    bool later = false;
    MainQueue::async([&] { later = true; });
    QVERIFY(!later);   // not at once, even on the main thread
    QTRY_COMPARE(onMain.load(), 3);
    QTRY_VERIFY(later);
}

void OperationQueueTest::delayedPerformFiresOnce()
{
    DelayedPerform perform;
    int fired = 0;
    // A delay of 0 still goes through the event loop, so nothing has fired yet when the next two
    // checks run.
    perform.perform([&] { ++fired; }, 0);
    QVERIFY(perform.isPending());
    QCOMPARE(fired, 0);
    QTRY_COMPARE(fired, 1);
    QVERIFY(!perform.isPending());
    // A later request made after the first would have fired again: it did not.
    bool marker = false;
    DelayedPerform later;
    // Waiting 20 ms for an unrelated performer keeps the event loop turning long enough for an
    // unwanted second firing to show up.
    later.perform([&] { marker = true; }, 20);
    QTRY_VERIFY(marker);
    QCOMPARE(fired, 1);

    // A block may ask again from inside itself.
    int chained = 0;
    // A std::function so that the lambda can refer to itself by reference. It asks again at counts
    // 1 and 2 and stops at 3, so the performer must accept a new request while its current block
    // is still running.
    std::function<void()> again = [&] {
        if (++chained < 3)
            perform.perform(again, 0);
    };
    perform.perform(again, 0);
    QTRY_COMPARE(chained, 3);
}

void OperationQueueTest::delayedPerformIsReplaced()
{
    DelayedPerform perform;
    QStringList fired;
    perform.perform([&] { fired << QStringLiteral("first"); }, 10);
    // Made on the same performer while the first request is pending, so it takes that one's place
    // and does not queue behind it.
    perform.perform([&] { fired << QStringLiteral("second"); }, 10);
    QTRY_VERIFY(!perform.isPending());
    bool marker = false;
    DelayedPerform later;
    // 30 ms outlasts the 10 ms of the replaced request, which would have added "first" by then had
    // it survived.
    later.perform([&] { marker = true; }, 30);
    QTRY_VERIFY(marker);
    QCOMPARE(fired, QStringList{"second"});
}

void OperationQueueTest::delayedPerformCanBeCancelled()
{
    bool fired = false;
    {
        DelayedPerform perform;
        perform.perform([&] { fired = true; }, 0);
        perform.cancel();
        QVERIFY(!perform.isPending());
        // Destroyed while pending: nothing fires either.
        DelayedPerform doomed;
        doomed.perform([&] { fired = true; }, 0);
    }
    bool marker = false;
    DelayedPerform later;
    // The cancelled and the destroyed request were both due at 0 ms, so either would have fired
    // well before this marker.
    later.perform([&] { marker = true; }, 20);
    QTRY_VERIFY(marker);
    QVERIFY(!fired);
}

void OperationQueueTest::delayedPerformFromWorkerThread()
{
    // Asked from a worker thread, the block runs on the performer's thread.
    DelayedPerform perform;
    std::atomic<bool> onMain{false};
    std::thread worker([&] { perform.perform([&] { onMain = MainQueue::isMainThread(); }, 0); });
    // The worker can be joined first because perform() does not wait for the block, which runs
    // once QTRY_VERIFY processes events on this thread.
    worker.join();
    QTRY_VERIFY(onMain.load());
}

QTEST_GUILESS_MAIN(OperationQueueTest)
#include "tst_operationqueue.moc"
