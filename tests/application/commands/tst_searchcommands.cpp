// The search window's download, copy and open commands on the controller,
// with a real download controller against the sample service: the selected
// photos that may be downloaded are queued in index order (the downloads
// list newest first), the others warned about once, and silenced warnings
// stay silent; the desktop picture reads the selection when the display has
// been chosen; the clipboard gets the short URLs and the HTML blocks; pages
// and photo streams go to the browser.
#include <QtTest>

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>

#include "SampleService.h"
#include "appkit/Alert.h"
#include "appkit/NibLoader.h"
#include "downloads/PLDownloadController.h"
#include "downloads/PLFolderUtilities.h"
#include "foundation/UserDefaults.h"
#include "search/PLSearchController.h"
#include "support/AlertWaiting.h"
#include "support/DownloadTestSupport.h"

using sampleservice::SampleService;

namespace {

// Milliseconds, the upper limit for waits that depend on a real transfer finishing or being
// cancelled.
constexpr int kWait = 20000;

// The application delegate: the credentials and the one download controller.
class Delegate : public QObject {
    Q_OBJECT
public:
    QString host;
    // Borrowed from the test class: set in init, cleared in cleanup before the controller is
    // destroyed.
    PLDownloadController* downloads = nullptr;
    // Invokable by name through the meta-object, since this class is local to the test and other
    // code cannot know its type.
    Q_INVOKABLE QString applicationKey() const { return SampleService::sampleAPIKey(); }
    Q_INVOKABLE QString applicationSharedSecret() const { return SampleService::sampleSharedSecret(); }
    Q_INVOKABLE QString hostname() const { return host; }
    Q_INVOKABLE PLDownloadController* downloadController() const { return downloads; }
};

// Collects the addresses handed to the browser.
class Browser : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    // Found by Qt through the name "open" given to setUrlHandler, so the name, the slot section
    // and the single QUrl argument must stay.
    void open(const QUrl& url) { opened.append(url); }
};

// Keeps the order of the records, so a comparison with the result also checks the order of the
// list.
QStringList titlesOf(const QList<PLDownloadRecordPtr>& records)
{
    QStringList titles;
    for (const PLDownloadRecordPtr& record : records)
        titles.append(record->photo()->title());
    return titles;
}

} // namespace

class TestSearchCommands : public QObject {
    Q_OBJECT

    SampleService service;
    Delegate delegate;
    Browser browser;
    std::unique_ptr<QWidget> window;
    // A Qt child of window and deleted with it: valid from init until cleanup resets window.
    platform::ImageBrowserView* grid = nullptr;
    std::unique_ptr<PLSearchController> controller;
    std::unique_ptr<PLDownloadController> downloads;
    platform::UserDefaults* defaults() { return platform::UserDefaults::standardUserDefaults(); }

