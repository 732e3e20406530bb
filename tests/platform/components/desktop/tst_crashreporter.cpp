#include "components/CrashReporter.h"
#include "components/CrashReportRedaction.h"
#include "components/CrashReporterDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QLineEdit>
#include <QLockFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace platform;

namespace {
struct Delegate : CrashReporterDelegate {
    int calls = 0;
    bool dialogOpenDuringCall = false;
    QPointer<QDialog> dialog;
    void showMainApplicationWindow(CrashReporter*) override
    {
        ++calls;
        dialogOpenDuringCall = dialog && dialog->isVisible();
    }
};
} // namespace

class TestCrashReporter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void crashWritesReport_data();
    void crashWritesReport();
    void nextStartOffersAndSends();
    void answeringDoesNotEndTheApplication();
    void sendingWhileTheOfferIsUpKeepsAnUnsentReport();
    void aSecondCopyLeavesTheReportsToTheFirst();
    void shownAndSentReportsNameOnlyTheProgramsOwnFiles();
    void redaction();

private:
    QTemporaryDir folder_;
};

void TestCrashReporter::crashWritesReport_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("signalName");
    QTest::newRow("segv") << "segv" << "SIGSEGV";
    QTest::newRow("abort") << "abort" << "SIGABRT";
    QTest::newRow("null pointer") << "null" << "SIGSEGV";
    QTest::newRow("stack overflow") << "overflow" << "SIGSEGV";
    QTest::newRow("threads at once") << "threads" << "SIGSEGV";
}

// A child process starts the reporter (whose main-window callback must come
// at once, there being no report yet), then dies; its report is complete.
void TestCrashReporter::crashWritesReport()
{
    QFETCH(QString, how);
    QFETCH(QString, signalName);
    QTemporaryDir own;
    QProcess child;
    child.start(QStringLiteral(CRASH_HELPER), { own.path(), how });
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);   // the default action followed

    const QStringList reports = QDir(own.path()).entryList({ "*.crash" }, QDir::Files);
    QCOMPARE(reports.size(), 1);
    QVERIFY(QDir(own.path()).entryList({ "*.partial" }, QDir::Files).isEmpty());
    const CrashReport report = CrashReporter::readReport(own.filePath(reports.first()));
    QCOMPARE(report.signalName, signalName);
    QCOMPARE(report.version, QStringLiteral("1.0.0"));
    QVERIFY(!report.crashTime.isEmpty());
    QVERIFY(report.text.contains("Identifier: 0123456789abcdef0123456789abcdef"));
    QVERIFY(report.text.contains("Backtrace:\n"));
    QVERIFY(report.text.contains("desktop-crash-helper"));
    // Moved into the shared folder that the next start finds.
    QVERIFY(QFile::rename(own.filePath(reports.first()), folder_.filePath(reports.first())));
}

