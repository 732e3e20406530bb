#pragma once
// A geographic location value: coordinate and timestamp.
#include <QDateTime>

namespace platform {

struct Location {
    double latitude = 0.0;
    double longitude = 0.0;
    QDateTime timestamp;
    Location() = default;
    Location(double lat, double lon, const QDateTime& when = QDateTime::currentDateTimeUtc())
        : latitude(lat), longitude(lon), timestamp(when) {}
};

} // namespace platform
