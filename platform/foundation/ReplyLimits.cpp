/*
 * Watches a QNetworkReply through its own signals and aborts it when the body passes a maximum or
 * a redirect is refused. A size abort also leaves a dynamic property on the reply, which is how
 * bodyWasTooLarge tells it from other failures.
 */
#include "foundation/ReplyLimits.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace platform::ReplyLimits {

namespace {
constexpr char kTooLargeProperty[] = "PLReplyBodyTooLarge";
}

void limitBodySize(QNetworkReply* reply, qint64 maximum)
{
    // Checked as the answer arrives (the progress signal is throttled and may
    // not come at all for a burst of data).
    const auto refuseWhenTooLarge = [reply, maximum] {
        bool known = false;
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (((known && announced > maximum) || reply->bytesAvailable() > maximum)
            && !reply->property(kTooLargeProperty).toBool()) {
            // Marked before abort(), which can emit finished() before it returns, so a handler
            // there already sees the mark. A later signal finds it and does not abort again.
            reply->setProperty(kTooLargeProperty, true);
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, refuseWhenTooLarge);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, refuseWhenTooLarge);
}

bool bodyWasTooLarge(const QNetworkReply* reply)
{
    return reply->property(kTooLargeProperty).toBool();
}

void verifyRedirects(QNetworkReply* reply, std::function<bool(const QUrl&)> accept)
{
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, accept = std::move(accept)](const QUrl& target) {
        // A relative target is resolved against the reply's URL, so accept judges a full address.
        if (accept(reply->url().resolved(target)))
            Q_EMIT reply->redirectAllowed();
        else
            reply->abort();
    });
}

} // namespace platform::ReplyLimits
