#include "grid/PLPhotoRepresentation.h"

#include <QFile>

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
    QMutexLocker locker(&lock_);
    filePathURL_ = url;
}

void PLPhotoRepresentation::deleteRepresentationOnDisk()
{
    const QUrl url = filePathURL();
    if (url.isLocalFile())
        QFile::remove(url.toLocalFile());
}
