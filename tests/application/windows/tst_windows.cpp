// The windows a user meets, opened in realistic states on a display of the
// test's own (CTest runs it at 1x and, with QT_SCALE_FACTOR=2, at 2x), in a
// light and a dark palette: the downloads window with finished, running,
// failed and cancelled rows and the failures' sheets, the search window at
// the size it opens with and at its smallest, the preferences
// window with a long picked folder, the welcome window, the crash dialog and
// the preview panel. On the real widgets it checks that no visible label is
// cut without an ellipsis and a tooltip, no button below its text's size, that no window or panel lies partly
// off its screen, that a row's title, status and bar keep their place while
// its hover actions appear and fade, that a running row never says
// "Completed", that two failures at once show one sheet and then the other,
// and that Tab follows the visual order. With PELORIN_SCREENSHOT_DIR set, it
// saves what the screen shows of each window there.
#include <QtTest>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyleFactory>

#include "MainInterface.h"
#include "PelorinAppDelegate.h"
#include "appkit/Alert.h"
#include "appkit/ElidingLabel.h"
#include "appkit/NibLoader.h"
#include "components/CrashReporterDialog.h"
#include "components/ScopeBar.h"
#include "downloads/PLDownloadCollectionView.h"
#include "downloads/PLDownloadCollectionViewItem.h"
#include "downloads/PLDownloadController.h"
#include "downloads/PLDownloadToDiskOperation.h"
#include "foundation/AppleScript.h"
#include "foundation/Bookmark.h"
#include "foundation/UserDefaults.h"
#include "framework/MVMainWindow.h"
#include "preferences/PLFirstRunWindowController.h"
#include "preferences/PLPreferencesController.h"
#include "quicklook/PreviewPanel.h"
#include "support/DownloadTestSupport.h"
#include "support/Fixtures.h"
#include "support/PrivateDisplay.h"
#include "support/WindowChecks.h"

using sampleservice::FailureKind;
using sampleservice::SampleService;
using namespace testsupport;

namespace {

constexpr int kWait = 30000;   // only a hang fails

QString joined(const QStringList& faults)
{
    return faults.join(QLatin1Char('\n'));
}

#define CHECK_NONE(faults)                                    \
    do {                                                      \
        const QStringList found_ = (faults);                  \
        QVERIFY2(found_.isEmpty(), qPrintable(joined(found_))); \
    } while (false)

QString scaleName()
{
    const QString factor = qEnvironmentVariable("QT_SCALE_FACTOR");
    return factor.isEmpty() ? QStringLiteral("1x") : factor + u'x';
}

// Shows a window and waits until it has the keyboard.
bool activate(QWidget* window)
{
    window->show();
    window->raise();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

// A window that controls the preview panel with one item.
class PreviewOwner : public QWidget,
                     public platform::PreviewPanelController,
                     public platform::PreviewPanelDataSource {
public:
    class Item : public platform::PreviewItem {
    public:
        QUrl url;
        QString title;
        QUrl previewItemURL() const override { return url; }
        QString previewItemTitle() const override { return title; }
    };
    std::shared_ptr<Item> item = std::make_shared<Item>();

    bool acceptsPreviewPanelControl(platform::PreviewPanel*) override { return true; }
    void beginPreviewPanelControl(platform::PreviewPanel* panel) override { panel->setDataSource(this); }
    void endPreviewPanelControl(platform::PreviewPanel* panel) override { panel->setDataSource(nullptr); }
    qint64 numberOfPreviewItemsInPreviewPanel(platform::PreviewPanel*) override { return 1; }
    std::shared_ptr<platform::PreviewItem> previewPanelPreviewItemAtIndex(platform::PreviewPanel*, qint64) override
    {
        return item;
    }
};

// The bounds of the pixels of one colour in an image.
QRect boundsOfColour(const QImage& image, QRgb colour)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xffffff) == (colour & 0xffffff))
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

} // namespace

