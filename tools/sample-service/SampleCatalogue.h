#pragma once
// The sample service's deterministic catalogue and the search over it.
#include "SampleService.h"

#include <QHash>
#include <QImage>

namespace sampleservice {

struct Catalogue {
    QList<CataloguePhoto> photos;
    QList<CatalogueUser> users;
    QHash<QString, qsizetype> photoIndexByID;
    QHash<QString, qsizetype> userIndexByNSID;
};

Catalogue makeCatalogue(int photoCount, bool bigOriginals);

// The search: matching photos in answer order.
QList<const CataloguePhoto*> searchCatalogue(const Catalogue& catalogue, const QUrlQuery& query);

// Generated images: deterministic for a photo and size.
QImage renderPhoto(const CataloguePhoto& photo, int width, int height, bool noisy);
QImage renderBuddyIcon(const CatalogueUser& user);

// The service's code and message texts for its failures.
QString serviceMessageForCode(int code);

} // namespace sampleservice
