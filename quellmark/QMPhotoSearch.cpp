#include "QMPhotoSearch.h"
#include <QNetworkReply>

QMPhotoSearch::QMPhotoSearch(QMPhotoSearchDelegate* delegate, QObject* parent) : QObject(parent), delegate_(delegate) {}
QMPhotoSearch::~QMPhotoSearch() = default;
void QMPhotoSearch::searchWithOptions(const QVariantMap&) {}
QUrl QMPhotoSearch::endpointForHostname(const QString&) { return {}; }
QString QMPhotoSearch::searchQueryForOptions(const QVariantMap&) { return {}; }
void QMPhotoSearch::finishRequest(QNetworkReply*, qint64, qint64) {}
void QMPhotoSearch::deliver(const QList<QMPhotoPtr>&, const platform::Error&) {}