class TestWindows : public QObject {
    Q_OBJECT

    SampleService service;
    const sampleservice::CataloguePhoto* large = nullptr;
    QTemporaryDir folder;
    QPalette lightPalette;

    QMPhotoPtr photo(const QString& title, FailureKind failure = FailureKind::None, int argument = 0)
    {
        return downloadtest::photoFromCatalogue(service, *large, title, true, 4, failure, argument);
    }

    // The rows' names in the screenshots: the palette and the scale.
    QString shotName(const QString& window) const
    {
        return window + u'-' + QString::fromLatin1(QTest::currentDataTag()) + u'-' + scaleName();
    }

    void usePalette(const QString& name)
    {
        QApplication::setPalette(name == QLatin1String("dark") ? darkPalette() : lightPalette);
    }

    // What every window must pass.
    void checkWindow(QWidget* window)
    {
        // A window manager places and frames a window after it is shown (and again after it grows): look at it
        // once its frame holds the whole window, not in the moment between.
        const bool framed = QTest::qWaitFor([window] {
            return window->frameGeometry().width() >= window->width()
                && window->frameGeometry().height() >= window->height() && window->width() > 0
                && window->height() > 0;
        }, 5000);
        if (!framed)
            qWarning("%s: no frame around the whole window within 5 s; checked as it stands",
                     qPrintable(window->objectName()));
        CHECK_NONE(offScreen(window));
        CHECK_NONE(overlaps(window));
        CHECK_NONE(cutTexts(window));
        CHECK_NONE(unnamedIconButtons(window));
        CHECK_NONE(mnemonicProblems(window));
    }

    void checkTabOrder(QWidget* window, int atLeast)
    {
        QVERIFY(activate(window));
        const QList<QWidget*> order = tabOrder(window);
        QVERIFY2(order.size() >= atLeast, qPrintable(QStringLiteral("Tab visits %1 widgets").arg(order.size())));
        CHECK_NONE(againstVisualOrder(order));
        for (QWidget* widget : order)
            QVERIFY2(widget->isVisible(), qPrintable(describeWidget(widget)));
    }

    static QList<platform::Alert*> sheetsOn(QWidget* window)
    {
        QList<platform::Alert*> sheets;
        for (platform::Alert* alert : platform::Alert::visibleAlerts())
            if (alert->dialog() && alert->dialog()->parentWidget() == window)
                sheets.append(alert);
        return sheets;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(service.start(0));
        large = downloadtest::photoWithSize(service, 5);
        QVERIFY(large);
        QVERIFY(folder.isValid());
        platform::NibLoader::setStrict(true);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        lightPalette = QApplication::style()->standardPalette();
        QApplication::setPalette(lightPalette);
        qunsetenv("XDG_CURRENT_DESKTOP");   // no desktop is told anything here
    }

    void palettes_data()
    {
        QTest::addColumn<QString>("palette");
        QTest::newRow("light") << QStringLiteral("light");
        QTest::newRow("dark") << QStringLiteral("dark");
    }

