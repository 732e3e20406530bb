// The result grid view in real windows: the preview keys, the press that
// decides between rubber band and photo drag, the pinch written through the
// zoom's binding, and promised-file drags whose drop into a folder downloads
// the selected photos there, down to a real drag onto a drop target in
// another process (xds-target) that speaks the direct-save protocol.
#include "GridTestSupport.h"

#include "appkit/Binding.h"
#include "appkit/NibLoader.h"
#include "foundation/UserDefaults.h"
#include "support/DirectSaveTarget.h"
#include "support/PrivateDisplay.h"

#include <QAction>
#include <QDir>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using sampleservice::SampleService;

namespace {
constexpr int kWait = 30000;
// The setting that holds the zoom. initTestCase registers its default and the pinch test binds the
// grid to it, so both must use the same key.
const QString kZoomKey = QStringLiteral("PLBrowserZoomFactor");

// Delivers the event before returning, so the grid's state can be checked on the next line, and
// leaves the real pointer where it is. The position is in the target's coordinates. button is the
// one that changed and buttons those held afterwards: a move passes NoButton with LeftButton held,
// a release LeftButton with none held.
void sendMouse(QWidget* target, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, pos, target->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// A delegate that is no QObject: it answers none of the preview commands.
class PlainDelegate : public platform::ImageBrowserDelegate {};

// Sorted by name, so the result can be compared with a fixed list whatever order the downloads
// finish in.
QStringList jpegsIn(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
}

// The last path component of the largest size's address, which is the name a drop promises. The
// photo must have at least one link, because the link is used without a check.
QString serverName(const QMPhotoPtr& photo)
{
    return QFileInfo(photo->photoSizeLinks().largestAvailablePhotoLink()->photoURL().path()).fileName();
}

} // namespace

// A drop reaches the download engine through the application delegate, which holds a plain pointer
// to the controller. The delegate is installed once for the run, while init gives every test a
// fresh controller, so the records a test counts are its own. Tests on keys, presses and pinches
// use only the window; the drop tests follow the records to the files on disk.
class TestGridView : public QObject {
    Q_OBJECT

    SampleService service_;
    QList<const sampleservice::CataloguePhoto*> catalogue_;
    DownloadsDelegate appDelegate_;
    // Owns the controller; appDelegate_ only points at it and must be set again whenever this one
    // is replaced.
    std::unique_ptr<PLDownloadController> downloads_;

    // The index goes into the title, and the saved file is named after the title: photo 2 arrives
    // as Harbour 2.jpg.
    QMPhotoPtr photo(int index, bool canDownload = true)
    {
        return downloadtest::photoFromCatalogue(service_, *catalogue_.at(index),
                                                QStringLiteral("Harbour %1").arg(index), canDownload);
    }
    // Returns null if the window is never exposed, so callers must check it. A count of 0 gives an
    // empty grid, to which a test can add its own mix of photos.
    std::unique_ptr<GridWindow> shownWindow(int count)
    {
        auto window = std::make_unique<GridWindow>();
        window->grid->setZoomValue(0.2f);
        window->move(40, 40);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return nullptr;
        QList<QMPhotoPtr> photos;
        for (int i = 0; i < count; ++i)
            photos.append(photo(i));
        window->setPhotos(photos);
        return window;
    }
    // Waits for the number of records first, then for each to end. An ended record may have
    // failed, so a refused photo does not hold this up and callers check the outcome themselves.
    // On a timeout the macros leave only this helper: the failure is recorded and the calling test
    // goes on.
    void waitForDownloads(int count)
    {
        QTRY_COMPARE_WITH_TIMEOUT(downloads_->downloadRecords().size(), count, kWait);
        for (const PLDownloadRecordPtr& record : downloads_->downloadRecords())
            QTRY_VERIFY_WITH_TIMEOUT(record->ended(), kWait);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(service_.start(0));
        catalogue_ = fullPhotos(service_, 6);
        QCOMPARE(catalogue_.size(), 6);
        // A registered default is only a fallback. The pinch test later stores real values over
        // it.
        platform::UserDefaults::standardUserDefaults()->registerDefaults({{kZoomKey, 0.35}});
        platform::NibLoader::setApplicationDelegate(&appDelegate_);
    }
    void init()
    {
        downloads_ = std::make_unique<PLDownloadController>();
        // Also undoes dropWithoutDownloadControllerPromisesNothing, which clears this pointer.
        appDelegate_.controller = downloads_.get();
    }
    // Cancelling does not stop a running operation at once, so the queue must be seen empty before
    // the controller that owns it is destroyed.
    void cleanup()
    {
        if (downloads_) {
            downloads_->operationQueue()->cancelAllOperations();
            QTRY_COMPARE_WITH_TIMEOUT(downloads_->operationQueue()->operationCount(), 0, kWait);
        }
        downloads_.reset();
        PLQueueManager::sharedManager().thumbnailQueue()->cancelAllOperations();
    }
    // The delegate is a member of this test object, so the loader must let go of it before the
    // object is destroyed.
    void cleanupTestCase() { platform::NibLoader::setApplicationDelegate(nullptr); }

