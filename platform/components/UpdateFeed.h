#pragma once
// The update feed, as pure functions: reading an appcast (an RSS feed whose
// items carry Sparkle-style enclosures: url, length, sparkle:version,
// sparkle:shortVersionString, sparkle:edSignature), verifying Ed25519
// signatures against a public key, ordering versions, and which addresses
// may be fetched. Nothing here touches the network, the files or the
// settings.
//
// A feed is believed only as its publisher signed it: its bytes are followed
// by a closing comment
//
//   <!-- sparkle-signatures:
//   edSignature: <base64 Ed25519 signature of every byte before the comment>
//   length: <the number of those bytes>
//   -->
//
// so that the versions, addresses, lengths and archive signatures it
// announces cannot be changed on the way (an older signed archive announced
// as a newer version, say). Each archive carries its own signature in the
// feed. The feed and the archives are fetched over https only; plain http
// only to this computer itself, where the build configuration allows it
// ("PLUpdateAllowsLoopbackHTTP", for tests).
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
// The same for size bytes at data (a mapped file, say).
bool verifySignature(const void* data, qsizetype size, const QString& signatureBase64, const QString& publicKeyBase64);

// The largest feed read; a longer one is refused before it is read whole.
constexpr qint64 kMaximumFeedSize = qint64(1) << 20;

// What a feed's closing signature says of it under publicKeyBase64.
struct SignedFeed {
    QByteArray contents;         // the bytes the signature covers, when it verifies
    bool hasSignature = false;   // a signature block closes the feed
    QString problem;             // why it is not believed (English, for the log); empty when it is
    bool isTrusted() const { return problem.isEmpty(); }
};
SignedFeed verifySignedFeed(const QByteArray& feed, const QString& publicKeyBase64);

// Whether the feed or an archive may be fetched from url: https, or plain
// http to this computer itself when allowLoopbackHTTP.
bool isAllowedURL(const QUrl& url, bool allowLoopbackHTTP);
// Version order (-1, 0, 1): numeric components compared as numbers, "1.0" as
// "1.0.0", and a release after its pre-releases ("2.0" after "2.0b3").
int compareVersions(const QString& a, const QString& b);

} // namespace UpdateFeed

} // namespace platform

Q_DECLARE_METATYPE(platform::AppcastItem)
