#include "downloads/PLDownloadActions.h"
#include "downloads/PLFolderUtilities.h"
#include "support/FakeTools.h"
#include "support/PrivateBus.h"

#include "components/DesktopNotifier.h"
#include "foundation/Bundle.h"
#include "foundation/FileReference.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QRegularExpression>
#include <QtTest>

using namespace platform;

// A notification server of the test's own, on the private bus.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Received { QString summary, body; QVariantMap hints; int timeout = 0; };
    QList<Received> received;
public Q_SLOTS:
    // QtDBus derives the D-Bus signature from these parameter types, so they must keep the order
    // and types of the standard Notify call, including the ones ignored here. The returned id is
    // the list size after the append, so the first notification gets 1 and the id is never 0, as
    // the protocol requires.
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap& hints, int timeout)
    {
        received.append({ summary, body, hints, timeout });
        return uint(received.size());
    }
    // Body text is offered but markup is not, which fits the plain, unescaped ampersand that
    // notification() expects in the body.
    QStringList GetCapabilities() { return { "body" }; }
};

// The observer fills this by position, so the order of the fields must match the list in
// observeAlerts().
struct ShownAlert { QString message, informative; int style = -1; QStringList buttons; };

// Qt Test runs the private slots in the order they are declared, with init() and cleanup() around
// each data row. Helpers therefore have to stay out of the slots section, or they would be run as
// tests.
class TestDownloadActions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void scriptByVersion_data();
    void scriptByVersion();
    void escaping_data();
    void escaping();
    void workflowByVersion_data();
    void workflowByVersion();
    void failedCopyScriptRemovesCopy();
    void refusedVersion();
    void failedCopy();
    void goneFile();
    void withoutRunner();
    void sendWithoutKeynote();
    void sendWithKeynote();
    void displayAlertTexts_data();
    void displayAlertTexts();
    void displayAlertReturnCodes_data();
    void displayAlertReturnCodes();
    void displayAlertFromScreens();
    void notification_data();
    void notification();
    void desktopPictureFailureIsLogged();

private:
    void observeAlerts();
    QString script(const QString& name) const;
    QString stdinOf(int run) const;
    int runCount() const;
    void installRunner(const QByteArray& version, bool failPlacing = false);
    std::shared_ptr<FileReference> makeDownload(const QString& name);

    PrivateBus bus_;
    // Lives through the whole run and is not cleared by init(), so a test that counts
    // notifications must empty received first.
    NotificationServer server_;
    std::unique_ptr<FakeTools> tools_;
    std::unique_ptr<QTemporaryDir> downloads_;
    QList<ShownAlert> alerts_;
};

void TestDownloadActions::initTestCase()
{
    QVERIFY(bus_.start());
    // The server gets a named connection of its own, which needs the address of a bus that is
    // already running. The object is registered before the service name, so whoever finds the name
    // also finds an object that answers.
    QDBusConnection serverBus = QDBusConnection::connectToBus(bus_.address(), "server");
    QVERIFY(serverBus.registerObject("/org/freedesktop/Notifications", &server_, QDBusConnection::ExportAllSlots));
    QVERIFY(serverBus.registerService("org.freedesktop.Notifications"));
    // script() returns an empty string when a resource cannot be read. Without this check, a
    // missing script could compare equal to an empty stdinOf() and the test would pass for
    // nothing.
    QVERIFY(!script("KeynoteAS0").isEmpty());
    observeAlerts();
}

void TestDownloadActions::init()
{
    tools_ = std::make_unique<FakeTools>();
    // The assignment destroys the previous QTemporaryDir, which deletes the files of the previous
    // row.
    downloads_ = std::make_unique<QTemporaryDir>();
    alerts_.clear();
}

void TestDownloadActions::cleanup()
{
    // refusedVersion() checks that this folder does not exist, and other tests check that it holds
    // no files, so nothing may carry over from one test to the next.
    QDir(PLFolderUtilities::userPicturesFolder()).removeRecursively();
    // The wait runs the event loop, which lets the queued button presses of observeAlerts() close
    // alerts that are still open.
    QTRY_VERIFY(Alert::visibleAlerts().isEmpty());
    tools_.reset();
}

