#include "SampleCatalogue.h"
namespace sampleservice {
Catalogue makeCatalogue(int) { return {}; }
}
