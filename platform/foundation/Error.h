#pragma once
// A failure as a value: domain, code and a user-info dictionary, with the
// platform's standard keys. Cheap to copy. A default-constructed Error is
// "no error" (isNull()).
#include <QString>
#include <QVariantMap>
#include <QMetaType>
#include <optional>

namespace platform {

namespace ErrorKey {
inline const QString LocalizedDescription = QStringLiteral("NSLocalizedDescription");
inline const QString LocalizedFailureReason = QStringLiteral("NSLocalizedFailureReason");
inline const QString LocalizedRecoverySuggestion = QStringLiteral("NSLocalizedRecoverySuggestion");
inline const QString UnderlyingError = QStringLiteral("NSUnderlyingError");      // holds an Error
inline const QString FailingURLString = QStringLiteral("NSErrorFailingURLStringKey");
inline const QString FilePath = QStringLiteral("NSFilePath");
} // namespace ErrorKey

// Domains of the platform layer itself.
namespace ErrorDomain {
inline const QString Cocoa = QStringLiteral("NSCocoaErrorDomain");     // file system
inline const QString URL = QStringLiteral("NSURLErrorDomain");         // network (codes below)
inline const QString POSIX = QStringLiteral("NSPOSIXErrorDomain");
} // namespace ErrorDomain

namespace URLErrorCode {
constexpr qint64 Unknown = -1;
constexpr qint64 Cancelled = -999;
constexpr qint64 BadURL = -1000;
constexpr qint64 TimedOut = -1001;
constexpr qint64 UnsupportedURL = -1002;
constexpr qint64 CannotFindHost = -1003;
constexpr qint64 CannotConnectToHost = -1004;
constexpr qint64 NetworkConnectionLost = -1005;
constexpr qint64 BadServerResponse = -1011;
constexpr qint64 UserAuthenticationRequired = -1013;
constexpr qint64 NotConnectedToInternet = -1009;
constexpr qint64 SecureConnectionFailed = -1200;
constexpr qint64 CannotCreateFile = -3000;
constexpr qint64 CannotWriteToFile = -3003;
} // namespace URLErrorCode

class Error {
public:
    Error() = default;
    Error(const QString& domain, qint64 code, const QVariantMap& userInfo = {});

    bool isNull() const { return domain_.isEmpty(); }
    explicit operator bool() const { return !isNull(); }

    QString domain() const { return domain_; }
    qint64 code() const { return code_; }
    QVariantMap userInfo() const { return userInfo_; }

    // The user info's description, else the platform's default text
    // "The operation couldn’t be completed. (<domain> error <code>.)".
    QString localizedDescription() const;
    QString localizedFailureReason() const;      // null when absent
    QString localizedRecoverySuggestion() const; // null when absent
    std::optional<Error> underlyingError() const;
    QString failingURLString() const;            // null when absent

    bool operator==(const Error& other) const;

private:
    QString domain_;
    qint64 code_ = 0;
    QVariantMap userInfo_;
};

} // namespace platform

Q_DECLARE_METATYPE(platform::Error)
