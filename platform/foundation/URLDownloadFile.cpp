#include "foundation/URLDownloadFile.h"

#include "foundation/FileIO.h"
#include "foundation/URLDownload.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

// While the data is synced, it goes to the disk's writeback in pieces of
// this size, so that syncing the finished file has little left to write.
constexpr qint64 WritebackPiece = 1024 * 1024;

// The threads that do the files' work: a few, so that one slow disk does
// not hold up every download, and apart from the pool that decodes images
// and filters lists.
QThreadPool& fileThreads()
{
    static QThreadPool pool;
    static const bool configured = [] {
        pool.setMaxThreadCount(4);
        pool.setObjectName(QStringLiteral("URLDownloadFile"));
        return true;
    }();
    (void)configured;
    return pool;
}

QByteArray encodedPath(const QString& path)
{
    return QFile::encodeName(path);
}

} // namespace

std::shared_ptr<URLDownloadFile> URLDownloadFile::create(const QString& temporaryPath, bool synchronizes,
                                                         MadeHandler made, FailureHandler failed)
{
    return std::shared_ptr<URLDownloadFile>(
        new URLDownloadFile(temporaryPath, synchronizes, std::move(made), std::move(failed)));
}

URLDownloadFile::URLDownloadFile(const QString& temporaryPath, bool synchronizes, MadeHandler made, FailureHandler failed)
    : temporaryPath_(temporaryPath), synchronizes_(synchronizes), madeHandler_(std::move(made)), failed_(std::move(failed))
{
}

URLDownloadFile::~URLDownloadFile()
{
    // Only the last job's end or a discard lets go of the last reference:
    // the descriptor is closed by then, unless the file was simply dropped.
    if (fd_ >= 0)
        ::close(fd_);
}

void URLDownloadFile::write(const QByteArray& data)
{
    pending_ += data.size();
    Job job;
    job.data = data;
    enqueue(std::move(job));
}

void URLDownloadFile::notifyWhenDrained(DrainHandler drained)
{
    {
        std::lock_guard lock(queueMutex_);
        const qint64 pending = pending_.load();
        if (pending > 0) {
            drainAt_ = pending / 2;
            drained_ = std::move(drained);
            return;
        }
    }
    auto self = shared_from_this();
    postToMainThread([self, drained] { drained(); });
}

void URLDownloadFile::finish(const Placement& placement, FinishHandler finished)
{
    Job job;
    job.finishes = true;
    job.placement = placement;
    job.finished = std::move(finished);
    enqueue(std::move(job));
}

void URLDownloadFile::discard()
{
    discarded_ = true;
    std::lock_guard work(workMutex_);   // the step under way ends first
    {
        std::lock_guard lock(queueMutex_);
        queue_.clear();
        drained_ = nullptr;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!placedAt_.isEmpty()) {
        // Moved into place just as the download was stopped: the file was
        // never handed over, and it goes like any unfinished one.
        ::unlink(encodedPath(placedAt_).constData());
        placedAt_.clear();
    } else if (made_) {
        ::unlink(encodedPath(temporaryPath_).constData());
    }
    made_ = false;
}

void URLDownloadFile::waitForAll()
{
    fileThreads().waitForDone();
}

void URLDownloadFile::enqueue(Job job)
{
    std::lock_guard lock(queueMutex_);
    if (discarded_)
        return;
    queue_.push_back(std::move(job));
    if (running_)
        return;
    running_ = true;
    auto self = shared_from_this();
    fileThreads().start([self] { self->drain(); });
}

