/*
 * Talks to the photo service's REST interface: builds request URLs, sends them, and turns finished
 * replies into data or a platform::Error. A request starts at endpointForHostname, goes through
 * methodURL with values escaped by encodedQueryValue, and is sent by get. Once the reply has
 * finished, readReply checks size and transport, then hands the body to parseBody; readSearchPage
 * cuts the resulting Answer down to one page of photos. Failures travel inside the returned
 * values, with the API key taken out of their texts by withoutKey and redactedURLString. The
 * functions share no state but the one network access manager.
 */
#include "quellmark/QMServiceRequest.h"

#include "quellmark/QMJSONValues.h"
#include "quellmark/QMPhotoSearch.h"

#include "foundation/LoopbackHost.h"
#include "foundation/ReplyLimits.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QUrlQuery>

namespace QMServiceRequest {

namespace {

// Counts the time in which no bytes move, not the whole transfer: an answer that keeps trickling
// in may take longer than 60 seconds.
constexpr int kTransferTimeoutMilliseconds = 60'000;
// Far above any answer of the service (a page of 500 photos with every extra
// is well under a megabyte); a longer body is not read into memory.
constexpr qint64 kMaximumAnswerBytes = 32 * 1024 * 1024;

// Compares plain ASCII ranges, so the locale plays no part and a byte of a longer UTF-8 sequence,
// negative where char is signed, simply does not match.
bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isUnreservedOrAllowed(char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    // Unreserved, plus the sub-delimiters and characters that keep their
    // meaning inside one query value.
    switch (c) {
    case '-': case '.': case '_': case '~': case ',': case ':': case '@': case '!': case '$':
    case '\'': case '(': case ')': case '*': case ';': case '/': case '?':
        return true;
    // Left for escaping are, among others, '&', which would start the next parameter, '#', which
    // would start the fragment, '+', which form decoding reads as a space, and the bytes of
    // non-ASCII characters.
    default:
        return false;
    }
}

// Made on first use and owned by the application object. The QPointer turns null when the
// application deletes it, so no dangling pointer stays behind. Nothing here locks, and a
// QNetworkAccessManager works only in its own thread, so calls must come from the main thread.
QNetworkAccessManager* accessManager()
{
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        manager = new QNetworkAccessManager(QCoreApplication::instance());
        // Follows redirects, but never from https down to http; get narrows this further for http
        // endpoints.
        manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    return manager;
}

// Reached through urlError for errors that isTransportFailure has accepted, so HTTP statuses such
// as 404 need no case of their own.
qint64 urlErrorCode(QNetworkReply::NetworkError error)
{
    using namespace platform::URLErrorCode;
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return CannotConnectToHost;
    case QNetworkReply::RemoteHostClosedError:
        return NetworkConnectionLost;
    case QNetworkReply::HostNotFoundError:
        return CannotFindHost;
    case QNetworkReply::TimeoutError:
        return TimedOut;
    case QNetworkReply::OperationCanceledError:
        // A transfer timeout aborts the reply as cancelled.
        return TimedOut;
    case QNetworkReply::SslHandshakeFailedError:
        return SecureConnectionFailed;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return NotConnectedToInternet;
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return CannotConnectToHost;
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return UserAuthenticationRequired;
    case QNetworkReply::ProtocolUnknownError:
        return UnsupportedURL;
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return BadServerResponse;
    default:
        return Unknown;
    }
}

// Failures of the connection itself, as opposed to an HTTP status, which
// comes with a body that gets read.
bool isTransportFailure(QNetworkReply::NetworkError error)
{
    // Relies on the numeric order of Qt's enum: connection and proxy errors lie below
    // ContentAccessDenied, HTTP content and server errors from there on. The errors named one by
    // one lie above that border but still count as transport failures, so the body of a 401 is not
    // parsed while that of a 404 or 500 is.
    return error != QNetworkReply::NoError && (error < QNetworkReply::ContentAccessDenied ||
                                               error == QNetworkReply::AuthenticationRequiredError ||
                                               error == QNetworkReply::ProxyAuthenticationRequiredError ||
                                               error == QNetworkReply::ProtocolUnknownError ||
                                               error == QNetworkReply::ProtocolInvalidOperationError ||
                                               error == QNetworkReply::ProtocolFailure);
}

// A text for an error, without the API key that the request carried: Qt's
// own texts may hold the whole request URL, and a service's message may echo
// what it was sent.
QString withoutKey(QString text, const QUrl& url)
{
    if (text.isEmpty() || !url.hasQuery())
        return text;
    // The whole URL has to be replaced before the bare key: with the key already gone, the text
    // would no longer contain this string, and the URL's other secret items would stay in it.
    const QString raw = url.toString();
    if (!raw.isEmpty())
        text.replace(raw, redactedURLString(url));
    const QUrlQuery query(url);
    // The key may appear escaped, as in the URL, or plain, as in an echoed message: "a b" is
    // looked for as "a%20b" and as "a b".
    for (const QUrl::ComponentFormattingOption form : {QUrl::FullyEncoded, QUrl::FullyDecoded}) {
        const QString key = query.queryItemValue(QStringLiteral("api_key"), form);
        // QString::replace with an empty search text would insert the mark between all characters.
        if (!key.isEmpty())
            text.replace(key, QStringLiteral("…"));
    }
    return text;
}

platform::Error urlError(QNetworkReply* reply)
{
    QVariantMap info;
    info.insert(platform::ErrorKey::FailingURLString, redactedURLString(reply->url()));
    info.insert(platform::ErrorKey::LocalizedDescription, withoutKey(reply->errorString(), reply->url()));
    return platform::Error(platform::ErrorDomain::URL, urlErrorCode(reply->error()), info);
}

} // namespace

