#include "QMPhotoSizeLinks.h"

QMPhotoSizeLinks QMPhotoSizeLinks::fromServiceExtras(const QJsonObject&) { return {}; }
QMPhotoSizeLinks QMPhotoSizeLinks::fromLinks(const QList<QMPhotoLink>& links) { QMPhotoSizeLinks l; l.links_ = links; return l; }
std::optional<QMPhotoLink> QMPhotoSizeLinks::linkForConceptualSize(QMConceptualSize) const { return std::nullopt; }
std::optional<QMPhotoLink> QMPhotoSizeLinks::largestAvailablePhotoLink() const { return std::nullopt; }
QMConceptualSize QMPhotoSizeLinks::conceptualSizeForServiceSize(const QString&) { return 0; }
QStringList QMPhotoSizeLinks::serviceSizeNames() { return {}; }
