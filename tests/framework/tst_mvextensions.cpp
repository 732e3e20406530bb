/*
 * Checks the helpers of MVExtensions: file names with a unique part, XML and URL escaping,
 * coordinate texts, map links, ordering by time and screen names. The text helpers run from tables
 * in which a _data function supplies the rows for the test of the same name. The other tests build
 * their values in place and compare exact results, so a change in rounding, escaping or separators
 * shows up here. No state is carried from one test to the next.
 */
#include <QtTest>
#include <QRegularExpression>
#include <QUrlQuery>

#include "appkit/Screen.h"
#include "foundation/Bundle.h"
#include "framework/MVExtensions.h"

using platform::Location;

class TestMVExtensions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void guidFileName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("base");
        // The result ends in .jpg whatever the input had, so base is the path without its last
        // extension and the test adds the rest.
        QTest::newRow("image extension") << "/home/u/Downloads/Bridge.png" << "/home/u/Downloads/Bridge";
        QTest::newRow("jpg stays jpg") << "/home/u/Downloads/Bridge.jpg" << "/home/u/Downloads/Bridge";
        QTest::newRow("no extension") << "/home/u/Downloads/Bridge" << "/home/u/Downloads/Bridge";
        // Only the last extension goes: archive.tar.gz becomes archive.tar, then the unique part
        // and .jpg.
        QTest::newRow("two extensions") << "/tmp/archive.tar.gz" << "/tmp/archive.tar";
        // The search for the extension must stop at the last slash, or the path would be cut at
        // "/tmp/v1".
        QTest::newRow("dot in the folder only") << "/tmp/v1.2/Bridge" << "/tmp/v1.2/Bridge";
        // A leading dot belongs to the name. Taken as the start of an extension, it would leave an
        // empty base name.
        QTest::newRow("hidden file") << "/tmp/.Bridge" << "/tmp/.Bridge";
        QTest::newRow("spaces and accents") << "/tmp/Pont Neuf à l’aube.tiff" << "/tmp/Pont Neuf à l’aube";
        QTest::newRow("plain file name") << "Bridge.gif" << "Bridge";
    }
    void guidFileName()
    {
        QFETCH(QString, path);
        QFETCH(QString, base);
        // The base is escaped so that its dots match only dots. The captured part may not contain
        // a slash, which keeps the addition inside the file name.
        const QRegularExpression form("^" + QRegularExpression::escape(base) + "-([^/]+)\\.jpg$");
        const QString first = MVExtensions::stringByAddingGUIDToFileBaseName(path);
        const QString second = MVExtensions::stringByAddingGUIDToFileBaseName(path);
        const auto m1 = form.match(first);
        const auto m2 = form.match(second);
        QVERIFY2(m1.hasMatch(), qPrintable(first));
        QVERIFY2(m2.hasMatch(), qPrintable(second));
        // Two calls with the same path must differ in the added part, since that is what keeps
        // saved files from overwriting each other.
        QVERIFY(m1.captured(1) != m2.captured(1));
        QCOMPARE(QFileInfo(first).path(), QFileInfo(path).path());
    }

    void xmlEntities_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << "" << "";
        QTest::newRow("nothing to escape") << "Tower Bridge, London" << "Tower Bridge, London";
        QTest::newRow("all five") << "<a href=\"x\">Tom's & Jerry</a>"
                                  << "&lt;a href=&quot;x&quot;&gt;Tom&apos;s &amp; Jerry&lt;/a&gt;";
        // The ampersand has to be replaced first, or the ones brought in by "&lt;" and the others
        // would be escaped again. The 18 characters grow to 86, so a result buffer sized by the
        // input would not be enough.
        QTest::newRow("ampersands first, text grows") << "&&&&&&<<<<>>>>''\"\""
                                                      << "&amp;&amp;&amp;&amp;&amp;&amp;&lt;&lt;&lt;&lt;"
                                                         "&gt;&gt;&gt;&gt;&apos;&apos;&quot;&quot;";
        // Input is taken as plain text and not as markup, so escaping twice gives a different
        // result from escaping once. Callers must escape exactly once.
        QTest::newRow("existing entity escaped again") << "&amp;" << "&amp;amp;";
        QTest::newRow("specials at the end") << "a'" << "a&apos;";
    }
    void xmlEntities()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(MVExtensions::stringByEscapingXMLEntities(text), expected);
    }

    void urlEncoding_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unreserved stay") << "AZaz09-._~" << "AZaz09-._~";
        QTest::newRow("general delimiters") << ":/?#[]@" << "%3A%2F%3F%23%5B%5D%40";
        // These are legal in some parts of a URL but would be taken as separators inside a query
        // value, so they are encoded too.
        QTest::newRow("sub-delimiters") << "!$&'()*+,;=" << "%21%24%26%27%28%29%2A%2B%2C%3B%3D";
        // A space becomes %20 and not a plus sign. The percent sign is encoded as well, so that it
        // is not read as the start of an escape.
        QTest::newRow("space and percent") << "50% off" << "50%25%20off";
        // Encoding works on UTF-8 bytes and not on characters: ü gives two escapes and € gives
        // three.
        QTest::newRow("non-ASCII as UTF-8") << QString::fromUtf8("Zürich €") << "Z%C3%BCrich%20%E2%82%AC";
        QTest::newRow("empty") << "" << "";
    }
    void urlEncoding()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(MVExtensions::stringByURLEncodingCharacters(text), expected);
    }

    void coordinates_data()
    {
        QTest::addColumn<double>("latitude");
        QTest::addColumn<double>("longitude");
        QTest::addColumn<QString>("lat");
        QTest::addColumn<QString>("lon");
        QTest::addColumn<QString>("latNoSpace");
        QTest::addColumn<QString>("lonNoSpace");
        QTest::addColumn<QString>("shortText");
        // The sign turns into the letter and the number is printed without it: -0.1278 gives "0.13
        // W" with two decimals and "0.1W" in the short form with one.
        QTest::newRow("London") << 51.5074 << -0.1278 << "51.51 N" << "0.13 W" << "51.51N" << "0.13W" << "51.5N,0.1W";
        QTest::newRow("Sydney") << -33.8688 << 151.2093 << "33.87 S" << "151.21 E" << "33.87S" << "151.21E"
                                << "33.9S,151.2E";
        // Only values above zero count as north or east, so zero itself falls to the other side.
        QTest::newRow("zero is south and west") << 0.0 << 0.0 << "0.00 S" << "0.00 W" << "0.00S" << "0.00W"
                                                << "0.0S,0.0W";
        // Negative zero compares equal to zero but can print with a minus sign, so it gets a row
        // of its own to keep "-0.00" out of the text.
        QTest::newRow("negative zero") << -0.0 << -0.0 << "0.00 S" << "0.00 W" << "0.00S" << "0.00W" << "0.0S,0.0W";
        QTest::newRow("poles and date line") << 90.0 << -180.0 << "90.00 N" << "180.00 W" << "90.00N" << "180.00W"
                                             << "90.0N,180.0W";
    }
    void coordinates()
    {
        QFETCH(double, latitude);
        QFETCH(double, longitude);
        const Location where(latitude, longitude);
        QTEST(MVExtensions::latitudeString(where), "lat");
        QTEST(MVExtensions::longitudeString(where), "lon");
        // With spaces switched on, the result must equal that of the plain function, so both are
        // compared with the same column.
        QTEST(MVExtensions::latitudeStringWithSpaces(where, true), "lat");
        QTEST(MVExtensions::longitudeStringWithSpaces(where, true), "lon");
        QTEST(MVExtensions::latitudeStringWithSpaces(where, false), "latNoSpace");
        QTEST(MVExtensions::longitudeStringWithSpaces(where, false), "lonNoSpace");
        QTEST(MVExtensions::shortDescription(where), "shortText");
    }

    void mapLinks()
    {
        // The address of the map service comes from the bundle's information, so the expected
        // links follow the configured value instead of repeating it.
        const QString base = platform::Bundle::mainBundle().stringForInfoDictionaryKey("MVMapServiceURL");
        QVERIFY2(base.startsWith("http"), qPrintable(base));
        const Location sydney(-33.8688, 151.2093);
        // Without a title the position is given twice, as q and as ll, with the numbers in their
        // short form.
        QCOMPARE(MVExtensions::googleMapsURL(sydney).toString(QUrl::FullyEncoded),
                 base + "/?q=-33.8688,151.2093&ll=-33.8688,151.2093");

        const Location london(51.5074, -0.1278);
        // With a title the position follows it after an "@" and is printed with six decimals, so
        // 51.5074 becomes 51.507400. The "@" inside the title is encoded as %40, while the
        // separating one stays as it is.
        const QUrl titled = MVExtensions::googleMapsURLWithTitle(london, "Tower & Bridge @ night");
        QCOMPARE(titled.toString(QUrl::FullyEncoded),
                 base + "/?q=Tower%20%26%20Bridge%20%40%20night@51.507400,-0.127800");
        // The title's "&" and "@" do not break the query apart.
        const QUrlQuery query(titled);
        // A single item shows that the "&" of the title stayed inside the value; unescaped, it
        // would have started a second item.
        QCOMPARE(query.queryItems(QUrl::FullyDecoded).size(), 1);
        QCOMPARE(query.queryItemValue("q", QUrl::FullyDecoded), QStringLiteral("Tower & Bridge @ night@51.507400,-0.127800"));
    }

    void compareByTimestamp()
    {
        const QDateTime t0 = QDateTime::fromString("2013-10-05T12:00:00Z", Qt::ISODate);
        // The coordinates differ on purpose: early and sameTime lie far apart yet must compare as
        // the same, so only the time can decide.
        const Location early(1, 2, t0);
        const Location late(-5, 7, t0.addSecs(1));
        const Location sameTime(40, 40, t0);
        QCOMPARE(MVExtensions::compareByTimestamp(early, late), MVExtensions::OrderedAscending);
        QCOMPARE(MVExtensions::compareByTimestamp(late, early), MVExtensions::OrderedDescending);
        QCOMPARE(MVExtensions::compareByTimestamp(early, sameTime), MVExtensions::OrderedSame);
        QCOMPARE(MVExtensions::compareByTimestamp(early, QVariant::fromValue(late)), MVExtensions::OrderedAscending);
        // A value that holds no Location counts as the same instead of failing. The text and the
        // date both suggest a later time, so converting them would show up as OrderedAscending.
        QCOMPARE(MVExtensions::compareByTimestamp(early, QVariant(QStringLiteral("2099"))), MVExtensions::OrderedSame);
        QCOMPARE(MVExtensions::compareByTimestamp(early, QVariant(t0.addDays(1))), MVExtensions::OrderedSame);
        QCOMPARE(MVExtensions::compareByTimestamp(early, QVariant()), MVExtensions::OrderedSame);

        QList<Location> list{late, early, sameTime};
        // The comparison is true only for "earlier than", which gives the strict order that the
        // sort requires. Here early and sameTime are equal and keep their order, and late moves
        // from first to last.
        std::stable_sort(list.begin(), list.end(), [](const Location& a, const Location& b) {
            return MVExtensions::compareByTimestamp(a, b) == MVExtensions::OrderedAscending;
        });
        QCOMPARE(list.last().latitude, -5.0);
    }

    void screenWithoutDisplayHasNoName()
    {
        // The offscreen screen is driven by no DRM connector.
        const platform::Screen screen = platform::Screen::mainScreen();
        QCOMPARE(screen.displayID(), 0u);
        // The result has to be a null string and not just an empty one, so callers can tell a
        // missing name by isNull.
        QVERIFY(MVExtensions::humanReadableName(screen).isNull());
        QVERIFY(MVExtensions::humanReadableName(platform::Screen()).isNull());
    }
};

QTEST_MAIN(TestMVExtensions)
#include "tst_mvextensions.moc"
