// The search controller's preview data source and hover inspector, on a real
// grid in a window, with photos of the sample service: the panel's items in
// ascending selection order and the placeholder for no selection; the
// inspector's switch, its menu titles, its tracking of the pointer over the
// grid and the side rule of its pop-over.
#include <QtTest>

#include <QAction>
#include <QFileInfo>
#include <QMouseEvent>

#include "SampleService.h"
#include "appkit/NibLoader.h"
#include "search/PLDummyQuickLookItem.h"
#include "search/PLSearchController.h"
#include "search/PLTooltipController.h"
#include "support/SampleCredentials.h"

using sampleservice::SampleService;

// The service, the credentials and the ten photos are shared by every test, while init() gives
// each test its own window, grid and controller. A test may change the selection or the tooltip
// switch freely, but not the list of photos, because the checks compare with it by index.
class TestPreviewInspector : public QObject {
    Q_OBJECT

    SampleService service{sampleservice::SampleServiceOptions{40, false, {}}};
    // The host name is known only once the service runs, so initTestCase() sets it after start().
    testsupport::SampleCredentials credentials{{}, SampleService::sampleAPIKey(), SampleService::sampleSharedSecret()};
    std::unique_ptr<QWidget> window;
    // Owned by the window as its child widget; the pointer is valid only between init() and
    // cleanup().
    platform::ImageBrowserView* grid = nullptr;
    std::unique_ptr<PLSearchController> controller;
    QList<QMPhotoPtr> photos;

