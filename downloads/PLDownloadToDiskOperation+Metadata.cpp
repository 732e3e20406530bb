// The metadata rewrite of a finished user download and the licence notices.
// The rewrite itself is PLIPTCRewrite's, on a private copy of the JPEG's
// head in memory; here the head is read, and the rewritten copy written
// beside the download: the new head, then the rest of the file copied in the
// kernel (in the download journal until it has taken its name or is gone;
// the engine makes it durable once it has).
#include "downloads/PLDownloadToDiskOperation.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "downloads/PLDownloadJournal.h"
#include "downloads/PLIPTCRewrite.h"
#include "foundation/Bundle.h"
#include "foundation/FileIO.h"
#include "foundation/ProcessInfo.h"
#include "foundation/StringWithFormat.h"
#include "foundation/URLDownload.h"
#include "framework/MVExtensions.h"

using platform::LocalizedString;

namespace {

constexpr int MaximumFileNameBytes = 255;   // NAME_MAX of the usual Linux file systems
// Larger files are not rewritten.
constexpr qint64 MaximumRewriteBytes = qint64(512) * 1024 * 1024;
// The first read of a download: enough for the head of nearly every JPEG
// (a head with large maker notes or previews takes further reads).
constexpr qint64 FirstHeadRead = 256 * 1024;
// The rest of the file is copied in pieces of at most this size.
constexpr qint64 CopyPiece = 8 * 1024 * 1024;

using platform::FileIO::readAt;
using platform::FileIO::writeAll;

// Appends source's bytes [from, to) to fd: in the kernel (copy_file_range)
// where the file system can, else through a buffer.
bool appendRange(int fd, int source, qint64 from, qint64 to)
{
    bool inKernel = true;
    QByteArray buffer;
    qint64 at = from;
    while (at < to) {
        const qint64 piece = std::min(CopyPiece, to - at);
        qint64 done = 0;
        while (done < piece) {
            if (inKernel) {
                loff_t in = loff_t(at + done);
                const ssize_t n = ::copy_file_range(source, &in, fd, nullptr, size_t(piece - done), 0);
                if (n > 0) {
                    done += n;
                    continue;
                }
                if (n < 0 && errno == EINTR)
                    continue;
                if (n == 0)
                    return false;   // the file ended early
                if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EPERM)
                    return false;
                inKernel = false;   // no copy in the kernel here: through memory
            }
            if (buffer.isEmpty())
                buffer.resize(qsizetype(std::min<qint64>(CopyPiece, 1024 * 1024)));
            const qint64 n = std::min<qint64>(buffer.size(), piece - done);
            if (!readAt(source, buffer.data(), at + done, n) || !writeAll(fd, buffer.constData(), qsizetype(n)))
                return false;
            done += n;
        }
        at += piece;
    }
    return true;
}

// Writes head and then source's bytes [tailFrom, tailTo) into the file at
// path: a new one (never replacing anything), in the journal while it
// exists; or, with existing, the empty file the caller made, and keeps.
bool writeFile(const QString& path, bool existing, const QByteArray& head, int source, qint64 tailFrom, qint64 tailTo)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | (existing ? 0 : O_CREAT | O_EXCL), 0666);
    if (fd < 0)
        return false;
    struct stat st {};
    if (existing && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0)) {
        ::close(fd);
        return false;
    }
    if (!existing)
        PLDownloadJournal::sharedJournal().addFile(PLDownloadJournal::Kind::Temporary, path);
    const bool ok = writeAll(fd, head.constData(), head.size()) && appendRange(fd, source, tailFrom, tailTo);
    if (::close(fd) != 0 || !ok) {
        if (!existing) {
            ::unlink(name.constData());
            PLDownloadJournal::sharedJournal().removeFile(path);
        }
        return false;
    }
    return true;
}

