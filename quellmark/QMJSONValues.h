#pragma once
// Reading the service's JSON values, which come as numbers or as strings
// ("1", 1, "1.0"), and text nodes wrapped as {"_content": ...}.
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <cstdint>
#include <optional>

namespace QMJSONValues {

// A whole number from a number or a numeric string; none otherwise (also for
// values out of the 64-bit range or with a fraction).
std::optional<std::int64_t> integer(const QJsonValue& value);
std::int64_t integer(const QJsonValue& value, std::int64_t fallback);
// A flag from a boolean, a number or a numeric string ("0" and 0 are false).
std::optional<bool> flag(const QJsonValue& value);
// Text from a string, a number (written in decimal) or {"_content": ...};
// empty for anything else.
QString text(const QJsonValue& value);

} // namespace QMJSONValues
