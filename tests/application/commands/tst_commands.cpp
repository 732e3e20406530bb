// The search window's commands in the real program: bin/Pelorin with its
// real interface resources, in a window of the test's own display, against
// the sample service. Three photos are selected with the keyboard, the
// second one's owner forbidding downloads: Download queues the first and the
// third (the downloads window shows the third on top) and warns once; the
// files land in the download folder with their source and licence notice;
// the warning's check box silences it; Copy Photo URLs puts the three short
// URLs on the clipboard, one a line, as this other program reads it.
#include <QtTest>

#include <QDir>
#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrlQuery>

#include "SampleService.h"
#include "downloads/PLDownloadToDiskOperation.h"
#include "quellmark/QMPhoto.h"
#include "support/DownloadTestSupport.h"
#include "support/AccessibleTexts.h"
#include "support/PrivateSessionMain.h"
#include "support/ProgramUnderTest.h"
#include "support/SampleProgram.h"
#include "support/SampleRequests.h"

using sampleservice::CataloguePhoto;
using sampleservice::SampleService;

namespace {

constexpr int kWait = 30000;
constexpr int kPageSize = 40;

bool xdotool(const QStringList& arguments, QString* output = nullptr)
{
    return ProgramUnderTest::xdotool(arguments, output, 30000);
}

} // namespace

class TestCommands : public QObject {
    Q_OBJECT

    SampleService service;
    testsupport::SampleProgram tree;
    testsupport::AccessibleTexts accessible;
    QProcess pelorin;
    QString window;
    // The three photos selected, in grid order, and their index in the grid.
    QList<const CataloguePhoto*> chosen;
    int firstIndex = -1;

