// The metadata rewrite of a finished user download and the licence notices.
// The rewrite itself is PLIPTCRewrite's, on a copy of the file in memory;
// here the file is read, and the rewritten copy written beside it (synced to
// the disk, and in the download journal until it has taken the download's
// place or is gone).
#include "downloads/PLDownloadToDiskOperation.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "downloads/PLDownloadJournal.h"
#include "downloads/PLIPTCRewrite.h"
#include "foundation/Bundle.h"
#include "foundation/ProcessInfo.h"
#include "foundation/StringWithFormat.h"
#include "foundation/URLDownload.h"
#include "framework/MVExtensions.h"

using platform::LocalizedString;

namespace {

constexpr int MaximumFileNameBytes = 255;   // NAME_MAX of the usual Linux file systems
// Larger files are not rewritten (the whole file is held in memory twice).
constexpr qint64 MaximumRewriteBytes = qint64(512) * 1024 * 1024;

bool writeAll(int fd, const char* data, qsizetype size)
{
    qsizetype done = 0;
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

// Writes bytes into a new file at path (never replacing anything), synced to
// the disk before it is closed; the file is in the journal while it exists.
bool writeNewFile(const QString& path, const QByteArray& bytes)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    PLDownloadJournal::sharedJournal().addFile(PLDownloadJournal::Kind::Temporary, path);
    const bool ok = writeAll(fd, bytes.constData(), bytes.size()) && platform::URLDownload::synchronizeFile(fd);
    if (::close(fd) != 0 || !ok) {
        ::unlink(name.constData());
        PLDownloadJournal::sharedJournal().removeFile(path);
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
    const QString path = inFile.toLocalFile();
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    const qint64 length = source.size();
    if (length <= 0 || length > MaximumRewriteBytes)
        return false;
    const QByteArray contents = source.readAll();
    if (contents.size() != length)
        return false;

    PLIPTCRewrite::Fields fields;
    if (!photo->flickrPageURL().isEmpty())
        fields.pageAddress = photo->flickrPageURL().toString(QUrl::FullyEncoded).toUtf8();
    fields.usageTerms = copyrightNoticeForPhoto(photo);
    fields.program = originatingProgram().toUtf8();
    const std::optional<QByteArray> rewritten = PLIPTCRewrite::rewriteJPEG(contents, fields);
    if (!rewritten)
        return false;
    const QString siblingPath = siblingPathFor(path);
    if (!writeNewFile(siblingPath, *rewritten))
        return false;
    if (destinationFile)
        *destinationFile = QUrl::fromLocalFile(siblingPath);
    return true;
}
