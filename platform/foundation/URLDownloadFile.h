#pragma once
// The file a URL download writes: its hidden temporary file made, written,
// closed (synced to the disk when asked) and moved into place on a thread of
// a small pool of its own, so that the main thread, which draws the windows
// and drives every transfer, never waits for the disk. The steps of one file
// run one at a time, in the order given; different files go in parallel.
//
// The made handler hears, on the main thread, that the file exists (the
// first step). The first step that fails ends the file's work: the failure
// handler hears which step and why, once, on the main thread. The finish handler hears,
// on the main thread, where the finished file lies. Neither is called after
// discard(), which (on the main thread) waits for a step under way, drops
// the rest and removes what the file left on disk: when it returns, nothing
// of it is there.
//
// Data handed over waits in memory until it is written; pendingBytes() tells
// how much, so that the download can stop reading from the network while
// the disk is behind, and the drain handler tells it when to read again.
#include <QByteArray>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

class URLDownloadFile : public std::enable_shared_from_this<URLDownloadFile> {
public:
    enum class Step { Create, Write, Close, Move };

    // How the finished data takes its name.
    struct Placement {
        bool moves = true;   // false: the data stays in the temporary file
        QString destination;
        bool allowOverwrite = false;
        // Without overwriting: the empty file at the destination that may be
        // replaced (made for the download just before), by device and inode.
        bool replacesReservation = false;
        quint64 reservationDevice = 0;
        quint64 reservationInode = 0;
    };

    using MadeHandler = std::function<void()>;
    using FailureHandler = std::function<void(Step step, int error)>;
    using FinishHandler = std::function<void(const QString& placedAt)>;
    using DrainHandler = std::function<void()>;

    // Work is taken up once the first step is given. With synchronizes, the
    // data goes to the disk as it is written and the finished file is synced
    // (with its folder, after the move) before the finish handler hears of it.
    static std::shared_ptr<URLDownloadFile> create(const QString& temporaryPath, bool synchronizes, MadeHandler made,
                                                   FailureHandler failed);
    ~URLDownloadFile();

    QString temporaryPath() const { return temporaryPath_; }

    // Main thread. Appends data; the first call makes the file (an empty
    // piece makes it without writing).
    void write(const QByteArray& data);
    // Bytes handed over and not yet written.
    qint64 pendingBytes() const { return pending_.load(); }
    // Main thread. Called once, when the bytes still pending fall to half of
    // what they were at this call (at once when none are).
    void notifyWhenDrained(DrainHandler drained);
    // Main thread. Closes the file after the data given, and places it.
    void finish(const Placement& placement, FinishHandler finished);
    // Main thread; see above.
    void discard();
    // Waits until every file's steps given so far are done.
    static void waitForAll();

private:
    URLDownloadFile(const QString& temporaryPath, bool synchronizes, MadeHandler made, FailureHandler failed);
    struct Job {
        bool finishes = false;
        QByteArray data;
        Placement placement;
        FinishHandler finished;
    };
    void enqueue(Job job);
    void drain();
    void run(Job& job);
    bool makeFile();
    bool writeData(const QByteArray& data);
    bool moveIntoPlace(const Placement& placement, QString& placedAt, int& error);
    void report(Step step, int error);
    void postToMainThread(std::function<void()> call);

    const QString temporaryPath_;
    const bool synchronizes_;
    MadeHandler madeHandler_;
    FailureHandler failed_;

    std::mutex queueMutex_;   // guards queue_, running_, drainAt_, drained_
    std::deque<Job> queue_;
    bool running_ = false;
    qint64 drainAt_ = -1;
    DrainHandler drained_;

    // Held while a step runs; discard() takes it to wait for that step.
    std::mutex workMutex_;
    std::atomic<bool> discarded_{false};
    std::atomic<qint64> pending_{0};
    // Under workMutex_:
    int fd_ = -1;
    bool made_ = false;
    bool failedAlready_ = false;
    QString placedAt_;   // where the finished file went, once moved
    qint64 written_ = 0;
    qint64 writebackFrom_ = 0;
};

} // namespace platform
