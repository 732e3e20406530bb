#include "grid/PLPhotoRepresentation.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool identify(const QUrl& url, quint64* device, quint64* inode)
{
    struct stat st {};
    if (!url.isLocalFile() || ::lstat(QFile::encodeName(url.toLocalFile()).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    *device = quint64(st.st_dev);
    *inode = quint64(st.st_ino);
    return true;
}

} // namespace

PLPhotoRepresentation::PLPhotoRepresentation(const QMPhotoPtr& photo, QMConceptualSize ofSize) : photo_(photo)
{
    if (photo)
        link_ = photo->photoSizeLinks().linkForConceptualSize(ofSize);
}

QMPhotoPtr PLPhotoRepresentation::photo() const
{
    QMutexLocker locker(&lock_);
    return photo_;
}

void PLPhotoRepresentation::setPhoto(const QMPhotoPtr& photo)
{
    QMutexLocker locker(&lock_);
    photo_ = photo;
}

std::optional<QMPhotoLink> PLPhotoRepresentation::link() const
{
    QMutexLocker locker(&lock_);
    return link_;
}

void PLPhotoRepresentation::setLink(const std::optional<QMPhotoLink>& link)
{
    QMutexLocker locker(&lock_);
    link_ = link;
}

QUrl PLPhotoRepresentation::filePathURL() const
{
    QMutexLocker locker(&lock_);
    return filePathURL_;
}

void PLPhotoRepresentation::setFilePathURL(const QUrl& url)
{
    quint64 device = 0, inode = 0;
    identify(url, &device, &inode);
    QMutexLocker locker(&lock_);
    filePathURL_ = url;
    fileDevice_ = device;
    fileInode_ = inode;
}

void PLPhotoRepresentation::deleteRepresentationOnDisk()
{
    QUrl url;
    quint64 device = 0, inode = 0;
    {
        QMutexLocker locker(&lock_);
        url = filePathURL_;
        device = fileDevice_;
        inode = fileInode_;
    }
    quint64 currentDevice = 0, currentInode = 0;
    if (identify(url, &currentDevice, &currentInode) && currentDevice == device && currentInode == inode)
        ::unlink(QFile::encodeName(url.toLocalFile()).constData());
}

QString PLPhotoRepresentation::cacheFileName(const QMPhotoPtr& photo, QMConceptualSize size)
{
    QString id = photo ? photo->nsid() : QString();
    for (QChar& c : id) {
        const bool kept = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('@') || c == QLatin1Char('_')
            || c == QLatin1Char('-');
        if (!kept)
            c = QLatin1Char('_');
    }
    if (id.isEmpty())
        id = QStringLiteral("photo");
    id.truncate(200);
    QString extension = QStringLiteral("jpg");
    if (photo) {
        const QMPhotoSizeLinks links = photo->photoSizeLinks();
        std::optional<QMPhotoLink> link = links.linkForConceptualSize(size);
        if (!link)
            link = links.largestAvailablePhotoLink();
        const QString suffix = link ? QFileInfo(link->photoURL().path()).suffix().toLower() : QString();
        if (suffix == QLatin1String("png") || suffix == QLatin1String("gif") || suffix == QLatin1String("webp"))
            extension = suffix;
    }
    return id + QLatin1Char('-') + QString::number(size) + QLatin1Char('.') + extension;
}
