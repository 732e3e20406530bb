// A deferred icon is made once, when it is first drawn or measured, and
// then answers as the icon it was made as; a maker that gives nothing makes
// a null icon.
#include "appkit/DeferredIcon.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTest>

using namespace platform;

class TestDeferredIcon : public QObject {
    Q_OBJECT

    static QIcon red()
    {
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::red);
        return QIcon(pixmap);
    }

private Q_SLOTS:
    void itIsMadeOnceWhenFirstUsed()
    {
        int made = 0;
        const QIcon icon = deferredIcon([&made] {
            ++made;
            return red();
        });
        const QIcon copy = icon;
        QCOMPARE(made, 0);
        QVERIFY(!icon.isNull());
        QCOMPARE(made, 1);
        const QImage image = copy.pixmap(16, 16).toImage();
        QCOMPARE(image.pixelColor(8, 8), QColor(Qt::red));
        QCOMPARE(icon.actualSize(QSize(32, 32)), QSize(16, 16));
        QImage painted(16, 16, QImage::Format_ARGB32);
        painted.fill(Qt::transparent);
        QPainter painter(&painted);
        icon.paint(&painter, painted.rect());
        painter.end();
        QCOMPARE(painted.pixelColor(8, 8), QColor(Qt::red));
        QCOMPARE(made, 1);
    }

    void nothingMadeIsNull()
    {
        QVERIFY(deferredIcon([] { return QIcon(); }).isNull());
        QVERIFY(deferredIcon(nullptr).pixmap(16, 16).isNull());
    }
};

QTEST_MAIN(TestDeferredIcon)
#include "tst_deferredicon.moc"
