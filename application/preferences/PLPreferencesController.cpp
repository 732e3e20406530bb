/*
 * Keeps the download destination in step between the settings, the popup and the path label.
 * window() loads the resource and connects this object to its popup; popupDidChange() then either
 * switches to the Downloads folder at once or opens a folder panel, whose answer reaches
 * openDialogDidEnd(). Both routes end the access to the old folder before they touch the stored
 * bookmark, and finish in showDestinationFolder(), which rebuilds the popup from the settings. A
 * cancelled panel only moves the selection back to what the settings say.
 */
#include "preferences/PLPreferencesController.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QSignalBlocker>
#include <QStyle>
#include <QLabel>
#include <QWidget>
#include <QLoggingCategory>

#include "appkit/ElidingLabel.h"
#include "appkit/NibLoader.h"
#include "appkit/WindowShortcuts.h"
#include "downloads/PLFolderUtilities.h"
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

// Any stored text other than the Downloads value counts as the other folder here, while
// pickedFolder() asks for the exact other-folder value.
bool destinationIsDownloadsFolder()
{
    return defaults()->stringForKey(DestinationPreferenceKey) == DestinationDownloadsFolder;
}

int itemTag(const QComboBox* popup, int index)
{
    // toInt() leaves ok false for an item without data, so an item straight from the resource uses
    // its index: the second one reads 1.
    bool ok = false;
    const int tag = popup->itemData(index).toInt(&ok);
    return ok ? tag : index;
}

int selectedTag(QObject* sender)
{
    // The answer -1 stands for a sender that is no combo box or has nothing selected; both popup
    // actions do nothing for it.
    auto* popup = qobject_cast<QComboBox*>(sender);
    if (!popup || popup->currentIndex() < 0)
        return -1;
    return itemTag(popup, popup->currentIndex());
}

void selectItemWithTag(QComboBox* popup, int tag)
{
    if (!popup)
        return;
    // The first match wins. With a folder picked, two items carry tag 1, the folder and the entry
    // that opens the panel; the folder is added first and so gets selected. Without a match the
    // selection stays as it is.
    for (int i = 0; i < popup->count(); ++i) {
        if (itemTag(popup, i) == tag) {
            popup->setCurrentIndex(i);
            return;
        }
    }
}

void showFileDialog(QWidget* window, const QString& directory,
                    const PLPreferencesController::FolderChooserCompletion& completion)
{
    auto* dialog = new QFileDialog(window, QString(), directory);
    // open() returns at once, so the dialog has to outlive this function; it deletes itself when
    // it closes.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // finished() comes for a cancelled panel as well, so completion then runs with 0 and an empty
    // list.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, completion](int result) {
        completion(result == QDialog::Accepted ? PLPreferencesController::FolderPanelOKResult : 0,
                   result == QDialog::Accepted ? dialog->selectedUrls() : QList<QUrl>{});
    });
    dialog->open();
}

// One chooser is shared by all controllers; it starts as the QFileDialog version on first use.
PLPreferencesController::FolderChooser& folderChooser()
{
    static PLPreferencesController::FolderChooser chooser = showFileDialog;
    return chooser;
}

} // namespace

void PLPreferencesController::setFolderChooser(FolderChooser chooser)
{
    // Calling an empty std::function throws std::bad_function_call, so an empty chooser is swapped
    // for the default before runOpenDialog() can meet it.
    folderChooser() = chooser ? std::move(chooser) : FolderChooser(showFileDialog);
}

PLPreferencesController::PLPreferencesController(QObject* parent)
    : QObject(parent)
{
}