    void downloadsWindow_data() { palettes_data(); }
    void downloadsWindow()
    {
        QFETCH(QString, palette);
        usePalette(palette);
        QTemporaryDir dir;
        PLDownloadController controller;
        controller.showWindow();
        QWidget* window = controller.window();
        QVERIFY(window);
        const QString thumbnail = fixturePath(QStringLiteral("images/pillow_iptc.jpg"));

        // Oldest first: a finished photo with a long title and a thumbnail,
        // one without a thumbnail, a cancelled one, a running one, and two
        // that fail at the same moment.
        controller.downloadPhoto(photo(QStringLiteral("Harbour at dawn with the fishing boats coming home after a night at sea")),
                                 5, QUrl::fromLocalFile(thumbnail), dir.path(), nullptr);
        controller.downloadPhoto(photo(QStringLiteral("Meadow")), 5, QUrl(), dir.path(), nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(controller.canTerminateImmediately(), kWait);
        controller.downloadPhoto(photo(QStringLiteral("Never mind"), FailureKind::SlowBody, 2000), 5, QUrl(), dir.path(), nullptr);
        controller.downloadRecords().first()->cancelDownload();

        controller.downloadPhoto(photo(QStringLiteral("Lighthouse"), FailureKind::SlowBody, 1000), 5,
                                 QUrl::fromLocalFile(thumbnail), dir.path(), nullptr);
        const PLDownloadRecordPtr running = controller.downloadRecords().first();
        PLDownloadCollectionViewItem* runningRow = controller.collectionView()->itemForRecord(running);
        QVERIFY(runningRow);
        // A running row never says "Completed": checked at every change of its text.
        QStringList runningTexts;
        auto note = [&] {
            if (!running->completed())
                runningTexts << runningRow->completionLabel()->text();
        };
        QObject watching;   // ends the watch with this test, however it ends
        connect(runningRow, &PLDownloadCollectionViewItem::statusTextChanged, &watching, note, Qt::QueuedConnection);
        note();

        controller.downloadPhoto(photo(QStringLiteral("Gone"), FailureKind::HTTPStatus, 404), 5, QUrl(), dir.path(), nullptr);
        controller.downloadPhoto(photo(QStringLiteral("Also gone"), FailureKind::HTTPStatus, 410), 5, QUrl(), dir.path(), nullptr);
        const QList<PLDownloadRecordPtr> records = controller.downloadRecords();
        QTRY_VERIFY_WITH_TIMEOUT(records.at(0)->failed() && records.at(1)->failed(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(running->currentContentLength() > 0, kWait);

        // Two failures at once: one sheet, then the other.
        QTRY_COMPARE_WITH_TIMEOUT(sheetsOn(window).size(), 1, kWait);
        QTest::qWait(100);
        QCOMPARE(sheetsOn(window).size(), 1);
        platform::Alert* sheet = sheetsOn(window).first();
        const QString firstTitle = sheet->dialog()->windowTitle();
        QVERIFY2(firstTitle.contains(QStringLiteral("“Gone”")) || firstTitle.contains(QStringLiteral("“Also gone”")),
                 qPrintable(firstTitle));
        CHECK_NONE(offScreen(sheet->dialog()));
        CHECK_NONE(overlaps(sheet->dialog()));
        CHECK_NONE(cutTexts(sheet->dialog()));
        CHECK_NONE(mnemonicProblems(sheet->dialog()));
        saveScreenshot(window, shotName(QStringLiteral("downloads-sheet")));
        QVERIFY(sheet->pressButtonWithReturnCode(platform::Alert::FirstButtonReturn));
        QTRY_COMPARE(sheetsOn(window).size(), 1);
        platform::Alert* second = sheetsOn(window).first();
        QVERIFY(second != sheet);
        QVERIFY(second->dialog()->windowTitle() != firstTitle);
        QVERIFY(second->dialog()->windowTitle().contains(u'“'));
        QVERIFY(second->pressButtonWithReturnCode(platform::Alert::FirstButtonReturn));
        QTRY_VERIFY(sheetsOn(window).isEmpty());
        QTest::qWait(50);
        QVERIFY(sheetsOn(window).isEmpty());

        const QList<PLDownloadCollectionViewItem*> rows = controller.collectionView()->items();
        QCOMPARE(rows.size(), 6);
        PLDownloadCollectionViewItem* finished = rows.at(5);
        PLDownloadCollectionViewItem* noThumbnail = rows.at(4);
        PLDownloadCollectionViewItem* cancelled = rows.at(3);
        PLDownloadCollectionViewItem* failed = rows.at(0);
        QVERIFY(finished->representedObject()->completed() && !finished->representedObject()->failed());
        QVERIFY(cancelled->representedObject()->cancelled());

        // Every label fits or is elided with its tooltip, the window is on its screen.
        checkWindow(window);
        if (QTest::currentTestFailed())
            return;
        auto* title = qobject_cast<platform::ElidingLabel*>(finished->view()->findChild<QLabel*>(QStringLiteral("titleLabel")));
        QVERIFY(title);
        QVERIFY(title->isElided());
        QCOMPARE(title->toolTip(), finished->itemTitle());

        // Bars of one width; none on failed and cancelled rows; the placeholder picture.
        for (PLDownloadCollectionViewItem* row : rows) {
            QCOMPARE(row->progressIndicator()->width(), finished->progressIndicator()->width());
            QCOMPARE(row->progressIndicator()->isHidden(),
                     row->representedObject()->failed() || row->representedObject()->cancelled());
        }
        QVERIFY(failed->progressIndicator()->isHidden());
        QVERIFY(!noThumbnail->imageView()->pixmap().isNull());
        // Icons from the theme (or the style), each named for those who cannot see it.
        for (PLDownloadCollectionViewItem* row : rows) {
            QList<QAbstractButton*> buttons = row->actionButtons();
            buttons.append(row->cancelRevealButton());
            for (QAbstractButton* button : std::as_const(buttons))
                QVERIFY2(!button->icon().isNull() && !button->accessibleName().isEmpty(), qPrintable(describeWidget(button)));
        }
        QCOMPARE(finished->cancelRevealButton()->accessibleName(), QStringLiteral("Show in Folder"));
        QCOMPARE(running->completed(), false);
        QCOMPARE(runningRow->cancelRevealButton()->accessibleName(), QStringLiteral("Cancel Download"));
        // Keynote cannot be driven without a script runner: disabled, saying why.
        if (platform::AppleScript::runnerPath().isNull()) {
            QVERIFY(!finished->sendToKeynoteButton()->isEnabled());
            QVERIFY(finished->sendToKeynoteButton()->toolTip().contains(QStringLiteral("osascript")));
        }

        // The pointer over the finished row: the actions fade in and out in
        // their own space; title, status and bar stay where they are.
        const QList<QWidget*> fixed = {title, finished->completionLabel(), finished->progressIndicator(),
                                       finished->imageView(), finished->cancelRevealButton()};
        const GeometrySnapshot before(fixed);
        QTest::mouseMove(finished->view(), finished->view()->rect().center());
        QTRY_VERIFY(!finished->sendToDesktopButton()->isHidden());
        QTest::qWait(120);   // halfway through the fade
        CHECK_NONE(GeometrySnapshot(fixed).changesSince(before));
        for (QAbstractButton* button : finished->actionButtons()) {
            auto* effect = qobject_cast<QGraphicsOpacityEffect*>(button->graphicsEffect());
            QVERIFY(effect);
            QTRY_VERIFY(qFuzzyCompare(effect->opacity(), 1.0));
            const QRect place(button->mapTo(finished->view(), QPoint(0, 0)), button->size());
            for (QWidget* widget : {static_cast<QWidget*>(title), static_cast<QWidget*>(finished->progressIndicator()),
                                    static_cast<QWidget*>(finished->completionLabel())})
                QVERIFY2(!place.intersects(QRect(widget->mapTo(finished->view(), QPoint(0, 0)), widget->size())),
                         qPrintable(describeWidget(button) + QStringLiteral(" over ") + describeWidget(widget)));
        }
        CHECK_NONE(GeometrySnapshot(fixed).changesSince(before));
        saveScreenshot(window, shotName(QStringLiteral("downloads-hover")));
        QTest::mouseMove(window, QPoint(window->width() / 2, window->height() - 5));
        QTest::qWait(120);
        CHECK_NONE(GeometrySnapshot(fixed).changesSince(before));
        QTest::qWait(300);
        CHECK_NONE(GeometrySnapshot(fixed).changesSince(before));
        CHECK_NONE(cutTexts(window));

        // The running row shows its progress, never "Completed".
        QVERIFY(!running->ended());
        QVERIFY2(runningRow->completionLabel()->text().contains(QStringLiteral(" of ")),
                 qPrintable(runningRow->completionLabel()->text()));
        saveScreenshot(window, shotName(QStringLiteral("downloads")));

        // Tab goes down the rows as they stand, and along each one.
        checkTabOrder(window, rows.size() + 1);
        if (QTest::currentTestFailed())
            return;
        // The keyboard on a finished row: its frame and its actions show.
        finished->view()->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(!finished->sendToDesktopButton()->isHidden());
        QTest::qWait(300);
        saveScreenshot(window, shotName(QStringLiteral("downloads-keyboard")));
        // Escape and Ctrl+W put the window away.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!window->isVisible());
        QVERIFY(activate(window));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_W, Qt::ControlModifier);
        QTRY_VERIFY(!window->isVisible());

        running->cancelDownload();
        QTRY_VERIFY_WITH_TIMEOUT(controller.canTerminateImmediately(), kWait);
        for (const QString& text : std::as_const(runningTexts))
            QVERIFY2(!text.contains(QStringLiteral("Completed")), qPrintable(text));
        QVERIFY(runningTexts.size() > 1);
    }

    void preferencesWindow_data() { palettes_data(); }
    void preferencesWindow()
    {
        QFETCH(QString, palette);
        usePalette(palette);
        auto* defaults = platform::UserDefaults::standardUserDefaults();
        const QString picked = QDir::homePath()
            + QStringLiteral("/Pictures/Photos for the club newsletter, spring and summer/From Pelorin");
        QVERIFY(QDir().mkpath(picked));
        defaults->setString(PLDownloadToDiskDestinationOtherFolder, PLRDownloadToDiskDestinationPreferenceKey);
        defaults->setData(platform::Bookmark::create(picked), PLDownloadToDiskDestinationOtherURLKey);
        PLPreferencesController controller;
        controller.showWindow();
        QWidget* window = controller.window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(controller.downloadDestinationPopup()->currentText(), QStringLiteral("From Pelorin"));
        checkWindow(window);
        if (QTest::currentTestFailed())
            return;
        saveScreenshot(window, shotName(QStringLiteral("preferences")));
        checkTabOrder(window, 3);
        if (QTest::currentTestFailed())
            return;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_W, Qt::ControlModifier);
        QTRY_VERIFY(!window->isVisible());
        defaults->removeObjectForKey(PLRDownloadToDiskDestinationPreferenceKey);
        defaults->removeObjectForKey(PLDownloadToDiskDestinationOtherURLKey);
    }

    void welcomeWindow_data() { palettes_data(); }
    void welcomeWindow()
    {
        QFETCH(QString, palette);
        usePalette(palette);
        PLFirstRunWindowController controller;
        controller.showWindow();
        QWidget* window = controller.window();
        QVERIFY(activate(window));
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("startButton"));
        checkWindow(window);
        if (QTest::currentTestFailed())
            return;
        saveScreenshot(window, shotName(QStringLiteral("welcome")));
        checkTabOrder(window, 4);
        if (QTest::currentTestFailed())
            return;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!window->isVisible());
    }

    // The search window as the program loads it, at the size it opens with and
    // at its smallest: the scope bar folds groups into menus rather than cut
    // its buttons' titles.
    void searchWindow_data() { palettes_data(); }
    void searchWindow()
    {
        QFETCH(QString, palette);
        usePalette(palette);
        PelorinAppDelegate delegate;
        platform::NibLoader::setApplicationDelegate(&delegate);
        MainInterface main = MainInterface::load(&delegate);
        QVERIFY2(main.window, qPrintable(main.errors.join(u'\n')));
        std::unique_ptr<MVMainWindow> window(main.window);
        auto* bar = window->findChild<platform::ScopeBar*>(QStringLiteral("scopeBar"));
        QVERIFY(bar && bar->numberOfGroups() >= 3);
        PelorinAppDelegate::fitWindowOnScreen(window.get());   // as at start-up
        QVERIFY(activate(window.get()));
        const QSize opened = window->size();
        const QList<QSize> sizes{opened, window->minimumSize()};
        for (const QSize& size : sizes) {
            window->resize(size);
            QTRY_COMPARE(window->size(), size);
            QTest::qWait(50);   // the bar folds, then lays out again
            // A screen narrower than the window's smallest frame (640 wide at
            // 2x) cannot hold it: the window is as small as it goes then.
            const QSize decorations = window->frameGeometry().size() - window->size();
            const QSize available = window->screen()->availableGeometry().size();
            const QSize smallestFrame = window->minimumSize() + decorations;
            if (smallestFrame.width() <= available.width() && smallestFrame.height() <= available.height()) {
                CHECK_NONE(offScreen(window.get()));
            } else {
                const QSize frame = window->frameGeometry().size();
                QVERIFY(frame.width() <= available.width() || window->width() == window->minimumWidth());
                QVERIFY(frame.height() <= available.height() || window->height() == window->minimumHeight());
            }
            CHECK_NONE(overlaps(window.get()));
            CHECK_NONE(cutTexts(window.get()));
            CHECK_NONE(unnamedIconButtons(window.get()));
            QVERIFY2(bar->width() >= bar->minimumSizeHint().width(),
                     qPrintable(QStringLiteral("the scope bar is %1 wide, needs %2").arg(bar->width()).arg(bar->minimumSizeHint().width())));
            saveScreenshot(window.get(), shotName(QStringLiteral("search-%1x%2").arg(size.width()).arg(size.height())));
        }
        // The smallest window folds at least the last group, never the first
        // while a later one stands open.
        QVERIFY(bar->isGroupFolded(bar->numberOfGroups() - 1));
        for (int g = 1; g < bar->numberOfGroups(); ++g)
            QVERIFY(!bar->isGroupFolded(g - 1) || bar->isGroupFolded(g));
        window.reset();
        platform::NibLoader::setApplicationDelegate(nullptr);
    }

    void crashDialog_data() { palettes_data(); }
    void crashDialog()
    {
        QFETCH(QString, palette);
        usePalette(palette);
        platform::CrashReport report;
        report.signalName = QStringLiteral("SIGSEGV");
        report.crashTime = QStringLiteral("2026-12-18T21:04:05Z");
        report.version = QStringLiteral("1.0.0");
        report.text = QStringLiteral("Signal: SIGSEGV (11)\nVersion: 1.0.0\nCrash-Time: 1797627845\nBacktrace:\n"
                                     "#0 0x000055d0c3a1b2c4 in PLBrowserItem::imageRepresentation() const\n");
        platform::CrashReporterDialog dialog({report, report}, QStringLiteral("Harkwell LLC"), true, true);
        QVERIFY(activate(&dialog));
        // The signal in words, the time in local time, the keyboard in the description.
        const QString summary = dialog.findChild<QLabel*>(QStringLiteral("summaryLabel"))->text();
        QVERIFY2(summary.contains(QStringLiteral("a memory access error")), qPrintable(summary));
        QVERIFY2(summary.contains(QLocale().toString(QDateTime::fromString(report.crashTime, Qt::ISODate).toLocalTime(),
                                                     QLocale::LongFormat)),
                 qPrintable(summary));
        QVERIFY(!summary.contains(QStringLiteral("SIGSEGV")));
        QCOMPARE(QApplication::focusWidget(), dialog.findChild<QWidget*>(QStringLiteral("descriptionField")));
        auto* text = dialog.findChild<QPlainTextEdit*>(QStringLiteral("reportText"));
        QVERIFY(text->isHidden());
        checkWindow(&dialog);
        if (QTest::currentTestFailed())
            return;
        checkTabOrder(&dialog, 5);
        if (QTest::currentTestFailed())
            return;
        // The report behind "Details", in a fixed-width font.
        auto* details = dialog.findChild<QPushButton*>(QStringLiteral("detailsButton"));
        details->click();
        QVERIFY(text->isVisible());
        QVERIFY(QFontInfo(text->font()).fixedPitch());
        QTest::qWait(50);
        checkWindow(&dialog);
        if (QTest::currentTestFailed())
            return;
        saveScreenshot(&dialog, shotName(QStringLiteral("crash")));
        dialog.reject();
    }

    void previewPanel_data() { palettes_data(); }
    void previewPanel()
    {
        QFETCH(QString, palette);
        usePalette(palette);
        // A small image, of a colour no one else paints.
        const QString path = folder.filePath(QStringLiteral("small.png"));
        QImage small(50, 40, QImage::Format_RGB32);
        small.fill(QColor(255, 0, 255));
        QVERIFY(small.save(path));
        // The controlling window near the screen's lower right corner.
        PreviewOwner owner;
        owner.item->url = QUrl::fromLocalFile(path);
        owner.item->title = QStringLiteral("Lighthouse at dusk");
        const QRect available = owner.screen()->availableGeometry();
        owner.resize(300, 200);
        owner.move(available.right() - 320, available.bottom() - 220);
        QVERIFY(activate(&owner));
        platform::PreviewPanel* panel = platform::PreviewPanel::sharedPreviewPanel();
        panel->addControllerCandidate(&owner);
        panel->updateController();
        panel->makeKeyAndOrderFront();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        QTRY_VERIFY(panel->isCurrentImageLoaded());
        QCOMPARE(panel->windowTitle(), QStringLiteral("Lighthouse at dusk"));
        QCOMPARE(panel->screen(), owner.screen());
        // Once the window manager has framed it, it lies wholly on the screen.
        QTRY_VERIFY2(offScreen(panel).isEmpty(), qPrintable(joined(offScreen(panel))));
        CHECK_NONE(cutTexts(panel));
        // Smaller than the panel: one image pixel per point, not enlarged.
        QTest::qWait(50);
        const QImage shot = panel->grab().toImage();
        const QRect painted = boundsOfColour(shot, qRgb(255, 0, 255));
        const qreal ratio = shot.devicePixelRatio();
        QCOMPARE(painted.size(), (QSizeF(50, 40) * ratio).toSize());
        saveScreenshot(panel, shotName(QStringLiteral("preview")));
        QVERIFY(activate(panel));
        QTest::keyClick(panel, Qt::Key_W, Qt::ControlModifier);
        QTRY_VERIFY(!panel->isVisible());
        panel->removeControllerCandidate(&owner);
    }

    void cleanupTestCase()
    {
        QApplication::setPalette(lightPalette);
    }
};

// On a display of its own, with a window manager when one is installed
// (openbox), so that windows have frames and are placed as on a desktop.
int main(int argc, char** argv)
{
    PrivateDisplay display;
    QProcess windowManager;
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (display.isPrivate() && !openbox.isEmpty() && !qEnvironmentVariableIsSet("PELORIN_TEST_NO_WINDOW_MANAGER")) {
        windowManager.setProgram(openbox);
        windowManager.setArguments({QStringLiteral("--sm-disable")});
        windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        windowManager.start();
        windowManager.waitForStarted();
        QThread::msleep(500);   // until it manages the screen
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        app.setAttribute(Qt::AA_Use96Dpi, true);
        TestWindows test;
        QTEST_SET_MAIN_SOURCE_PATH
        result = QTest::qExec(&test, argc, argv);
    }
    if (windowManager.state() != QProcess::NotRunning) {
        windowManager.terminate();
        if (!windowManager.waitForFinished(3000))
            windowManager.kill();
        windowManager.waitForFinished(1000);
    }
    return result;
}
#include "tst_windows.moc"
