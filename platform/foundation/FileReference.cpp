#include "FileReference.h"

#include <QByteArray>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace platform {

std::shared_ptr<FileReference> FileReference::create(const QString& path)
{
    if (path.isEmpty())
        return nullptr;
    const int fd = ::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return std::shared_ptr<FileReference>(new FileReference(fd));
}

FileReference::FileReference(int fd) : fd_(fd) {}

FileReference::~FileReference()
{
    if (fd_ >= 0)
        ::close(fd_);
}

QString FileReference::currentPath() const
{
    struct stat held {};
    if (fd_ < 0 || ::fstat(fd_, &held) != 0 || held.st_nlink == 0)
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
    if (::stat(target.constData(), &there) != 0 || there.st_dev != held.st_dev || there.st_ino != held.st_ino)
        return QString();
    return QFile::decodeName(target);
}

} // namespace platform