// Takes a bare host, which gets https, or a full http or https address, which keeps its scheme,
// port and path. A name that cannot be used gives an empty QUrl.
QUrl endpointForHostname(const QString& rawHostname)
{
    const QString hostname = rawHostname.trimmed();
    if (hostname.isEmpty())
        return {};
    QUrl url;
    if (hostname.contains(QLatin1String("://"))) {
        url = QUrl(hostname, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            return {};
        // Every request carries the API key in its query: in the clear only
        // to this computer itself (the sample service), never over a network.
        if (scheme == QLatin1String("http") && !platform::isLoopbackHost(url.host()))
            return {};
    } else {
        url.setScheme(QStringLiteral("https"));
        url.setAuthority(hostname, QUrl::StrictMode);
    }
    // User info is refused as well: "name@host" would otherwise pass as the host "host" with a
    // user name attached.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return {};
    // A null string removes the query together with its '?'; an empty but non-null one would leave
    // the '?' standing.
    url.setQuery(QString());
    url.setFragment(QString());
    QString path = url.path();
    // Avoids doubled slashes: "/base//" becomes "/base/services/rest/", and "/" becomes
    // "/services/rest/".
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/services/rest/"));
    return url;
}

// Escapes a value but keeps escapes already in it, so an encoded term is not encoded twice:
// "a%20b" stays as it is, "100%" becomes "100%25", "é" becomes "%C3%A9". The price is that a
// literal "%41" counts as an escape; a caller who means the three characters must escape the
// percent sign first.
QByteArray encodedQueryValue(const QString& value)
{
    const QByteArray utf8 = value.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 8);
    static const char hex[] = "0123456789ABCDEF";
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8.at(i);
        // Only the '%' is copied here; its two digits follow in the next rounds as ordinary
        // characters. A '%' with fewer than two characters after it fails the bound and gets
        // escaped.
        if (c == '%' && i + 2 < utf8.size() && isHexDigit(utf8.at(i + 1)) && isHexDigit(utf8.at(i + 2))) {
            out.append(c);
            continue;
        }
        if (isUnreservedOrAllowed(c)) {
            out.append(c);
            continue;
        }
        // Without the cast, a byte from 0x80 up could be negative and index outside hex. 0xC3
        // gives 'C' and '3'.
        const auto byte = static_cast<unsigned char>(c);
        out.append('%');
        out.append(hex[byte >> 4]);
        out.append(hex[byte & 0xF]);
    }
    return out;
}

