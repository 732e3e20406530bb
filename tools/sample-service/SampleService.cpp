/*
 * Runs a small HTTP server on the local host that answers photo searches, user lookups and image
 * downloads from a catalogue generated once in the constructor. Each request enters
 * HttpServer::handleRequest, which records it, picks a failure to stage if one applies, builds a
 * Response through answerAPI or answerFile or from the failure itself, and writes it to the
 * socket. Failures come from a "/fail/..." path prefix or from setFailure. The server can run in
 * the caller's thread or its own, so the request log, the failure setting and the image cache
 * share one mutex. Call start before using the URL builders, because they embed the listening
 * port.
 */
#include "SampleService.h"

#include "SampleCatalogue.h"

#include <QAbstractHttpServer>
#include <QBuffer>
#include <QCache>
#include <QHttpServerRequest>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <mutex>

namespace sampleservice {

namespace {

// Caps how deep a search can page: the reported total may be larger, but matches beyond this many
// are not handed out.
constexpr int kMaximumResults = 4000;
constexpr int kDefaultPerPage = 100;
constexpr int kMaximumPerPage = 500;

// A one-pixel GIF: the service's default buddy icon.
const QByteArray& defaultBuddyIcon()
{
    static const QByteArray gif = QByteArray::fromHex(
        "47494638396101000100800000c0c0c0ffffff21f90401000000002c00000000010001000002024401003b");
    return gif;
}

// Supplies the text after the number in the status line. Codes outside the list still get a word,
// so an unusual status staged by a test yields a complete status line.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// An answer before it is put on the wire. The content type has its own field and headerBlock adds
// Content-Length and Connection itself, so headers should hold only additional ones such as
// Location, or they would be sent twice.
struct Response {
    int status = 200;
    QByteArray contentType = "text/plain; charset=utf-8";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

// Title and text go into the page as markup, without escaping; the log-in page relies on this to
// pass a link. Callers therefore hand over ready HTML.
Response htmlResponse(int status, const QByteArray& title, const QByteArray& text)
{
    Response r;
    r.status = status;
    r.contentType = "text/html; charset=utf-8";
    r.body = "<!DOCTYPE html>\n<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1><p>" +
             text + "</p></body></html>\n";
    return r;
}

// A failure to stage, with its number where the kind has one: the service's error code, the HTTP
// status, or the milliseconds between pieces of a slow body.
struct Failure {
    FailureKind kind = FailureKind::None;
    int argument = 0;
};

// Gives the path segment that names a failure. The URL builders write it and failureKindForSegment
// reads it back through this same function, so the two directions cannot drift apart. None has no
// segment and yields an empty string.
QString failureSegment(FailureKind kind)
{
    switch (kind) {
    case FailureKind::ErrorCode: return QStringLiteral("code");
    case FailureKind::HTMLPage: return QStringLiteral("html");
    case FailureKind::AuthChallenge: return QStringLiteral("auth");
    case FailureKind::SlowBody: return QStringLiteral("slow");
    case FailureKind::TruncatedBody: return QStringLiteral("truncate");
    case FailureKind::Redirect: return QStringLiteral("redirect");
    case FailureKind::SuggestedFileName: return QStringLiteral("filename");
    case FailureKind::HTTPStatus: return QStringLiteral("status");
    case FailureKind::EmptyBody: return QStringLiteral("empty");
    case FailureKind::WrongShape: return QStringLiteral("shape");
    case FailureKind::None: break;
    }
    return {};
}

// Decides whether a number follows the kind in the path. Builders and parser both ask here; if
// they disagreed, the parser would take the number for the start of the real path, or swallow a
// real segment.
bool takesArgument(FailureKind kind)
{
    return kind == FailureKind::ErrorCode || kind == FailureKind::SlowBody || kind == FailureKind::HTTPStatus;
}

// Finds the kind by comparing the segment with failureSegment for each entry. A new kind must be
// added to this array as well as to that switch, or its URLs are treated as ordinary paths. None
// is left out so that an empty segment does not match by accident.
FailureKind failureKindForSegment(const QString& segment)
{
    static const FailureKind kinds[] = {FailureKind::ErrorCode, FailureKind::HTMLPage, FailureKind::AuthChallenge,
                                        FailureKind::SlowBody, FailureKind::TruncatedBody, FailureKind::Redirect,
                                        FailureKind::SuggestedFileName, FailureKind::HTTPStatus, FailureKind::EmptyBody,
                                        FailureKind::WrongShape};
    for (FailureKind kind : kinds)
        if (failureSegment(kind) == segment)
            return kind;
    return FailureKind::None;
}

// Splits "/fail/<kind>[/<argument>]/<rest>" into the failure and the rest.
Failure takeFailurePrefix(QString& path)
{
    if (!path.startsWith(QLatin1String("/fail/")))
        return {};
    // The six characters skipped are "/fail/". Empty parts are kept on purpose: the last one
    // brings back the trailing slash when the rest is joined again.
    QStringList parts = path.mid(6).split(QLatin1Char('/'));
    Failure failure;
    failure.kind = failureKindForSegment(parts.value(0));
    if (failure.kind == FailureKind::None)
        return {};
    parts.removeFirst();
    if (takesArgument(failure.kind)) {
        // An argument that is not a number becomes 0, and its segment is still removed from the
        // path.
        failure.argument = parts.value(0).toInt();
        if (!parts.isEmpty())
            parts.removeFirst();
    }
    path = QLatin1Char('/') + parts.join(QLatin1Char('/'));
    return failure;
}

// The size name goes into the URL unchanged, which lets answerFile compare the last part of the
// file name directly with CatalogueSize::name.
QString sizeSuffix(const QString& sizeName)
{
    return sizeName;
}

} // namespace

// Connects Qt's HTTP parsing to the service. It keeps no request state of its own; everything
// lives in the owner's Private, so the owner must outlive it, which stop ensures by deleting the
// server first.
class HttpServer : public QAbstractHttpServer {
public:
    HttpServer(SampleService* owner, QObject* parent) : QAbstractHttpServer(parent), owner_(owner) {}

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    // Qt calls this when handleRequest returns false. Ours returns true for every request, unknown
    // paths included, so there is nothing to do here.
    void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

private:
    SampleService* owner_;
};

// The state behind SampleService and the builders of its answers. The catalogue is filled in the
// constructor and only read afterwards, so it is used without the mutex and pointers into its
// lists stay valid.
struct SampleService::Private {
    SampleService* q = nullptr;
    SampleServiceOptions options;
    Catalogue catalogue;
    HttpServer* server = nullptr;
    QThread* thread = nullptr; // the server's own thread, or none
    // 0 while the server is not listening; start uses that value to recognise a failed listen.
    quint16 port = 0;

