// The one-line label that elides: "…" at the end or in the middle when the
// text does not fit, the whole text as its tooltip then and only then, a
// tooltip of someone else's left alone, the whole text kept for readers and
// bindings, and a minimum width that never makes a window grow for a text.
#include "appkit/ElidingLabel.h"

#include <QApplication>
#include <QTest>

using platform::ElidingLabel;

class TestElidingLabel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void elidesAndSaysWhat_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("keepsStart");
        QTest::addColumn<bool>("keepsEnd");
        QTest::newRow("end") << int(Qt::ElideRight) << true << false;
        QTest::newRow("middle") << int(Qt::ElideMiddle) << true << true;
    }
    void elidesAndSaysWhat()
    {
        QFETCH(int, mode);
        QFETCH(bool, keepsStart);
        QFETCH(bool, keepsEnd);
        const QString path = QStringLiteral("~/Pictures/Holidays in the north with everyone/Harbour.jpg");
        ElidingLabel label;
        label.setElideMode(Qt::TextElideMode(mode));
        label.show();
        label.resize(label.fontMetrics().horizontalAdvance(path) / 2, label.sizeHint().height());
        label.setText(path);
        QCOMPARE(label.text(), path);
        QVERIFY(label.isElided());
        const QString shown = label.displayedText();
        QVERIFY(shown.contains(QChar(0x2026)));
        QVERIFY(label.fontMetrics().horizontalAdvance(shown) <= label.contentsRect().width());
        QCOMPARE(shown.startsWith(QStringLiteral("~/Pic")), keepsStart);
        QCOMPARE(shown.endsWith(QStringLiteral(".jpg")), keepsEnd);
        QCOMPARE(label.toolTip(), path);

        // Wide enough again: all of it, and no tooltip to repeat it.
        label.resize(label.fontMetrics().horizontalAdvance(path) + 10, label.height());
        QVERIFY(!label.isElided());
        QCOMPARE(label.displayedText(), path);
        QCOMPARE(label.toolTip(), QString());

        // Through the property, as bindings set it.
        label.resize(40, label.height());
        label.setProperty("text", QStringLiteral("Lighthouse at dusk, seen from the harbour wall"));
        QCOMPARE(label.toolTip(), QStringLiteral("Lighthouse at dusk, seen from the harbour wall"));
    }

    void someoneElsesTooltipStays()
    {
        ElidingLabel label;
        label.setToolTip(QStringLiteral("/home/someone/Pictures"));
        label.show();
        label.resize(30, 20);
        label.setText(QStringLiteral("~/Pictures and much more besides"));
        QVERIFY(label.isElided());
        QCOMPARE(label.toolTip(), QStringLiteral("/home/someone/Pictures"));
    }

    void aLongTextDoesNotWidenItsWindow()
    {
        ElidingLabel label(QString(200, u'W'));
        QVERIFY(label.minimumSizeHint().width() < label.fontMetrics().horizontalAdvance(QStringLiteral("WWWWWW")));
        QVERIFY(label.minimumSizeHint().height() >= label.fontMetrics().height());
    }
};

QTEST_MAIN(TestElidingLabel)
#include "tst_elidinglabel.moc"
