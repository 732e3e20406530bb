/*
 * Keeps a downloaded archive in an unnamed file, verifies its signature and unpacks it by running
 * tar twice on the same file: once to list, once to extract. unpack() drives the sequence:
 * parseListing() turns tar's text into Member records, refusalFor() judges each one alone, and a
 * further pass over them all looks for names that run through a link. Nothing is written to the
 * folder before these checks pass. Set-id bits and link targets are examined afterwards on disk,
 * so a failure there leaves unpacked files in the folder. unpack() does not call
 * carriesSignature() itself; that is up to its caller.
 */
#include "components/UpdateArchive.h"

#include "components/UpdateFeed.h"
#include "foundation/FileIO.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::UpdateArchive {

// ---- the private file

PrivateFile::PrivateFile(const QString& folder)
{
    const QByteArray where = QFile::encodeName(folder);
    // With O_TMPFILE the path names the folder, not a file. O_CLOEXEC keeps the descriptor out of
    // child processes; tar gets the archive as its standard input instead.
    fd_ = ::open(where.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0)
        return;
    // A file system without unnamed files: a new file, unlinked before use.
    QByteArray pattern = where + "/.pelorin-update-XXXXXX";
    // mkostemp() writes the chosen name over the X's in pattern, so the buffer must be writable
    // and unlink() then sees the real name. If this fails too, fd_ stays negative and isOpen() is
    // false.
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ >= 0)
        ::unlink(pattern.constData());
}

PrivateFile::~PrivateFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool PrivateFile::append(const char* data, qint64 size)
{
    return FileIO::writeAll(fd_, data, size);
}

qint64 PrivateFile::size() const
{
    struct stat info {};
    // -1 stands for both a file that never opened and a failed fstat(); carriesSignature() treats
    // either as not signed.
    return fd_ >= 0 && ::fstat(fd_, &info) == 0 ? qint64(info.st_size) : -1;
}

bool PrivateFile::carriesSignature(const QString& signatureBase64, const QString& publicKeyBase64) const
{
    const qint64 length = size();
    if (length < 0)
        return false;
    // mmap() rejects a length of zero, so an empty file is checked without a mapping.
    if (length == 0)
        return UpdateFeed::verifySignature("", 0, signatureBase64, publicKeyBase64);
    void* bytes = ::mmap(nullptr, size_t(length), PROT_READ, MAP_PRIVATE, fd_, 0);
    if (bytes == MAP_FAILED)
        return false;
    const bool ok = UpdateFeed::verifySignature(bytes, qsizetype(length), signatureBase64, publicKeyBase64);
    ::munmap(bytes, size_t(length));
    return ok;
}

QString PrivateFile::pathInThisProcess() const
{
    // Opening this path gives a new file description with its own offset, so each tar run starts
    // at byte 0 wherever the offset of fd_ stands. It works for an unlinked file too, but only
    // while this object lives.
    return QStringLiteral("/proc/self/fd/%1").arg(fd_);
}

// ---- the listing

namespace {

// Reads a name that tar quoted in C style from line at pos (which is at the
// opening quote); moves pos past the closing quote.
bool readQuoted(const QByteArray& line, qsizetype& pos, QString* text)
{
    if (pos >= line.size() || line.at(pos) != '"')
        return false;
    // Raw bytes are collected and decoded only at the closing quote, because one character may
    // arrive as several escapes: \303\251 is the two UTF-8 bytes of é.
    QByteArray bytes;
    for (++pos; pos < line.size(); ++pos) {
        const char c = line.at(pos);
        if (c == '"') {
            ++pos;
            *text = QFile::decodeName(bytes);
            return true;
        }
        if (c != '\\') {
            bytes.append(c);
            continue;
        }
        if (++pos >= line.size())
            return false;
        const char e = line.at(pos);
        switch (e) {
        case 'a': bytes.append('\a'); break;
        case 'b': bytes.append('\b'); break;
        case 'f': bytes.append('\f'); break;
        case 'n': bytes.append('\n'); break;
        case 'r': bytes.append('\r'); break;
        case 't': bytes.append('\t'); break;
        case 'v': bytes.append('\v'); break;
        case '\\': case '"': case '\'': case '?': bytes.append(e); break;
        default: {
            // Up to three octal digits.
            int value = 0, digits = 0;
            // For \303 value runs 3, 24, 195, which is the byte 0xC3.
            while (digits < 3 && pos < line.size() && line.at(pos) >= '0' && line.at(pos) <= '7') {
                value = value * 8 + (line.at(pos) - '0');
                ++pos;
                ++digits;
            }
            // Three octal digits can reach 511, more than a byte holds; no digit at all means an
            // unknown escape.
            if (digits == 0 || value > 255)
                return false;
            // The digit loop stops one past the last digit, and the for loop's own ++pos would
            // then skip a character.
            --pos;
            bytes.append(char(value));
        }
        }
    }
    return false;
}

// The folders of a name inside the tree ("." and empty parts left out).
QStringList partsOf(const QString& path)
{
    QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    parts.removeAll(QStringLiteral("."));
    return parts;
}

} // namespace