    mutable std::mutex mutex; // guards what follows
    // Mutable because the const imageData both fills it and changes its order of use by reading.
    // The limit is 256 * 1024 KB, that is 256 MB of JPEG data.
    mutable QCache<QString, QByteArray> images{256 * 1024}; // cost in KB
    QList<RecordedRequest> requests;
    FailureScope failureScope = FailureScope::All;
    Failure failure;
    // Requests still to fail. Each one that is hit lowers a positive count, 0 means none, and a
    // negative count is not lowered, so the failure lasts until it is replaced or cleared.
    int failureCount = 0;

    Response answerAPI(const QUrlQuery& query) const;
    Response answerSearch(const QUrlQuery& query) const;
    Response answerPersonInfo(const QUrlQuery& query) const;
    Response answerFile(const QString& path, SampleService* service) const;
    QJsonObject photoJSON(const CataloguePhoto& photo, const QStringList& extras, const SampleService* service) const;
};

namespace {

// The query decides the form: the bare object with nojsoncallback=1, otherwise the same object
// inside a call to jsonFlickrApi.
QByteArray jsonBody(const QJsonObject& object, const QUrlQuery& query)
{
    QByteArray body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // Like the real service: without nojsoncallback=1 the JSON comes wrapped.
    if (query.queryItemValue(QStringLiteral("nojsoncallback")) != QLatin1String("1"))
        body = "jsonFlickrApi(" + body + ")";
    return body;
}

Response jsonResponse(const QJsonObject& object, const QUrlQuery& query)
{
    Response r;
    r.contentType = "application/json; charset=utf-8";
    r.body = jsonBody(object, query);
    return r;
}

// Builds the service's own kind of error, which travels in the JSON while the HTTP status stays
// 200. Clients have to look at "stat" to notice it. Without a message, the standard text for the
// code is used.
Response failResponse(int code, const QUrlQuery& query, const QString& message = {})
{
    QJsonObject object{{"stat", "fail"}, {"code", code},
                       {"message", message.isEmpty() ? serviceMessageForCode(code) : message}};
    return jsonResponse(object, query);
}

} // namespace

// Starts with the fields every photo has, then adds those asked for in extras. Unknown extras, and
// url_ extras for a size the photo lacks, add nothing, so a client must cope with missing keys.
QJsonObject SampleService::Private::photoJSON(const CataloguePhoto& photo, const QStringList& extras,
                                              const SampleService* service) const
{
    QJsonObject o{{"id", photo.id},        {"owner", photo.ownerNsid}, {"secret", photo.secret},
                  {"server", photo.server}, {"farm", photo.farm},       {"title", photo.title},
                  {"ispublic", 1},          {"isfriend", 0},            {"isfamily", 0}};
    // May be null when the owner is not in the catalogue; ownername is then an empty string.
    const CatalogueUser* owner = service->userWithNSID(photo.ownerNsid);
    // The real service mixes numbers and strings; so does this one.
    const bool asStrings = photo.id.toLongLong() % 2 == 0;
    for (const QString& extra : extras) {
        if (extra == QLatin1String("license")) {
            o.insert("license", asStrings ? QJsonValue(QString::number(photo.license)) : QJsonValue(photo.license));
        } else if (extra == QLatin1String("owner_name")) {
            o.insert("ownername", owner ? owner->username : QString());
        } else if (extra == QLatin1String("views")) {
            o.insert("views", QString::number(photo.views));
        } else if (extra == QLatin1String("usage")) {
            const int can = photo.canDownload ? 1 : 0;
            o.insert("can_download", asStrings ? QJsonValue(QString::number(can)) : QJsonValue(can));
            o.insert("can_blog", 0);
            o.insert("can_print", 0);
            o.insert("can_share", 1);
        } else if (extra == QLatin1String("date_upload")) {
            o.insert("dateupload", QString::number(photo.datePosted.toSecsSinceEpoch()));
        } else if (extra == QLatin1String("tags")) {
            o.insert("tags", photo.tags.join(QLatin1Char(' ')));
        } else if (extra == QLatin1String("description")) {
            o.insert("description", QJsonObject{{"_content", photo.description}});
        } else if (extra == QLatin1String("media")) {
            o.insert("media", "photo");
        } else if (extra.startsWith(QLatin1String("url_"))) {
            // Cuts off "url_", so "url_z" looks for size "z" and adds url_z, width_z and height_z.
            // Width and height get opposite types: for an even ID the width is a string and the
            // height a number, for an odd ID the reverse.
            const QString name = extra.mid(4);
            for (const CatalogueSize& size : photo.sizes) {
                if (size.name != name)
                    continue;
                o.insert(extra, service->imageURL(photo, name).toString());
                if (asStrings) {
                    o.insert("width_" + name, QString::number(size.width));
                    o.insert("height_" + name, size.height); // mixed, as in the real answers
                } else {
                    o.insert("width_" + name, size.width);
                    o.insert("height_" + name, QString::number(size.height));
                }
            }
        }
    }
    return o;
}

Response SampleService::Private::answerSearch(const QUrlQuery& query) const
{
    const QString text = query.queryItemValue(QStringLiteral("text"), QUrl::FullyDecoded).trimmed();
    const QString tags = query.queryItemValue(QStringLiteral("tags"), QUrl::FullyDecoded).trimmed();
    // A search needs words or tags; white space alone counts as nothing because both were trimmed.
    if (text.isEmpty() && tags.isEmpty())
        return failResponse(3, query);
    const QList<const CataloguePhoto*> matches = searchCatalogue(catalogue, query);

    bool ok = false;
    // Missing, unreadable, zero or negative values fall back to the default and large ones are
    // cut: "abc" gives 100, 9999 gives 500. This keeps perPage above zero for the divisions below.
    int perPage = query.queryItemValue(QStringLiteral("per_page")).toInt(&ok);
    if (!ok || perPage <= 0)
        perPage = kDefaultPerPage;
    perPage = std::min(perPage, kMaximumPerPage);
    int page = query.queryItemValue(QStringLiteral("page")).toInt(&ok);
    if (!ok || page <= 0)
        page = 1;

    const int total = int(matches.size());
    // Rounds up and counts all matches, not just the reachable ones. With 4321 matches at 500 a
    // page it reports 9 pages, yet only 4000 are reachable, so the last page served is 8; a
    // request for page 9 gets entries 3500 to 3999 and says "page": 8.
    const int pages = (total + perPage - 1) / perPage;
    // Only the first results are reachable; past the end the last reachable
    // page comes again.
    const int reachable = std::min(total, kMaximumResults);
    // At least 1, so a search without matches serves page 1 with an empty list instead of
    // computing a negative start. The reported page count is 0 in that case.
    const int lastReachablePage = std::max(1, (reachable + perPage - 1) / perPage);
    const int servedPage = std::min(page, lastReachablePage);
    const int first = (servedPage - 1) * perPage;
    const int last = std::min(reachable, first + perPage);

    QStringList extras;
    // Drops blanks and empty items, so "views, ,tags" asks for two extras.
    for (const QString& e : query.queryItemValue(QStringLiteral("extras"), QUrl::FullyDecoded).split(QLatin1Char(',')))
        if (!e.trimmed().isEmpty())
            extras.append(e.trimmed());

    QJsonArray list;
    for (int i = first; i < last; ++i)
        list.append(photoJSON(*matches.at(i), extras, q));
    QJsonObject photos{{"page", servedPage},
                       {"pages", pages},
                       {"perpage", perPage},
                       {"total", QString::number(total)},
                       {"photo", list}};
    return jsonResponse(QJsonObject{{"photos", photos}, {"stat", "ok"}}, query);
}

Response SampleService::Private::answerPersonInfo(const QUrlQuery& query) const
{
    const QString nsid = query.queryItemValue(QStringLiteral("user_id"), QUrl::FullyDecoded);
    const auto it = catalogue.userIndexByNSID.constFind(nsid);
    if (it == catalogue.userIndexByNSID.cend())
        return failResponse(1, query, QStringLiteral("User not found"));
    const CatalogueUser& user = catalogue.users.at(*it);
    // Wraps a value as {"_content": value}, the form this answer uses for its text fields and
    // counts.
    const auto content = [](const QJsonValue& v) { return QJsonObject{{"_content", v}}; };
    const QString base = q->baseUrl().toString();
    QJsonObject person{{"id", user.nsid},
                       {"nsid", user.nsid},
                       {"ispro", 0},
                       {"iconserver", QString::number(user.iconServer)},
                       {"iconfarm", user.iconFarm},
                       {"path_alias", QJsonValue::Null},
                       {"username", content(user.username)},
                       {"realname", content(user.realName)},
                       {"location", content(user.location)},
                       {"description", content(QStringLiteral("A sample account."))},
                       {"photosurl", content(QStringLiteral("https://www.flickr.com/photos/%1/").arg(user.nsid))},
                       {"profileurl", content(QStringLiteral("https://www.flickr.com/people/%1/").arg(user.nsid))},
                       {"photos", QJsonObject{{"count", content(user.photosCount)}, {"views", content("0")}}}};
    return jsonResponse(QJsonObject{{"person", person}, {"stat", "ok"}}, query);
}

// Checks run in a fixed order and the first one that fails decides the answer: key, format, then
// method. A request with several mistakes reports only the first.
Response SampleService::Private::answerAPI(const QUrlQuery& query) const
{
    const QString key = query.queryItemValue(QStringLiteral("api_key"));
    if (key.isEmpty())
        return failResponse(100, query);
    // With no key configured in the options, any key that is not empty is accepted; otherwise it
    // must match exactly.
    if (!options.apiKey.isEmpty() && key != options.apiKey)
        return failResponse(100, query, QStringLiteral("Invalid API Key (Key not found)"));
    if (query.queryItemValue(QStringLiteral("format")) != QLatin1String("json"))
        return failResponse(111, query, QStringLiteral("Format \"%1\" not found").arg(query.queryItemValue(QStringLiteral("format"))));
    const QString method = query.queryItemValue(QStringLiteral("method"));
    if (method == QLatin1String("flickr.photos.search"))
        return answerSearch(query);
    if (method == QLatin1String("flickr.people.getInfo"))
        return answerPersonInfo(query);
    if (method == QLatin1String("flickr.test.echo")) {
        QJsonObject echo{{"stat", "ok"}};
        // Sends each query parameter back under its own name. A parameter given twice appears
        // once, with its last value, since a JSON object holds one value per name.
        for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded))
            echo.insert(name, QJsonObject{{"_content", value}});
        return jsonResponse(echo, query);
    }
    return failResponse(112, query, QStringLiteral("Method \"%1\" not found").arg(method));
}

