#pragma once
// Stands in for the application delegate where the photo service's
// credentials are asked of it (NibLoader::applicationDelegate()): the
// sample service's host, key and secret.
//
//   testsupport::SampleCredentials credentials(service.hostname(),
//       SampleService::sampleAPIKey(), SampleService::sampleSharedSecret());
//   platform::NibLoader::setApplicationDelegate(&credentials);
#include <QObject>
#include <QString>

namespace testsupport {

class SampleCredentials : public QObject {
    Q_OBJECT
public:
    SampleCredentials(const QString& host, const QString& key, const QString& secret, QObject* parent = nullptr)
        : QObject(parent), host_(host), key_(key), secret_(secret)
    {
    }
    Q_INVOKABLE QString applicationKey() const { return key_; }
    Q_INVOKABLE QString applicationSharedSecret() const { return secret_; }
    Q_INVOKABLE QString hostname() const { return host_; }
    void setHostname(const QString& host) { host_ = host; }

private:
    QString host_;
    QString key_;
    QString secret_;
};

} // namespace testsupport
