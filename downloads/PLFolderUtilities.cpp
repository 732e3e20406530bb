/*
 * Derives the folders the program uses from the platform's standard locations and creates a
 * directory when asked. The folder getters only compute paths: a location that is missing becomes
 * a null string, which passes through each appended component, so callers test the final result
 * alone. Creation is a separate step that reports failures through a handler, as a Cocoa-domain
 * error wrapping the POSIX one.
 */
#include "downloads/PLFolderUtilities.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "foundation/Bundle.h"
#include "foundation/StringWithFormat.h"

using platform::Error;
using platform::LocalizedString;

namespace {

// Cocoa's file-writing error codes, which callers may show or test.
constexpr qint64 FileWriteUnknownError = 512;
constexpr qint64 FileWriteNoPermissionError = 513;
constexpr qint64 FileWriteInvalidFileNameError = 514;
constexpr qint64 FileWriteOutOfSpaceError = 640;
constexpr qint64 FileWriteVolumeReadOnlyError = 642;

QString firstLocation(QStandardPaths::StandardLocation kind)
{
    // The cleaned path has no trailing slash, short of the root itself, so appending can add its
    // own separator.
    const QString path = QStandardPaths::writableLocation(kind);
    return path.isEmpty() ? QString() : QDir::cleanPath(path);
}

QString appending(const QString& folder, const QString& component)
{
    // Without this check a missing base would turn "Photos" into "/Photos", a folder at the root
    // of the file system.
    if (folder.isEmpty())
        return QString();
    return folder + QLatin1Char('/') + component;
}

// Groups errno values under the nearest Cocoa code: a full disk and an exceeded quota both give
// 640, and a value not listed gives 512.
qint64 cocoaCodeForErrno(int code)
{
    switch (code) {
    case EACCES:
    case EPERM:
        return FileWriteNoPermissionError;
    case EROFS:
        return FileWriteVolumeReadOnlyError;
    case ENOSPC:
    case EDQUOT:
        return FileWriteOutOfSpaceError;
    case ENAMETOOLONG:
    case EINVAL:
        return FileWriteInvalidFileNameError;
    default:
        return FileWriteUnknownError;
    }
}

Error folderCreationError(const QString& path, int posixCode)
{
    const QString name = path.isEmpty() ? QString() : QFileInfo(path).fileName();
    // EINVAL can also come from the file system for a path that was given, so the special wording
    // needs the empty path as well.
    const QString reason = posixCode == EINVAL && path.isEmpty()
        ? LocalizedString(QStringLiteral("No folder was named."))
        : QString::fromLocal8Bit(std::generic_category().message(posixCode).c_str());
    QVariantMap userInfo;
    userInfo.insert(platform::ErrorKey::LocalizedDescription,
                    platform::StringWithFormat(LocalizedString(QStringLiteral("The folder “%@” couldn’t be created.")), name));
    userInfo.insert(platform::ErrorKey::LocalizedFailureReason, reason);
    userInfo.insert(platform::ErrorKey::FilePath, path);
    // The exact errno survives here, since the Cocoa code outside merges several of them.
    userInfo.insert(platform::ErrorKey::UnderlyingError,
                    QVariant::fromValue(Error(platform::ErrorDomain::POSIX, posixCode,
                                              {{platform::ErrorKey::LocalizedDescription, reason}})));
    return Error(platform::ErrorDomain::Cocoa, cocoaCodeForErrno(posixCode), userInfo);
}

} // namespace

QString PLFolderUtilities::userCachesFolder()
{
    // An identifier that is not one plain path component would put the photo
    // cache, which is emptied and deleted, on the cache folder itself or
    // outside it.
    const QString identifier = platform::Bundle::mainBundle().bundleIdentifier();
    // Dots inside a name are fine: "org.example.app" passes, while ".." would lead to the cache
    // folder's parent.
    if (identifier.isEmpty() || identifier.contains(QLatin1Char('/')) || identifier == QLatin1String(".")
        || identifier == QLatin1String(".."))
        return QString();
    // The generic location carries no application name of its own, so the identifier is the only
    // component that sets this program's folder apart.
    return appending(firstLocation(QStandardPaths::GenericCacheLocation), identifier);
}

QString PLFolderUtilities::photoCacheFolder()
{
    return appending(userCachesFolder(), QStringLiteral("Photos"));
}

QString PLFolderUtilities::userDownloadsFolder()
{
    return firstLocation(QStandardPaths::DownloadLocation);
}

QString PLFolderUtilities::userApplicationSupportFolder()
{
    return appending(firstLocation(QStandardPaths::GenericDataLocation), QStringLiteral("Pelorin"));
}

QString PLFolderUtilities::userPicturesFolder()
{
    return appending(firstLocation(QStandardPaths::PicturesLocation), QStringLiteral("Pelorin"));
}

bool PLFolderUtilities::createWritableDirectoryAtPathIfRequired(const QString& path, const PLFolderErrorHandler& errorBlock)
{
    if (path.isEmpty()) {
        if (errorBlock)
            errorBlock(folderCreationError(path, EINVAL));
        return false;
    }
    const QFileInfo info(path);
    // Links are followed, so a link to a directory counts as one. When something else is in the
    // way, false is returned without calling errorBlock.
    if (info.exists())
        return info.isDir();

    namespace fs = std::filesystem;
    const fs::path target(QFile::encodeName(path).toStdString());
    std::error_code ec;
    // The overload with an error code reports file system failures in ec instead of throwing them.
    fs::create_directories(target, ec);
    if (!ec)
        return true;
    // Someone else may have made it in the meantime.
    std::error_code statError;
    // The check has its own error variable so that ec still holds the reason creation failed,
    // which the handler receives below. For example, EACCES arrives there as code 513 with the
    // POSIX error inside.
    if (fs::is_directory(target, statError))
        return true;
    if (errorBlock)
        errorBlock(folderCreationError(path, ec.value()));
    return false;
}
