#pragma once
// What the update checker trusts of a downloaded archive, and where it keeps
// it until the update is staged.
//
// The archive lives in a private file that has no name in the file system
// (PrivateFile): once its bytes have been verified nothing else can open,
// replace or change them, and tar reads them through the file's descriptor.
// tar first lists the members; the archive is refused whole when one of them
// is anything but a plain file, a folder or a symbolic link that stays inside
// the tree: an absolute name, a name or link with ".." that climbs out, an
// absolute link, a member inside one of the archive's links, a hard link, a
// device, a FIFO. Unpacking applies the user's
// umask, takes no owner from the archive and leaves no set-user-id or
// set-group-id bit; each link that was unpacked must then lead, through
// whatever links lie on its way, to something that exists inside the tree.
#include <QByteArray>
#include <QList>
#include <QString>

namespace platform::UpdateArchive {

// A file of this process's own, without a name: made with O_TMPFILE in
// folder (or made and unlinked at once where the file system cannot).
// Closed, and so gone, with the object.
class PrivateFile {
public:
    explicit PrivateFile(const QString& folder);
    ~PrivateFile();
    PrivateFile(const PrivateFile&) = delete;
    PrivateFile& operator=(const PrivateFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }
    // Appends; false when not all of it could be written.
    bool append(const char* data, qint64 size);
    qint64 size() const;
    // Whether the file's bytes carry signatureBase64 under publicKeyBase64
    // (Ed25519); read through a read-only mapping, never into memory whole.
    bool carriesSignature(const QString& signatureBase64, const QString& publicKeyBase64) const;
    // A path that opens this same file from this process
    // ("/proc/self/fd/<n>"), as QProcess does for a child's standard input.
    QString pathInThisProcess() const;

private:
    int fd_ = -1;
};

// One member as GNU tar lists it (tar -tv --quoting-style=c): its type
// letter ('-' file, 'd' folder, 'l' symbolic link, 'h' hard link, 'c' and
// 'b' devices, 'p' FIFO, ...), its name and, for links, what it points to.
struct Member {
    char type = '?';
    QString name;
    QString linkTarget;
};

// The members of tar's listing; false when a line is not one tar writes.
bool parseListing(const QByteArray& listing, QList<Member>* members);

// Why the member makes the archive unacceptable; empty when it is fine.
QString refusalFor(const Member& member);

// Lists and checks the archive read from file, then unpacks it into folder
// (which exists), strips set-id bits and checks where the unpacked links
// lead. Runs tar, waiting up to timeoutMs for each run. False, with
// problem set (English, for the log), when anything is refused or fails.
bool unpack(const PrivateFile& file, const QString& folder, int timeoutMs, QString* problem);

} // namespace platform::UpdateArchive
