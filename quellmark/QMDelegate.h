#pragma once
// What every request of the client asks its delegate: the application's
// credentials and the service's host.
#include <QString>

class QMServiceDelegate {
public:
    virtual ~QMServiceDelegate() = default;

    // The API key and shared secret. They are sent to the service only; the
    // client never writes them into a log line or an error.
    virtual QString applicationKey() = 0;
    virtual QString applicationSharedSecret() = 0;
    // The API host. A bare host name ("api.flickr.com") means HTTPS with
    // certificate checks; a host with a scheme, a port and optionally a path
    // prefix ("http://127.0.0.1:8080", "http://127.0.0.1:8080/prefix") is used
    // as it stands. The REST endpoint "/services/rest/" follows it.
    virtual QString hostname() = 0;
};
