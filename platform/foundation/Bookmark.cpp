#include "foundation/Bookmark.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QLoggingCategory>

#include <sys/stat.h>

namespace {
Q_LOGGING_CATEGORY(lcBookmark, "pelorin.platform.bookmark")
} // namespace

// Linux has no sandbox to grant access to a folder: bookmark data only
// records where the folder was (its path, device and inode) so that it can be
// found again or reported gone. It carries no rights and is no security
// boundary; whoever can write the settings can point it anywhere the user's
// own permissions reach.

namespace platform::Bookmark {

namespace {

const QString Kind = QStringLiteral("org.pelorin.bookmark");
constexpr int FileNoSuchFileError = 4;        // Cocoa: no such file
constexpr int FileReadCorruptFileError = 259;  // Cocoa: not in the correct format

void setError(Error* error, qint64 code, const QString& description, const QString& path = QString())
{
    if (!error)
        return;
    QVariantMap info{{ErrorKey::LocalizedDescription, description}};
    if (!path.isEmpty())
        info.insert(ErrorKey::FilePath, path);
    *error = Error(ErrorDomain::Cocoa, code, info);
}

bool folderIdentity(const QString& path, quint64* device, quint64* inode)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    *device = quint64(st.st_dev);
    *inode = quint64(st.st_ino);
    return true;
}

QMutex& accessMutex()
{
    static QMutex mutex;
    return mutex;
}

QHash<QString, int>& accessCounts()
{
    static QHash<QString, int> counts;
    return counts;
}

} // namespace

QByteArray create(const QString& folderPath, Error* error)
{
    const QString path = QFileInfo(folderPath).canonicalFilePath();
    quint64 device = 0, inode = 0;
    if (path.isEmpty() || !folderIdentity(path, &device, &inode)) {
        setError(error, FileNoSuchFileError,
                 QStringLiteral("The folder \u201C%1\u201D doesn\u2019t exist.").arg(QFileInfo(folderPath).fileName()),
                 folderPath);
        return QByteArray();
    }
    if (error)
        *error = Error();
    QJsonObject object{
        {QStringLiteral("kind"), Kind},
        {QStringLiteral("version"), 1},
        {QStringLiteral("path"), path},
        // As text: JSON numbers cannot hold every 64-bit value.
        {QStringLiteral("device"), QString::number(device)},
        {QStringLiteral("inode"), QString::number(inode)},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString resolve(const QByteArray& data, bool* isStale, Error* error)
{
    if (isStale)
        *isStale = false;
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    const QJsonObject object = document.object();
    const QString path = object.value(QStringLiteral("path")).toString();
    if (parseError.error != QJsonParseError::NoError || !document.isObject()
        || object.value(QStringLiteral("kind")).toString() != Kind || !path.startsWith(u'/')) {
        setError(error, FileReadCorruptFileError, QStringLiteral("The bookmark data isn\u2019t in the correct format."));
        return QString();
    }
    quint64 device = 0, inode = 0;
    if (!folderIdentity(path, &device, &inode)) {
        setError(error, FileNoSuchFileError,
                 QStringLiteral("The folder \u201C%1\u201D doesn\u2019t exist.").arg(QFileInfo(path).fileName()), path);
        return QString();
    }
    if (error)
        *error = Error();
    // Another folder now stands at the recorded path, or the path (or one
    // of the folders above it) has become a symbolic link, which someone who
    // can write the folder above may have put there to send files elsewhere:
    // found, but not the folder that was chosen.
    if (isStale) {
        struct stat st {};
        const bool isLink = ::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISLNK(st.st_mode);
        *isStale = isLink || QFileInfo(path).canonicalFilePath() != path
                   || QString::number(device) != object.value(QStringLiteral("device")).toString()
                   || QString::number(inode) != object.value(QStringLiteral("inode")).toString();
    }
    return path;
}

// One folder under one name, however the caller spells it.
static QString accessKey(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

bool startAccessingSecurityScopedResource(const QString& folderPath)
{
    if (folderPath.isEmpty())
        return false;
    const QString path = accessKey(folderPath);
    QMutexLocker lock(&accessMutex());
    ++accessCounts()[path];
    return true;
}

void stopAccessingSecurityScopedResource(const QString& folderPath)
{
    const QString path = accessKey(folderPath);
    QMutexLocker lock(&accessMutex());
    auto it = accessCounts().find(path);
    if (it == accessCounts().end()) {
        qCWarning(lcBookmark, "access to %s stopped more often than started", qPrintable(path));
        return;
    }
    if (--it.value() <= 0)
        accessCounts().erase(it);
}

int accessCount(const QString& folderPath)
{
    if (folderPath.isEmpty())
        return 0;
    const QString path = accessKey(folderPath);
    QMutexLocker lock(&accessMutex());
    return accessCounts().value(path);
}

} // namespace platform::Bookmark
