#pragma once
// The preferences window (interface resource "PLPreferences"): where user
// downloads go, either the user's Downloads folder or a folder picked once in
// a folder panel and kept as bookmark data so that later runs find it again,
// and the choice of the download-removal popup. Further settings are bound in
// the resource itself. The window loads on first use and lives as long as
// the controller.
//
// Destination popup items, by tag (an item's tag is its Qt::UserRole data,
// else its index): 0 the Downloads folder, 1 a folder of the user's choice.
// Once a folder is chosen, it is the popup's selected item, with its name,
// its icon and its path as the tooltip, and "Other Folder…" follows it; the
// path itself shows under the popup, elided in the middle and with "~" for
// the home folder, so that the window keeps its size. The folder panel opens
// at the current destination. The window fits its content, its fields of
// one width; Escape and Ctrl+W close it.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

class QComboBox;
class QWidget;

inline const QString PLPreferencesDownloadRemovalKey = QStringLiteral("PLPreferencesDownloadRemovalKey");
inline const QString PLPreferencesNumberOfResultsKey = QStringLiteral("PLPreferencesNumberOfResultsKey");

class PLPreferencesController : public QObject {
    Q_OBJECT
public:
    // The folder panel's answer: OK (1) or cancelled (0), and the chosen URLs.
    static constexpr int FolderPanelOKResult = 1;
    using FolderChooserCompletion = std::function<void(int result, const QList<QUrl>& urls)>;
    // Shows a folder panel, open at directory, as a sheet on window and
    // returns; calls completion once, on the main thread, when the panel ends.
    using FolderChooser =
        std::function<void(QWidget* window, const QString& directory, const FolderChooserCompletion& completion)>;
    // Replaces the folder panel (tests); an empty chooser restores QFileDialog.
    static void setFolderChooser(FolderChooser chooser);

    explicit PLPreferencesController(QObject* parent = nullptr);
    ~PLPreferencesController() override;

    // The window, loaded from "PLPreferences" on the first call; null when
    // the resource cannot be loaded (loadErrors() says why).
    QWidget* window();
    bool isWindowLoaded() const { return !window_.isNull(); }
    QStringList loadErrors() const { return loadErrors_; }

    QComboBox* downloadDestinationPopup() const;
    void setDownloadDestinationPopup(QComboBox* popup);

public Q_SLOTS:
    // Shows the window and sets its popups from the settings.
    void showWindow(QObject* sender = nullptr);
    // The destination popup's action.
    void popupDidChange(QObject* sender);
    // Ends the access to the folder of the stored bookmark, if any.
    void stopAccessingBookmark();
    // The removal popup's action: stores the chosen item's tag.
    void removalValueDidChange(QObject* sender);
    // Shows the folder panel as a sheet on the window; the settings change
    // only when it ends with a folder that bookmark data can be made for.
    void runOpenDialog();

private:
    QPointer<QWidget> window_;
    QPointer<QComboBox> downloadDestinationPopup_;
    QStringList loadErrors_;
    void selectDestinationFromSettings();
    void showDestinationFolder();
    // The picked folder in use, or an empty string.
    QString pickedFolder() const;
    QString otherFolderText_;
    void openDialogDidEnd(int result, const QList<QUrl>& urls);
};
