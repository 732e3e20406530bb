#pragma once
// The Cocoa format subset the interface texts use: "%@" (any value's text:
// strings, numbers, URLs, errors' descriptions), "%d", "%i", "%ld", "%lld",
// "%u", "%lu", "%llu", "%x", "%f", "%.Nf", "%e", "%g", "%s", "%%", flags and
// widths ("%5d", "%-8@", "%05.1f"), and positional forms such as "%1$@" and
// "%2$ld". A missing argument formats as nothing; a malformed directive is
// copied as it stands. Numbers are written without locale ("." as decimal
// point, no grouping), as Cocoa's format does.
//
// Arguments may be string literals, const char* (UTF-8), QString, any integer
// or floating-point type, bool, enums, QUrl, QVariant and platform::Error (its
// localized description).
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <string>
#include <type_traits>
#include <utility>

#include "foundation/Error.h"

namespace platform {

QString StringWithFormatList(const QString& format, const QVariantList& arguments);

namespace detail {

template <class T>
QVariant formatArgument(const T& value)
{
    using U = std::remove_cv_t<std::remove_reference_t<T>>;
    if constexpr (std::is_array_v<U>) {
        return QVariant(QString::fromUtf8(&value[0]));
    } else if constexpr (std::is_pointer_v<U> && std::is_same_v<std::remove_cv_t<std::remove_pointer_t<U>>, char>) {
        return value ? QVariant(QString::fromUtf8(value)) : QVariant();
    } else if constexpr (std::is_same_v<U, bool>) {
        return QVariant(value);
    } else if constexpr (std::is_enum_v<U>) {
        return formatArgument(static_cast<std::underlying_type_t<U>>(value));
    } else if constexpr (std::is_integral_v<U>) {
        if constexpr (std::is_signed_v<U>)
            return QVariant::fromValue(static_cast<qint64>(value));
        else
            return QVariant::fromValue(static_cast<quint64>(value));
    } else if constexpr (std::is_floating_point_v<U>) {
        return QVariant(static_cast<double>(value));
    } else if constexpr (std::is_same_v<U, QVariant>) {
        return value;
    } else if constexpr (std::is_same_v<U, Error> || std::is_same_v<U, QUrl> || std::is_same_v<U, QByteArray>) {
        return QVariant::fromValue(value);
    } else if constexpr (std::is_same_v<U, std::string>) {
        return QVariant(QString::fromStdString(value));
    } else if constexpr (std::is_convertible_v<const U&, QString>) {
        return QVariant(QString(value));
    } else {
        return QVariant::fromValue(value);
    }
}

} // namespace detail

template <class... Args>
QString StringWithFormat(const QString& format, const Args&... args)
{
    return StringWithFormatList(format, QVariantList{detail::formatArgument(args)...});
}

} // namespace platform
