/*
 * Reads an error's texts and cause out of its user-info dictionary, and builds a default
 * description from domain and code when none is stored. The text getters share one lookup helper,
 * which gives a null string for an absent or invalid entry. A cause is itself an Error, stored in
 * a QVariant and taken back out by underlyingError().
 */
#include "foundation/Error.h"

namespace platform {

namespace {
const int errorMetaTypeId = qRegisterMetaType<Error>("platform::Error");

QString stringValue(const QVariantMap& info, const QString& key)
{
    auto it = info.constFind(key);
    if (it == info.constEnd() || !it->isValid())
        return QString();
    return it->toString();
}
} // namespace

Error::Error(const QString& domain, qint64 code, const QVariantMap& userInfo)
    : domain_(domain), code_(code), userInfo_(userInfo)
{
    Q_UNUSED(errorMetaTypeId);
}

QString Error::localizedDescription() const
{
    const QString text = stringValue(userInfo_, ErrorKey::LocalizedDescription);
    if (!text.isEmpty())
        return text;
    // Domain NSURLErrorDomain with code -1001 ends in "(NSURLErrorDomain error -1001.)".
    return QStringLiteral("The operation couldn\u2019t be completed. (%1 error %2.)")
        .arg(domain_)
        .arg(code_);
}

QString Error::localizedFailureReason() const
{
    return stringValue(userInfo_, ErrorKey::LocalizedFailureReason);
}

QString Error::localizedRecoverySuggestion() const
{
    return stringValue(userInfo_, ErrorKey::LocalizedRecoverySuggestion);
}

std::optional<Error> Error::underlyingError() const
{
    auto it = userInfo_.constFind(ErrorKey::UnderlyingError);
    // The stored type must be exactly Error: a string under this key counts as no cause.
    if (it == userInfo_.constEnd() || it->metaType() != QMetaType::fromType<Error>())
        return std::nullopt;
    Error e = it->value<Error>();
    if (e.isNull())
        return std::nullopt;
    return e;
}

QString Error::failingURLString() const
{
    return stringValue(userInfo_, ErrorKey::FailingURLString);
}

bool Error::operator==(const Error& other) const
{
    return domain_ == other.domain_ && code_ == other.code_ && userInfo_ == other.userInfo_;
}

} // namespace platform
