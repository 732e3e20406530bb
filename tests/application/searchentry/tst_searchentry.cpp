// The other ways into a search, on the real program (bin/Pelorin with its
// real interface resources) against the sample service, in a display and a
// session bus of the test's own: another program's "search" action on the
// bus searches in the running copy and starts Pelorin when it does not run
// (D-Bus activation through a service file); a restart searches the last
// term again, with the window where it stood; with the toolbar hidden,
// Ctrl+F opens the search sheet, which searches.
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrlQuery>

#include "SampleService.h"
#include "foundation/Bundle.h"
#include "support/PrivateBus.h"
#include "support/PrivateDisplay.h"
#include "support/SampleRequests.h"
#include "support/ProgramUnderTest.h"
#include "support/SampleProgram.h"

#include <csignal>

using sampleservice::SampleService;

namespace {

constexpr int kWait = 30000;

// The folder the test's session bus starts services from.
QString serviceFolder;

struct Reply {
    bool ok = false;
    QString output;
    QString error;
};

Reply gdbus(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("gdbus"), arguments);
    Reply reply;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        reply.error = QStringLiteral("gdbus did not answer");
        return reply;
    }
    reply.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    reply.output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    reply.error = QString::fromUtf8(process.readAllStandardError()).trimmed();
    return reply;
}

QString identifier()
{
    return platform::Bundle::mainBundle().bundleIdentifier();
}

QString objectPath()
{
    return QLatin1Char('/') + identifier().replace(QLatin1Char('.'), QLatin1Char('/'));
}

// Another program's "search" action, its parameter in GVariant text form.
Reply activateSearch(const QString& parameter)
{
    return gdbus({QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"), identifier(),
                  QStringLiteral("--object-path"), objectPath(), QStringLiteral("--method"),
                  QStringLiteral("org.freedesktop.Application.ActivateAction"), QStringLiteral("search"), parameter,
                  QStringLiteral("{}")});
}

Reply busCall(const QString& method, const QStringList& arguments = {})
{
    return gdbus(QStringList{QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                             QStringLiteral("org.freedesktop.DBus"), QStringLiteral("--object-path"),
                             QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("--method"),
                             QStringLiteral("org.freedesktop.DBus.") + method}
                 + arguments);
}

// The process that owns Pelorin's name on the bus, or 0.
qint64 nameOwner()
{
    const Reply reply = busCall(QStringLiteral("GetConnectionUnixProcessID"), {identifier()});
    const auto match = QRegularExpression(QStringLiteral("uint32 (\\d+)")).match(reply.output);
    return reply.ok && match.hasMatch() ? match.captured(1).toLongLong() : 0;
}

QString windowOfProcess(qint64 pid, const QString& nameRegex)
{
    QString found;
    QTest::qWaitFor([&] {
        return ProgramUnderTest::xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                                          QStringLiteral("--pid"), QString::number(pid), QStringLiteral("--name"),
                                          nameRegex},
                                         &found, 10000)
               && !found.isEmpty();
    }, kWait);
    return found.section(QLatin1Char('\n'), 0, 0);
}

} // namespace

class TestSearchEntry : public QObject {
    Q_OBJECT

    SampleService service;
    testsupport::SampleProgram tree;

