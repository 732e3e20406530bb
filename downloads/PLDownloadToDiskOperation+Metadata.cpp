// The metadata rewrite of a finished user download and the licence notices.
//
// Where the fields go (IPTC Photo Metadata Standard):
//   Source              IIM 2:115 and XMP photoshop:Source
//   Rights Usage Terms  XMP xmpRights:UsageTerms only (IIM has no such dataset)
//   Originating Program IIM 2:65 only (the standard defines no XMP property;
//                       xmp:CreatorTool stands in only when the text does not
//                       fit the dataset)
//   Creator's web URL   XMP Iptc4xmpCore:CreatorContactInfo/CiUrlWork only
// A field counts as present when any of its places holds it; a present field
// is left as it is, and so is every other piece of metadata. IIM datasets
// hold at most 32 bytes here (2:115, 2:65): a value that does not fit is never
// cut, XMP carries it in full (a photo page address never fits 2:115). IIM
// text is marked UTF-8 (1:90 = ESC % G) unless the file's IIM is already in
// another character set, in which case only plain ASCII values are written
// to IIM. The image data is not re-encoded: exiv2 rewrites the metadata
// segments and copies the rest of the file byte for byte.
#include "downloads/PLDownloadToDiskOperation.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include <exiv2/exiv2.hpp>

#include "foundation/Bundle.h"
#include "foundation/ProcessInfo.h"
#include "foundation/StringWithFormat.h"
#include "foundation/URLDownload.h"
#include "framework/MVExtensions.h"

using platform::LocalizedString;

namespace {

constexpr int IIMShortTextLimit = 32;   // bytes of 2:115 Source and 2:65 Originating Program
constexpr int MaximumFileNameBytes = 255;   // NAME_MAX of the usual Linux file systems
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

bool writeAll(int fd, const Exiv2::byte* data, long size)
{
    long done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size_t(size - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += n;
    }
    return true;
}

// Writes bytes into a new file at path (never replacing anything).
bool writeNewFile(const QString& path, const Exiv2::byte* data, long size)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    const bool ok = writeAll(fd, data, size);
    if (::close(fd) != 0 || !ok) {
        ::unlink(name.constData());
        return false;
    }
    return true;
}

// The rewrite's sibling beside the download: "<base>-<GUID>.jpg", with the
// base shortened (at a character boundary) when the whole name would not fit
// the file system, as happens with a long title's name.
QString siblingPathFor(const QString& path)
{
    const QString sibling = MVExtensions::stringByAddingGUIDToFileBaseName(path);
    const QFileInfo info(sibling);
    const QString name = info.fileName();
    if (QFile::encodeName(name).size() <= MaximumFileNameBytes)
        return sibling;
    const qsizetype tailLength = 1 + platform::ProcessInfo::globallyUniqueString().size() + 4;   // "-<GUID>.jpg"
    const QString tail = name.right(tailLength);
    const QString base = name.chopped(tailLength);
    const int budget = MaximumFileNameBytes - int(QFile::encodeName(tail).size());
    const QString shortened = platform::URLDownload::shortenedFileName(base + QStringLiteral(".jpg"), budget + 4).chopped(4);
    return info.path() + QLatin1Char('/') + shortened + tail;
}

} // namespace

QString PLDownloadToDiskOperation::originatingProgram()
{
    return QStringLiteral("Pelorin - ")
        + platform::Bundle::mainBundle().stringForInfoDictionaryKey(QStringLiteral("PLProductURL"));
}

