// The downloads window against the sample service on loopback: downloads
// listed newest first and completing, the queue's width, cancelling from a
// row, clearing the ended ones, a failure's sheet and row, the row's copy
// and drag data, and the quit-time question.
#include <QtTest>

#include <QApplication>
#include <QDesktopServices>
#include <QMimeData>
#include <QScrollBar>

#include "appkit/Alert.h"
#include "appkit/Application.h"
#include "appkit/NibLoader.h"
#include "appkit/Pasteboard.h"
#include "appkit/Screen.h"
#include "downloads/PLDownloadCollectionView.h"
#include "downloads/PLDownloadCollectionViewItem.h"
#include "downloads/PLDownloadController.h"
#include "downloads/PLDownloadToDiskOperation.h"
#include "downloads/PLDraggableImageView.h"
#include "downloads/PLFolderUtilities.h"
#include "foundation/UserDefaults.h"
#include "support/AlertWaiting.h"
#include "support/DownloadTestSupport.h"

using sampleservice::FailureKind;
using sampleservice::SampleService;

namespace {

// Milliseconds. The QTRY macros and waitForAlert that take it stop waiting once their condition
// holds, so a large value costs a passing run nothing.
constexpr int kWait = 30000;   // only a hang fails

platform::UserDefaults* defaults() { return platform::UserDefaults::standardUserDefaults(); }
// The number lives in the user defaults, outside any one controller, so its starting value is
// unknown to a test. Tests read it first and then compare differences, such as before + 2.
qint64 counter() { return defaults()->integerForKey(PLDownloadController::PLUpdateProfileItem); }

// Stands in for the application delegate at quit time.
class QuitDelegate : public QObject {
    Q_OBJECT
public:
    // Not owned. It has to be set before terminate() is called, because
    // applicationShouldTerminate() uses it without a null check.
    PLDownloadController* controller = nullptr;
    bool willTerminate = false;
    // Q_INVOKABLE makes the method callable by name through Qt's meta-object system, so the name
    // and signature matter. TerminateLater leaves the quit pending until the sheet presented here
    // is answered.
    Q_INVOKABLE int applicationShouldTerminate()
    {
        if (controller->canTerminateImmediately())
            return platform::Application::TerminateNow;
        controller->presentTerminationSheet();
        return platform::Application::TerminateLater;
    }
    Q_INVOKABLE void applicationWillTerminate() { willTerminate = true; }
};

// Receives the addresses handed to the user's programs.
class URLRecorder : public QObject {
    Q_OBJECT
public:
    // Kept in order of arrival, duplicates included, so a test can tell one opening of a page from
    // two.
    QList<QUrl> opened;
public Q_SLOTS:
    // QDesktopServices finds this slot by the name "open" given to setUrlHandler, and calls it
    // with a single QUrl. Renaming it or changing its parameter would break the link without a
    // compile error.
    void open(const QUrl& url) { opened.append(url); }
};

} // namespace

// Qt Test calls initTestCase() once, then init() before each test function and each data row. The
// tests share the service, the catalogue photo and the thumbnail, while each builds the
// controllers and download folders it needs as locals. The user defaults, the clipboard and the
// application delegate are process-wide, so what a test changes there can reach the next one.
class TestController : public QObject {
    Q_OBJECT
private:
    SampleService service;
    // Looked up in initTestCase() for size 5, the same size the tests pass to downloadPhoto(). Not
    // owned here.
    const sampleservice::CataloguePhoto* large = nullptr;
    QTemporaryDir folder;
    QString thumbnailPath;

    // Each photo comes from the same catalogue entry, so photos differ only in title and in the
    // way their transfer fails. Two of them therefore share one page address, which
    // revealWithAltOpensPage() relies on. The argument belongs to the failure kind, as 404 does to
    // HTTPStatus.
    QMPhotoPtr photo(const QString& title, FailureKind failure = FailureKind::None, int argument = 0)
    {
        return downloadtest::photoFromCatalogue(service, *large, title, true, 4, failure, argument);
    }
    // A download that stays running until it is cancelled.
    QMPhotoPtr slowPhoto(const QString& title) { return photo(title, FailureKind::SlowBody, 2000); }

