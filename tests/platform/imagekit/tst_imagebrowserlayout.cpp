// The grid's geometry on its own, without a widget: columns and gaps, frames
// in y-up grid coordinates, the rows a band crosses, hit tests and the band
// that shows an item.
#include "imagekit/ImageBrowserLayout.h"

#include <QtTest>

using platform::ImageBrowserLayout;

namespace {
ImageBrowserLayout layoutFor(QSizeF viewport, int count, float zoom = 0.0f, qreal title = 0, qreal subtitle = 0)
{
    ImageBrowserLayout::Metrics m;
    m.viewport = viewport;
    m.count = count;
    m.zoomValue = zoom;
    m.titleFontHeight = title;
    m.subtitleFontHeight = subtitle;
    return ImageBrowserLayout(m);
}
} // namespace

class TestImageBrowserLayout : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cellSizeFollowsZoomAndTextLines_data()
    {
        QTest::addColumn<float>("zoom");
        QTest::addColumn<qreal>("title");
        QTest::addColumn<qreal>("subtitle");
        QTest::addColumn<qreal>("side");
        QTest::addColumn<qreal>("height");
        QTest::newRow("smallest, no text") << 0.0f << 0.0 << 0.0 << 48.0 << 48.0;
        QTest::newRow("largest") << 1.0f << 0.0 << 0.0 << 512.0 << 512.0;
        QTest::newRow("middle") << 0.5f << 0.0 << 0.0 << 280.0 << 280.0;
        QTest::newRow("below 0 is 0") << -3.0f << 0.0 << 0.0 << 48.0 << 48.0;
        QTest::newRow("above 1 is 1") << 7.0f << 0.0 << 0.0 << 512.0 << 512.0;
        QTest::newRow("not a number is the middle") << std::numeric_limits<float>::quiet_NaN() << 0.0 << 0.0 << 280.0 << 280.0;
        // Each line is its font's height rounded up, plus the gap.
        QTest::newRow("title and subtitle") << 0.0f << 14.2 << 11.0 << 48.0 << 48.0 + 15 + 2 + 11 + 2;
    }
    void cellSizeFollowsZoomAndTextLines()
    {
        QFETCH(float, zoom);
        QFETCH(qreal, title);
        QFETCH(qreal, subtitle);
        QFETCH(qreal, side);
        QFETCH(qreal, height);
        const ImageBrowserLayout l = layoutFor(QSizeF(800, 600), 10, zoom, title, subtitle);
        QCOMPARE(l.imageSide, side);
        QCOMPARE(l.cellWidth, side);
        QCOMPARE(l.cellHeight, height);
    }

    void columnsFitAndGapsSpanTheWidth()
    {
        // 48-pixel cells with at least 10 between and around them: 6 fit in 400.
        const ImageBrowserLayout l = layoutFor(QSizeF(400, 300), 20);
        QCOMPARE(l.columns, 6);
        QCOMPARE(l.rows, 4);
        QVERIFY(l.horizontalGap >= ImageBrowserLayout::Spacing);
        QCOMPARE(l.horizontalGap * (l.columns + 1) + l.cellWidth * l.columns, 400.0);
        // Narrower than one cell: one column, the least gap.
        const ImageBrowserLayout narrow = layoutFor(QSizeF(30, 300), 3);
        QCOMPARE(narrow.columns, 1);
        QCOMPARE(narrow.horizontalGap, ImageBrowserLayout::Spacing);
        QCOMPARE(narrow.contentWidth, 2 * ImageBrowserLayout::Spacing + 48);
    }

    void framesFillRowsFromTheTopInGridCoordinates()
    {
        const ImageBrowserLayout l = layoutFor(QSizeF(400, 300), 20);
        // The content is at least as tall as the viewport.
        QCOMPARE(l.contentHeight, 300.0);
        const QRectF first = l.frameAt(0);
        QCOMPARE(first.x(), l.horizontalGap);
        // y up: the first row's top lies one margin below the content's top.
        QCOMPARE(first.y() + first.height(), l.contentHeight - l.topMargin);
        QCOMPARE(l.frameAt(1).y(), first.y());
        QVERIFY(l.frameAt(1).x() > first.x());
        QCOMPARE(l.frameAt(6).x(), first.x());
        QCOMPARE(l.frameAt(6).y(), first.y() - l.rowPitch);
        QVERIFY(l.frameAt(-1).isNull());
        QVERIFY(l.frameAt(20).isNull());

        const ImageBrowserLayout tall = layoutFor(QSizeF(400, 100), 20);
        QCOMPARE(tall.contentHeight, tall.topMargin + 4 * tall.rowPitch);
        QVERIFY(layoutFor(QSizeF(400, 100), 0).frameAt(0).isNull());
    }

    void bandsCrossWholeRows()
    {
        const ImageBrowserLayout l = layoutFor(QSizeF(400, 100), 20);   // rows of 6, pitch 58, margin 10
        QCOMPARE(l.rangeBetween(0, 50), qMakePair(0, 5));
        QCOMPARE(l.rangeBetween(0, 100), qMakePair(0, 11));
        QCOMPARE(l.rangeBetween(190, 1000), qMakePair(18, 19));   // the last row is short
        const auto none = layoutFor(QSizeF(400, 100), 0).rangeBetween(0, 100);
        QVERIFY(none.first > none.second);
    }

    void hitTests()
    {
        const ImageBrowserLayout l = layoutFor(QSizeF(400, 300), 20);
        QCOMPARE(l.indexAtPoint(l.frameAt(9).center()), 9);
        // Between two cells of a row, and below the last row.
        const QPointF between(l.frameAt(0).right() + l.horizontalGap / 2, l.frameAt(0).center().y());
        QCOMPARE(l.indexAtPoint(between), -1);
        QCOMPARE(l.indexAtPoint(QPointF(l.frameAt(0).center().x(), 1)), -1);
        // A rectangle over the first two cells of the first two rows.
        const QRectF band = l.frameAt(0).united(l.frameAt(7));
        QCOMPARE(l.indexesInRect(band), (QList<int>{0, 1, 6, 7}));
        QVERIFY(l.indexesInRect(QRectF()).isEmpty());
    }

    void bandShowingAnItemHasAMargin()
    {
        const ImageBrowserLayout l = layoutFor(QSizeF(400, 100), 20);
        const auto [top, bottom] = l.bandShowing(14);
        QCOMPARE(top, l.topMargin + 2 * l.rowPitch - ImageBrowserLayout::Spacing);
        QCOMPARE(bottom - top, l.cellHeight + 2 * ImageBrowserLayout::Spacing);
    }
};

QTEST_APPLESS_MAIN(TestImageBrowserLayout)
#include "tst_imagebrowserlayout.moc"
