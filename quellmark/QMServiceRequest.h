#pragma once
// The plumbing shared by the client's requests: the REST endpoint, the query,
// the network access, the reading of the service's JSON envelope and the
// errors. Everything here runs on the main thread except the parsing
// functions, which are pure.
#include "quellmark/QMDelegate.h"
#include "quellmark/QMPhoto.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkReply>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>

#include "foundation/Error.h"

namespace QMServiceRequest {

// https://<host>/services/rest/ for a bare host name; the given scheme, host,
// port and path prefix followed by /services/rest/ otherwise. Invalid for an
// empty or unusable host, and for plain http to any host but this computer
// itself (the requests carry the API key).
QUrl endpointForHostname(const QString& hostname);

// A query value that is meant to arrive percent-encoded: percent sequences
// stay as they are, and every character that would change the query's
// structure or is not allowed in it (space, "&", "#", "=", "+", a lone "%",
// controls, non-ASCII letters) is encoded. Encoding an encoded value again
// changes nothing.
QByteArray encodedQueryValue(const QString& value);

// The URL of one REST call: method, api_key, format=json, nojsoncallback=1,
// then the parameters (already encoded values).
QUrl methodURL(const QUrl& endpoint, const QString& method, const QString& apiKey,
               const QList<QPair<QByteArray, QByteArray>>& encodedParameters);

// A URL as it may appear in an error or a log: without api_key, api_sig,
// secret and user information.
QString redactedURLString(const QUrl& url);

// Sends a GET request with the client's settings (redirects within the same
// or a safer scheme, and for plain http only to the same host and port; a
// transfer timeout).
QNetworkReply* get(const QUrl& url);

// Lets go of a running reply without hearing from it again.
void abandon(QPointer<QNetworkReply>& reply, QObject* listener);

// The error for a host name that endpointForHostname refuses.
platform::Error unusableHostError();

// The result of one finished reply.
struct Answer {
    QJsonObject root;      // the service's JSON object when stat is "ok"
    platform::Error error; // otherwise the error
};

// Reads a finished reply: transport failures in platform::ErrorDomain::URL,
// a "stat":"fail" answer as QMFlickrErrorDomain with the service's code, any
// other body (HTML, empty, cut off, another shape) as QMFlickrErrorDomain -1.
Answer readReply(QNetworkReply* reply);

// The body's part of readReply (pure; used by the fuzz target).
Answer parseBody(const QByteArray& body, const QUrl& failingURL = {});

// The photos of one flickr.photos.search answer for the page asked for: an
// empty page past the result set's last page or past the service's cap of
// reachable results, photos beyond that cap left out (pure; used by the
// fuzz target). A page size of 0 or less takes the answer's own.
struct SearchPage {
    QList<QMPhotoPtr> photos;
    qint64 total = 0;
    qint64 pages = 0;
    platform::Error error;
};
SearchPage readSearchPage(const Answer& answer, qint64 perPage, qint64 page, const QUrl& failingURL = {});

// An error of the service's domain.
platform::Error serviceError(qint64 code, const QString& description, const QUrl& failingURL,
                             const platform::Error& underlying = {});

} // namespace QMServiceRequest
