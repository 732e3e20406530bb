#include "appkit/Workspace.h"
#include "support/FakeTools.h"
#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <QScopeGuard>

#include <clocale>

using namespace platform;

namespace {
// A name that would do harm if it ever reached a shell.
const QString kHostileName = QStringLiteral("a b 'c' \"d\" $(touch PWNED) `touch PWNED2`; rm -rf x;\nline %3A %20 \\ é.jpg");

// Writes a small file and returns its full path. The content is no real picture, so a test built
// on it shows that the file's name and existence matter, not that it can be decoded.
QString makeImage(const QTemporaryDir& dir, const QString& name)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("not really a jpeg");
    return path;
}

// Undoes GVariant's text form of a string.
QString fromGVariantString(QString text)
{
    // The length is checked first because front() and back() need a non-empty string, and a lone
    // quote would otherwise count as both the opening and the closing one. Text that isn't quoted
    // gives an empty string, which then fails the caller's comparison with the real path.
    if (text.size() < 2 || !(text.startsWith(u'\'') || text.startsWith(u'"')) || text.back() != text.front())
        return QString();
    text = text.mid(1, text.size() - 2);
    QString out;
    // A backslash is dropped and the character after it is kept as it stands, so 'it\'s' gives
    // it's and a doubled backslash gives one. Letter escapes aren't translated: \n would give a
    // plain n.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\\' && i + 1 < text.size())
            ++i;
        out += text[i];
    }
    return out;
}
} // namespace

// Records calls made over D-Bus. The class info sets the interface name that callers must use;
// without it Qt would derive one from the class name. Each call adds one list, so the number of
// calls and the URIs within a call can be checked separately.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QList<QStringList> shown;
public Q_SLOTS:
    void ShowItems(const QStringList& uris, const QString&) { shown << uris; }
};

// Keeps each script it is sent and answers with an empty string, without running anything. Its
// slot runs in plasmaThread_, so the test should touch scripts only while no call is under way.
class FakePlasmaShell : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.PlasmaShell")
public:
    QStringList scripts;
public Q_SLOTS:
    QString evaluateScript(const QString& script) { scripts << script; return QString(); }
};

// Receives the file URLs that QDesktopServices would otherwise pass to a real program on the
// machine.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }
};

// Qt Test runs the private slots in the order they are declared, with initTestCase first and
// cleanupTestCase last. A slot ending in _data fills the table of rows for the test of the same
// name.
class TestWorkspaceDesktop : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void gnomeGetsTheFileURLAsOneArgument_data();
    void gnomeGetsTheFileURLAsOneArgument();
    void gnomeWithTheRealGsettings();
    void xfceSetsEveryWorkspaceOfTheMonitor();
    void xfceCreatesThePropertyWhenNoneExists();
    void xfceWithTheRealXfconf();
    void plasmaGetsThePathAsAJsonString();
    void errors_data();
    void errors();
    void selectFileShowsItemThenFallsBackToFolder();
    void findsApplicationsByIdentifier();

private:
    PrivateBus bus_;
    QTemporaryDir images_;
    // Full path of the image named kHostileName. The name holds a literal %3A, which a URL has to
    // carry as %253A; decoding it twice would give a colon and fail the comparisons.
    QString hostile_;
    FakeTools tools_;
    FakeFileManager fileManager_;
    FakePlasmaShell plasma_;
    QThread plasmaThread_;   // Plasma answers from a process (here a thread) of its own
    UrlCatcher catcher_;
};