PLPreferencesController::~PLPreferencesController()
{
    // The QPointer reads null if the window is already gone, and deleting null does nothing.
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
    // A failed load leaves window_ null, so the next call tries again; so does a call after the
    // window was deleted elsewhere.
    if (!window_) {
        platform::NibLoader loader(this);
        platform::ElidingLabel::registerWithNibLoader();
        window_ = loader.load(QStringLiteral("PLPreferences"));
        loadErrors_ = loader.errors();
        if (!window_) {
            qCCritical(lcPreferences).noquote() << "cannot load PLPreferences:" << loader.errorString();
            return nullptr;
        }
        setDownloadDestinationPopup(loader.outlet<QComboBox>(QStringLiteral("downloadDestinationPopup")));
        // Saves the resource's wording of the second item before showDestinationFolder() removes
        // every item after the first. With fewer than two items the text stays empty and the
        // built-in "Other Folder…" is used.
        if (downloadDestinationPopup_ && downloadDestinationPopup_->count() > 1)
            otherFolderText_ = downloadDestinationPopup_->itemText(1);
        // The folder's path keeps its line whether shown or not: the window keeps its size.
        if (auto* line = window_->findChild<QWidget*>(QStringLiteral("destinationFolderLine")))
            line->setFixedHeight(line->fontMetrics().height() + 2);
        platform::installCloseShortcuts(window_);
        showDestinationFolder();
    }
    return window_;
}

void PLPreferencesController::showWindow(QObject*)
{
    QWidget* w = window();
    if (!w)
        return;
    // activateWindow() has no effect on a hidden window, so show() comes first.
    w->show();
    w->raise();
    w->activateWindow();
    // The window is kept between showings, so its popups are set from the settings each time.
    selectDestinationFromSettings();
    selectItemWithTag(w->findChild<QComboBox*>(QStringLiteral("downloadRemovalPopup")),
                      int(defaults()->integerForKey(PLPreferencesDownloadRemovalKey)));
}

void PLPreferencesController::selectDestinationFromSettings()
{
    showDestinationFolder();
}

// Empty when the destination is not the other folder, when no bookmark is stored, or when the
// bookmark resolves to no path.
QString PLPreferencesController::pickedFolder() const
{
    if (defaults()->stringForKey(DestinationPreferenceKey) != DestinationOtherFolder)
        return QString();
    const QByteArray data = defaults()->dataForKey(DestinationOtherURLKey);
    return data.isEmpty() ? QString() : platform::Bookmark::resolve(data);
}

// The popup names the picked folder while it is in use, and the label under
// it gives its path; then selects the destination of the settings.
void PLPreferencesController::showDestinationFolder()
{
    const QString path = pickedFolder();
    if (QComboBox* popup = downloadDestinationPopup_) {
        // Rebuilding moves the current index. With signals blocked, a slot connected to that
        // change cannot run; popupDidChange() would open the folder panel for tag 1.
        const QSignalBlocker blocker(popup);
        QStyle* style = popup->style();
        // Only the Downloads item survives; the folder, the separator and the other-folder entry
        // of an earlier call go.
        while (popup->count() > 1)
            popup->removeItem(popup->count() - 1);
        if (popup->count() == 1) {
            popup->setItemData(0, DownloadsFolderTag);
            popup->setItemIcon(0, QIcon::fromTheme(QStringLiteral("folder-download"), style->standardIcon(QStyle::SP_DirIcon)));
            popup->setItemData(0, QDir::toNativeSeparators(PLFolderUtilities::userDownloadsFolder()), Qt::ToolTipRole);
        }
        const QString other = otherFolderText_.isEmpty() ? QStringLiteral("Other Folder…") : otherFolderText_;
        if (!path.isEmpty()) {
            // fileName() is empty for a path that ends in a slash, such as "/", so the path itself
            // then serves as the name.
            const QString name = QFileInfo(path).fileName();
            popup->addItem(QIcon::fromTheme(QStringLiteral("folder"), style->standardIcon(QStyle::SP_DirIcon)),
                           name.isEmpty() ? QDir::toNativeSeparators(path) : name, OtherFolderTag);
            popup->setItemData(popup->count() - 1, QDir::toNativeSeparators(path), Qt::ToolTipRole);
            popup->insertSeparator(popup->count());
            // Without data the separator would read its index, 2, as its tag; -1 matches no
            // destination.
            popup->setItemData(popup->count() - 1, -1);
        }
        popup->addItem(other, OtherFolderTag);
        selectItemWithTag(popup, destinationIsDownloadsFolder() ? DownloadsFolderTag : OtherFolderTag);
        popup->setToolTip(popup->itemData(popup->currentIndex(), Qt::ToolTipRole).toString());
    }

    // Reads window_ rather than calling window(), so a call made before the window exists does not
    // load it.
    auto* label = window_ ? window_->findChild<QLabel*>(QStringLiteral("destinationFolderLabel")) : nullptr;
    if (!label)
        return;
    // "~" for the home folder; the whole path in the tooltip.
    QString shown = path;
    const QString home = QDir::homePath();
    // The added slash keeps a neighbour such as /home/me2 from passing as part of /home/me;
    // /home/me/Pictures becomes ~/Pictures.
    if (shown == home || shown.startsWith(home + u'/'))
        shown = u'~' + shown.mid(home.size());
    label->setText(QDir::toNativeSeparators(shown));
    label->setToolTip(QDir::toNativeSeparators(path));
    label->setVisible(!path.isEmpty());
}