// Serves the paths that imageURL and buddyIconURL produce; the formats there and the parsing here
// must change together. A path that fits but names an unknown photo, secret, size or user ends in
// the 404 at the bottom.
Response SampleService::Private::answerFile(const QString& path, SampleService* service) const
{
    // /images/<id>_<secret>_<size>.jpg
    if (path.startsWith(QLatin1String("/images/")) && path.endsWith(QLatin1String(".jpg"))) {
        // Removes "/images/" and ".jpg": "/images/12_ab_z.jpg" becomes "12", "ab" and "z". An
        // underscore inside the ID or the secret would give more than three parts and the image
        // would not be found.
        const QStringList parts = path.mid(8).chopped(4).split(QLatin1Char('_'));
        if (parts.size() == 3) {
            const CataloguePhoto* photo = service->photoWithID(parts.at(0));
            if (photo && photo->secret == parts.at(1)) {
                for (const CatalogueSize& size : photo->sizes) {
                    if (size.name == parts.at(2)) {
                        Response r;
                        r.contentType = "image/jpeg";
                        r.body = service->imageData(*photo, size.name);
                        return r;
                    }
                }
            }
        }
    }
    if (path == QLatin1String("/images/buddyicon.gif")) {
        Response r;
        r.contentType = "image/gif";
        r.body = defaultBuddyIcon();
        return r;
    }
    // /farm<farm>/<server>/buddyicons/<nsid>.jpg
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // With empty parts skipped, "/farm3/7/buddyicons/X.jpg" has exactly four. Farm and server must
    // also match the user's own values, so a client that builds the URL wrongly gets a 404 and not
    // a picture.
    if (parts.size() == 4 && parts.at(0).startsWith(QLatin1String("farm")) && parts.at(2) == QLatin1String("buddyicons") &&
        parts.at(3).endsWith(QLatin1String(".jpg"))) {
        const CatalogueUser* user = service->userWithNSID(parts.at(3).chopped(4));
        if (user && user->iconServer > 0 && parts.at(1) == QString::number(user->iconServer) &&
            parts.at(0) == QStringLiteral("farm%1").arg(user->iconFarm)) {
            Response r;
            r.contentType = "image/jpeg";
            QBuffer buffer(&r.body);
            buffer.open(QIODevice::WriteOnly);
            renderBuddyIcon(*user).save(&buffer, "JPEG", 90);
            return r;
        }
    }
    return htmlResponse(404, "Not Found", "There is nothing here.");
}

