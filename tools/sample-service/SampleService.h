#pragma once
// A fake of the photo service's REST API subset that Quellmark uses
// (flickr.photos.search, flickr.people.getInfo), with a deterministic
// catalogue, generated JPEG images of every size and buddy icons, all served
// by the same loopback server. Usable in-process (start(0) picks a free port)
// and by the sample-service program.
//
// Failures, per request: put a failure prefix in front of any path,
//   /fail/<kind>[/<argument>]/<the normal path>
// (QUrl SampleService::failingURL(url, kind, argument) builds it; a Quellmark
// host name "http://127.0.0.1:PORT/fail/code/105" makes every API request of
// that client fail). Kinds:
//   code/<n>        a "stat":"fail" answer with code n (API paths)
//   html            an HTML page with status 200 instead of JSON
//   auth            401 with a WWW-Authenticate Basic challenge
//   slow/<ms>       the body in small pieces, <ms> milliseconds apart
//   truncate        a Content-Length larger than the body; the connection is closed midway
//   redirect        302 to the same path without the prefix
//   filename        the body with Content-Disposition: attachment; filename="../../etc/evil/name.jpg"
//   status/<n>      HTTP status n (404, 500, ...) with a short HTML body
//   empty           status 200 with an empty body
//   shape           status 200 with JSON of another shape
// The same failures can be switched on for the next requests on the object
// (setFailure), e.g. for a client whose URLs the test does not build.
#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>
#include <memory>
#include <optional>

class QThread;

namespace sampleservice {

// One image size of a catalogue photo.
struct CatalogueSize {
    QString name;     // the service's size name: "sq", "t", "q", "s", "m", "z", "l", "o", ...
    int width = 0;
    int height = 0;
};

struct CatalogueUser {
    QString nsid;        // "10000001@N00" style
    QString username;
    QString realName;
    QString location;
    int iconServer = 0;  // 0: no icon (the service's default icon)
    int iconFarm = 0;
    qint64 photosCount = 0;
};

struct CataloguePhoto {
    QString id;          // decimal
    QString secret;
    QString server;
    int farm = 0;
    QString title;
    QString description;
    QStringList tags;
    QString ownerNsid;
    int license = 0;     // 0-10
    bool canDownload = false;
    qint64 views = 0;
    qint64 interestingness = 0; // larger is more interesting
    QDateTime datePosted;
    QList<CatalogueSize> sizes; // may be empty
};

enum class FailureKind {
    None,
    ErrorCode,      // argument: the service's code
    HTMLPage,
    AuthChallenge,
    SlowBody,       // argument: milliseconds between pieces
    TruncatedBody,
    Redirect,
    SuggestedFileName,
    HTTPStatus,     // argument: the HTTP status
    EmptyBody,
    WrongShape,
};

// Which requests a failure switched on with setFailure applies to.
enum class FailureScope { API, Images, All };

struct RecordedRequest {
    QString path;          // decoded path
    QByteArray rawQuery;   // as received, still percent-encoded
    QUrlQuery query;       // decoded
};

struct SampleServiceOptions {
    int photoCount = 4500; // more than the 4,000 results one query can reach
    // Originals of about 2 MB (for download benchmarks) instead of small ones.
    bool bigOriginals = false;
    // The API key that requests must carry; empty accepts any non-empty key.
    QString apiKey;
};

class SampleService : public QObject {
    Q_OBJECT

public:
    explicit SampleService(const SampleServiceOptions& options = {}, QObject* parent = nullptr);
    ~SampleService() override;

    // Listens on the loopback address; port 0 picks a free port. With
    // ownThread the server answers from a thread of its own, so that a test
    // may block its main thread while requests are served (the catalogue
    // accessors stay usable from any thread).
    bool start(quint16 port = 0, bool ownThread = false);
    void stop();
    quint16 port() const;
    // http://127.0.0.1:PORT
    QUrl baseUrl() const;
    // The same as a Quellmark host name: "http://127.0.0.1:PORT".
    QString hostname() const;
    // "http://127.0.0.1:PORT/fail/<kind>[/<argument>]" as a host name.
    QString failingHostname(FailureKind kind, int argument = 0) const;

    // A key and secret the service accepts.
    static QString sampleAPIKey();
    static QString sampleSharedSecret();

    // The catalogue, in id order.
    const QList<CataloguePhoto>& photos() const;
    const QList<CatalogueUser>& users() const;
    const CataloguePhoto* photoWithID(const QString& id) const;
    const CatalogueUser* userWithNSID(const QString& nsid) const;
    // The photos that a search with these decoded parameters matches, in
    // answer order (text or tags, license, sort), before paging.
    QList<const CataloguePhoto*> matchingPhotos(const QUrlQuery& query) const;

    // The photo as flickr.photos.search answers it with every extra the
    // client asks for (url_*, width_*, height_*, license, owner_name, usage,
    // views): QMPhoto::createFromJSON(service.photoJSON(p)) makes the same
    // photo a search would.
    QJsonObject photoJSON(const CataloguePhoto& photo) const;

    // Where the service serves a photo's image of one size, and a user's icon.
    QUrl imageURL(const CataloguePhoto& photo, const QString& sizeName) const;
    QUrl buddyIconURL(const CatalogueUser& user) const;
    // The JPEG bytes served for a size (generated once, then kept).
    QByteArray imageData(const CataloguePhoto& photo, const QString& sizeName) const;

    // The same URL with a failure prefix in front of its path.
    static QUrl failingURL(const QUrl& url, FailureKind kind, int argument = 0);

    // Switches a failure on for the next `count` matching requests (-1: until
    // cleared).
    void setFailure(FailureScope scope, FailureKind kind, int argument = 0, int count = -1);
    void clearFailure();

    // Every request received so far, oldest first.
    QList<RecordedRequest> requests() const;
    void clearRequests();

Q_SIGNALS:
    void requestReceived(const QString& path);

private:
    friend class HttpServer;
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace sampleservice