void URLDownloadFile::drain()
{
    for (;;) {
        Job job;
        {
            std::lock_guard lock(queueMutex_);
            if (queue_.empty()) {
                running_ = false;
                return;
            }
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        std::lock_guard work(workMutex_);
        if (!discarded_ && !failedAlready_)
            run(job);
    }
}

void URLDownloadFile::run(Job& job)
{
    if (!job.finishes) {
        const qint64 size = job.data.size();
        const bool written = makeFile() && writeData(job.data);
        pending_ -= size;
        if (!written)
            return;
        DrainHandler drained;
        {
            std::lock_guard lock(queueMutex_);
            if (drained_ && pending_.load() <= drainAt_) {
                drained = std::move(drained_);
                drained_ = nullptr;
            }
        }
        if (drained) {
            auto self = shared_from_this();
            postToMainThread([self, drained] { drained(); });
        }
        return;
    }

    if (!makeFile())
        return;
    const bool synced = !synchronizes_ || URLDownload::synchronizeFile(fd_);
    const int syncError = errno;
    const int closed = ::close(fd_);
    const int closeError = errno;
    fd_ = -1;
    if (!synced || closed != 0) {
        report(Step::Close, synced ? closeError : syncError);
        return;
    }
    QString placedAt = temporaryPath_;
    if (job.placement.moves) {
        int error = 0;
        if (!moveIntoPlace(job.placement, placedAt, error)) {
            report(Step::Move, error);
            return;
        }
        placedAt_ = placedAt;
        made_ = false;
        if (synchronizes_)
            URLDownload::synchronizeFolder(QFileInfo(placedAt).path());
    }
    auto self = shared_from_this();
    FinishHandler finished = std::move(job.finished);
    postToMainThread([self, finished, placedAt] {
        {
            // Handed over: no longer the file's to remove.
            std::lock_guard work(self->workMutex_);
            self->placedAt_.clear();
            self->made_ = false;
        }
        finished(placedAt);
    });
}

bool URLDownloadFile::makeFile()
{
    if (made_ || fd_ >= 0)
        return true;
    fd_ = ::open(encodedPath(temporaryPath_).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        report(Step::Create, errno);
        return false;
    }
    made_ = true;
    auto self = shared_from_this();
    postToMainThread([self] {
        if (self->madeHandler_)
            self->madeHandler_();
    });
    return true;
}

bool URLDownloadFile::writeData(const QByteArray& data)
{
    if (!FileIO::writeAll(fd_, data.constData(), data.size())) {
        report(Step::Write, errno);
        return false;
    }
    written_ += data.size();
    if (synchronizes_ && written_ - writebackFrom_ >= WritebackPiece) {
        URLDownload::startWriteback(fd_, writebackFrom_, written_ - writebackFrom_);
        writebackFrom_ = written_;
    }
    return true;
}

// The temporary file takes the destination's name. Overwriting, it simply
// replaces what is there; otherwise it replaces only the empty reservation
// that was made for it (same device and inode, still empty), and when
// anything else has taken the name it moves to the next free numbered name.
bool URLDownloadFile::moveIntoPlace(const Placement& placement, QString& placedAt, int& error)
{
    const QByteArray source = encodedPath(temporaryPath_);
    const QByteArray target = encodedPath(placement.destination);
    placedAt = placement.destination;
    if (placement.allowOverwrite) {
        if (::rename(source.constData(), target.constData()) == 0)
            return true;
        error = errno;
        return false;
    }
    if (placement.replacesReservation)
        URLDownload::removeReservation(placement.destination, placement.reservationDevice, placement.reservationInode);
    placedAt = URLDownload::moveToFreeName(temporaryPath_, placement.destination);
    if (placedAt.isNull()) {
        error = errno;
        return false;
    }
    return true;
}

// A step failed: the rest is skipped, and the download hears of it once.
void URLDownloadFile::report(Step step, int error)
{
    failedAlready_ = true;
    auto self = shared_from_this();
    postToMainThread([self, step, error] {
        if (self->failed_)
            self->failed_(step, error);
    });
}

// Calls on the main thread, unless the file has been discarded by then.
void URLDownloadFile::postToMainThread(std::function<void()> call)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    auto self = shared_from_this();
    QMetaObject::invokeMethod(app, [self, call] {
        if (!self->discarded_)
            call();
    }, Qt::QueuedConnection);
}

} // namespace platform
