// The search window's download commands: the selected photos into the
// download folder, into Keynote, or one of them as a screen's desktop
// picture (the screen picked first when there are two or more); the warning
// for photos whose owners forbid downloading; and the window's shared
// alert-end handler, which stores each silenced alert's check box under its
// setting and carries the display choice on.
#include "search/PLSearchController.h"

#include "appkit/Alert.h"
#include "appkit/NibLoader.h"
#include "downloads/PLDownloadActions.h"
#include "downloads/PLDownloadController.h"
#include "downloads/PLFolderUtilities.h"
#include "foundation/UserDefaults.h"
#include "grid/PLPhotoRepresentationProxy.h"

#include <QPointer>
#include <QTimer>

using platform::UserDefaults;

namespace {

const QString SuppressNoDownloadWarningKey = QStringLiteral("PLSuppressNoDownloadWarningDialogPreferenceKey");

// Every user download of the search window is of this conceptual size.
constexpr QMConceptualSize DownloadSize = 5;

// The screen picked in the display choice: the default button names the
// first screen, the alternate button the second; anything else cancels.
int screenIndexForReturnCode(int returnCode)
{
    if (returnCode == platform::Alert::DefaultReturn)
        return 0;
    if (returnCode == platform::Alert::AlternateReturn)
        return 1;
    return -1;
}

// Hands one photo to the application delegate's download controller;
// nothing when there is none (it is made during start-up).
void queueDownload(const QMPhotoPtr& photo, const QUrl& thumbnail, const QString& destination,
                   PLPostDownloadAction action)
{
    QObject* delegate = platform::NibLoader::applicationDelegate();
    PLDownloadController* controller = nullptr;
    if (delegate && delegate->metaObject()->indexOfMethod("downloadController()") >= 0)
        QMetaObject::invokeMethod(delegate, "downloadController", Qt::DirectConnection,
                                  Q_RETURN_ARG(PLDownloadController*, controller));
    if (controller)
        controller->downloadPhoto(photo, DownloadSize, thumbnail, destination, std::move(action));
}

} // namespace

// --- Selection and thumbnails ---------------------------------------------------

QList<QMPhotoPtr> PLSearchController::selectedPhotos() const
{
    QList<QMPhotoPtr> selected;
    if (!imageBrowser_)
        return selected;
    const QList<QMPhotoPtr> shown = photos();
    const QList<int> indexes = imageBrowser_->selectionIndexes();
    selected.reserve(indexes.size());
    for (int index : indexes)
        if (index >= 0 && index < shown.size())
            selected.append(shown.at(index));
    return selected;
}

QUrl PLSearchController::thumbnailURLForPhoto(const QMPhotoPtr& photo) const
{
    if (!photo)
        return {};
    const PLBrowserItemPtr item = browserItems().value(photo->nsid());
    if (!item)
        return {};
    const PLPhotoRepresentationProxyPtr thumbnail = item->representationForSize(1);
    return thumbnail ? thumbnail->filePathURL() : QUrl();
}

// --- Single photos ----------------------------------------------------------------

namespace {

// One photo into the folder of the destination setting, sent to Keynote
// first when asked, then announced on the desktop.
void downloadIntoDownloadFolder(PLSearchController* controller, const QMPhotoPtr& photo, bool toKeynote)
{
    if (!photo)
        return;
    if (!photo->canDownload()) {
        controller->showNoDownloadWarningAlertWithMessageText();
        return;
    }
    const QUrl thumbnail = controller->thumbnailURLForPhoto(photo);
    queueDownload(photo, thumbnail, QString(), [photo, thumbnail, toKeynote](const PLDownloadRecordPtr& record) {
        if (toKeynote)
            PLDownloadActions::sendFileToKeynote(record->downloadFileReference());
        PLDownloadActions::postDesktopNotificationForPhoto(photo, thumbnail);
    });
}

} // namespace

void PLSearchController::downloadPhoto(const QMPhotoPtr& photo)
{
    downloadIntoDownloadFolder(this, photo, false);
}

void PLSearchController::downloadPhotoToKeynote(const QMPhotoPtr& photo)
{
    downloadIntoDownloadFolder(this, photo, true);
}

// --- The warning ----------------------------------------------------------------

void PLSearchController::showMultiplePhotoNoDownloadWarningAlert()
{
    showNoDownloadWarningAlertWithMessageText(
        QStringLiteral("Some photos cannot be downloaded as their owners do not allow them to be downloaded.\n\n"
                       "To use these photos, you will need to contact their respective owners for permission and "
                       "access to the images."));
}

void PLSearchController::showNoDownloadWarningAlertWithMessageText(const QString& informativeText)
{
    const QString text = !informativeText.isNull()
                             ? informativeText
                             : QStringLiteral("The owner of this photo does not allow it to be downloaded. In order to "
                                              "use this photo, you will need to contact the owner for permission and "
                                              "access to the images.");
    presentResultAlert(QStringLiteral("Download Not Allowed"), text, SuppressNoDownloadWarningKey,
                       PLShowNoDownloadWarningAlert);
}