namespace {

// The length is passed separately because it may differ from what is sent: a HEAD answer announces
// the full body without sending it, and a truncated one announces more than will come.
QByteArray headerBlock(const Response& r, qint64 contentLength, bool keepAlive)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + reasonPhrase(r.status) + "\r\n";
    head += "Content-Type: " + r.contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(contentLength) + "\r\n";
    for (const auto& [name, value] : r.headers)
        head += name + ": " + value + "\r\n";
    head += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    head += "\r\n";
    return head;
}

// Ends the connection once the socket's buffer is empty, at once if nothing is waiting.
// bytesWritten can arrive several times for one answer, hence the second check inside the handler.
// Call it after the last write.
void closeAfterWriting(QTcpSocket* socket)
{
    if (socket->bytesToWrite() == 0) {
        socket->disconnectFromHost();
        return;
    }
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket] {
        if (socket->bytesToWrite() == 0)
            socket->disconnectFromHost();
    });
}

// Writes the body in pieces, interval apart, then ends the connection.
void writeSlowly(QTcpSocket* socket, const QByteArray& body, int interval)
{
    constexpr int kPieces = 16;
    // Rounds up so that no more than 16 pieces are needed: 1000 bytes give pieces of 63, the last
    // one 55. The minimum of 1 keeps the step above zero for an empty body.
    const qsizetype pieceSize = std::max<qsizetype>(1, (body.size() + kPieces - 1) / kPieces);
    // The socket owns the timer and is the context of the connection, so if the client hangs up
    // and the socket is destroyed, the writing ends with it. The handler holds its own copy of the
    // body because the caller's is gone by then.
    auto* timer = new QTimer(socket);
    timer->setInterval(std::max(1, interval));
    auto offset = std::make_shared<qsizetype>(0);
    QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, body, pieceSize, offset] {
        // The end is noticed one tick after the last piece, so the connection closes one interval
        // later. An empty body closes on the first tick.
        if (*offset >= body.size()) {
            timer->stop();
            timer->deleteLater();
            closeAfterWriting(socket);
            return;
        }
        socket->write(body.mid(*offset, pieceSize));
        *offset += pieceSize;
    });
    timer->start();
}

} // namespace

