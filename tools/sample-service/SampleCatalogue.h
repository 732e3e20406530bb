#pragma once
#include "SampleService.h"
namespace sampleservice {
struct Catalogue {
    QList<CataloguePhoto> photos;
    QList<CatalogueUser> users;
};
Catalogue makeCatalogue(int photoCount);
}
