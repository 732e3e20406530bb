/*
 * Paints small layer trees into an image and checks single pixels, so placement, fills, borders
 * and contents are tested without a window. Each test sets up its layers, and render() paints the
 * top one into a transparent image, 100 by 100 unless told otherwise. Frames count y up from the
 * bottom while image rows count down from the top, so the checks turn heights into rows.
 */
#include "imagekit/Layer.h"

#include <QPainter>
#include <QtTest>

using platform::Layer;

class TestLayer : public QObject {
    Q_OBJECT

    static QImage render(const Layer& layer, QSize size = QSize(100, 100))
    {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialised pixels, and the checks for untouched areas need them
        // transparent.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        layer.paint(painter, QRectF(QPointF(0, 0), QSizeF(size)));
        return image;
    }

private Q_SLOTS:
    void sublayersAreYUp()
    {
        Layer parent;
        parent.frame = QRectF(0, 0, 100, 100);
        parent.backgroundColor = Qt::white;
        Layer child;
        child.frame = QRectF(0, 0, 10, 10);
        child.backgroundColor = Qt::red;
        Layer grandchild;   // inside the child, again from its bottom-left corner
        grandchild.frame = QRectF(5, 5, 5, 5);
        grandchild.backgroundColor = Qt::blue;
        child.addSublayer(grandchild);
        parent.addSublayer(child);
        const QImage image = render(parent);
        // The child covers rows 90 to 99. The grandchild, raised 5 within it, covers rows 90 to 94
        // and columns 5 to 9, so (2, 97) misses it and (7, 92) hits it.
        QCOMPARE(image.pixelColor(2, 97), QColor(Qt::red));    // bottom-left corner
        QCOMPARE(image.pixelColor(7, 92), QColor(Qt::blue));   // child's top-right quarter
        QCOMPARE(image.pixelColor(2, 2), QColor(Qt::white));
    }

    void placedFrameOriginIsTheParents()
    {
        Layer layer;
        layer.frame = QRectF(60, 10, 20, 30);   // 10 up from the bottom
        layer.backgroundColor = Qt::green;
        const QImage image = render(layer);
        // Heights 10 to 40 are rows 60 to 89: row 75 is inside, 55 above and 95 below.
        QCOMPARE(image.pixelColor(70, 75), QColor(Qt::green));
        QCOMPARE(image.pixelColor(70, 55), QColor(Qt::transparent));
        QCOMPARE(image.pixelColor(70, 95), QColor(Qt::transparent));
    }

    void gradientRunsFromTheBottom()
    {
        Layer layer;
        layer.frame = QRectF(0, 0, 50, 100);
        layer.gradientColors = {QColor(Qt::red), QColor(Qt::blue)};
        const QImage image = render(layer, QSize(50, 100));
        QVERIFY(image.pixelColor(25, 99).red() > 240);
        QVERIFY(image.pixelColor(25, 0).blue() > 240);

        // The grid's background: light grey at the edges, darker in the middle.
        Layer grey;
        grey.frame = QRectF(0, 0, 50, 100);
        grey.gradientColors = {QColor::fromRgbF(0.9, 0.9, 0.9), QColor::fromRgbF(0.75, 0.75, 0.75),
                               QColor::fromRgbF(0.9, 0.9, 0.9)};
        const QImage g = render(grey, QSize(50, 100));
        // 0.75 of 255 is about 191 and 0.9 about 229; the slack allows for rounding and
        // interpolation.
        QVERIFY(qAbs(g.pixelColor(25, 50).red() - 191) <= 3);
        QVERIFY(g.pixelColor(25, 0).red() >= 226);
        QVERIFY(g.pixelColor(25, 99).red() >= 226);
    }

    void borderCornerAndOpacity()
    {
        Layer layer;
        layer.frame = QRectF(0, 0, 100, 100);
        layer.backgroundColor = Qt::white;
        layer.borderColor = Qt::blue;
        layer.borderWidth = 3;
        layer.cornerRadius = 10;
        QImage image = render(layer);
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);           // outside the rounded corner
        // The border fills rows 0 to 2. Centred on the edge, it would reach only 1.5 rows in and
        // not fully cover row 1.
        QCOMPARE(image.pixelColor(50, 1), QColor(Qt::blue));   // the border lies inside the bounds
        QCOMPARE(image.pixelColor(50, 50), QColor(Qt::white));

        layer.opacity = 0;
        image = render(layer);
        QCOMPARE(image.pixelColor(50, 50).alpha(), 0);
    }

    void contentsFillTheBounds()
    {
        QImage tag(4, 4, QImage::Format_ARGB32_Premultiplied);
        tag.fill(Qt::magenta);
        Layer layer;
        layer.frame = QRectF(10, 10, 16, 16);
        layer.contents = tag;
        const QImage image = render(layer);
        // The 4 by 4 image has to stretch to 16 by 16 to reach this point, the middle of the
        // frame.
        QCOMPARE(image.pixelColor(18, 100 - 18), QColor(Qt::magenta));
        QCOMPARE(image.pixelColor(30, 100 - 18).alpha(), 0);
    }
};

QTEST_MAIN(TestLayer)
#include "tst_layer.moc"
