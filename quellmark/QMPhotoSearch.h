#pragma once
// One flickr.photos.search request for one page. Make and use it on the main
// thread: that is where its answer is read and its callback comes.
//
// Exactly one delegate callback follows searchWithOptions, on the main thread,
// unless the delegate has been set to none before: then none follows, even
// when the answer is already on its way. The callback may delete the request.
//
// The service answers at most QMPhotoSearchMaximumResults results for one
// query and repeats its last page for page numbers past the end; for a page
// past the result set's last page, or past that cap, the request answers an
// empty page.
#include "quellmark/QMDelegate.h"
#include "quellmark/QMPhoto.h"
#include "quellmark/QMSearchOptions.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

#include "foundation/Error.h"

class QMPhotoSearch;
class QNetworkReply;

// The error domain of answers of the service: the service's code for a
// failed answer, -1 (QMFlickrErrorInvalidResponse) for an answer that is not
// the service's JSON. Transport failures come in platform::ErrorDomain::URL.
inline const QString QMFlickrErrorDomain = QStringLiteral("QMFlickrErrorDomain");
constexpr qint64 QMFlickrErrorInvalidResponse = -1;

constexpr qint64 QMPhotoSearchMaximumResults = 4000;

class QMPhotoSearchDelegate : public virtual QMServiceDelegate {
public:
    ~QMPhotoSearchDelegate() override = default;
    virtual void photoSearchDidDownloadPhotos(QMPhotoSearch* search, const QList<QMPhotoPtr>& photos) = 0;
    virtual void photoSearchFailedDownloadPhotosWithError(QMPhotoSearch* search, const platform::Error& error) = 0;
};

class QMPhotoSearch : public QObject {
    Q_OBJECT

public:
    explicit QMPhotoSearch(QMPhotoSearchDelegate* delegate, QObject* parent = nullptr);
    ~QMPhotoSearch() override;

    // Not owned. After setDelegate(nullptr) no callback follows.
    void setDelegate(QMPhotoSearchDelegate* delegate) { delegate_ = delegate; }
    QMPhotoSearchDelegate* delegate() const { return delegate_; }

    // Sends the request (see QMSearchOptions.h for the keys). A request still
    // running on this object is abandoned without a callback.
    void searchWithOptions(const QVariantMap& options);

    // The totals of the last answer (0 before one has arrived).
    qint64 totalResults() const { return total_; }
    qint64 pageCount() const { return pages_; }

    // The REST endpoint for a delegate's hostname (see QMServiceDelegate).
    static QUrl endpointForHostname(const QString& hostname);
    // The query of flickr.photos.search for the options, without api_key
    // (exposed for tests); the term is put in as it stands.
    static QString searchQueryForOptions(const QVariantMap& options);

private:
    void finishRequest(QNetworkReply* reply, qint64 perPage, qint64 page);
    void deliver(const QList<QMPhotoPtr>& photos, const platform::Error& error);

    QMPhotoSearchDelegate* delegate_ = nullptr;
    QPointer<QNetworkReply> reply_;
    quint64 generation_ = 0;
    qint64 total_ = 0;
    qint64 pages_ = 0;
};
