// File references that follow moves, and bookmarks of folders.
#include <QtTest>

#include "foundation/Bookmark.h"
#include "foundation/FileReference.h"

#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace platform;

// Checks file references and folder bookmarks against real files in a temporary folder. A
// reference is created while the file or folder exists, then the tests move, replace or delete it
// and ask the same reference for its path and whether it is gone. A bookmark is byte data instead:
// it is created from a folder, the disk is changed, and resolving the data yields a path, a stale
// flag and an error. The two differ on purpose in what they follow: a reference goes along with a
// rename, while a bookmark stays with the recorded path and reports stale when something else
// stands there.
class FilesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void followsRenameAndMove_data();
    void followsRenameAndMove();
    void reportsDeletion_data();
    void reportsDeletion();
    void missingPath();
    void withoutDescriptors();
    void bookmarkRoundTrip();
    void bookmarkOfGoneFolder();
    void bookmarkReplacedFolderIsStale();
    void bookmarkReplacedByLinkIsStale_data();
    void bookmarkReplacedByLinkIsStale();
    void bookmarkRejectsOtherData_data();
    void bookmarkRejectsOtherData();
    void accessIsCounted();

private:
    QString makeFile(const QString& relative);
    // Replacing this pointer destroys the previous QTemporaryDir, which deletes its folder from
    // disk, so no files carry over from one test to the next.
    std::unique_ptr<QTemporaryDir> dir_;
};

// Qt Test calls this before each test function and again before each data row, so every row starts
// with an empty folder. If the check fails, the test itself is not run.
void FilesTest::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

// Makes missing parent folders first, since opening a file for writing does not create them. The
// result is canonical so that it can be compared with currentPath even when the temporary folder
// is reached through a link; it is empty if the file could not be made.
QString FilesTest::makeFile(const QString& relative)
{
    const QString path = dir_->filePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write("photo");
    return QFileInfo(path).canonicalFilePath();
}

void FilesTest::followsRenameAndMove_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("folder");
    QTest::newRow("rename") << "photo.jpg" << "renamed photo.jpg" << false;
    QTest::newRow("into another folder") << "photo.jpg" << "sub/deeper/photo.jpg" << false;
    QTest::newRow("non-ascii name") << "Zürich.jpg" << "sub/Zürich – 2.jpg" << false;
    // Linux appends " (deleted)" to the /proc link of an open file that was removed. Here a living
    // file really has that ending, so the whole name must come back and isGone must stay false.
    QTest::newRow("name ending like the kernel's mark") << "a.jpg" << "b (deleted)" << false;
    QTest::newRow("folder") << "Album" << "Renamed Album" << true;
}

void FilesTest::followsRenameAndMove()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, folder);
    QString original;
    if (folder) {
        QVERIFY(QDir().mkpath(dir_->filePath(from)));
        original = QFileInfo(dir_->filePath(from)).canonicalFilePath();
    } else {
        original = makeFile(from);
    }
    auto ref = FileReference::create(original);
    QVERIFY(ref);
    QCOMPARE(ref->currentPath(), original);
    QVERIFY(!ref->isGone());

    QDir().mkpath(QFileInfo(dir_->filePath(to)).absolutePath());
    QVERIFY(QDir().rename(original, dir_->filePath(to)));
    // Taken after the rename, because canonicalFilePath is empty for a path that does not exist
    // yet.
    const QString moved = QFileInfo(dir_->filePath(to)).canonicalFilePath();
    QCOMPARE(ref->currentPath(), moved);
    QVERIFY(!ref->isGone());
    // The old path is free: a new file there is someone else.
    if (!folder) {
        makeFile(from);
        QCOMPARE(ref->currentPath(), moved);
    }
}

void FilesTest::reportsDeletion_data()
{
    QTest::addColumn<int>("how");
    QTest::newRow("file removed") << 0;
    QTest::newRow("file replaced by another") << 1;
    QTest::newRow("folder removed") << 2;
    QTest::newRow("one of two hard links removed") << 3;
}

void FilesTest::reportsDeletion()
{
    QFETCH(int, how);
    const QString path = how == 2 ? dir_->filePath(QStringLiteral("Album")) : makeFile(QStringLiteral("photo.jpg"));
    if (how == 2)
        QVERIFY(QDir().mkpath(path));
    const QString link = dir_->filePath(QStringLiteral("link.jpg"));
    if (how == 3) {
        // The file keeps its data under link.jpg when the first name is removed: its link count
        // falls from 2 to 1, not to 0. The reference must still report it gone, so a remaining
        // link is not enough to count as present.
        QVERIFY(::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()) == 0);
    }
    auto ref = FileReference::create(path);
    QVERIFY(ref);
    switch (how) {
    case 0: QVERIFY(QFile::remove(path)); break;
    case 1: {
        const QString replacement = makeFile(QStringLiteral("new.jpg"));
        // The plain rename call replaces an existing target, which QFile::rename refuses to do.
        // The path exists throughout, but afterwards names a different file.
        QVERIFY(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(path).constData()) == 0);
        break;
    }
    case 2: QVERIFY(QDir().rmdir(path)); break;
    case 3: QVERIFY(QFile::remove(path)); break;
    }
    QVERIFY(ref->isGone());
    QVERIFY(ref->currentPath().isNull());
}