bool parseListing(const QByteArray& listing, QList<Member>* members)
{
    members->clear();
    // Splitting at newlines is sound because C quoting writes a newline inside a name as \n. On a
    // false return, members may still hold the lines read before the bad one.
    for (const QByteArray& line : listing.split('\n')) {
        if (line.isEmpty())
            continue;
        // "<mode> <owner> <size> <date> <time> "<name>"[ -> "<target>"| link to "<target>"]"
        qsizetype pos = line.indexOf('"');
        // The first quote opens the name. At position 0 there would be no type letter before it.
        if (pos < 1)
            return false;
        Member member;
        member.type = line.at(0);
        if (!readQuoted(line, pos, &member.name))
            return false;
        const QByteArray rest = line.mid(pos);
        if (!rest.isEmpty()) {
            qsizetype at = 0;
            if (rest.startsWith(" -> "))
                at = 4;
            else if (rest.startsWith(" link to "))
                at = 9;
            else
                return false;
            // Nothing may follow the target: for the rest ' -> "b"', at goes from 4 to 7, which is
            // the full length.
            if (!readQuoted(rest, at, &member.linkTarget) || at != rest.size())
                return false;
        }
        members->append(member);
    }
    return true;
}

QString refusalFor(const Member& member)
{
    if (member.name.isEmpty())
        return QStringLiteral("a member without a name");
    if (member.name.startsWith(u'/'))
        return QStringLiteral("an absolute name: %1").arg(member.name);
    const QStringList parts = partsOf(member.name);
    // Stricter than climbing out needs: a/../b is refused as well, so later comparisons of names
    // need not resolve "..".
    if (parts.contains(QStringLiteral("..")))
        return QStringLiteral("a name that climbs out: %1").arg(member.name);
    switch (member.type) {
    case '-':
    case 'd':
        return QString();
    case 'l': {
        const QString& target = member.linkTarget;
        if (target.isEmpty() || target.startsWith(u'/'))
            return QStringLiteral("a link to an absolute path: %1 -> %2").arg(member.name, target);
        // Followed from the link's own folder, it must stay in the tree.
        QStringList place = parts.mid(0, parts.size() - 1);
        // For a link a/b, place starts as [a]. The target ../c ends at [c] and passes; ../../c
        // empties place at the first ".." and is refused at the second. This looks at names only;
        // unpack() resolves the real links after extraction.
        for (const QString& part : partsOf(target)) {
            if (part != QLatin1String(".."))
                place.append(part);
            else if (place.isEmpty())
                return QStringLiteral("a link that climbs out: %1 -> %2").arg(member.name, target);
            else
                place.removeLast();
        }
        return QString();
    }
    case 'h':
        return QStringLiteral("a hard link: %1 -> %2").arg(member.name, member.linkTarget);
    default:
        return QStringLiteral("a device or other special file: %1").arg(member.name);
    }
}

// ---- unpacking

namespace {

// Runs tar with the archive as its standard input; its output, or a null
// QByteArray when it fails.
QByteArray runTar(const PrivateFile& file, const QStringList& arguments, int timeoutMs, QString* problem)
{
    const QString tar = QStandardPaths::findExecutable(QStringLiteral("tar"));
    if (tar.isEmpty()) {
        *problem = QStringLiteral("tar is not installed");
        return QByteArray();
    }
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));   // the listing's words are read
    process.setProcessEnvironment(environment);
    // QProcess opens this in this process: the child's standard input is
    // the verified file itself, and tar reads it through /dev/stdin (where
    // it can tell the compression).
    process.setStandardInputFile(file.pathInThisProcess());
    process.start(tar, QStringList { QStringLiteral("-f"), QStringLiteral("/dev/stdin") } + arguments);
    const bool finished = process.waitForFinished(timeoutMs);
    // A tar that could not be started also lands here, not just one that ran out of time. The
    // second wait lets the killed child end before process is destroyed.
    if (!finished) {
        process.kill();
        process.waitForFinished();
    }
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *problem = QStringLiteral("tar failed: %1").arg(QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
        return QByteArray();
    }
    QByteArray output = process.readAllStandardOutput();
    // Callers take a null array as failure, and a successful extraction prints nothing, so empty
    // output must be made non-null.
    if (output.isNull())
        output = QByteArray("");
    return output;
}