    // Ends whatever still runs, so that the controller can go.
    static void finishAll(PLDownloadController& controller)
    {
        // Ended records stay in the list until they are cleared, so they are passed over here and
        // only the rest are cancelled.
        for (const PLDownloadRecordPtr& r : controller.downloadRecords())
            if (!r->ended())
                r->cancelDownload();
        // Cancelling a record does not by itself mean that the controller is idle, so the event
        // loop is run until it says so. On a timeout the macro returns from this helper only, and
        // the calling test carries on.
        QTRY_VERIFY_WITH_TIMEOUT(controller.canTerminateImmediately(), kWait);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A check that fails in initTestCase() makes Qt Test skip all the test functions, which is
        // why photo() can dereference large without testing it.
        QVERIFY(service.start(0));
        large = downloadtest::photoWithSize(service, 5);
        QVERIFY(large);
        QVERIFY(folder.isValid());
        thumbnailPath = folder.filePath(QStringLiteral("thumbnail.png"));
        // The unequal sides of 40 by 30 let a later size comparison show that this very image was
        // loaded, and not turned on its side.
        QImage thumbnail(40, 30, QImage::Format_RGB32);
        thumbnail.fill(Qt::darkCyan);
        QVERIFY(thumbnail.save(thumbnailPath));
        platform::NibLoader::setStrict(true);
    }
    // queueWidth() writes this key to the shared defaults. Without the removal, a width set there
    // would also govern the controllers of later tests, some of which need several downloads under
    // way.
    void init() { defaults()->removeObjectForKey(PLDownloadController::PLQueueLimitsKey); }

    void queueWidth_data()
    {
        // The setting is a code and not the width itself: 3 gives 5 and 1 gives 1, while 0, 2 and
        // a missing value fall back to 3. The column is a QVariant so that an invalid one can
        // stand for the missing value.
        QTest::addColumn<QVariant>("setting");
        QTest::addColumn<int>("width");
        QTest::newRow("3 gives 5") << QVariant(3) << 5;
        QTest::newRow("1 gives 1") << QVariant(1) << 1;
        QTest::newRow("0 gives 3") << QVariant(0) << 3;
        QTest::newRow("2 gives 3") << QVariant(2) << 3;
        QTest::newRow("absent gives 3") << QVariant() << 3;
    }
    void queueWidth()
    {
        QFETCH(QVariant, setting);
        QFETCH(int, width);
        // Written before the controller is built, since the width is read from its queue straight
        // after construction.
        defaults()->setObject(setting, PLDownloadController::PLQueueLimitsKey);
        PLDownloadController controller;
        QCOMPARE(controller.operationQueue()->maxConcurrentOperationCount(), width);
    }