// Runs in the server's thread. A first switch builds the answer and a second one sends it, because
// slow and truncated bodies are normal answers that differ only in how they are written.
bool HttpServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    SampleService::Private* d = owner_->d.get();
    QString path = request.url().path(QUrl::FullyDecoded);
    const QUrlQuery query(request.url());
    {
        RecordedRequest recorded;
        // Recorded before the failure prefix is removed, so the log shows the path just as the
        // client asked for it.
        recorded.path = path;
        recorded.rawQuery = request.url().query(QUrl::FullyEncoded).toLatin1();
        recorded.query = query;
        std::lock_guard lock(d->mutex);
        d->requests.append(recorded);
    }
    // Emitted after the lock is released: a directly connected slot may call requests() or
    // setFailure(), which take the same non-recursive mutex. It also comes before the failure is
    // chosen, so such a slot can still affect this very request.
    Q_EMIT owner_->requestReceived(path);

    const QString originalPath = path;
    Failure failure = takeFailurePrefix(path);
    const bool isAPI = path == QLatin1String("/services/rest/") || path == QLatin1String("/services/rest");
    // A failure named in the path wins over the one from setFailure and does not use up its count.
    if (failure.kind == FailureKind::None) {
        std::lock_guard lock(d->mutex);
        // For scopes other than All, the scope fits when "is it API" agrees on both sides: scope
        // API takes only REST requests, the remaining scope only the others.
        const bool inScope = d->failureScope == FailureScope::All || (d->failureScope == FailureScope::API) == isAPI;
        if (d->failure.kind != FailureKind::None && inScope && d->failureCount != 0) {
            failure = d->failure;
            // With a count of 2 the first request leaves 1, the second leaves 0 and clears the
            // failure, and the third is answered normally. The failure was copied just before, so
            // clearing it does not affect the current request.
            if (d->failureCount > 0 && --d->failureCount == 0)
                d->failure = {};
        }
    }

    // Basic sample:sample answers the authentication challenge.
    const bool authorized = request.value("authorization") == "Basic " + QByteArray("sample:sample").toBase64();

    Response response;
    switch (failure.kind) {
    case FailureKind::ErrorCode:
        response = failResponse(failure.argument, query);
        break;
    case FailureKind::HTMLPage:
        response = htmlResponse(200, "Welcome to Airport Wi-Fi",
                                "Please <a href=\"/login\">log in</a> to continue browsing.");
        break;
    case FailureKind::AuthChallenge:
        if (!authorized) {
            response = htmlResponse(401, "Unauthorized", "This server needs a user name and a password.");
            response.headers.append(qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Basic realm=\"Sample Service\"")));
            break;
        }
        // With the right credentials the request is handled as if no failure were set. The kind is
        // reset so that the second switch takes the ordinary way of sending too.
        failure.kind = FailureKind::None;
        [[fallthrough]];
    // Also reached by SlowBody, TruncatedBody and SuggestedFileName, which need the real answer
    // first and alter it later.
    default:
        response = isAPI ? d->answerAPI(query) : d->answerFile(path, owner_);
        break;
    case FailureKind::Redirect: {
        response = htmlResponse(302, "Found", "Moved.");
        // Points back to this server with the failure prefix removed and the query kept, so
        // following a redirect requested by path leads to the real answer. One set with setFailure
        // redirects again as long as its count lasts.
        QUrl target = request.url();
        target.setScheme(QStringLiteral("http"));
        target.setHost(QStringLiteral("127.0.0.1"));
        target.setPort(d->port);
        target.setPath(path);
        response.headers.append(qMakePair(QByteArray("Location"), target.toEncoded()));
        break;
    }
    case FailureKind::HTTPStatus:
        response = htmlResponse(failure.argument > 0 ? failure.argument : 500, reasonPhrase(failure.argument),
                                "The server could not answer.");
        break;
    case FailureKind::EmptyBody:
        response.body.clear();
        response.contentType = "application/json";
        break;
    case FailureKind::WrongShape:
        response.contentType = "application/json";
        response.body = R"({"result":[1,2,3],"note":"not the answer you wanted"})";
        break;
    }
    if (failure.kind == FailureKind::SuggestedFileName)
        response.headers.append(qMakePair(QByteArray("Content-Disposition"), QByteArray("attachment; filename=\"../../etc/evil/name.jpg\"")));
    Q_UNUSED(originalPath);

    const bool head = request.method() == QHttpServerRequest::Method::Head;
    const QByteArray body = head ? QByteArray() : response.body;
    switch (failure.kind) {
    case FailureKind::SlowBody:
        // Announces the full size and closes at the end. Only the body is spread over time; the
        // headers go out immediately.
        socket->write(headerBlock(response, response.body.size(), false));
        writeSlowly(socket, body, failure.argument);
        break;
    case FailureKind::TruncatedBody:
        // Promises 1024 bytes more than exist and sends half: a body of 3000 bytes is announced as
        // 4024 and stops after 1500. The early close is then recognisable as a broken transfer,
        // even when the body is empty.
        socket->write(headerBlock(response, response.body.size() + 1024, false));
        socket->write(body.left(body.size() / 2));
        closeAfterWriting(socket);
        break;
    default: {
        // Only successful answers keep the connection open, and only if the client did not ask to
        // close it; redirects and errors end it.
        const bool keepAlive =
            response.status < 300 && request.value("connection").toLower() != "close";
        // One write, without Nagle's wait: a response whose last piece is
        // short would otherwise sit until the client's delayed
        // acknowledgement (some 40 ms) on a kept-alive connection.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket->write(headerBlock(response, response.body.size(), keepAlive) + body);
        if (!keepAlive)
            closeAfterWriting(socket);
        break;
    }
    }
    return true;
}