// Every alert is recorded and answered with its default button.
void TestDownloadActions::observeAlerts()
{
    Alert::setPresentationObserver([this](Alert* a) {
        alerts_.append({ a->messageText(), a->informativeText(), int(a->alertStyle()), a->buttonTitles() });
        // The alert may be destroyed before the timer fires; the QPointer then becomes null and
        // the press is skipped.
        QPointer<Alert> shown(a);
        // The press is queued so that the alert can finish being presented first. It also works
        // for a blocking alert, whose own event loop runs the timer.
        QTimer::singleShot(0, [shown] {
            // Pressing reports false when the alert has no button with DefaultReturn; the first
            // button is then tried by its other code.
            if (shown && !shown->pressButtonWithReturnCode(Alert::DefaultReturn))
                shown->pressButtonWithReturnCode(Alert::FirstButtonReturn);
        });
    });
}

QString TestDownloadActions::script(const QString& name) const
{
    QFile file(Bundle::mainBundle().pathForResource(name, "txt"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Runs are numbered from 1, as the fake numbers them. In the Keynote workflow, run 1 is the
// version query and run 2 the placing script. A run that has not happened gives an empty string,
// so the result can be polled.
QString TestDownloadActions::stdinOf(int run) const
{
    QFile file(tools_->path() + QStringLiteral("/stdin.%1").arg(run));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

int TestDownloadActions::runCount() const
{
    return tools_->runs("osascript").size();
}

// A stand-in for osascript: keeps each script it is given, answers the
// version script with version, and lists the pictures folder while it places
// an image (failing when told).
void TestDownloadActions::installRunner(const QByteArray& version, bool failPlacing)
{
    const QByteArray dir = QFile::encodeName(tools_->path());
    QFile versionFile(tools_->path() + "/version");
    QVERIFY(versionFile.open(QIODevice::WriteOnly));
    // The answer is kept in a file and printed with cat, so blanks and line ends in a row such as
    // "  7.0.1  \n" reach the caller unchanged.
    versionFile.write(version);
    versionFile.close();
    // The count file gives each run its number n, starting at 1. A script containing "get version"
    // gets the version and stops there, so that text must appear in KeynoteAS0 and in none of the
    // placing scripts. Other runs save the folder listing before they answer, which is how a test
    // can see a file that exists only during the run. With a version that is accepted, the
    // workflow leaves stdin.1, stdin.2 and listing.2. A failing run writes an osascript-style
    // error to stderr and exits with 1.
    tools_->install("osascript",
                    "d='" + dir + "'\n"
                    "n=$(cat \"$d/count\" 2>/dev/null || echo 0); n=$((n+1)); echo $n > \"$d/count\"\n"
                    "cat > \"$d/stdin.$n\"\n"
                    "if grep -q 'get version' \"$d/stdin.$n\"; then cat \"$d/version\"; exit 0; fi\n"
                    "ls -a '" + QFile::encodeName(PLFolderUtilities::userPicturesFolder()) + "' > \"$d/listing.$n\" 2>/dev/null\n"
                    + (failPlacing ? "echo '1:9: execution error: Keynote got an error: No slideshow. (-1728)' >&2; exit 1\n"
                                   : "echo placed\n"));
}

std::shared_ptr<FileReference> TestDownloadActions::makeDownload(const QString& name)
{
    QFile file(downloads_->filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return nullptr;
    // The space after the last escape ends it; a hex digit in that place would be read as part of
    // the escape.
    file.write("\xff\xd8\xff\xe0 not much of a photo");
    // Closing writes the buffered bytes to disk before the reference to the file is made.
    file.close();
    return FileReference::create(file.fileName());
}

// An empty script name means that the version is refused. The rows mark the edges: 6.1 is refused,
// 6.2 up to 7.0.1 use KeynoteAS2, and 5.3, 8.0, 10.1 and an unknown version use KeynoteAS1.
void TestDownloadActions::scriptByVersion_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("script");
    QTest::newRow("6.0.3") << "6.0.3" << QString();
    QTest::newRow("6.1") << "6.1" << QString();
    QTest::newRow("6.2") << "6.2" << "KeynoteAS2";
    QTest::newRow("6.5") << "6.5" << "KeynoteAS2";
    QTest::newRow("7.0.1") << "7.0.1" << "KeynoteAS2";
    QTest::newRow("5.3") << "5.3" << "KeynoteAS1";
    QTest::newRow("8.0") << "8.0" << "KeynoteAS1";
    QTest::newRow("10.1") << "10.1" << "KeynoteAS1";
    QTest::newRow("empty") << "" << "KeynoteAS1";
}

void TestDownloadActions::scriptByVersion()
{
    QFETCH(QString, version);
    QFETCH(QString, script);
    QCOMPARE(PLDownloadActions::keynoteScriptForVersion(version), script);
}

void TestDownloadActions::escaping_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("escaped");
    QTest::newRow("plain") << "/home/a/Sunset é.jpg" << "/home/a/Sunset é.jpg";
    QTest::newRow("double quote") << "/a/\"b\".jpg" << "/a/\\\"b\\\".jpg";
    QTest::newRow("backslash") << "/a/b\\c.jpg" << "/a/b\\\\c.jpg";
    // Backslash and quote must each be escaped once: \" becomes \\\". Escaping quotes first and
    // backslashes second would double the added backslash too and give four backslashes before a
    // bare quote.
    QTest::newRow("escaped quote stays escaped") << "/a/\\\"b" << "/a/\\\\\\\"b";
}

void TestDownloadActions::escaping()
{
    QFETCH(QString, path);
    QFETCH(QString, escaped);
    QCOMPARE(PLDownloadActions::escapedAppleScriptString(path), escaped);
}

void TestDownloadActions::workflowByVersion_data()
{
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<bool>("copyRoute");
    // The explicit QByteArray is needed because a bare literal would be stored as a QString, which
    // does not match the column type.
    QTest::newRow("6.2 with a line end") << QByteArray("6.2\n") << true;
    QTest::newRow("7.0.1") << QByteArray("  7.0.1  \n") << true;
    QTest::newRow("5.3") << QByteArray("5.3\n") << false;
    QTest::newRow("10.1") << QByteArray("10.1") << false;
}

void TestDownloadActions::workflowByVersion()
{
    QFETCH(QByteArray, version);
    QFETCH(bool, copyRoute);
    installRunner(version);
    // The name holds both characters that need escaping, so the direct route has to escape them
    // and the copy route has to avoid them.
    const auto file = makeDownload(QStringLiteral("Sun \"set\" \\ sea.jpg"));
    QVERIFY(file);
    const QString originalPath = file->currentPath();

    PLDownloadActions::runKeynoteWorkflow(file);

    // Compared without waiting: both scripts must have finished by the time runKeynoteWorkflow()
    // returns.
    QCOMPARE(runCount(), 2);
    QCOMPARE(stdinOf(1), script("KeynoteAS0"));
    const QString placing = stdinOf(2);
    if (copyRoute) {
        const QString folder = PLFolderUtilities::userPicturesFolder();
        // The copy has a hidden name with an upper-case UUID of 36 characters and keeps the
        // extension of the download. None of the original name remains, so its quotes and
        // backslash never reach the script.
        const QRegularExpression name(QStringLiteral("^\\.Pelorin-Keynote-Temp-[0-9A-F-]{36}\\.jpg$"));
        QFile listing(tools_->path() + "/listing.2");
        QVERIFY(listing.open(QIODevice::ReadOnly));
        // ls -a also lists "." and ".."; the filter leaves just the names that match the pattern.
        const QStringList entries = QString::fromUtf8(listing.readAll()).split('\n', Qt::SkipEmptyParts).filter(name);
        QCOMPARE(entries.size(), 1);   // the hidden copy exists while the script runs
        QString expected = script("KeynoteAS2");
        expected.replace("___IMG_FILENAME___", folder + '/' + entries.first());
        QCOMPARE(placing, expected);
        // QDir::Hidden is required, since the name starts with a dot and a leftover copy would
        // otherwise go unnoticed.
        QVERIFY(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());   // and is gone after it
    } else {
        QString expected = script("KeynoteAS1");
        expected.replace("___IMG_FILENAME___", PLDownloadActions::escapedAppleScriptString(originalPath));
        QCOMPARE(placing, expected);
        // The expected text above is built with the same escaping function that is being tested,
        // so the result is also compared with a literal.
        QVERIFY(placing.contains("Sun \\\"set\\\" \\\\ sea.jpg"));
    }
    QVERIFY(QFile::exists(originalPath));   // the download itself is left alone
    // An alert might be shown from the event loop after the call, so the loop runs for a moment
    // before the list is taken as empty.
    QTest::qWait(50);
    QVERIFY(alerts_.isEmpty());
}

// A script that fails on the copy route leaves no hidden copy behind: the
// copy was there while the script ran and is gone afterwards.
void TestDownloadActions::failedCopyScriptRemovesCopy()
{
    installRunner("6.5\n", true);
    const auto file = makeDownload(QStringLiteral("sea.png"));
    // Has to be announced before the call. The test also fails if the warning never comes, so this
    // checks the logging as well.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("No slideshow"));
    PLDownloadActions::runKeynoteWorkflow(file);
    QTRY_COMPARE(alerts_.size(), 1);
    QCOMPARE(alerts_.first().message, QStringLiteral("Script error"));
    // The fake reports "1:9: execution error: Keynote got an error: No slideshow. (-1728)"; the
    // position, the prefix and the error number must be stripped before the user sees it.
    QCOMPARE(alerts_.first().informative, QStringLiteral("Keynote got an error: No slideshow."));
    QCOMPARE(alerts_.first().style, int(Alert::Critical));
    QCOMPARE(runCount(), 2);
    QFile listing(tools_->path() + QStringLiteral("/listing.2"));
    QVERIFY(listing.open(QIODevice::ReadOnly));
    // The listing is matched here as one text, so ^ and $ have to apply to each line.
    // workflowByVersion() splits it into lines first and does not need the option.
    const QRegularExpression copyName(QStringLiteral("^\\.Pelorin-Keynote-Temp-[0-9A-F-]{36}\\.png$"),
                                      QRegularExpression::MultilineOption);
    QVERIFY(copyName.match(QString::fromUtf8(listing.readAll())).hasMatch());
    QVERIFY(QDir(PLFolderUtilities::userPicturesFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    QVERIFY(QFileInfo::exists(file->currentPath()));   // the download itself stays
}

// A copy that cannot be made is reported, and nothing is placed or deleted.
void TestDownloadActions::failedCopy()
{
    installRunner("6.2\n");
    // A folder stands in for the download because it exists, and so has a path, but cannot be
    // copied as a file.
    QVERIFY(QDir(downloads_->path()).mkdir("folder.jpg"));
    const auto folder = FileReference::create(downloads_->filePath("folder.jpg"));
    QVERIFY(folder);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to copy file: "));
    PLDownloadActions::runKeynoteWorkflow(folder);
    QTRY_COMPARE(alerts_.size(), 1);
    // Just the version query ran; the placing script must not start without its copy.
    QCOMPARE(runCount(), 1);
    QVERIFY(QFileInfo(downloads_->filePath("folder.jpg")).isDir());
    QVERIFY(QDir(PLFolderUtilities::userPicturesFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// A download deleted before its turn is reported instead of handing Keynote
// an empty path.
void TestDownloadActions::goneFile()
{
    installRunner("5.3\n");
    const auto file = makeDownload("gone.jpg");
    // The file is removed after the reference was made, so the reference is valid but no longer
    // leads to a file.
    QVERIFY(QFile::remove(downloads_->filePath("gone.jpg")));
    PLDownloadActions::runKeynoteWorkflow(file);
    QTRY_COMPARE(alerts_.size(), 1);
    QCOMPARE(alerts_.first().message, QStringLiteral("The downloaded file can no longer be found."));
    // Not even the version query may run, so the file has to be looked up before anything else.
    QCOMPARE(runCount(), 0);
}

// 6.1.2 lies below the 6.2 limit, so the workflow must stop after the version query with one
// critical alert.
void TestDownloadActions::refusedVersion()
{
    installRunner("6.1.2\n");
    PLDownloadActions::runKeynoteWorkflow(makeDownload("a.jpg"));
    QTRY_COMPARE(alerts_.size(), 1);
    QCOMPARE(alerts_.first().message, QStringLiteral("Incompatible Keynote version"));
    QCOMPARE(alerts_.first().informative,
             QStringLiteral("Please upgrade to Keynote 6.2 or later to use Pelorin's integration with Keynote."));
    QCOMPARE(alerts_.first().style, int(Alert::Critical));
    QCOMPARE(runCount(), 1);
    // The pictures folder must not be created for a refused version. This relies on cleanup()
    // having removed it after earlier tests.
    QVERIFY(!QDir(PLFolderUtilities::userPicturesFolder()).exists());
}

void TestDownloadActions::withoutRunner()
{
    QTemporaryDir empty;
    const QByteArray path = qgetenv("PATH");
    // With an empty folder as the whole PATH, osascript cannot be found, so starting it fails
    // instead of the script.
    qputenv("PATH", QFile::encodeName(empty.path()));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("NSAppleScriptErrorMessage"));
    PLDownloadActions::runKeynoteWorkflow(makeDownload("a.jpg"));
    // Restored before the first check, because a failed check returns from the function at once
    // and would leave later tests without their tools.
    qputenv("PATH", path);
    QTRY_COMPARE(alerts_.size(), 1);
    QCOMPARE(alerts_.first().message, QStringLiteral("Script error when determining Keynote version"));
    QVERIFY(alerts_.first().informative.contains("osascript"));
    QCOMPARE(alerts_.first().style, int(Alert::Critical));
}

void TestDownloadActions::sendWithoutKeynote()
{
    installRunner("6.2\n");
    // Both places where a desktop entry could be found are emptied: an entry in the user's data
    // folder is deleted, and the system search path is pointed at a folder without applications.
    QFile::remove(qEnvironmentVariable("XDG_DATA_HOME") + "/applications/com.apple.iWork.Keynote.desktop");
    qputenv("XDG_DATA_DIRS", QFile::encodeName(downloads_->path()));
    PLDownloadActions::sendFileToKeynote(makeDownload("a.jpg"));   // returns once the alert is answered
    QCOMPARE(alerts_.size(), 1);
    QCOMPARE(alerts_.first().message, QStringLiteral("Cannot find Keynote"));
    QCOMPARE(alerts_.first().informative, QStringLiteral("Please make sure that Keynote is installed"));
    QCOMPARE(alerts_.first().style, int(Alert::Warning));
    QCOMPARE(alerts_.first().buttons, QStringList { "OK" });
    // Gives a wrongly started workflow time to show up in the run count.
    QTest::qWait(100);
    QCOMPARE(runCount(), 0);
}

void TestDownloadActions::sendWithKeynote()
{
    installRunner("8.0\n");
    const QString apps = qEnvironmentVariable("XDG_DATA_HOME") + "/applications";
    QVERIFY(QDir().mkpath(apps));
    QFile entry(apps + "/com.apple.iWork.Keynote.desktop");
    QVERIFY(entry.open(QIODevice::WriteOnly));
    // This entry is what makes Keynote count as installed. Its command does nothing, so a launch
    // would have no effect.
    entry.write("[Desktop Entry]\nType=Application\nName=Keynote\nExec=/bin/true %f\n");
    entry.close();
    const auto file = makeDownload("b.jpg");
    PLDownloadActions::sendFileToKeynote(file);
    // sendFileToKeynote() may return before the workflow has run, so the count is polled, unlike
    // in workflowByVersion().
    QTRY_COMPARE(runCount(), 2);
    // Polled separately, since a run can be counted before its input has been saved in full.
    // Version 8.0 takes the direct route, so the script names the download itself and not a copy.
    QTRY_VERIFY(stdinOf(2).contains(file->currentPath()));
    QVERIFY(alerts_.isEmpty());
    entry.remove();
}

void TestDownloadActions::displayAlertTexts_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("informative");
    // %1 takes the note about the main display or nothing, and %2 and %3 take the button titles.
    // The three are replaced in a single pass, so a percent sign in a display name would not be
    // taken for a placeholder.
    const QString format = "You have more than one display connected to this computer.%1\n\n"
                           "Would you like to set the desktop picture for the %2 or the %3?";
    // Starts with a space because it is inserted directly after a full stop.
    const QString note = " The main display is the display containing the menu bar.";
    QTest::newRow("different") << "DELL U2415" << "LG HDR 4K" << QStringList { "DELL U2415", "LG HDR 4K", "Cancel" }
                               << format.arg("", "DELL U2415", "LG HDR 4K");
    QTest::newRow("equal") << "DELL U2415" << "DELL U2415"
                           << QStringList { "DELL U2415 (Main)", "DELL U2415 (Alternate)", "Cancel" }
                           << format.arg(note, "DELL U2415 (Main)", "DELL U2415 (Alternate)");
    // Names that differ only in case count as equal and get the suffixes, but each keeps its own
    // spelling.
    QTest::newRow("case only") << "DELL U2415" << "Dell u2415"
                               << QStringList { "DELL U2415 (Main)", "Dell u2415 (Alternate)", "Cancel" }
                               << format.arg(note, "DELL U2415 (Main)", "Dell u2415 (Alternate)");
}

void TestDownloadActions::displayAlertTexts()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QStringList, buttons);
    QFETCH(QString, informative);
    // The caller owns the returned alert.
    std::unique_ptr<Alert> alert(PLDownloadActions::alertForScreensNamed(first, second));
    QCOMPARE(alert->messageText(), QStringLiteral("Multiple Displays"));
    QCOMPARE(alert->buttonTitles(), buttons);
    QCOMPARE(alert->informativeText(), informative);
    // Building the alert must not show it; presenting it is left to the caller.
    QVERIFY(!alert->isVisible());
}

void TestDownloadActions::displayAlertReturnCodes_data()
{
    QTest::addColumn<int>("code");
    QTest::newRow("first display") << int(Alert::DefaultReturn);
    QTest::newRow("second display") << int(Alert::AlternateReturn);
    QTest::newRow("Cancel") << int(Alert::OtherReturn);
}

void TestDownloadActions::displayAlertReturnCodes()
{
    QFETCH(int, code);
    // The usual observer would press the default button by itself and could end the alert before
    // the code of this row is pressed.
    Alert::setPresentationObserver({});
    std::unique_ptr<Alert> alert(PLDownloadActions::alertForScreensNamed("A", "B"));
    int ended = 99;
    alert->beginSheetModalForWindow(nullptr, [&ended](Alert*, int c) { ended = c; });
    QVERIFY(alert->pressButtonWithReturnCode(code));
    // The end handler may be called later from the event loop, so its result is polled.
    QTRY_COMPARE(ended, code);
    // Later tests depend on the recording observer, so it is installed again.
    observeAlerts();
}

// Displays without a product name (here: the offscreen screens) still get
// two titles that can be told apart.
void TestDownloadActions::displayAlertFromScreens()
{
    std::unique_ptr<Alert> alert(PLDownloadActions::alertForMultipleScreenSelection());
    const QStringList titles = alert->buttonTitles();
    QCOMPARE(titles.size(), 3);
    QVERIFY(!titles.at(0).isEmpty());
    QVERIFY(!titles.at(1).isEmpty());
    QVERIFY(titles.at(0) != titles.at(1));
    QCOMPARE(titles.at(2), QStringLiteral("Cancel"));
}

void TestDownloadActions::notification_data()
{
    QTest::addColumn<bool>("withThumbnail");
    QTest::newRow("with thumbnail") << true;
    QTest::newRow("thumbnail missing") << false;
}

void TestDownloadActions::notification()
{
    QFETCH(bool, withThumbnail);
    // init() does not clear the server, and the size check below expects just the notification of
    // this row.
    server_.received.clear();
    // The path is passed on in both rows, but a file is only written there in the first. A missing
    // thumbnail must cost the notification its image and nothing else.
    const QString thumbnail = downloads_->filePath("thumb.png");
    if (withThumbnail) {
        QImage image(8, 6, QImage::Format_RGBA8888);
        image.fill(Qt::red);
        QVERIFY(image.save(thumbnail));
    }
    QMPhotoFields fields;
    fields.nsid = "123";
    fields.title = "Sunset & sea";
    const QMPhotoPtr photo = QMPhoto::create(fields);
    // The spy has to be connected before the call, or a signal emitted during it would be missed.
    QSignalSpy posted(DesktopNotifier::sharedNotifier(), &DesktopNotifier::notificationPosted);
    PLDownloadActions::postDesktopNotificationForPhoto(photo, QUrl::fromLocalFile(thumbnail));
    // The server lives in this same thread, so the event loop has to run for it to receive and
    // answer the call.
    QTRY_COMPARE(posted.size(), 1);
    QCOMPARE(server_.received.size(), 1);
    const auto& r = server_.received.first();
    QCOMPARE(r.summary, QStringLiteral("Photo Downloaded"));
    QCOMPARE(r.body, QStringLiteral("Finished downloading Sunset & sea"));
    QCOMPARE(r.hints.value("category").toString(), "x-" + PLPhotoDownloadedDesktopNotification);
    // In the notification protocol, urgency 1 means normal.
    QCOMPARE(r.hints.value("urgency").toInt(), 1);   // priority 0
    // A timeout of -1 leaves the time on screen to the server, while 0 would keep the notification
    // until it is dismissed.
    QCOMPARE(r.timeout, -1);                          // not sticky
    QCOMPARE(r.hints.contains("image-data"), withThumbnail);
}

void TestDownloadActions::desktopPictureFailureIsLogged()
{
    // This is the whole check: the test fails unless a matching warning is logged. The URL is a
    // web address and not a local file, so it cannot be set as the picture.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Error when setting desktop: "));
    PLDownloadActions::setDesktopPicture(QUrl("https://example.org/a.jpg"), Screen(QGuiApplication::primaryScreen()));
}

// The tests need an application object and an event loop for alerts, timers and D-Bus, which this
// macro sets up. The moc include has to follow because classes with Q_OBJECT are defined in this
// source file.
QTEST_MAIN(TestDownloadActions)
#include "tst_actions.moc"