void TestCrashReporter::nextStartOffersAndSends()
{
    QHttpServer server;
    QList<QByteArray> bodies;
    bool refuse = false;
    server.route("/crash", QHttpServerRequest::Method::Post, [&bodies, &refuse](const QHttpServerRequest& request) {
        bodies.append(request.body());
        return QHttpServerResponse(refuse ? QHttpServerResponse::StatusCode::InternalServerError
                                          : QHttpServerResponse::StatusCode::Ok);
    });
    const quint16 port = server.listen(QHostAddress::LocalHost);
    QVERIFY(port != 0);

    Delegate delegate;
    auto* reporter = CrashReporter::sharedCrashReporter();
    reporter->setReportsFolder(folder_.path());
    reporter->setSubmissionURL(QUrl(QStringLiteral("http://127.0.0.1:%1/crash").arg(port)));
    reporter->configureWithIdentifier(QStringLiteral("0123456789abcdef0123456789abcdef"),
                                      QStringLiteral("Harkwell LLC"), &delegate);
    reporter->setAskUserDetails(true);
    QCOMPARE(reporter->pendingReports().size(), 5);

    QPointer<QDialog> dialog;
    connect(reporter, &CrashReporter::offeringReports, this, [&](QDialog* d) { dialog = d; delegate.dialog = d; });
    QSignalSpy submitted(reporter, &CrashReporter::reportSubmitted);
    reporter->start();
    QVERIFY(dialog);
    QCOMPARE(delegate.calls, 0);   // the window waits for the user's answer

    // The backtrace was symbolised with the helper's own function names.
    const QList<CrashReport> pending = reporter->pendingReports();
    QStringList symbolised;
    for (const CrashReport& report : pending) {
        QVERIFY(report.text.contains("Symbolised backtrace:\n"));
        symbolised << report.text.section("Symbolised backtrace:\n", 1);
    }
    QVERIFY2(symbolised.join("").contains("crashNow("), qPrintable(symbolised.join("")));
    QVERIFY(symbolised.join("").contains("descend("));        // the stack overflow was reported too
    QVERIFY(symbolised.join("").contains("CrashHelper.cpp:"));  // with file and line
    QVERIFY(dialog->findChild<QPlainTextEdit*>("reportText")->toPlainText().contains("Signal: SIG"));

    dialog->findChild<QPlainTextEdit*>("descriptionField")->setPlainText("I clicked \"Download\"");
    dialog->findChild<QLineEdit*>("contactField")->setText("user@example.org");
    dialog->findChild<QPushButton*>("sendButton")->click();
    QCOMPARE(delegate.calls, 1);
    QVERIFY(!delegate.dialogOpenDuringCall);

    QTRY_COMPARE(submitted.size(), 5);
    for (const auto& arguments : submitted)
        QVERIFY(arguments.at(1).toBool());
    QCOMPARE(bodies.size(), 5);
    // What was sent is what the dialog showed: no folder of other files.
    QVERIFY(!dialog || !dialog->findChild<QPlainTextEdit*>("reportText")->toPlainText().contains("/usr/lib/"));
    for (const QByteArray& body : bodies) {
        QVERIFY(!body.contains("/usr/lib/"));
        QVERIFY(body.contains("I clicked \"Download\""));
        QVERIFY(body.contains("user@example.org"));
        QVERIFY(body.contains("Harkwell LLC"));
        QVERIFY(body.contains("Backtrace:"));
    }
    QVERIFY(bodies.join().contains("SIGSEGV") && bodies.join().contains("SIGABRT"));
    QVERIFY(reporter->pendingReports().isEmpty());

    reporter->start();   // once per launch
    QCOMPARE(delegate.calls, 1);

    // A report the service refuses stays for the next start.
    auto writeReport = [this](const QString& name) {
        QFile file(folder_.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Signal: SIGBUS (7)\nVersion: 1.0.0\nCrash-Time: 1700000000\nBacktrace:\n");
    };
    writeReport("20260101-000000-1.crash");
    refuse = true;
    reporter->sendReports(QString(), QString());
    QTRY_COMPARE(submitted.size(), 6);
    QVERIFY(!submitted.last().at(1).toBool());
    QCOMPARE(reporter->pendingReports().size(), 1);
    QCOMPARE(reporter->pendingReports().first().crashTime, QStringLiteral("2023-11-14T22:13:20Z"));

    // Declined: kept as a copy that is no longer offered, or deleted.
    reporter->declineReports(true);
    QVERIFY(reporter->pendingReports().isEmpty());
    QVERIFY(QFile::exists(folder_.filePath("20260101-000000-1.crash.kept")));
    writeReport("20260101-000000-2.crash");
    reporter->declineReports(false);
    QVERIFY(reporter->pendingReports().isEmpty());
    QVERIFY(!QFile::exists(folder_.filePath("20260101-000000-2.crash")));
    QCOMPARE(delegate.calls, 1);
}

// In a running application whose only window is the offer, answering it
// leads to the main-window callback, not to the end of the application.
void TestCrashReporter::answeringDoesNotEndTheApplication()
{
    QTemporaryDir own;
    QFile report(own.filePath("20260101-000000-9.crash"));
    QVERIFY(report.open(QIODevice::WriteOnly));
    report.write("Signal: SIGILL (4)\nVersion: 1.0.0\nCrash-Time: 1700000000\nBacktrace:\n");
    report.close();
    QProcess child;
    child.start(QStringLiteral(CRASH_HELPER), { own.path(), "answer" });
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 7);
    // No address to send to: the dialog keeps a copy unless told otherwise.
    QVERIFY(!QFile::exists(report.fileName()));
    QVERIFY(QFile::exists(report.fileName() + ".kept"));
}

