#pragma once
// Text from outside the program made safe to write to a log or a terminal:
// control characters (C0, DEL, C1: escape sequences, bells, line breaks
// that would forge further log lines) and invisible formatting characters
// (bidirectional overrides and the like) are left out; everything else
// stays as it is.
#include <QString>

namespace platform {

QString withoutControlCharacters(const QString& text);

} // namespace platform
