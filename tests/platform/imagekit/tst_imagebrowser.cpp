/*
 * Drives the image browser grid in a real window and checks its answers, its painting and what it
 * tells its data source and delegate. The tests build a grid with makeDemo(), send it mouse, key
 * and gesture events, and compare its state with the log kept by ImageBrowserDemo. Images arrive
 * asynchronously, so tests that look at pixels or cell states first wait with allVisibleReady() or
 * a QTRY macro. HookView creates HookCell objects, which count their paints in a global map, so
 * that a test can tell which cells were redrawn. RedImageIntoPipe holds back an image's bytes, so
 * that a test can look at the grid while a read is still waiting.
 */
#include "ImageBrowserDemo.h"

#include "appkit/Binding.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "imagekit/ImageBrowserView.h"

#include <QBuffer>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <map>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace {

// Filled by HookCell alone, so a test that reads it must pass a HookView to makeDemo(). It lives
// outside the cells because layerForType() is const and because the counts are compared across
// cells.
std::map<int, int> g_foregroundPaints;   // index -> times the cell was painted

// Pure green is not among the colours of demoColour(), so a pixel of the mark cannot be mistaken
// for one of the image.
QImage tagImage()
{
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0, 255, 0));
    return image;
}

// A cell with the search window's adjustments: a mark on ready cells, its own
// selection layer and a title frame moved up and kept inside the cell.
class HookCell : public ImageBrowserCell {
public:
    QRectF titleFrame() const override
    {
        QRectF t = ImageBrowserCell::titleFrame();
        const QRectF f = frame();
        // In grid coordinates y grows upwards, so what QRectF calls the top is the lower edge:
        // this puts the title's bottom 21 above the cell's bottom and keeps its height.
        t.moveTop(f.y() + 21);
        // Measures how far the title starts from a margin of 2 inside the cell. A title that
        // begins at the cell's left edge gives d = -2; the adjustment then moves the left side in
        // by 2 and the right side in by 2, so the title loses 4 in width and keeps its centre.
        const float d = float(t.x() - (f.x() + 2));
        if (d < 0)
            t.adjust(-d, 0, d, 0);
        return t;
    }

    std::optional<Layer> layerForType(const QString& type) const override
    {
        if (type == ImageBrowserCellLayerType::Foreground) {
            // Counted before the state is looked at, so the foreground of a cell that still waits
            // for its image counts as well. The tests take one request for this layer as one
            // paint.
            ++g_foregroundPaints[indexOfRepresentedItem()];
            if (cellState() != ImageStateReady)
                return ImageBrowserCell::layerForType(type);
            return markLayer();
        }
        if (type == ImageBrowserCellLayerType::Selection) {
            Layer selection;
            // Starts at 0,0 because this frame is counted from the image's corner, not the cell's;
            // cellHooksArePainted() looks for the border at the image's left edge.
            selection.frame = QRectF(0, 0, imageFrame().width(), imageFrame().height());
            selection.borderColor = QColor::fromRgbF(0, 0.3f, 0.7f, 1.0f);
            selection.borderWidth = 3.0;
            selection.cornerRadius = 10.0;
            selection.backgroundColor = QColor::fromRgbF(0, 0, 0, 0.25f);
            return selection;
        }
        return ImageBrowserCell::layerForType(type);
    }

    // Gives the mark's place relative to the cell's lower left corner. With a cell 180 wide and an
    // image of 160 x 120, x is 180 - 18 - 10 = 152 and y is 30 + 42 = 72. The mark then ends at
    // 168, which is 2 short of the right edge of a centred image.
    QRectF tagRect() const
    {
        const qreal w = frame().width();
        const QRectF image = imageFrame();
        return QRectF(w - 18 - (w - image.width()) / 2, (w - image.height()) / 2 + 42, 16, 16);
    }

    Layer markLayer() const
    {
        Layer container;
        // The container takes the cell's frame in grid coordinates, while its sublayer's frame
        // counts from the container's corner. tagRect() must therefore stay relative; adding the
        // cell's origin there would shift the mark twice.
        container.frame = frame();
        Layer tag;
        tag.contents = tagImage();
        tag.frame = tagRect();
        container.addSublayer(tag);
        return container;
    }
};

class HookView : public ImageBrowserView {
public:
    QList<double> magnifications;
    int spaces = 0;
    int cellsMade = 0;
    // Takes the pinch itself, as a subclass that writes the zoom through its
    // binding does, without handing it on or accepting it.
    bool takesPinch = false;

protected:
    std::unique_ptr<ImageBrowserCell> newCellForRepresentedItem(const std::shared_ptr<ImageBrowserItem>&) override
    {
        // Lets a test prove that a reload reused its cells: the number must then stay the same.
        ++cellsMade;
        return std::make_unique<HookCell>();
    }
    void magnifyWithEvent(QNativeGestureEvent* event) override
    {
        // Logged before the choice below, so the list shows each delivery whichever way the pinch
        // is handled.
        magnifications.append(event->value());
        if (takesPinch)
            setZoomValue(zoomValue() + float(event->value()));
        else
            ImageBrowserView::magnifyWithEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->text() == QLatin1String(" ")) {
            ++spaces;
            // Returns without calling the base class, so the space bar has no further effect on
            // the grid.
            return;
        }
        ImageBrowserView::keyPressEvent(event);
    }
};

QPoint centreOf(ImageBrowserView* grid, int index)
{
    // The result holds only for the present scroll position, zoom and item list, so ask again
    // after changing one of them.
    return grid->convertRectToViewport(grid->itemFrameAtIndex(index)).center().toPoint();
}

QPoint viewportPixel(ImageBrowserView* grid, const QPointF& gridPoint)
{
    const QPointF p = grid->convertPointToViewport(gridPoint);
    // Rounds down to name the pixel that contains the point: 10.7 lies in pixel 10, where
    // toPoint() would answer 11.
    return QPoint(int(std::floor(p.x())), int(std::floor(p.y())));
}

bool allVisibleReady(ImageBrowserView* grid)
{
    for (int index : grid->visibleItemIndexes())
        if (grid->cellForItemAtIndex(index)->cellState() != ImageBrowserCell::ImageStateReady)
            return false;
    // A grid that shows nothing is not ready. Without this the loop above would pass an empty
    // grid, and a wait could end before the first layout; it also means that waiting on a grid
    // without items runs into the timeout.
    return !grid->visibleItemIndexes().isEmpty();
}