// Sending through the reporter while its dialog is still up closes the
// dialog; that closing is no second answer that deletes the report whose
// posting then fails.
void TestCrashReporter::sendingWhileTheOfferIsUpKeepsAnUnsentReport()
{
    QTemporaryDir own;
    QFile report(own.filePath("20260101-000000-8.crash"));
    QVERIFY(report.open(QIODevice::WriteOnly));
    report.write("Signal: SIGBUS (7)\nVersion: 1.0.0\nCrash-Time: 1700000000\nBacktrace:\n");
    report.close();
    QProcess child;
    child.start(QStringLiteral(CRASH_HELPER), { own.path(), "send" });
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 7);
    QVERIFY(QFile::exists(report.fileName()));   // still offered at the next start
}

// While one copy of the program holds the reports, a second one started
// meanwhile offers nothing (it would send them twice) and goes on at once.
void TestCrashReporter::aSecondCopyLeavesTheReportsToTheFirst()
{
    QTemporaryDir own;
    QFile report(own.filePath("20260101-000000-7.crash"));
    QVERIFY(report.open(QIODevice::WriteOnly));
    report.write("Signal: SIGBUS (7)\nVersion: 1.0.0\nCrash-Time: 1700000000\nBacktrace:\n");
    report.close();
    QFile partial(own.filePath("20260101-000000-6.crash.partial"));   // another copy's crash, being written
    QVERIFY(partial.open(QIODevice::WriteOnly));
    partial.close();
    {
        QLockFile first(own.filePath(".offer.lock"));
        QVERIFY(first.tryLock(0));
        QProcess child;
        child.start(QStringLiteral(CRASH_HELPER), { own.path(), "answer" });
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 7);   // the main-window callback came without an offer
        QVERIFY(QFile::exists(report.fileName()));
        QVERIFY(QFile::exists(partial.fileName()));
    }
    // Once the first copy has ended, the next start offers the report, also
    // when it runs under the number of the copy that left the lock.
    QProcess child;
    child.start(QStringLiteral(CRASH_HELPER), { own.path(), "answer", "stale-lock" });
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitCode(), 7);
    QVERIFY(!QFile::exists(report.fileName()));
    QVERIFY(QFile::exists(report.fileName() + ".kept"));
}

// A crash while a photo of the user's is mapped: the report that is shown
// and sent keeps the program's own files, names the system's libraries by
// their file names and the photo not at all; the file itself still has all
// of it, for the symboliser.
void TestCrashReporter::shownAndSentReportsNameOnlyTheProgramsOwnFiles()
{
    QTemporaryDir own;
    QTemporaryDir home;   // outside the program's tree, as a user's is
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    child.setProcessEnvironment(environment);
    child.start(QStringLiteral(CRASH_HELPER), { own.path(), "mapped" });
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    const QStringList reports = QDir(own.path()).entryList({ "*.crash" }, QDir::Files);
    QCOMPARE(reports.size(), 1);
    const QString path = own.filePath(reports.first());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString raw = QString::fromUtf8(file.readAll());
    QVERIFY(raw.contains(home.path() + "/Pictures/Pelorin/Holiday at the lake.jpg"));

    const QString text = CrashReporter::readReport(path).text;
    QVERIFY(!text.contains("Holiday at the lake"));
    QVERIFY(!text.contains(home.path()));
    QVERIFY(!text.contains("/usr/lib/"));
    const QString helper = QFileInfo(QStringLiteral(CRASH_HELPER)).canonicalFilePath();
    const QString platformLibrary
        = QFileInfo(QFileInfo(helper).absolutePath() + "/../lib/libPelorinPlatform.so.1").canonicalFilePath();
    QVERIFY(!platformLibrary.isEmpty());
    const QString map = text.section("Memory map:\n", 1).section("Symbolised backtrace:\n", 0, 0);
    QVERIFY2(map.contains(QRegularExpression("\\s" + QRegularExpression::escape(helper) + "\n")), qPrintable(map));
    QVERIFY(map.contains(QRegularExpression("\\s" + QRegularExpression::escape(platformLibrary) + "\n")));
    QVERIFY(map.contains(QRegularExpression("\\slibQt6Core\\.so\\.6[0-9.]*\n")));
    QVERIFY(map.contains("[stack]"));
    // The backtrace keeps its addresses.
    QVERIFY(text.section("Backtrace:\n", 1).section("Memory map:\n", 0, 0).contains("[0x"));
    QVERIFY(!CrashReporter::readReport(path).text.isEmpty());
    QCOMPARE(redactedCrashReport(text), text);
}

