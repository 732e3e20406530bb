// The result grid's cell and layers in a real grid: the no-download mark on
// shown photos whose owners forbid downloading, the selection layer, the
// title, subtitle and selection frames, the stock cell of the basic grid, the
// background gradient, the layers' colour values and the system version test.
#include "GridTestSupport.h"

#include "foundation/PropertyList.h"
#include "foundation/UserDefaults.h"
#include "grid/CGColor.h"
#include "grid/HKWOSUtils.h"
#include "grid/PLImageBrowserCell.h"
#include "grid/PLRImageBrowserBackgroundLayer.h"

#include <QtTest>

using platform::ImageBrowserCellLayerType::Foreground;
using platform::ImageBrowserCellLayerType::Selection;
using platform::Layer;
using sampleservice::FailureKind;
using sampleservice::SampleService;

namespace {
// Milliseconds. The QTRY macros return as soon as their condition holds, so this bounds only a run
// that is going to fail.
constexpr int kWait = 30000;
}

// The tests share one sample service and its catalogue, set up once in initTestCase. Those that
// need real cells build a window through shownWindow and wait for thumbnails only where the result
// depends on them; the others call static functions or read values directly. The basic grid
// setting and the thumbnail queue are process-wide, so cleanup resets both after each test.
class TestGridCell : public QObject {
    Q_OBJECT

    SampleService service_;
    // Filled once in initTestCase, which also checks that there are four entries. The helpers
    // index it with at(), so an index must stay below 4.
    QList<const sampleservice::CataloguePhoto*> catalogue_;

    // One catalogue entry can back several photos with different permissions. The mark test relies
    // on this to compare two cells that show the same picture.
    QMPhotoPtr photo(int index, bool canDownload, const QString& title = QStringLiteral("Harbour"))
    {
        return downloadtest::photoFromCatalogue(service_, *catalogue_.at(index), title, canDownload);
    }
    // Returns null when the window is never exposed, because QVERIFY contains a plain return and
    // cannot be used in a function with a result. Each caller must therefore check the pointer
    // itself. The photos are set only after exposure, so their cells are built in a window that is
    // really on screen.
    std::unique_ptr<GridWindow> shownWindow(const QList<QMPhotoPtr>& photos)
    {
        auto window = std::make_unique<GridWindow>();
        window->grid->setZoomValue(0.3f);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return nullptr;
        window->setPhotos(photos);
        return window;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(service_.start(0));
        catalogue_ = fullPhotos(service_, 4);
        QCOMPARE(catalogue_.size(), 4);
        // With this setting true the grid builds stock cells, and the casts to PLImageBrowserCell
        // in the other tests would give null.
        platform::UserDefaults::standardUserDefaults()->setBool(false, PLImageBrowserView::PLBasicImageBrowserKey);
        // A null mark image would make the later comparison of the tag's contents meaningless, so
        // the whole run stops here if it did not load.
        QVERIFY(!PLImageBrowserCell::noDownloadTagImage().isNull());
    }
    void cleanup()
    {
        // Done here and not at the end of basicGridUsesStockCells, since a failed check returns
        // from that test early and would leave the setting on for the tests after it.
        platform::UserDefaults::standardUserDefaults()->setBool(false, PLImageBrowserView::PLBasicImageBrowserKey);
        // The queue belongs to a shared manager and outlives the test's window, so fetches still
        // waiting would run on into the next test.
        PLQueueManager::sharedManager().thumbnailQueue()->cancelAllOperations();
    }

    // Coordinates are relative to the cell, with y up. A photo 160 wide is centred in the 200
    // square, so its right edge is at 180; less a margin of 2 and the mark's 16 this gives x =
    // 162. A photo 120 high leaves 40 below it in the square, which sits on 42 points of text, so
    // y = 82. With 30 points of text, y = 70.
    void noDownloadTagRect()
    {
        // Text lines of 42 points under the square, and of 30.
        QCOMPARE(PLImageBrowserCell::noDownloadTagRect(200, QSizeF(160, 120)), QRectF(162, 82, 16, 16));
        QCOMPARE(PLImageBrowserCell::noDownloadTagRect(200, QSizeF(160, 120), 30), QRectF(162, 70, 16, 16));
    }