// Writes a red 40 x 30 PNG into a named pipe from a thread of its own, once
// a reader opens the pipe; joined when it goes (a test that failed before
// anyone read the pipe opens it itself, so that the writer ends).
class RedImageIntoPipe {
public:
    explicit RedImageIntoPipe(const QString& pipe)
        : pipe_(pipe)
    {
        QBuffer buffer(&png_);
        buffer.open(QIODevice::WriteOnly);
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::red);
        image.save(&buffer, "PNG");
        // Started last, when png_ is complete, since the thread reads it without a lock. Opening a
        // pipe for writing blocks until someone opens it for reading, which is why this cannot run
        // on the test's own thread.
        writer_ = std::thread([this, pipe] {
            QFile out(pipe);
            if (out.open(QIODevice::WriteOnly))
                out.write(png_);
        });
    }
    ~RedImageIntoPipe()
    {
        // With O_NONBLOCK this open returns at once even if the writer has already finished; a
        // blocking open would then wait for a writer that never comes.
        const int reader = ::open(QFile::encodeName(pipe_).constData(), O_RDONLY | O_NONBLOCK);
        writer_.join();
        // Closed only after the join, so the writer keeps a reader until it is done.
        if (reader >= 0)
            ::close(reader);
    }

private:
    const QString pipe_;
    QByteArray png_;
    std::thread writer_;
};

// Delivers one event directly and returns once it is handled, so the caller can check the grid on
// the next line. button is the one that caused the event and buttons those held afterwards: a drag
// passes NoButton with LeftButton held, a release LeftButton with none held.
void sendMouse(QWidget* target, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = {})
{
    QMouseEvent event(type, pos, target->mapToGlobal(pos), button, buttons, modifiers);
    QApplication::sendEvent(target, &event);
}

} // namespace