void TestCrashReporter::redaction()
{
    const QString report = QStringLiteral(
        "Signal: SIGSEGV (11)\n"
        "Program: /home/alice/Apps/Pelorin/bin/Pelorin\n"
        "Version: 1.0.0\n"
        "Backtrace:\n"
        "/home/alice/Apps/Pelorin/lib/libPelorinPlatform.so.1(+0x1234)[0x7f0000001234]\n"
        "/usr/lib/x86_64-linux-gnu/libQt6Core.so.6(_ZN7QObject5eventEP6QEvent+0x10)[0x7f0000005678]\n"
        "/home/alice/My (old) plug-ins/libplug.so(+0x10)[0x7f0000009999]\n"
        "/home/alice/.local/share/Pelorin/jit-code(+0x10)[0x7f0000009999]\n"
        "[0x7f00000000ff]\n"
        "Memory map:\n"
        "55000000-55001000 r-xp 00000000 08:01 1234       /home/alice/Apps/Pelorin/bin/Pelorin\n"
        "55001000-55002000 r--p 00000000 08:01 1234       /home/alice/Apps/Pelorin/share/pelorin/Pelorin.rcc\n"
        "7f000000-7f010000 r-xp 00000000 08:01 1235       /usr/lib/x86_64-linux-gnu/libQt6Core.so.6.4.2\n"
        "7f020000-7f030000 r--s 00000000 08:01 1236       /home/alice/Pictures/Pelorin/Holiday at the lake.jpg\n"
        "7f030000-7f040000 r--s 00000000 08:01 1236       /home/alice/Apps/Pelorin/Holiday.jpg\n"
        "7f040000-7f050000 r--p 00000000 08:01 1237       /usr/lib/locale/locale-archive\n"
        "7f060000-7f070000 rw-p 00000000 00:00 0          [heap]\n"
        "7f080000-7f090000 rw-p 00000000 00:00 0 \n"
        "7f090000-7f0a0000 rw-s 00000000 00:01 99         /memfd:wayland-shm (deleted)\n"
        "7f0a0000-7f0b0000 r-xp 00000000 08:01 1238       /home/alice/Apps/Pelorin/lib/../../evil/libx.so (deleted)\n"
        "Symbolised backtrace:\n"
        "# 0 crash() at /src/Crash.cpp:55 (Pelorin+0x1234)\n");
    const QString expected = QStringLiteral(
        "Signal: SIGSEGV (11)\n"
        "Program: /home/alice/Apps/Pelorin/bin/Pelorin\n"
        "Version: 1.0.0\n"
        "Backtrace:\n"
        "/home/alice/Apps/Pelorin/lib/libPelorinPlatform.so.1(+0x1234)[0x7f0000001234]\n"
        "libQt6Core.so.6(_ZN7QObject5eventEP6QEvent+0x10)[0x7f0000005678]\n"
        "libplug.so(+0x10)[0x7f0000009999]\n"
        "(+0x10)[0x7f0000009999]\n"
        "[0x7f00000000ff]\n"
        "Memory map:\n"
        "55000000-55001000 r-xp 00000000 08:01 1234       /home/alice/Apps/Pelorin/bin/Pelorin\n"
        "55001000-55002000 r--p 00000000 08:01 1234       /home/alice/Apps/Pelorin/share/pelorin/Pelorin.rcc\n"
        "7f000000-7f010000 r-xp 00000000 08:01 1235       libQt6Core.so.6.4.2\n"
        "7f020000-7f030000 r--s 00000000 08:01 1236\n"
        "7f030000-7f040000 r--s 00000000 08:01 1236\n"
        "7f040000-7f050000 r--p 00000000 08:01 1237\n"
        "7f060000-7f070000 rw-p 00000000 00:00 0          [heap]\n"
        "7f080000-7f090000 rw-p 00000000 00:00 0\n"
        "7f090000-7f0a0000 rw-s 00000000 00:01 99\n"
        "7f0a0000-7f0b0000 r-xp 00000000 08:01 1238       libx.so (deleted)\n"
        "Symbolised backtrace:\n"
        "# 0 crash() at /src/Crash.cpp:55 (Pelorin+0x1234)\n");
    QCOMPARE(redactedCrashReport(report), expected);
    QCOMPARE(redactedCrashReport(expected), expected);
}

QTEST_MAIN(TestCrashReporter)
#include "tst_crashreporter.moc"
