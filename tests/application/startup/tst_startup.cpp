// The program starts, shows its main window with the menu bar from the main
// interface resource, and quits with status 0, whether its window is closed
// the Quit command is given or the session ends it.
#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

class TestStartup : public QObject {
    Q_OBJECT

    QString program() const { return QCoreApplication::applicationDirPath() + QStringLiteral("/Pelorin"); }

    // Runs xdotool; false when it does not succeed. Its standard output
    // (trimmed) goes to output.
    static bool xdotool(const QStringList& arguments, QString* output = nullptr)
    {
        QProcess process;
        process.start(QStringLiteral("xdotool"), arguments);
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0) {
            process.kill();
            process.waitForFinished();
            qWarning() << "xdotool" << arguments << "failed:" << process.readAllStandardError();
            return false;
        }
        if (output)
            *output = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
        return true;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X display (run under xvfb-run)");
        QVERIFY2(QFileInfo(program()).isExecutable(), qPrintable(program()));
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
        QProcess pelorin;
        pelorin.setProcessChannelMode(QProcess::SeparateChannels);
        pelorin.start(program(), QStringList());
        QVERIFY2(pelorin.waitForStarted(), qPrintable(pelorin.errorString()));

        // The main window of this process, titled "Pelorin", appears.
        const QString pid = QString::number(pelorin.processId());
        QString windows;
        QVERIFY(xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                         QStringLiteral("--pid"), pid, QStringLiteral("--name"), QStringLiteral("^Pelorin$")},
                        &windows));
        const QString window = windows.section(QLatin1Char('\n'), 0, 0);
        QVERIFY2(!window.isEmpty(), pelorin.readAllStandardError().constData());
        QCOMPARE(pelorin.state(), QProcess::Running);
        QString name;
        QVERIFY(xdotool({QStringLiteral("getwindowname"), window}, &name));
        QCOMPARE(name, QStringLiteral("Pelorin"));

        if (keys.isEmpty()) {
            pelorin.terminate();   // SIGTERM
        } else {
            QVERIFY(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}));
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys}));
        }

        QVERIFY2(pelorin.waitForFinished(60000), "Pelorin did not quit");
        QCOMPARE(pelorin.exitStatus(), QProcess::NormalExit);
        QCOMPARE(pelorin.exitCode(), 0);
        // The main interface resource wired cleanly.
        const QByteArray errors = pelorin.readAllStandardError();
        QVERIFY2(!errors.contains("NibLoader"), errors.constData());
        QVERIFY2(!errors.contains("Binding"), errors.constData());
        QVERIFY2(!errors.contains("pelorin.platform.nib"), errors.constData());
        QVERIFY2(!errors.contains("pelorin.platform.binding"), errors.constData());
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
