#pragma once
// Limits on what a network reply may bring from a server that is not
// trusted: a body that announces or brings more than a maximum is stopped at
// once instead of being read into memory, and redirects are followed only to
// addresses that a rule accepts.
#include <QUrl>

#include <functional>

class QNetworkReply;

namespace platform::ReplyLimits {

// Aborts reply as soon as its Content-Length or the bytes waiting to be read
// exceed maximum; bodyWasTooLarge tells afterwards that this happened.
void limitBodySize(QNetworkReply* reply, qint64 maximum);
bool bodyWasTooLarge(const QNetworkReply* reply);

// Follows each redirect of reply only when accept(target) holds, and
// otherwise aborts it. The request must have asked for
// QNetworkRequest::UserVerifiedRedirectPolicy.
void verifyRedirects(QNetworkReply* reply, std::function<bool(const QUrl&)> accept);

} // namespace platform::ReplyLimits