void PLPreferencesController::popupDidChange(QObject* sender)
{
    switch (selectedTag(sender)) {
    case OtherFolderTag:
        // Nothing is stored yet; openDialogDidEnd() sets the selection right whichever way the
        // panel ends.
        runOpenDialog();
        break;
    case DownloadsFolderTag:
        // Comes before the key is removed, because the folder to release is found through the
        // stored bookmark.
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
    // Tag 0 is a real choice and is stored; only the -1 of selectedTag() is kept out.
    if (tag >= 0)
        defaults()->setInteger(tag, PLPreferencesDownloadRemovalKey);
}

void PLPreferencesController::runOpenDialog()
{
    QWidget* w = window();
    if (!w)
        return;
    // The panel opens where downloads go now.
    QString directory = pickedFolder();
    // A picked folder may have been deleted or unmounted since, so it must still be a directory;
    // otherwise the panel opens at the Downloads folder.
    if (directory.isEmpty() || !QFileInfo(directory).isDir())
        directory = PLFolderUtilities::userDownloadsFolder();
    // The panel usually ends after this method has returned, perhaps after the controller is gone;
    // the QPointer is null then and the answer is dropped.
    QPointer<PLPreferencesController> self(this);
    folderChooser()(w, directory, [self](int result, const QList<QUrl>& urls) {
        if (self)
            self->openDialogDidEnd(result, urls);
    });
}

void PLPreferencesController::openDialogDidEnd(int result, const QList<QUrl>& urls)
{
    // A panel that ends without a folder leaves the destination as it was,
    // and the popup showing it.
    if (result != FolderPanelOKResult || urls.isEmpty()) {
        selectItemWithTag(downloadDestinationPopup_, destinationIsDownloadsFolder() ? DownloadsFolderTag : OtherFolderTag);
        return;
    }

    const QUrl url = urls.first();
    platform::Error error;
    const QByteArray bookmark = url.isLocalFile()
        ? platform::Bookmark::create(url.toLocalFile(), &error)
        : QByteArray();
    if (bookmark.isEmpty()) {
        // For a URL that is not a local file create() is not called and error stays unset, so the
        // reason is supplied here for the log.
        if (!error)
            error = platform::Error(platform::ErrorDomain::Cocoa, 262,   // unsupported URL
                                    {{platform::ErrorKey::LocalizedDescription,
                                      QStringLiteral("The folder is not on this computer.")}});
        qCWarning(lcPreferences).noquote() << platform::StringWithFormat(
            QStringLiteral("Unable to create secure bookmark for URL: %@; Error: %@"), url.toString(),
            error.localizedDescription());
        selectItemWithTag(downloadDestinationPopup_, destinationIsDownloadsFolder() ? DownloadsFolderTag : OtherFolderTag);
        return;
    }

    // Ends access to the previous folder while its bookmark is still stored; after setData() the
    // same call would find the new folder. The access started below is the one that a later change
    // ends here.
    stopAccessingBookmark();
    defaults()->setString(DestinationOtherFolder, DestinationPreferenceKey);
    defaults()->setData(bookmark, DestinationOtherURLKey);
    platform::Bookmark::startAccessingSecurityScopedResource(url.toLocalFile());
    showDestinationFolder();
}
