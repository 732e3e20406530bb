#include "preferences/PLPreferencesController.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QWidget>
#include <QLoggingCategory>

#include "appkit/NibLoader.h"
#include "downloads/PLDownloadToDiskOperation.h"
#include "foundation/Bookmark.h"
#include "foundation/StringWithFormat.h"
#include "foundation/UserDefaults.h"

namespace {
Q_LOGGING_CATEGORY(lcPreferences, "pelorin.preferences")
} // namespace

namespace {

// The destination settings that the download engine reads.
const QString& DestinationPreferenceKey = PLRDownloadToDiskDestinationPreferenceKey;
const QString& DestinationDownloadsFolder = PLDownloadToDiskDestinationDownloadsFolder;
const QString& DestinationOtherFolder = PLDownloadToDiskDestinationOtherFolder;
const QString& DestinationOtherURLKey = PLDownloadToDiskDestinationOtherURLKey;

constexpr int DownloadsFolderTag = 0;
constexpr int OtherFolderTag = 1;

platform::UserDefaults* defaults()
{
    return platform::UserDefaults::standardUserDefaults();
}

bool destinationIsDownloadsFolder()
{
    return defaults()->stringForKey(DestinationPreferenceKey) == DestinationDownloadsFolder;
}

int itemTag(const QComboBox* popup, int index)
{
    bool ok = false;
    const int tag = popup->itemData(index).toInt(&ok);
    return ok ? tag : index;
}

int selectedTag(QObject* sender)
{
    auto* popup = qobject_cast<QComboBox*>(sender);
    if (!popup || popup->currentIndex() < 0)
        return -1;
    return itemTag(popup, popup->currentIndex());
}

void selectItemWithTag(QComboBox* popup, int tag)
{
    if (!popup)
        return;
    for (int i = 0; i < popup->count(); ++i) {
        if (itemTag(popup, i) == tag) {
            popup->setCurrentIndex(i);
            return;
        }
    }
}

void showFileDialog(QWidget* window, const PLPreferencesController::FolderChooserCompletion& completion)
{
    auto* dialog = new QFileDialog(window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, completion](int result) {
        completion(result == QDialog::Accepted ? PLPreferencesController::FolderPanelOKResult : 0,
                   result == QDialog::Accepted ? dialog->selectedUrls() : QList<QUrl>{});
    });
    dialog->open();
}

PLPreferencesController::FolderChooser& folderChooser()
{
    static PLPreferencesController::FolderChooser chooser = showFileDialog;
    return chooser;
}

} // namespace

void PLPreferencesController::setFolderChooser(FolderChooser chooser)
{
    folderChooser() = chooser ? std::move(chooser) : FolderChooser(showFileDialog);
}

PLPreferencesController::PLPreferencesController(QObject* parent)
    : QObject(parent)
{
}

PLPreferencesController::~PLPreferencesController()
{
    delete window_.data();
}

QComboBox* PLPreferencesController::downloadDestinationPopup() const
{
    return downloadDestinationPopup_;
}

void PLPreferencesController::setDownloadDestinationPopup(QComboBox* popup)
{
    downloadDestinationPopup_ = popup;
}

QWidget* PLPreferencesController::window()
{
    if (!window_) {
        platform::NibLoader loader(this);
        window_ = loader.load(QStringLiteral("PLPreferences"));
        loadErrors_ = loader.errors();
        if (!window_) {
            qCCritical(lcPreferences).noquote() << "cannot load PLPreferences:" << loader.errorString();
            return nullptr;
        }
        setDownloadDestinationPopup(loader.outlet<QComboBox>(QStringLiteral("downloadDestinationPopup")));
    }
    return window_;
}

void PLPreferencesController::showWindow(QObject*)
{
    QWidget* w = window();
    if (!w)
        return;
    w->show();
    w->raise();
    w->activateWindow();
    selectDestinationFromSettings();
    selectItemWithTag(w->findChild<QComboBox*>(QStringLiteral("downloadRemovalPopup")),
                      int(defaults()->integerForKey(PLPreferencesDownloadRemovalKey)));
}