SampleService::SampleService(const SampleServiceOptions& options, QObject* parent) : QObject(parent), d(new Private)
{
    d->q = this;
    d->options = options;
    d->catalogue = makeCatalogue(std::max(0, options.photoCount), options.bigOriginals);
}

SampleService::~SampleService()
{
    stop();
}

// Port 0 lets the system choose a free one, which port() then reports. If the server already runs,
// this returns true and ignores both arguments. A failed listen undoes everything, so start can be
// tried again.
bool SampleService::start(quint16 port, bool ownThread)
{
    if (d->server)
        return true;
    if (!ownThread) {
        d->server = new HttpServer(this, this);
        d->port = d->server->listen(QHostAddress::LocalHost, port);
    } else {
        d->thread = new QThread;
        d->thread->setObjectName(QStringLiteral("SampleService"));
        d->thread->start();
        // Created without a parent because Qt does not move an object that has one to another
        // thread. stop therefore has to delete it explicitly.
        d->server = new HttpServer(this, nullptr);
        d->server->moveToThread(d->thread);
        HttpServer* server = d->server;
        quint16 listening = 0;
        // Listening must happen in the server's thread, where its sockets will live. The blocking
        // call waits for the result, which also keeps the captured local variable alive while it
        // is written.
        QMetaObject::invokeMethod(
            server, [server, port, &listening] { listening = server->listen(QHostAddress::LocalHost, port); },
            Qt::BlockingQueuedConnection);
        d->port = listening;
    }
    if (d->port == 0) {
        stop();
        return false;
    }
    return true;
}