    // A pointer move over the grid's viewport at a point of the grid.
    void moveTo(const QPointF& gridPoint)
    {
        // Item frames come in the grid's own coordinates while a mouse event needs the viewport's,
        // hence the conversion. The event is sent, not posted, so the controller has handled it
        // when moveTo() returns and the tests can check at once.
        const QPointF local = grid->convertPointToViewport(gridPoint);
        QMouseEvent move(QEvent::MouseMove, local, grid->viewport()->mapToGlobal(local), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(grid->viewport(), &move);
    }
    QPointF centreOf(int index) const { return grid->itemFrameAtIndex(index).center(); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(service.start(0, true));
        credentials.setHostname(service.hostname());
        platform::NibLoader::setApplicationDelegate(&credentials);
        for (int i = 0; i < 10; ++i)
            photos.append(QMPhoto::createFromJSON(service.photoJSON(service.photos().at(i))));
    }

    void init()
    {
        window = std::make_unique<QWidget>();
        window->resize(800, 600);
        grid = new platform::ImageBrowserView(window.get());
        grid->setGeometry(0, 0, 800, 600);
        controller = std::make_unique<PLSearchController>();
        controller->setWindow(window.get());
        controller->setImageBrowser(grid);
        // The controller is filled by hand instead of by a search, so that the item at index i in
        // the grid shows photos.at(i). The items are keyed by the photo's nsid.
        QHash<QString, PLBrowserItemPtr> items;
        for (const QMPhotoPtr& photo : std::as_const(photos))
            items.insert(photo->nsid(), PLBrowserItem::create(photo));
        controller->setBrowserItems(items);
        controller->setPhotos(photos);
        grid->setDataSource(controller.get());
        grid->setZoomValue(0.3f);
        grid->reloadData();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanup()
    {
        // The controller was given plain pointers to the window and the grid, so it goes first and
        // never holds pointers to deleted widgets.
        controller.reset();
        window.reset();
    }

    void previewItemsFollowTheSelectionInAscendingOrder()
    {
        // The indexes are given out of order on purpose: preview item 0 must still be photo 2 and
        // item 1 photo 7.
        grid->setSelectionIndexes({7, 2});
        QCOMPARE(controller->numberOfPreviewItemsInPreviewPanel(nullptr), 2);
        const auto first = std::dynamic_pointer_cast<PLBrowserItem>(controller->previewPanelPreviewItemAtIndex(nullptr, 0));
        const auto second = std::dynamic_pointer_cast<PLBrowserItem>(controller->previewPanelPreviewItemAtIndex(nullptr, 1));
        QVERIFY(first && second);
        QCOMPARE(first->photo()->nsid(), photos.at(2)->nsid());
        QCOMPARE(second->photo()->nsid(), photos.at(7)->nsid());
        QCOMPARE(first->previewItemTitle(), photos.at(2)->title());
    }

    void noSelectionPreviewsThePlaceholder()
    {
        grid->setSelectionIndexes({});
        // An empty selection counts as one item, not none, so the panel has the placeholder to ask
        // for.
        QCOMPARE(controller->numberOfPreviewItemsInPreviewPanel(nullptr), 1);
        const auto item = controller->previewPanelPreviewItemAtIndex(nullptr, 0);
        QVERIFY(std::dynamic_pointer_cast<PLDummyQuickLookItem>(item));
        QCOMPARE(item->previewItemTitle(), QStringLiteral("No Selection"));
        QVERIFY(item->previewItemURL().isLocalFile());
        QCOMPARE(QFileInfo(item->previewItemURL().toLocalFile()).fileName(), QStringLiteral("QLPlaceholder.png"));
        // A QImage is null when its file is missing or cannot be decoded, so this proves that the
        // placeholder is really there and readable.
        QVERIFY(!QImage(item->previewItemURL().toLocalFile()).isNull());
        // One placeholder for the program's life.
        QCOMPARE(controller->previewPanelPreviewItemAtIndex(nullptr, 0), item);
        // Not controlling the panel: the window may close.
        QVERIFY(controller->windowShouldClose(window.get()));
    }

    void tooltipsSwitchWithTheirMenuTitles()
    {
        // The action stands for the menu item that sends the toggle. Its title names what the next
        // click will do, so it reads "Hide Tooltips" while they are on.
        QAction item(QStringLiteral("Show Tooltips"));
        QVERIFY(!controller->tooltipsEnabled());
        QVERIFY(!controller->tooltipTrackingArea());
        controller->toggleTooltips(&item);
        QVERIFY(controller->tooltipsEnabled());
        QVERIFY(controller->tooltipTrackingArea());
        QCOMPARE(item.text(), QStringLiteral("Hide Tooltips"));
        controller->toggleTooltips(&item);
        QVERIFY(!controller->tooltipsEnabled());
        QVERIFY(!controller->tooltipTrackingArea());
        QCOMPARE(item.text(), QStringLiteral("Show Tooltips"));
    }

    void pointerOverTheGridShowsAndHidesTheInspector()
    {
        // Off: moving over an item makes no inspector.
        moveTo(centreOf(0));
        QVERIFY(!controller->tooltipController());

        controller->setTooltipsEnabled(true);
        moveTo(centreOf(0));
        const auto inspector = controller->tooltipController();
        QVERIFY(inspector);
        QCOMPARE(inspector->photo(), photos.at(0));
        // A QPointer turns null when its object is deleted, which lets the later check tell a
        // deleted pop-over from one that is only hidden.
        QPointer<platform::AttachedWindow> popover = inspector->window();
        QVERIFY(popover && popover->isVisible());
        // The first item lies in the left half of the window, for which sideRule() expects the
        // right side.
        QCOMPARE(popover->side(), platform::AttachedWindow::Right);
        QCOMPARE(inspector->photoTitle(), photos.at(0)->title());
        const auto owner = inspector->photoOwner();
        QVERIFY(owner);
        QCOMPARE(owner->nsid(), photos.at(0)->owner().nsid());

        // Within the same cell: the same pop-over and account.
        moveTo(centreOf(0) + QPointF(3, -2));
        QCOMPARE(inspector->window(), popover.data());
        QCOMPARE(inspector->photoOwner(), owner);

        // Below the last item: hidden, the owner kept until the next photo.
        moveTo(QPointF(5, 1));
        QVERIFY(!inspector->window());
        QVERIFY(!inspector->photo());
        QVERIFY(popover.isNull());
        QCOMPARE(inspector->photoOwner(), owner);

        // Back on the same item: a new pop-over and a new account request.
        moveTo(centreOf(0));
        QVERIFY(inspector->window());
        // The photo is the same as before, but the account must be another object: leaving the
        // item ended the earlier lookup's use.
        QVERIFY(inspector->photoOwner() != owner);

        // Switched off while shown: the pop-over goes at once.
        controller->setTooltipsEnabled(false);
        QVERIFY(!inspector->window());
        QVERIFY(!controller->tooltipTrackingArea());
    }

    void theOwnersIconArrivesForTheShownPhoto()
    {
        controller->setTooltipsEnabled(true);
        moveTo(centreOf(1));
        const auto inspector = controller->tooltipController();
        QVERIFY(inspector);
        // The icon cannot be there yet, because its answer needs the event loop, which first runs
        // in the wait below.
        QVERIFY(inspector->buddyIcon().isNull());
        QVERIFY(QTest::qWaitFor([&] { return !inspector->buddyIcon().isNull(); }, 20000));
        QVERIFY(inspector->avatarView());
        QVERIFY(!inspector->avatarView()->pixmap().isNull());
        QVERIFY(!inspector->ownerName().isEmpty());
    }

    void sideRule_data()
    {
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("side");
        // The boundary belongs to the left side: in a window 800 wide, 399 gives Right and 400
        // gives Left. Without a window the width counts as 0, so the boundary is 0 as well: -1
        // gives Right and 0 gives Left.
        QTest::newRow("left half") << 800 << 399 << int(platform::AttachedWindow::Right);
        QTest::newRow("exactly half") << 800 << 400 << int(platform::AttachedWindow::Left);
        QTest::newRow("right half") << 800 << 700 << int(platform::AttachedWindow::Left);
        QTest::newRow("no window, negative") << 0 << -1 << int(platform::AttachedWindow::Right);
        QTest::newRow("no window, zero") << 0 << 0 << int(platform::AttachedWindow::Left);
    }

    void sideRule()
    {
        QFETCH(int, windowWidth);
        QFETCH(int, x);
        QFETCH(int, side);
        QWidget frame;
        frame.setWindowFlag(Qt::FramelessWindowHint);
        frame.resize(windowWidth, 300);
        // A width of 0 in the table means that no window is passed at all, not a window of no
        // width.
        QCOMPARE(int(PLTooltipController::positionForAnchorPoint(QPoint(x, 10), windowWidth ? &frame : nullptr)), side);
    }
};

// The test class is defined in this source file, so its moc output has to be included after it.
QTEST_MAIN(TestPreviewInspector)

#include "tst_previewinspector.moc"