    // Photos of the catalogue; the letter of each title says whether its
    // owner allows downloading: "A" yes, "N" no.
    QList<QMPhotoPtr> photos(const QString& pattern)
    {
        // The pattern "ANA" takes the catalogue's photos 10, 11 and 12 and titles them "A1 photo",
        // "N2 photo" and "A3 photo". The number in a title is the index plus one, and equal
        // positions in different patterns share a catalogue photo.
        QList<QMPhotoPtr> made;
        for (int i = 0; i < pattern.size(); ++i) {
            const bool allowed = pattern.at(i) == QLatin1Char('A');
            made.append(downloadtest::photoFromCatalogue(service, service.photos().at(10 + i),
                                                         QStringLiteral("%1%2 photo").arg(pattern.at(i)).arg(i + 1),
                                                         allowed));
        }
        return made;
    }
    void show(const QList<QMPhotoPtr>& shown, const QList<int>& selection)
    {
        // The selection comes last, because its indexes count within the photos just loaded.
        controller->setPhotos(shown);
        grid->reloadData();
        grid->setSelectionIndexes(selection);
    }
    void endAlert(platform::Alert* alert, bool tick)
    {
        // The box is set before the button is pressed, as the press ends the alert and with it the
        // chance to tick.
        alert->suppressionButton()->setChecked(tick);
        alert->pressButtonWithReturnCode(platform::Alert::FirstButtonReturn);
        QTRY_VERIFY(platform::Alert::visibleAlerts().isEmpty());
    }
    static QString clipboardAfter(const std::function<void()>& command)
    {
        // A command that leaves the clipboard alone gives "before" back, which tells it apart from
        // one that writes an empty text. The text is read straight after the command, so the copy
        // has to happen before the command returns.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        command();
        return QGuiApplication::clipboard()->text();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The service has to run before its host name is passed to the delegate, from which the
        // program's code takes its address.
        QVERIFY(service.start(0, true));
        delegate.host = service.hostname();
        platform::NibLoader::setApplicationDelegate(&delegate);
        // Both schemes are caught: the service's own pages use https, the site setting in
        // opensPagesAndPhotoStreams uses http. No real browser starts.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
        QVERIFY(QDir().mkpath(PLFolderUtilities::userDownloadsFolder()));
    }

    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }

    void init()
    {
        // Runs before each case and each data row, so every row gets its own window, grid and
        // controllers. The service, the delegate and the browser last for the whole run.
        window = std::make_unique<QWidget>();
        window->resize(800, 600);
        grid = new platform::ImageBrowserView(window.get());
        grid->setGeometry(0, 0, 800, 600);
        controller = std::make_unique<PLSearchController>();
        // The outlets are connected by hand in place of a loaded interface file, and awakeFromNib
        // follows once they are all set.
        controller->setWindow(window.get());
        controller->setImageBrowser(grid);
        controller->setSearchScrollView(grid);
        controller->awakeFromNib();
        // The cases compare the whole list of records, so each needs a download controller of its
        // own; the delegate hands it out.
        downloads = std::make_unique<PLDownloadController>();
        delegate.downloads = downloads.get();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        browser.opened.clear();
    }

    void cleanup()
    {
        // A failed case can leave its alert open, and the next case counts the visible alerts.
        for (platform::Alert* alert : platform::Alert::visibleAlerts())
            alert->pressButtonWithReturnCode(platform::Alert::FirstButtonReturn);
        QTRY_VERIFY(platform::Alert::visibleAlerts().isEmpty());
        if (downloads) {
            // Cancelling only asks the operations to stop; the wait lets them end before their
            // controller is destroyed.
            downloads->operationQueue()->cancelAllOperations();
            QTRY_VERIFY_WITH_TIMEOUT(downloads->canTerminateImmediately(), kWait);
        }
        // The pointer is cleared first so that the delegate cannot hand out a destroyed object.
        // The search controller then goes before the window and grid it was given.
        delegate.downloads = nullptr;
        controller.reset();
        downloads.reset();
        window.reset();
        // Settings outlive the controllers: a warning silenced in one case would otherwise stay
        // silent in the next.
        for (const QString& key : {QStringLiteral("PLSuppressNoDownloadWarningDialogPreferenceKey"),
                                   QStringLiteral("PLSuppressLimitedHTMLCopyAlertPreferenceKey"),
                                   QStringLiteral("PLFlickrWebSiteURLPreferenceKey")})
            defaults()->removeObjectForKey(key);
    }

    void downloadsTheAllowedPhotosAndWarnsOnce_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("queued");   // the downloads list afterwards, newest first
        QTest::addColumn<bool>("warns");
        // Index order queues A1 and then A3; newest first, the list reads A3, A1.
        QTest::newRow("second forbidden") << "ANA" << QStringList{"A3 photo", "A1 photo"} << true;
        // Three refusals around one allowed photo still make a single alert.
        QTest::newRow("two forbidden") << "NANN" << QStringList{"A2 photo"} << true;
        QTest::newRow("none allowed") << "NN" << QStringList{} << true;
        QTest::newRow("all allowed") << "AA" << QStringList{"A2 photo", "A1 photo"} << false;
        // An empty pattern shows no photos at all, so both the grid and the selection are empty.
        QTest::newRow("no selection") << "" << QStringList{} << false;
    }

    void downloadsTheAllowedPhotosAndWarnsOnce()
    {
        QFETCH(QString, pattern);
        QFETCH(QStringList, queued);
        QFETCH(bool, warns);
        const QList<QMPhotoPtr> shown = photos(pattern);
        QList<int> all;
        for (int i = 0; i < shown.size(); ++i)
            all.append(i);
        show(shown, all);
        controller->downloadSelectedPhotos(nullptr);
        // Compared without waiting: the records must exist when the command returns, even though
        // the transfers go on.
        QCOMPARE(titlesOf(downloads->downloadRecords()), queued);
        // Gives a surplus second alert time to appear before they are counted.
        QTest::qWait(200);
        const QList<platform::Alert*> alerts = platform::Alert::visibleAlerts();
        QCOMPARE(alerts.size(), warns ? 1 : 0);
        if (!warns)
            return;
        QCOMPARE(alerts.first()->messageText(), QStringLiteral("Download Not Allowed"));
        // The plural text is expected even in the "ANA" row, where just one of the selected photos
        // is forbidden.
        QVERIFY(alerts.first()->informativeText().startsWith(
            QStringLiteral("Some photos cannot be downloaded as their owners do not allow them to be downloaded.\n\n"
                           "To use these photos, you will need to contact their respective owners")));
        QVERIFY(alerts.first()->showsSuppressionButton());

        // Ended with the box clear, it warns again; ticked, never more, and
        // the forbidden photos are still skipped.
        endAlert(alerts.first(), false);
        QCOMPARE(defaults()->boolForKey(QStringLiteral("PLSuppressNoDownloadWarningDialogPreferenceKey")), false);
        controller->downloadSelectedPhotos(nullptr);
        QVERIFY(testsupport::waitForAlert(QStringLiteral("Download Not Allowed")));
        QCOMPARE(platform::Alert::visibleAlerts().size(), 1);
        endAlert(platform::Alert::visibleAlerts().first(), true);
        QCOMPARE(defaults()->boolForKey(QStringLiteral("PLSuppressNoDownloadWarningDialogPreferenceKey")), true);
        // Counted after the second download, which may have queued the photos again. The silenced
        // call must add the allowed ones once more: two records for "ANA", none for "NN".
        const qsizetype before = downloads->downloadRecords().size();
        controller->downloadSelectedPhotos(nullptr);
        QTest::qWait(200);
        QVERIFY(platform::Alert::visibleAlerts().isEmpty());
        QCOMPARE(downloads->downloadRecords().size(), before + queued.size());
    }

    void keynoteFollowsTheDownload()
    {
        // Without Keynote on this computer the send says so, after the
        // download: the alert comes once the file is complete.
        QStringList shownAlerts;
        platform::Alert::setPresentationObserver([&](platform::Alert* alert) {
            shownAlerts.append(alert->messageText());
            // The press is queued so that the alert is not ended from inside its own presentation.
            // With the alert as context object, Qt drops the call if the alert is gone by then.
            QMetaObject::invokeMethod(alert, [alert] { alert->pressButtonWithReturnCode(platform::Alert::DefaultReturn); },
                                      Qt::QueuedConnection);
        });
        const QList<QMPhotoPtr> shown = photos(QStringLiteral("NA"));
        show(shown, {0, 1});
        controller->downloadSelectedPhotosToKeynote(nullptr);
        QCOMPARE(titlesOf(downloads->downloadRecords()), QStringList{QStringLiteral("A2 photo")});
        const PLDownloadRecordPtr record = downloads->downloadRecords().first();
        QTRY_VERIFY_WITH_TIMEOUT(shownAlerts.contains(QStringLiteral("Cannot find Keynote")), kWait);
        // The observer refers to the local shownAlerts, and the other cases answer their alerts
        // themselves.
        platform::Alert::setPresentationObserver({});
        // Checked without a further wait: the file has to be complete by the time the Keynote
        // alert has been seen.
        QVERIFY(record->completed());
        QCOMPARE(shownAlerts.first(), QStringLiteral("Download Not Allowed"));
    }

    void aSinglePhotoWarnsWithItsOwnText()
    {
        const QList<QMPhotoPtr> shown = photos(QStringLiteral("N"));
        // The selection stays empty to show that downloadPhoto works on its argument and not on
        // the grid.
        show(shown, {});
        controller->downloadPhoto(shown.first());
        platform::Alert* alert = testsupport::waitForAlert(QStringLiteral("Download Not Allowed"));
        QVERIFY(alert);
        QVERIFY(alert->informativeText().startsWith(QStringLiteral("The owner of this photo does not allow it")));
        QVERIFY(downloads->downloadRecords().isEmpty());
        // Nothing selected: the desktop picture does nothing either.
        controller->downloadSelectedPhotoToDesktopPicture(nullptr);
        // The one alert is still the warning from above, left open; a second would mean that the
        // desktop picture command had reacted.
        QCOMPARE(platform::Alert::visibleAlerts().size(), 1);
        QVERIFY(downloads->downloadRecords().isEmpty());
    }

    void desktopPictureTakesTheSelectionOfTheMomentIntoThePicturesFolder()
    {
        const QList<QMPhotoPtr> shown = photos(QStringLiteral("AA"));
        show(shown, {0});
        // The display was chosen while the selection moved to the second
        // photo: that one is downloaded, a tenth of a second later.
        grid->setSelectionIndexes({1});
        // Called directly as if the display alert had just ended, so the case runs without several
        // screens.
        controller->alertDidEnd(nullptr, platform::Alert::DefaultReturn, PLMultipleScreenSelectorAlert);
        QVERIFY(downloads->downloadRecords().isEmpty());
        QTRY_COMPARE(titlesOf(downloads->downloadRecords()), QStringList{QStringLiteral("A2 photo")});
        const PLDownloadRecordPtr record = downloads->downloadRecords().first();
        // Waits for either outcome, so that a failed download is reported with its own error
        // instead of a timeout.
        QTRY_VERIFY_WITH_TIMEOUT(record->completed() || record->failed(), kWait);
        QVERIFY2(record->completed(), qPrintable(record->downloadError().localizedDescription()));
        QCOMPARE(QFileInfo(record->downloadPath().toLocalFile()).absolutePath(),
                 QDir(PLFolderUtilities::userPicturesFolder()).absolutePath());

        // "Cancel", or an empty selection by then, downloads nothing.
        controller->alertDidEnd(nullptr, platform::Alert::OtherReturn, PLMultipleScreenSelectorAlert);
        grid->setSelectionIndexes({});
        controller->alertDidEnd(nullptr, platform::Alert::DefaultReturn, PLMultipleScreenSelectorAlert);
        // Four times the tenth of a second after which a download would start, so a wrongly queued
        // one would be in the list by now.
        QTest::qWait(400);
        QCOMPARE(downloads->downloadRecords().size(), 1);
    }

    void copiesShortURLsAndHTMLBlocks_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QList<int>>("selection");
        QTest::addColumn<bool>("limited");   // the limited-HTML alert shows
        QTest::newRow("second forbidden") << "ANA" << QList<int>{0, 1, 2} << true;
        QTest::newRow("one photo") << "A" << QList<int>{0} << false;
        // No block can be made, yet the alert shows and the clipboard is still replaced, by an
        // empty text.
        QTest::newRow("all forbidden") << "NN" << QList<int>{0, 1} << true;
        // A forbidden photo is shown but not selected, so it must not set off the alert.
        QTest::newRow("no selection") << "AN" << QList<int>{} << false;
    }

    void copiesShortURLsAndHTMLBlocks()
    {
        QFETCH(QString, pattern);
        QFETCH(QList<int>, selection);
        QFETCH(bool, limited);
        // The same size code as in the expected image link below; the two have to change together.
        defaults()->setInteger(4, QStringLiteral("PLCopyHTMLBlockSizePreferenceKey"));
        const QList<QMPhotoPtr> shown = photos(pattern);
        show(shown, selection);

        QStringList lines, blocks;
        for (int index : selection) {
            const QMPhotoPtr& photo = shown.at(index);
            lines.append(photo->shortURL().toString());
            // Every selected photo gives a short URL, but only a downloadable one gives a block:
            // "ANA" makes three lines and two blocks.
            if (photo->canDownload())
                blocks.append(QStringLiteral("<a href=\"%1\"><img src=\"%2\" /></a>")
                                  .arg(photo->flickrPageURL().toString(),
                                       photo->photoSizeLinks().linkForConceptualSize(4)->photoURL().toString()));
        }
        QCOMPARE(controller->canCopyHTMLBlock(), !blocks.isEmpty());
        QCOMPARE(controller->browserSelectionHasNonDownloadablePhotos(), limited);

        // Copying the short URLs shows no alert, even with forbidden photos selected.
        QCOMPARE(clipboardAfter([&] { controller->copyFlickrURLForSelectedPhotos(nullptr); }),
                 lines.join(QLatin1Char('\n')));
        QVERIFY(platform::Alert::visibleAlerts().isEmpty());
        // The separator stands between blocks only: two blocks have one "<br />", and a single
        // block has none.
        QCOMPARE(clipboardAfter([&] { controller->copyHTMLBlockForSelectedPhotos(nullptr); }),
                 blocks.join(QStringLiteral("<br />\n")));
        QTest::qWait(100);
        QCOMPARE(platform::Alert::visibleAlerts().size(), limited ? 1 : 0);
        if (!limited)
            return;
        platform::Alert* alert = platform::Alert::visibleAlerts().first();
        QCOMPARE(alert->messageText(), QStringLiteral("Cannot Copy HTML for All Photos"));
        endAlert(alert, true);
        QCOMPARE(defaults()->boolForKey(QStringLiteral("PLSuppressLimitedHTMLCopyAlertPreferenceKey")), true);
        // Silenced: the same copy, without the alert.
        QCOMPARE(clipboardAfter([&] { controller->copyHTMLBlockForSelectedPhotos(nullptr); }),
                 blocks.join(QStringLiteral("<br />\n")));
        QTest::qWait(100);
        QVERIFY(platform::Alert::visibleAlerts().isEmpty());
    }

    void aPhotoWithoutShortURLAddsNoLine()
    {
        QMPhotoFields fields;
        fields.nsid = QStringLiteral("not-a-number");
        // Downloading is allowed, so the missing line comes from the identifier and not from the
        // owner's permission.
        fields.canDownload = true;
        QList<QMPhotoPtr> shown = photos(QStringLiteral("A"));
        shown.prepend(QMPhoto::create(fields));
        show(shown, {0, 1});
        // A blank line for the first photo would put a line break in front of this URL and fail
        // the comparison.
        QCOMPARE(clipboardAfter([&] { controller->copyFlickrURLForSelectedPhotos(nullptr); }),
                 shown.at(1)->shortURL().toString());
    }

    void opensPagesAndPhotoStreams()
    {
        QList<QMPhotoPtr> shown = photos(QStringLiteral("ANA"));
        // Two photos of one owner.
        QMPhotoFields fields;
        fields.nsid = QStringLiteral("49000000001");
        fields.owner = shown.first()->owner();
        shown.append(QMPhoto::create(fields));
        // Index 2 is left out, so the expected addresses show that the selection counts and not
        // the whole grid.
        show(shown, {0, 1, 3});

        controller->openSelectedPhotosOnFlickr(nullptr);
        QCOMPARE(browser.opened, (QList<QUrl>{shown[0]->flickrPageURL(), shown[1]->flickrPageURL(),
                                               shown[3]->flickrPageURL()}));

        browser.opened.clear();
        // The setting ends in a slash while the expected addresses have a single one before
        // "photos", so the slash must not be doubled.
        defaults()->setString(QStringLiteral("http://127.0.0.1:9/site/"), QStringLiteral("PLFlickrWebSiteURLPreferenceKey"));
        controller->openOwnersPhotostreamOnFlickr(nullptr);
        const auto stream = [](const QString& site, const QMPhotoPtr& photo) {
            return QUrl(site + QStringLiteral("/photos/") + photo->owner().nsid());
        };
        // One address per selected photo, not per owner: the first and the last are the same
        // stream, opened twice.
        QCOMPARE(browser.opened, (QList<QUrl>{stream("http://127.0.0.1:9/site", shown[0]),
                                               stream("http://127.0.0.1:9/site", shown[1]),
                                               stream("http://127.0.0.1:9/site", shown[3])}));

        // A site setting that is not a web address falls back to the service's own.
        browser.opened.clear();
        defaults()->setString(QStringLiteral("file:///etc"), QStringLiteral("PLFlickrWebSiteURLPreferenceKey"));
        grid->setSelectionIndexes({0});
        controller->openOwnersPhotostreamOnFlickr(nullptr);
        QCOMPARE(browser.opened, QList<QUrl>{stream("https://www.flickr.com", shown[0])});
    }
};

// The cases create widgets, so this main has to be built with Qt Widgets to get a QApplication.
QTEST_MAIN(TestSearchCommands)
#include "tst_searchcommands.moc"