    // The same photo shown twice, once allowed and once forbidden: only the
    // forbidden one gets the mark, and it is painted where the layer says.
    void markOnShownForbiddenPhotos()
    {
        // Items 0 and 1 show one catalogue photo, items 2 and 3 another. Each pair has one allowed
        // and one forbidden photo, in opposite order, so the mark cannot depend on position or
        // picture.
        auto window = shownWindow({photo(0, true), photo(0, false), photo(1, false), photo(1, true)});
        QVERIFY(window);
        PLImageBrowserView* grid = window->grid;
        QTRY_VERIFY_WITH_TIMEOUT(window->allVisibleReady(), kWait);
        // Runs the event loop a little longer, so that work posted when the last cell became ready
        // is done before the layers are read.
        QTest::qWait(50);

        for (int index = 0; index < 4; ++index) {
            platform::ImageBrowserCell* cell = grid->cellForItemAtIndex(index);
            QVERIFY(dynamic_cast<PLImageBrowserCell*>(cell));
            const std::optional<Layer> layer = cell->layerForType(Foreground);
            const bool forbidden = index == 1 || index == 2;
            QCOMPARE(layer.has_value(), forbidden);
            if (!forbidden)
                continue;
            // The layer lies in the grid's coordinates, while the tag inside it is placed relative
            // to the cell. This is why the image frame is moved by the cell's origin before the
            // two are compared below.
            QCOMPARE(layer->frame, cell->frame());
            QCOMPARE(layer->sublayers.size(), 1);
            const Layer& tag = layer->sublayers.first();
            QCOMPARE(tag.contents, PLImageBrowserCell::noDownloadTagImage());
            auto* ours = static_cast<PLImageBrowserCell*>(cell);
            // Uses the cell's real text height instead of the default, because the tag's y is
            // counted up from the bottom of the text lines.
            QCOMPARE(tag.frame, PLImageBrowserCell::noDownloadTagRect(cell->frame().width(), cell->imageFrame().size(),
                                                                      ours->textHeight()));
            // The mark lies on the photo, at its lower right corner.
            const QRectF image = cell->imageFrame().translated(-cell->frame().topLeft());
            // Half a point of slack on each side absorbs rounding in the scaled image size.
            QVERIFY(image.adjusted(-0.5, -0.5, 0.5, 0.5).contains(tag.frame));
            QVERIFY(qAbs(tag.frame.bottom() - image.bottom()) > 1);   // y up: bottom() is the top edge
            QVERIFY(qAbs(tag.frame.y() - image.y()) < 1);
            // QRectF::right() is x plus width exactly, without QRect's offset of one, so the
            // margin of 2 can be added directly.
            QVERIFY(qAbs(tag.frame.right() + 2 - image.right()) < 1);
        }

        // On screen: the forbidden cell differs from its allowed twin only
        // around the mark.
        const QImage shot = grid->viewport()->grab().toImage();
        // Cell positions are in logical units but the grabbed image is addressed in device pixels.
        // Without this factor the samples would land in the wrong place on a scaled display.
        const qreal ratio = shot.devicePixelRatio();
        auto pixel = [&](int index, const QPointF& inCell) {
            const QRectF cellRect = grid->convertRectToViewport(grid->itemFrameAtIndex(index));
            const QPointF p = (cellRect.topLeft() + inCell) * ratio;
            return shot.pixelColor(p.toPoint());
        };
        // The tag's frame has y up from the cell's bottom, while the screenshot has y down from
        // its top. In a cell 242 high, a tag at y 82 and 16 high starts 242 - 82 - 16 = 144 below
        // the top.
        platform::ImageBrowserCell* forbidden = grid->cellForItemAtIndex(1);
        const QRectF tagInView = Layer::flippedRect(
            forbidden->layerForType(Foreground)->sublayers.first().frame, QRectF(QPointF(0, 0), forbidden->frame().size()));
        // Samples a 4 by 4 grid at offsets 2, 5, 8 and 11, all inside the 16 point mark. Of the 16
        // samples 12 must differ, which leaves room for spots where the mark happens to match the
        // photo beneath it.
        int differing = 0;
        for (int dy = 2; dy < 14; dy += 3)
            for (int dx = 2; dx < 14; dx += 3)
                differing += pixel(1, tagInView.topLeft() + QPointF(dx, dy)) != pixel(0, tagInView.topLeft() + QPointF(dx, dy));
        QVERIFY2(differing >= 12, qPrintable(QString::number(differing)));
        // Here y runs down, so subtracting 20 moves the point up from the cell's centre, away from
        // the text and well clear of the mark in the lower right corner. Equal pixels there show
        // that the rest of the photo is painted alike.
        const QPointF middle = QRectF(QPointF(0, 0), forbidden->frame().size()).center() - QPointF(0, 20);
        QCOMPARE(pixel(1, middle), pixel(0, middle));
    }

