#include "QMAccount.h"
#include <QNetworkReply>

QMAccount::QMAccount(const QString& nsid, QObject* parent) : QObject(parent), nsid_(nsid) {}
QMAccount::~QMAccount() = default;
std::shared_ptr<QMAccount> QMAccount::createWithNSID(const QString& nsid) { return std::make_shared<QMAccount>(nsid); }
void QMAccount::downloadAdditionalInfo() {}
QUrl QMAccount::buddyIconURL() const { return QUrl(QStringLiteral("https://www.flickr.com/images/buddyicon.gif")); }
bool QMAccount::applyPersonInfo(const QJsonObject&) { return false; }
void QMAccount::finishRequest(QNetworkReply*) {}
