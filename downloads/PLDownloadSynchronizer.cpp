#include "downloads/PLDownloadSynchronizer.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>
#include <QStringList>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "downloads/PLDownloadJournal.h"
#include "foundation/URLDownload.h"

namespace {

Q_LOGGING_CATEGORY(lcSynchronizer, "pelorin.downloads.sync")

// Writes the file's data, or the folder's entries, to the disk; true when
// they are there (or syncing is turned off).
bool synchronizePath(const QString& path, bool folder)
{
    if (!platform::URLDownload::synchronizesFiles())
        return true;
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (folder ? O_DIRECTORY : 0));
    if (fd < 0)
        return false;
    bool synced = false;
    if (folder) {
        while (!(synced = ::fsync(fd) == 0) && errno == EINTR) {
        }
        synced = synced || errno == EINVAL || errno == EROFS;
    } else {
        synced = platform::URLDownload::synchronizeFile(fd);
    }
    ::close(fd);
    return synced;
}

} // namespace

PLDownloadSynchronizer& PLDownloadSynchronizer::sharedSynchronizer()
{
    static PLDownloadSynchronizer synchronizer;
    return synchronizer;
}

PLDownloadSynchronizer::PLDownloadSynchronizer()
{
    PLDownloadJournal::sharedJournal();   // made first, so that it outlives this worker
    thread_ = std::thread([this] { run(); });
}

PLDownloadSynchronizer::~PLDownloadSynchronizer()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void PLDownloadSynchronizer::synchronizeFile(const QString& path)
{
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(path);
    }
    wake_.notify_one();
}

void PLDownloadSynchronizer::setHeld(bool held)
{
    {
        std::lock_guard lock(mutex_);
        held_ = held;
    }
    wake_.notify_all();
}

int PLDownloadSynchronizer::pendingCount() const
{
    std::lock_guard lock(mutex_);
    return int(queue_.size()) + inHand_;
}

bool PLDownloadSynchronizer::waitUntilDone(int timeoutMilliseconds)
{
    std::unique_lock lock(mutex_);
    const auto idle = [this] { return queue_.empty() && inHand_ == 0; };
    if (timeoutMilliseconds < 0) {
        done_.wait(lock, idle);
        return true;
    }
    return done_.wait_for(lock, std::chrono::milliseconds(timeoutMilliseconds), idle);
}

// Takes every file waiting at once: each file's data first, in order, then
// each of their folders once; then they leave the journal together.
void PLDownloadSynchronizer::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || (!queue_.empty() && !held_); });
        if (stopping_)
            return;
        QStringList files;
        while (!queue_.empty()) {
            files.append(queue_.front());
            queue_.pop_front();
        }
        inHand_ = int(files.size());
        lock.unlock();
        QStringList durable;
        QSet<QString> folders;
        for (const QString& path : std::as_const(files)) {
            if (synchronizePath(path, false)) {
                durable.append(path);
                folders.insert(QFileInfo(path).path());
            } else {
                // Gone or moved by the user (then not ours to keep in the
                // journal), or a failing disk: the next start checks it.
                const int code = errno;
                if (code != ENOENT)
                    qCWarning(lcSynchronizer, "%s could not be written to the disk: %s", qPrintable(path), std::strerror(code));
                else
                    durable.append(path);
            }
        }
        QSet<QString> failedFolders;
        // A folder removed meanwhile took its files with it: like a file
        // that is gone, they are no longer the journal's to keep.
        for (const QString& folder : std::as_const(folders))
            if (!synchronizePath(folder, true) && errno != ENOENT)
                failedFolders.insert(folder);
        for (const QString& path : std::as_const(durable))
            if (!failedFolders.contains(QFileInfo(path).path()))
                PLDownloadJournal::sharedJournal().removeFinishedFile(path);
        lock.lock();
        inHand_ = 0;
        if (queue_.empty())
            done_.notify_all();
    }
}
