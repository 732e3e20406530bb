#pragma once
// The main queue: work for the main thread (the thread of the Qt event loop),
// and performs after a delay that the requester can withdraw.
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>

namespace platform {

namespace MainQueue {
// Runs block on the main thread on a later turn of its event loop.
void async(std::function<void()> block);
// Runs block on the main thread and waits for it; runs it at once when called
// on the main thread.
void sync(std::function<void()> block);
bool isMainThread();
} // namespace MainQueue

// A withdrawable "perform after delay", owned by the object that requests it.
// perform() replaces a pending request; cancel() withdraws it. Lives on the
// thread that made it (normally the main thread), where the block runs;
// perform() and cancel() called on another thread take effect there on a
// later turn of its event loop.
class DelayedPerform : public QObject {
    Q_OBJECT
public:
    explicit DelayedPerform(QObject* parent = nullptr);
    void perform(std::function<void()> block, int delayMilliseconds);
    void cancel();
    bool isPending() const;
private:
    QTimer timer_;
    std::function<void()> block_;
};

} // namespace platform