void TestWorkspaceDesktop::initTestCase()
{
    QVERIFY(bus_.start());
    QDBusConnection server = QDBusConnection::connectToBus(bus_.address(), "server");
    QVERIFY(server.isConnected());
    // The slot runs in the thread its object belongs to. If that were the main thread, a caller
    // blocking there for the reply would keep the slot from running and could get no answer.
    plasma_.moveToThread(&plasmaThread_);
    plasmaThread_.start();
    QVERIFY(server.registerObject("/PlasmaShell", &plasma_, QDBusConnection::ExportAllSlots));
    QVERIFY(server.registerObject("/org/freedesktop/FileManager1", &fileManager_, QDBusConnection::ExportAllSlots));
    QVERIFY(!Screen::screens().isEmpty());
    hostile_ = makeImage(images_, kHostileName);
    // The touch commands in the hostile name use relative paths, so a shell started from here
    // would leave its files in this folder, where cleanupTestCase looks for them.
    QDir::setCurrent(images_.path());
    QDesktopServices::setUrlHandler("file", &catcher_, "open");
}

void TestWorkspaceDesktop::cleanupTestCase()
{
    // Nothing in the names ever ran.
    QVERIFY(!QFile::exists(images_.filePath("PWNED")));
    QVERIFY(!QFile::exists(images_.filePath("PWNED2")));
    QDesktopServices::unsetUrlHandler("file");
    plasmaThread_.quit();
    plasmaThread_.wait();
}

void TestWorkspaceDesktop::gnomeGetsTheFileURLAsOneArgument_data()
{
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<bool>("hasDarkKey");
    // The rows cover a plain name, a colon-separated list with GNOME as its second entry, and a
    // name in lower case. Only the middle row lacks the dark key.
    QTest::newRow("GNOME 42") << "GNOME" << true;
    QTest::newRow("ubuntu:GNOME, older") << "ubuntu:GNOME" << false;
    QTest::newRow("Budgie, lower case") << "budgie" << true;
}

void TestWorkspaceDesktop::gnomeGetsTheFileURLAsOneArgument()
{
    QFETCH(QString, desktop);
    QFETCH(bool, hasDarkKey);
    qputenv("XDG_CURRENT_DESKTOP", desktop.toUtf8());
    tools_.clearLogs("gsettings");
    // The fake answers list-keys with the keys this row should have. The closing exit 0 is needed
    // because the bracket test fails for other commands, and that status would otherwise be
    // reported as the tool's failure.
    tools_.install("gsettings", hasDarkKey ? "[ \"$1\" = list-keys ] && printf 'color-shading-type\\npicture-uri\\npicture-uri-dark\\n'; exit 0"
                                           : "[ \"$1\" = list-keys ] && printf 'picture-uri\\n'; exit 0");
    Error error;
    QVERIFY(Workspace::setDesktopImageURL(QUrl::fromLocalFile(hostile_), Screen::screens().first(), {}, &error));
    QVERIFY(error.isNull());

    const QList<QStringList> runs = tools_.runs("gsettings");
    QStringList keysSet;
    for (const QStringList& run : runs) {
        if (run.value(0) != "set")
            continue;
        // Four arguments are set, the schema, the key and the value. Had the address been split at
        // its spaces, there would be more.
        QCOMPARE(run.size(), 4);
        QCOMPARE(run[1], QStringLiteral("org.gnome.desktop.background"));
        keysSet << run[2];
        QCOMPARE(QUrl(fromGVariantString(run[3])).toLocalFile(), hostile_);
    }
    const QStringList expected = hasDarkKey ? QStringList { "picture-uri", "picture-uri-dark" } : QStringList { "picture-uri" };
    // The comparison covers order as well: picture-uri has to be set before picture-uri-dark, and
    // the dark key not at all when the tool didn't list it.
    QCOMPARE(keysSet, expected);
}