// May be called repeatedly or without a start. With an own thread it waits for that thread, so it
// must not be called from there, for example from a slot connected directly to requestReceived:
// the blocking call would deadlock.
void SampleService::stop()
{
    if (d->thread) {
        // The server is deleted in its own thread, while the event loop still runs, because its
        // sockets and timers belong there. Only then is the thread asked to quit, and it must have
        // finished before it is deleted.
        QMetaObject::invokeMethod(d->server, [server = d->server] { delete server; }, Qt::BlockingQueuedConnection);
        d->thread->quit();
        d->thread->wait();
        delete d->thread;
        d->thread = nullptr;
    } else {
        delete d->server;
    }
    d->server = nullptr;
    d->port = 0;
}

quint16 SampleService::port() const
{
    return d->port;
}

QUrl SampleService::baseUrl() const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(d->port);
    return url;
}

QString SampleService::hostname() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(d->port);
}

QString SampleService::failingHostname(FailureKind kind, int argument) const
{
    QString host = hostname() + QStringLiteral("/fail/") + failureSegment(kind);
    if (takesArgument(kind))
        host += QLatin1Char('/') + QString::number(argument);
    return host;
}

QString SampleService::sampleAPIKey()
{
    return QStringLiteral("5a3f0c1e9b7d4e2f8a6c0b1d3e5f7a9c");
}

QString SampleService::sampleSharedSecret()
{
    return QStringLiteral("0f1e2d3c4b5a6978");
}

const QList<CataloguePhoto>& SampleService::photos() const
{
    return d->catalogue.photos;
}

const QList<CatalogueUser>& SampleService::users() const
{
    return d->catalogue.users;
}

// Returns null for an unknown ID. The pointer leads into the catalogue and is valid as long as the
// service exists.
const CataloguePhoto* SampleService::photoWithID(const QString& id) const
{
    const auto it = d->catalogue.photoIndexByID.constFind(id);
    return it == d->catalogue.photoIndexByID.cend() ? nullptr : &d->catalogue.photos.at(*it);
}

const CatalogueUser* SampleService::userWithNSID(const QString& nsid) const
{
    const auto it = d->catalogue.userIndexByNSID.constFind(nsid);
    return it == d->catalogue.userIndexByNSID.cend() ? nullptr : &d->catalogue.users.at(*it);
}

