#pragma once
// The result grid's item for one photo of the current search. It holds one
// representation proxy for each conceptual size 1 to 5 (all standing for one
// thumbnail representation at first), starts the thumbnail download when it
// is made, shows the size the zoom asks for once the thumbnail is there (the
// thumbnail gate), and lets every smaller size but the thumbnail use a larger
// image as soon as one arrives.
//
// Each proxy tells its own item of its arrivals (an item never hears of
// another's). Made, told about downloads and deleted on the main thread; the
// grid's getters and setPreferredSize are safe from any thread.
#include <QMap>
#include <QMutex>
#include <QString>
#include <QUrl>
#include <array>
#include <atomic>
#include <memory>

#include "grid/PLPhotoRepresentationProxy.h"
#include "imagekit/ImageBrowserItem.h"
#include "quicklook/PreviewPanel.h"
#include "quellmark/QMPhoto.h"

class PLBrowserItem;
using PLBrowserItemPtr = std::shared_ptr<PLBrowserItem>;

class PLBrowserItem : public platform::ImageBrowserItem,
                      public platform::PreviewItem,
                      public PLPhotoRepresentationProxyOwner {
public:
    explicit PLBrowserItem(const QMPhotoPtr& photo);
    static PLBrowserItemPtr create(const QMPhotoPtr& photo) { return std::make_shared<PLBrowserItem>(photo); }
    ~PLBrowserItem() override;

    // The proxy of that size (1 to 5), or none (other sizes, or after
    // deleteAllRepresentationsOnDisk).
    PLPhotoRepresentationProxyPtr representationForSize(qint32 size) const;
    // Removes the cached files of every proxy and forgets the proxies.
    void deleteAllRepresentationsOnDisk();
    // An image of this item's photo has arrived (from one of its proxies):
    // the thumbnail opens the gate, a larger image serves the smaller sizes.
    void proxyDidDownloadImage(const PLPhotoRepresentationPtr& arrived) override;
    // The size to show; held back until the thumbnail has arrived.
    void setPreferredSize(qint32 size);

    // The grid's item interface.
    QString imageUID() const override { return uuid_; }
    quint64 imageVersion() const override;
    QString imageRepresentationType() const override;
    QUrl imageRepresentation() const override;
    QString imageTitle() const override;
    QString imageSubtitle() const override;

    // Field numbers: 0 title, 1 owner's user name, 2 licence short name,
    // 3 largest size, 4 "Downloadable" / "No Download"; else empty.
    QString propertyForPreferenceSetting(qint64 field) const;
    QString licenseDescription() const;
    // The short name of a licence code ("CC BY-SA", "All Rights Reserved", ...).
    static QString licenseDescriptionForLicense(QMLicenseIdentifier license);

    // Quick Look.
    QString previewItemTitle() const override;
    // The size-3 image (queues its download on the high-priority queue).
    QUrl previewItemURL() const override;

    QMPhotoPtr photo() const { return photo_; }
    // "<width> x <height>" of the largest available size ("0 x 0" without one).
    QString largestSizeDescription() const;
    qint32 preferredSize() const { return preferredSize_.load(); }
    qint32 preferredSizeAfterThumbnailHasLoaded() const { return preferredSizeAfterThumbnailHasLoaded_.load(); }
    QMap<qint32, PLPhotoRepresentationProxyPtr> representations() const;
    QString uuid() const { return uuid_; }

private:
    static constexpr qint32 ProxyCount = 5;   // sizes 1 to 5

    void createProxyRepresentations();
    void releaseProxiesLocked();

    std::atomic<qint32> preferredSize_{1};
    std::atomic<qint32> preferredSizeAfterThumbnailHasLoaded_{1};
    const QMPhotoPtr photo_;
    mutable QMutex lock_;
    std::array<PLPhotoRepresentationProxyPtr, ProxyCount> representations_;   // index: size - 1
    const QString uuid_;
};
