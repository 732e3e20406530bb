// Web addresses go to the user's browser; addresses that would make the
// desktop open a file or start a program are refused.
#include "appkit/Workspace.h"

#include <QDesktopServices>
#include <QTest>

using namespace platform;

// Feeds each address row to Workspace::openURL and checks both its answer and what reached
// QDesktopServices. The test object owns a recorder registered as the handler for six schemes, so
// a wrongly accepted address of those schemes shows up in its list. That list is shared by the
// rows and emptied before each one.
class Recorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    // QDesktopServices calls this through its name, given as the string "open", so it must stay a
    // slot taking one QUrl.
    void open(const QUrl& url) { opened << url; }
};

class TestOpenURL : public QObject {
    Q_OBJECT
    Recorder recorder_;
    // Holds refused schemes too, so that a wrong hand-over is recorded rather than acted on.
    const QStringList schemes_{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto"),
                               QStringLiteral("file"), QStringLiteral("ftp"), QStringLiteral("applications")};

private Q_SLOTS:
    // Every scheme ends at the recorder, never at a real program.
    void initTestCase()
    {
        for (const QString& scheme : schemes_)
            QDesktopServices::setUrlHandler(scheme, &recorder_, "open");
    }
    void cleanupTestCase()
    {
        for (const QString& scheme : schemes_)
            QDesktopServices::unsetUrlHandler(scheme);
    }
    void init() { recorder_.opened.clear(); }

    void addresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("opened");
        QTest::newRow("photo page") << "https://www.flickr.com/photos/12037949754@N01/155761353/" << true;
        QTest::newRow("http") << "http://creativecommons.org/licenses/by/2.0/" << true;
        // QUrl lower-cases the scheme while parsing, so the handler for https receives this one.
        QTest::newRow("upper-case scheme") << "HTTPS://www.flickr.com/" << true;
        QTest::newRow("mail") << "mailto:support@example.com" << true;
        QTest::newRow("desktop entry file") << "file:///tmp/evil.desktop" << false;
        // Parses as a bare path with an empty scheme.
        QTest::newRow("local path") << "/usr/bin/xterm" << false;
        QTest::newRow("web scheme without host") << "https:///etc/passwd" << false;
        QTest::newRow("other scheme") << "ftp://example.com/file" << false;
        QTest::newRow("application entry") << "applications:xterm.desktop" << false;
        QTest::newRow("empty") << "" << false;
    }

    void addresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, opened);
        const QUrl url(address);
        QCOMPARE(Workspace::openURL(url), opened);
        // Compares count and value at once: an accepted address arrives exactly once and
        // unchanged, a refused one not at all.
        QCOMPARE(recorder_.opened, opened ? QList<QUrl>{url} : QList<QUrl>{});
    }
};

QTEST_MAIN(TestOpenURL)
#include "tst_openurl.moc"