    void noMarkBeforeThePhotoIsShown()
    {
        // The thumbnail cannot be fetched: the cell never becomes ready.
        auto window = shownWindow({downloadtest::photoFromCatalogue(service_, *catalogue_.at(2), QStringLiteral("Gone"),
                                                                    false, 4, FailureKind::HTTPStatus, 404)});
        QVERIFY(window);
        // Waits until the failed fetch has left the queue. Checked earlier, the cell would be
        // unready merely because the fetch was still pending, and the test would prove nothing.
        QTRY_COMPARE_WITH_TIMEOUT(PLQueueManager::sharedManager().thumbnailQueue()->operationCount(), 0, kWait);
        QTest::qWait(100);
        platform::ImageBrowserCell* cell = window->grid->cellForItemAtIndex(0);
        QVERIFY(cell);
        QVERIFY(cell->cellState() != platform::ImageBrowserCell::ImageStateReady);
        QVERIFY(!cell->layerForType(Foreground));
    }

    void selectionLayer()
    {
        auto window = shownWindow({photo(0, true)});
        QVERIFY(window);
        QTRY_VERIFY_WITH_TIMEOUT(window->allVisibleReady(), kWait);
        platform::ImageBrowserCell* cell = window->grid->cellForItemAtIndex(0);
        const std::optional<Layer> layer = cell->layerForType(Selection);
        QVERIFY(layer);
        // Unlike the foreground layer, this one starts at 0, 0 and has the photo's size, not the
        // cell's.
        QCOMPARE(layer->frame, QRectF(0, 0, cell->imageFrame().width(), cell->imageFrame().height()));
        QCOMPARE(layer->borderColor, QColor::fromRgbF(0.0f, 0.3f, 0.7f, 1.0f));
        QCOMPARE(layer->borderWidth, 3.0);
        QCOMPARE(layer->cornerRadius, 10.0);
        QCOMPARE(layer->backgroundColor, QColor::fromRgbF(0.0f, 0.0f, 0.0f, 0.25f));
        QVERIFY(layer->sublayers.isEmpty());
        // Every other layer type is the stock cell's (none).
        QVERIFY(!cell->layerForType(platform::ImageBrowserCellLayerType::Background));
        QVERIFY(!cell->layerForType(platform::ImageBrowserCellLayerType::PlaceHolder));
    }

