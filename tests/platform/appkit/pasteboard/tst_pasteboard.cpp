// The general pasteboard over the X clipboard: strings and URLs written and
// read back, failures answered as false.
#include "appkit/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>

using namespace platform;

// Drives the one shared pasteboard object and checks writes through its own readers and, for plain
// text, through Qt's clipboard as well. The contents outlast a test function, so each case first
// writes or clears what it depends on.
class TestPasteboard : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void stringRoundTrip_data()
    {
        QTest::addColumn<QString>("text");
        // The carriage return must come back as it is, not turned into a newline, and the accented
        // letter must survive too.
        QTest::newRow("lines joined by carriage returns") << QStringLiteral("https://flic.kr/p/abc\rhttps://flic.kr/p/déf");
        // A copy of an empty selection.
        QTest::newRow("empty") << QString();
    }

    void stringRoundTrip()
    {
        QFETCH(QString, text);
        Pasteboard* pasteboard = Pasteboard::generalPasteboard();
        QCOMPARE(Pasteboard::generalPasteboard(), pasteboard);
        // Seeds other text, so that leftovers would show up in the comparisons below.
        QVERIFY(pasteboard->writeObjects({QStringLiteral("earlier")}));
        const int before = pasteboard->changeCount();
        // clearContents answers a change count, which must be higher than the one read just
        // before.
        QVERIFY(pasteboard->clearContents() > before);
        // Writing an empty string succeeds, unlike writing an empty list or an empty URL.
        QVERIFY(pasteboard->writeObjects({text}));
        // A null and an empty QString compare equal, so the empty row accepts either.
        QCOMPARE(pasteboard->stringForType(PasteboardType::String), text);
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
        // Text is not offered as a URL, even when it reads like web addresses.
        QVERIFY(pasteboard->stringForType(PasteboardType::URL).isNull());
        QVERIFY(pasteboard->urls().isEmpty());
    }

    void urlsAsUriListAndText()
    {
        Pasteboard* pasteboard = Pasteboard::generalPasteboard();
        pasteboard->clearContents();
        const QList<QUrl> urls{QUrl(QStringLiteral("https://www.flickr.com/photos/x/1")),
                               QUrl(QStringLiteral("https://live.staticflickr.com/1/2_b.jpg"))};
        QVERIFY(pasteboard->writeObjects({urls[0], urls[1]}));
        QCOMPARE(pasteboard->urls(), urls);
        QCOMPARE(pasteboard->stringForType(PasteboardType::String),
                 urls[0].toString() + QLatin1Char('\n') + urls[1].toString());
        // Looks for the second URL, which would be missing if only the first were carried.
        QVERIFY(pasteboard->stringForType(PasteboardType::URL).contains(urls[1].toString()));
    }

    void clearEmpties()
    {
        Pasteboard* pasteboard = Pasteboard::generalPasteboard();
        QVERIFY(pasteboard->writeObjects({QStringLiteral("something")}));
        pasteboard->clearContents();
        QVERIFY(pasteboard->stringForType().isEmpty());
    }

    void failuresAnswerFalse()
    {
        Pasteboard* pasteboard = Pasteboard::generalPasteboard();
        QVERIFY(pasteboard->writeObjects({QStringLiteral("kept")}));
        QVERIFY(!pasteboard->writeObjects({}));
        QVERIFY(!pasteboard->writeObjects({QVariant(42)}));
        // One bad item refuses the whole list: the valid "a" before the empty URL must not be
        // written either.
        QVERIFY(!pasteboard->writeObjects({QStringLiteral("a"), QVariant(QUrl())}));
        // A refused write leaves what was there.
        QCOMPARE(pasteboard->stringForType(), QStringLiteral("kept"));
    }
};

QTEST_MAIN(TestPasteboard)
#include "tst_pasteboard.moc"
