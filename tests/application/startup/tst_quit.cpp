// Quitting through the application delegate of the loaded main interface:
// with an empty downloads queue the program quits at once; with a download
// running the downloads window asks first (also when its closing left no
// window open), "Don't Quit" keeps everything running and "Quit" ends with
// the photo cache deleted. The downloads come
// from the sample photo service, slowed down so that one is still running.
#include "MainInterface.h"
#include "PelorinAppDelegate.h"

#include "support/AlertWaiting.h"
#include "support/DownloadTestSupport.h"

#include "appkit/Application.h"
#include "appkit/NibLoader.h"
#include "downloads/PLDownloadController.h"
#include "downloads/PLFolderUtilities.h"
#include "foundation/UserDefaults.h"
#include "framework/MVMainWindow.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace platform;
using sampleservice::FailureKind;
using sampleservice::SampleService;

class TestQuit : public QObject {
    Q_OBJECT

    SampleService service;
    std::unique_ptr<PelorinAppDelegate> delegate;
    MainInterface main;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(service.start());
        UserDefaults::standardUserDefaults()->setBool(true, PelorinAppDelegate::PLHasShownWelcomeScreenOnce);
        delegate = std::make_unique<PelorinAppDelegate>();
        NibLoader::setApplicationDelegate(delegate.get());
        main = MainInterface::load(delegate.get());
        QVERIFY2(main.window, qPrintable(main.errors.join(u'\n')));
        QSignalSpy shown(delegate.get(), &PelorinAppDelegate::mainWindowShown);
        delegate->applicationDidFinishLaunching();
        QVERIFY(shown.count() == 1 || shown.wait(30000));
        QVERIFY(delegate->downloadController());
        QVERIFY(main.window->isVisible());
        delegate->quitWhenTheLastWindowCloses();
    }

    void cleanupTestCase()
    {
        delete main.window;
        NibLoader::setApplicationDelegate(nullptr);
    }

    void anEmptyQueueQuitsAtOnce()
    {
        QVERIFY(delegate->downloadController()->canTerminateImmediately());
        QCOMPARE(delegate->applicationShouldTerminate(), int(Application::TerminateNow));
        // Before start-up made the downloads controller, too.
        PelorinAppDelegate early;
        QCOMPARE(early.applicationShouldTerminate(), int(Application::TerminateNow));
    }

    void aRunningDownloadAsksFirst()
    {
        QTemporaryDir folder;
        const auto* photo = downloadtest::photoWithSize(service, 5);
        QVERIFY(photo);
        delegate->downloadController()->downloadPhoto(
            downloadtest::photoFromCatalogue(service, *photo, QStringLiteral("Slow"), true, 4, FailureKind::SlowBody,
                                             2000),
            5, QUrl(), folder.path(), nullptr);
        QVERIFY(!delegate->downloadController()->canTerminateImmediately());
        // The photo cache holds what the window fetched.
        const QString cache = PLFolderUtilities::userCachesFolder();
        QVERIFY(QDir().mkpath(cache));

        // Closing the search window leaves the downloads window open.
        QWidget* downloads = delegate->downloadController()->window();
        QTRY_VERIFY(downloads->isVisible());
        main.window->close();
        QTest::qWait(200);
        QVERIFY(!Application::isTerminationPending());
        QVERIFY(Alert::visibleAlerts().isEmpty());

        // Closing the last window quits, asking first, on the downloads
        // window.
        downloads->close();
        Alert* sheet = testsupport::waitForAlert(QStringLiteral("Downloads In Progress"));
        QVERIFY(sheet);
        QVERIFY(Application::isTerminationPending());
        QVERIFY(downloads->isVisible());
        QCOMPARE(sheet->buttonTitles(), (QStringList{QStringLiteral("Don't Quit"), QStringLiteral("Quit")}));
        // "Don't Quit": the application, its downloads window and the
        // download go on, and the question is not asked again.
        QVERIFY(sheet->pressButtonWithReturnCode(Alert::DefaultReturn));
        QVERIFY(!Application::isTerminationPending());
        QTest::qWait(300);
        QVERIFY(Alert::visibleAlerts().isEmpty());
        QVERIFY(downloads->isVisible());
        QVERIFY(QFileInfo(cache).isDir());
        QVERIFY(!delegate->downloadController()->canTerminateImmediately());

        // "Quit": the application quits, the photo cache goes with it.
        Application::terminate();
        sheet = testsupport::waitForAlert(QStringLiteral("Downloads In Progress"));
        QVERIFY(sheet);
        QVERIFY(sheet->pressButtonWithReturnCode(Alert::OtherReturn));
        QVERIFY(!Application::isTerminationPending());
        QVERIFY(!QFileInfo::exists(cache));
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TestQuit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_quit.moc"
