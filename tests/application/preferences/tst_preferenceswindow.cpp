#include <QtTest>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QSpinBox>
#include <QTemporaryDir>

#include "appkit/ElidingLabel.h"
#include "appkit/NibLoader.h"
#include "downloads/PLFolderUtilities.h"
#include "foundation/Bookmark.h"
#include "foundation/UserDefaults.h"
#include "preferences/PLPreferencesController.h"

namespace {

// Written out literally: if the controller used another spelling, settings stored under these
// strings would no longer be found, and the tests would notice.
const QString DestinationKey = QStringLiteral("PLRDownloadToDiskDestinationPreferenceKey");
const QString OtherURLKey = QStringLiteral("PLDownloadToDiskDestinationOtherURLKey");
const QString Downloads = QStringLiteral("PLDownloadToDiskDestinationDownloadsFolder");
const QString Other = QStringLiteral("PLDownloadToDiskDestinationOtherFolder");
const QString Caches = QStringLiteral("PLDownloadToDiskDestinationCachesFolder");

platform::UserDefaults* defaults()
{
    return platform::UserDefaults::standardUserDefaults();
}

// Resolves symbolic links, because stored bookmarks resolve to the real path while a temporary
// folder may be reached through a link. Gives an empty string for a path that does not exist, so
// call it while the folder is still there.
QString canonical(const QString& path)
{
    return QFileInfo(path).canonicalFilePath();
}

} // namespace

// Stands in for the folder panel: records each request and answers it when told.
struct FakePanel {
    QList<QWidget*> windows;
    QStringList directories;
    // Set from the moment a folder is requested until end() answers; empty means that no request
    // is open.
    PLPreferencesController::FolderChooserCompletion pending;
    void install()
    {
        // The chooser captures this object's address, so the object must stay where it is until
        // the chooser is replaced.
        PLPreferencesController::setFolderChooser(
            [this](QWidget* window, const QString& directory, const PLPreferencesController::FolderChooserCompletion& completion) {
                windows << window;
                directories << directory;
                pending = completion;
            });
    }
    void end(int result, const QList<QUrl>& urls = {})
    {
        // A failure here returns only from end(); it is recorded, but the calling test carries on
        // with its next line.
        QVERIFY(pending);
        // Emptied before the call, so a completion that asked for another folder would leave its
        // new request in place. The explicit null is needed because a moved-from function has no
        // guaranteed state.
        auto completion = std::move(pending);
        pending = nullptr;
        completion(result, urls);
    }
};

class TestPreferencesWindow : public QObject {
    Q_OBJECT

    FakePanel panel;

    // For the two basic choices the row doubles as the tag: 0 is the downloads folder, 1 a folder
    // of the user's own.
    static int selectedTag(QComboBox* popup)
    {
        return popup->currentIndex();
    }
    // What choosing an item in the popup's list does.
    static void choose(QComboBox* popup, int index)
    {
        // Qt emits activated() only for a user's choice, not for setCurrentIndex(), so it is sent
        // by hand, after the index has changed. Choosing the current row again changes no index,
        // yet still sends the signal.
        popup->setCurrentIndex(index);
        Q_EMIT popup->activated(index);
    }
    // A picked folder stored as the destination, its access started as at start-up.
    static void storePickedFolder(const QString& folder)
    {
        defaults()->setString(Other, DestinationKey);
        defaults()->setData(platform::Bookmark::create(folder), OtherURLKey);
        // Raises the access count to 1. Either the controller drops it when the folder is given up
        // or replaced, or the test has to stop it at its end.
        platform::Bookmark::startAccessingSecurityScopedResource(folder);
    }
    // Empty when no bookmark is stored, which the cancelled row of realFolderPanel() relies on.
    static QString storedFolder()
    {
        return platform::Bookmark::resolve(defaults()->dataForKey(OtherURLKey));
    }

private Q_SLOTS:
    void initTestCase()
    {
        platform::NibLoader::setStrict(true);
    }
    void init()
    {
        // Assigning in place forgets earlier requests and any open completion, but keeps the
        // address that the installed chooser captures.
        panel = FakePanel();
        panel.install();
        defaults()->removeObjectForKey(DestinationKey);
        defaults()->removeObjectForKey(OtherURLKey);
        defaults()->removeObjectForKey(PLPreferencesDownloadRemovalKey);
    }
    void cleanup()
    {
        // The chooser refers to this test object and must not stay behind in the controller's
        // static setting.
        PLPreferencesController::setFolderChooser(nullptr);
    }

