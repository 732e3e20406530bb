/*
 * Locates the program's resource folder and answers lookups against it: file paths, property list
 * values and translated strings. One process-wide bundle is built on first use, or by
 * setMainBundleResourcePath() if that comes first. The getters for property list values go through
 * infoDictionary(), which reads Info.plist on the first request and answers from the cached map
 * afterwards.
 */
#include "foundation/Bundle.h"

#include "foundation/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QLoggingCategory>

#include <memory>

namespace {
Q_LOGGING_CATEGORY(lcBundle, "pelorin.platform.bundle")
} // namespace

namespace platform {

namespace {

// Shared by all bundles and not recursive: code holding it must not call mainBundle() or
// infoDictionary(), which would deadlock.
QMutex& bundleMutex()
{
    static QMutex mutex;
    return mutex;
}

std::unique_ptr<Bundle>& mainBundleStorage()
{
    static std::unique_ptr<Bundle> bundle;
    return bundle;
}

QString defaultResourcePath()
{
    QString exeDir = QCoreApplication::applicationDirPath();
    // Without an application object Qt has no directory to give, so the executable's own link
    // supplies it; section() drops the last part, turning /opt/x/bin/app into /opt/x/bin.
    if (exeDir.isEmpty())
        exeDir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2);
    const QString path = QDir(exeDir).absoluteFilePath(QStringLiteral("../share/pelorin"));
    // Empty when the folder does not exist; the cleaned path then stands in.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

} // namespace

Bundle& Bundle::mainBundle()
{
    QMutexLocker lock(&bundleMutex());
    auto& bundle = mainBundleStorage();
    if (!bundle)
        bundle = std::make_unique<Bundle>(defaultResourcePath());
    return *bundle;
}

void Bundle::setMainBundleResourcePath(const QString& resourcePath)
{
    QMutexLocker lock(&bundleMutex());
    // Assigning a fresh Bundle also resets the cached property list, so the next lookup reads the
    // one in the new folder.
    auto& bundle = mainBundleStorage();
    // Earlier references stay valid: the bundle object is kept and re-pointed.
    if (!bundle)
        bundle = std::make_unique<Bundle>(resourcePath);
    else
        *bundle = Bundle(resourcePath);
}

Bundle::Bundle(const QString& resourcePath)
{
    const QString canonical = QFileInfo(resourcePath).canonicalFilePath();
    resourcePath_ = canonical.isEmpty() ? QDir::cleanPath(resourcePath) : canonical;
}

QString Bundle::resourcePath() const
{
    return resourcePath_;
}

QString Bundle::pathForResource(const QString& name, const QString& type) const
{
    if (name.isEmpty())
        return QString();
    // Resources are a flat folder: a name that climbs out of it is no resource.
    if (name.contains(u'/') || type.contains(u'/') || name == QLatin1String("..") || name == QLatin1String("."))
        return QString();
    QString fileName = name;
    if (!type.isEmpty()) {
        // Types "png" and ".png" both give ".png"; name "a" then becomes "a.png", while "a.png"
        // stays as it is.
        const QString suffix = type.startsWith(u'.') ? type : QStringLiteral(".") + type;
        if (!fileName.endsWith(suffix))
            fileName += suffix;
    }
    const QString path = resourcePath_ + u'/' + fileName;
    return QFileInfo::exists(path) ? path : QString();
}

QVariantMap Bundle::infoDictionary() const
{
    QMutexLocker lock(&bundleMutex());
    if (!infoLoaded_) {
        // Set before reading, so a missing or unreadable list is warned about once and stays an
        // empty map instead of being retried on each lookup.
        infoLoaded_ = true;
        const QString path = resourcePath_ + QStringLiteral("/Info.plist");
        QString why;
        const QVariant root = PropertyList::readFile(path, &why);
        if (root.metaType().id() == QMetaType::QVariantMap)
            info_ = root.toMap();
        else
            qCWarning(lcBundle, "no information property list: %s", qPrintable(why));
    }
    return info_;
}

QVariant Bundle::objectForInfoDictionaryKey(const QString& key) const
{
    return infoDictionary().value(key);
}

QString Bundle::stringForInfoDictionaryKey(const QString& key) const
{
    // A value of another type, such as a number, gives a null string, not its text.
    const QVariant v = objectForInfoDictionaryKey(key);
    return v.metaType().id() == QMetaType::QString ? v.toString() : QString();
}

QString Bundle::bundleIdentifier() const
{
    return stringForInfoDictionaryKey(QStringLiteral("CFBundleIdentifier"));
}

QString Bundle::shortVersionString() const
{
    return stringForInfoDictionaryKey(QStringLiteral("CFBundleShortVersionString"));
}

QString Bundle::localizedString(const QString& key) const
{
    if (key.isEmpty())
        return key;
    const QByteArray utf8 = key.toUtf8();
    const QString translated = QCoreApplication::translate("Localizable", utf8.constData());
    return translated.isEmpty() ? key : translated;
}

QString LocalizedString(const QString& key)
{
    return Bundle::mainBundle().localizedString(key);
}

} // namespace platform
