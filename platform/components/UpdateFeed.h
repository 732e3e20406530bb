#pragma once
// The update feed, as pure functions: reading an appcast (an RSS feed whose
// items carry Sparkle-style enclosures: url, length, sparkle:version,
// sparkle:shortVersionString, sparkle:edSignature), verifying an archive's
// Ed25519 signature against a public key, and ordering versions. Nothing here
// touches the network, the files or the settings.
#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrl>

namespace platform {

// One version in the appcast.
struct AppcastItem {
    QString title;
    QString version;          // sparkle:version, compared with the running version
    QString displayVersion;   // sparkle:shortVersionString, else version
    QUrl fileURL;
    qint64 length = -1;
    QString signature;        // sparkle:edSignature (base64)
    QString itemDescription;
    QUrl releaseNotesURL;
    bool isValid() const { return !version.isEmpty() && fileURL.isValid() && !fileURL.isEmpty(); }
};

namespace UpdateFeed {

// The items of an appcast, in the feed's order; empty, with the problem, when
// the text is not an RSS feed.
QList<AppcastItem> parseAppcast(const QByteArray& xml, QString* problem);
// The newest valid item, or null.
const AppcastItem* newestItem(const QList<AppcastItem>& items);
// Whether signatureBase64 (64 bytes) signs data under publicKeyBase64 (a
// 32-byte Ed25519 key); false for anything malformed.
bool verifySignature(const QByteArray& data, const QString& signatureBase64, const QString& publicKeyBase64);
// Version order (-1, 0, 1): numeric components compared as numbers, "1.0" as
// "1.0.0", and a release after its pre-releases ("2.0" after "2.0b3").
int compareVersions(const QString& a, const QString& b);

} // namespace UpdateFeed

} // namespace platform

Q_DECLARE_METATYPE(platform::AppcastItem)