// The download's head, read into memory (a private copy, never a mapping):
// the first bytes, and more until the head is complete; the whole file when
// no head can be told from it. headEnd is where the rest of the file begins.
bool readHead(int fd, qint64 length, QByteArray* head, qint64* headEnd)
{
    qint64 have = 0;
    qint64 want = std::min(length, FirstHeadRead);
    for (;;) {
        head->resize(qsizetype(want));
        if (!readAt(fd, head->data() + have, have, want - have))
            return false;
        have = want;
        const qsizetype found = PLIPTCRewrite::headLength(head->constData(), head->size());
        if (found > 0) {
            head->truncate(found);
            *headEnd = found;
            return true;
        }
        if (have == length) {
            *headEnd = length;   // all of it
            return true;
        }
        want = std::min(length, want * 4);
    }
}

// The rewrite's sibling beside the download: "<base>-<GUID>.jpg" (hidden:
// with a leading "."), with the base shortened (at a character boundary)
// when the whole name would not fit the file system, as happens with a long
// title's name.
QString siblingPathFor(const QString& path, bool hidden = false)
{
    const QString prefix = hidden ? QStringLiteral(".") : QString();
    const QString sibling = MVExtensions::stringByAddingGUIDToFileBaseName(path);
    const QFileInfo info(sibling);
    const QString name = info.fileName();
    if (QFile::encodeName(prefix + name).size() <= MaximumFileNameBytes)
        return info.path() + QLatin1Char('/') + prefix + name;
    const qsizetype tailLength = 1 + platform::ProcessInfo::globallyUniqueString().size() + 4;   // "-<GUID>.jpg"
    const QString tail = name.right(tailLength);
    const QString base = name.chopped(tailLength);
    const int budget = MaximumFileNameBytes - int(QFile::encodeName(prefix + tail).size());
    const QString shortened = platform::URLDownload::shortenedFileName(base + QStringLiteral(".jpg"), budget + 4).chopped(4);
    return info.path() + QLatin1Char('/') + prefix + shortened + tail;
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

QString PLDownloadToDiskOperation::hiddenSiblingPathFor(const QString& path)
{
    return siblingPathFor(path, true);
}

bool PLDownloadToDiskOperation::writeMetadataForPhoto(const QMPhotoPtr& photo, const QUrl& inFile, QUrl* destinationFile)
{
    if (!inFile.isLocalFile())
        return false;
    const QString siblingPath = siblingPathFor(inFile.toLocalFile());
    if (!rewriteInto(photo, inFile, siblingPath, false))
        return false;
    if (destinationFile)
        *destinationFile = QUrl::fromLocalFile(siblingPath);
    return true;
}

bool PLDownloadToDiskOperation::writeMetadataForPhotoInto(const QMPhotoPtr& photo, const QUrl& inFile,
                                                          const QString& emptyFile)
{
    return rewriteInto(photo, inFile, emptyFile, true);
}

bool PLDownloadToDiskOperation::rewriteInto(const QMPhotoPtr& photo, const QUrl& inFile, const QString& target,
                                            bool existing)
{
    if (!photo || !inFile.isLocalFile())
        return false;
    const QString path = inFile.toLocalFile();
    const int source = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (source < 0)
        return false;
    const auto closeSource = qScopeGuard([source] { ::close(source); });
    struct stat st {};
    if (::fstat(source, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const qint64 length = qint64(st.st_size);
    if (length <= 0 || length > MaximumRewriteBytes)
        return false;
    QByteArray head;
    qint64 headEnd = 0;
    if (!readHead(source, length, &head, &headEnd))
        return false;

    PLIPTCRewrite::Fields fields;
    if (!photo->flickrPageURL().isEmpty())
        fields.pageAddress = photo->flickrPageURL().toString(QUrl::FullyEncoded).toUtf8();
    fields.usageTerms = copyrightNoticeForPhoto(photo);
    fields.program = originatingProgram().toUtf8();
    const std::optional<QByteArray> rewritten = PLIPTCRewrite::rewriteJPEG(head, fields);
    if (!rewritten)
        return false;
    return writeFile(target, existing, *rewritten, source, headEnd, length);
}
