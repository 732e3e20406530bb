/*
 * Hands blocks to the application object's thread through Qt's queued calls, and runs delayed
 * blocks from a single-shot timer. A DelayedPerform holds one block at a time: perform() stores it
 * and starts the timer, and the timeout takes it out and runs it. Calls from other threads are
 * re-posted to the object's own thread, so the timer and block are changed only there.
 */
#include "foundation/MainQueue.h"

#include <QCoreApplication>
#include <QThread>
#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcMainQueue, "pelorin.platform.mainqueue")
} // namespace

namespace platform {

namespace MainQueue {

bool isMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void async(std::function<void()> block)
{
    if (!block)
        return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        qCWarning(lcMainQueue, "no application object; the block is dropped");
        return;
    }
    QMetaObject::invokeMethod(app, std::move(block), Qt::QueuedConnection);
}

void sync(std::function<void()> block)
{
    if (!block)
        return;
    QCoreApplication* app = QCoreApplication::instance();
    // A blocking queued call from the main thread to itself would deadlock, so the block runs
    // directly.
    if (!app || isMainThread()) {
        block();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(block), Qt::BlockingQueuedConnection);
}

} // namespace MainQueue

DelayedPerform::DelayedPerform(QObject* parent) : QObject(parent), timer_(this)
{
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // The block may perform again (or delete this object's owner): take
        // it out first.
        std::function<void()> block = std::move(block_);
        // A moved-from std::function has an unspecified state, so it is emptied explicitly.
        block_ = nullptr;
        if (block)
            block();
    });
}

void DelayedPerform::perform(std::function<void()> block, int delayMilliseconds)
{
    if (QThread::currentThread() != thread()) {
        // Timers run on their own thread: hand the request over.
        QMetaObject::invokeMethod(this, [this, block = std::move(block), delayMilliseconds]() mutable {
            perform(std::move(block), delayMilliseconds);
        }, Qt::QueuedConnection);
        return;
    }
    block_ = std::move(block);
    // Starting a running timer restarts it, so the delay counts from the latest request; negative
    // delays become 0.
    timer_.start(std::max(0, delayMilliseconds));
}

void DelayedPerform::cancel()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this] { cancel(); }, Qt::QueuedConnection);
        return;
    }
    timer_.stop();
    block_ = nullptr;
}

bool DelayedPerform::isPending() const
{
    // Already false while the block runs, because a single-shot timer stops before it signals.
    return timer_.isActive();
}

} // namespace platform
