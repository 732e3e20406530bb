// The photo service's search errors turned into texts.
#include <QtTest>

#include "foundation/Bundle.h"
#include "foundation/PropertyList.h"
#include "search/FlickrErrors.h"

namespace {

const QString kDomain = QStringLiteral("QMFlickrErrorDomain");
// These addresses reach the expected texts and, through initTestCase(), the bundle's
// configuration. A text with a fixed address of its own would not match.
const QString kSupport = QStringLiteral("https://support.example.org/help");
const QString kBlog = QStringLiteral("https://status.example.org");
const QString kWeb = QStringLiteral("https://photos.example.org");

const QString kInvalidReason = QStringLiteral(
    "Flickr sent back an invalid response to Pelorin. The main cause of this problem is when using networks which "
    "capture your connection and insert HTML login or error pages, such as paid WiFi hot spots or other captive "
    "networks.");
const QString kUnavailableReason = QStringLiteral(
    "The Flickr service is unavailable at the moment. This is usual during periods of maintenance or other work on the "
    "Flickr site.");
const QString kMethodReason =
    QStringLiteral("Flickr sent back a response that suggests Flickr is having some difficulties right now.");

// The recovery for faults in the request itself, such as a bad user ID, key or URL; it names the
// support address.
QString general()
{
    return "This is likely to be a temporary problem with Flickr. If this error persists for more than 24 hours, "
           "please contact support at " + kSupport + ".";
}
// Used where the service is down or in difficulties, so waiting is the only advice; it names the
// status blog.
QString wait()
{
    return "Please wait for a period and try again later. Check the Flickr blog at " + kBlog + " for status information.";
}
// Used for unreadable answers, codes -1 and 1, where the user's own connection is the likely
// cause.
QString visit()
{
    return "Please visit " + kWeb + " in your browser and verify that you can connect to the internet.";
}

} // namespace

class TestFlickrErrors : public QObject {
    Q_OBJECT
    QTemporaryDir bundle;

private Q_SLOTS:
    void initTestCase()
    {
        // A copy of the bundle whose configuration names our own addresses.
        QVERIFY(bundle.isValid());
        // The keys under which the error texts look up their addresses, plus an identifier for the
        // bundle.
        const QVariantMap info{{"CFBundleIdentifier", "app.pelorin.tests"},
                               {"PLSupportURL", kSupport},
                               {"PLFlickrStatusBlogURL", kBlog},
                               {"PLFlickrWebURL", kWeb}};
        QVERIFY(platform::PropertyList::writeXmlFile(info, bundle.filePath("Info.plist")));
        // Comes after the file is written, so that a bundle read at this point already finds it.
        // The folder is a member of the test class and therefore lasts until the last test has
        // run.
        platform::Bundle::setMainBundleResourcePath(bundle.path());
    }

    void table_data()
    {
        QTest::addColumn<qint64>("code");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("recovery");
        // The cast is needed because test data must have exactly the column's type; a plain int
        // would not fit a qint64 column.
        QTest::newRow("-1") << qint64(-1) << "Bad Result From Flickr" << kInvalidReason << visit();
        // Shares reason and recovery with -1 but has an empty title.
        QTest::newRow("1") << qint64(1) << "" << kInvalidReason << visit();
        QTest::newRow("2") << qint64(2) << "User ID Error"
                           << "Flickr indicated that there was a problem with searching a specific user ID." << general();
        QTest::newRow("3") << qint64(3) << "Parameterless Search Error"
                           << "Flickr indicated that there was a problem with the search parameters sent by Pelorin."
                           << general();
        QTest::newRow("4") << qint64(4) << "Pool Error"
                           << "Flickr indicated that there was a problem with searching a specific group pool." << general();
        // The loop variable is a qint64, which suits both the column and the "%lld" in the row
        // name.
        for (qint64 code : {10, 105})
            QTest::addRow("%lld", code) << code << "Flickr is Unavailable" << kUnavailableReason << wait();
        for (qint64 code : {11, 12})
            QTest::addRow("%lld", code) << code << "Machine Tag Error"
                                        << "Flickr indicated that there was a problem with machine tag searching." << general();
        QTest::newRow("100") << qint64(100) << "Invalid API Key" << "Flickr indicated that Pelorin's API key is invalid."
                             << general();
        for (qint64 code : {111, 112, 114, 115})
            QTest::addRow("%lld", code) << code << "Method Call Error" << kMethodReason << wait();
        QTest::newRow("116") << qint64(116) << "Invalid URL"
                             << "Flickr indicated that Pelorin's sent a bad URL in the request." << general();
    }

