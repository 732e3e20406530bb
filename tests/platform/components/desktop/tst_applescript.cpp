/*
 * Runs AppleScript sources through a fake osascript placed on the PATH and checks what comes back
 * as a result or in the error map. One test takes the runner away altogether, one records the
 * arguments and standard input it receives, and a table of failing shell bodies covers how its
 * error output and ending become a message and a number.
 */
#include "foundation/AppleScript.h"
#include "support/FakeTools.h"

#include <QtTest>

using namespace platform;

class TestAppleScript : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void withoutRunnerSaysSo();
    void sourceGoesOnStandardInput();
    void runnerErrors_data();
    void runnerErrors();
};

void TestAppleScript::withoutRunnerSaysSo()
{
    QTemporaryDir empty;
    const QByteArray path = qgetenv("PATH");
    // PATH is put back before the checks, because a failed QVERIFY returns at once and would leave
    // later tests with the empty folder.
    qputenv("PATH", QFile::encodeName(empty.path()));
    QVariantMap info;
    const auto result = AppleScript("tell application \"Keynote\" to get version").executeAndReturnError(&info);
    qputenv("PATH", path);
    QVERIFY(!result);
    QCOMPARE(info.value(AppleScriptErrorKey::Number).toInt(), AppleScriptError::RunnerNotInstalled);
    QVERIFY(info.value(AppleScriptErrorKey::Message).toString().contains("osascript"));
}

void TestAppleScript::sourceGoesOnStandardInput()
{
    FakeTools tools;
    const QString stdinCopy = tools.path() + "/stdin";
    tools.install("osascript", "cat > '" + QFile::encodeName(stdinCopy) + "'; printf '6.2.1\\n'");
    // Quotes, a command substitution and a non-ASCII letter would each change if the source passed
    // through a shell or a wrong encoding.
    const QString source = QStringLiteral("set f to POSIX file \"/tmp/a \\\"b\\\" $(touch PWNED); x\"\n"
                                          "tell application \"Keynote\" to open f -- é\n");
    QVariantMap info;
    const auto result = AppleScript(source).executeAndReturnError(&info);
    QVERIFY(result);
    QCOMPARE(result->stringValue(), QStringLiteral("6.2.1"));
    // The single "-" makes osascript read its program from standard input; one entry in the list
    // also proves one run.
    QCOMPARE(tools.runs("osascript"), (QList<QStringList> { { "-l", "AppleScript", "-" } }));
    QFile copy(stdinCopy);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(copy.readAll()), source);
    QVERIFY(!QFile::exists("PWNED"));
}

void TestAppleScript::runnerErrors_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("number");
    // The bracketed number at the end of the line must come back as Number, here -1728.
    QTest::newRow("execution error")
        << QByteArray("echo \"12:20: execution error: Keynote got an error: Can't get document 1. (-1728)\" >&2; exit 1")
        << "Keynote got an error: Can't get document 1." << -1728;
    QTest::newRow("syntax error")
        << QByteArray("echo '0:5: syntax error: Expected end of line but found identifier. (-2741)' >&2; exit 1")
        << "Expected end of line but found identifier." << -2741;
    QTest::newRow("other failure") << QByteArray("echo 'something broke' >&2; exit 3") << "something broke"
                                   << int(AppleScriptError::RunnerFailed);
    // The shell kills itself, so there is neither an exit code nor error text to report.
    QTest::newRow("killed") << QByteArray("kill -9 $$") << "ended abnormally" << int(AppleScriptError::RunnerFailed);
}

void TestAppleScript::runnerErrors()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    QFETCH(int, number);
    FakeTools tools;
    // The script is read to its end first, so the failure under test is not mixed with a broken
    // pipe.
    tools.install("osascript", "cat > /dev/null; " + body);
    QVariantMap info;
    QVERIFY(!AppleScript("get version").executeAndReturnError(&info));
    QVERIFY2(info.value(AppleScriptErrorKey::Message).toString().contains(message),
             qPrintable(info.value(AppleScriptErrorKey::Message).toString()));
    QCOMPARE(info.value(AppleScriptErrorKey::Number).toInt(), number);
}

QTEST_MAIN(TestAppleScript)
#include "tst_applescript.moc"
