#include "SampleService.h"
#include "SampleCatalogue.h"
namespace sampleservice {
struct SampleService::Private { Catalogue catalogue; };
SampleService::SampleService(const SampleServiceOptions&, QObject* parent) : QObject(parent), d(new Private) {}
SampleService::~SampleService() = default;
bool SampleService::start(quint16) { return false; }
void SampleService::stop() {}
quint16 SampleService::port() const { return 0; }
QUrl SampleService::baseUrl() const { return {}; }
QString SampleService::hostname() const { return {}; }
QString SampleService::failingHostname(FailureKind, int) const { return {}; }
QString SampleService::sampleAPIKey() { return {}; }
QString SampleService::sampleSharedSecret() { return {}; }
const QList<CataloguePhoto>& SampleService::photos() const { return d->catalogue.photos; }
const QList<CatalogueUser>& SampleService::users() const { return d->catalogue.users; }
const CataloguePhoto* SampleService::photoWithID(const QString&) const { return nullptr; }
const CatalogueUser* SampleService::userWithNSID(const QString&) const { return nullptr; }
QList<const CataloguePhoto*> SampleService::matchingPhotos(const QUrlQuery&) const { return {}; }
QUrl SampleService::imageURL(const CataloguePhoto&, const QString&) const { return {}; }
QUrl SampleService::buddyIconURL(const CatalogueUser&) const { return {}; }
QByteArray SampleService::imageData(const CataloguePhoto&, const QString&) const { return {}; }
QUrl SampleService::failingURL(const QUrl& url, FailureKind, int) { return url; }
void SampleService::setFailure(FailureScope, FailureKind, int, int) {}
void SampleService::clearFailure() {}
QList<RecordedRequest> SampleService::requests() const { return {}; }
void SampleService::clearRequests() {}
}