    // Every row starts with item 0 of three selected. The preview keys must leave that selection
    // alone, while the last two rows show that other keys still reach the grid's ordinary
    // handling: Right moves on to item 1 and Ctrl+A selects all three.
    void previewKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("toggles");
        QTest::addColumn<int>("hides");
        QTest::addColumn<QList<int>>("selection");   // after the key, from item 0 selected
        QTest::newRow("space") << int(Qt::Key_Space) << int(Qt::NoModifier) << 1 << 0 << QList<int>{0};
        QTest::newRow("shift space") << int(Qt::Key_Space) << int(Qt::ShiftModifier) << 1 << 0 << QList<int>{0};
        QTest::newRow("ctrl space") << int(Qt::Key_Space) << int(Qt::ControlModifier) << 1 << 0 << QList<int>{0};
        QTest::newRow("escape") << int(Qt::Key_Escape) << int(Qt::NoModifier) << 0 << 1 << QList<int>{0};
        QTest::newRow("right arrow") << int(Qt::Key_Right) << int(Qt::NoModifier) << 0 << 0 << QList<int>{1};
        QTest::newRow("select all") << int(Qt::Key_A) << int(Qt::ControlModifier) << 0 << 0 << QList<int>{0, 1, 2};
    }
    void previewKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, toggles);
        QFETCH(int, hides);
        QFETCH(QList<int>, selection);
        auto window = shownWindow(3);
        QVERIFY(window);
        window->grid->setSelectionIndexes({0});
        QTest::keyClick(window->grid, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(window->toggles, toggles);
        QCOMPARE(window->hides, hides);
        QCOMPARE(window->grid->selectionIndexes(), selection);
    }

    void heldSpaceTogglesOnce()
    {
        auto window = shownWindow(2);
        QVERIFY(window);
        // One real press followed by three auto-repeats. Only the first may toggle, or holding the
        // key would make the preview flicker. The repeats must still be accepted, since Qt passes
        // an ignored key event on to the parent widget.
        for (bool repeat : {false, true, true, true}) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), repeat);
            QApplication::sendEvent(window->grid, &press);
            QVERIFY(press.isAccepted());
        }
        QCOMPARE(window->toggles, 1);
    }

    // Edit > Select All reaches the grid through the responder chain while
    // the grid has the keyboard, and is there to do only with photos shown.
    void selectAllFromTheMenu()
    {
        auto window = shownWindow(4);
        QVERIFY(window);
        window->activateWindow();
        window->grid->setFocus();
        // Window activation is asynchronous, so focus has to be waited for. The action's target is
        // looked up from the focused widget, and without focus the grid would not be found.
        QTRY_VERIFY(window->grid->hasFocus());
        QAction selectAll(QStringLiteral("Select All"));
        // The loader reads the command from this property; the action has no connected slot.
        selectAll.setProperty("action", QStringLiteral("selectAll:"));
        QCOMPARE(platform::NibLoader::targetForAction(&selectAll), window->grid);
        platform::NibLoader::validateMenuItem(&selectAll);
        QVERIFY(selectAll.isEnabled());
        QVERIFY(platform::NibLoader::sendAction(&selectAll));
        QCOMPARE(window->grid->selectionIndexes(), (QList<int>{0, 1, 2, 3}));

        window->setPhotos({});
        // The enabled state is worked out at validation and not kept up to date, so it must be
        // asked for again after the photos are gone.
        platform::NibLoader::validateMenuItem(&selectAll);
        QVERIFY(!selectAll.isEnabled());
    }

    // A delegate that does not offer the preview commands, and then no delegate at all, must leave
    // both keys without effect. The window still counts commands, so a total of 0 shows that none
    // went to it by another way.
    void previewKeysWithoutPreviewCommands()
    {
        auto window = shownWindow(3);
        QVERIFY(window);
        PlainDelegate plain;
        window->grid->setDelegate(&plain);
        window->grid->setSelectionIndexes({1});
        QTest::keyClick(window->grid, Qt::Key_Space);
        QTest::keyClick(window->grid, Qt::Key_Escape);
        QCOMPARE(window->toggles + window->hides, 0);
        QCOMPARE(window->grid->selectionIndexes(), QList<int>{1});
        // The delegate was declared after the window and is destroyed before it, so the grid must
        // drop its pointer first. The key press that follows also covers the case of no delegate.
        window->grid->setDelegate(nullptr);
        QTest::keyClick(window->grid, Qt::Key_Space);
    }

    // A press between items selects by rubber band; a press on an item does
    // not (a drag from there drags photos).
    void pressDecidesBetweenRubberBandAndDrag()
    {
        auto window = shownWindow(6);
        QVERIFY(window);
        PLImageBrowserView* grid = window->grid;
        QWidget* viewport = grid->viewport();
        // Six visible items ensure that the first three and item 4 can all be pressed at their
        // places in the viewport.
        QTRY_VERIFY(grid->visibleItemIndexes().size() >= 6);

        // Between the first two cells of the first row, below them and
        // dragged back up across the first three.
        const QRectF first = grid->convertRectToViewport(grid->itemFrameAtIndex(0));
        const QRectF third = grid->convertRectToViewport(grid->itemFrameAtIndex(2));
        // The rubber band is meant to sweep a single row, so the first and third cells have to
        // share one.
        QVERIFY(qFuzzyCompare(first.top(), third.top()));
        // Two pixels left of the first cell and three below it, in the gap between rows. If that
        // falls outside the viewport, x becomes 1: a left edge at 10 gives 8, one at 1 gives 1.
        // The next line confirms that no item lies there.
        const QPoint between((first.left() - 2) < 0 ? 1 : int(first.left()) - 2, int(first.bottom()) + 3);
        QCOMPARE(grid->indexOfItemAtPoint(grid->convertPointFromViewport(between)), platform::NSNotFound);
        sendMouse(viewport, QEvent::MouseButtonPress, between, Qt::LeftButton, Qt::LeftButton);
        QVERIFY(grid->dragSelectInProgress());
        const QPoint across(int(third.center().x()), int(third.center().y()));
        // Two moves instead of one jump, as a real pointer would make. The rectangle grows from
        // the gap up to the centre of the third cell and so crosses the first three.
        sendMouse(viewport, QEvent::MouseMove, (between + across) / 2, Qt::NoButton, Qt::LeftButton);
        sendMouse(viewport, QEvent::MouseMove, across, Qt::NoButton, Qt::LeftButton);
        QVERIFY(grid->dragSelectInProgress());
        sendMouse(viewport, QEvent::MouseButtonRelease, across, Qt::LeftButton, Qt::NoButton);
        QVERIFY(!grid->dragSelectInProgress());
        QCOMPARE(grid->selectionIndexes(), (QList<int>{0, 1, 2}));
        // The rubber band must not have collected photos for a file promise on the way.
        QVERIFY(grid->itemsInCurrentPromiseDragOperation().isEmpty());

        // On an item: no rubber band, and the selection is that item's.
        sendMouse(viewport, QEvent::MouseButtonPress, window->centreOf(4), Qt::LeftButton, Qt::LeftButton);
        // Without a move after the press no drag starts, so the release simply leaves item 4
        // selected in place of the three from before.
        QVERIFY(!grid->dragSelectInProgress());
        sendMouse(viewport, QEvent::MouseButtonRelease, window->centreOf(4), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(grid->selectionIndexes(), QList<int>{4});
    }

    // The magnification is added to the zoom: 0.95 + 0.2 gives 1.15. Growing is refused only if
    // the zoom already stands at 1.0 or more, so one step may pass that mark but the next does
    // nothing. Shrinking stops at 0.05: 0.1 - 0.08 would be 0.02 and is raised to it.
    void pinchWritesThroughTheBinding_data()
    {
        QTest::addColumn<float>("zoom");
        QTest::addColumn<double>("magnification");
        QTest::addColumn<float>("expected");   // < 0: nothing is written
        QTest::newRow("grows past 1.0") << 0.95f << 0.2 << 1.15f;
        QTest::newRow("stops above 1.0") << 1.15f << 0.1 << -1.0f;
        QTest::newRow("stops at 1.0") << 1.0f << 0.1 << -1.0f;
        QTest::newRow("shrinks to the floor") << 0.1f << -0.08 << 0.05f;
        QTest::newRow("shrinks") << 0.5f << -0.2 << 0.3f;
        QTest::newRow("no change") << 0.5f << 0.0 << -1.0f;
    }
    void pinchWritesThroughTheBinding()
    {
        QFETCH(float, zoom);
        QFETCH(double, magnification);
        QFETCH(float, expected);
        platform::UserDefaults* defaults = platform::UserDefaults::standardUserDefaults();
        auto window = shownWindow(2);
        QVERIFY(window);
        PLImageBrowserView* grid = window->grid;
        // Stored before binding, because the grid takes its zoom from the setting at the moment it
        // is bound.
        defaults->setDouble(zoom, kZoomKey);
        QVERIFY(platform::Binding::bind(grid, QStringLiteral("zoomValue"), defaults, kZoomKey));
        QCOMPARE(grid->zoomValue(), zoom);
        // The spies start after the bind, so the change it causes is not counted.
        QSignalSpy zoomChanges(grid, &platform::ImageBrowserView::zoomValueChanged);
        QSignalSpy settingChanges(defaults, &platform::UserDefaults::valueChanged);

        const QPointF at(50, 50);
        // A synthetic two-finger pinch. It goes to the viewport, where a scroll area receives its
        // input events, and carries the change in zoom as its value.
        QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, at, at,
                                  grid->viewport()->mapToGlobal(at), magnification, QPointF(magnification, 0));
        QApplication::sendEvent(grid->viewport(), &pinch);

        if (expected < 0) {
            QCOMPARE(grid->zoomValue(), zoom);
            QCOMPARE(zoomChanges.size(), 0);
            // The setting stores a double; back in float it compares with the value that was put
            // in.
            QCOMPARE(float(defaults->doubleForKey(kZoomKey)), zoom);
            return;
        }
        // The setting took the value, and the grid followed from it.
        QCOMPARE(float(defaults->doubleForKey(kZoomKey)), expected);
        QCOMPARE(grid->zoomValue(), expected);
        // Exactly one change: the gesture writes the setting and the grid follows from it, rather
        // than also setting its own zoom.
        QCOMPARE(zoomChanges.size(), 1);
        QVERIFY(settingChanges.contains(QVariantList{kZoomKey}));
    }

    // Three photos dropped into a folder: three downloads there, each in its
    // largest size, and the server's names in selection order; a forbidden
    // photo is refused by the download engine, a photo without links is
    // started with size 0 and adds no name.
    void dropIntoFolderDownloadsThere()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        auto window = shownWindow(0);
        QVERIFY(window);
        QMPhotoFields bare;
        bare.nsid = QStringLiteral("999000");
        bare.title = QStringLiteral("No links");
        bare.canDownload = true;
        window->setPhotos({photo(0), photo(1, false), photo(2), QMPhoto::create(bare)});
        PLImageBrowserView* grid = window->grid;
        // Stands in for the start of a drag, which is when the grid notes the photos being
        // dragged.
        grid->setItemsInCurrentPromiseDragOperation(window->items);

        const QStringList names = grid->namesOfPromisedFilesDroppedAtDestination(folder.path());
        QCOMPARE(names, (QStringList{serverName(window->items.at(0)->photo()), serverName(window->items.at(1)->photo()),
                                     serverName(window->items.at(2)->photo())}));
        // The list belongs to one drag and must be empty after the drop, or the next drop could
        // start these downloads again.
        QVERIFY(grid->itemsInCurrentPromiseDragOperation().isEmpty());

        waitForDownloads(4);
        // Newest first reverses the item order: record 3 is item 0, record 2 the forbidden item 1,
        // record 1 item 2 and record 0 the photo without links.
        const QList<PLDownloadRecordPtr> records = downloads_->downloadRecords();   // newest first
        QCOMPARE(records.at(3)->photo(), window->items.at(0)->photo());
        QCOMPARE(records.at(3)->size(), window->items.at(0)->photo()->photoSizeLinks().largestAvailablePhotoLink()->conceptualSize());
        QCOMPARE(records.at(0)->size(), 0);
        QVERIFY(records.at(2)->failed());   // the owner forbids it
        QVERIFY(records.at(3)->completed() && !records.at(3)->failed());
        QVERIFY(records.at(1)->completed() && !records.at(1)->failed());
        // The files take their place once their metadata is written.
        QTRY_COMPARE_WITH_TIMEOUT(jpegsIn(folder.path()),
                                  (QStringList{QStringLiteral("Harbour 0.jpg"), QStringLiteral("Harbour 2.jpg")}), kWait);
    }

    void dropWithoutDownloadControllerPromisesNothing()
    {
        QTemporaryDir folder;
        auto window = shownWindow(2);
        QVERIFY(window);
        appDelegate_.controller = nullptr;
        window->grid->setItemsInCurrentPromiseDragOperation(window->items);
        // Must come before the call that logs the warning. It also makes the warning compulsory,
        // as Qt Test fails a test whose expected message never arrives.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no download controller")));
        QCOMPARE(window->grid->namesOfPromisedFilesDroppedAtDestination(folder.path()), QStringList());
        // The drag is over even though nothing could be downloaded, so its items are cleared here
        // too.
        QVERIFY(window->grid->itemsInCurrentPromiseDragOperation().isEmpty());
        QVERIFY(QDir(folder.path()).isEmpty());
    }

    // The whole road with real pointer input: a press on one of three
    // selected photos, dragged onto a folder of a file manager in another
    // process, leaves the three photos in that folder.
    void dragSelectedPhotosIntoAFolder()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("The direct-save protocol is X11's");
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is needed to drive the pointer");
        QTemporaryDir folder;
        QVERIFY(folder.isValid());

        auto window = shownWindow(5);
        QVERIFY(window);
        // Changing a window flag hides the window, hence the second show and wait. Without a
        // frame, the geometry set next is that of the grid's own window, with no title bar to
        // shift it.
        window->setWindowFlag(Qt::FramelessWindowHint);
        // The window ends at x = 740 and the drop target starts at 900, so neither covers the
        // other.
        window->setGeometry(40, 40, 700, 500);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        PLImageBrowserView* grid = window->grid;
        // Cells should show their photos before the drag starts, as they would for a user.
        QTRY_VERIFY_WITH_TIMEOUT(window->allVisibleReady(), kWait);
        grid->setSelectionIndexes({0, 2, 3});

        // arg() replaces only the numbered marker with the folder. The %n stays in the text for
        // the target, which puts the proposed file name there.
        testsupport::DirectSaveTarget target(QRect(900, 100, 200, 200), QStringLiteral("file://%1/%n").arg(folder.path()));
        QVERIFY2(target.start(), qPrintable(target.errorString()));
        // The press lands on item 2, which is part of the selection, so all three photos travel.
        // Positions are global because the pointer is driven from outside this process.
        QVERIFY2(target.dragFrom(grid->viewport()->mapToGlobal(window->centreOf(2))), qPrintable(target.errorString()));
        QCOMPARE(target.exitCode(), 0);
        const QByteArray output = target.output();
        // S is the answer for success in the direct-save protocol; the source gives it once it has
        // taken over saving the file.
        QVERIFY2(output.contains("RESULT S"), output.constData());
        // The name proposed is the first dragged photo's server name.
        QVERIFY2(output.contains("NAME " + serverName(window->items.at(0)->photo()).toUtf8()), output.constData());

        waitForDownloads(3);
        QTRY_COMPARE_WITH_TIMEOUT(jpegsIn(folder.path()),
                                  (QStringList{QStringLiteral("Harbour 0.jpg"), QStringLiteral("Harbour 2.jpg"),
                                               QStringLiteral("Harbour 3.jpg")}),
                                  kWait);
        QVERIFY(grid->itemsInCurrentPromiseDragOperation().isEmpty());
        // Pressing an already selected photo to drag it must not reduce the selection to that one
        // photo.
        QCOMPARE(grid->selectionIndexes(), (QList<int>{0, 2, 3}));
    }
};

PRIVATE_DISPLAY_TEST_MAIN(TestGridView)
#include "tst_gridview.moc"
