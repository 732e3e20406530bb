/*
 * Checks that a feed or an archive was signed with a given key, reads the feed's items and picks
 * the newest. verifySignedFeed cuts off the closing block, checks the bytes before it and hands
 * exactly those back in contents. parseAppcast checks no signature itself, so a caller who wants
 * only signed items must pass it those contents. newestItem ranks the items with compareVersions,
 * and verifySignature can then check an archive against the chosen item's signature. The functions
 * keep no state between calls except the table of libcrypto functions, filled once on first use.
 */
#include "components/UpdateFeed.h"

#include "foundation/LoopbackHost.h"

#include <QVersionNumber>
#include <QXmlStreamReader>

#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <dlfcn.h>

#include <type_traits>

namespace platform {

namespace {

// libcrypto, loaded on the first signature check rather than with the
// program: only an update check needs it, and a library of its size costs
// every start its relocations. None when it cannot be loaded, and then no
// signature verifies.
struct Crypto {
    // The types come from the OpenSSL headers, so each call is checked against the real
    // declaration. library() sets either all of these pointers or none.
    decltype(&EVP_PKEY_new_raw_public_key) newRawPublicKey = nullptr;
    decltype(&EVP_PKEY_free) freeKey = nullptr;
    decltype(&EVP_MD_CTX_new) newContext = nullptr;
    decltype(&EVP_MD_CTX_free) freeContext = nullptr;
    decltype(&EVP_DigestVerifyInit) digestVerifyInit = nullptr;
    decltype(&EVP_DigestVerify) digestVerify = nullptr;

    static const Crypto* library()
    {
        // A static local is initialised once, even when several threads arrive together. A failed
        // load is therefore remembered too, and is not tried again until the program restarts.
        static const Crypto crypto = [] {
            Crypto c;
            // The library version is taken from the headers the pointer types come from, so the
            // two agree. The handle is never closed, because the resolved pointers are valid only
            // while the library stays loaded.
            void* handle = ::dlopen("libcrypto.so." QT_STRINGIFY(OPENSSL_SHLIB_VERSION), RTLD_NOW | RTLD_LOCAL);
            if (!handle)
                return c;
            const auto resolve = [handle](auto& function, const char* name) {
                // Inside the lambda decltype(function) is a reference type; the cast needs the
                // plain pointer type below it.
                function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle, name));
                return function != nullptr;
            };
            if (!(resolve(c.newRawPublicKey, "EVP_PKEY_new_raw_public_key") && resolve(c.freeKey, "EVP_PKEY_free")
                  && resolve(c.newContext, "EVP_MD_CTX_new") && resolve(c.freeContext, "EVP_MD_CTX_free")
                  && resolve(c.digestVerifyInit, "EVP_DigestVerifyInit")
                  && resolve(c.digestVerify, "EVP_DigestVerify")))
                c = Crypto();
            return c;
        }();
        // One pointer can stand for the whole table, since a single missing symbol resets all of
        // them above.
        return crypto.digestVerify ? &crypto : nullptr;
    }
};

const QString kSparkleNamespace = QStringLiteral("http://www.andymatuschak.org/xml-namespaces/sparkle");
constexpr char kSignatureBlock[] = "<!-- sparkle-signatures:";

QString sparkleAttribute(const QXmlStreamAttributes& attributes, const QString& name)
{
    // The namespace is tried first, so a feed may bind it to another prefix. The literal
    // "sparkle:" name covers a feed that binds that prefix to a different address. An attribute
    // found neither way gives an empty string.
    if (attributes.hasAttribute(kSparkleNamespace, name))
        return attributes.value(kSparkleNamespace, name).toString();
    return attributes.value(QStringLiteral("sparkle:") + name).toString();
}

} // namespace

