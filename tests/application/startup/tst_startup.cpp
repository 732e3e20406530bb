// The real program: bin/Pelorin starts with its search window from the main
// interface resource, shows the welcome window on the first start only,
// empties its photo cache at start and deletes it at an orderly quit, quits
// with status 0 whether its window is closed, the Quit command is given or
// the session ends it, keeps one copy per session (a second start brings the
// first copy's search window back) and keeps the window's size and place
// between runs.
//
// Each test runs on a display and a session bus of its own, so typing and
// the bus name cannot meet other tests.
#include "support/PrivateBus.h"
#include "support/PrivateDisplay.h"
#include "support/ProgramUnderTest.h"

#include "foundation/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

using platform::UserDefaults;

namespace {

const QString SearchWindow = QStringLiteral("^Pelorin$");
const QString WelcomeWindow = QStringLiteral("^Welcome to Pelorin$");

QString settingsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/Pelorin/Pelorin.conf");
}

QString photoCache()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
           + QStringLiteral("/app.pelorin.Pelorin");
}

// Settings as the program will read them at its next start.
void writeSetting(const QString& key, const QVariant& value)
{
    UserDefaults store(settingsPath());
    store.setObject(value, key);
    store.synchronize();
}

QVariant readSetting(const QString& key)
{
    UserDefaults store(settingsPath());
    return store.objectForKey(key);
}

// What the program wrote to standard error besides the report of the
// commands still to come.
QByteArray unexpectedErrors(ProgramUnderTest& pelorin)
{
    QByteArrayList lines = pelorin.standardError().split('\n');
    lines.removeIf([](const QByteArray& line) {
        return line.isEmpty() || line.contains("no known responder answers action");
    });
    return lines.join('\n');
}

} // namespace

class TestStartup : public QObject {
    Q_OBJECT

    PrivateBus bus;

    // Starts the program and waits for its search window.
    bool startPelorin(ProgramUnderTest& pelorin, QString* window)
    {
        if (!pelorin.start())
            return false;
        *window = pelorin.waitForWindow(SearchWindow);
        return !window->isEmpty();
    }

    // Quits through the Quit command and checks a clean exit.
    void quitPelorin(ProgramUnderTest& pelorin, const QString& window)
    {
        QVERIFY(pelorin.key(window, QStringLiteral("ctrl+q")));
        QVERIFY2(pelorin.waitForExit(), unexpectedErrors(pelorin).constData());
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X display (run under xvfb-run)");
        QVERIFY(bus.start());
        QVERIFY2(QFileInfo(ProgramUnderTest::buildProgram()).isExecutable(),
                 qPrintable(ProgramUnderTest::buildProgram()));
    }

    void init()
    {
        // Every case starts as a first start.
        QFile::remove(settingsPath());
    }