bool stripSetIdBits(const QString& folder, QString* problem)
{
    // Hidden brings in dot files and System brings in dangling links. Without FollowSymlinks the
    // walk does not descend through linked folders.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QByteArray path = QFile::encodeName(it.next());
        struct stat info {};
        if (::lstat(path.constData(), &info) != 0) {
            *problem = QStringLiteral("cannot inspect %1").arg(QFile::decodeName(path));
            return false;
        }
        // chmod() follows links, so calling it on one would change the target's mode.
        if (S_ISLNK(info.st_mode) || !(info.st_mode & (S_ISUID | S_ISGID)))
            continue;
        // 04755 becomes 0755; the sticky bit is kept.
        if (::chmod(path.constData(), info.st_mode & 07777 & ~mode_t(S_ISUID | S_ISGID)) != 0) {
            *problem = QStringLiteral("cannot clear the set-id bits of %1").arg(QFile::decodeName(path));
            return false;
        }
    }
    return true;
}

} // namespace

bool unpack(const PrivateFile& file, const QString& folder, int timeoutMs, QString* problem)
{
    // -v supplies the type letter and link targets. Numeric owners keep user and group names,
    // which could contain a quote, out of the text before the member's name.
    const QByteArray listing = runTar(file, { QStringLiteral("-t"), QStringLiteral("-v"), QStringLiteral("--numeric-owner"),
                                              QStringLiteral("--full-time"), QStringLiteral("--quoting-style=c") },
                                      timeoutMs, problem);
    if (listing.isNull())
        return false;
    QList<Member> members;
    if (!parseListing(listing, &members)) {
        *problem = QStringLiteral("the archive's listing cannot be read");
        return false;
    }
    QStringList links;
    for (const Member& member : members) {
        if (const QString refusal = refusalFor(member); !refusal.isEmpty()) {
            *problem = QStringLiteral("the archive holds %1").arg(refusal);
            return false;
        }
        // Stored in normal form, so ./lib//cur and lib/cur compare equal below.
        if (member.type == 'l')
            links.append(partsOf(member.name).join(u'/'));
    }
    // Nothing is unpacked through a link of the archive's own: whatever it
    // points to, the member would land elsewhere than its name says.
    for (const Member& member : members) {
        const QStringList parts = partsOf(member.name);
        // Only proper parents are tested, so a link does not refuse itself. With a link a/b, the
        // member a/b/c yields a, then a/b, and is refused. As links is already complete, the order
        // of members in the archive does not matter.
        for (qsizetype n = 1; n < parts.size(); ++n) {
            if (links.contains(parts.mid(0, n).join(u'/'))) {
                *problem = QStringLiteral("the archive holds a member inside a link: %1").arg(member.name);
                return false;
            }
        }
    }
    // The two --no-same options matter when running as root, where tar would by default restore
    // the archive's owners and modes.
    if (runTar(file, { QStringLiteral("-x"), QStringLiteral("-C"), folder, QStringLiteral("--no-same-owner"),
                       QStringLiteral("--no-same-permissions") },
               timeoutMs, problem)
            .isNull())
        return false;
    if (!stripSetIdBits(folder, problem))
        return false;
    // Where each unpacked link really leads, through whatever other links
    // lie on its way: into the tree, to something that exists.
    const QString root = QFileInfo(folder).canonicalFilePath();
    for (const QString& link : links) {
        const QString target = QFileInfo(folder + u'/' + link).canonicalFilePath();
        // canonicalFilePath() is empty for a target that does not exist. The added slash keeps a
        // sibling out: /x/up2 starts with /x/up but not with /x/up/.
        if (target.isEmpty() || (target != root && !target.startsWith(root + u'/'))) {
            *problem = QStringLiteral("the link %1 leads out of the tree or to nothing").arg(link);
            return false;
        }
    }
    return true;
}

} // namespace platform::UpdateArchive