void FilesTest::missingPath()
{
    QVERIFY(!FileReference::create(dir_->filePath(QStringLiteral("none.jpg"))));
    QVERIFY(!FileReference::create(QString()));
}

void FilesTest::withoutDescriptors()
{
    // Out of descriptors, a reference still names the file while it stays.
    const QString path = makeFile(QStringLiteral("photo.jpg"));
    struct rlimit saved {};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
    auto first = FileReference::create(path);   // raises the soft limit once
    QVERIFY(first);
    struct rlimit raised {};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &raised) == 0);
    QCOMPARE(raised.rlim_cur, raised.rlim_max);

    std::vector<int> held;
    // Only the soft limit is lowered, so it can be put back without privileges. This comes after
    // the first create has done its one raise; a raise during the second create would undo the
    // shortage.
    struct rlimit tight = raised;
    tight.rlim_cur = 64;
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &tight) == 0);
    // Takes every descriptor still free below the limit: with 10 of the 64 in use, 54 are opened
    // and the next open fails.
    for (;;) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            break;
        held.push_back(fd);
    }
    // Has to be registered before the create that warns. Qt Test also fails the test if the
    // message never comes, so this proves the shortage was really met.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("out of file descriptors")));
    auto ref = FileReference::create(path);
    // Descriptors and limit are restored before ref is checked, because a failing QVERIFY returns
    // at once and would leave later tests without descriptors.
    for (int fd : held)
        ::close(fd);
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &raised) == 0);
    QVERIFY(ref);
    QCOMPARE(ref->currentPath(), path);
    QVERIFY(QFile::remove(path));
    makeFile(QStringLiteral("photo.jpg"));   // another file at the same path
    QVERIFY(ref->isGone());
    QVERIFY(first->isGone());
}

void FilesTest::bookmarkRoundTrip()
{
    QVERIFY(QDir().mkpath(dir_->filePath(QStringLiteral("Downloads/Photos"))));
    const QString folder = QFileInfo(dir_->filePath(QStringLiteral("Downloads/Photos"))).canonicalFilePath();
    // Starts as a real error, and stale below starts as true, so the checks show that success
    // clears both.
    Error error(QStringLiteral("stale"), 1);
    // A path given in another spelling records the folder itself.
    const QByteArray data = Bookmark::create(dir_->filePath(QStringLiteral("Downloads/./Photos/")), &error);
    QVERIFY(!data.isEmpty());
    QVERIFY(error.isNull());
    bool stale = true;
    QCOMPARE(Bookmark::resolve(data, &stale, &error), folder);
    QVERIFY(!stale);
    QVERIFY(error.isNull());
    QCOMPARE(Bookmark::resolve(data), folder);
}

void FilesTest::bookmarkOfGoneFolder()
{
    const QString folder = dir_->filePath(QStringLiteral("Album"));
    QVERIFY(QDir().mkpath(folder));
    const QByteArray data = Bookmark::create(folder);
    QVERIFY(QDir(folder).removeRecursively());
    Error error;
    bool stale = true;
    QVERIFY(Bookmark::resolve(data, &stale, &error).isNull());
    // A failed resolve sets stale to false: the flag only qualifies a path that was returned.
    QVERIFY(!stale);
    QCOMPARE(error.domain(), ErrorDomain::Cocoa);
    QCOMPARE(error.code(), 4);
    QVERIFY(error.localizedDescription().contains(QStringLiteral("Album")));

    // Not a folder: no bookmark.
    const QString file = makeFile(QStringLiteral("file.txt"));
    QVERIFY(Bookmark::create(file, &error).isEmpty());
    QVERIFY(!error.isNull());
    QVERIFY(Bookmark::create(dir_->filePath(QStringLiteral("missing")), &error).isEmpty());
    QVERIFY(!error.isNull());

    // A file standing where the folder was is not the folder.
    const QString place = dir_->filePath(QStringLiteral("Place"));
    QVERIFY(QDir().mkpath(place));
    const QByteArray placeData = Bookmark::create(place);
    QVERIFY(QDir().rmdir(place));
    makeFile(QStringLiteral("Place"));
    QVERIFY(Bookmark::resolve(placeData, nullptr, &error).isNull());
    QCOMPARE(error.code(), 4);
}

