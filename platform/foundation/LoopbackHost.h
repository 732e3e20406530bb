#pragma once
// Whether a host name names this computer itself: "localhost" or an address
// of the loopback network (127.0.0.0/8, ::1, and IPv4 loopback addresses
// written as IPv6). Traffic to it never leaves the computer, so it may go
// in the clear where other hosts must be reached over TLS.
#include <QString>

namespace platform {

bool isLoopbackHost(const QString& host);

} // namespace platform