// The real gsettings, on its key-file back end in the test's own home,
// reads the value back as the picture's address.
void TestWorkspaceDesktop::gnomeWithTheRealGsettings()
{
    // The fake goes first, so that the search below is for the installed tool.
    tools_.remove("gsettings");
    const QString gsettings = QStandardPaths::findExecutable("gsettings");
    if (gsettings.isEmpty())
        QSKIP("gsettings is not installed");
    // Having the tool isn't enough: list-keys fails when the schema is missing, and then there is
    // nothing to set.
    QProcess probe;
    probe.start(gsettings, { "list-keys", "org.gnome.desktop.background" });
    if (!probe.waitForFinished() || probe.exitCode() != 0)
        QSKIP("the GNOME desktop schemas are not installed");
    // Child processes inherit this, so both the tool started by Workspace and the one reading back
    // here use the same store. It is unset at the end for the tests that follow.
    qputenv("GSETTINGS_BACKEND", "keyfile");
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    Error error;
    QVERIFY2(Workspace::setDesktopImageURL(QUrl::fromLocalFile(hostile_), Screen::screens().first(), {}, &error),
             qPrintable(error.localizedDescription()));
    for (const char* key : { "picture-uri", "picture-uri-dark" }) {
        QProcess get;
        get.start(gsettings, { "get", "org.gnome.desktop.background", key });
        QVERIFY(get.waitForFinished());
        const QString value = QString::fromUtf8(get.readAllStandardOutput()).trimmed();
        if (value.isEmpty() && QLatin1String(key) == QLatin1String("picture-uri-dark"))
            continue;   // an older GNOME
        QCOMPARE(QUrl(fromGVariantString(value)).toLocalFile(), hostile_);
    }
    qunsetenv("GSETTINGS_BACKEND");
}

void TestWorkspaceDesktop::xfceSetsEveryWorkspaceOfTheMonitor()
{
    qputenv("XDG_CURRENT_DESKTOP", "XFCE");
    const Screen screen = Screen::screens().first();
    const QByteArray monitor = "monitor" + screen.name().toUtf8();
    tools_.clearLogs("xfconf-query");
    // The listing holds four properties: last-image for workspaces 0 and 1 of this monitor, an
    // image-style, and a last-image of another monitor. Only the first two may be changed, so
    // three runs are expected: one to list and two to set.
    tools_.install("xfconf-query", "[ \"$3\" = -l ] && printf '/backdrop/screen0/" + monitor + "/workspace0/last-image\\n"
                   "/backdrop/screen0/" + monitor + "/workspace0/image-style\\n/backdrop/screen0/" + monitor + "/workspace1/last-image\\n"
                   "/backdrop/screen0/monitorOTHER-9/workspace0/last-image\\n'; exit 0");
    Error error;
    QVERIFY(Workspace::setDesktopImageURL(QUrl::fromLocalFile(hostile_), screen, {}, &error));
    const QList<QStringList> runs = tools_.runs("xfconf-query");
    QCOMPARE(runs.size(), 3);
    QCOMPARE(runs[0], (QStringList { "-c", "xfce4-desktop", "-l" }));
    QCOMPARE(runs[1], (QStringList { "-c", "xfce4-desktop", "-p", "/backdrop/screen0/" + monitor + "/workspace0/last-image", "-s", hostile_ }));
    QCOMPARE(runs[2], (QStringList { "-c", "xfce4-desktop", "-p", "/backdrop/screen0/" + monitor + "/workspace1/last-image", "-s", hostile_ }));
}

void TestWorkspaceDesktop::xfceCreatesThePropertyWhenNoneExists()
{
    qputenv("XDG_CURRENT_DESKTOP", "XFCE");
    const Screen screen = Screen::screens().first();
    tools_.clearLogs("xfconf-query");
    // The listing succeeds but is empty, so the second run has to create the property itself, with
    // -n and an explicit type, on workspace 0.
    tools_.install("xfconf-query", "exit 0");
    Error error;
    QVERIFY(Workspace::setDesktopImageURL(QUrl::fromLocalFile(hostile_), screen, {}, &error));
    const QList<QStringList> runs = tools_.runs("xfconf-query");
    QCOMPARE(runs.size(), 2);
    QCOMPARE(runs[1], (QStringList { "-c", "xfce4-desktop", "-p", "/backdrop/screen0/monitor" + screen.name() + "/workspace0/last-image",
                                     "-n", "-t", "string", "-s", hostile_ }));

    // From here every call fails, the listing included. What the tool wrote to its error output
    // must turn up in the error's description.
    tools_.install("xfconf-query", "echo 'Property cannot be set' >&2; exit 1");
    QVERIFY(!Workspace::setDesktopImageURL(QUrl::fromLocalFile(hostile_), screen, {}, &error));
    QVERIFY2(error.localizedDescription().contains("Property cannot be set"), qPrintable(error.localizedDescription()));
}