    void frames_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("fillsCell");   // the stock title line is as wide as the cell
        QTest::newRow("short title") << QStringLiteral("Sea") << false;
        QTest::newRow("long title") << QStringLiteral("A very long title of a photo taken at the harbour on a windy day")
                                    << true;
    }
    // Compares the cell's own frames with those of the stock cell. A title narrower than the cell
    // keeps the stock frame's x and width; one that fills the cell is pulled in by 2 on each side,
    // so a cell at x 10 and 200 wide gets a title at x 12 and 196 wide. Vertically the title hangs
    // from the photo's square and the subtitle stands on the cell's bottom edge.
    void frames()
    {
        QFETCH(QString, title);
        QFETCH(bool, fillsCell);
        auto window = shownWindow({photo(0, true, title)});
        QVERIFY(window);
        auto* cell = dynamic_cast<PLImageBrowserCell*>(window->grid->cellForItemAtIndex(0));
        QVERIFY(cell);
        const QRectF f = cell->frame();
        // The qualified name bypasses the override and runs the stock calculation on the same
        // cell, so both results come from the same title and cell size.
        const QRectF stock = cell->platform::ImageBrowserCell::titleFrame();
        const QRectF t = cell->titleFrame();
        // Right under the photo's square (y up: y() + height() is the top).
        QCOMPARE(t.y() + t.height(), cell->imageContainerFrame().y());
        QCOMPARE(t.y(), f.y() + cell->textHeight() - t.height());
        QCOMPARE(t.height(), stock.height());
        QVERIFY(t.y() >= cell->subtitleFrame().y() + cell->subtitleFrame().height());
        if (fillsCell) {
            QCOMPARE(stock.x(), f.x());
            QCOMPARE(t.x(), f.x() + 2);
            QCOMPARE(t.width(), f.width() - 4);
        } else {
            // Makes sure the short title really is centred well inside the cell; otherwise the two
            // checks after it could not tell a kept frame from an inset one.
            QVERIFY(stock.x() > f.x() + 2);
            QCOMPARE(t.x(), stock.x());
            QCOMPARE(t.width(), stock.width());
        }
        const QRectF s = cell->subtitleFrame();
        QCOMPARE(s.y(), f.y());
        QCOMPARE(s.x(), cell->platform::ImageBrowserCell::subtitleFrame().x());
        // Five points out on every side, so the selection frame is 10 wider and 10 higher than the
        // cell.
        QCOMPARE(cell->selectionFrame(), f.adjusted(-5, -5, 5, 5));
    }

    void basicGridUsesStockCells()
    {
        // Must be set before shownWindow, which creates the cells when it sets the photos.
        platform::UserDefaults::standardUserDefaults()->setBool(true, PLImageBrowserView::PLBasicImageBrowserKey);
        auto window = shownWindow({photo(0, false), photo(1, false)});
        QVERIFY(window);
        platform::ImageBrowserCell* cell = window->grid->cellForItemAtIndex(0);
        QVERIFY(cell);
        QVERIFY(!dynamic_cast<PLImageBrowserCell*>(cell));
        // The setting is read for every new cell.
        platform::UserDefaults::standardUserDefaults()->setBool(false, PLImageBrowserView::PLBasicImageBrowserKey);
        // Replacing the photos makes the same grid build new cells, which now follow the changed
        // setting without a new window.
        window->setPhotos({photo(2, false)});
        QVERIFY(dynamic_cast<PLImageBrowserCell*>(window->grid->cellForItemAtIndex(0)));
    }

    void backgroundLayer()
    {
        const PLRImageBrowserBackgroundLayer layer;
        QVERIFY(layer.isGradient());
        // The extra parentheses keep the commas of the braced list from being read as further
        // macro arguments.
        QCOMPARE(layer.gradientColors, (QList<QColor>{QColor::fromRgbF(0.9f, 0.9f, 0.9f), QColor::fromRgbF(0.75f, 0.75f, 0.75f),
                                                      QColor::fromRgbF(0.9f, 0.9f, 0.9f)}));
        // No locations means evenly spaced colours: 0.9 at one edge, 0.75 halfway and 0.9 at the
        // other. The start and end points below make the gradient run vertically.
        QVERIFY(layer.gradientLocations.isEmpty());
        QCOMPARE(layer.startPoint, QPointF(0.5, 0.0));
        QCOMPARE(layer.endPoint, QPointF(0.5, 1.0));
        QVERIFY(layer.needsDisplayOnBoundsChange);

        // Painted behind an empty grid: light at both edges, darker between.
        auto window = shownWindow({});
        QVERIFY(window);
        window->grid->setBackgroundLayer(PLRImageBrowserBackgroundLayer());
        window->grid->viewport()->update();
        const QImage shot = window->grid->viewport()->grab().toImage();
        const int x = shot.width() / 2;
        const int top = qGray(shot.pixel(x, 1));
        const int middle = qGray(shot.pixel(x, shot.height() / 2));
        const int bottom = qGray(shot.pixel(x, shot.height() - 2));
        // For a grey, qGray gives back the common component: 0.9 of 255 is about 229 and 0.75 of
        // 255 about 191. The tolerance of 3 covers rounding and sampling one pixel inside the
        // edge.
        QVERIFY2(qAbs(top - 229) <= 3 && qAbs(bottom - 229) <= 3, qPrintable(QStringLiteral("%1 %2").arg(top).arg(bottom)));
        QVERIFY2(qAbs(middle - 191) <= 3, qPrintable(QString::number(middle)));
    }

    void colourValues_data()
    {
        QTest::addColumn<QColor>("colour");
        QTest::newRow("calibrated RGB") << CGColor::calibratedRGB(0.0, 0.3, 0.7, 1.0);
        QTest::newRow("white with alpha") << CGColor::whiteColor(0.0, 0.25);
        QTest::newRow("HSV") << QColor::fromHsvF(0.6f, 0.5f, 0.4f, 0.3f);
        QTest::newRow("HSL") << QColor::fromHslF(0.1f, 0.2f, 0.3f, 0.9f);
        QTest::newRow("CMYK") << QColor::fromCmykF(0.1f, 0.2f, 0.3f, 0.4f, 0.5f);
        // Components outside 0 to 1 make QColor switch to its extended RGB form, so a conversion
        // through plain RGB would clamp them.
        QTest::newRow("extended RGB") << QColor::fromRgbF(1.5f, -0.25f, 0.5f, 1.0f);
        QTest::newRow("invalid") << QColor();
    }
    // myCGColor must hand the colour back unconverted. The spec is compared on its own because
    // QColor can treat an extended RGB colour as equal to a plain RGB one, and equality alone
    // would miss that change.
    void colourValues()
    {
        QFETCH(QColor, colour);
        const QColor value = CGColor::myCGColor(colour);
        QCOMPARE(value.spec(), colour.spec());
        QCOMPARE(value.isValid(), colour.isValid());
        QCOMPARE(value, colour);
        QCOMPARE(value.alphaF(), colour.alphaF());
    }

    // Each flag stands for one release and not for a minimum: 10.10 and 11.0 are later than 10.8
    // and set neither. A patch number is ignored, so 10.7.5 counts like 10.7, and a lone 10
    // without a minor number matches nothing.
    void systemVersion_data()
    {
        QTest::addColumn<QVariant>("productVersion");   // invalid: no such key; "missing": no file
        QTest::addColumn<bool>("lion");
        QTest::addColumn<bool>("mountainLion");
        QTest::newRow("10.7.5") << QVariant(QStringLiteral("10.7.5")) << true << false;
        QTest::newRow("10.7") << QVariant(QStringLiteral("10.7")) << true << false;
        QTest::newRow("10.8") << QVariant(QStringLiteral("10.8")) << false << true;
        QTest::newRow("10.10") << QVariant(QStringLiteral("10.10")) << false << false;
        QTest::newRow("11.0") << QVariant(QStringLiteral("11.0")) << false << false;
        QTest::newRow("10") << QVariant(QStringLiteral("10")) << false << false;
        QTest::newRow("no version key") << QVariant() << false << false;
        QTest::newRow("no file") << QVariant(QStringLiteral("missing")) << false << false;
    }
    void systemVersion()
    {
        QFETCH(QVariant, productVersion);
        QFETCH(bool, lion);
        QFETCH(bool, mountainLion);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("SystemVersion.plist"));
        // The word only marks the row. No file is written for it, and as the directory is new, the
        // path is sure not to exist.
        const bool noFile = productVersion.toString() == QLatin1String("missing");
        if (!noFile) {
            // The product name is always written, so the row without a version key still reads a
            // valid property list that lacks just that entry.
            QVariantMap plist{{QStringLiteral("ProductName"), QStringLiteral("Mac OS X")}};
            if (productVersion.isValid())
                plist.insert(QStringLiteral("ProductVersion"), productVersion);
            QVERIFY(platform::PropertyList::writeXmlFile(plist, path));
        }
        const HKWOSUtils::Version version = HKWOSUtils::readVersionFile(path);
        QCOMPARE(version.usingLion, lion);
        QCOMPARE(version.usingMountainLion, mountainLion);
        QCOMPARE(version.versionString, productVersion.isValid() && !noFile ? productVersion.toString() : QString());
        // A null and an empty QString compare equal, so the check above cannot tell them apart. A
        // missing file or key must give a null string.
        QCOMPARE(version.versionString.isNull(), !productVersion.isValid() || noFile);
    }

    // Order matters here: the first query settles the cached answer, and only then is a file
    // written and offered to initialize.
    void thisSystemHasNoVersionFile()
    {
        if (QFile::exists(HKWOSUtils::SystemVersionFilePath))
            QSKIP("a system version file exists here");
        QVERIFY(!HKWOSUtils::usingLion());
        QVERIFY(!HKWOSUtils::usingMountainLion());
        QVERIFY(HKWOSUtils::versionString().isNull());
        // Read once: a later file changes nothing.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("SystemVersion.plist"));
        QVERIFY(platform::PropertyList::writeXmlFile(QVariantMap{{QStringLiteral("ProductVersion"), QStringLiteral("10.7.5")}},
                                                     path));
        // The file says 10.7.5, a version for which readVersionFile sets usingLion, so a second
        // read would show up in the next check.
        HKWOSUtils::initialize(path);
        QVERIFY(!HKWOSUtils::usingLion());
    }
};

// The moc file is included below because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_MAIN(TestGridCell)
#include "tst_gridcell.moc"