// The parameters go in as they stand, so names and values must be encoded already: a raw '&' in a
// value would begin another parameter.
QUrl methodURL(const QUrl& endpoint, const QString& method, const QString& apiKey,
               const QList<QPair<QByteArray, QByteArray>>& encodedParameters)
{
    // The key goes through toPercentEncoding, which escapes '%' too, so a key is never mistaken
    // for escaped text. nojsoncallback=1 asks for bare JSON; parseBody could not read it wrapped
    // in a function call.
    QByteArray query = "method=" + encodedQueryValue(method) + "&api_key=" + QUrl::toPercentEncoding(apiKey) +
                       "&format=json&nojsoncallback=1";
    for (const auto& [name, value] : encodedParameters)
        query += '&' + name + '=' + value;
    QUrl url = endpoint;
    // In strict mode an illegal character makes the URL invalid instead of being quietly repaired.
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

QString redactedURLString(const QUrl& url)
{
    QUrl copy = url.adjusted(QUrl::RemoveUserInfo);
    if (copy.hasQuery()) {
        // Splits the encoded form, where an '&' inside a value is still "%26" and cannot cut an
        // item in two. Secret items are dropped whole: "a=1&api_key=k&b=2" becomes "a=1&b=2".
        const QStringList items = copy.query(QUrl::FullyEncoded).split(QLatin1Char('&'));
        QStringList kept;
        for (const QString& item : items) {
            const QString name = item.section(QLatin1Char('='), 0, 0);
            if (name == QLatin1String("api_key") || name == QLatin1String("api_sig") ||
                name == QLatin1String("secret") || name.startsWith(QLatin1String("oauth_")))
                continue;
            kept.append(item);
        }
        copy.setQuery(kept.join(QLatin1Char('&')), QUrl::StrictMode);
    }
    return copy.toString(QUrl::FullyEncoded);
}

// Ends a running request without the listener hearing of it, and clears the caller's own pointer.
// Does nothing when the reply is already gone.
void abandon(QPointer<QNetworkReply>& reply, QObject* listener)
{
    if (!reply)
        return;
    // Must come before abort(), which emits finished() at once: the listener would otherwise
    // handle the reply it is giving up.
    reply->disconnect(listener);
    reply->abort();
    // Deleted later, not at once, because the call may come from a slot of this very reply.
    reply->deleteLater();
    reply = nullptr;
}

platform::Error unusableHostError()
{
    return platform::Error(platform::ErrorDomain::URL, platform::URLErrorCode::BadURL,
                           {{platform::ErrorKey::LocalizedDescription,
                             QStringLiteral("The photo service's host name is not usable.")}});
}

// Returns at once, before the answer is there. The caller connects to the reply and must release
// it with deleteLater, or it lives as long as the access manager.
QNetworkReply* get(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(kTransferTimeoutMilliseconds);
    // A plain-http endpoint is this computer's own: it may not send the
    // request, key and all, on to another host in the clear.
    if (url.scheme() == QLatin1String("http"))
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setRawHeader("Accept", "application/json");
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Quellmark/1.0"));
    QNetworkReply* reply = accessManager()->get(request);
    // Set before control returns to the event loop, so the limit is in place for the whole body;
    // readReply asks for the outcome.
    platform::ReplyLimits::limitBodySize(reply, kMaximumAnswerBytes);
    return reply;
}

// Parts that are empty are left out of the info, not stored empty. The underlying error is stored
// unchanged, so its texts must already be free of the key, as those of urlError are.
platform::Error serviceError(qint64 code, const QString& description, const QUrl& failingURL,
                             const platform::Error& underlying)
{
    QVariantMap info;
    if (!description.isEmpty())
        info.insert(platform::ErrorKey::LocalizedDescription, withoutKey(description, failingURL));
    if (!failingURL.isEmpty())
        info.insert(platform::ErrorKey::FailingURLString, redactedURLString(failingURL));
    if (!underlying.isNull())
        info.insert(platform::ErrorKey::UnderlyingError, QVariant::fromValue(underlying));
    return platform::Error(QMFlickrErrorDomain, code, info);
}

// Fills either root or error, never both: root only for stat "ok". The URL serves the error texts
// alone.
Answer parseBody(const QByteArray& body, const QUrl& failingURL)
{
    Answer answer;
    const auto invalid = [&](const QString& why) {
        answer.root = {};
        answer.error = serviceError(QMFlickrErrorInvalidResponse, why, failingURL);
        return answer;
    };
    // The JSON parser would refuse an empty body too; testing first gives this case its own
    // message.
    if (body.trimmed().isEmpty())
        return invalid(QStringLiteral("The photo service sent back an empty response."));
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return invalid(QStringLiteral("The photo service sent back a response that is not its JSON."));
    const QJsonObject root = document.object();
    const QString stat = root.value(QLatin1String("stat")).toString();
    if (stat == QLatin1String("ok")) {
        answer.root = root;
        return answer;
    }
    if (stat == QLatin1String("fail")) {
        // A failure without a readable code falls through to the invalid answer below, so no
        // service code is made up for it.
        const auto code = QMJSONValues::integer(root.value(QLatin1String("code")));
        if (code) {
            answer.error = serviceError(*code, root.value(QLatin1String("message")).toString(), failingURL);
            return answer;
        }
    }
    return invalid(QStringLiteral("The photo service sent back a response of an unknown form."));
}

// perPage and page must be those the request was sent with, since they decide how many entries
// belong to the page. An empty page is a success, and total and pages are set for it too.
SearchPage readSearchPage(const Answer& answer, qint64 perPage, qint64 page, const QUrl& failingURL)
{
    SearchPage result;
    if (!answer.error.isNull()) {
        result.error = answer.error;
        return result;
    }
    // Missing or mistyped values turn into empty ones here without failing, so the single test
    // below covers them all.
    const QJsonValue photosValue = answer.root.value(QLatin1String("photos"));
    const QJsonObject photosObject = photosValue.toObject();
    const QJsonValue list = photosObject.value(QLatin1String("photo"));
    if (!photosValue.isObject() || !list.isArray()) {
        result.error = serviceError(QMFlickrErrorInvalidResponse,
                                    QStringLiteral("The photo service sent back a response of an unknown form."),
                                    failingURL);
        return result;
    }
    using QMJSONValues::integer;
    // A request that left the page size to the service goes by the answer's.
    constexpr qint64 kDefaultPerPage = 100, kMaximumPerPage = 500;
    if (perPage <= 0)
        perPage = std::min<qint64>(integer(photosObject.value(QLatin1String("perpage")), kDefaultPerPage), kMaximumPerPage);
    // Catches a zero or negative page size in the answer, which would otherwise reach the
    // divisions below.
    if (perPage <= 0)
        perPage = kDefaultPerPage;
    page = std::max<qint64>(1, page);
    const QJsonArray array = list.toArray();
    // Without a total, the entries received are counted. Without a page count, the requested page
    // is taken to exist, so page must already be raised to at least 1.
    result.total = std::max<qint64>(0, integer(photosObject.value(QLatin1String("total")), array.size()));
    result.pages = std::max<qint64>(0, integer(photosObject.value(QLatin1String("pages")), page));

    // The service repeats its last page for pages past the end, and answers
    // nothing past its cap.
    const qint64 reachable = std::min(result.total, QMPhotoSearchMaximumResults);
    // Compares page numbers, rounding the page count up, instead of multiplying, so a huge page
    // number cannot overflow. With 10000 results at 300 a page, 4000 are reachable on 14 pages,
    // and page 15 is empty.
    if (page > result.pages || page - 1 >= reachable / perPage + (reachable % perPage ? 1 : 0))
        return result;
    // The test above guarantees at least 1 here. In the same example, page 14 keeps 4000 - 3900 =
    // 100 photos, even if the service sent 300.
    const qint64 wanted = std::min(perPage, reachable - (page - 1) * perPage);
    result.photos.reserve(std::min<qint64>(array.size(), wanted));
    for (const QJsonValue& value : array) {
        if (result.photos.size() >= wanted)
            break;
        // An entry that yields no photo is skipped without counting towards wanted, so a page may
        // come out shorter without being an error.
        if (QMPhotoPtr photo = QMPhoto::createFromJSON(value.toObject()))
            result.photos.append(photo);
    }
    return result;
}

// Call it once, after the reply has finished: readAll empties the reply.
Answer readReply(QNetworkReply* reply)
{
    // Tested before the reply's error, so an oversized body is reported as such whatever error the
    // reply carries.
    if (platform::ReplyLimits::bodyWasTooLarge(reply)) {
        Answer answer;
        answer.error = serviceError(QMFlickrErrorInvalidResponse,
                                    QStringLiteral("The photo service's response is too large."), reply->url());
        return answer;
    }
    const QNetworkReply::NetworkError error = reply->error();
    const QByteArray body = reply->readAll();
    const bool gotResponse = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (isTransportFailure(error)) {
        // An answer that started and was cut off is an unreadable answer of
        // the service, not a failure to reach it.
        const bool cutOff = gotResponse && !body.isEmpty() &&
                            (error == QNetworkReply::RemoteHostClosedError || error == QNetworkReply::ProtocolFailure ||
                             error == QNetworkReply::OperationCanceledError);
        // Kept as the underlying error of a cut-off answer. A timeout after part of the body gives
        // QMFlickrErrorInvalidResponse with TimedOut beneath it; a timeout with no body gives
        // TimedOut itself.
        const platform::Error transport = urlError(reply);
        if (cutOff) {
            Answer answer;
            answer.error = serviceError(QMFlickrErrorInvalidResponse,
                                        QStringLiteral("The photo service's response was cut off."), reply->url(),
                                        transport);
            return answer;
        }
        return Answer{{}, transport};
    }
    // HTTP error statuses arrive here too: a "fail" answer in the body yields the service's own
    // code, while an HTML error page is reported as not being JSON.
    return parseBody(body, reply->url());
}

} // namespace QMServiceRequest
