#include "foundation/FileReference.h"

#include <QByteArray>
#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <climits>
#include <mutex>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
Q_LOGGING_CATEGORY(lcFiles, "pelorin.platform.files")
} // namespace

namespace platform {

namespace {

// Downloads keep a reference to every file they made: allow the process as
// many descriptors as the system lets it have.
void raiseDescriptorLimit()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct rlimit limit {};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
}

bool sameFile(const struct stat& a, quint64 device, quint64 inode)
{
    return quint64(a.st_dev) == device && quint64(a.st_ino) == inode;
}

} // namespace

std::shared_ptr<FileReference> FileReference::create(const QString& path)
{
    if (path.isEmpty())
        return nullptr;
    raiseDescriptorLimit();
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_PATH | O_CLOEXEC);
    if (fd >= 0)
        return std::shared_ptr<FileReference>(new FileReference(fd));
    if (errno != EMFILE && errno != ENFILE)
        return nullptr;
    struct stat st {};
    if (::stat(encoded.constData(), &st) != 0)
        return nullptr;
    qCWarning(lcFiles, "out of file descriptors; %s is followed by its path only", encoded.constData());
    return std::shared_ptr<FileReference>(new FileReference(path, quint64(st.st_dev), quint64(st.st_ino)));
}

FileReference::FileReference(int fd) : fd_(fd) {}

FileReference::FileReference(const QString& path, quint64 device, quint64 inode)
    : path_(path), device_(device), inode_(inode)
{
}

FileReference::~FileReference()
{
    if (fd_ >= 0)
        ::close(fd_);
}

QString FileReference::currentPath() const
{
    if (fd_ < 0) {
        struct stat there {};
        if (path_.isEmpty() || ::stat(QFile::encodeName(path_).constData(), &there) != 0
            || !sameFile(there, device_, inode_))
            return QString();
        return path_;
    }
    struct stat held {};
    if (::fstat(fd_, &held) != 0 || held.st_nlink == 0)
        return QString();   // the last name of the file is gone
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd_);
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlink(link.constData(), target.data(), size_t(target.size()));
    if (length <= 0 || length >= target.size())
        return QString();
    target.truncate(length);
    if (!target.startsWith('/'))
        return QString();   // not a path on a mounted file system
    // The kernel's link reads back the last name the file was reached by; the
    // file must still stand there (a removed hard link reads "<path> (deleted)").
    struct stat there {};
    if (::stat(target.constData(), &there) != 0 || !sameFile(there, quint64(held.st_dev), quint64(held.st_ino)))
        return QString();
    return QFile::decodeName(target);
}

} // namespace platform