// The real xfconf-query and its settings daemon on the private bus: the
// monitor's property is made, then changed, and reads back as the path.
void TestWorkspaceDesktop::xfceWithTheRealXfconf()
{
    tools_.remove("xfconf-query");
    const QString query = QStandardPaths::findExecutable("xfconf-query");
    const QString daemonPath = "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd";
    // The daemon is looked for at one fixed path, so the test is skipped on systems that keep it
    // elsewhere.
    if (query.isEmpty() || !QFileInfo(daemonPath).isExecutable())
        QSKIP("xfconf is not installed");
    QProcess daemon;
    daemon.start(daemonPath, {});
    QVERIFY(daemon.waitForStarted());
    // A started process hasn't necessarily claimed its bus name yet, so the test waits for the
    // name before using the service.
    QTRY_VERIFY(QDBusConnection::sessionBus().interface()->isServiceRegistered("org.xfce.Xfconf"));
    qputenv("XDG_CURRENT_DESKTOP", "XFCE");
    // Under the plain C locale the tool must still get the non-ASCII name.
    const QByteArray savedLocale = setlocale(LC_ALL, nullptr);
    const QByteArray savedLcAll = qgetenv("LC_ALL");
    // An empty LC_ALL and an unset one both read back as an empty array, so whether it was set is
    // remembered separately.
    const bool hadLcAll = qEnvironmentVariableIsSet("LC_ALL");
    // The variable reaches child processes, while setlocale changes this process; both are needed
    // to put the whole path under the C locale.
    qputenv("LC_ALL", "C");
    setlocale(LC_ALL, "C");
    // A failed QVERIFY returns from the function at once, and the guard restores the locale on
    // that way out too.
    auto restoreLocale = qScopeGuard([&] {
        setlocale(LC_ALL, savedLocale.constData());
        if (hadLcAll)
            qputenv("LC_ALL", savedLcAll);
        else
            qunsetenv("LC_ALL");
    });
    const Screen screen = Screen::screens().first();
    const QString property = "/backdrop/screen0/monitor" + screen.name() + "/workspace0/last-image";
    const QString other = makeImage(images_, "-second; picture.png");
    for (const QString& path : { hostile_, other }) {
        Error error;
        QVERIFY2(Workspace::setDesktopImageURL(QUrl::fromLocalFile(path), screen, {}, &error),
                 qPrintable(error.localizedDescription()));
        QProcess get;
        // Read back in UTF-8 whatever the test's own locale is.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // LC_ALL overrides LC_CTYPE, so it has to go before the UTF-8 setting below can count.
        environment.remove("LC_ALL");
        environment.insert("LC_CTYPE", "C.UTF-8");
        get.setProcessEnvironment(environment);
        get.start(query, { "-c", "xfce4-desktop", "-p", property });
        QVERIFY(get.waitForFinished());
        // Just the final newline printed by the tool is cut off, leaving the newline inside the
        // hostile name alone.
        QCOMPARE(QString::fromUtf8(get.readAllStandardOutput()).chopped(1), path);
    }
    daemon.terminate();
    QVERIFY(daemon.waitForFinished());
}