namespace UpdateFeed {

QList<AppcastItem> parseAppcast(const QByteArray& xml, QString* problem)
{
    QList<AppcastItem> items;
    QXmlStreamReader reader(xml);
    bool sawChannel = false;
    // Points at the item being read, and is null outside one, which keeps the channel's own title
    // and description out of the items. Appending may move the list's storage, so the pointer is
    // taken anew after each append.
    AppcastItem* item = nullptr;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QString name = reader.name().toString();
            const bool sparkle = reader.namespaceUri() == kSparkleNamespace;
            if (name == QLatin1String("channel")) {
                sawChannel = true;
            } else if (name == QLatin1String("item") && !sparkle) {
                items.append(AppcastItem());
                item = &items.last();
            } else if (item && name == QLatin1String("enclosure")) {
                const QXmlStreamAttributes a = reader.attributes();
                item->fileURL = QUrl(a.value(QStringLiteral("url")).toString());
                bool ok = false;
                const qint64 length = a.value(QStringLiteral("length")).toLongLong(&ok);
                // A missing or unreadable length becomes -1, so that it cannot be mistaken for a
                // real length of 0.
                item->length = ok ? length : -1;
                // A version may stand on the enclosure or in an element of its own. An absent
                // attribute must not wipe out what an earlier element gave, hence the test for
                // empty.
                if (const QString v = sparkleAttribute(a, QStringLiteral("version")); !v.isEmpty())
                    item->version = v;
                if (const QString v = sparkleAttribute(a, QStringLiteral("shortVersionString")); !v.isEmpty())
                    item->displayVersion = v;
                item->signature = sparkleAttribute(a, QStringLiteral("edSignature"));
            } else if (item && sparkle && name == QLatin1String("version")) {
                // readElementText accepts text only: a child element inside raises a reader error,
                // which ends the loop and makes the whole feed fail below. The same holds for the
                // other elements read this way.
                item->version = reader.readElementText().trimmed();
            } else if (item && sparkle && name == QLatin1String("shortVersionString")) {
                item->displayVersion = reader.readElementText().trimmed();
            } else if (item && sparkle && name == QLatin1String("releaseNotesLink")) {
                item->releaseNotesURL = QUrl(reader.readElementText().trimmed());
            } else if (item && !sparkle && name == QLatin1String("title")) {
                item->title = reader.readElementText().trimmed();
            } else if (item && !sparkle && name == QLatin1String("description")) {
                item->itemDescription = reader.readElementText().trimmed();
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("item")) {
            item = nullptr;
        }
    }
    // Items read before an error are dropped as well, so a feed cut off halfway yields nothing
    // rather than a partial list. A feed with a channel but no items is valid and gives an empty
    // list with problem left untouched.
    if (reader.hasError() || !sawChannel) {
        if (problem)
            *problem = reader.hasError() ? reader.errorString() : QStringLiteral("not an RSS feed");
        return {};
    }
    // Done after the loop, because an item's version may come later in the text than the place
    // where its display version was expected.
    for (AppcastItem& i : items) {
        if (i.displayVersion.isEmpty())
            i.displayVersion = i.version;
    }
    return items;
}

const AppcastItem* newestItem(const QList<AppcastItem>& items)
{
    // The result points into the caller's list and is valid only while that list lives unchanged.
    // Only a strictly greater version replaces the current one, so among equals the first wins: of
    // 1.9, 1.10 and 1.10.0, the item with 1.10 is returned.
    const AppcastItem* newest = nullptr;
    for (const AppcastItem& item : items) {
        if (item.isValid() && (!newest || compareVersions(item.version, newest->version) > 0))
            newest = &item;
    }
    return newest;
}

bool verifySignature(const QByteArray& data, const QString& signatureBase64, const QString& publicKeyBase64)
{
    return verifySignature(data.constData(), data.size(), signatureBase64, publicKeyBase64);
}

