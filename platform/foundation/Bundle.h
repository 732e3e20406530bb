#pragma once
// The application bundle: the program tree bin/, lib/, share/pelorin/ found
// from the running executable (<exe dir>/../share/pelorin), its resources by
// name and type, its information property list (share/pelorin/Info.plist,
// made at build time with the build configuration values) and localized
// strings with the English text as key.
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace platform {

class Bundle {
public:
    static Bundle& mainBundle();
    // Points the main bundle at another resource folder (tests use a copy of
    // the bundle whose Info.plist names the sample service).
    static void setMainBundleResourcePath(const QString& resourcePath);

    explicit Bundle(const QString& resourcePath);

    QString resourcePath() const;
    // "<resourcePath>/<name>.<type>" when that file exists (type may be empty,
    // or name may already carry the extension), else a null QString.
    QString pathForResource(const QString& name, const QString& type) const;
    QString bundleIdentifier() const;                 // CFBundleIdentifier
    QString shortVersionString() const;               // CFBundleShortVersionString
    QVariantMap infoDictionary() const;
    QVariant objectForInfoDictionaryKey(const QString& key) const;
    QString stringForInfoDictionaryKey(const QString& key) const;

    // The translation of key from the installed translator (context
    // "Localizable"), else key itself: English text is the key.
    QString localizedString(const QString& key) const;

private:
    QString resourcePath_;
    mutable QVariantMap info_;
    mutable bool infoLoaded_ = false;
};

// Shorthand for Bundle::mainBundle().localizedString(key).
QString LocalizedString(const QString& key);

} // namespace platform
