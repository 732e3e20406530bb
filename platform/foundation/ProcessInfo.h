#pragma once
#include <QString>

namespace platform::ProcessInfo {
// A globally unique string (a UUID in upper-case hex with dashes): unique
// across calls, processes and computers, safe in file names.
QString globallyUniqueString();
// The operating system's version text (for example "Debian GNU/Linux 12").
QString operatingSystemVersionString();
} // namespace platform::ProcessInfo
