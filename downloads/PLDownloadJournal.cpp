#include "downloads/PLDownloadJournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "downloads/PLFolderUtilities.h"
#include "foundation/FileIO.h"
#include "foundation/ProcessInfo.h"
#include "foundation/URLDownload.h"

namespace {

// One line per change, appended with a single write:
//   "+ R|T <device> <inode> <modified ns> <path as hex>"   a file made
//   "- <path as hex>"                                      a file done with
//   "+ F <device> <inode> <modified ns> <path as hex> <size> J|-"
//                                                          a finished file
//   "- F <path as hex>"                                    on the disk now
//   "+ D <folder as hex>"                                  a folder that holds
//                                                          marked finished files
// Paths are written as hex so that no name can break a line.
const QString JournalFolderName = QStringLiteral("Downloads in progress");
const QString JournalSuffix = QStringLiteral(".journal");
// The extended attribute that marks a finished download not yet known to be
// on the disk: "<size> J|- <modified ns>" (PLDownloadJournal::addFinishedFile).
constexpr const char* UnsynchronizedAttribute = "user.pelorin.unsynchronized";

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

qint64 modifiedNanoseconds(const struct stat& st)
{
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool identify(const QString& path, PLDownloadJournal::Entry* entry)
{
    struct stat st {};
    if (::lstat(encoded(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    entry->device = quint64(st.st_dev);
    entry->inode = quint64(st.st_ino);
    entry->modified = modifiedNanoseconds(st);
    return true;
}

struct Replayed {
    QHash<QString, PLDownloadJournal::Entry> entries;
    QHash<QString, PLDownloadJournal::Entry> finished;
    QStringList markedFolders;
};

Replayed replay(QByteArray contents)
{
    Replayed replayed;
    // The zeros of the stretch prepared ahead (and of lines that a power cut
    // kept from the disk) are no lines.
    contents.replace('\0', '\n');
    for (const QByteArray& line : contents.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if ((fields.size() == 6 || fields.size() == 8) && fields[0] == "+") {
            PLDownloadJournal::Entry entry;
            entry.kind = fields[1] == "R" ? PLDownloadJournal::Kind::Reservation
                : fields[1] == "F"        ? PLDownloadJournal::Kind::Finished
                                          : PLDownloadJournal::Kind::Temporary;
            if ((entry.kind == PLDownloadJournal::Kind::Finished) != (fields.size() == 8))
                continue;
            bool ok[4] = {true, true, true, true};
            entry.device = fields[2].toULongLong(&ok[0]);
            entry.inode = fields[3].toULongLong(&ok[1]);
            entry.modified = fields[4].toLongLong(&ok[2]);
            if (fields.size() == 8) {
                entry.size = fields[6].toLongLong(&ok[3]);
                entry.wholeJPEG = fields[7] == "J";
            }
            if (!(ok[0] && ok[1] && ok[2] && ok[3]))
                continue;
            const QString path = QFile::decodeName(QByteArray::fromHex(fields[5]));
            (entry.kind == PLDownloadJournal::Kind::Finished ? replayed.finished : replayed.entries).insert(path, entry);
        } else if (fields.size() == 3 && fields[0] == "+" && fields[1] == "D") {
            const QString folder = QFile::decodeName(QByteArray::fromHex(fields[2]));
            if (!folder.isEmpty() && !replayed.markedFolders.contains(folder))
                replayed.markedFolders.append(folder);
        } else if (fields.size() == 2 && fields[0] == "-") {
            replayed.entries.remove(QFile::decodeName(QByteArray::fromHex(fields[1])));
        } else if (fields.size() == 3 && fields[0] == "-" && fields[1] == "F") {
            const QString path = QFile::decodeName(QByteArray::fromHex(fields[2]));
            replayed.finished.remove(path);
            if (const auto it = replayed.entries.constFind(path);
                it != replayed.entries.cend() && it->kind == PLDownloadJournal::Kind::Reservation)
                replayed.entries.erase(it);
        }
    }
    return replayed;
}

// Writes zeros over [from, to); answers where it stopped.
qint64 writeZeros(int fd, qint64 from, qint64 to)
{
    static const QByteArray zeros(64 * 1024, '\0');
    qint64 at = from;
    while (at < to) {
        const ssize_t n = ::pwrite(fd, zeros.constData(), size_t(std::min<qint64>(to - at, zeros.size())), off_t(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        at += n;
    }
    return at;
}

// Whether the open file begins with the JPEG start marker and ends with its
// end marker (what a file cut short or filled with zeros does not).
bool isWholeJPEG(int fd, qint64 size)
{
    unsigned char head[2] = {};
    unsigned char tail[2] = {};
    return size >= 4 && platform::FileIO::readAt(fd, reinterpret_cast<char*>(head), 0, 2)
        && platform::FileIO::readAt(fd, reinterpret_cast<char*>(tail), size - 2, 2) && head[0] == 0xFF && head[1] == 0xD8
        && tail[0] == 0xFF && tail[1] == 0xD9;
}

bool removeIfIncomplete(const QString& path, const PLDownloadJournal::Entry& entry);

// A finished file's mark: "<size> J|- <modified ns>".
QByteArray markFor(const PLDownloadJournal::Entry& entry)
{
    return QByteArray::number(entry.size) + (entry.wholeJPEG ? " J " : " - ") + QByteArray::number(entry.modified);
}

// The marked files of a folder that a power cut kept from the disk whole
// (as removeIfIncomplete decides, from the mark), removed; the marks of the
// others go.
void removeIncompleteMarkedFiles(const QString& folder, QStringList* removed, QStringList* incompleteFiles)
{
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        const QByteArray encodedPath = encoded(path);
        char value[96] = {};
        const ssize_t length = ::lgetxattr(encodedPath.constData(), UnsynchronizedAttribute, value, sizeof value - 1);
        if (length <= 0)
            continue;
        const QList<QByteArray> fields = QByteArray(value, qsizetype(length)).split(' ');
        struct stat st {};
        bool ok[2] = {};
        PLDownloadJournal::Entry entry;
        if (fields.size() != 3 || ::lstat(encodedPath.constData(), &st) != 0)
            continue;
        entry.size = fields[0].toLongLong(&ok[0]);
        entry.wholeJPEG = fields[1] == "J";
        entry.modified = fields[2].toLongLong(&ok[1]);
        entry.device = quint64(st.st_dev);
        entry.inode = quint64(st.st_ino);
        if (ok[0] && ok[1] && removeIfIncomplete(path, entry)) {
            removed->append(path);
            if (incompleteFiles)
                incompleteFiles->append(path);
        } else {
            ::lremovexattr(encodedPath.constData(), UnsynchronizedAttribute);
        }
    }
}

// Whether a file that a download moved into place but whose size the journal
// does not know is plainly not what was written: empty, zeros where the
// image's signature was, or a JPEG without its end marker.
bool looksIncomplete(int fd, qint64 size)
{
    if (size <= 0)
        return true;
    char head[16] = {};
    const qint64 length = std::min<qint64>(size, sizeof head);
    if (!platform::FileIO::readAt(fd, head, 0, length))
        return true;
    if (std::all_of(head, head + length, [](char c) { return c == 0; }))
        return true;
    const bool jpeg = length >= 2 && uchar(head[0]) == 0xFF && uchar(head[1]) == 0xD8;
    return jpeg && !isWholeJPEG(fd, size);
}

// Removes the regular file at path when incomplete, asked with the file
// open, says so.
bool removeWhen(const QString& path, const std::function<bool(int fd, const struct stat& st)>& incomplete)
{
    const QByteArray name = encoded(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool remove = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && incomplete(fd, st);
    ::close(fd);
    return remove && ::unlink(name.constData()) == 0;
}

// After a power cut, a reservation's name can hold the file of a download
// that took it (the file one of the journal's temporary files was) while the
// finished file's own line did not reach the disk: removed when it looks
// incomplete.
bool removeIfTakenOverAndIncomplete(const QString& path, const QList<PLDownloadJournal::Entry>& temporaries)
{
    return removeWhen(path, [&temporaries](int fd, const struct stat& st) {
        const bool ours = std::any_of(temporaries.cbegin(), temporaries.cend(), [&st](const PLDownloadJournal::Entry& e) {
            return e.device == quint64(st.st_dev) && e.inode == quint64(st.st_ino);
        });
        return ours && looksIncomplete(fd, qint64(st.st_size));
    });
}

// What the next start does with a finished file that a journal still names:
// true when it is the file the download wrote, unchanged since, but did not
// reach the disk whole (size as recorded, and the JPEG markers when it had
// them); such a file is removed. Anything else (gone, replaced, changed by
// the user later, whole) stays as it is.
bool removeIfIncomplete(const QString& path, const PLDownloadJournal::Entry& entry)
{
    return removeWhen(path, [&entry](int fd, const struct stat& st) {
        return quint64(st.st_dev) == entry.device && quint64(st.st_ino) == entry.inode
            && modifiedNanoseconds(st) <= entry.modified
            && (qint64(st.st_size) != entry.size || (entry.wholeJPEG && !isWholeJPEG(fd, qint64(st.st_size))));
    });
}

// Removes the file at path when it is still exactly what the entry recorded.
bool removeIfStillOurs(const QString& path, const PLDownloadJournal::Entry& entry)
{
    struct stat st {};
    const QByteArray name = encoded(path);
    if (::lstat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode) || quint64(st.st_dev) != entry.device
        || quint64(st.st_ino) != entry.inode)
        return false;
    if (entry.kind == PLDownloadJournal::Kind::Reservation) {
        // Still the empty file that held the name, untouched since.
        if (st.st_size != 0 || modifiedNanoseconds(st) != entry.modified)
            return false;
    } else if (!PLDownloadJournal::isTemporaryName(QFileInfo(path).fileName())) {
        return false;
    }
    return ::unlink(name.constData()) == 0;
}

} // namespace

PLDownloadJournal& PLDownloadJournal::sharedJournal()
{
    static PLDownloadJournal journal;
    return journal;
}

PLDownloadJournal::~PLDownloadJournal()
{
    {
        std::lock_guard lock(syncThreadMutex_);
        stopSyncThread_ = true;
    }
    syncRequested_.notify_one();
    if (syncThread_.joinable())
        syncThread_.join();
    // A process that ends in order leaves no journal behind; one with
    // downloads still in flight leaves it for the next start.
    QMutexLocker locker(&lock_);
    if (fd_ < 0)
        return;
    if (entries_.isEmpty() && finished_.isEmpty())
        ::unlink(encoded(journalPath_).constData());
    ::close(fd_);
    fd_ = -1;
}

QString PLDownloadJournal::journalFolder()
{
    const QString support = PLFolderUtilities::userApplicationSupportFolder();
    return support.isEmpty() ? QString() : support + QLatin1Char('/') + JournalFolderName;
}

bool PLDownloadJournal::isTemporaryName(const QString& fileName)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^(\\.pelorin-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.part"
        "|.*-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.[A-Za-z0-9]+)$"));
    return pattern.match(fileName).hasMatch();
}

bool PLDownloadJournal::openJournal()
{
    if (fd_ >= 0)
        return true;
    if (unusable_)
        return false;
    const QString folder = journalFolder();
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        unusable_ = true;
        return false;
    }
    journalPath_ = folder + QLatin1Char('/') + QString::number(::getpid()) + QLatin1Char('-')
        + platform::ProcessInfo::globallyUniqueString() + JournalSuffix;
    fd_ = ::open(encoded(journalPath_).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        unusable_ = true;
        return false;
    }
    // Held until the process ends, however it ends: the sign that it lives.
    ::flock(fd_, LOCK_EX | LOCK_NB);
    synchronizeSoon();   // prepares the first stretch (see synchronize)
    return true;
}

void PLDownloadJournal::prepare()
{
    QMutexLocker locker(&lock_);
    openJournal();
}

void PLDownloadJournal::append(const QByteArray& line)
{
    if (!openJournal())
        return;
    const QByteArray text = line + '\n';
    qsizetype done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(fd_, text.constData() + done, size_t(text.size() - done), off_t(writeOffset_ + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += n;
    }
    writeOffset_ += done;
    ++appended_;
}

void PLDownloadJournal::addFile(Kind kind, const QString& path)
{
    Entry entry;
    entry.kind = kind;
    if (kind == Kind::Finished || !identify(path, &entry))
        return;
    QMutexLocker locker(&lock_);
    entries_.insert(path, entry);
    append(QByteArray("+ ") + (kind == Kind::Reservation ? "R " : "T ") + QByteArray::number(entry.device) + ' '
           + QByteArray::number(entry.inode) + ' ' + QByteArray::number(entry.modified) + ' ' + encoded(path).toHex());
}

quint64 PLDownloadJournal::addFinishedFile(const QString& path, const QString& dataPath)
{
    const int fd = ::open(encoded(dataPath).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return linesWritten();
    struct stat st {};
    Entry entry;
    entry.kind = Kind::Finished;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    bool marked = false;
    if (regular) {
        entry.device = quint64(st.st_dev);
        entry.inode = quint64(st.st_ino);
        entry.modified = modifiedNanoseconds(st);
        entry.size = qint64(st.st_size);
        entry.wholeJPEG = isWholeJPEG(fd, entry.size);
        // The file's own mark: set before it takes its name, it reaches the
        // disk no later than the name does.
        const QByteArray mark = markFor(entry);
        marked = ::fsetxattr(fd, UnsynchronizedAttribute, mark.constData(), size_t(mark.size()), 0) == 0;
    }
    ::close(fd);
    QMutexLocker locker(&lock_);
    if (!regular)
        return appended_;
    finished_.insert(path, entry);
    const QString folder = QFileInfo(path).path();
    if (marked && !markedFolders_.contains(folder)) {
        markedFolders_.insert(folder, appended_ + 1);
        append("+ D " + encoded(folder).toHex());
    }
    append("+ F " + QByteArray::number(entry.device) + ' ' + QByteArray::number(entry.inode) + ' '
           + QByteArray::number(entry.modified) + ' ' + encoded(path).toHex() + ' ' + QByteArray::number(entry.size)
           + (entry.wholeJPEG ? " J" : " -"));
    // With the mark, only the line naming the folder must be on the disk
    // first (once per folder); without it, every line naming the file.
    return marked ? markedFolders_.value(folder) : appended_;
}

void PLDownloadJournal::removeEntry(QHash<QString, Entry>& entries, const QString& path, const QByteArray& line)
{
    if (!entries.remove(path))
        return;
    if (entries_.isEmpty() && finished_.isEmpty() && fd_ >= 0 && writeOffset_ >= RestartOffset) {
        // Nothing in flight: the journal starts again from its beginning,
        // its lines made zeros (in place, so that the prepared stretch stays).
        if (writeZeros(fd_, 0, writeOffset_) >= writeOffset_) {
            writeOffset_ = 0;
            markedFolders_.clear();
            ++appended_;
            return;
        }
    }
    append(line);
}

void PLDownloadJournal::removeFile(const QString& path)
{
    QMutexLocker locker(&lock_);
    removeEntry(entries_, path, "- " + encoded(path).toHex());
}

void PLDownloadJournal::fileTookItsName(const QString& path)
{
    QMutexLocker locker(&lock_);
    entries_.remove(path);
}

void PLDownloadJournal::removeFinishedFile(const QString& path)
{
    ::removexattr(encoded(path).constData(), UnsynchronizedAttribute);
    QMutexLocker locker(&lock_);
    if (const auto it = entries_.constFind(path); it != entries_.cend() && it->kind == Kind::Reservation)
        entries_.erase(it);
    removeEntry(finished_, path, "- F " + encoded(path).toHex());
}

// The journal is written into blocks that are already on the disk (zeros,
// written and synced ahead of the lines), so that syncing a new line writes
// only its block: the file's size and allocation do not change, and the
// sync does not wait for the file system's own journal, which the
// background syncs of finished downloads keep busy. Only every
// PreparedLength bytes does a sync prepare the next stretch.
quint64 PLDownloadJournal::linesWritten() const
{
    QMutexLocker locker(&lock_);
    return appended_;
}

// One thread of the journal's own takes the requests: they never hold a
// worker of the shared pool (whose threads the rewrites need) while they
// wait for the disk, and requests that come while it syncs are served
// together by its next sync.
void PLDownloadJournal::synchronizeSoon()
{
    {
        std::lock_guard lock(syncThreadMutex_);
        if (!syncThread_.joinable()) {
            syncThread_ = std::thread([this] {
                std::unique_lock threadLock(syncThreadMutex_);
                for (;;) {
                    syncRequested_.wait(threadLock, [this] { return syncWanted_ || stopSyncThread_; });
                    if (stopSyncThread_)
                        return;
                    syncWanted_ = false;
                    threadLock.unlock();
                    synchronize();
                    threadLock.lock();
                }
            });
        }
        syncWanted_ = true;
    }
    syncRequested_.notify_one();
}

bool PLDownloadJournal::synchronize(quint64 upTo)
{
    if (synced_.load() >= upTo)
        return true;   // without waiting for a sync that is running
    QMutexLocker syncLocker(&syncLock_);
    if (synced_.load() >= upTo)
        return true;

    int fd = -1;
    quint64 wanted = 0;
    QString folder;
    bool unusable = false;
    qint64 prepared = -1;
    {
        QMutexLocker locker(&lock_);
        fd = fd_;
        wanted = appended_;
        folder = QFileInfo(journalPath_).path();
        unusable = unusable_;
        if (fd_ >= 0 && writeOffset_ + PreparedLength / 2 > preparedEnd_) {
            prepared = writeZeros(fd_, writeOffset_, (writeOffset_ / PreparedLength + 2) * PreparedLength);
        }
    }
    if (fd < 0)
        return !unusable;
    if (synced_ >= wanted && prepared < 0)
        return true;   // a sync that ran while this one waited took it along
    if (!platform::URLDownload::synchronizeFile(fd))
        return false;
    if (prepared >= 0) {
        QMutexLocker locker(&lock_);
        preparedEnd_ = std::max(preparedEnd_, prepared);
    }
    if (!folderSynced_ && platform::URLDownload::synchronizesFiles()) {
        // The journal's own name, once.
        const int dir = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            folderSynced_ = ::fsync(dir) == 0;
            ::close(dir);
        }
    }
    synced_ = wanted;
    return true;
}

QStringList PLDownloadJournal::files() const
{
    QMutexLocker locker(&lock_);
    return entries_.keys() + finished_.keys();
}

QStringList PLDownloadJournal::finishedFiles() const
{
    QMutexLocker locker(&lock_);
    return finished_.keys();
}

QStringList PLDownloadJournal::cleanUpAfterEarlierRuns(QStringList* incompleteFiles)
{
    QStringList removed;
    const QString folder = journalFolder();
    if (folder.isEmpty())
        return removed;
    QString own;
    {
        QMutexLocker locker(&lock_);
        own = journalPath_;
    }
    const QFileInfoList journals = QDir(folder).entryInfoList({QStringLiteral("*") + JournalSuffix}, QDir::Files | QDir::Hidden);
    for (const QFileInfo& info : journals) {
        const QString path = info.absoluteFilePath();
        if (path == own)
            continue;
        const QByteArray name = encoded(path);
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        // A journal whose lock is held belongs to a program still running.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        QFile file;
        QByteArray contents;
        if (file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
            contents = file.readAll();
        file.close();
        const Replayed replayed = replay(contents);
        for (auto it = replayed.finished.cbegin(); it != replayed.finished.cend(); ++it) {
            if (removeIfIncomplete(it.key(), it.value())) {
                removed.append(it.key());
                if (incompleteFiles)
                    incompleteFiles->append(it.key());
            }
        }
        for (const QString& markedFolder : replayed.markedFolders)
            removeIncompleteMarkedFiles(markedFolder, &removed, incompleteFiles);
        QList<Entry> temporaries;
        for (const Entry& entry : replayed.entries)
            if (entry.kind == Kind::Temporary)
                temporaries.append(entry);
        for (auto it = replayed.entries.cbegin(); it != replayed.entries.cend(); ++it) {
            if (removeIfStillOurs(it.key(), it.value())) {
                removed.append(it.key());
            } else if (it.value().kind == Kind::Reservation && !replayed.finished.contains(it.key())
                       && removeIfTakenOverAndIncomplete(it.key(), temporaries)) {
                removed.append(it.key());
                if (incompleteFiles)
                    incompleteFiles->append(it.key());
            }
        }
        ::unlink(name.constData());
        ::close(fd);
    }
    return removed;
}
