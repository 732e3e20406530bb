/*
 * Ties a photo to the link of one size and to the file cached for it. The link is looked up in the
 * photo by size until one is set or the photo is replaced; from then on a stored copy answers.
 * Setting a file URL also notes which file is at that path, and deletion checks against that note.
 * lock_ guards the fields, and the methods ending in Locked expect the caller to hold it.
 */
#include "grid/PLPhotoRepresentation.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool identify(const QUrl& url, quint64* device, quint64* inode)
{
    // lstat does not follow a symbolic link, so a link fails the regular-file test even when it
    // points to a file. On failure the outputs are left untouched, and the callers' zeros stand.
    struct stat st {};
    if (!url.isLocalFile() || ::lstat(QFile::encodeName(url.toLocalFile()).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    *device = quint64(st.st_dev);
    *inode = quint64(st.st_ino);
    return true;
}

// The photo cache's folder is the same for thousands of files: its text is
// kept once (the most recent folder seen).
QString sharedFolder(const QString& folder)
{
    // The text is one for all representations, so it needs a lock of its own. Returned strings
    // share its buffer for as long as the folder stays the same.
    static QMutex lock;
    static QString last;
    QMutexLocker locker(&lock);
    if (last != folder)
        last = QString(folder.constData(), folder.size());
    return last;
}

} // namespace

// Only the size is stored, and only when the photo has such a link; linkLocked fetches the link
// itself on each call.
PLPhotoRepresentation::PLPhotoRepresentation(const QMPhotoPtr& photo, QMConceptualSize ofSize) : photo_(photo)
{
    // linkForConceptualSize answers a link of the size asked for, or none.
    if (photo && photo->photoSizeLinks().linkForConceptualSize(ofSize))
        linkSize_ = ofSize;
}

QMPhotoPtr PLPhotoRepresentation::photo() const
{
    QMutexLocker locker(&lock_);
    return photo_;
}

void PLPhotoRepresentation::setPhoto(const QMPhotoPtr& photo)
{
    QMutexLocker locker(&lock_);
    // The link stays the one of the photo it was made for.
    if (!linkGiven_ && photo != photo_) {
        // This must come before photo_ changes and before linkGiven_ is set, as linkLocked reads
        // both. A photo without the link freezes "no link", which a later photo does not fill in.
        givenLink_ = linkLocked();
        linkGiven_ = true;
    }
    photo_ = photo;
}

std::optional<QMPhotoLink> PLPhotoRepresentation::linkLocked() const
{
    // A given link wins even when it is empty, so setLink with nothing means no link rather than a
    // return to the photo's.
    if (linkGiven_)
        return givenLink_;
    if (linkSize_ == 0 || !photo_)
        return std::nullopt;
    return photo_->photoSizeLinks().linkForConceptualSize(linkSize_);
}

std::optional<QMPhotoLink> PLPhotoRepresentation::link() const
{
    QMutexLocker locker(&lock_);
    return linkLocked();
}

void PLPhotoRepresentation::setLink(const std::optional<QMPhotoLink>& link)
{
    QMutexLocker locker(&lock_);
    givenLink_ = link;
    linkGiven_ = true;
}

QMConceptualSize PLPhotoRepresentation::linkConceptualSize() const
{
    QMutexLocker locker(&lock_);
    if (linkGiven_)
        return givenLink_ ? givenLink_->conceptualSize() : 0;
    return linkSize_;
}

QUrl PLPhotoRepresentation::filePathURL() const
{
    QMutexLocker locker(&lock_);
    return fileURLLocked();
}

QUrl PLPhotoRepresentation::fileURLLocked() const
{
    // An empty name marks a URL that could not be split and was kept whole.
    if (fileName_.isEmpty())
        return otherFileURL_;
    return QUrl::fromLocalFile(fileFolder_ + QLatin1Char('/') + fileName_);
}

void PLPhotoRepresentation::setFilePathURL(const QUrl& url)
{
    // Read before the lock is taken, so no file access happens under it. The file should already
    // be in place: otherwise zeros are noted, and a file that appears there later does not match
    // them on deletion.
    quint64 device = 0, inode = 0;
    identify(url, &device, &inode);
    // A local file whose path comes back the same from folder and name is
    // kept as the two; anything else as it came.
    QString folder, name;
    QUrl other = url;
    if (url.isLocalFile() && !url.hasQuery() && !url.hasFragment() && url.host().isEmpty()) {
        const QString path = url.toLocalFile();
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        // "/cache/a.jpg" splits into "/cache" and "a.jpg"; "/cache/" has no name after the slash
        // and stays whole. Rebuilding the URL proves that fileURLLocked will give back the same
        // one.
        if (slash >= 0 && slash + 1 < path.size()
            && QUrl::fromLocalFile(path.left(slash) + QLatin1Char('/') + path.mid(slash + 1)) == url) {
            folder = sharedFolder(path.left(slash));
            name = path.mid(slash + 1);
            other = QUrl();
        }
    }
    QMutexLocker locker(&lock_);
    fileFolder_ = folder;
    fileName_ = name;
    otherFileURL_ = other;
    fileDevice_ = device;
    fileInode_ = inode;
}

void PLPhotoRepresentation::deleteRepresentationOnDisk()
{
    QUrl url;
    quint64 device = 0, inode = 0;
    {
        // URL and file numbers are copied together, so they belong to the same setFilePathURL call
        // even if another follows.
        QMutexLocker locker(&lock_);
        url = fileURLLocked();
        device = fileDevice_;
        inode = fileInode_;
    }
    quint64 currentDevice = 0, currentInode = 0;
    // A different file now at the path, with another device or inode, is left alone. The stored
    // URL is kept after the removal.
    if (identify(url, &currentDevice, &currentInode) && currentDevice == device && currentInode == inode)
        ::unlink(QFile::encodeName(url.toLocalFile()).constData());
}

QString PLPhotoRepresentation::cacheFileName(const QMPhotoPtr& photo, QMConceptualSize size)
{
    QString id = photo ? photo->nsid() : QString();
    // Slashes and dots become underscores too, so the id stays a single path component: "12/3@N05"
    // at size 3 with a PNG link gives "12_3@N05-3.png".
    for (QChar& c : id) {
        const bool kept = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('@') || c == QLatin1Char('_')
            || c == QLatin1Char('-');
        if (!kept)
            c = QLatin1Char('_');
    }
    if (id.isEmpty())
        id = QStringLiteral("photo");
    // By now the id is plain ASCII, so 200 characters are 200 bytes, leaving room for size and
    // extension within the usual 255-byte limit of a file name.
    id.truncate(200);
    QString extension = QStringLiteral("jpg");
    if (photo) {
        const QMPhotoSizeLinks links = photo->photoSizeLinks();
        std::optional<QMPhotoLink> link = links.linkForConceptualSize(size);
        // The largest link lends only its extension; the name still carries the size asked for.
        if (!link)
            link = links.largestAvailablePhotoLink();
        const QString suffix = link ? QFileInfo(link->photoURL().path()).suffix().toLower() : QString();
        if (suffix == QLatin1String("png") || suffix == QLatin1String("gif") || suffix == QLatin1String("webp"))
            extension = suffix;
    }
    return id + QLatin1Char('-') + QString::number(size) + QLatin1Char('.') + extension;
}