QList<const CataloguePhoto*> SampleService::matchingPhotos(const QUrlQuery& query) const
{
    return searchCatalogue(d->catalogue, query);
}

// Gives a photo the way a search would with this fixed set of extras, so expected values can be
// compared without sending a request.
QJsonObject SampleService::photoJSON(const CataloguePhoto& photo) const
{
    static const QStringList extras = [] {
        QStringList list{"license", "owner_name", "usage", "views"};
        for (const QString& size : {"sq", "t", "s", "q", "m", "n", "z", "c", "l", "o"})
            list.append(QStringLiteral("url_") + size);
        return list;
    }();
    return d->photoJSON(photo, extras, this);
}

QUrl SampleService::imageURL(const CataloguePhoto& photo, const QString& sizeName) const
{
    QUrl url = baseUrl();
    url.setPath(QStringLiteral("/images/%1_%2_%3.jpg").arg(photo.id, photo.secret, sizeSuffix(sizeName)));
    return url;
}

// Users without an icon server get the shared default icon, as answerFile expects: it refuses the
// farm form for them.
QUrl SampleService::buddyIconURL(const CatalogueUser& user) const
{
    QUrl url = baseUrl();
    if (user.iconServer > 0)
        url.setPath(QStringLiteral("/farm%1/%2/buddyicons/%3.jpg").arg(user.iconFarm).arg(user.iconServer).arg(user.nsid));
    else
        url.setPath(QStringLiteral("/images/buddyicon.gif"));
    return url;
}

// Returns the JPEG for one size, rendered on first use and cached afterwards. An unknown or empty
// size gives an empty array and is not cached.
QByteArray SampleService::imageData(const CataloguePhoto& photo, const QString& sizeName) const
{
    const QString key = photo.id + QLatin1Char('_') + sizeName;
    {
        // The copy is made under the lock because another thread's insert may evict and delete the
        // cached entry. Rendering happens outside it, so a large image does not hold up other
        // requests; two threads may then render the same image, and the later result replaces an
        // equal one.
        std::lock_guard lock(d->mutex);
        if (const QByteArray* cached = d->images.object(key))
            return *cached;
    }
    int width = 0, height = 0;
    for (const CatalogueSize& size : photo.sizes) {
        if (size.name == sizeName) {
            width = size.width;
            height = size.height;
        }
    }
    if (width <= 0 || height <= 0)
        return {};
    const bool big = d->options.bigOriginals && sizeName == QLatin1String("o");
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setQuality(big ? 92 : 85);
    writer.write(renderPhoto(photo, width, height, big));
    buffer.close();
    std::lock_guard lock(d->mutex);
    // The cost is at least 1 so that images below 1 KB count too. The cache takes ownership of its
    // own array and may delete it at once if it is too large, which is why the local data is
    // returned.
    d->images.insert(key, new QByteArray(data), std::max<qsizetype>(1, data.size() / 1024));
    return data;
}

// Puts the failure in front of the path and leaves host and query alone: "/images/12_ab_z.jpg"
// with SlowBody and 50 becomes "/fail/slow/50/images/12_ab_z.jpg".
QUrl SampleService::failingURL(const QUrl& url, FailureKind kind, int argument)
{
    if (kind == FailureKind::None)
        return url;
    QString prefix = QStringLiteral("/fail/") + failureSegment(kind);
    if (takesArgument(kind))
        prefix += QLatin1Char('/') + QString::number(argument);
    QUrl copy = url;
    // The path is taken encoded and set in strict mode, so existing percent escapes pass through
    // without being decoded or encoded a second time.
    copy.setPath(prefix + url.path(QUrl::FullyEncoded), QUrl::StrictMode);
    return copy;
}

// Replaces any earlier failure together with its scope and count. All three change under one lock,
// so a request in the server's thread sees either the old setting or the new one, not a mixture.
void SampleService::setFailure(FailureScope scope, FailureKind kind, int argument, int count)
{
    std::lock_guard lock(d->mutex);
    d->failureScope = scope;
    d->failure = Failure{kind, argument};
    d->failureCount = count;
}

void SampleService::clearFailure()
{
    std::lock_guard lock(d->mutex);
    d->failure = {};
    d->failureCount = 0;
}

// Hands out a copy made under the lock, so the caller can go through it while further requests
// arrive.
QList<RecordedRequest> SampleService::requests() const
{
    std::lock_guard lock(d->mutex);
    return d->requests;
}

void SampleService::clearRequests()
{
    std::lock_guard lock(d->mutex);
    d->requests.clear();
}

} // namespace sampleservice