    QString downloadFolder() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    }
    QList<QUrlQuery> searches() const { return testsupport::photoSearchesOf(service); }
    QMPhotoPtr asPhoto(const CataloguePhoto* photo) const { return QMPhoto::createFromJSON(service.photoJSON(*photo)); }
    QString imagePath(const CataloguePhoto* photo, QMConceptualSize size) const
    {
        const auto link = asPhoto(photo)->photoSizeLinks().linkForConceptualSize(size);
        return link ? link->photoURL().path() : QString();
    }
    int requestCount(const QString& path) const
    {
        int count = 0;
        for (const auto& request : service.requests())
            count += request.path == path;
        return count;
    }
    bool key(const QString& keys) { return xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys}); }
    QStringList programWindows() const
    {
        QString windows;
        xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                 QString::number(pelorin.processId()), QStringLiteral("--name"), QStringLiteral(".*")},
                &windows);
        return windows.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    static QString nameOf(const QString& w)
    {
        QString name;
        xdotool({QStringLiteral("getwindowname"), w}, &name);
        return name;
    }
    QString downloadsWindow() const
    {
        for (const QString& w : programWindows())
            if (nameOf(w).startsWith(QLatin1String("Downloads")))
                return w;
        return {};
    }
    // The alerts showing now: the program's titled windows but the search
    // window and the downloads window ("Downloads — Pelorin").
    QStringList alertWindows() const
    {
        QStringList alerts;
        for (const QString& w : programWindows()) {
            const QString name = nameOf(w);
            if (w != window && !name.isEmpty() && !name.startsWith(QLatin1String("Downloads")))
                alerts.append(w);
        }
        return alerts;
    }
    // Every text the program's windows show now, read as a screen reader
    // reads them, once one of them is text.
    QStringList textsOnceShown(const QString& text)
    {
        QStringList texts;
        (void)QTest::qWaitFor([&] { return (texts = accessible.texts()).contains(text); }, kWait);
        return texts;
    }

    QStringList downloadedFiles() const
    {
        return QDir(downloadFolder()).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
    }
    // The search window to the front with the three photos selected.
    bool selectChosen()
    {
        if (!xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}))
            return false;
        QString geometry;
        xdotool({QStringLiteral("getwindowgeometry"), window}, &geometry);
        const auto match = QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)")).match(geometry);
        if (!match.hasMatch())
            return false;
        // A click into the grid gives it the keyboard; Home selects the first photo.
        if (!xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("--window"), window,
                      QString::number(match.captured(1).toInt() / 2), QString::number(match.captured(2).toInt() / 2)})
            || !xdotool({QStringLiteral("click"), QStringLiteral("1")}) || !key(QStringLiteral("Home")))
            return false;
        for (int i = 0; i < firstIndex; ++i)
            if (!key(QStringLiteral("Right")))
                return false;
        return key(QStringLiteral("shift+Right")) && key(QStringLiteral("shift+Right"));
    }

    void stopProgram()
    {
        if (pelorin.state() != QProcess::NotRunning) {
            pelorin.terminate();
            if (!pelorin.waitForFinished(20000)) {
                pelorin.kill();
                pelorin.waitForFinished();
            }
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X display (run under xvfb-run)");
        QVERIFY(service.start(0, true));
        QVERIFY(accessible.start());
        QVERIFY(tree.make(service.hostname(), SampleService::sampleAPIKey(), SampleService::sampleSharedSecret()));
        QVERIFY(QDir().mkpath(downloadFolder()));
    }

    void init()
    {
        stopProgram();
        QVariantMap settings = testsupport::SampleProgram::quietStart();
        settings.insert(QStringLiteral("PLPreferencesNumberOfResultsKey"), kPageSize);
        QVERIFY(testsupport::SampleProgram::writeSettings(settings));
        // Each case starts without the last case's term.
        QVERIFY(testsupport::SampleProgram::forgetWindowState());
        service.clearRequests();
        pelorin.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        pelorin.setProcessEnvironment(testsupport::AccessibleTexts::environment());
        pelorin.start(tree.program(), QStringList());
        QVERIFY2(pelorin.waitForStarted(), qPrintable(pelorin.errorString()));
        QString windows;
        QVERIFY(xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                         QStringLiteral("--pid"), QString::number(pelorin.processId()), QStringLiteral("--name"),
                         QStringLiteral("Pelorin$")},
                        &windows));
        window = windows.section(QLatin1Char('\n'), 0, 0);
        QVERIFY(!window.isEmpty());
        QVERIFY(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}));

        // A search whose page holds a downloadable photo, one that is not,
        // and a downloadable one, side by side.
        QVERIFY(key(QStringLiteral("ctrl+f")));
        QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("sample")}));
        QVERIFY(key(QStringLiteral("Return")));
        QVERIFY(QTest::qWaitFor([&] { return !searches().isEmpty(); }, kWait));
        const auto page = service.matchingPhotos(searches().first()).mid(0, kPageSize);
        chosen.clear();
        firstIndex = -1;
        for (int i = 0; i + 2 < page.size() && firstIndex < 0; ++i)
            if (page[i]->canDownload && !page[i + 1]->canDownload && page[i + 2]->canDownload
                && !imagePath(page[i], 5).isEmpty() && !imagePath(page[i + 2], 5).isEmpty()
                && !imagePath(page[i + 1], 1).isEmpty()) {
                firstIndex = i;
                chosen = page.mid(i, 3);
            }
        QVERIFY2(firstIndex >= 0, "the sample page has no downloadable, forbidden, downloadable run");
        QVERIFY(QTest::qWaitFor([&] {
            return std::all_of(page.cbegin(), page.cend(), [&](const auto* p) {
                const QString thumbnail = imagePath(p, 1);
                return thumbnail.isEmpty() || requestCount(thumbnail) > 0;
            });
        }, kWait));
        QTest::qWait(500);
        QVERIFY(selectChosen());
    }

    void cleanup()
    {
        stopProgram();
        for (const QString& file : downloadedFiles())
            QFile::remove(QDir(downloadFolder()).filePath(file));
    }

    void cleanupTestCase() { stopProgram(); }

    void downloadQueuesTheAllowedPhotosAndWarnsOnce()
    {
        const QMPhotoPtr first = asPhoto(chosen[0]), third = asPhoto(chosen[2]);
        QVERIFY(key(QStringLiteral("ctrl+d")));

        // One warning, with the several-photos text.
        QStringList alerts;
        QVERIFY(QTest::qWaitFor([&] { return !(alerts = alertWindows()).isEmpty(); }, kWait));
        QTest::qWait(700);
        alerts = alertWindows();
        QCOMPARE(alerts.size(), 1);
        const QStringList texts = textsOnceShown(QStringLiteral("Download Not Allowed"));
        const QString several = QStringLiteral("Some photos cannot be downloaded as their owners do not allow them to be "
                                               "downloaded.\n\nTo use these photos, you will need to contact their "
                                               "respective owners for permission and access to the images.");
        QVERIFY2(texts.count(several) == 1, qPrintable(texts.join(QLatin1Char('\n'))));

        // The first and the third are fetched in size 5, in that order; the
        // second never is.
        QVERIFY(QTest::qWaitFor([&] { return downloadedFiles().size() == 2; }, kWait));
        QStringList paths;
        for (const auto& request : service.requests())
            paths.append(request.path);
        const qsizetype firstAt = paths.indexOf(imagePath(chosen[0], 5));
        const qsizetype thirdAt = paths.indexOf(imagePath(chosen[2], 5));
        QVERIFY(firstAt >= 0 && thirdAt > firstAt);
        QVERIFY(!paths.contains(imagePath(chosen[1], 5)));

        // The downloads window shows both, the third on top.
        QVERIFY(!downloadsWindow().isEmpty());
        QRect firstRow, thirdRow;
        QVERIFY(QTest::qWaitFor([&] {
            firstRow = accessible.screenRectOf(first->title());
            thirdRow = accessible.screenRectOf(third->title());
            return !firstRow.isEmpty() && !thirdRow.isEmpty();
        }, kWait));
        QVERIFY2(thirdRow.top() < firstRow.top(),
                 qPrintable(QStringLiteral("third at %1, first at %2").arg(thirdRow.top()).arg(firstRow.top())));
        QVERIFY(!accessible.texts().contains(asPhoto(chosen[1])->title()));

        // Each file carries its photo's page as source and its licence notice.
        QVERIFY(QTest::qWaitFor([&] {
            const QStringList files = downloadedFiles();
            QSet<QString> sources;
            for (const QString& file : files)
                sources.insert(downloadtest::exiftool(QDir(downloadFolder()).filePath(file))
                                   .value(QStringLiteral("XMP-photoshop:Source")).toString());
            return sources == QSet<QString>{first->flickrPageURL().toString(), third->flickrPageURL().toString()};
        }, kWait));
        for (const QString& file : downloadedFiles()) {
            const QVariantMap tags = downloadtest::exiftool(QDir(downloadFolder()).filePath(file));
            const QMPhotoPtr photo =
                tags.value(QStringLiteral("XMP-photoshop:Source")).toString() == first->flickrPageURL().toString() ? first : third;
            QCOMPARE(tags.value(QStringLiteral("XMP-xmpRights:UsageTerms")).toString(),
                     PLDownloadToDiskOperation::copyrightNoticeForPhoto(photo));
        }
    }

    void tickingTheWarningsBoxSilencesIt()
    {
        QVERIFY(key(QStringLiteral("ctrl+d")));
        QStringList alerts;
        QVERIFY(QTest::qWaitFor([&] { return !(alerts = alertWindows()).isEmpty(); }, kWait));
        QTest::qWait(500);
        // From the default button the check box is next; space ticks it and
        // Return presses OK.
        QVERIFY(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), alerts.first()}));
        QVERIFY(key(QStringLiteral("Tab")) && key(QStringLiteral("space")) && key(QStringLiteral("Return")));
        QVERIFY(QTest::qWaitFor([&] { return alertWindows().isEmpty(); }, kWait));
        QVERIFY(QTest::qWaitFor([&] { return downloadedFiles().size() == 2; }, kWait));

        // Again: the two are queued once more, without a warning.
        QVERIFY(selectChosen());
        QVERIFY(key(QStringLiteral("ctrl+d")));
        QVERIFY(QTest::qWaitFor([&] { return downloadedFiles().size() == 4; }, kWait));
        QTest::qWait(700);
        QCOMPARE(alertWindows(), QStringList());
    }

    void copyPhotoURLsPutsOneLinePerPhoto()
    {
        QGuiApplication::clipboard()->clear();
        QVERIFY(key(QStringLiteral("ctrl+shift+c")));
        QStringList expected;
        for (const auto* photo : chosen)
            expected.append(asPhoto(photo)->shortURL().toString());
        QString text;
        QVERIFY(QTest::qWaitFor([&] { return !(text = QGuiApplication::clipboard()->text()).isEmpty(); }, kWait));
        QCOMPARE(text, expected.join(QLatin1Char('\n')));
        QCOMPARE(alertWindows(), QStringList());
    }
};

PELORIN_TEST_MAIN_ON_PRIVATE_SESSION(TestCommands)

#include "tst_commands.moc"