void TestWorkspaceDesktop::plasmaGetsThePathAsAJsonString()
{
    qputenv("XDG_CURRENT_DESKTOP", "KDE");
    // This opens no new connection: it looks up the one initTestCase made under that name, where
    // the fake objects are already registered. Claiming the service name makes Plasma appear to be
    // running.
    QDBusConnection server("server");
    QVERIFY(server.registerService("org.kde.plasmashell"));
    plasma_.scripts.clear();
    Error error;
    QVERIFY2(Workspace::setDesktopImageURL(QUrl::fromLocalFile(hostile_), Screen::screens().first(), {}, &error),
             qPrintable(error.localizedDescription()));
    QCOMPARE(plasma_.scripts.size(), 1);
    const QString script = plasma_.scripts.first();
    // The path stands in exactly one place, as a JSON string that reads back to it.
    const QRegularExpression line("^var image = (.*);$", QRegularExpression::MultilineOption);
    const auto match = line.match(script);
    QVERIFY(match.hasMatch());
    const QJsonDocument literal = QJsonDocument::fromJson("[" + match.captured(1).toUtf8() + "]");
    QVERIFY(literal.isArray());
    QCOMPARE(QUrl(literal.array().at(0).toString()).toLocalFile(), hostile_);
    QVERIFY(!script.contains("$(touch PWNED)"));   // only percent-encoded inside the literal
    const QRect frame = Screen::screens().first().frame();
    QVERIFY(script.contains(QStringLiteral("width: %1, height: %2").arg(frame.width()).arg(frame.height())));

    // With the name given up, the same call has to fail and mention Plasma.
    QVERIFY(server.unregisterService("org.kde.plasmashell"));
    QVERIFY(!Workspace::setDesktopImageURL(QUrl::fromLocalFile(hostile_), Screen::screens().first(), {}, &error));
    QVERIFY(error.localizedDescription().contains("Plasma"));
}

void TestWorkspaceDesktop::errors_data()
{
    QTest::addColumn<QByteArray>("desktop");
    QTest::addColumn<QUrl>("image");
    QTest::addColumn<qint64>("code");
    QTest::addColumn<QString>("text");
    const QUrl good = QUrl::fromLocalFile(makeImage(images_, "good.jpg"));
    // In the first two rows the picture exists and the desktop is at fault; in the last two the
    // desktop is known and the picture is at fault.
    QTest::newRow("unknown desktop") << QByteArray("sway") << good << qint64(3328) << "this desktop (sway)";
    QTest::newRow("no desktop named") << QByteArray() << good << qint64(3328) << "not known";
    QTest::newRow("missing file") << QByteArray("GNOME") << QUrl::fromLocalFile(images_.filePath("gone.jpg")) << qint64(4) << "gone.jpg";
    QTest::newRow("web address") << QByteArray("GNOME") << QUrl("https://example.org/a.jpg") << qint64(262) << "file";
}

void TestWorkspaceDesktop::errors()
{
    QFETCH(QByteArray, desktop);
    QFETCH(QUrl, image);
    QFETCH(qint64, code);
    QFETCH(QString, text);
    qputenv("XDG_CURRENT_DESKTOP", desktop);
    tools_.clearLogs("gsettings");
    Error error;
    QVERIFY(!Workspace::setDesktopImageURL(image, Screen::screens().first(), {}, &error));
    QCOMPARE(error.code(), code);
    QVERIFY2(error.localizedDescription().contains(text), qPrintable(error.localizedDescription()));
    // The refusal must come before any tool is started. Clearing the log above keeps runs from
    // earlier tests out of this check.
    QVERIFY(tools_.runs("gsettings").isEmpty());
}

void TestWorkspaceDesktop::selectFileShowsItemThenFallsBackToFolder()
{
    QDBusConnection server("server");
    QVERIFY(server.registerService("org.freedesktop.FileManager1"));
    QVERIFY(Workspace::selectFile(hostile_));
    // The fake file manager lives in the test's own thread, so its slot needs this event loop to
    // turn. A plain QCOMPARE could look before the call has arrived.
    QTRY_COMPARE(fileManager_.shown.size(), 1);
    QCOMPARE(fileManager_.shown.first().size(), 1);
    QCOMPARE(QUrl(fileManager_.shown.first().first()).toLocalFile(), hostile_);
    // The folder is opened only as a fallback, so nothing may have reached the catcher yet.
    QVERIFY(catcher_.opened.isEmpty());

    // No file manager on the bus: the folder opens.
    QVERIFY(server.unregisterService("org.freedesktop.FileManager1"));
    QVERIFY(Workspace::selectFile(hostile_));
    QTRY_COMPARE(catcher_.opened.size(), 1);
    QCOMPARE(catcher_.opened.first(), QUrl::fromLocalFile(images_.path()));

    QVERIFY(!Workspace::selectFile(images_.filePath("does not exist.jpg")));
}