    void table()
    {
        QFETCH(qint64, code);
        QFETCH(QString, title);
        QFETCH(QString, reason);
        QFETCH(QString, recovery);
        // Carries a description of its own, which must not show through in the result, not even
        // for code 1 with its empty title.
        const platform::Error original(kDomain, code, {{"NSLocalizedDescription", "from the service"}});
        const platform::Error result = FlickrErrors::humanReadableFlickrSearchError(original);
        QCOMPARE(result.domain(), kDomain);
        QCOMPARE(result.code(), code);
        const QVariantMap info = result.userInfo();
        // Title, reason, recovery suggestion and the original error, with nothing else copied
        // over.
        QCOMPARE(info.size(), 4);
        // Present even where it is empty (code 1).
        QVERIFY(info.contains(platform::ErrorKey::LocalizedDescription));
        QCOMPARE(info.value(platform::ErrorKey::LocalizedDescription).toString(), title);
        // The code follows the reason after a blank line, so 116 ends in "Code: 116".
        QCOMPARE(result.localizedFailureReason(), reason + "\n\nCode: " + QString::number(code));
        QCOMPARE(result.localizedRecoverySuggestion(), recovery);
        // Checked before the next line dereferences it.
        QVERIFY(result.underlyingError());
        QCOMPARE(*result.underlyingError(), original);
        // The receiver is left as it was.
        QCOMPARE(original.userInfo().size(), 1);
    }

    void codesWithoutTexts_data()
    {
        QTest::addColumn<qint64>("code");
        // Mostly neighbours of known codes. 113 lies between 112 and 114, so treating 111 to 115
        // as one range would be wrong; 0 lies between the known -1 and 1.
        for (qint64 code : {0, 5, 9, 13, 99, 101, 104, 106, 110, 113, 117, 201, 100000, -2, -1000})
            QTest::addRow("%lld", code) << code;
    }

    void codesWithoutTexts()
    {
        QFETCH(qint64, code);
        const platform::Error original(kDomain, code);
        const platform::Error result = FlickrErrors::humanReadableFlickrSearchError(original);
        QCOMPARE(result.code(), code);
        // Only the original is attached. An empty title would hide the original's description,
        // which the result is still expected to give.
        QCOMPARE(result.userInfo().keys(), QStringList{platform::ErrorKey::UnderlyingError});
        QCOMPARE(*result.underlyingError(), original);
        QCOMPARE(result.localizedDescription(), original.localizedDescription());
        // Null and not merely empty: no "Code:" line is made up for a code without texts.
        QVERIFY(result.localizedFailureReason().isNull());
    }

    void anotherDomainKeepsItsDomain()
    {
        // The code alone picks the texts: 116 from the URL domain still gives "Invalid URL", while
        // the domain passes through unchanged.
        const platform::Error original(platform::ErrorDomain::URL, 116);
        const platform::Error result = FlickrErrors::humanReadableFlickrSearchError(original);
        QCOMPARE(result.domain(), platform::ErrorDomain::URL);
        QCOMPARE(result.code(), 116);
        QCOMPARE(result.localizedDescription(), QStringLiteral("Invalid URL"));
    }
};

QTEST_GUILESS_MAIN(TestFlickrErrors)
#include "tst_flickrerrors.moc"
