#include "downloads/PLDownloadJournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "downloads/PLFolderUtilities.h"
#include "foundation/ProcessInfo.h"

namespace {

// One line per change, appended with a single write:
//   "+ R|T <device> <inode> <modified ns> <path as hex>"   a file made
//   "- <path as hex>"                                      a file done with
// Paths are written as hex so that no name can break a line.
const QString JournalFolderName = QStringLiteral("Downloads in progress");
const QString JournalSuffix = QStringLiteral(".journal");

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

QHash<QString, PLDownloadJournal::Entry> replay(const QByteArray& contents)
{
    QHash<QString, PLDownloadJournal::Entry> entries;
    for (const QByteArray& line : contents.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 6 && fields[0] == "+") {
            PLDownloadJournal::Entry entry;
            entry.kind = fields[1] == "R" ? PLDownloadJournal::Kind::Reservation : PLDownloadJournal::Kind::Temporary;
            bool ok[3] = {};
            entry.device = fields[2].toULongLong(&ok[0]);
            entry.inode = fields[3].toULongLong(&ok[1]);
            entry.modified = fields[4].toLongLong(&ok[2]);
            if (ok[0] && ok[1] && ok[2])
                entries.insert(QFile::decodeName(QByteArray::fromHex(fields[5])), entry);
        } else if (fields.size() == 2 && fields[0] == "-") {
            entries.remove(QFile::decodeName(QByteArray::fromHex(fields[1])));
        }
    }
    return entries;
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
    // A process that ends in order leaves no journal behind; one with
    // downloads still in flight leaves it for the next start.
    QMutexLocker locker(&lock_);
    if (fd_ < 0)
        return;
    if (entries_.isEmpty())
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
    fd_ = ::open(encoded(journalPath_).constData(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        unusable_ = true;
        return false;
    }
    // Held until the process ends, however it ends: the sign that it lives.
    ::flock(fd_, LOCK_EX | LOCK_NB);
    return true;
}

void PLDownloadJournal::append(const QByteArray& line)
{
    if (!openJournal())
        return;
    const QByteArray text = line + '\n';
    qsizetype done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd_, text.constData() + done, size_t(text.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += n;
    }
}

void PLDownloadJournal::addFile(Kind kind, const QString& path)
{
    Entry entry;
    entry.kind = kind;
    if (!identify(path, &entry))
        return;
    QMutexLocker locker(&lock_);
    entries_.insert(path, entry);
    append(QByteArray("+ ") + (kind == Kind::Reservation ? "R " : "T ") + QByteArray::number(entry.device) + ' '
           + QByteArray::number(entry.inode) + ' ' + QByteArray::number(entry.modified) + ' ' + encoded(path).toHex());
}

void PLDownloadJournal::removeFile(const QString& path)
{
    QMutexLocker locker(&lock_);
    if (!entries_.remove(path))
        return;
    if (entries_.isEmpty() && fd_ >= 0) {
        // Nothing in flight: the journal starts again from nothing.
        if (::ftruncate(fd_, 0) == 0)
            return;
    }
    append("- " + encoded(path).toHex());
}

QStringList PLDownloadJournal::files() const
{
    QMutexLocker locker(&lock_);
    return entries_.keys();
}

QStringList PLDownloadJournal::cleanUpAfterEarlierRuns()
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
        const QHash<QString, Entry> entries = replay(contents);
        for (auto it = entries.cbegin(); it != entries.cend(); ++it)
            if (removeIfStillOurs(it.key(), it.value()))
                removed.append(it.key());
        ::unlink(name.constData());
        ::close(fd);
    }
    return removed;
}