QString PLDownloadToDiskOperation::copyrightNoticeForPhoto(const QMPhotoPtr& photo)
{
    if (!photo)
        return {};
    const QString site = platform::Bundle::mainBundle().stringForInfoDictionaryKey(QStringLiteral("PLCreativeCommonsURL"));
    const auto deed = [&site](const char* text, const char* path) {
        return LocalizedString(QString::fromUtf8(text) + site + QString::fromUtf8(path));
    };
    switch (static_cast<quint32>(photo->license())) {
    case 0:
        return platform::StringWithFormat(LocalizedString(QStringLiteral("Copyright %@. All Rights Reserved.")),
                                          photo->owner().username());
    case 1: return deed("Creative Commons Attribtion Non-Commercial Share Alike. ", "/licenses/by-nc-sa/3.0");
    case 2: return deed("Creative Commons Attribution Non-Commercial. ", "/licenses/by-nc/3.0");
    case 3: return deed("Creative Commons Attribution Non-Commercial No Derivatives. ", "/licenses/by-nc-nd/3.0");
    case 4: return deed("Creative Commons Attribution. ", "/licenses/by/3.0");
    case 5: return deed("Creative Commons Attribution Share Alike. ", "/licenses/by-sa/3.0");
    case 6: return deed("Creative Commons Attribution No Derivatives. ", "/licenses/by-nd/3.0");
    case 7: return LocalizedString(QStringLiteral("No Known Copyright Restrictions"));
    case 8: return LocalizedString(QStringLiteral("US Government Work"));
    default: return {};
    }
}

bool PLDownloadToDiskOperation::writeMetadataForPhoto(const QMPhotoPtr& photo, const QUrl& inFile, QUrl* destinationFile)
{
    if (!photo || !inFile.isLocalFile())
        return false;
    initializeExiv2();
    const QString path = inFile.toLocalFile();
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    const qint64 length = source.size();
    if (length <= 0 || length > std::numeric_limits<long>::max())
        return false;
    const uchar* mapped = source.map(0, length);
    QByteArray contents;
    if (!mapped) {
        contents = source.readAll();
        if (contents.size() != length)
            return false;
        mapped = reinterpret_cast<const uchar*>(contents.constData());
    }

    const QString siblingPath = siblingPathFor(path);
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(mapped, long(length));
        if (!image.get())
            return false;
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

        const QByteArray page = photo->flickrPageURL().isEmpty()
            ? QByteArray() : photo->flickrPageURL().toString(QUrl::FullyEncoded).toUtf8();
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
            terms.value_["x-default"] = copyrightNoticeForPhoto(photo).toStdString();
            xmp.add(Exiv2::XmpKey("Xmp.xmpRights.UsageTerms"), &terms);
            changed = true;
        }
        // Originating Program.
        if (!hasIptc(iptc, "Iptc.Application2.Program")) {
            const QByteArray program = originatingProgram().toUtf8();
            if (fitsIIM(program)) {
                setIptcString(iptc, "Iptc.Application2.Program", program);
                iimChanged = true;
                changed = true;
            } else if (xmpUsable && !hasXmp(xmp, "Xmp.xmp.CreatorTool")) {
                xmp["Xmp.xmp.CreatorTool"] = program.toStdString();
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

        if (iimChanged) {
            if (!declaresCharset && iimIsUTF8)
                setIptcString(iptc, "Iptc.Envelope.CharacterSet", QByteArray(UTF8CodedCharacterSet));
            if (!hasIptc(iptc, "Iptc.Envelope.ModelVersion")) {
                Exiv2::UShortValue version;
                version.read("4");
                iptc.add(Exiv2::IptcKey("Iptc.Envelope.ModelVersion"), &version);
            }
            if (!hasIptc(iptc, "Iptc.Application2.RecordVersion")) {
                Exiv2::UShortValue version;
                version.read("4");
                iptc.add(Exiv2::IptcKey("Iptc.Application2.RecordVersion"), &version);
            }
        }

        bool written = false;
        if (!changed) {
            // Nothing to add: the copy is the file itself, byte for byte.
            written = writeNewFile(siblingPath, mapped, long(length));
        } else {
            image->writeMetadata();
            Exiv2::BasicIo& io = image->io();
            if (io.open() != 0)
                return false;
            const long size = io.size();
            Exiv2::byte* data = io.mmap(false);
            written = data && size > 0 && writeNewFile(siblingPath, data, size);
            io.munmap();
            io.close();
        }
        if (!written)
            return false;
    } catch (const Exiv2::AnyError&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
    if (destinationFile)
        *destinationFile = QUrl::fromLocalFile(siblingPath);
    return true;
}
