// The private X server of a GUI test never outlives the test, however the
// test ends, and two of them never share a display.
#include "support/PrivateDisplay.h"

#include <QFile>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// True once the process has ended (gone, or a zombie no one reaps).
bool hasEnded(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) == "Z";
}

} // namespace

class TestPrivateDisplay : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void serverEndsWithItsTest_data()
    {
        QTest::addColumn<int>("ending");
        QTest::newRow("exit without clean-up") << 0;
        QTest::newRow("killed") << int(SIGKILL);
    }

    void serverEndsWithItsTest()
    {
        QFETCH(int, ending);
        int fds[2];
        QCOMPARE(pipe(fds), 0);
        const pid_t test = fork();
        QVERIFY(test >= 0);
        if (test == 0) {
            close(fds[0]);
            // Leaks its display on purpose: no destructor runs below.
            auto* display = new PrivateDisplay;
            const pid_t server = display->serverProcess();
            (void)!write(fds[1], &server, sizeof server);
            close(fds[1]);
            if (ending)
                raise(ending);
            _exit(0);
        }
        close(fds[1]);
        pid_t server = -1;
        const bool read = ::read(fds[0], &server, sizeof server) == sizeof server;
        close(fds[0]);
        waitpid(test, nullptr, 0);
        QVERIFY(read);
        if (server <= 0)
            QSKIP("Xvfb could not be started here");
        QTRY_VERIFY_WITH_TIMEOUT(hasEnded(server), 20000);
    }

    void parallelDisplaysDiffer()
    {
        const QByteArray given = qgetenv("DISPLAY");
        QByteArray first, second;
        {
            PrivateDisplay one;
            first = qgetenv("DISPLAY");
            PrivateDisplay two;
            second = qgetenv("DISPLAY");
            if (!one.isPrivate() || !two.isPrivate())
                QSKIP("Xvfb could not be started here");
            QVERIFY(first != second);
        }
        qputenv("DISPLAY", given);
    }
};

QTEST_APPLESS_MAIN(TestPrivateDisplay)
#include "tst_privatedisplay.moc"
