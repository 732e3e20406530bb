/*
 * Checks where the application's folders lie and how a directory is made ready for writing. The
 * folder tests compare each path with the QStandardPaths location it is built on; the creation
 * tests look at the boolean result together with the number of error handler calls. An existing or
 * newly made directory gives true and no call, a regular file at the path itself gives false and
 * no call, and a refused creation or an empty path gives false and one call. Tests that write do
 * so in a temporary directory of their own.
 */
#include <QtTest>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "downloads/PLFolderUtilities.h"
#include "foundation/Bundle.h"

using platform::Error;

class TestFolderUtilities : public QObject {
    Q_OBJECT

    static QString fileContents(const QString& path)
    {
        // A file that cannot be opened reads as an empty string, so comparing with non-empty text
        // also fails when the file is gone.
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private Q_SLOTS:
    void folders()
    {
        const QString identifier = platform::Bundle::mainBundle().bundleIdentifier();
        // With an empty identifier the expected path would be the shared cache directory itself,
        // so that case is ruled out first.
        QVERIFY(!identifier.isEmpty());
        // The generic location is used with the identifier added by hand; CacheLocation would
        // append Qt's own organisation and application names. The downloads folder below gets no
        // subfolder at all.
        QCOMPARE(PLFolderUtilities::userCachesFolder(),
                 QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/" + identifier);
        QCOMPARE(PLFolderUtilities::userDownloadsFolder(),
                 QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
        QCOMPARE(PLFolderUtilities::userApplicationSupportFolder(),
                 QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Pelorin");
        QCOMPARE(PLFolderUtilities::userPicturesFolder(),
                 QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + "/Pelorin");
        // Every folder lies in the test's own home, and nothing was created.
        const QString home = QDir::homePath();
        // The slash after the home path keeps a sibling such as /home/ab2 from passing as part of
        // /home/ab.
        for (const QString& folder : {PLFolderUtilities::userCachesFolder(), PLFolderUtilities::userDownloadsFolder(),
                                      PLFolderUtilities::userApplicationSupportFolder(),
                                      PLFolderUtilities::userPicturesFolder()})
            QVERIFY2(folder.startsWith(home + "/"), qPrintable(folder));
        // Asking for a path must not create it. This holds only in a home where nothing has made
        // these folders before.
        QVERIFY(!QFileInfo::exists(PLFolderUtilities::userCachesFolder()));
        QVERIFY(!QFileInfo::exists(PLFolderUtilities::userPicturesFolder()));
    }

    void foldersFollowThePlatform()
    {
        // Nothing is cached: a changed cache home shows at the next call.
        QTemporaryDir elsewhere;
        const QByteArray old = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", elsewhere.path().toLocal8Bit());
        const QString moved = PLFolderUtilities::userCachesFolder();
        // The variable is put back before the checks, because a failing QVERIFY leaves the slot at
        // once and would pass the changed cache home on to later tests. If it was unset it comes
        // back empty, which QStandardPaths treats the same way.
        qputenv("XDG_CACHE_HOME", old);
        QVERIFY(moved.startsWith(elsewhere.path() + "/"));
        QVERIFY(!PLFolderUtilities::userCachesFolder().startsWith(elsewhere.path()));
    }

    void existingDirectory()
    {
        QTemporaryDir dir;
        QFile marker(dir.filePath("keep.txt"));
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.write("keep");
        marker.close();
        int calls = 0;
        QVERIFY(PLFolderUtilities::createWritableDirectoryAtPathIfRequired(dir.path(), [&](const Error&) { ++calls; }));
        QCOMPARE(calls, 0);
        // The listing shows both that the directory was not made anew and that no visible trial
        // file stayed behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"keep.txt"});
    }

    void regularFileInTheWay()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("photo.jpg");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("JPEG bytes");
        file.close();
        int calls = 0;
        // This refusal does not reach the handler, so a caller has to look at the return value and
        // cannot rely on the handler alone.
        QVERIFY(!PLFolderUtilities::createWritableDirectoryAtPathIfRequired(path, [&](const Error&) { ++calls; }));
        QCOMPARE(calls, 0);
        QVERIFY(QFileInfo(path).isFile());
        QCOMPARE(fileContents(path), QStringLiteral("JPEG bytes"));
    }

    void missingParentsAreMade()
    {
        QTemporaryDir dir;
        // Four levels are missing, and one name has a space, which must arrive on disk as it is
        // written here.
        const QString path = dir.filePath("a/b/c d/Pelorin");
        int calls = 0;
        auto handler = [&](const Error&) { ++calls; };
        QVERIFY(PLFolderUtilities::createWritableDirectoryAtPathIfRequired(path, handler));
        QVERIFY(QFileInfo(path).isDir());
        // The second call finds the folder the first one made.
        QVERIFY(PLFolderUtilities::createWritableDirectoryAtPathIfRequired(path, handler));
        QCOMPARE(calls, 0);
    }

    void refusedCreationReportsOnce()
    {
        // A regular file as a parent refuses the creation even for root.
        QTemporaryDir dir;
        const QString parent = dir.filePath("notAFolder");
        QFile file(parent);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString path = parent + "/Downloads/Pelorin";
        QList<Error> errors;
        QVERIFY(!PLFolderUtilities::createWritableDirectoryAtPathIfRequired(path, [&](const Error& e) { errors << e; }));
        // One failed request gives one error, although two levels were missing below the file.
        QCOMPARE(errors.size(), 1);
        const Error& error = errors.first();
        QCOMPARE(error.domain(), platform::ErrorDomain::Cocoa);
        QVERIFY(error.localizedDescription().contains("Pelorin"));
        QVERIFY(!error.localizedFailureReason().isEmpty());
        // The error names the whole path that was asked for, not the parent that stood in the way.
        QCOMPARE(error.userInfo().value(platform::ErrorKey::FilePath).toString(), path);
        QVERIFY(error.underlyingError().has_value());
        // The underlying error carries the system's errno value.
        QCOMPARE(error.underlyingError()->code(), qint64(ENOTDIR));
        QVERIFY(QFileInfo(parent).isFile());
        // Without a handler the failure is still a plain false.
        QVERIFY(!PLFolderUtilities::createWritableDirectoryAtPathIfRequired(path, {}));
    }

    void emptyPath()
    {
        int calls = 0;
        QVERIFY(!PLFolderUtilities::createWritableDirectoryAtPathIfRequired(QString(), [&](const Error& e) {
            ++calls;
            // A QVERIFY inside the lambda returns from the lambda only, though the failure is
            // still recorded. The count is raised before it, so the call is counted either way.
            QVERIFY(!e.isNull());
        }));
        QCOMPARE(calls, 1);
    }
};

QTEST_GUILESS_MAIN(TestFolderUtilities)
#include "tst_folderutilities.moc"
