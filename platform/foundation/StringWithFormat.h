#pragma once
// The Cocoa format subset the interface texts use: "%@" (any value's text:
// strings, numbers, URLs, errors' descriptions), "%d", "%i", "%ld", "%lld",
// "%u", "%lu", "%llu", "%f", "%.Nf", "%%", and positional forms such as
// "%1$@" and "%2$ld". A missing argument formats as nothing; a malformed
// directive is copied as it stands.
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <utility>

namespace platform {

QString StringWithFormatList(const QString& format, const QVariantList& arguments);

template <class... Args>
QString StringWithFormat(const QString& format, Args&&... args) {
    return StringWithFormatList(format, QVariantList{QVariant::fromValue(std::forward<Args>(args))...});
}

} // namespace platform
