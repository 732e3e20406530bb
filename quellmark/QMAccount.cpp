/*
 * Fetches an account's profile and works out the address of its icon. downloadAdditionalInfo sends
 * the request; its reply goes to finishRequest, which lets applyPersonInfo fill the fields and
 * then tells the delegate of success or failure. reply_ and generation_ mark the latest call, so
 * the outcome of an older one is dropped.
 */
#include "quellmark/QMAccount.h"

#include "quellmark/QMJSONValues.h"
#include "quellmark/QMPhotoSearch.h"
#include "quellmark/QMServiceRequest.h"

#include <QNetworkReply>
#include <QTimer>

QMAccount::QMAccount(const QString& nsid, QObject* parent) : QObject(parent), nsid_(nsid) {}

QMAccount::~QMAccount()
{
    QMServiceRequest::abandon(reply_, this);
}

// The account gets no QObject parent, so the shared pointer is its only owner; a parent would
// delete it a second time.
std::shared_ptr<QMAccount> QMAccount::createWithNSID(const QString& nsid)
{
    return std::make_shared<QMAccount>(nsid);
}

void QMAccount::downloadAdditionalInfo()
{
    // A request still running, or an error not yet told, is replaced.
    QMServiceRequest::abandon(reply_, this);
    const quint64 generation = ++generation_;
    QMAccountDelegate* delegate = delegate_;
    if (!delegate)
        return;
    const QString apiKey = delegate->applicationKey();
    delegate->applicationSharedSecret(); // public profiles are not signed
    // For a host with a scheme and the path prefix /prefix, the endpoint path
    // /prefix/services/rest/ gives the icon base /prefix/. A bare host name leaves the base empty,
    // which selects the public icon hosts.
    const QString hostname = delegate->hostname();
    const QUrl endpoint = QMServiceRequest::endpointForHostname(hostname);
    // Icons of a client pointed at an explicit server (the sample service)
    // come from that server.
    iconBase_ = hostname.contains(QLatin1String("://")) ? endpoint.resolved(QUrl(QStringLiteral("../.."))) : QUrl();
    if (!endpoint.isValid()) {
        const platform::Error error = QMServiceRequest::unusableHostError();
        // Going through the event loop keeps the callback from arriving inside this call. With the
        // account as context, the timer does nothing once the account is gone.
        QTimer::singleShot(0, this, [this, error, generation] {
            if (generation != generation_)
                return;
            // Read again here, since setDelegate may have been called in the meantime.
            if (QMAccountDelegate* d = delegate_)
                d->account(this, error);
        });
        return;
    }
    const QUrl url = QMServiceRequest::methodURL(endpoint, QStringLiteral("flickr.people.getInfo"), apiKey,
                                                 {{"user_id", QMServiceRequest::encodedQueryValue(nsid_)}});
    QNetworkReply* reply = QMServiceRequest::get(url);
    reply_ = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        if (reply != reply_)
            return;
        // Cleared before the delegate is told, so a download started from the callback finds no
        // old request to abandon.
        reply_ = nullptr;
        // The reply is still emitting finished and is read by finishRequest below, so it must
        // outlive this handler.
        reply->deleteLater();
        finishRequest(reply);
    });
}

void QMAccount::finishRequest(QNetworkReply* reply)
{
    const QMServiceRequest::Answer answer = QMServiceRequest::readReply(reply);
    platform::Error error = answer.error;
    if (error.isNull() && !applyPersonInfo(answer.root.value(QLatin1String("person")).toObject())) {
        error = QMServiceRequest::serviceError(QMFlickrErrorInvalidResponse,
                                               QStringLiteral("The photo service sent back a response of an unknown form."),
                                               reply->url());
    }
    // Read after applyPersonInfo has emitted additionalInfoChanged, so a slot that cleared the
    // delegate is respected.
    QMAccountDelegate* delegate = delegate_;
    if (!delegate)
        return;
    // The delegate may delete the account; nothing touches it afterwards.
    if (error.isNull())
        delegate->accountDidDownloadAdditionalInfo(this);
    else
        delegate->account(this, error);
}

bool QMAccount::applyPersonInfo(const QJsonObject& person)
{
    using namespace QMJSONValues;
    const QString nsid = text(person.value(QLatin1String("nsid")));
    // Checked before the first field is written: a refused object leaves the earlier profile as it
    // was.
    if (person.isEmpty() || (nsid.isEmpty() && text(person.value(QLatin1String("id"))).isEmpty()))
        return false;
    username_ = text(person.value(QLatin1String("username")));
    realName_ = text(person.value(QLatin1String("realname")));
    location_ = text(person.value(QLatin1String("location")));
    // Keeps http and https addresses only; text with another scheme, or with none, becomes an
    // empty URL.
    const auto webURL = [](const QString& s) {
        const QUrl url(s, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) ? url : QUrl();
    };
    profileURL_ = webURL(text(person.value(QLatin1String("profileurl"))));
    photosURL_ = webURL(text(person.value(QLatin1String("photosurl"))));
    const QJsonObject photos = person.value(QLatin1String("photos")).toObject();
    // A count of "12" or {"_content": "12"} gives 12; a missing, unreadable or negative one gives
    // 0.
    photosCount_ = std::max<qint64>(0, integer(photos.value(QLatin1String("count")), 0));
    iconServer_ = std::max<qint64>(0, integer(person.value(QLatin1String("iconserver")), 0));
    iconFarm_ = std::max<qint64>(0, integer(person.value(QLatin1String("iconfarm")), 0));
    // Set before the signal, so a slot that asks already sees the profile as downloaded.
    hasDownloadedAdditionalInfo_ = true;
    Q_EMIT additionalInfoChanged();
    return true;
}

QUrl QMAccount::buddyIconURL() const
{
    const QByteArray nsid = QUrl::toPercentEncoding(nsid_, "@");
    if (iconServer_ > 0 && !nsid.isEmpty()) {
        const QByteArray path = QByteArray::number(iconServer_) + "/buddyicons/" + nsid + ".jpg";
        if (iconBase_.isValid())
            return iconBase_.resolved(QUrl::fromEncoded("farm" + QByteArray::number(iconFarm_) + "/" + path));
        return QUrl::fromEncoded("https://farm" + QByteArray::number(iconFarm_) + ".staticflickr.com/" + path);
    }
    if (iconBase_.isValid())
        return iconBase_.resolved(QUrl(QStringLiteral("images/buddyicon.gif")));
    return QUrl(QStringLiteral("https://www.flickr.com/images/buddyicon.gif"));
}