// --- Several photos -------------------------------------------------------------

namespace {

// Queues every downloadable photo through download; the first one that may
// not be downloaded shows the several-photos warning, the later ones are
// skipped without another.
template <typename Download>
void downloadEach(PLSearchController* controller, const QList<QMPhotoPtr>& selected, Download download)
{
    bool warned = false;
    for (const QMPhotoPtr& photo : selected) {
        if (photo->canDownload()) {
            download(photo);
        } else if (!warned) {
            warned = true;
            controller->showMultiplePhotoNoDownloadWarningAlert();
        }
    }
}

} // namespace

void PLSearchController::downloadSelectedPhotos(QObject* sender)
{
    Q_UNUSED(sender);
    downloadEach(this, selectedPhotos(), [this](const QMPhotoPtr& photo) { downloadPhoto(photo); });
}

void PLSearchController::downloadSelectedPhotosToKeynote(QObject* sender)
{
    Q_UNUSED(sender);
    downloadEach(this, selectedPhotos(), [this](const QMPhotoPtr& photo) { downloadPhotoToKeynote(photo); });
}

// --- Desktop picture -------------------------------------------------------------

void PLSearchController::downloadSelectedPhotoToDesktopPicture(QObject* sender)
{
    Q_UNUSED(sender);
    const QList<QMPhotoPtr> selected = selectedPhotos();
    if (selected.isEmpty())
        return;
    if (!selected.first()->canDownload()) {
        showNoDownloadWarningAlertWithMessageText();
        return;
    }
    const QList<platform::Screen> screens = platform::Screen::screens();
    if (screens.size() < 2) {
        setSelectedPhotoAsDesktopPictureForScreen(screens.value(0));
        return;
    }
    platform::Alert* alert = PLDownloadActions::alertForMultipleScreenSelection();
    alert->setParent(this);
    alert->beginSheetModalForWindow(window_, [this](platform::Alert* ended, int returnCode) {
        alertDidEnd(ended, returnCode, PLMultipleScreenSelectorAlert);
        ended->deleteLater();
    });
}

void PLSearchController::setSelectedPhotoAsDesktopPictureForScreen(const platform::Screen& screen)
{
    // The selection is read now: it may have changed while the display
    // choice was up.
    const QList<QMPhotoPtr> selected = selectedPhotos();
    if (selected.isEmpty())
        return;
    QString destination = PLFolderUtilities::userPicturesFolder();
    // A folder that cannot be made sends the picture to the download folder.
    PLFolderUtilities::createWritableDirectoryAtPathIfRequired(
        destination, [&destination](const platform::Error&) { destination.clear(); });
    const QMPhotoPtr photo = selected.first();
    const QUrl thumbnail = thumbnailURLForPhoto(photo);
    queueDownload(photo, thumbnail, destination, [photo, thumbnail, screen](const PLDownloadRecordPtr& record) {
        const std::shared_ptr<platform::FileReference> file = record->downloadFileReference();
        const QString path = file ? file->currentPath() : QString();
        if (!path.isEmpty())
            PLDownloadActions::setDesktopPicture(QUrl::fromLocalFile(path), screen);
        PLDownloadActions::postDesktopNotificationForPhoto(photo, thumbnail);
    });
}

// --- The shared alert-end handler ----------------------------------------------

void PLSearchController::alertDidEnd(platform::Alert* alert, int returnCode, const QString& contextInfo)
{
    // Whichever button ended it, a silenced alert's check box is stored.
    const bool suppress = alert && alert->showsSuppressionButton() && alert->suppressionButton()->isChecked();
    UserDefaults* defaults = UserDefaults::standardUserDefaults();
    static const QList<std::pair<QString, QString>> suppressionKeys{
        {PLShowNoDownloadWarningAlert, SuppressNoDownloadWarningKey},
        {PLLimitedHTMLCopyAlert, QStringLiteral("PLSuppressLimitedHTMLCopyAlertPreferenceKey")},
        {PLNoResultsAlert, QStringLiteral("PLSuppressNoResultsAlertPreferenceKey")},
        {PLNoMoreResultsAlert, QStringLiteral("PLSuppressNoMoreResultsAlertPreferenceKey")},
    };
    for (const auto& [context, key] : suppressionKeys)
        if (contextInfo == context)
            defaults->setBool(suppress, key);

    if (contextInfo == PLMultipleScreenSelectorAlert) {
        const int index = screenIndexForReturnCode(returnCode);
        const QList<platform::Screen> screens = platform::Screen::screens();
        if (index < 0 || index >= screens.size())
            return;
        const platform::Screen screen = screens.at(index);
        // After the sheet has gone.
        QTimer::singleShot(100, this, [this, screen] { setSelectedPhotoAsDesktopPictureForScreen(screen); });
    }
}
