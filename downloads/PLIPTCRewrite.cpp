#include "downloads/PLIPTCRewrite.h"
#include "downloads/PLIPTCRewrite+Exiv2.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include <dlfcn.h>

namespace {

Q_LOGGING_CATEGORY(lcMetadata, "pelorin.downloads.metadata")

using Rewrite = bool (*)(const QByteArray&, const PLIPTCRewrite::Fields&, QByteArray*);

// exiv2's half of the rewrite, loaded with the first rewrite from the
// program's library folder (bin/../lib); null when it cannot be loaded.
Rewrite exiv2Rewrite()
{
#ifdef PL_IPTC_REWRITE_LINKED
    return &PLIPTCRewriteWithExiv2;
#else
    static const Rewrite rewrite = []() -> Rewrite {
        const QString path = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath()
            + QStringLiteral("/../lib/libPelorinIPTC.so");
        void* module = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        auto* function = module ? reinterpret_cast<Rewrite>(::dlsym(module, "PLIPTCRewriteWithExiv2")) : nullptr;
        if (!function)
            qCWarning(lcMetadata, "Cannot load the metadata writer: %s", ::dlerror());
        return function;
    }();
    return rewrite;
#endif
}

} // namespace

namespace PLIPTCRewrite {

qsizetype headLength(const char* data, qsizetype size)
{
    const auto byte = [data](qsizetype at) { return static_cast<unsigned char>(data[at]); };
    if (size < 4 || byte(0) != 0xff || byte(1) != 0xd8)
        return 0;
    qsizetype at = 2;
    while (at + 4 <= size) {
        if (byte(at) != 0xff)
            return 0;
        const unsigned char marker = byte(at + 1);
        if (marker == 0xff) {   // a fill byte before the marker
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {   // markers without a segment
            at += 2;
            continue;
        }
        if (marker == 0xd8 || marker == 0xd9 || marker == 0x00)   // a second start, the end before any scan, no marker
            return 0;
        const qsizetype segment = (qsizetype(byte(at + 2)) << 8) | byte(at + 3);
        if (segment < 2 || segment > size - at - 2)
            return 0;
        at += 2 + segment;
        if (marker == 0xda)   // start of scan: the entropy-coded data follows
            return at;
    }
    return 0;
}

std::optional<QByteArray> rewriteJPEG(const QByteArray& file, const Fields& fields)
{
    // exiv2 reads and writes the head only and copies what follows as it
    // stands: only the head goes through it, and the rest is appended here.
    const qsizetype head = headLength(file.constData(), file.size());
    if (head > 0 && head < file.size()) {
        std::optional<QByteArray> rewritten = rewriteJPEG(QByteArray::fromRawData(file.constData(), head), fields);
        if (!rewritten)
            return std::nullopt;
        if (rewritten->constData() == file.constData())
            return file;   // nothing to add
        rewritten->append(file.constData() + head, file.size() - head);
        return rewritten;
    }
    const Rewrite rewrite = exiv2Rewrite();
    QByteArray result;
    if (!rewrite || !rewrite(file, fields, &result))
        return std::nullopt;
    return result;
}

} // namespace PLIPTCRewrite
