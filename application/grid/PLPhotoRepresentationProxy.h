#pragma once
// A placeholder for one conceptual size of one photo. It offers the
// representation's interface and passes every request on to the
// representation it holds at that moment; only the two file requests
// (filePathURL, qlFilePathURL) first check whether the held image is smaller
// than the proxy's size, and then queue one download of the proxy's own size
// (the grid's on the thumbnail queue, Quick Look's on the high-priority
// queue). Exactly one download per proxy, ever; a failed one is not retried.
// A photo without any image file gets no download (there is no address to
// ask): its proxies stay without a file.
#include <QMutex>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>

#include "foundation/NotificationCenter.h"
#include "foundation/Operation.h"
#include "grid/PLPhotoRepresentation.h"

class PLDownloadToDiskOperation;

inline const QString PLPhotoRepresenationDidBeginDownloadNotification =
    QStringLiteral("PLPhotoRepresenationDidBeginDownloadNotification");
inline const QString PLPhotoRepresentationDidDownloadNotification =
    QStringLiteral("PLPhotoRepresentationDidDownloadNotification");
inline const QString PLPhotoRepresentationFailedDownloadNotification =
    QStringLiteral("PLPhotoRepresentationFailedDownloadNotification");

class PLPhotoRepresentationProxy;
using PLPhotoRepresentationProxyPtr = std::shared_ptr<PLPhotoRepresentationProxy>;

// The one told of a proxy's own arrivals (the grid item that holds it), on
// the main thread, before the arrival is announced to everyone.
class PLPhotoRepresentationProxyOwner {
public:
    virtual void proxyDidDownloadImage(const PLPhotoRepresentationPtr& arrived) = 0;

protected:
    ~PLPhotoRepresentationProxyOwner() = default;
};

class PLPhotoRepresentationProxy : public PLPhotoRepresentationInterface,
                                   public std::enable_shared_from_this<PLPhotoRepresentationProxy> {
public:
    PLPhotoRepresentationProxy(const PLPhotoRepresentationPtr& representation, QMConceptualSize conceptualSize);
    static PLPhotoRepresentationProxyPtr create(const PLPhotoRepresentationPtr& representation,
                                                QMConceptualSize conceptualSize)
    {
        return std::make_shared<PLPhotoRepresentationProxy>(representation, conceptualSize);
    }

    // Forwarded to the held representation.
    QMPhotoPtr photo() const override { return representation()->photo(); }
    void setPhoto(const QMPhotoPtr& photo) override { representation()->setPhoto(photo); }
    std::optional<QMPhotoLink> link() const override { return representation()->link(); }
    void setLink(const std::optional<QMPhotoLink>& link) override { representation()->setLink(link); }
    QMConceptualSize linkConceptualSize() const override { return representation()->linkConceptualSize(); }
    void setFilePathURL(const QUrl& url) override { representation()->setFilePathURL(url); }
    void deleteRepresentationOnDisk() override { representation()->deleteRepresentationOnDisk(); }
    // Forwarded after the download check.
    QUrl filePathURL() const override;
    QUrl qlFilePathURL() const override;

    // Queues this proxy's download once (nothing when it has its own image
    // already or queued one before).
    void enqueueDownloadWithHighPriority(bool highPriority);

    PLPhotoRepresentationPtr representation() const;
    void setRepresentation(const PLPhotoRepresentationPtr& representation);
    QMConceptualSize size() const { return size_; }
    // True until this proxy's own size has been downloaded.
    bool isProxy() const { return isProxy_.load(); }
    void setIsProxy(bool isProxy) { isProxy_.store(isProxy); }
    bool haveEnqueuedDownload() const { return haveEnqueuedDownload_.load(); }
    // Not owned; the owner clears it before it goes away.
    void setOwner(PLPhotoRepresentationProxyOwner* owner) { owner_.store(owner); }
    PLPhotoRepresentationProxyOwner* owner() const { return owner_.load(); }

private:
    bool holdsSmallerImage() const;

    std::atomic<bool> isProxy_{true};
    std::atomic<bool> haveEnqueuedDownload_{false};
    std::atomic<PLPhotoRepresentationProxyOwner*> owner_{nullptr};
    const QMConceptualSize size_;
    mutable QMutex lock_;
    PLPhotoRepresentationPtr representation_;
};

// A queued download of one proxy's own size (PLPhotoRepresentationProxy+Download.cpp).
// Until its turn comes it holds only the proxy and the photo: a grid queues
// one for every result, and most wait. When the queue starts it, it makes the
// download record and the engine's operation on the main thread and runs that
// in its own place in the queue, ending when it ends; a cancel reaches both.
class PLProxyDownloadOperation : public platform::Operation {
public:
    PLProxyDownloadOperation(const PLPhotoRepresentationProxyPtr& proxy, const QMPhotoPtr& photo);

    bool isConcurrent() const override { return true; }
    // The record and the engine's operation are made and run on the main
    // thread, where the engine works.
    bool startsOnMainThread() const override { return true; }
    void start() override;
    void cancel() override;

    PLPhotoRepresentationProxyPtr proxy() const { return proxy_; }
    QMPhotoPtr photo() const { return photo_; }
    QMConceptualSize size() const;
    // The engine's operation while it runs; none before it starts and after it ends.
    std::shared_ptr<PLDownloadToDiskOperation> downloadOperation() const;

    // The engine's operation for the proxy's own size of the photo, into the
    // photo cache under the cache's own name, without metadata; its
    // completion hands the new representation to the proxy and its owner.
    static std::shared_ptr<PLDownloadToDiskOperation> makeDownloadOperation(const PLPhotoRepresentationProxyPtr& proxy,
                                                                            const QMPhotoPtr& photo);

private:
    void begin();
    void end();

    const PLPhotoRepresentationProxyPtr proxy_;
    const QMPhotoPtr photo_;
    mutable std::mutex mutex_;
    std::shared_ptr<PLDownloadToDiskOperation> download_;
};