class TestImageBrowser : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Written once and shared by the tests. makeDemo() wraps around this list, so item 60 shows
    // file 0 again under a uid of its own.
    QStringList paths_;

    // Builds a shown window with count items. A grid passed in becomes a child of the demo and
    // goes with it, so callers create it with new and must not use it after the returned pointer
    // is gone.
    std::unique_ptr<ImageBrowserDemo> makeDemo(int count, ImageBrowserView* grid = nullptr)
    {
        auto demo = std::make_unique<ImageBrowserDemo>(grid);
        QList<std::shared_ptr<DemoItem>> items;
        for (int i = 0; i < count; ++i)
            items.append(std::make_shared<DemoItem>(QStringLiteral("uid-%1").arg(i), paths_.at(i % paths_.size()),
                                                    QStringLiteral("Photo %1").arg(i), QStringLiteral("sub %1").arg(i)));
        demo->resize(800, 600);
        demo->show();
        // QVERIFY returns without a value and so does not fit a function with a result; qFatal
        // ends the run instead.
        if (!QTest::qWaitForWindowExposed(demo.get()))
            qFatal("window not exposed");
        // Set before the items arrive, so they are laid out at this zoom from the start. Several
        // tests count on 0.2 as the starting value, and on a window wide enough for several
        // columns at this size.
        demo->grid()->setZoomValue(0.2f);
        demo->setItems(items);
        return demo;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // When this function fails, Qt Test runs none of the test functions, so they may rely on
        // paths_ being filled.
        QVERIFY(dir_.isValid());
        paths_ = writeDemoImages(dir_.filePath(QStringLiteral("images")), 60);
        QCOMPARE(paths_.size(), 60);
    }

    // Runs before each test function and each data row, so paints of an earlier grid do not count
    // in the next.
    void init() { g_foregroundPaints.clear(); }

    void dataSourceIsAskedOnlyForWhatIsShown()
    {
        auto demo = makeDemo(1000);
        ImageBrowserView* grid = demo->grid();
        QCOMPARE(grid->numberOfItems(), 1000);
        QVERIFY(demo->countRequests >= 1);
        QTRY_VERIFY(allVisibleReady(grid));
        const QList<int> visible = grid->visibleItemIndexes();
        // Kept loose, because the exact number depends on the window and the fonts; it only has to
        // be far below 1000.
        QVERIFY(visible.size() > 4 && visible.size() < 200);
        // The log also holds requests made before the images were ready, so this rules out that
        // the grid walked the list ahead of what it shows.
        for (int index : std::as_const(demo->itemRequests))
            QVERIFY2(index <= visible.last(), qPrintable(QString::number(index)));
        // Only the cells on screen asked their items for a file.
        for (int i = visible.last() + 1; i < 1000; ++i)
            QCOMPARE(demo->items().at(i)->representationRequests(), 0);
        // Shows that the counter moves at all, which gives the zeros above their meaning.
        QVERIFY(demo->items().at(0)->representationRequests() >= 1);
    }

    void delegateHearsClicks()
    {
        auto demo = makeDemo(40);
        ImageBrowserView* grid = demo->grid();
        QTRY_VERIFY(allVisibleReady(grid));

        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, centreOf(grid, 3));
        QCOMPARE(demo->doubleClicks, QList<int>{3});
        QCOMPARE(grid->selectionIndexes(), QList<int>{3});
        QVERIFY(demo->selectionChanges >= 1);

        // Taken after the double click, whose number of selection changes is left open; only the
        // difference is checked below.
        const int changes = demo->selectionChanges;
        QTest::mouseClick(grid->viewport(), Qt::RightButton, {}, centreOf(grid, 5));
        QCOMPARE(demo->rightClicks, QList<int>{5});
        QCOMPARE(demo->rightClickPositions.first().toPoint(), centreOf(grid, 5));
        QCOMPARE(grid->selectionIndexes(), QList<int>{5});   // the clicked item becomes the selection
        QCOMPARE(demo->selectionChanges, changes + 1);

        // Between items: neither delegate call.
        const QRectF f0 = grid->itemFrameAtIndex(0), f1 = grid->itemFrameAtIndex(1);
        // Halfway between the facing edges of two neighbours: a right edge at 100 and a left edge
        // at 110 give 105.
        const QPointF gap((f0.right() + f1.left()) / 2, f0.center().y());
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, grid->convertPointToViewport(gap).toPoint());
        QTest::mouseClick(grid->viewport(), Qt::RightButton, {}, grid->convertPointToViewport(gap).toPoint());
        QCOMPARE(demo->doubleClicks.size(), 1);
        QCOMPARE(demo->rightClicks.size(), 1);
        QVERIFY(grid->selectionIndexes().isEmpty());   // a click between items clears
    }

    void mouseSelection_data()
    {
        // clicks and modifiers run in parallel, one modifier for each click, so both lists in a
        // row must have the same length. Modifiers travel as plain ints and are turned back into
        // flags by mouseSelection().
        QTest::addColumn<QList<int>>("clicks");
        QTest::addColumn<QList<int>>("modifiers");
        QTest::addColumn<QList<int>>("expected");
        const int ctrl = int(Qt::ControlModifier), shift = int(Qt::ShiftModifier);
        QTest::newRow("click") << QList<int>{2} << QList<int>{0} << QList<int>{2};
        QTest::newRow("click replaces") << QList<int>{2, 4} << QList<int>{0, 0} << QList<int>{4};
        QTest::newRow("ctrl adds") << QList<int>{2, 4} << QList<int>{0, ctrl} << QList<int>{2, 4};
        QTest::newRow("ctrl toggles off") << QList<int>{2, 4, 2} << QList<int>{0, ctrl, ctrl} << QList<int>{4};
        // The plain click sets the anchor at 2; the Shift click fills in what lies between it and
        // 6, both ends included.
        QTest::newRow("shift range") << QList<int>{2, 6} << QList<int>{0, shift} << QList<int>{2, 3, 4, 5, 6};
        QTest::newRow("shift range backwards") << QList<int>{6, 3} << QList<int>{0, shift} << QList<int>{3, 4, 5, 6};
        // Shift first selects 2 to 5. The plain click on 5 then hits an item that is already
        // selected, and must still reduce the selection to that one item.
        QTest::newRow("click in selection") << QList<int>{2, 5, 5} << QList<int>{0, shift, 0} << QList<int>{5};
    }

    void mouseSelection()
    {
        QFETCH(QList<int>, clicks);
        QFETCH(QList<int>, modifiers);
        QFETCH(QList<int>, expected);
        // A fresh grid for each row, so no anchor or selection carries over from the row before.
        auto demo = makeDemo(40);
        ImageBrowserView* grid = demo->grid();
        for (int i = 0; i < clicks.size(); ++i)
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::KeyboardModifiers(modifiers.at(i)),
                              centreOf(grid, clicks.at(i)));
        QCOMPARE(grid->selectionIndexes(), expected);
    }

    void rubberBandSelects()
    {
        auto demo = makeDemo(40);
        ImageBrowserView* grid = demo->grid();
        // Gives the press on empty ground something to clear, and lies outside the block that the
        // band covers later.
        grid->setSelectionIndexes({20});
        // Counts the items that share the first one's y. If the second item does not lie to the
        // right of the first there is a single column, and the counting is skipped.
        const int columns = int(grid->itemFrameAtIndex(1).x() > grid->itemFrameAtIndex(0).x()) ? [&] {
            int c = 1;
            while (grid->itemFrameAtIndex(c).y() == grid->itemFrameAtIndex(0).y())
                ++c;
            return c;
        }() : 1;
        // With three or more columns the band leaves part of each row untouched, so selecting
        // whole rows would be noticed.
        QVERIFY(columns >= 3);
        QWidget* vp = grid->viewport();
        const QPoint start(2, 2);   // above and left of the first cell
        QCOMPARE(grid->indexOfItemAtPoint(grid->convertPointFromViewport(start)), NSNotFound);
        sendMouse(vp, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
        QVERIFY(grid->selectionIndexes().isEmpty());
        // Ends the first step short of the target, so the band has to grow while the button is
        // held.
        sendMouse(vp, QEvent::MouseMove, centreOf(grid, columns + 1) - QPoint(10, 10), Qt::NoButton, Qt::LeftButton);
        sendMouse(vp, QEvent::MouseMove, centreOf(grid, columns + 1), Qt::NoButton, Qt::LeftButton);
        sendMouse(vp, QEvent::MouseButtonRelease, centreOf(grid, columns + 1), Qt::LeftButton, Qt::NoButton);
        // A band from the corner to the second cell of the second row covers a block of two by
        // two: with 5 columns that is 0, 1, 5 and 6.
        QCOMPARE(grid->selectionIndexes(), (QList<int>{0, 1, columns, columns + 1}));

        // With Shift the band adds to what was selected.
        grid->scrollIndexToVisible(39);
        const QPoint last = centreOf(grid, 39);
        // Half a cell from the centre is the cell's edge, and 4 more is just outside it. The next
        // check makes sure that no other item lies there.
        const QPoint beside = last + QPoint(int(grid->cellSize().width() / 2) + 4, 0);
        QCOMPARE(grid->indexOfItemAtPoint(grid->convertPointFromViewport(beside)), NSNotFound);
        sendMouse(vp, QEvent::MouseButtonPress, beside, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
        sendMouse(vp, QEvent::MouseMove, last, Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
        sendMouse(vp, QEvent::MouseButtonRelease, last, Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier);
        QCOMPARE(grid->selectionIndexes(), (QList<int>{0, 1, columns, columns + 1, 39}));
    }

    void reloadDuringPressKeepsSelectionInRange()
    {
        // A page that arrives while the button is down shortens the list: what
        // the press held on to must not come back as a selection past the end.
        auto demo = makeDemo(12);
        ImageBrowserView* grid = demo->grid();
        QWidget* vp = grid->viewport();
        // Replaces the list and reloads within the call, so the grid sees the change between a
        // press and its release.
        const auto shorten = [&] {
            auto items = demo->items();
            items.resize(4);
            demo->setItems(items);
        };

        // A press on a selected item, released without moving.
        grid->setSelectionIndexes({9});
        sendMouse(vp, QEvent::MouseButtonPress, centreOf(grid, 9), Qt::LeftButton, Qt::LeftButton);
        // Taken while item 9 still exists; after the shortening it has no frame from which to work
        // out a position.
        const QPoint at = centreOf(grid, 9);
        shorten();
        sendMouse(vp, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
        QVERIFY(grid->selectionIndexes().isEmpty());

        // A Shift band that started with a later item selected.
        demo->setItems(demo->items() + demo->items() + demo->items());
        // The four remaining items listed three times make twelve entries, so 10 is a valid index
        // again until the next shortening.
        grid->setSelectionIndexes({10});
        const QPoint start(2, 2);
        QCOMPARE(grid->indexOfItemAtPoint(grid->convertPointFromViewport(start)), NSNotFound);
        sendMouse(vp, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
        shorten();
        sendMouse(vp, QEvent::MouseMove, centreOf(grid, 0), Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
        sendMouse(vp, QEvent::MouseButtonRelease, centreOf(grid, 0), Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier);
        // Item 10 would have been kept by Shift, but it no longer exists, so only what the band
        // touches is left.
        QCOMPARE(grid->selectionIndexes(), QList<int>{0});
    }

    void keyboardSelection_data()
    {
        // The rows start from item 2, which keyboardSelection() clicks first. Two steps to the
        // right therefore end at 4, and End reaches 39, the last of 40.
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("right") << QList<int>{Qt::Key_Right, Qt::Key_Right} << 0 << QList<int>{4};
        QTest::newRow("left stops at 0") << QList<int>{Qt::Key_Home, Qt::Key_Left} << 0 << QList<int>{0};
        QTest::newRow("end") << QList<int>{Qt::Key_End} << 0 << QList<int>{39};
        // With Shift the clicked item stays the fixed end and the keys move the other one: 2 to 3,
        // then 2 to 4.
        QTest::newRow("shift right") << QList<int>{Qt::Key_Right, Qt::Key_Right} << int(Qt::ShiftModifier)
                                     << QList<int>{2, 3, 4};
        QTest::newRow("shift left") << QList<int>{Qt::Key_Left} << int(Qt::ShiftModifier) << QList<int>{1, 2};
    }

    void keyboardSelection()
    {
        QFETCH(QList<int>, keys);
        QFETCH(int, modifiers);
        QFETCH(QList<int>, expected);
        auto demo = makeDemo(40);
        ImageBrowserView* grid = demo->grid();
        // Sets the selection and also the item from which a Shift range is measured.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, centreOf(grid, 2));
        for (int key : keys)
            QTest::keyClick(grid, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(grid->selectionIndexes(), expected);
    }

    void keyboardRowsAndSelectAll()
    {
        auto demo = makeDemo(40);
        ImageBrowserView* grid = demo->grid();
        int columns = 1;
        // Stops at the first item with another y, which is the start of the second row; its index
        // equals the number of columns.
        while (grid->itemFrameAtIndex(columns).y() == grid->itemFrameAtIndex(0).y())
            ++columns;
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, centreOf(grid, 1));
        QTest::keyClick(grid, Qt::Key_Down);
        // Down moves by one full row and keeps the column: with 5 columns, 1 becomes 6.
        QCOMPARE(grid->selectionIndexes(), QList<int>{1 + columns});
        QTest::keyClick(grid, Qt::Key_Up);
        QTest::keyClick(grid, Qt::Key_Up);   // stays in the first row
        QCOMPARE(grid->selectionIndexes(), QList<int>{1});
        QTest::keyClick(grid, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(grid->selectionIndexes().size(), 40);
        // The program's changes are told as well, and unknown indexes dropped.
        const int changes = demo->selectionChanges;
        // The indexes come back sorted and without the duplicate 3, and the whole call counts as a
        // single change.
        grid->setSelectionIndexes({7, 3, 3, 400, -1});
        QCOMPARE(grid->selectionIndexes(), (QList<int>{3, 7}));
        QCOMPARE(demo->selectionChanges, changes + 1);
        // Passing true adds to the selection instead of replacing it.
        grid->setSelectionIndexes({9}, true);
        QCOMPARE(grid->selectionIndexes(), (QList<int>{3, 7, 9}));
        grid->setSelectionIndexes({3, 7, 9});
        QCOMPARE(demo->selectionChanges, changes + 2);   // no change, no call
    }

    void zoomSetsCellSize()
    {
        auto demo = makeDemo(40);
        ImageBrowserView* grid = demo->grid();
        QSignalSpy spy(grid, &ImageBrowserView::zoomValueChanged);
        const QSizeF small = grid->cellSize();
        grid->setZoomValue(0.6f);
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toFloat(), 0.6f);
        QVERIFY(grid->cellSize().width() > small.width());
        QCOMPARE(grid->itemFrameAtIndex(0).size(), grid->cellSize());
        // Writing the value it already has must emit nothing; listeners that write the zoom back
        // depend on this to come to rest.
        grid->setZoomValue(0.6f);
        QCOMPARE(spy.size(), 1);
        // The property system sees the same (bindings and observers use it).
        QVERIFY(grid->setProperty("zoomValue", 0.0f));
        QCOMPARE(spy.size(), 2);
        // Zoom 0 is the small end of the scale, where a cell is as wide as the smallest image
        // side; zoom 1 below is the large end.
        QCOMPARE(grid->cellSize().width(), ImageBrowserView::MinimumImageSide);
        grid->setZoomValue(1.15f);   // kept as written, laid out as 1
        QCOMPARE(grid->zoomValue(), 1.15f);
        QCOMPARE(grid->cellSize().width(), ImageBrowserView::MaximumImageSide);
        QTRY_VERIFY(allVisibleReady(grid));
        // The files are only 160 pixels wide, so a frame wider than 300 shows that images are
        // scaled up to fill large cells.
        QVERIFY(grid->cellForItemAtIndex(0)->imageFrame().width() > 300);
    }

    void emptyGridAnswersTheCellSizeOfItsTexts()
    {
        // An empty grid lays its texts out only when asked: its cell size
        // is the one its items get, also after its fonts and style change.
        auto demo = makeDemo(0);
        ImageBrowserView* grid = demo->grid();
        // Starts from the attributes in force and changes only the font, so the others keep their
        // values.
        QVariantMap subtitle = grid->valueForKey(IKImageBrowserCellsSubtitleAttributesKey).toMap();
        QFont large = subtitle.value(TextAttribute::Font).value<QFont>();
        large.setPixelSize(40);
        subtitle.insert(TextAttribute::Font, large);
        grid->setValue(subtitle, IKImageBrowserCellsSubtitleAttributesKey);
        const QSizeF empty = grid->cellSize();
        // A cell is at least a square of its own width for the image, with one line of the
        // subtitle's font below it.
        QVERIFY(empty.height() >= empty.width() + QFontMetricsF(large).height());
        auto filled = makeDemo(3);
        filled->grid()->setValue(subtitle, IKImageBrowserCellsSubtitleAttributesKey);
        // The second grid has the same attributes and real items, which shows that the empty one
        // did not answer with a size from before the font change.
        QCOMPARE(filled->grid()->cellSize(), empty);
        QCOMPARE(filled->grid()->itemFrameAtIndex(0).size(), empty);
        grid->setCellsStyleMask(ImageBrowserView::IKCellsStyleNone);
        // Without texts only the image square is left, so the height drops to the width.
        QCOMPARE(grid->cellSize(), QSizeF(empty.width(), empty.width()));
    }

    void pinchGoesThroughTheSubclass()
    {
        auto* view = new HookView;
        auto demo = makeDemo(40, view);
        QSignalSpy spy(view, &ImageBrowserView::zoomValueChanged);
        const QPointF at = centreOf(view, 0);
        QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, at, at,
                                  view->viewport()->mapToGlobal(at), 0.25, QPointF(0.25, 0));
        // Sent to the viewport, where the pointer would be, and not to the grid, so the test
        // covers the way from there to the subclass's override.
        QApplication::sendEvent(view->viewport(), &pinch);
        QCOMPARE(view->magnifications, QList<double>{0.25});
        QCOMPARE(spy.size(), 1);
        // makeDemo() starts at 0.2 and the pinch adds its value: 0.2 + 0.25 = 0.45. The tolerance
        // covers float rounding.
        QVERIFY(qAbs(view->zoomValue() - 0.45f) < 1e-6);

        // Keys: the subclass takes the space bar, the base class the rest.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, centreOf(view, 0));
        QTest::keyClick(view, Qt::Key_Space);
        QCOMPARE(view->spaces, 1);
        // Still item 0: the space bar did not reach the base class.
        QCOMPARE(view->selectionIndexes(), QList<int>{0});
        QTest::keyClick(view, Qt::Key_Right);
        QCOMPARE(view->selectionIndexes(), QList<int>{1});

        // A subclass that takes the pinch without accepting it sees it once.
        view->magnifications.clear();
        view->takesPinch = true;
        QNativeGestureEvent taken(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, at, at,
                                  view->viewport()->mapToGlobal(at), 0.1, QPointF(0.1, 0));
        QApplication::sendEvent(view->viewport(), &taken);
        // Qt offers a gesture that nobody accepted to the parent widget next, and here the
        // viewport's parent is the grid. A second entry in the list would mean that one pinch
        // zoomed twice.
        QCOMPARE(view->magnifications, QList<double>{0.1});
        QVERIFY(qAbs(view->zoomValue() - 0.55f) < 1e-6);
    }

    void zoomFollowsItsBinding()
    {
        // The zoom bound to a setting, the way the main window's interface binds it.
        auto demo = makeDemo(20);
        ImageBrowserView* grid = demo->grid();
        UserDefaults* defaults = UserDefaults::standardUserDefaults();
        const QString key = QStringLiteral("ImageBrowserTestZoom");
        // The setting has its value before the binding is made, so the grid must take over 0.3
        // from it and not push its own 0.2.
        defaults->setObject(0.3, key);
        Binding* binding = Binding::bind(grid, QStringLiteral("zoomValue"), defaults, key);
        QVERIFY(binding);
        QCOMPARE(grid->zoomValue(), 0.3f);
        binding->setViewValue(1.15f);   // what the binding writer does
        // Compared with a tolerance because the value passed through a float, and 1.15 has no
        // exact float form.
        QVERIFY(qAbs(defaults->objectForKey(key).toDouble() - 1.15) < 1e-6);
        QCOMPARE(grid->zoomValue(), 1.15f);
        // A pinch on the grid is a user edit: it reaches the setting.
        grid->setZoomValue(0.5f);
        const QPointF at = centreOf(grid, 0);
        QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, at, at,
                                  grid->viewport()->mapToGlobal(at), -0.2, QPointF());
        QApplication::sendEvent(grid->viewport(), &pinch);
        // The pinch carries -0.2, so 0.5 goes down to 0.3, and the setting must follow.
        QVERIFY(qAbs(grid->zoomValue() - 0.3f) < 1e-6);
        QVERIFY(qAbs(defaults->objectForKey(key).toDouble() - 0.3) < 1e-6);
        // Undone while the grid still exists; demo destroys it at the end of this test.
        Binding::unbind(grid, QStringLiteral("zoomValue"));
    }

    void hitTestingAndFrames()
    {
        auto demo = makeDemo(25);
        ImageBrowserView* grid = demo->grid();
        int columns = 1;
        while (grid->itemFrameAtIndex(columns).y() == grid->itemFrameAtIndex(0).y())
            ++columns;
        // Covers the first item, its neighbour, the start of the second row and the very last
        // item, so errors in either the row or the column show up.
        for (int index : {0, 1, columns, 24})
            QCOMPARE(grid->indexOfItemAtPoint(grid->itemFrameAtIndex(index).center()), index);
        const QRectF f0 = grid->itemFrameAtIndex(0), f1 = grid->itemFrameAtIndex(1), below = grid->itemFrameAtIndex(columns);
        // y grows upwards: the second row lies below the first.
        QVERIFY(below.y() + below.height() < f0.y());
        QCOMPARE(grid->indexOfItemAtPoint(QPointF((f0.right() + f1.left()) / 2, f0.center().y())), NSNotFound);
        // Halfway between the first row's lower edge and the second row's upper edge, which is y +
        // height because y grows upwards: edges at 300 and 290 give 295.
        QCOMPARE(grid->indexOfItemAtPoint(QPointF(f0.center().x(), (f0.y() + below.y() + below.height()) / 2)), NSNotFound);
        QCOMPARE(grid->indexOfItemAtPoint(QPointF(-5, f0.center().y())), NSNotFound);
        const QRectF last = grid->itemFrameAtIndex(24);
        QCOMPARE(grid->indexOfItemAtPoint(last.center() + QPointF(last.width() + 20, 0)), NSNotFound);   // after the last
        // An index outside the list answers with an empty frame, so callers can ask without
        // checking the range first.
        QVERIFY(grid->itemFrameAtIndex(25).isEmpty());
        QVERIFY(grid->itemFrameAtIndex(-1).isEmpty());
        // The cell reports the same frame, and its parts lie inside it.
        ImageBrowserCell* cell = grid->cellForItemAtIndex(columns);
        QCOMPARE(cell->frame(), below);
        QCOMPARE(cell->imageBrowserView(), grid);
        QCOMPARE(cell->representedItem(), std::static_pointer_cast<ImageBrowserItem>(demo->items().at(columns)));
        QVERIFY(below.contains(cell->imageFrame()));
        // A larger y is higher up: the image sits above the title and the title above the
        // subtitle.
        QVERIFY(cell->titleFrame().y() > cell->subtitleFrame().y());
        QVERIFY(cell->imageFrame().y() > cell->titleFrame().y());
        // Viewport and grid coordinates convert both ways.
        const QPointF p(33, 44);
        QCOMPARE(grid->convertPointFromViewport(grid->convertPointToViewport(p)), p);
    }

    void versionChangeRedrawsThatCell()
    {
        auto* view = new HookView;
        auto demo = makeDemo(30, view);
        QTRY_VERIFY(allVisibleReady(view));
        const int target = 4;   // red in demoColour order? 4 % 6 == 4: purple
        ImageBrowserCell* cell = view->cellForItemAtIndex(target);
        // Ten below the middle of the image, away from the white number that writeDemoImages()
        // draws in its upper left corner.
        const QPoint probe = viewportPixel(view, cell->imageFrame().center() + QPointF(0, -10));
        QImage shot = view->viewport()->grab().toImage();
        // JPEG compression and scaling shift colours a little, hence the margin of 30.
        QVERIFY(qAbs(shot.pixelColor(probe).red() - demoColour(target).red()) < 30);

        QList<int> before;
        for (const auto& item : demo->items())
            before.append(item->representationRequests());
        // Point the item at a differently coloured file; the grid learns of the
        // new version at its reload.
        demo->items().at(target)->setPath(paths_.at(1));
        view->reloadData();
        // Paints at once, so what the reload itself redraws is counted before the map is cleared.
        // After that only paints caused by the new image remain.
        view->viewport()->repaint();
        // The cell still shows the image of the earlier version, which counts as invalid, not as
        // missing.
        QCOMPARE(view->cellForItemAtIndex(target)->cellState(), ImageBrowserCell::ImageStateInvalid);
        g_foregroundPaints.clear();
        QTRY_COMPARE(view->cellForItemAtIndex(target)->cellState(), ImageBrowserCell::ImageStateReady);
        QTRY_VERIFY(g_foregroundPaints[target] >= 1);
        QTest::qWait(50);   // let any stray paint land before counting
        for (const auto& [index, paints] : g_foregroundPaints)
            QVERIFY2(index == target || paints == 0, qPrintable(QStringLiteral("cell %1 repainted").arg(index)));
        // The other items kept their versions, so the reload must not have asked them for their
        // files again.
        for (int i = 0; i < demo->items().size(); ++i)
            if (i != target)
                QCOMPARE(demo->items().at(i)->representationRequests(), before.at(i));
        shot = view->viewport()->grab().toImage();
        // Purple has a green part of 60 and the new colour one of 170, so the old image would miss
        // by 110.
        QVERIFY(qAbs(shot.pixelColor(probe).green() - demoColour(1).green()) < 30);
    }

    void newImageWithoutAReloadRedrawsThatCell()
    {
        // The list stays; one item's image changes. The grid reads it when
        // told (once for calls made together), asks the data source nothing
        // and redraws that cell alone.
        auto* view = new HookView;
        auto demo = makeDemo(30, view);
        QTRY_VERIFY(allVisibleReady(view));
        const int target = 4;
        ImageBrowserCell* cell = view->cellForItemAtIndex(target);
        const QPoint probe = viewportPixel(view, cell->imageFrame().center() + QPointF(0, -10));
        // Snapshots of what the data source has been asked so far; they must be unchanged at the
        // end, since the list itself stays the same.
        const int counts = demo->countRequests;
        const QList<int> itemRequests = demo->itemRequests;
        QList<int> before;
        for (const auto& item : demo->items())
            before.append(item->representationRequests());

        demo->items().at(target)->setPath(paths_.at(1));
        g_foregroundPaints.clear();
        view->reloadVisibleImages();
        view->reloadVisibleImages();
        // Waiting for the state alone could end at once, because the cell was ready before the
        // change. Asking for a fresh paint as well makes sure that the grid has reacted.
        QTRY_VERIFY(g_foregroundPaints[target] >= 1 && cell->cellState() == ImageBrowserCell::ImageStateReady);
        QTest::qWait(50);   // let any stray paint land before counting
        for (const auto& [index, paints] : g_foregroundPaints)
            QVERIFY2(index == target || paints == 0, qPrintable(QStringLiteral("cell %1 repainted").arg(index)));
        // The same object, not merely an equal cell: an image change must not replace it.
        QCOMPARE(view->cellForItemAtIndex(target), cell);
        QCOMPARE(demo->countRequests, counts);
        QCOMPARE(demo->itemRequests, itemRequests);
        // The target's count rises by exactly one although reloadVisibleImages() was called twice,
        // so the two calls were merged.
        for (int i = 0; i < demo->items().size(); ++i)
            QCOMPARE(demo->items().at(i)->representationRequests(), before.at(i) + (i == target ? 1 : 0));
        const QImage shot = view->viewport()->grab().toImage();
        QVERIFY(qAbs(shot.pixelColor(probe).green() - demoColour(1).green()) < 30);
    }

    void cellHooksArePainted()
    {
        auto* view = new HookView;
        QPalette palette = view->palette();
        // The highlight gets the same colour as the highlighted text set below. A probe inside the
        // title then finds this colour whether it hits a letter or the ground behind it.
        palette.setColor(QPalette::Highlight, QColor(255, 0, 255));
        view->setPalette(palette);
        auto demo = makeDemo(12, view);
        QVariantMap highlighted = view->valueForKey(IKImageBrowserCellsHighlightedTitleAttributesKey).toMap();
        highlighted.insert(TextAttribute::ForegroundColor, QColor(255, 0, 255));
        view->setValue(highlighted, IKImageBrowserCellsHighlightedTitleAttributesKey);
        QTRY_VERIFY(allVisibleReady(view));
        view->setSelectionIndexes({0});
        // The cast holds because HookView creates nothing but HookCell objects.
        auto* cell = static_cast<HookCell*>(view->cellForItemAtIndex(0));
        const QRectF frame = cell->frame();
        const QImage shot = view->viewport()->grab().toImage();

        // The mark: its sublayer's frame is counted from the cell's bottom-left corner.
        const QRectF tag = cell->tagRect().translated(frame.topLeft());
        QCOMPARE(shot.pixelColor(viewportPixel(view, tag.center())), QColor(0, 255, 0));
        // The mark reaches 8 from its centre, so a point 12 to the right lies 4 outside it and
        // must show something else.
        QVERIFY(shot.pixelColor(viewportPixel(view, tag.center() + QPointF(12, 0))) != QColor(0, 255, 0));

        // The selection layer lies on the image: its border at the image's edge.
        const QRectF image = cell->imageFrame();
        // The border is 3 wide, so 1.5 inside the image's edge is the middle of it.
        const QColor border = shot.pixelColor(viewportPixel(view, QPointF(image.x() + 1.5, image.center().y())));
        // The border's blue of 0.7 is about 179 and its red is 0, while the image of item 0 has a
        // red of 220 and a blue of 40. The two cannot be confused.
        QVERIFY2(border.blue() > 150 && border.red() < 40, qPrintable(border.name()));

        // The overridden title frame: 21 above the cell's bottom, painted there.
        const QRectF title = cell->titleFrame();
        QCOMPARE(title.y(), frame.y() + 21);
        QVERIFY(title.x() >= frame.x() + 2);
        // The qualified call bypasses the override and gives the frame that the base class would
        // use.
        const QRectF base = cell->ImageBrowserCell::titleFrame();
        // The point probed next lies above the base class's title, so a highlight there can only
        // come from the overridden frame.
        QVERIFY(title.y() + title.height() - 1.5 > base.y() + base.height());
        const QPoint top = viewportPixel(view, QPointF(title.center().x(), title.y() + title.height() - 1.5));
        QCOMPARE(shot.pixelColor(top), QColor(255, 0, 255));

        // A cell that is not selected shows neither highlight nor selection layer.
        auto* other = view->cellForItemAtIndex(1);
        const QColor plain = shot.pixelColor(viewportPixel(view, QPointF(other->imageFrame().x() + 1.5,
                                                                          other->imageFrame().center().y())));
        // Image 1 has a red of 40. A selection border, with a red of 0, would be off by 40 and
        // fail the check.
        QVERIFY2(qAbs(plain.red() - demoColour(1).red()) < 40, qPrintable(plain.name()));
    }

    void longTitlesStayInTheCell()
    {
        auto* view = new HookView;
        auto demo = makeDemo(3, view);
        demo->items().at(0)->setTitle(QString(200, QLatin1Char('W')));
        auto* cell = view->cellForItemAtIndex(0);
        // The base class limits the title to the cell's full width, which leaves no margin at the
        // sides.
        QVERIFY(cell->ImageBrowserCell::titleFrame().width() <= cell->frame().width());
        QCOMPARE(cell->titleFrame().x(), cell->frame().x() + 2);
        // A title as wide as the cell starts 2 left of HookCell's margin, so it is cut by 2 on
        // each side, 4 in all.
        QCOMPARE(cell->titleFrame().width(), cell->frame().width() - 4);
    }

    void textAttributesRoundTrip()
    {
        auto demo = makeDemo(3);
        ImageBrowserView* grid = demo->grid();
        QVariantMap subtitle = grid->valueForKey(IKImageBrowserCellsSubtitleAttributesKey).toMap();
        QVERIFY(subtitle.value(TextAttribute::Font).canConvert<QFont>());
        QFont bold = subtitle.value(TextAttribute::Font).value<QFont>();
        bold.setBold(true);
        bold.setPointSize(12);
        subtitle.insert(TextAttribute::Font, bold);
        subtitle.insert(TextAttribute::ForegroundColor, QColor(Qt::white));
        // The shadow is a map inside the map, so the round trip below also shows that nested
        // attributes survive.
        subtitle.insert(TextAttribute::Shadow, QVariantMap{{TextAttribute::ShadowColor, QColor::fromRgbF(0, 0, 0, 0.9f)},
                                                           {TextAttribute::ShadowOffset, QSizeF(1, -1)},
                                                           {TextAttribute::ShadowBlurRadius, 2.0}});
        grid->setValue(subtitle, IKImageBrowserCellsSubtitleAttributesKey);
        const QVariantMap back = grid->valueForKey(IKImageBrowserCellsSubtitleAttributesKey).toMap();
        QCOMPARE(back.value(TextAttribute::ForegroundColor).value<QColor>(), QColor(Qt::white));
        QCOMPARE(back.value(TextAttribute::Font).value<QFont>(), bold);
        QCOMPARE(grid->subtitleFont(), bold);
        QCOMPARE(back.value(TextAttribute::Shadow).toMap().value(TextAttribute::ShadowOffset).toSizeF(), QSizeF(1, -1));
        // An unknown key answers with an invalid variant, which callers can tell apart from an
        // empty map.
        QVERIFY(!grid->valueForKey(QStringLiteral("NoSuchKey")).isValid());
        // The grid's background gradient is accepted and painted behind the cells.
        Layer background;
        // Light at both ends and darkest in the middle, so a probe at half the height tells a
        // gradient from one flat colour.
        background.gradientColors = {QColor::fromRgbF(0.9, 0.9, 0.9), QColor::fromRgbF(0.75, 0.75, 0.75),
                                     QColor::fromRgbF(0.9, 0.9, 0.9)};
        grid->setBackgroundLayer(background);
        const QImage shot = grid->viewport()->grab().toImage();
        // Two pixels from the left edge, beside the first column, where no cell covers the
        // background.
        const QColor middle = shot.pixelColor(2, shot.height() / 2);
        // 0.75 of 255 is 191; the margin allows for the probed pixel not lying exactly on the
        // darkest line.
        QVERIFY2(qAbs(middle.red() - 191) <= 4, qPrintable(middle.name()));
    }

    void scrollingAndBounds()
    {
        auto demo = makeDemo(500);
        ImageBrowserView* grid = demo->grid();
        // Switched on before the observer is added, because this test expects a notification in
        // addition to the signal.
        grid->setPostsBoundsChangedNotifications(true);
        int posted = 0;
        const auto token = NotificationCenter::defaultCenter().addObserver(
            NSViewBoundsDidChangeNotification, grid, [&](const Notification&) { ++posted; });
        QSignalSpy spy(grid, &ImageBrowserView::visibleRectChanged);
        // Makes sure that the scrolling below has something to do.
        QVERIFY(!grid->visibleItemIndexes().contains(400));
        grid->scrollIndexToVisible(400);
        QVERIFY(grid->visibleItemIndexes().contains(400));
        QVERIFY(grid->visibleRect().contains(grid->itemFrameAtIndex(400)));
        QVERIFY(spy.size() >= 1);
        QVERIFY(posted >= 1);
        const int value = grid->verticalScrollBar()->value();
        grid->scrollIndexToVisible(500);   // past the end: nothing
        grid->scrollIndexToVisible(-1);
        QCOMPARE(grid->verticalScrollBar()->value(), value);
        // At the end of the content the visible area starts at y = 0.
        grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
        // y is counted from the bottom of the content, so the far end of the scroll bar
        // corresponds to 0.
        QVERIFY(qAbs(grid->visibleRect().y()) < 1.0);
        grid->scrollIndexToVisible(0);
        // The first row is at the greatest y, so the visible area's upper edge must now reach the
        // content's height, give or take one for rounding to pixels.
        QVERIFY(grid->visibleRect().y() + grid->visibleRect().height() >= grid->contentSize().height() - 1);
        QTRY_VERIFY(allVisibleReady(grid));
        // The observer refers to the local counter, so it has to go before this function returns.
        NotificationCenter::defaultCenter().removeObserver(token);
    }

    void decodingStaysOffTheMainThread()
    {
        // The first item's file is a pipe that gives its image only when
        // written to: while its read waits, the window goes on working.
        const QString pipe = dir_.filePath(QStringLiteral("slow.png"));
        // Only the name is created here. Reading the pipe blocks until a writer opens it, which
        // makes the first item's read as slow as the test needs.
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
        auto demo = makeDemo(3);
        auto items = demo->items();
        items[0] = std::make_shared<DemoItem>(QStringLiteral("slow"), pipe, QStringLiteral("slow"), QString());
        demo->setItems(items);
        ImageBrowserView* grid = demo->grid();
        // Item 2 becomes ready while item 0 is still blocked, so one stuck read does not hold up
        // the others.
        QTRY_COMPARE(grid->cellForItemAtIndex(2)->cellState(), ImageBrowserCell::ImageStateReady);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, centreOf(grid, 1));
        QCOMPARE(grid->selectionIndexes(), QList<int>{1});
        // The replaced item has a uid of its own and nothing read yet, so its cell has no older
        // image to show.
        QCOMPARE(grid->cellForItemAtIndex(0)->cellState(), ImageBrowserCell::ImageStateNoImage);

        const RedImageIntoPipe writer(pipe);
        QTRY_COMPARE(grid->cellForItemAtIndex(0)->cellState(), ImageBrowserCell::ImageStateReady);
        // This size occurs only in the image from the pipe; the files of the other items are 160 x
        // 120.
        QCOMPARE(grid->cellForItemAtIndex(0)->imageSize(), QSize(40, 30));
    }

    void reloadKeepsTheCellOfAnImageBeingRead()
    {
        // The first item's read waits on a pipe; a reload meanwhile keeps its
        // cell, which shows the image once the read is in.
        const QString pipe = dir_.filePath(QStringLiteral("reading.png"));
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
        auto* grid = new HookView;
        auto demo = makeDemo(3, grid);
        auto items = demo->items();
        items[0] = std::make_shared<DemoItem>(QStringLiteral("reading"), pipe, QStringLiteral("reading"), QString());
        demo->setItems(items);
        QTRY_COMPARE(grid->cellForItemAtIndex(2)->cellState(), ImageBrowserCell::ImageStateReady);
        QCOMPARE(grid->cellForItemAtIndex(0)->cellState(), ImageBrowserCell::ImageStateNoImage);
        // Taken after the cells of the new list exist, so only cells made by the second reload
        // would raise it.
        const int made = grid->cellsMade;
        std::reverse(items.begin() + 1, items.end());   // the others move; the reading one stays first
        demo->setItems(items);
        // Asks for each cell, so one dropped by the reload would be created anew here and show in
        // the count.
        for (int index : {0, 1, 2})
            grid->cellForItemAtIndex(index);
        QCOMPARE(grid->cellsMade, made);

        const RedImageIntoPipe writer(pipe);
        QTRY_COMPARE(grid->cellForItemAtIndex(0)->cellState(), ImageBrowserCell::ImageStateReady);
        QCOMPARE(grid->cellForItemAtIndex(0)->imageSize(), QSize(40, 30));
    }

    void versionChangeDuringReadLeavesCellNotReady()
    {
        // The item moves to a new version while its old image is being read:
        // that image, once in, is shown as an older version, not as ready.
        auto demo = makeDemo(3);
        ImageBrowserView* grid = demo->grid();
        // Lets the earlier reads finish, so that the only one under way later is that of the new
        // item.
        QTRY_VERIFY(allVisibleReady(grid));
        auto items = demo->items();
        items[0] = std::make_shared<DemoItem>(QStringLiteral("racing"), paths_.at(0), QStringLiteral("racing"), QString());
        demo->setItems(items);
        grid->viewport()->repaint();   // asks for the read
        demo->hide();                   // and nothing paints again before it is in
        // Raises the version from 1 to 2 after the read was asked for, so the image on its way
        // belongs to version 1.
        items[0]->setPath(paths_.at(1));
        ImageBrowserCell* cell = grid->cellForItemAtIndex(0);
        QCOMPARE(cell->cellState(), ImageBrowserCell::ImageStateNoImage);
        // A size marks the moment the read is in; the state cannot be waited for, since it must
        // never become ready here.
        QTRY_VERIFY(!cell->imageSize().isEmpty());
        QCOMPARE(cell->cellState(), ImageBrowserCell::ImageStateInvalid);
    }

    void reloadKeepsValidSelectionAndFailsSoftly()
    {
        auto demo = makeDemo(10);
        ImageBrowserView* grid = demo->grid();
        grid->setSelectionIndexes({2, 8});
        auto items = demo->items();
        // Leaves indexes 0 to 4, so of the selected items 2 survives and 8 is dropped.
        items.resize(5);
        items[1] = std::make_shared<DemoItem>(QStringLiteral("broken"), dir_.filePath(QStringLiteral("missing.jpg")),
                                              QStringLiteral("x"), QString());
        items[3] = std::make_shared<DemoItem>(QStringLiteral("none"), QString(), QStringLiteral("y"), QString());
        demo->setItems(items);
        QCOMPARE(grid->selectionIndexes(), QList<int>{2});
        // A file that cannot be read ends as invalid, whereas the item without a path stays at no
        // image, because there was nothing to read.
        QTRY_COMPARE(grid->cellForItemAtIndex(1)->cellState(), ImageBrowserCell::ImageStateInvalid);
        // The neighbour of the broken item still loads, so one failure does not stop the rest.
        QTRY_COMPARE(grid->cellForItemAtIndex(0)->cellState(), ImageBrowserCell::ImageStateReady);
        QCOMPARE(grid->cellForItemAtIndex(3)->cellState(), ImageBrowserCell::ImageStateNoImage);
        demo->setItems({});
        QCOMPARE(grid->numberOfItems(), 0);
        QVERIFY(grid->selectionIndexes().isEmpty());
        QCOMPARE(grid->indexOfItemAtPoint(QPointF(20, 20)), NSNotFound);
    }
};

// Supplies main() with an application object and runs the private slots. The .moc file has to be
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(TestImageBrowser)
#include "tst_imagebrowser.moc"
