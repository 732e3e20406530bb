#pragma once
// One photo of the service. Shared between threads as std::shared_ptr<QMPhoto>;
// every getter is safe from several threads at once. The object lives on the
// thread that made it (make it on the main thread, or move it there): that is
// where titleChanged is emitted.
#include "quellmark/QMDelegate.h"
#include "quellmark/QMPhotoSizeLinks.h"
#include "quellmark/QMTypes.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>
#include <atomic>
#include <memory>
#include <mutex>

class QMPhoto;
using QMPhotoPtr = std::shared_ptr<QMPhoto>;

// The photo's owner: the account's id and its screen name.
class QMPhotoOwner {
public:
    QMPhotoOwner() = default;
    QMPhotoOwner(const QString& nsid, const QString& username) : nsid_(nsid), username_(username) {}
    QString nsid() const { return nsid_; }
    QString username() const { return username_; }
    bool operator==(const QMPhotoOwner& other) const = default;

private:
    QString nsid_;
    QString username_;
};

// A photo's delegate answers the credentials for requests made on its behalf.
class QMPhotoDelegate : public virtual QMServiceDelegate {
public:
    ~QMPhotoDelegate() override = default;
};

// Everything a photo is made of; for building photos by hand (tests, other
// sources) with QMPhoto::create.
struct QMPhotoFields {
    QString nsid;            // the photo's id
    QString title;
    QMPhotoOwner owner;
    QMLicenseIdentifier license = QMLicenseAllRightsReserved;
    bool canDownload = false;
    bool hasDownloadedAdditionalInfo = false;
    QMPhotoSizeLinks photoSizeLinks;
    // Empty: made from the owner's id and the photo's id by the service's rule.
    QUrl flickrPageURL;
};

class QMPhoto : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)

public:
    static QMPhotoPtr create(const QMPhotoFields& fields);
    // From one element of the "photos"."photo" array of a flickr.photos.search
    // answer (with extras url_*, width_*, height_*, license, owner_name, usage).
    // Numbers may come as numbers or as strings. Answers null when the object
    // has no usable id.
    static QMPhotoPtr createFromJSON(const QJsonObject& photo);

    ~QMPhoto() override;

    QString nsid() const { return nsid_; }
    QString title() const;
    void setTitle(const QString& title);
    QMPhotoOwner owner() const;
    QMLicenseIdentifier license() const { return license_.load(); }
    // The owner allows downloading (the "can_download" usage extra).
    bool canDownload() const { return canDownload_.load(); }
    // The photo carries the owner's permissions (the usage extra), so that
    // canDownload says what the owner allows; false when it is not known.
    bool hasDownloadedAdditionalInfo() const { return hasDownloadedAdditionalInfo_.load(); }
    QMPhotoSizeLinks photoSizeLinks() const;
    // https://www.flickr.com/photos/<owner nsid>/<photo id>/
    QUrl flickrPageURL() const;
    // https://flic.kr/p/<base58 of the photo id>
    QUrl shortURL() const;

    // Not owned; clear it before the delegate goes away.
    void setDelegate(QMPhotoDelegate* delegate) { delegate_.store(delegate); }
    QMPhotoDelegate* delegate() const { return delegate_.load(); }

    // Photos are equal when their ids are equal.
    bool isEqual(const QMPhoto& other) const { return nsid_ == other.nsid_; }
    bool operator==(const QMPhoto& other) const { return isEqual(other); }

    // The service's short-URL form of a numeric photo id (base58 with the
    // alphabet "123456789abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ");
    // empty for an id that is not a decimal number.
    static QString base58EncodedPhotoID(const QString& nsid);

Q_SIGNALS:
    void titleChanged(const QString& title);

private:
    explicit QMPhoto(const QMPhotoFields& fields);

    // Only the title changes after creation; the rest is read without a lock.
    const QString nsid_;
    const QMPhotoOwner owner_;
    const QMPhotoSizeLinks photoSizeLinks_;
    // Empty unless given: made from the owner's id and the photo's id when asked.
    const QUrl flickrPageURL_;
    mutable std::mutex mutex_;
    QString title_;
    std::atomic<QMLicenseIdentifier> license_;
    std::atomic<bool> canDownload_;
    std::atomic<bool> hasDownloadedAdditionalInfo_;
    std::atomic<QMPhotoDelegate*> delegate_{nullptr};
};

Q_DECLARE_METATYPE(QMPhotoPtr)