    void windowLoadsFromItsResource()
    {
        PLPreferencesController controller;
        // Has to come before window(), which loads the window on its first call.
        QVERIFY(!controller.isWindowLoaded());
        QWidget* window = controller.window();
        QVERIFY2(window, qPrintable(controller.loadErrors().join('\n')));
        QVERIFY(controller.loadErrors().isEmpty());
        QVERIFY(window->isWindow());
        QCOMPARE(window->windowTitle(), QStringLiteral("Preferences"));
        QCOMPARE(platform::NibLoader::windowController(window), &controller);
        QComboBox* popup = controller.downloadDestinationPopup();
        QVERIFY(popup);
        QCOMPARE(popup->window(), window);
        // Two rows as long as no folder has been picked; a picked folder gets a row of its own.
        QCOMPARE(popup->count(), 2);
        QVERIFY(window->findChild<QComboBox*>(QStringLiteral("downloadRemovalPopup")));
        // A second call hands out the same window and does not load another.
        QCOMPARE(controller.window(), window);
    }

    void showWindowSelectsTheDestination_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<int>("tag");
        // Only the stored downloads value selects row 0. A missing, unknown or caches value falls
        // to row 1.
        QTest::newRow("absent") << QString() << 1;
        QTest::newRow("downloads") << Downloads << 0;
        QTest::newRow("other") << Other << 1;
        QTest::newRow("caches") << Caches << 1;
        QTest::newRow("unknown") << QStringLiteral("Elsewhere") << 1;
    }
    void showWindowSelectsTheDestination()
    {
        QFETCH(QString, destination);
        QFETCH(int, tag);
        // Null, unlike merely empty, marks the row in which the key stays unset.
        if (!destination.isNull())
            defaults()->setString(destination, DestinationKey);
        defaults()->setInteger(2, PLPreferencesDownloadRemovalKey);
        PLPreferencesController controller;
        controller.showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(controller.window()));
        QCOMPARE(selectedTag(controller.downloadDestinationPopup()), tag);
        QCOMPARE(controller.window()->findChild<QComboBox*>(QStringLiteral("downloadRemovalPopup"))->currentIndex(), 2);

        // Shown again after the setting changed elsewhere: the popup follows.
        controller.window()->hide();
        // Stores the opposite choice: the "downloads" row switches to the other folder and expects
        // 1, the remaining rows switch to downloads and expect 0. It is the same controller and
        // window, so the setting has to be read on each showing and not just on loading.
        defaults()->setString(tag == 0 ? Other : Downloads, DestinationKey);
        controller.showWindow();
        QCOMPARE(selectedTag(controller.downloadDestinationPopup()), tag == 0 ? 1 : 0);
    }

    void pickingAFolderStoresItsBookmark()
    {
        QTemporaryDir folder;
        defaults()->setString(Downloads, DestinationKey);
        PLPreferencesController controller;
        controller.showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(controller.window()));
        QComboBox* popup = controller.downloadDestinationPopup();

        choose(popup, 1);
        // Exactly one request, made on behalf of the preferences window.
        QCOMPARE(panel.windows, QList<QWidget*>{controller.window()});
        QCOMPARE(defaults()->stringForKey(DestinationKey), Downloads);   // nothing before the panel ends
        panel.end(PLPreferencesController::FolderPanelOKResult, {QUrl::fromLocalFile(folder.path())});

        QCOMPARE(defaults()->stringForKey(DestinationKey), Other);
        QCOMPARE(storedFolder(), canonical(folder.path()));
        // Picking the folder also starts access to it, once.
        QCOMPARE(platform::Bookmark::accessCount(folder.path()), 1);
        QCOMPARE(selectedTag(popup), 1);
        auto* label = controller.window()->findChild<QLabel*>(QStringLiteral("destinationFolderLabel"));
        QVERIFY(label->isVisible());
        QCOMPARE(label->text(), QDir::toNativeSeparators(canonical(folder.path())));
        // Balances the access begun by the pick, which does not end with the controller.
        platform::Bookmark::stopAccessingSecurityScopedResource(folder.path());
    }

    void anotherFolderReplacesTheStoredOne()
    {
        QTemporaryDir oldFolder, newFolder;
        storePickedFolder(oldFolder.path());
        PLPreferencesController controller;
        controller.showWindow();
        QComboBox* popup = controller.downloadDestinationPopup();
        QCOMPARE(selectedTag(popup), 1);

        // Row 1 is already selected, so only the activated() signal can open the panel again.
        choose(popup, 1);
        // Two folders are returned, and only the first is used: the new one is stored and the
        // second, the old one, loses its access.
        panel.end(PLPreferencesController::FolderPanelOKResult,
                  {QUrl::fromLocalFile(newFolder.path()), QUrl::fromLocalFile(oldFolder.path())});
        // The replaced folder must be given up, or its access would stay open with nothing left to
        // end it.
        QCOMPARE(platform::Bookmark::accessCount(oldFolder.path()), 0);
        QCOMPARE(platform::Bookmark::accessCount(newFolder.path()), 1);
        QCOMPARE(storedFolder(), canonical(newFolder.path()));
        QCOMPARE(defaults()->stringForKey(DestinationKey), Other);
        platform::Bookmark::stopAccessingSecurityScopedResource(newFolder.path());
    }

    // A cancelled panel, one without a folder, or a folder that no bookmark
    // can be made for (only logged): the previous destination stays, and the
    // popup shows it.
    void panelWithoutUsableFolderChangesNothing_data()
    {
        QTest::addColumn<bool>("folderStored");
        QTest::addColumn<int>("result");
        QTest::addColumn<QUrl>("url");
        // An empty URL stands for a panel that returns no folder at all; the test turns it into an
        // empty list.
        const QUrl none;
        const QUrl gone = QUrl::fromLocalFile(QStringLiteral("/nonexistent/pelorin"));
        // A valid URL, but without a local path that a bookmark could be made for.
        const QUrl remote(QStringLiteral("sftp://example.com/photos"));
        // Each outcome runs from both starting points, since going back means row 0 with nothing
        // stored in one case and row 1 with a bookmark in the other.
        for (bool stored : {false, true}) {
            const char* from = stored ? "folder" : "downloads";
            QTest::addRow("%s, cancelled", from) << stored << 0 << none;
            QTest::addRow("%s, OK without folder", from) << stored << 1 << none;
            QTest::addRow("%s, folder gone", from) << stored << 1 << gone;
            QTest::addRow("%s, remote folder", from) << stored << 1 << remote;
        }
    }
    void panelWithoutUsableFolderChangesNothing()
    {
        QFETCH(bool, folderStored);
        QFETCH(int, result);
        QFETCH(QUrl, url);
        QTemporaryDir folder;
        if (folderStored)
            storePickedFolder(folder.path());
        else
            defaults()->setString(Downloads, DestinationKey);
        // Kept byte for byte, so that even a fresh bookmark for the same folder would count as a
        // change. Without a stored folder both sides are empty.
        const QByteArray bookmark = defaults()->dataForKey(OtherURLKey);
        PLPreferencesController controller;
        controller.showWindow();
        QComboBox* popup = controller.downloadDestinationPopup();

        choose(popup, 1);
        // The expected warning must be announced before the panel ends, and the test fails if it
        // never comes. Escaping the URL makes its dots match only dots, and ".+" demands some
        // error text after it.
        if (!url.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(
                QStringLiteral("^Unable to create secure bookmark for URL: %1; Error: .+")
                    .arg(QRegularExpression::escape(url.toString()))));
        panel.end(result, url.isEmpty() ? QList<QUrl>{} : QList<QUrl>{url});
        // Choosing had already moved the popup to row 1, so with downloads stored it has to be set
        // back to 0.
        QCOMPARE(selectedTag(popup), folderStored ? 1 : 0);
        QCOMPARE(defaults()->stringForKey(DestinationKey), folderStored ? Other : Downloads);
        QCOMPARE(defaults()->dataForKey(OtherURLKey), bookmark);
        // The stored folder keeps its single access: a failed pick neither ends it nor starts a
        // second one.
        QCOMPARE(platform::Bookmark::accessCount(folder.path()), folderStored ? 1 : 0);
        if (folderStored)
            platform::Bookmark::stopAccessingSecurityScopedResource(folder.path());
    }

    void downloadsFolderDropsThePickedFolder()
    {
        QTemporaryDir folder;
        storePickedFolder(folder.path());
        PLPreferencesController controller;
        controller.showWindow();
        QComboBox* popup = controller.downloadDestinationPopup();

        choose(popup, 0);
        // The downloads folder needs no panel, so the change is stored at once.
        QVERIFY(!panel.pending);
        // The controller has ended the access begun in storePickedFolder(), so this test has none
        // left to stop.
        QCOMPARE(platform::Bookmark::accessCount(folder.path()), 0);
        // The key is removed, not just set to empty data.
        QVERIFY(!defaults()->hasUserValueForKey(OtherURLKey));
        QCOMPARE(defaults()->stringForKey(DestinationKey), Downloads);
        QVERIFY(!controller.window()->findChild<QLabel*>(QStringLiteral("destinationFolderLabel"))->isVisible());
    }

    void downloadsFolderWithAGoneFolder()
    {
        QString path;
        {
            // The bookmark is made while the folder exists; leaving this block deletes the folder
            // before the controller is created. No access is started for it either, so the
            // controller meets a bookmark whose folder is gone and still has to clear it.
            QTemporaryDir folder;
            path = folder.path();
            defaults()->setString(Other, DestinationKey);
            defaults()->setData(platform::Bookmark::create(path), OtherURLKey);
        }
        PLPreferencesController controller;
        controller.showWindow();
        choose(controller.downloadDestinationPopup(), 0);
        QVERIFY(!defaults()->hasUserValueForKey(OtherURLKey));
        QCOMPARE(defaults()->stringForKey(DestinationKey), Downloads);
    }

    // The chosen folder as the popup's item (name, icon, path as tooltip),
    // its path under the popup elided in the middle with "~" for home, the
    // window's size unchanged by it, the panel opening at the destination.
    void pickedFolderShowsInThePopup()
    {
        const QString home = QDir::homePath();
        // Long enough not to fit under the popup, which forces the label to elide.
        const QString deep = home + QStringLiteral("/Pictures/Holidays in the north 2026 with everyone/"
                                                    "Harbours and lighthouses, the whole collection");
        QVERIFY(QDir().mkpath(deep));
        defaults()->setString(Downloads, DestinationKey);
        PLPreferencesController controller;
        controller.showWindow();
        QWidget* window = controller.window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const QSize before = window->size();
        QComboBox* popup = controller.downloadDestinationPopup();

        choose(popup, 1);
        // With downloads stored, the panel opens at the downloads folder.
        QCOMPARE(panel.directories, QStringList{PLFolderUtilities::userDownloadsFolder()});
        panel.end(PLPreferencesController::FolderPanelOKResult, {QUrl::fromLocalFile(deep)});
        QCOMPARE(popup->currentIndex(), 1);
        QCOMPARE(popup->currentText(), QStringLiteral("Harbours and lighthouses, the whole collection"));
        QVERIFY(!popup->itemIcon(1).isNull());
        QCOMPARE(popup->itemData(1, Qt::ToolTipRole).toString(), deep);
        // The picked folder takes row 1 and pushes this entry to the end, so it is addressed
        // through count() - 1. Its item data is still 1, the tag for a folder of the user's own.
        QCOMPARE(popup->itemText(popup->count() - 1), QStringLiteral("Other Folder…"));
        QCOMPARE(popup->itemData(popup->count() - 1).toInt(), 1);

        auto* label = qobject_cast<platform::ElidingLabel*>(window->findChild<QLabel*>(QStringLiteral("destinationFolderLabel")));
        QVERIFY(label);
        // The remainder starts with the slash, giving "~/Pictures/…".
        QCOMPARE(label->text(), QStringLiteral("~") + deep.mid(home.size()));
        QCOMPARE(label->elideMode(), Qt::ElideMiddle);
        // Layout changes arrive through the event loop, so the size gets time to settle before
        // elision, which depends on the width, is examined.
        QTRY_COMPARE(window->size(), before);
        QVERIFY(label->isElided());
        // text() keeps the whole path, while displayedText() is the shortened form: its start
        // survives and an ellipsis character stands in for the part left out.
        QVERIFY(label->displayedText().startsWith(QStringLiteral("~/")));
        QVERIFY(label->displayedText().contains(QChar(0x2026)));
        QCOMPARE(label->toolTip(), deep);

        // Next time the panel opens at the chosen folder; cancelled, the folder stays chosen.
        choose(popup, popup->count() - 1);
        // The folder comes from the stored bookmark, hence the resolved path.
        QCOMPARE(panel.directories.last(), canonical(deep));
        // The choice had moved the popup to its last row; cancelling brings it back to the
        // folder's row.
        panel.end(0);
        QCOMPARE(popup->currentIndex(), 1);
        QCOMPARE(defaults()->stringForKey(DestinationKey), Other);
        platform::Bookmark::stopAccessingSecurityScopedResource(deep);
    }

    // The fields share one width, every label has a mnemonic of its own.
    void fieldsAndMnemonics()
    {
        PLPreferencesController controller;
        controller.showWindow();
        QWidget* window = controller.window();
        // Widths are final only once the window has been laid out and shown.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const int width = controller.downloadDestinationPopup()->width();
        for (const char* name : {"downloadRemovalPopup", "numberOfResultsField"})
            QCOMPARE(window->findChild<QWidget*>(QLatin1String(name))->width(), width);
        QStringList letters;
        for (QLabel* label : window->findChildren<QLabel*>()) {
            // A mnemonic moves the focus to the label's buddy, so labels without one, such as
            // plain text, need none.
            if (!label->buddy())
                continue;
            const qsizetype at = label->text().indexOf(u'&');
            QVERIFY2(at >= 0, qPrintable(label->text()));
            // The character after the ampersand is the mnemonic. Case is ignored because "&D" and
            // "&d" answer to the same key.
            QVERIFY2(!letters.contains(label->text().at(at + 1).toLower()), qPrintable(label->text()));
            letters << label->text().at(at + 1).toLower();
        }
        // Catches a label that lost its buddy, which the loop would have skipped silently.
        QCOMPARE(letters.size(), 3);
        // Escape puts the window away.
        QTest::keyClick(controller.downloadDestinationPopup(), Qt::Key_Escape);
        QTRY_VERIFY(!window->isVisible());
    }

    void removalPopupStoresTheTag_data()
    {
        QTest::addColumn<int>("index");
        for (int i : {2, 1, 0})
            QTest::newRow(qPrintable(QString::number(i))) << i;
    }
    void removalPopupStoresTheTag()
    {
        QFETCH(int, index);
        // 7 matches none of the three rows, so each row passes only if its choice is really
        // written. A start value of 0 would let the last row pass without any write.
        defaults()->setInteger(7, PLPreferencesDownloadRemovalKey);
        PLPreferencesController controller;
        controller.showWindow();
        auto* popup = controller.window()->findChild<QComboBox*>(QStringLiteral("downloadRemovalPopup"));
        QCOMPARE(popup->count(), 3);
        choose(popup, index);
        QCOMPARE(defaults()->integerForKey(PLPreferencesDownloadRemovalKey), index);
        QCOMPARE(defaults()->stringForKey(DestinationKey), QString());   // the destination is another matter
    }

    void pageSizeFieldIsBound()
    {
        // Stored before the window loads, so the field has to pick up 50 by itself.
        defaults()->setInteger(50, PLPreferencesNumberOfResultsKey);
        PLPreferencesController controller;
        controller.showWindow();
        auto* field = controller.window()->findChild<QSpinBox*>(QStringLiteral("numberOfResultsField"));
        QVERIFY(field);
        QCOMPARE(field->value(), 50);
        field->setValue(250);
        QCOMPARE(defaults()->integerForKey(PLPreferencesNumberOfResultsKey), 250);
        // The binding works both ways: 250 went from the field to the defaults, and 80 comes back
        // at once, without showing the window again.
        defaults()->setInteger(80, PLPreferencesNumberOfResultsKey);
        QCOMPARE(field->value(), 80);
    }

    void realFolderPanel_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("folder chosen") << true;
        QTest::newRow("cancelled") << false;
    }
    void realFolderPanel()
    {
        QFETCH(bool, accept);
        PLPreferencesController::setFolderChooser(nullptr);
        QTemporaryDir folder;
        defaults()->setString(Downloads, DestinationKey);
        PLPreferencesController controller;
        controller.showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(controller.window()));

        choose(controller.downloadDestinationPopup(), 1);
        QFileDialog* dialog = nullptr;
        // The search is repeated until the dialog turns up, since it may appear only after events
        // have been processed. The inner parentheses mark the assignment as intended.
        QTRY_VERIFY((dialog = controller.window()->findChild<QFileDialog*>()));
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
        QVERIFY(dialog->testOption(QFileDialog::ShowDirsOnly));
        QVERIFY(!dialog->testOption(QFileDialog::ReadOnly));   // can make folders
        // Turns null when the dialog is destroyed. From then on the plain pointer dangles and must
        // not be used.
        QPointer<QFileDialog> guard(dialog);
        if (accept) {
            // Opens the parent and selects the folder in it, so the folder itself is the result:
            // for "/tmp/x" the directory is "/tmp".
            dialog->setDirectory(QFileInfo(folder.path()).absolutePath());
            dialog->selectFile(folder.path());
            // accept() is protected in QFileDialog, so it is called by name through the
            // meta-object.
            QMetaObject::invokeMethod(dialog, "accept");
        } else {
            dialog->reject();
        }
        // Waits for the dialog to go away, which also shows that it is not left behind as a child
        // of the window.
        QTRY_VERIFY(!guard);
        QCOMPARE(defaults()->stringForKey(DestinationKey), accept ? Other : Downloads);
        QCOMPARE(storedFolder(), accept ? canonical(folder.path()) : QString());
        QCOMPARE(selectedTag(controller.downloadDestinationPopup()), accept ? 1 : 0);
        if (accept)
            platform::Bookmark::stopAccessingSecurityScopedResource(folder.path());
    }
};

// Widgets need a full QApplication, unlike tests that get by with the guiless main.
QTEST_MAIN(TestPreferencesWindow)
#include "tst_preferenceswindow.moc"