void PLPreferencesController::selectDestinationFromSettings()
{
    selectItemWithTag(downloadDestinationPopup_, destinationIsDownloadsFolder() ? DownloadsFolderTag : OtherFolderTag);
    showDestinationFolder();
}

// The label under the popup names the picked folder while it is in use.
void PLPreferencesController::showDestinationFolder()
{
    auto* label = window_ ? window_->findChild<QLabel*>(QStringLiteral("destinationFolderLabel")) : nullptr;
    if (!label)
        return;
    QString path;
    if (defaults()->stringForKey(DestinationPreferenceKey) == DestinationOtherFolder) {
        const QByteArray data = defaults()->dataForKey(DestinationOtherURLKey);
        if (!data.isEmpty())
            path = platform::Bookmark::resolve(data);
    }
    label->setText(QDir::toNativeSeparators(path));
    label->setToolTip(label->text());
    label->setVisible(!path.isEmpty());
}

void PLPreferencesController::popupDidChange(QObject* sender)
{
    switch (selectedTag(sender)) {
    case OtherFolderTag:
        runOpenDialog();
        break;
    case DownloadsFolderTag:
        stopAccessingBookmark();
        defaults()->removeObjectForKey(DestinationOtherURLKey);
        defaults()->setString(DestinationDownloadsFolder, DestinationPreferenceKey);
        showDestinationFolder();
        break;
    default:
        break;
    }
}

void PLPreferencesController::stopAccessingBookmark()
{
    const QByteArray data = defaults()->dataForKey(DestinationOtherURLKey);
    if (data.isEmpty())
        return;
    const QString path = platform::Bookmark::resolve(data);
    // Only access that was started can end (start-up starts it only while
    // the picked folder is the destination).
    if (!path.isEmpty() && platform::Bookmark::accessCount(path) > 0)
        platform::Bookmark::stopAccessingSecurityScopedResource(path);
}

void PLPreferencesController::removalValueDidChange(QObject* sender)
{
    const int tag = selectedTag(sender);
    if (tag >= 0)
        defaults()->setInteger(tag, PLPreferencesDownloadRemovalKey);
}

void PLPreferencesController::runOpenDialog()
{
    QWidget* w = window();
    if (!w)
        return;
    QPointer<PLPreferencesController> self(this);
    folderChooser()(w, [self](int result, const QList<QUrl>& urls) {
        if (self)
            self->openDialogDidEnd(result, urls);
    });
}

void PLPreferencesController::openDialogDidEnd(int result, const QList<QUrl>& urls)
{
    // A panel that ends without a folder leaves the destination as it was,
    // and the popup showing it.
    if (result != FolderPanelOKResult || urls.isEmpty()) {
        if (destinationIsDownloadsFolder())
            selectItemWithTag(downloadDestinationPopup_, DownloadsFolderTag);
        return;
    }

    const QUrl url = urls.first();
    platform::Error error;
    const QByteArray bookmark = url.isLocalFile()
        ? platform::Bookmark::create(url.toLocalFile(), &error)
        : QByteArray();
    if (bookmark.isEmpty()) {
        if (!error)
            error = platform::Error(platform::ErrorDomain::Cocoa, 262,   // unsupported URL
                                    {{platform::ErrorKey::LocalizedDescription,
                                      QStringLiteral("The folder is not on this computer.")}});
        qCWarning(lcPreferences).noquote() << platform::StringWithFormat(
            QStringLiteral("Unable to create secure bookmark for URL: %@; Error: %@"), url.toString(),
            error.localizedDescription());
        if (destinationIsDownloadsFolder())
            selectItemWithTag(downloadDestinationPopup_, DownloadsFolderTag);
        return;
    }

    stopAccessingBookmark();
    defaults()->setString(DestinationOtherFolder, DestinationPreferenceKey);
    defaults()->setData(bookmark, DestinationOtherURLKey);
    platform::Bookmark::startAccessingSecurityScopedResource(url.toLocalFile());
    showDestinationFolder();
}
