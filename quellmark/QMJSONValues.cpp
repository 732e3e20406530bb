/*
 * Turns loosely typed JSON values into whole numbers, flags and text. Numbers pass through
 * integerFromDouble, which refuses what 64 bits cannot hold exactly as a whole; flag builds on
 * integer, and wrapped text nodes are opened by calling the same function on their content.
 */
#include "quellmark/QMJSONValues.h"

#include <cmath>
#include <limits>

namespace QMJSONValues {

namespace {

std::optional<std::int64_t> integerFromDouble(double d)
{
    // 2^63 is exactly representable; anything at or above it does not fit.
    constexpr double limit = 9223372036854775808.0;
    // The finite test comes first, as NaN would pass both range comparisons. -2^63 itself fits and
    // is accepted; 1.5 is refused.
    if (!std::isfinite(d) || d >= limit || d < -limit || std::trunc(d) != d)
        return std::nullopt;
    return static_cast<std::int64_t>(d);
}

} // namespace

std::optional<std::int64_t> integer(const QJsonValue& value)
{
    if (value.isDouble())
        return integerFromDouble(value.toDouble());
    if (value.isString()) {
        const QString s = value.toString().trimmed();
        if (s.isEmpty())
            return std::nullopt;
        bool ok = false;
        // Tried before the double, which would round integers above 2^53. "1.0" fails here and
        // becomes 1 below; "9223372036854775808" fails here and is then refused as out of range.
        const qlonglong n = s.toLongLong(&ok);
        if (ok)
            return n;
        const double d = s.toDouble(&ok);
        if (ok)
            return integerFromDouble(d);
        return std::nullopt;
    }
    if (value.isObject())
        return integer(value.toObject().value(QLatin1String("_content")));
    return std::nullopt;
}

std::int64_t integer(const QJsonValue& value, std::int64_t fallback)
{
    return integer(value).value_or(fallback);
}

std::optional<bool> flag(const QJsonValue& value)
{
    if (value.isBool())
        return value.toBool();
    // Numbers go first, so "0" and "1.0" are settled here and only the words remain; "yes" or 0.5
    // gives no flag.
    if (const auto n = integer(value))
        return *n != 0;
    if (value.isString()) {
        const QString s = value.toString().trimmed();
        if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return false;
    }
    return std::nullopt;
}

QString text(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        // Whole numbers are written without an exponent, so a numeric id of 1e15 reads
        // "1000000000000000".
        if (const auto n = integerFromDouble(value.toDouble()))
            return QString::number(*n);
        return QString::number(value.toDouble(), 'g', 17);
    }
    if (value.isObject()) {
        const QJsonValue content = value.toObject().value(QLatin1String("_content"));
        // Only one level of wrapping is opened; a nested object gives empty text.
        if (!content.isObject())
            return text(content);
    }
    return {};
}

} // namespace QMJSONValues