    void downloadsAppearNewestFirstAndComplete()
    {
        QTemporaryDir dir;
        PLDownloadController controller;
        const qint64 before = counter();
        int actions = 0;
        PLDownloadRecordPtr finished;
        // The lambda refers to locals declared after the controller, which are destroyed before
        // it. The action must therefore have run by the end of the test, and the waits below hold
        // the test until then.
        auto action = [&](const PLDownloadRecordPtr& r) { ++actions; finished = r; };

        controller.downloadPhoto(photo(QStringLiteral("First")), 5, QUrl::fromLocalFile(thumbnailPath), dir.path(), action);
        QVERIFY(controller.isWindowLoaded());
        QVERIFY(controller.window()->isVisible());
        // No none.png is ever written to the folder, so this thumbnail cannot be read. The null
        // action shows that a download needs none.
        controller.downloadPhoto(photo(QStringLiteral("Second")), 5, QUrl::fromLocalFile(folder.filePath("none.png")),
                                 dir.path(), nullptr);
        // The counter goes up by one for each download when it is submitted, before either has
        // finished.
        QCOMPARE(counter(), before + 2);

        const QList<PLDownloadRecordPtr> records = controller.downloadRecords();
        QCOMPARE(records.size(), 2);
        // Second was submitted last and so stands at index 0, with First at 1. The rows follow the
        // same order, and the rest of the test depends on these indices.
        QCOMPARE(records.at(0)->photo()->title(), QStringLiteral("Second"));
        QCOMPARE(records.at(1)->photo()->title(), QStringLiteral("First"));
        QVERIFY(records.at(0)->thumbnail().isNull());          // unreadable thumbnail: none, and the download goes on
        QCOMPARE(records.at(1)->thumbnail().size(), QSize(40, 30));
        QVERIFY(records.at(1)->downloadOperation());

        // One row per record, in the list's order, each 70 points high.
        const QList<PLDownloadCollectionViewItem*> rows = controller.collectionView()->items();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0)->representedObject(), records.at(0));
        QCOMPARE(rows.at(1)->representedObject(), records.at(1));
        // The layout is applied from the event loop, so the height is waited for. The positions
        // compared next are only meaningful once it has settled.
        QTRY_COMPARE(rows.at(0)->view()->height(), 70);
        QVERIFY(rows.at(0)->view()->geometry().top() < rows.at(1)->view()->geometry().top());
        QCOMPARE(rows.at(1)->itemTitle(), QStringLiteral("First"));

        QTRY_VERIFY_WITH_TIMEOUT(records.at(0)->completed() && records.at(1)->completed(), kWait);
        // A record being completed and the controller being idle are separate conditions, and the
        // test does not assume that they come true at the same moment.
        QTRY_VERIFY_WITH_TIMEOUT(controller.canTerminateImmediately(), kWait);
        QVERIFY(!records.at(0)->failed() && !records.at(1)->failed());
        // The action ran once, for its own download only, after success.
        QTRY_COMPARE(actions, 1);
        QCOMPARE(finished, records.at(1));
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("First.jpg"))));
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("Second.jpg"))));

        // The finished row: its status text, its reveal button, its action buttons on hover.
        PLDownloadCollectionViewItem* row = rows.at(1);
        QVERIFY(row->completionLabel()->text().startsWith(QStringLiteral("Completed.")));
        QCOMPARE(row->progressIndicator()->value(), row->progressIndicator()->maximum());
        // Value and maximum would also be equal if both were 0, so the maximum is checked as well.
        QVERIFY(row->progressIndicator()->maximum() > 0);
        QVERIFY(row->verifyThatRepresentedFilePathStillExists());
        QVERIFY(row->actionButtons().size() == 4);
        for (QAbstractButton* b : row->actionButtons())
            QVERIFY(b->isHidden());
        // Called directly, so the test does not depend on where the real pointer is. isHidden()
        // reports whether the button itself was hidden, whatever the state of its parents.
        row->mouseEntered();
        for (QAbstractButton* b : row->actionButtons())
            QVERIFY(!b->isHidden());
        row->mouseExited();
        for (QAbstractButton* b : row->actionButtons())
            QVERIFY(!b->isHidden());

        // Drags: the file, or with Alt the attribution text.
        QPixmap image;
        // The caller owns the returned data, hence the unique_ptr. The result is null when there
        // is nothing to drag, and the image argument may be null when no picture is wanted.
        std::unique_ptr<QMimeData> data(row->imageView()->dragDataForModifiers(Qt::NoModifier, &image));
        QVERIFY(data);
        QCOMPARE(data->urls(), QList<QUrl>{QUrl::fromLocalFile(dir.filePath(QStringLiteral("First.jpg")))});
        QVERIFY(!image.isNull());
        const QString attribution = QStringLiteral("Photo by Jānis Owner - ") + records.at(1)->photo()->shortURL().toString();
        data.reset(row->imageView()->dragDataForModifiers(Qt::AltModifier, &image));
        QVERIFY(data);
        QCOMPARE(data->text(), attribution);
        QVERIFY(!image.isNull());

        // Copies.
        row->copyAttribution();
        QCOMPARE(platform::Pasteboard::generalPasteboard()->stringForType(), attribution);
        row->copyFlickrPageURL();
        QCOMPARE(platform::Pasteboard::generalPasteboard()->urls(), QList<QUrl>{records.at(1)->photo()->flickrPageURL()});
        row->copyFullSizeImageURL();
        QCOMPARE(platform::Pasteboard::generalPasteboard()->urls(),
                 QList<QUrl>{records.at(1)->photo()->photoSizeLinks().largestAvailablePhotoLink()->photoURL()});

        // A deleted file can no longer be dragged; its reveal tells the user.
        QVERIFY(QFile::remove(dir.filePath(QStringLiteral("First.jpg"))));
        QVERIFY(!row->verifyThatRepresentedFilePathStillExists());
        QVERIFY(!row->imageView()->dragDataForModifiers(Qt::NoModifier, nullptr));
        // One button has two roles: on a finished row it reveals the file, on a running one it
        // cancels. click() returns before the alert is answered, which lets the test find the
        // alert and press its button.
        row->cancelRevealButton()->click();
        platform::Alert* moved = testsupport::waitForAlert(QStringLiteral("File Moved"), kWait);
        QVERIFY(moved);
        QCOMPARE(moved->informativeText(), QStringLiteral("The image may have been moved or deleted."));
        QCOMPARE(moved->dialog()->icon(), QMessageBox::Information);
        QVERIFY(moved->pressButtonWithReturnCode(platform::Alert::DefaultReturn));
        // Its desktop picture cannot be set: said in the log, as any failure to set one.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Error when setting desktop: .+")));
        row->setDesktopPictureForScreen(platform::Screen::screens().first());
    }

    // While a download waits or runs, its row shows its progress; once it
    // has ended, the record's outcome.
    void progressText_data()
    {
        // Units are decimal: 1234567 bytes become 1.2 MB and 12345 become 12.3 kB, while 0 stays
        // in plain bytes. An expected size of -1 means unknown and drops the "of" part, which is
        // why that column is signed. The indeterminate flag gives the waiting text.
        QTest::addColumn<bool>("indeterminate");
        QTest::addColumn<quint64>("current");
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<QString>("text");
        QTest::newRow("waiting") << true << quint64(0) << qint64(0) << QStringLiteral("Waiting…");
        QTest::newRow("of a known size") << false << quint64(1234567) << qint64(4000000)
                                         << QStringLiteral("1.2 MB of 4.0 MB");
        QTest::newRow("size not known") << false << quint64(12345) << qint64(-1) << QStringLiteral("12.3 kB");
        QTest::newRow("first bytes") << false << quint64(0) << qint64(2500) << QStringLiteral("0 bytes of 2.5 kB");
    }
    void progressText()
    {
        QFETCH(bool, indeterminate);
        QFETCH(quint64, current);
        QFETCH(qint64, expected);
        QFETCH(QString, text);
        QCOMPARE(PLDownloadCollectionViewItem::progressText(indeterminate, current, expected), text);
    }

    // A finished file moved within its volume is still found; the desktop
    // picture is taken from the pictures folder, copied there unless it lies
    // there already, and never replaces a file of the same name.
    void movedFileAndDesktopPicture()
    {
        qunsetenv("XDG_CURRENT_DESKTOP");   // no desktop is told anything here
        QTemporaryDir dir;
        const QString pictures = PLFolderUtilities::userPicturesFolder();
        QVERIFY(!pictures.isEmpty());
        // A name of its own, so that nothing already in the pictures folder is touched.
        const QString title = QStringLiteral("Meadow ") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString fileName = title + QStringLiteral(".jpg");
        PLDownloadController controller;
        controller.downloadPhoto(photo(title), 5, QUrl(), dir.path(), nullptr);
        controller.downloadPhoto(photo(title), 5, QUrl(), pictures, nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(controller.canTerminateImmediately(), kWait);
        // The download into the pictures folder was submitted second, so it is the newest and its
        // row comes first.
        PLDownloadCollectionViewItem* inPictures = controller.collectionView()->items().at(0);
        PLDownloadCollectionViewItem* elsewhere = controller.collectionView()->items().at(1);
        QVERIFY(inPictures->representedObject()->completed() && !inPictures->representedObject()->failed());
        QVERIFY(elsewhere->representedObject()->completed() && !elsewhere->representedObject()->failed());

        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("moved"))));
        // The new place is a subfolder of the same temporary folder, which keeps the move on one
        // volume. The drag data must then carry the new path, although the download was saved
        // under the old one.
        const QString moved = dir.filePath(QStringLiteral("moved/") + fileName);
        QVERIFY(QFile::rename(dir.filePath(fileName), moved));
        QVERIFY(elsewhere->verifyThatRepresentedFilePathStillExists());
        std::unique_ptr<QMimeData> data(elsewhere->imageView()->dragDataForModifiers(Qt::NoModifier, nullptr));
        QVERIFY(data);
        QCOMPARE(data->urls(), QList<QUrl>{QUrl::fromLocalFile(moved)});

        // A download in the pictures folder is used in place: nothing is added.
        const QStringList before = QDir(pictures).entryList(QDir::Files);
        inPictures->setDesktopPicture();
        QCOMPARE(QDir(pictures).entryList(QDir::Files), before);

        // One elsewhere whose name is taken there: the copy fails and leaves the file there alone.
        const QString taken = QDir(pictures).filePath(fileName);
        QVERIFY(QFileInfo::exists(taken));
        const QByteArray original = [&] { QFile f(taken); f.open(QIODevice::ReadOnly); return f.readAll(); }();
        // The downloaded picture is replaced by four known bytes. Had the copy overwritten the
        // file, reading it back would no longer give "mine".
        QFile marker(taken);
        QVERIFY(marker.open(QIODevice::WriteOnly | QIODevice::Truncate));
        marker.write("mine");
        marker.close();
        elsewhere->setDesktopPicture();
        QCOMPARE(QDir(pictures).entryList(QDir::Files), before);
        QFile check(taken);
        QVERIFY(check.open(QIODevice::ReadOnly));
        QCOMPARE(check.readAll(), QByteArray("mine"));
        QVERIFY(!original.isEmpty());

        // With the name free, the file is copied into the pictures folder.
        QVERIFY(QFile::remove(taken));
        elsewhere->setDesktopPicture();
        QVERIFY(QFileInfo::exists(taken));
        QCOMPARE(QFileInfo(taken).size(), QFileInfo(moved).size());
        // The pictures folder is not a temporary one and outlives the test, so the copy is taken
        // out again.
        QFile::remove(taken);
    }

    void titleChangeReachesRow()
    {
        // The view is a temporary that is gone after this statement, while the row lives on and
        // belongs to the caller. The record is created but never submitted, so it stays in the
        // waiting state needed by the last check.
        PLDownloadCollectionViewItem* row = PLDownloadCollectionView().newItemForRepresentedObject([&] {
            auto r = PLDownloadRecord::create();
            r->setPhoto(photo(QStringLiteral("Before")));
            return r;
        }());
        std::unique_ptr<PLDownloadCollectionViewItem> owner(row);
        auto* title = row->view()->findChild<QLabel*>(QStringLiteral("titleLabel"));
        QVERIFY(title);
        QCOMPARE(title->text(), QStringLiteral("Before"));
        // The title is changed on the photo, not on the row, and the label is read without running
        // the event loop. The row must therefore follow the photo's change directly.
        row->representedObject()->photo()->setTitle(QStringLiteral("After"));
        QCOMPARE(title->text(), QStringLiteral("After"));
        QVERIFY(!row->imageView()->dragDataForModifiers(Qt::NoModifier, nullptr));   // a waiting download
    }

    // Reveal with Alt held opens the photo's page, for a finished row and for
    // a failed one; without Alt a finished file is shown, not the page.
    void revealWithAltOpensPage()
    {
        QTemporaryDir dir;
        URLRecorder recorder;
        // URL handlers apply to the whole process. Taking "file" as well keeps the plain reveal
        // further down from starting a file manager through QDesktopServices.
        for (const char* scheme : {"http", "https", "file"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &recorder, "open");
        PLDownloadController controller;
        controller.downloadPhoto(photo(QStringLiteral("Harbour")), 5, QUrl(), dir.path(), nullptr);
        controller.downloadPhoto(photo(QStringLiteral("Gone"), FailureKind::HTTPStatus, 404), 5, QUrl(), dir.path(), nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(controller.canTerminateImmediately(), kWait);
        // The failure's error sheet.
        QTRY_COMPARE_WITH_TIMEOUT(platform::Alert::visibleAlerts().size(), 1, kWait);
        // The sheet is closed before any row is clicked, so that the later check for no visible
        // alerts speaks only of the reveal.
        platform::Alert::visibleAlerts().first()->buttons().first()->click();
        QTRY_VERIFY(platform::Alert::visibleAlerts().isEmpty());
        PLDownloadCollectionViewItem* failed = controller.collectionView()->items().at(0);
        PLDownloadCollectionViewItem* finished = controller.collectionView()->items().at(1);
        QVERIFY(failed->representedObject()->failed());
        QVERIFY(finished->representedObject()->completed() && !finished->representedObject()->failed());
        const QUrl page = finished->representedObject()->photo()->flickrPageURL();
        QVERIFY(page.isValid());

        QTest::mouseClick(finished->cancelRevealButton(), Qt::LeftButton, Qt::AltModifier);
        QCOMPARE(recorder.opened, QList<QUrl>{page});
        QTest::mouseClick(failed->cancelRevealButton(), Qt::LeftButton, Qt::AltModifier);
        // The inner parentheses are needed because the preprocessor would otherwise take the comma
        // between the braces as separating macro arguments.
        QCOMPARE(recorder.opened, (QList<QUrl>{page, page}));

        recorder.opened.clear();
        QTest::mouseClick(finished->cancelRevealButton(), Qt::LeftButton);
        QVERIFY(!recorder.opened.contains(page));
        QVERIFY(platform::Alert::visibleAlerts().isEmpty());
        // The recorder is a local, so the handlers are removed before it is destroyed.
        for (const char* scheme : {"http", "https", "file"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

    void windowReopensAndListScrollsToTop()
    {
        QTemporaryDir dir;
        PLDownloadController controller;
        controller.showWindow();
        // Small enough to force scrolling: six rows of 70 points need 420, more than the 200 of
        // the whole window.
        controller.window()->resize(400, 200);
        for (int i = 0; i < 6; ++i)
            controller.downloadPhoto(slowPhoto(QStringLiteral("Slow %1").arg(i)), 5, QUrl(), dir.path(), nullptr);
        QScrollBar* bar = controller.collectionScrollView()->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0);
        // With the list at its end and the window closed, the next download has to bring back the
        // window and scroll to the top as well. Both are checked at once, without waiting.
        bar->setValue(bar->maximum());
        controller.window()->close();
        QVERIFY(!controller.window()->isVisible());

        controller.downloadPhoto(slowPhoto(QStringLiteral("Newest")), 5, QUrl(), dir.path(), nullptr);
        QVERIFY(controller.window()->isVisible());
        QCOMPARE(bar->value(), 0);
        QCOMPARE(controller.collectionView()->items().first()->itemTitle(), QStringLiteral("Newest"));
        finishAll(controller);
    }

    void cancelFromRowAndClearEnded()
    {
        QTemporaryDir dir;
        PLDownloadController controller;
        const qint64 before = counter();
        controller.downloadPhoto(photo(QStringLiteral("Done")), 5, QUrl(), dir.path(), nullptr);
        // The first download must have ended before the others start, so that the later clearing
        // meets one completed, one running or waiting, and one cancelled record.
        QTRY_VERIFY_WITH_TIMEOUT(controller.downloadRecords().first()->completed(), kWait);
        controller.downloadPhoto(slowPhoto(QStringLiteral("Running")), 5, QUrl(), dir.path(), nullptr);
        controller.downloadPhoto(slowPhoto(QStringLiteral("Cancelled")), 5, QUrl(), dir.path(), nullptr);
        QCOMPARE(counter(), before + 3);
        QVERIFY(!controller.canTerminateImmediately());

        // Nothing of a waiting or running download is cleared.
        PLDownloadCollectionViewItem* cancelled = controller.collectionView()->items().first();
        QCOMPARE(cancelled->itemTitle(), QStringLiteral("Cancelled"));
        cancelled->cancelRevealButton()->click();
        QVERIFY(cancelled->representedObject()->cancelled());
        QVERIFY(cancelled->cancelRevealButton()->isHidden());
        QVERIFY(cancelled->progressIndicator()->maximum() > 0);   // no longer busy
        QVERIFY(cancelled->completionLabel()->text() == cancelled->representedObject()->completionDisplayString());
        // Cancelling takes back the one added on submission: three downloads gave before + 3, and
        // one cancelled leaves before + 2. The completed one still counts.
        QCOMPARE(counter(), before + 2);

        controller.clearDownloads();
        const QList<PLDownloadRecordPtr> left = controller.downloadRecords();
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first()->photo()->title(), QStringLiteral("Running"));
        QCOMPARE(controller.collectionView()->items().size(), 1);
        QVERIFY(!left.first()->ended());

        // Clearing with nothing ended changes nothing.
        QSignalSpy changes(&controller, &PLDownloadController::downloadRecordsChanged);
        controller.clearDownloads();
        QCOMPARE(changes.count(), 0);
        QCOMPARE(controller.downloadRecords(), left);
        finishAll(controller);
    }

    void failureShowsSheetAndRevealButton()
    {
        QTemporaryDir dir;
        PLDownloadController controller;
        int actions = 0;
        controller.downloadPhoto(photo(QStringLiteral("Broken"), FailureKind::TruncatedBody), 5, QUrl(), dir.path(),
                                 [&](const PLDownloadRecordPtr&) { ++actions; });
        PLDownloadRecordPtr record = controller.downloadRecords().first();
        QTRY_VERIFY_WITH_TIMEOUT(record->failed(), kWait);
        // The record can be marked failed before its sheet appears, so the sheet has its own wait.
        QTRY_VERIFY_WITH_TIMEOUT(!platform::Alert::visibleAlerts().isEmpty(), kWait);
        platform::Alert* sheet = platform::Alert::visibleAlerts().last();
        QVERIFY(sheet->dialog());
        QCOMPARE(sheet->dialog()->parentWidget()->window(), controller.window());
        QVERIFY(!sheet->buttons().isEmpty());
        sheet->buttons().first()->click();
        QTRY_VERIFY(!sheet->isVisible());
        QCOMPARE(actions, 0);

        PLDownloadCollectionViewItem* row = controller.collectionView()->items().first();
        // A failed row keeps this button, unlike a cancelled one, where it is hidden. The action
        // buttons stay hidden even under the pointer, since there is no finished file for them.
        QVERIFY(!row->cancelRevealButton()->isHidden());
        row->mouseEntered();
        for (QAbstractButton* b : row->actionButtons())
            QVERIFY(b->isHidden());
        QVERIFY(!row->imageView()->dragDataForModifiers(Qt::NoModifier, nullptr));
        QTRY_VERIFY_WITH_TIMEOUT(controller.canTerminateImmediately(), kWait);
    }

    // The controller going away (at the application's end) with downloads
    // running or waiting neither hangs nor leaves their files half written.
    void controllerGoesAwayWithRunningDownloads()
    {
        // Declared outside the inner block so that the folder outlives the controller and can be
        // inspected afterwards.
        QTemporaryDir dir;
        {
            PLDownloadController controller;
            for (int i = 0; i < 4; ++i)
                controller.downloadPhoto(slowPhoto(QStringLiteral("Unfinished %1").arg(i)), 5, QUrl(), dir.path(), nullptr);
            // The last record is the oldest and so was queued first. With the default width of 3,
            // four downloads leave at least one waiting while others run, so the controller is
            // destroyed with both kinds present.
            QTRY_VERIFY_WITH_TIMEOUT(controller.downloadRecords().last()->downloadOperation()
                                         && controller.downloadRecords().last()->downloadOperation()->isExecuting(), kWait);
        }
        // Hidden files are listed too, so a partial file under a dotted name would also count. The
        // wait allows for removal that ends after the destructor has returned.
        QTRY_COMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    void terminationSheet()
    {
        QTemporaryDir dir;
        PLDownloadController controller;
        QuitDelegate delegate;
        delegate.controller = &controller;
        platform::NibLoader::setApplicationDelegate(&delegate);

        controller.downloadPhoto(slowPhoto(QStringLiteral("Long")), 5, QUrl(), dir.path(), nullptr);
        QVERIFY(!controller.canTerminateImmediately());

        // "Don't Quit": the application and the download go on.
        platform::Application::terminate();
        platform::Alert* sheet = testsupport::waitForAlert(QStringLiteral("Downloads In Progress"), kWait);
        QVERIFY(sheet);
        QCOMPARE(sheet->buttonTitles(), (QStringList{QStringLiteral("Don't Quit"), QStringLiteral("Quit")}));
        QVERIFY(sheet->informativeText().contains(QStringLiteral("incomplete.\n\nDo you wish to Quit?")));
        QVERIFY(platform::Application::isTerminationPending());
        QVERIFY(sheet->pressButtonWithReturnCode(platform::Alert::DefaultReturn));
        QVERIFY(!platform::Application::isTerminationPending());
        QVERIFY(!delegate.willTerminate);
        QVERIFY(!controller.downloadRecords().first()->ended());

        // Another context does not answer the quit.
        platform::Application::terminate();
        sheet = testsupport::waitForAlert(QStringLiteral("Downloads In Progress"), kWait);
        QVERIFY(sheet);
        // The return code is the one that would quit, so only the context string can keep the quit
        // pending. The sheet itself is still open and is answered next.
        controller.alertDidEnd(sheet, platform::Alert::OtherReturn, QStringLiteral("SomethingElse"));
        QVERIFY(platform::Application::isTerminationPending());
        // "Quit" ends the application.
        QVERIFY(sheet->pressButtonWithReturnCode(platform::Alert::OtherReturn));
        QVERIFY(!platform::Application::isTerminationPending());
        QVERIFY(delegate.willTerminate);

        // The delegate is a local but is registered for the whole application, so it is withdrawn
        // before it goes out of scope.
        platform::NibLoader::setApplicationDelegate(nullptr);
        finishAll(controller);
    }
};

// Provides main() with the application object that widgets need. The moc file is included after it
// because classes with Q_OBJECT are defined in this source file, and their meta-object code must
// be compiled where those definitions are visible.
QTEST_MAIN(TestController)
#include "tst_controller.moc"
