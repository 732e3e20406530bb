#include "QMPhoto.h"

QMPhoto::QMPhoto(const QMPhotoFields& f)
    : nsid_(f.nsid), title_(f.title), owner_(f.owner), photoSizeLinks_(f.photoSizeLinks),
      flickrPageURL_(f.flickrPageURL), license_(f.license), canDownload_(f.canDownload),
      hasDownloadedAdditionalInfo_(f.hasDownloadedAdditionalInfo)
{
}
QMPhoto::~QMPhoto() = default;
QMPhotoPtr QMPhoto::create(const QMPhotoFields& fields) { return QMPhotoPtr(new QMPhoto(fields)); }
QMPhotoPtr QMPhoto::createFromJSON(const QJsonObject&) { return nullptr; }
QString QMPhoto::title() const { std::lock_guard lock(mutex_); return title_; }
void QMPhoto::setTitle(const QString& title) { { std::lock_guard lock(mutex_); title_ = title; } emit titleChanged(title); }
QMPhotoOwner QMPhoto::owner() const { std::lock_guard lock(mutex_); return owner_; }
QMPhotoSizeLinks QMPhoto::photoSizeLinks() const { std::lock_guard lock(mutex_); return photoSizeLinks_; }
QUrl QMPhoto::flickrPageURL() const { std::lock_guard lock(mutex_); return flickrPageURL_; }
QUrl QMPhoto::shortURL() const { return {}; }
QString QMPhoto::base58EncodedPhotoID(const QString&) { return {}; }
