#pragma once
// One conceptual size of one photo as a file in the photo cache (or not yet
// on disk). Shared between threads; every field is read and replaced as a
// whole value under the object's lock.
//
// A grid holds one for every photo and size it has shown, so it stays small:
// the link is made from the photo when asked for (only a link given with
// setLink is kept as such), and the file as its folder (shared by all the
// files of one folder) and its name.
#include <QMutex>
#include <QUrl>
#include <memory>
#include <optional>

#include "quellmark/QMPhoto.h"
#include "quellmark/QMPhotoLink.h"
#include "quellmark/QMTypes.h"

// What callers ask of a representation; PLPhotoRepresentationProxy offers the
// same interface and passes each request on to the representation it holds.
class PLPhotoRepresentationInterface {
public:
    virtual ~PLPhotoRepresentationInterface() = default;
    virtual QMPhotoPtr photo() const = 0;
    virtual void setPhoto(const QMPhotoPtr& photo) = 0;
    virtual std::optional<QMPhotoLink> link() const = 0;
    virtual void setLink(const std::optional<QMPhotoLink>& link) = 0;
    // The link's conceptual size, 0 without a link (what link() would say,
    // without making the link).
    virtual QMConceptualSize linkConceptualSize() const = 0;
    // Where the image lies; empty until a download has finished.
    virtual QUrl filePathURL() const = 0;
    virtual void setFilePathURL(const QUrl& url) = 0;
    // The same file, asked for by Quick Look.
    virtual QUrl qlFilePathURL() const = 0;
    // Removes the file; failures are ignored.
    virtual void deleteRepresentationOnDisk() = 0;
};

class PLPhotoRepresentation;
using PLPhotoRepresentationPtr = std::shared_ptr<PLPhotoRepresentation>;

class PLPhotoRepresentation : public PLPhotoRepresentationInterface {
public:
    // The photo and its link of that size (none when it has none).
    PLPhotoRepresentation(const QMPhotoPtr& photo, QMConceptualSize ofSize);
    static PLPhotoRepresentationPtr create(const QMPhotoPtr& photo, QMConceptualSize ofSize)
    {
        return std::make_shared<PLPhotoRepresentation>(photo, ofSize);
    }

    QMPhotoPtr photo() const override;
    void setPhoto(const QMPhotoPtr& photo) override;
    std::optional<QMPhotoLink> link() const override;
    void setLink(const std::optional<QMPhotoLink>& link) override;
    QMConceptualSize linkConceptualSize() const override;
    QUrl filePathURL() const override;
    void setFilePathURL(const QUrl& url) override;
    QUrl qlFilePathURL() const override { return filePathURL(); }
    // Removes the file, when it is still the one this representation was
    // given (another search's item of the same photo may have fetched a new
    // one under the same name since).
    void deleteRepresentationOnDisk() override;

    // The photo cache's name for a photo's image of one conceptual size,
    // made here and never taken from the server: "<photo id>-<size>" with
    // only letters, digits, "@", "_" and "-" kept of the id, and the
    // extension of the link's image type (".jpg" unless it is a PNG, GIF
    // or WebP).
    static QString cacheFileName(const QMPhotoPtr& photo, QMConceptualSize size);

private:
    std::optional<QMPhotoLink> linkLocked() const;
    QUrl fileURLLocked() const;

    mutable QMutex lock_;
    QMPhotoPtr photo_;
    // The photo's link of this size (none when linkSize_ is 0), unless
    // setLink gave one (linkGiven_).
    QMConceptualSize linkSize_ = 0;
    bool linkGiven_ = false;
    std::optional<QMPhotoLink> givenLink_;
    // The file: a local file as folder and name, anything else as given.
    QString fileFolder_;
    QString fileName_;
    QUrl otherFileURL_;
    quint64 fileDevice_ = 0;   // the file given with setFilePathURL
    quint64 fileInode_ = 0;
};