    QList<QUrlQuery> searches() const { return testsupport::photoSearchesOf(service); }
    bool waitForSearches(int count) const
    {
        return QTest::qWaitFor([&] { return searches().size() >= count; }, kWait);
    }
    // Pelorin, started as a user starts it; its search window.
    bool startPelorin(ProgramUnderTest& pelorin, QString* window)
    {
        if (!pelorin.start())
            return false;
        *window = pelorin.waitForWindow(QStringLiteral("Pelorin$"));
        return !window->isEmpty();
    }
    // Quits Pelorin through its Quit command and waits until it has gone.
    static bool quit(ProgramUnderTest& pelorin, const QString& window)
    {
        if (pelorin.key(window, QStringLiteral("ctrl+q")) && pelorin.waitForExit(kWait))
            return true;
        qWarning().noquote() << "Pelorin did not quit:" << pelorin.standardError();
        return false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X display (run under xvfb-run)");
        QVERIFY2(!serviceFolder.isEmpty(), "no private session bus");
        QVERIFY(service.start(0, true));
        QVERIFY(tree.make(service.hostname(), SampleService::sampleAPIKey(), SampleService::sampleSharedSecret()));
        // Pelorin's service file, as the program tree ships it, for the
        // sample service's copy of the program.
        QFile file(serviceFolder + QLatin1Char('/') + identifier() + QStringLiteral(".service"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2\n").arg(identifier(), tree.program()).toUtf8());
        file.close();
        const Reply reloaded = busCall(QStringLiteral("ReloadConfig"));
        QVERIFY2(reloaded.ok, qPrintable(reloaded.error));
    }

    void init()
    {
        QVariantMap settings = testsupport::SampleProgram::quietStart();
        settings.insert(QStringLiteral("PLPreferencesNumberOfResultsKey"), 20);
        settings.insert(QStringLiteral("PLToolbarShown"), true);
        // Whatever a term finds, no result alert stands in the way of Quit.
        settings.insert(QStringLiteral("PLSuppressNoResultsAlertPreferenceKey"), true);
        settings.insert(QStringLiteral("PLSuppressNoMoreResultsAlertPreferenceKey"), true);
        QVERIFY(testsupport::SampleProgram::writeSettings(settings));
        QVERIFY(testsupport::SampleProgram::forgetWindowState());
        service.clearRequests();
    }

    void cleanup()
    {
        // A copy the bus started ends here.
        if (const qint64 pid = nameOwner()) {
            ::kill(pid_t(pid), SIGTERM);
            QTest::qWaitFor([] { return nameOwner() == 0; }, kWait);
        }
    }

    void theSearchActionSearchesInTheRunningCopy()
    {
        ProgramUnderTest pelorin(tree.program());
        QString window;
        QVERIFY(startPelorin(pelorin, &window));
        QTRY_COMPARE_WITH_TIMEOUT(nameOwner(), pelorin.processId(), kWait);

        const Reply reply = activateSearch(QStringLiteral("[<'white cliffs'>]"));
        QVERIFY2(reply.ok, qPrintable(reply.error));
        QVERIFY(waitForSearches(1));
        QCOMPARE(searches().first().queryItemValue(QStringLiteral("text")), QStringLiteral("white cliffs"));
        QCOMPARE(searches().first().queryItemValue(QStringLiteral("page")), QStringLiteral("1"));
        // Still the one copy.
        QCOMPARE(nameOwner(), pelorin.processId());
        QVERIFY(pelorin.isRunning());

        // A parameter that is no string, or none: the caller hears why, and
        // nothing is searched.
        for (const QString& parameter : {QStringLiteral("[<42>]"), QStringLiteral("@av []"),
                                         QStringLiteral("[<['white cliffs']>]")}) {
            const Reply refused = activateSearch(parameter);
            QVERIFY2(!refused.ok, qPrintable(parameter));
            QVERIFY2(refused.error.contains(QStringLiteral("Error: couldn't search.")), qPrintable(refused.error));
        }
        QTest::qWait(500);
        QCOMPARE(searches().size(), 1);
        QVERIFY(pelorin.isRunning());
        QVERIFY(quit(pelorin, window));
    }

    void theSearchActionStartsPelorin()
    {
        QCOMPARE(nameOwner(), 0);
        const Reply reply = activateSearch(QStringLiteral("[<'lighthouse'>]"));
        QVERIFY2(reply.ok, qPrintable(reply.error));
        QVERIFY(waitForSearches(1));
        QCOMPARE(searches().first().queryItemValue(QStringLiteral("text")), QStringLiteral("lighthouse"));
        QCOMPARE(searches().first().queryItemValue(QStringLiteral("page")), QStringLiteral("1"));
        const qint64 pid = nameOwner();
        QVERIFY(pid > 0);
        QVERIFY(!windowOfProcess(pid, QStringLiteral("Pelorin$")).isEmpty());
    }

    void aRestartSearchesTheLastTermAgain()
    {
        QRect frame;
        {
            ProgramUnderTest pelorin(tree.program());
            QString window;
            QVERIFY(startPelorin(pelorin, &window));
            QVERIFY(ProgramUnderTest::xdotool({QStringLiteral("windowsize"), QStringLiteral("--sync"), window,
                                               QStringLiteral("900"), QStringLiteral("640")}));
            QVERIFY(ProgramUnderTest::xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), window,
                                               QStringLiteral("140"), QStringLiteral("90")}));
            QVERIFY(pelorin.key(window, QStringLiteral("ctrl+f")));
            QVERIFY(pelorin.type(window, QStringLiteral("harbour seals")));
            QVERIFY(pelorin.key(window, QStringLiteral("Return")));
            QVERIFY(waitForSearches(1));
            QCOMPARE(searches().first().queryItemValue(QStringLiteral("text")), QStringLiteral("harbour seals"));
            frame = ProgramUnderTest::windowGeometry(window);
            QCOMPARE(frame.size(), QSize(900, 640));
            QVERIFY(quit(pelorin, window));
        }

        service.clearRequests();
        ProgramUnderTest pelorin(tree.program());
        QString window;
        QVERIFY(startPelorin(pelorin, &window));
        QVERIFY(waitForSearches(1));
        const QUrlQuery again = searches().first();
        QCOMPARE(again.queryItemValue(QStringLiteral("text")), QStringLiteral("harbour seals"));
        QCOMPARE(again.queryItemValue(QStringLiteral("page")), QStringLiteral("1"));
        QCOMPARE(ProgramUnderTest::windowGeometry(window), frame);
        QVERIFY(quit(pelorin, window));
    }

    void findOpensTheSearchSheetWhileTheToolbarIsHidden()
    {
        QVERIFY(testsupport::SampleProgram::writeSettings({{QStringLiteral("PLToolbarShown"), false}}));
        ProgramUnderTest pelorin(tree.program());
        QString window;
        QVERIFY(startPelorin(pelorin, &window));
        QVERIFY(pelorin.windows(QStringLiteral("^Search$")).isEmpty());
        QVERIFY(pelorin.key(window, QStringLiteral("ctrl+f")));
        const QString sheet = pelorin.waitForWindow(QStringLiteral("^Search$"), kWait);
        QVERIFY(!sheet.isEmpty());
        QVERIFY(pelorin.type(sheet, QStringLiteral("kelp forest")));
        QVERIFY(pelorin.key(sheet, QStringLiteral("Return")));
        QVERIFY(waitForSearches(1));
        QCOMPARE(searches().first().queryItemValue(QStringLiteral("text")), QStringLiteral("kelp forest"));
        QTRY_VERIFY_WITH_TIMEOUT(pelorin.windows(QStringLiteral("^Search$")).isEmpty(), kWait);
        QVERIFY(quit(pelorin, window));
    }
};

int main(int argc, char** argv)
{
    PrivateDisplay display;
    // Pelorin's name and its activation live on a session bus of the test's
    // own, which starts services from a folder of the test's own.
    QTemporaryDir services;
    PrivateBus bus;
    if (services.isValid() && bus.start(services.path()))
        serviceFolder = services.path();
    QApplication app(argc, argv);
    TestSearchEntry test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_searchentry.moc"