void TestWorkspaceDesktop::findsApplicationsByIdentifier()
{
    QTemporaryDir data;
    const QString home = data.filePath("home"), system = data.filePath("system");
    QDir().mkpath(home + "/applications");
    QDir().mkpath(system + "/applications/vendor");
    // The folder name contains a space, so the Exec lines need quotes and the lookup has to take
    // them off to return this path.
    const QString program = data.filePath("bin dir/keynote");
    QDir().mkpath(data.filePath("bin dir"));
    QFile exe(program);
    QVERIFY(exe.open(QIODevice::WriteOnly));
    exe.write("#!/bin/sh\n");
    exe.close();
    exe.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // The file is closed when the local QFile goes out of scope, so the text is written out before
    // the lookups begin.
    auto write = [](const QString& path, const QByteArray& text) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(text);
    };
    const QByteArray quoted = "\"" + QFile::encodeName(program) + "\"";
    write(system + "/applications/com.apple.iWork.Keynote.desktop",
          "[Desktop Entry]\nType=Application\nName=Keynote\nExec=" + quoted + " %f\n");
    // The identifier is found through a key here, not the file name, and in a subfolder. The
    // second group carries another identifier, which must not count because it belongs to an
    // action and not to the entry itself.
    write(system + "/applications/vendor/present.desktop",
          "[Desktop Entry]\nType=Application\nName=Present\nX-Bundle-Identifier=org.example.Present\nExec=" + quoted + "\n"
          "[Desktop Action new]\nX-Bundle-Identifier=wrong.group\nExec=" + quoted + "\n");
    // The entry matches by its window class, but its program doesn't exist, so the lookup has to
    // come back empty.
    write(system + "/applications/stale.desktop",
          "[Desktop Entry]\nType=Application\nStartupWMClass=org.example.Stale\nExec=/nonexistent/program\n");
    write(system + "/applications/org.example.Hidden.desktop",
          "[Desktop Entry]\nType=Application\nExec=" + quoted + "\n");
    // This has the same file name as the system entry above. The user's copy takes precedence, and
    // its Hidden=true must end the search instead of letting it go on to the system's usable one.
    write(home + "/applications/org.example.Hidden.desktop", "[Desktop Entry]\nType=Application\nHidden=true\nExec=sh\n");
    qputenv("XDG_DATA_HOME", QFile::encodeName(home));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(system));

    QCOMPARE(Workspace::absolutePathForAppBundleWithIdentifier("com.apple.iWork.Keynote"), program);
    QCOMPARE(Workspace::absolutePathForAppBundleWithIdentifier("org.example.Present"), program);
    QCOMPARE(Workspace::absolutePathForAppBundleWithIdentifier("wrong.group"), QString());
    QCOMPARE(Workspace::absolutePathForAppBundleWithIdentifier("org.example.Stale"), QString());
    QCOMPARE(Workspace::absolutePathForAppBundleWithIdentifier("org.example.Hidden"), QString());   // the user hid it
    QCOMPARE(Workspace::absolutePathForAppBundleWithIdentifier("org.example.Missing"), QString());
    QCOMPARE(Workspace::absolutePathForAppBundleWithIdentifier("../system/applications/stale"), QString());
}

// Supplies main() with an application object, which the screen calls rely on. The moc file is
// included below because the Q_OBJECT classes are defined in this source file and not in a header.
QTEST_MAIN(TestWorkspaceDesktop)
#include "tst_workspacedesktop.moc"