bool verifySignature(const void* data, qsizetype size, const QString& signatureBase64, const QString& publicKeyBase64)
{
    const auto decode = [](const QString& text) {
        // Without the abort option, characters outside the base64 alphabet would be skipped and a
        // damaged text could still decode to something.
        return QByteArray::fromBase64Encoding(text.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    };
    const auto decodedKey = decode(publicKeyBase64);
    const auto decodedSignature = decode(signatureBase64);
    const QByteArray key = decodedKey.decoded, signature = decodedSignature.decoded;
    // The sizes are settled here because the calls below pass 32 and 64 as fixed lengths. A
    // negative size would turn into a huge one when cast to size_t.
    if (!decodedKey || !decodedSignature || key.size() != 32 || signature.size() != 64 || size < 0)
        return false;
    const Crypto* crypto = Crypto::library();
    if (!crypto)
        return false;
    EVP_PKEY* pkey = crypto->newRawPublicKey(EVP_PKEY_ED25519, nullptr,
                                             reinterpret_cast<const unsigned char*>(key.constData()), 32);
    if (!pkey)
        return false;
    EVP_MD_CTX* context = crypto->newContext();
    // Ed25519 does its own hashing, so no digest is named and the data goes in as one piece. Only
    // a result of 1 means success: OpenSSL reports a mismatch as 0 and may report other errors as
    // negative numbers, which a plain truth test would accept.
    const bool ok = context && crypto->digestVerifyInit(context, nullptr, nullptr, nullptr, pkey) == 1
        && crypto->digestVerify(context, reinterpret_cast<const unsigned char*>(signature.constData()), 64,
                                static_cast<const unsigned char*>(data), size_t(size)) == 1;
    // Reached on success and failure alike; OpenSSL's free function accepts the null context left
    // by a failed allocation.
    crypto->freeContext(context);
    crypto->freeKey(pkey);
    return ok;
}

SignedFeed verifySignedFeed(const QByteArray& feed, const QString& publicKeyBase64)
{
    // isTrusted() looks only at whether problem is empty, so each early return below must set it
    // first.
    SignedFeed result;
    // The last marker counts; an earlier one in the text is simply part of the signed bytes.
    const qsizetype start = feed.lastIndexOf(kSignatureBlock);
    if (start < 0) {
        result.problem = QStringLiteral("the feed is not signed");
        return result;
    }
    // Says that a block was found, not that it verifies: it stays true on the failures below.
    result.hasSignature = true;
    // sizeof counts the terminating zero, hence the -1. With 1000 signed bytes start is 1000, the
    // 24-character marker follows, and bodyStart is 1024.
    const qsizetype bodyStart = start + qsizetype(sizeof kSignatureBlock) - 1;
    const qsizetype end = feed.indexOf("-->", bodyStart);
    // Only white space may follow the comment, since anything after it would not be covered by the
    // signature.
    if (end < 0 || !feed.mid(end + 3).trimmed().isEmpty()) {
        result.problem = QStringLiteral("the feed's signature is not its last part");
        return result;
    }
    QString signature;
    qint64 length = -1;
    bool lengthReadable = true;
    for (const QByteArray& rawLine : feed.mid(bodyStart, end - bodyStart).split('\n')) {
        // Trimming also removes the carriage return of a feed with CRLF line ends. Lines with
        // other names are ignored, and a repeated name overrides the earlier one.
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith("edSignature:"))
            signature = QString::fromLatin1(line.mid(12).trimmed());
        else if (line.startsWith("length:"))
            length = line.mid(7).trimmed().toLongLong(&lengthReadable);
    }
    // The length, when given, must be that of the signed bytes: nothing may
    // have been put between them and the signature.
    if (signature.isEmpty() || !lengthReadable || (length >= 0 && length != start)) {
        result.problem = QStringLiteral("the feed's signature block is malformed");
        return result;
    }
    if (!verifySignature(feed.constData(), start, signature, publicKeyBase64)) {
        result.problem = QStringLiteral("the feed's signature does not verify");
        return result;
    }
    result.contents = feed.left(start);
    return result;
}

bool isAllowedURL(const QUrl& url, bool allowLoopbackHTTP)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    // The switch opens plain http for loopback hosts alone; any other scheme is refused even
    // there.
    return scheme == QLatin1String("http") && allowLoopbackHTTP && isLoopbackHost(url.host());
}

int compareVersions(const QString& a, const QString& b)
{
    qsizetype suffixA = 0, suffixB = 0;
    const QVersionNumber va = QVersionNumber::fromString(a, &suffixA).normalized();   // "1.0" is "1.0.0"
    const QVersionNumber vb = QVersionNumber::fromString(b, &suffixB).normalized();
    // Components compare as numbers, so 1.10 is above 1.9. The library's result is only known by
    // its sign, so it is reduced to -1 or 1.
    if (const int c = QVersionNumber::compare(va, vb); c != 0)
        return c < 0 ? -1 : 1;
    // "2.0" is newer than "2.0b3".
    const QString ra = a.mid(suffixA), rb = b.mid(suffixB);
    // What follows the numbers decides between equal ones. For "2.0" and "2.0b3" the suffixes are
    // "" and "b3", and the empty one ranks higher. Two non-empty suffixes compare as text: "b2" is
    // below "b3".
    if (ra == rb)
        return 0;
    if (ra.isEmpty())
        return 1;
    if (rb.isEmpty())
        return -1;
    return ra < rb ? -1 : 1;
}

} // namespace UpdateFeed

} // namespace platform