    void startsAndQuits_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::newRow("close the window") << "ctrl+w";
        QTest::newRow("quit command") << "ctrl+q";
        QTest::newRow("terminated by the session") << "";
    }

    void startsAndQuits()
    {
        QFETCH(QString, keys);
        // The search window is the only window.
        writeSetting(QStringLiteral("PLHasShownWelcomeScreenOnce"), true);
        // Files of an earlier run in the photo cache.
        QVERIFY(QDir().mkpath(photoCache()));
        QFile stale(photoCache() + QStringLiteral("/12345_abcdef_t.jpg"));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("old thumbnail");
        stale.close();

        ProgramUnderTest pelorin;
        QString window;
        QVERIFY(startPelorin(pelorin, &window));
        QCOMPARE(ProgramUnderTest::windowName(window), QStringLiteral("Pelorin"));
        // The cache is emptied at start: there, but without the old files.
        QTRY_VERIFY(!QFileInfo::exists(stale.fileName()));
        QVERIFY(QFileInfo(photoCache()).isDir());

        if (keys.isEmpty())
            pelorin.process().terminate();   // SIGTERM
        else
            QVERIFY(pelorin.key(window, keys));
        QVERIFY2(pelorin.waitForExit(), unexpectedErrors(pelorin).constData());
        // An orderly quit leaves no photo cache.
        QVERIFY(!QFileInfo::exists(photoCache()));
        // The main interface resource wired cleanly: nothing but the
        // commands still to come lacks a responder, and no binding failed.
        const QByteArray errors = unexpectedErrors(pelorin);
        QVERIFY2(errors.isEmpty(), errors.constData());
    }

    void aStartWithoutACacheMakesNone()
    {
        QDir(photoCache()).removeRecursively();
        ProgramUnderTest pelorin;
        QString window;
        QVERIFY(startPelorin(pelorin, &window));
        QTest::qWait(500);
        QVERIFY(!QFileInfo::exists(photoCache()));
        quitPelorin(pelorin, window);
    }

    void welcomeWindowOnTheFirstStartOnly()
    {
        {
            ProgramUnderTest first;
            QString window;
            QVERIFY(startPelorin(first, &window));
            QVERIFY(!first.waitForWindow(WelcomeWindow).isEmpty());
            quitPelorin(first, window);
        }
        QCOMPARE(readSetting(QStringLiteral("PLHasShownWelcomeScreenOnce")).toBool(), true);
        {
            ProgramUnderTest second;
            QString window;
            QVERIFY(startPelorin(second, &window));
            // The welcome window would follow on the next turn of the event
            // loop: give it ample time.
            QTest::qWait(1500);
            QVERIFY(second.windows(WelcomeWindow).isEmpty());
            quitPelorin(second, window);
        }
        // Asked for at every start, it comes at every start.
        writeSetting(QStringLiteral("PLShowWelcomeScreenAtStartup"), true);
        for (int run = 0; run < 2; ++run) {
            ProgramUnderTest pelorin;
            QString window;
            QVERIFY(startPelorin(pelorin, &window));
            QVERIFY(!pelorin.waitForWindow(WelcomeWindow).isEmpty());
            quitPelorin(pelorin, window);
        }
    }

    void aSecondStartRaisesTheFirstCopy()
    {
        ProgramUnderTest first;
        QString window;
        QVERIFY(startPelorin(first, &window));

        // With the welcome window open (a first start), closing the search
        // window does not quit: the search window is put away.
        QVERIFY(!first.waitForWindow(WelcomeWindow).isEmpty());
        QVERIFY(first.key(window, QStringLiteral("ctrl+w")));
        QTRY_VERIFY(first.windows(SearchWindow).isEmpty());
        QVERIFY(first.isRunning());

        // The second copy hands over and ends at once.
        ProgramUnderTest second;
        QVERIFY(second.start());
        QVERIFY2(second.waitForExit(30000), unexpectedErrors(second).constData());
        // The first copy's search window is back, and in front.
        const QString again = first.waitForWindow(SearchWindow, 30000);
        QVERIFY(!again.isEmpty());
        QCOMPARE(first.windows(SearchWindow).size(), 1);
        QTRY_COMPARE(ProgramUnderTest::activeWindow(), again);
        QVERIFY(first.isRunning());
        // Started again while the window shows: still one copy, one window.
        QVERIFY(second.start());
        QVERIFY(second.waitForExit(30000));
        QCOMPARE(first.windows(SearchWindow).size(), 1);
        quitPelorin(first, again);
        QTRY_VERIFY(first.windows(WelcomeWindow).isEmpty());
    }

    void aStartRightAfterAQuitRuns()
    {
        // The bus lets go of a name a moment after its owner has gone: a
        // copy started in that moment must run, not hand over to no one.
        writeSetting(QStringLiteral("PLHasShownWelcomeScreenOnce"), true);
        for (int run = 0; run < 3; ++run) {
            ProgramUnderTest first;
            QString window;
            QVERIFY(startPelorin(first, &window));
            QVERIFY(first.key(window, QStringLiteral("ctrl+q")));
            QVERIFY2(first.waitForExit(), unexpectedErrors(first).constData());
            ProgramUnderTest second;
            QString again;
            QVERIFY2(startPelorin(second, &again), unexpectedErrors(second).constData());
            quitPelorin(second, again);
        }
    }

    void theWindowKeepsItsSizeAndPlace()
    {
        writeSetting(QStringLiteral("PLHasShownWelcomeScreenOnce"), true);
        QRect placed;
        {
            ProgramUnderTest pelorin;
            QString window;
            QVERIFY(startPelorin(pelorin, &window));
            QVERIFY(ProgramUnderTest::xdotool({QStringLiteral("windowsize"), QStringLiteral("--sync"), window,
                                               QStringLiteral("900"), QStringLiteral("600")}));
            QVERIFY(ProgramUnderTest::xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), window,
                                               QStringLiteral("130"), QStringLiteral("90")}));
            QTRY_COMPARE(ProgramUnderTest::windowGeometry(window).size(), QSize(900, 600));
            placed = ProgramUnderTest::windowGeometry(window);
            quitPelorin(pelorin, window);
        }
        ProgramUnderTest pelorin;
        QString window;
        QVERIFY(startPelorin(pelorin, &window));
        QTRY_COMPARE(ProgramUnderTest::windowGeometry(window), placed);
        quitPelorin(pelorin, window);
    }
};

int main(int argc, char** argv)
{
    PrivateDisplay display;
    QCoreApplication app(argc, argv);
    TestStartup test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startup.moc"