void FilesTest::bookmarkReplacedFolderIsStale()
{
    const QString folder = dir_->filePath(QStringLiteral("Album"));
    QVERIFY(QDir().mkpath(folder));
    const QByteArray data = Bookmark::create(folder);
    // Renaming keeps the original folder alive, so the new one cannot receive its inode number.
    // The bookmark answers with the new folder at the old path, not with Old.
    QVERIFY(QDir().rename(folder, dir_->filePath(QStringLiteral("Old"))));
    QVERIFY(QDir().mkpath(folder));
    bool stale = false;
    Error error;
    QCOMPARE(Bookmark::resolve(data, &stale, &error), QFileInfo(folder).canonicalFilePath());
    QVERIFY(stale);
    QVERIFY(error.isNull());
}

void FilesTest::bookmarkReplacedByLinkIsStale_data()
{
    QTest::addColumn<QString>("swapped");   // what becomes a link to another folder
    QTest::newRow("the folder") << QStringLiteral("Parent/Album");
    QTest::newRow("a folder above it") << QStringLiteral("Parent");
}

void FilesTest::bookmarkReplacedByLinkIsStale()
{
    // Someone who can write the folder above puts a link where the chosen
    // folder was, to the same folder or to any other: not the folder chosen.
    QFETCH(QString, swapped);
    const QString folder = dir_->filePath(QStringLiteral("Parent/Album"));
    QVERIFY(QDir().mkpath(folder));
    const QByteArray data = Bookmark::create(folder);
    const QString moved = dir_->filePath(QStringLiteral("Moved"));
    QVERIFY(QDir().rename(dir_->filePath(swapped), moved));
    // With "Parent" swapped, Parent becomes a link to Moved, so Parent/Album still reaches the
    // very same folder. It must be stale all the same.
    QVERIFY(QFile::link(moved, dir_->filePath(swapped)));
    bool stale = false;
    Error error;
    // The expected path is absolute, not canonical: a canonical one would follow the link into
    // Moved, while resolve keeps the recorded path.
    QCOMPARE(Bookmark::resolve(data, &stale, &error), QFileInfo(dir_->filePath(QStringLiteral("Parent/Album"))).absoluteFilePath());
    QVERIFY(stale);
}

void FilesTest::bookmarkRejectsOtherData_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("garbage") << QByteArray("\x01\x02garbage", 9);
    QTest::newRow("other json") << QByteArray(R"({"path":"/tmp"})");
    // Has the kind and version that the row above lacks, but its path has no leading slash and
    // would depend on the working folder.
    QTest::newRow("relative path") << QByteArray(R"({"kind":"org.pelorin.bookmark","version":1,"path":"tmp"})");
    QTest::newRow("array") << QByteArray("[1,2]");
}

void FilesTest::bookmarkRejectsOtherData()
{
    QFETCH(QByteArray, data);
    Error error;
    bool stale = true;
    QVERIFY(Bookmark::resolve(data, &stale, &error).isNull());
    QVERIFY(!stale);
    QCOMPARE(error.domain(), ErrorDomain::Cocoa);
    // Data that is no bookmark gives 259, while a bookmark whose folder is gone gives 4, so a
    // caller can tell them apart.
    QCOMPARE(error.code(), 259);
}

void FilesTest::accessIsCounted()
{
    const QString folder = dir_->path();
    QCOMPARE(Bookmark::accessCount(folder), 0);
    QVERIFY(Bookmark::startAccessingSecurityScopedResource(folder));
    QVERIFY(Bookmark::startAccessingSecurityScopedResource(folder));
    QCOMPARE(Bookmark::accessCount(folder), 2);
    // Another spelling of the same folder counts for it.
    QCOMPARE(Bookmark::accessCount(folder + QStringLiteral("/./")), 2);
    // The count goes from 2 to 1 here, through another spelling, and to 0 with the next call. One
    // more stop only warns and leaves it at 0, never below.
    Bookmark::stopAccessingSecurityScopedResource(folder + QStringLiteral("/."));
    Bookmark::stopAccessingSecurityScopedResource(folder);
    QCOMPARE(Bookmark::accessCount(folder), 0);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("stopped more often than started")));
    Bookmark::stopAccessingSecurityScopedResource(folder);
    QCOMPARE(Bookmark::accessCount(folder), 0);
    QVERIFY(!Bookmark::startAccessingSecurityScopedResource(QString()));
}

// Runs with a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(FilesTest)
#include "tst_files.moc"
