// The exiv2 half of the IPTC rewrite: the rewrite of a whole file (or of a
// JPEG's head) through exiv2. It is built as a module of its own,
// lib/libPelorinIPTC.so, that the program loads at its first rewrite:
// exiv2 and its XMP toolkit take about a millisecond of every start to load
// and relocate, and most starts download nothing.
#include "downloads/PLIPTCRewrite+Exiv2.h"

#include <QStringDecoder>

#include <limits>
#include <mutex>

#include <exiv2/exiv2.hpp>

namespace {

constexpr int IIMShortTextLimit = 32;   // bytes of 2:115 Source and 2:65 Originating Program
const char* const UTF8CodedCharacterSet = "\x1b%G";

void initializeExiv2()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
}

bool isValidUTF8(const std::string& text)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    (void)decoder.decode(QByteArrayView(text.data(), qsizetype(text.size())));
    return !decoder.hasError();
}

bool isASCII(const QByteArray& text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

bool hasIptc(const Exiv2::IptcData& iptc, const char* key)
{
    return iptc.findKey(Exiv2::IptcKey(key)) != iptc.end();
}

bool hasXmp(const Exiv2::XmpData& xmp, const char* key)
{
    return xmp.findKey(Exiv2::XmpKey(key)) != xmp.end();
}

void setIptcString(Exiv2::IptcData& iptc, const char* key, const QByteArray& value)
{
    Exiv2::StringValue text(std::string(value.constData(), size_t(value.size())));
    iptc.add(Exiv2::IptcKey(key), &text);
}

void setIptcVersion(Exiv2::IptcData& iptc, const char* key)
{
    if (hasIptc(iptc, key))
        return;
    Exiv2::UShortValue version;
    version.read("4");
    iptc.add(Exiv2::IptcKey(key), &version);
}

} // namespace

namespace {

std::optional<QByteArray> rewriteWithExiv2(const QByteArray& file, const PLIPTCRewrite::Fields& fields)
{
    if (file.isEmpty() || file.size() > std::numeric_limits<long>::max())
        return std::nullopt;
    initializeExiv2();
    // exiv2 may write into the buffer it reads (it does for TIFF): it gets
    // a private, writable copy, never the caller's bytes or a mapping.
    QByteArray buffer(file.constData(), file.size());
    // exiv2's XMP toolkit is not safe against itself on several threads.
    static std::mutex exiv2Lock;
    const std::lock_guard lock(exiv2Lock);
    auto* data = reinterpret_cast<Exiv2::byte*>(buffer.data());
    try {
        if (Exiv2::ImageFactory::getType(data, long(buffer.size())) != Exiv2::ImageType::jpeg)
            return std::nullopt;
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(data, long(buffer.size()));
        if (!image.get() || image->imageType() != Exiv2::ImageType::jpeg)
            return std::nullopt;
        image->readMetadata();
        Exiv2::IptcData& iptc = image->iptcData();
        Exiv2::XmpData& xmp = image->xmpData();
        // A packet that exiv2 could not parse is kept as it stands; XMP
        // fields are then not added, rather than the packet being lost.
        const bool xmpUsable = image->xmpPacket().empty() || !xmp.empty();
        if (!xmpUsable)
            image->writeXmpFromPacket(true);

        // IIM text: UTF-8 unless the file's IIM declares or holds another set.
        bool iimIsUTF8 = true;
        const auto charset = iptc.findKey(Exiv2::IptcKey("Iptc.Envelope.CharacterSet"));
        const bool declaresCharset = charset != iptc.end();
        if (declaresCharset) {
            iimIsUTF8 = charset->toString() == UTF8CodedCharacterSet;
        } else {
            for (const auto& datum : iptc)
                if (datum.typeId() == Exiv2::string && !isValidUTF8(datum.toString()))
                    iimIsUTF8 = false;
        }
        bool iimChanged = false;
        const auto fitsIIM = [iimIsUTF8](const QByteArray& value) {
            return value.size() <= IIMShortTextLimit && (iimIsUTF8 || isASCII(value));
        };
        const QByteArray& page = fields.pageAddress;
        bool changed = false;

        // Source.
        if (!page.isEmpty() && !hasIptc(iptc, "Iptc.Application2.Source") && !(xmpUsable && hasXmp(xmp, "Xmp.photoshop.Source"))) {
            if (fitsIIM(page)) {
                setIptcString(iptc, "Iptc.Application2.Source", page);
                iimChanged = true;
            }
            if (xmpUsable)
                xmp["Xmp.photoshop.Source"] = page.toStdString();
            changed = true;
        }
        // Rights Usage Terms.
        if (xmpUsable && !hasXmp(xmp, "Xmp.xmpRights.UsageTerms")) {
            Exiv2::LangAltValue terms;
            terms.value_["x-default"] = fields.usageTerms.toStdString();
            xmp.add(Exiv2::XmpKey("Xmp.xmpRights.UsageTerms"), &terms);
            changed = true;
        }
        // Originating Program.
        if (!hasIptc(iptc, "Iptc.Application2.Program")) {
            if (fitsIIM(fields.program)) {
                setIptcString(iptc, "Iptc.Application2.Program", fields.program);
                iimChanged = true;
                changed = true;
            } else if (xmpUsable && !hasXmp(xmp, "Xmp.xmp.CreatorTool")) {
                xmp["Xmp.xmp.CreatorTool"] = fields.program.toStdString();
                changed = true;
            }
        }
        // The creator's contact web address, inside the contact structure
        // (whose other entries stay).
        if (!page.isEmpty() && xmpUsable && !hasXmp(xmp, "Xmp.iptc.CreatorContactInfo/Iptc4xmpCore:CiUrlWork")) {
            if (!hasXmp(xmp, "Xmp.iptc.CreatorContactInfo")) {
                Exiv2::XmpTextValue structure;
                structure.setXmpStruct();
                xmp.add(Exiv2::XmpKey("Xmp.iptc.CreatorContactInfo"), &structure);
            }
            xmp["Xmp.iptc.CreatorContactInfo/Iptc4xmpCore:CiUrlWork"] = page.toStdString();
            changed = true;
        }
        if (!changed)
            return file;   // nothing to add: the copy is the file itself, byte for byte

        if (iimChanged) {
            if (!declaresCharset && iimIsUTF8)
                setIptcString(iptc, "Iptc.Envelope.CharacterSet", QByteArray(UTF8CodedCharacterSet));
            setIptcVersion(iptc, "Iptc.Envelope.ModelVersion");
            setIptcVersion(iptc, "Iptc.Application2.RecordVersion");
        }
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        if (io.open() != 0)
            return std::nullopt;
        const long size = io.size();
        QByteArray result;
        if (size > 0) {
            result.resize(qsizetype(size));
            if (io.read(reinterpret_cast<Exiv2::byte*>(result.data()), size) != size)
                result.clear();
        }
        io.close();
        if (result.isEmpty())
            return std::nullopt;
        return result;
    } catch (const Exiv2::AnyError&) {
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

extern "C" PL_IPTC_EXPORT bool PLIPTCRewriteWithExiv2(const QByteArray& file, const PLIPTCRewrite::Fields& fields,
                                                      QByteArray* result)
{
    std::optional<QByteArray> rewritten = rewriteWithExiv2(file, fields);
    if (!rewritten)
        return false;
    *result = std::move(*rewritten);
    return true;
}
