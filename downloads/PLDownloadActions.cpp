/*
 * Passes a finished download on to Keynote, to a screen's desktop picture or to a desktop
 * notification. The Keynote path starts on the caller's thread and continues on a thread of its
 * own, where one script reports the version and the answer chooses the script that places the
 * image. That worker shows nothing itself: alerts and errors are queued to the main thread with
 * their text captured by value. The other operations run directly on the calling thread and share
 * no state with the worker.
 */
#include "downloads/PLDownloadActions.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QLoggingCategory>

#include "appkit/Workspace.h"
#include "components/DesktopNotifier.h"
#include "downloads/PLFolderUtilities.h"
#include "foundation/AppleScript.h"
#include "foundation/Bundle.h"
#include "foundation/MainQueue.h"
#include "foundation/ProcessInfo.h"
#include "foundation/StringWithFormat.h"
#include "framework/MVExtensions.h"

namespace {
Q_LOGGING_CATEGORY(lcDownloads, "pelorin.downloads")
} // namespace

using namespace platform;

namespace {

// Marks the spot in a script resource where the file path belongs; runScript swaps it for the real
// path, so the spelling must match the resources exactly.
const QString kPlaceholder = QStringLiteral("___IMG_FILENAME___");

// A script resource's text; a null QString when it is missing or unreadable.
QString scriptSource(const QString& name)
{
    const QString path = Bundle::mainBundle().pathForResource(name, QStringLiteral("txt"));
    if (path.isNull())
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// Runs a script resource, the placeholder filled with fileName; a missing
// resource answers error information like a script that failed.
std::optional<AppleEventDescriptor> runScript(const QString& name, const QString& fileName, QVariantMap* errorInfo)
{
    QString source = scriptSource(name);
    if (source.isNull()) {
        *errorInfo = { { AppleScriptErrorKey::Message, QStringLiteral("The script “%1” is missing.").arg(name) },
                       { AppleScriptErrorKey::Number, AppleScriptError::RunnerFailed } };
        return std::nullopt;
    }
    // A null name leaves the source as it is, which is how the version script runs. Otherwise the
    // name is pasted in as plain text, so the caller must already have passed it through
    // escapedAppleScriptString.
    if (!fileName.isNull())
        source.replace(kPlaceholder, fileName);
    return AppleScript(source).executeAndReturnError(errorInfo);
}

// QVariantMap iterates in key order, so the layout is stable: entries a=1 and b=2 give {a = 1; b =
// 2}, and an empty map gives {}.
QString describeErrorInfo(const QVariantMap& info)
{
    QStringList parts;
    for (auto it = info.cbegin(); it != info.cend(); ++it)
        parts << it.key() + QStringLiteral(" = ") + it.value().toString();
    return u'{' + parts.join(QStringLiteral("; ")) + u'}';
}

// Shown application-modal on the main thread; the worker goes on at once.
void showWorkerAlert(const QString& message, const QString& informativeText)
{
    // The strings are captured by value because the worker may have returned, and its thread
    // ended, before the main thread gets to this block.
    MainQueue::async([message, informativeText] {
        auto* alert = Alert::alertWithMessageText(message, QString(), QString(), QString(), informativeText);
        alert->setAlertStyle(Alert::Critical);
        // Nobody else owns the alert, so its end handler disposes of it. deleteLater is used
        // because the alert is still calling this handler.
        alert->beginSheetModalForWindow(nullptr, [](Alert* a, int) { a->deleteLater(); });
    });
}

// Takes the untranslated message and translates it here, unlike showWorkerAlert, which expects
// finished text. The log gets the whole error map, the user just its message entry.
void showScriptError(const QString& message, const QVariantMap& info)
{
    // The description goes in as an argument and not as the format, so a percent sign in a
    // script's error text is not read as a directive.
    qCWarning(lcDownloads).noquote() << StringWithFormat(QStringLiteral("%@"), describeErrorInfo(info));
    showWorkerAlert(LocalizedString(message),
                    StringWithFormat(LocalizedString(QStringLiteral("%@")), info.value(AppleScriptErrorKey::Message).toString()));
}

// Has the signature of an error callback, so runKeynoteWorkflow can also hand it to the folder
// helper as it stands.
void presentErrorOnMainThread(const Error& error)
{
    MainQueue::async([error] { Alert::presentError(error); });
}

Error fileError(qint64 code, const QString& description, const QString& path)
{
    return Error(ErrorDomain::Cocoa, code, { { ErrorKey::LocalizedDescription, description }, { ErrorKey::FilePath, path } });
}

} // namespace

// The worker's lambda holds its own copy of the shared pointer, which keeps the file reference
// alive after the caller has dropped its own.
void PLDownloadActions::sendFileToKeynote(const std::shared_ptr<FileReference>& file)
{
    // Checked before a thread is started, because the alert below runs modally and has to do so on
    // the main thread.
    if (Workspace::absolutePathForAppBundleWithIdentifier(QStringLiteral("com.apple.iWork.Keynote")).isNull()) {
        std::unique_ptr<Alert> alert(Alert::alertWithMessageText(LocalizedString(QStringLiteral("Cannot find Keynote")),
                                                                 QString(), QString(), QString(),
                                                                 LocalizedString(QStringLiteral("Please make sure that Keynote is installed"))));
        alert->runModal();
        return;
    }
    // One thread per request; nobody waits for it, and it frees itself.
    QThread* thread = QThread::create([file] { runKeynoteWorkflow(file); });
    // Connected before start, so that even a workflow that ends at once still gets its thread
    // object deleted.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

QString PLDownloadActions::keynoteScriptForVersion(const QString& version)
{
    // These narrower prefixes must be tested before the plain 6 below, which would match them too:
    // "6.1" is refused with a null QString, while "6.2.2" falls through and gets KeynoteAS2.
    if (version.startsWith(QLatin1String("6.0")) || version.startsWith(QLatin1String("6.1")))
        return QString();
    if (version.startsWith(u'6') || version.startsWith(u'7'))
        return QStringLiteral("KeynoteAS2");
    return QStringLiteral("KeynoteAS1");
}

QString PLDownloadActions::escapedAppleScriptString(const QString& path)
{
    QString escaped = path;
    // Backslashes go first. In the other order, the backslash just added before a quote would
    // itself be doubled, and the quote would end the string early. With this order a"b becomes
    // a\"b.
    escaped.replace(u'\\', QLatin1String("\\\\"));
    escaped.replace(u'"', QLatin1String("\\\""));
    return escaped;
}

// Each step returns on failure after queuing its own message, so a later step can rely on the
// earlier ones having succeeded.
void PLDownloadActions::runKeynoteWorkflow(const std::shared_ptr<FileReference>& file)
{
    // A null reference and a reference without a path are treated alike: both end in the "can no
    // longer be found" error.
    const QString filePath = file ? file->currentPath() : QString();
    if (filePath.isNull()) {
        presentErrorOnMainThread(fileError(4, LocalizedString(QStringLiteral("The downloaded file can no longer be found.")), QString()));
        return;
    }

    // Shared by the script runs below; since the workflow stops at the first failure, it describes
    // the run that failed.
    QVariantMap errorInfo;
    const auto versionResult = runScript(QStringLiteral("KeynoteAS0"), QString(), &errorInfo);
    if (!versionResult) {
        showScriptError(QStringLiteral("Script error when determining Keynote version"), errorInfo);
        return;
    }
    // Trimmed because keynoteScriptForVersion compares prefixes, and a leading blank or line break
    // would defeat them.
    const QString version = versionResult->stringValue().trimmed();
    const QString script = keynoteScriptForVersion(version);
    if (script.isNull()) {
        showWorkerAlert(LocalizedString(QStringLiteral("Incompatible Keynote version")),
                        LocalizedString(QStringLiteral("Please upgrade to Keynote 6.2 or later to use Pelorin's integration with Keynote.")));
        return;
    }

    // This script gets the download's own path, so no copy is made and nothing has to be removed
    // afterwards.
    if (script == QLatin1String("KeynoteAS1")) {
        if (!runScript(script, escapedAppleScriptString(filePath), &errorInfo))
            showScriptError(QStringLiteral("Script error"), errorInfo);
        return;
    }

    // Keynote 6 and 7 read images only from where they may: a hidden copy
    // in the pictures folder.
    const QString folder = PLFolderUtilities::userPicturesFolder();
    // The helper reports its failure through the callback, so there is nothing more to show here.
    if (!PLFolderUtilities::createWritableDirectoryAtPathIfRequired(folder, presentErrorOnMainThread))
        return;
    // The leading dot hides the copy. The unique string keeps parallel requests apart, which
    // matters because QFile::copy refuses to overwrite. The original extension is kept: photo.jpg
    // gives a name ending in .jpg.
    const QString copyPath = folder + u'/'
        + StringWithFormat(QStringLiteral(".Pelorin-Keynote-Temp-%@.%@"), ProcessInfo::globallyUniqueString(),
                           QFileInfo(filePath).suffix());
    QFile source(filePath);
    if (!source.copy(copyPath)) {
        const Error error = fileError(512, source.errorString(), copyPath);
        qCWarning(lcDownloads).noquote() << StringWithFormat(QStringLiteral("Failed to copy file: %@"), error.localizedDescription());
        presentErrorOnMainThread(error);
        return;
    }
    // The copy's name holds the file's extension, which comes from the
    // photo's title: it is escaped like any path put into a script.
    const bool placed = runScript(script, escapedAppleScriptString(copyPath), &errorInfo).has_value();
    // The hidden copy is of no use once the script has ended, whether or not
    // Keynote took the image: nothing is left behind in the pictures folder.
    QFile copy(copyPath);
    if (!copy.remove())
        qCWarning(lcDownloads).noquote() << StringWithFormat(QStringLiteral("Failed to remove copied file: %@"), copy.errorString());
    // Reported after the cleanup, so a failed script takes the same path through the removal as a
    // successful one.
    if (!placed)
        showScriptError(QStringLiteral("Script error"), errorInfo);
}

void PLDownloadActions::setDesktopPicture(const QUrl& image, const Screen& forScreen)
{
    Error error;
    if (!Workspace::setDesktopImageURL(image, forScreen, QVariantMap(), &error))
        qCWarning(lcDownloads).noquote() << StringWithFormat(QStringLiteral("Error when setting desktop: %@"), error.localizedDescription());
}

Alert* PLDownloadActions::alertForMultipleScreenSelection()
{
    const QList<Screen> screens = Screen::screens();
    QString names[2];
    for (int i = 0; i < 2; ++i) {
        // With fewer than two displays an invalid Screen fills the slot, skips both name lookups
        // and ends up as "Display 1" or "Display 2".
        const Screen screen = i < screens.size() ? screens.at(i) : Screen();
        if (screen.isValid())
            names[i] = MVExtensions::humanReadableName(screen);
        // A display without a product name goes by its output's name, else
        // by its place.
        if (names[i].isEmpty() && screen.isValid())
            names[i] = screen.name();
        if (names[i].isEmpty())
            names[i] = StringWithFormat(LocalizedString(QStringLiteral("Display %ld")), i + 1);
    }
    return alertForScreensNamed(names[0], names[1]);
}

Alert* PLDownloadActions::alertForScreensNamed(const QString& firstName, const QString& secondName)
{
    QString first = firstName;
    QString second = secondName;
    QString note;
    // Names that differ just in case would be hard to tell apart on the buttons, so they count as
    // equal: "Studio" and "studio" become "Studio (Main)" and "studio (Alternate)", and the note
    // explains which is which. Different names leave the note empty.
    if (first.compare(second, Qt::CaseInsensitive) == 0) {
        first = StringWithFormat(LocalizedString(QStringLiteral("%@ (%@)")), firstName, LocalizedString(QStringLiteral("Main")));
        second = StringWithFormat(LocalizedString(QStringLiteral("%@ (%@)")), secondName, LocalizedString(QStringLiteral("Alternate")));
        note = LocalizedString(QStringLiteral(" The main display is the display containing the menu bar."));
    }
    const QString informative = StringWithFormat(
        LocalizedString(QStringLiteral("You have more than one display connected to this computer.%@\n\n"
                                       "Would you like to set the desktop picture for the %@ or the %@?")),
        note, first, second);
    // The button order fixes the return codes: first name, second name, then Cancel.
    // PLDownloadCollectionViewItem::alertDidEnd turns them back into screen indexes, so the two
    // must change together.
    return Alert::alertWithMessageText(LocalizedString(QStringLiteral("Multiple Displays")), first, second,
                                       LocalizedString(QStringLiteral("Cancel")), informative);
}

void PLDownloadActions::postDesktopNotificationForPhoto(const QMPhotoPtr& photo, const QUrl& thumbnail)
{
    QByteArray iconData;
    QFile file(thumbnail.toLocalFile());
    // A URL that is not local is not opened at all. In that case, or when opening fails, the
    // notification still goes out with empty icon data.
    if (thumbnail.isLocalFile() && file.open(QIODevice::ReadOnly))
        iconData = file.readAll();
    DesktopNotifier::sharedNotifier()->notifyWithTitle(
        LocalizedString(QStringLiteral("Photo Downloaded")),
        StringWithFormat(LocalizedString(QStringLiteral("Finished downloading %@")), photo ? photo->title() : QString()),
        PLPhotoDownloadedDesktopNotification, iconData, 0, false, QVariant());
}
