// The main interface resource: an MVMainWindow with the application's menu
// bar, every command wired to something that answers it.
#include "appkit/NibLoader.h"
#include "appkit/ValueTransformer.h"
#include "framework/MVMainWindow.h"
#include "PelorinAppDelegate.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

using namespace platform;

class TestMainMenu : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void delegateRegistersTheCountTexts()
    {
        // Before any interface resource that binds through them loads.
        PelorinAppDelegate delegate;
        const auto downloads = ValueTransformer::valueTransformerForName(QStringLiteral("PLDownloadPluraliser"));
        const auto photos = ValueTransformer::valueTransformerForName(QStringLiteral("PLPhotoPluraliser"));
        QVERIFY(downloads && photos);
        QCOMPARE(downloads->transformedValue(3).toString(), QStringLiteral("3 Downloads"));
        QCOMPARE(photos->transformedValue(1).toString(), QStringLiteral("1 Photo"));
    }

    void mainMenuLoadsStrictly()
    {
        MVRegisterNibClasses();
        PelorinAppDelegate delegate;
        NibLoader::setApplicationDelegate(&delegate);
        NibLoader::setStrict(true);
        NibLoader nib(&delegate);
        std::unique_ptr<QWidget> root(nib.load(QStringLiteral("MainMenu")));
        QVERIFY2(root, qPrintable(nib.errorString()));
        auto* window = qobject_cast<MVMainWindow*>(root.get());
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QStringLiteral("Pelorin"));
        // The delegate does not become the main window's controller.
        QCOMPARE(NibLoader::windowController(window), nullptr);

        QStringList titles;
        const auto menus = window->menuBar()->actions();
        for (QAction* menu : menus)
            titles << menu->text();
        QCOMPARE(titles, (QStringList{"Pelorin", "File", "Edit", "View", "Window", "Help"}));

        auto* quit = nib.outlet<QAction>(QStringLiteral("actionQuit"));
        QVERIFY(quit);
        QCOMPARE(quit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
        QCOMPARE(NibLoader::actionName(quit), QStringLiteral("terminate"));
        QCOMPARE(NibLoader::targetForAction(quit), &delegate);
        QCOMPARE(NibLoader::targetForAction(nib.outlet<QAction>(QStringLiteral("actionAbout"))), &delegate);
        QCOMPARE(nib.outlet<QAction>(QStringLiteral("actionClose"))->shortcut(), QKeySequence(QStringLiteral("Ctrl+W")));
        QCOMPARE(nib.outlet<QAction>(QStringLiteral("actionMinimize"))->shortcut(),
                 QKeySequence(QStringLiteral("Ctrl+M")));
        NibLoader::setStrict(false);
        NibLoader::setApplicationDelegate(nullptr);
    }
};

QTEST_MAIN(TestMainMenu)
#include "tst_mainmenu.moc"
