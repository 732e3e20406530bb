/*
 * Builds the updated program tree in a folder beside the installed one, then swaps the two.
 * stageTree clears old attempts, copies the installation, unpacks the archive over the copy and
 * checks the result; on success its Outcome holds the path to hand to exchangeTrees. Until that
 * swap the installed tree is only read. Neither function calls isOwnInstallation, so the caller
 * has to ask it first, because the swap replaces the whole folder. A failure at any step after the
 * staging folder is made removes that folder again.
 */
#include "components/UpdateStaging.h"

#include "components/UpdateArchive.h"
#include "components/UpdateFeed.h"
#include "foundation/Bundle.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace platform::UpdateStaging {

namespace {

// Copies the tree at from to to (which must not exist), keeping symbolic
// links as links and the files' permissions.
bool copyTree(const QString& from, const QString& to, QString* problem)
{
    // mkpath also succeeds for a folder that is already there, as the one from mkdtemp is.
    if (!QDir().mkpath(to)) {
        *problem = QStringLiteral("cannot create %1").arg(to);
        return false;
    }
    // Replaces the private mode of the staging folder with that of the installed one; after the
    // swap this folder is the program's own.
    QFile::setPermissions(to, QFileInfo(from).permissions());
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QFileInfo info = it.fileInfo();
        // The rest of the path keeps its leading slash: from "/opt/app", the source
        // "/opt/app/bin/x" gives "/bin/x" to append. This needs a from without a trailing slash.
        const QString target = to + source.mid(from.size());
        // Links must be tested first, because isDir() follows them and a link to a folder would
        // become a real, empty folder.
        if (info.isSymLink()) {
            // The link's own text, so that relative links stay relative.
            char buffer[4096];
            // readlink writes no terminating zero; the QByteArray built from the n bytes supplies
            // it.
            const ssize_t n = ::readlink(QFile::encodeName(source).constData(), buffer, sizeof buffer - 1);
            if (n < 0 || ::symlink(QByteArray(buffer, int(n)).constData(), QFile::encodeName(target).constData()) != 0) {
                *problem = QStringLiteral("cannot link %1").arg(target);
                return false;
            }
        } else if (info.isDir()) {
            if (!QDir().mkpath(target)) {
                *problem = QStringLiteral("cannot create %1").arg(target);
                return false;
            }
            QFile::setPermissions(target, info.permissions());
        } else if (!QFile::copy(source, target)) {
            *problem = QStringLiteral("cannot copy %1").arg(source);
            return false;
        }
    }
    return true;
}

} // namespace

bool isOwnInstallation(const QString& path)
{
    static const QStringList topLevel { QStringLiteral("bin"), QStringLiteral("lib"), QStringLiteral("lib64"),
                                        QStringLiteral("libexec"), QStringLiteral("plugins"), QStringLiteral("share") };
    static const QStringList shared { QStringLiteral("pelorin"), QStringLiteral("applications"), QStringLiteral("icons"),
                                      QStringLiteral("metainfo"), QStringLiteral("doc") };
    const auto only = [](const QString& folder, const QStringList& allowed) {
        const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        // An empty or absent folder passes, as all_of is true for no entries. That is why
        // share/pelorin is required separately below. One unlisted name, such as "include" or
        // "sbin", is enough to refuse the tree.
        return std::all_of(entries.begin(), entries.end(), [&allowed](const QString& e) { return allowed.contains(e); });
    };
    return QFileInfo(path + QStringLiteral("/share/pelorin")).isDir() && only(path, topLevel)
        && only(path + QStringLiteral("/share"), shared);
}

Outcome stageTree(const Job& job)
{
    // What earlier attempts left: only our own folders, never what a link points to.
    for (const QFileInfo& left :
         QDir(job.parent).entryInfoList({ job.prefix + u'*' }, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        // Every real folder in the parent that starts with the prefix and belongs to this user is
        // deleted, so the prefix must be specific to staging. It also means that two stagings in
        // one parent must not overlap: the second would delete the first one's folder.
        if (!left.isSymLink() && left.ownerId() == ::getuid())
            QDir(left.absoluteFilePath()).removeRecursively();
    }
    // A fresh folder of our own (mkdtemp makes it exclusively, mode 0700).
    QByteArray pattern = QFile::encodeName(job.parent + u'/' + job.prefix + QStringLiteral("XXXXXX"));
    // mkdtemp replaces the six X's in the buffer itself, so pattern holds the real path
    // afterwards. The folder lies beside the installation because the later exchange works only
    // within one file system.
    if (!::mkdtemp(pattern.data()))
        return { QString(), job.preparedText.arg(QString::fromLocal8Bit(strerror(errno))), QString() };
    const QString staging = QFile::decodeName(pattern);
    QString problem;
    if (!copyTree(job.install, staging, &problem)) {
        QDir(staging).removeRecursively();
        return { QString(), job.preparedText.arg(problem), problem };
    }
    const auto refuse = [&staging](const QString& text, const QString& detail) {
        QDir(staging).removeRecursively();
        return Outcome { QString(), text, detail };
    };
    // Unpacking over the copy means that files the archive does not carry stay as installed. With
    // no archive at all, problem is still empty and so is the detail.
    if (!job.archive || !UpdateArchive::unpack(*job.archive, staging, 300000, &problem))
        return refuse(job.unpackedText, problem);
    const QFileInfo program(staging + QStringLiteral("/bin/") + job.executable);
    if (!program.isFile() || !program.isExecutable())
        return refuse(job.unpackedText, QStringLiteral("the update holds no program bin/%1").arg(job.executable));
    // The tree's own word on its version, not the feed's.
    const QString version = Bundle(staging + QStringLiteral("/share/pelorin"))
                                .stringForInfoDictionaryKey(QStringLiteral("CFBundleVersion"));
    // An equal version is refused as well: with 2.0 running, trees marked 2.0, 2.0.0 or 2.0b3 all
    // fail and 2.1 passes. Without the check for empty, a tree with no readable version would
    // reach the comparison.
    if (version.isEmpty() || UpdateFeed::compareVersions(version, job.runningVersion) <= 0)
        return refuse(job.notNewerText, QStringLiteral("the update's tree is version \"%1\", the running one %2")
                                            .arg(version, job.runningVersion));
    return { staging, QString(), QString() };
}

// Both paths must exist and lie on one file system, and reason must not be null. The staging path
// is gone afterwards either way, so a failed swap needs a new stageTree before another try.
bool exchangeTrees(const QString& staging, const QString& install, QString* reason)
{
    const QByteArray from = QFile::encodeName(staging), to = QFile::encodeName(install);
    // One atomic step: the new tree takes the program's place and the old
    // one moves to the staging path.
    if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) != 0) {
        *reason = QString::fromLocal8Bit(strerror(errno));
        // The reason is taken before this, since the removal's own system calls can change errno.
        QDir(staging).removeRecursively();
        return false;
    }
    // The same path now names the old tree. The swap already stands, so a failed removal does not
    // change the answer.
    QDir(staging).removeRecursively();
    return true;
}

} // namespace platform::UpdateStaging
