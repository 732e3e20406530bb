// Starts the crash reporter on an empty reports folder, checks that the
// main-window callback came at once, then dies of the named signal ("mapped":
// of SIGSEGV, with a photo in the home folder mapped).
// With "answer" it instead answers the offer of the folder's reports with
// "Don't Send" inside a running application, and ends with status 7 once
// the main-window callback has come (the dialog's closing must not have
// ended the application first). With "send" it answers "Send" through the
// reporter itself while the dialog is up, to a service that cannot be
// reached, and ends with status 7 once the report's posting has failed.
// A third argument "stale-lock" first leaves the lock of the reports as an
// earlier run with the same process number would have left it.
#include "components/CrashReporter.h"

#include <QApplication>
#include <QDir>
#include <QDialog>
#include <QFile>
#include <QLockFile>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <sys/mman.h>

namespace {
struct Delegate : platform::CrashReporterDelegate {
    int calls = 0;
    void showMainApplicationWindow(platform::CrashReporter*) override { ++calls; }
};

volatile int afterCrash = 0;
volatile int* volatile nowhere = nullptr;

// Recurses until the stack runs out (the result is used, so no call is a tail call).
__attribute__((noinline)) int descend(int n)
{
    volatile char frame[512];
    frame[0] = char(n);
    return n > 0 ? descend(n + 1) + frame[0] : 0;
}

// Several threads that fault at the same moment: whichever comes first
// writes the report while the others wait for it.
__attribute__((noinline)) void crashTogether()
{
    constexpr int count = 8;
    static std::atomic<int> ready { 0 };
    std::thread threads[count];
    for (std::thread& thread : threads) {
        thread = std::thread([] {
            ready.fetch_add(1);
            while (ready.load() < count) {
            }
            *nowhere = 1;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
}

// Maps a photo of the user's, as the metadata step does, so that the crash
// report's memory map names it.
void mapPhoto()
{
    const QString folder = QDir::homePath() + QStringLiteral("/Pictures/Pelorin");
    QDir().mkpath(folder);
    QFile photo(folder + QStringLiteral("/Holiday at the lake.jpg"));
    if (!photo.open(QIODevice::ReadWrite | QIODevice::Truncate) || photo.write(QByteArray(4096, 'x')) != 4096)
        std::exit(9);
    photo.flush();
    if (::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, photo.handle(), 0) == MAP_FAILED)
        std::exit(9);
}

__attribute__((noinline)) void crashNow(const char* how)
{
    if (std::strcmp(how, "mapped") == 0)
        mapPhoto();
    if (std::strcmp(how, "threads") == 0)
        crashTogether();
    if (std::strcmp(how, "abort") == 0)
        std::abort();
    if (std::strcmp(how, "fpe") == 0)
        std::raise(SIGFPE);
    if (std::strcmp(how, "null") == 0)
        *nowhere = 1;
    if (std::strcmp(how, "overflow") == 0)
        afterCrash = descend(1);
    std::raise(SIGSEGV);
    afterCrash = 1;   // keeps this frame on the stack (no tail call)
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: desktop-crash-helper <reports folder> segv|abort|fpe|null|overflow|threads|mapped|answer|send\n");
        return 2;
    }
    QApplication app(argc, argv);
    Delegate delegate;
    auto* reporter = platform::CrashReporter::sharedCrashReporter();
    reporter->setReportsFolder(QString::fromLocal8Bit(argv[1]));
    reporter->configureWithIdentifier(QStringLiteral("0123456789abcdef0123456789abcdef"),
                                      QStringLiteral("Harkwell LLC"), &delegate);
    reporter->setAskUserDetails(true);
    if (argc > 3 && std::strcmp(argv[3], "stale-lock") == 0) {
        // A lock that an earlier run with this process's number left behind.
        const QString path = QString::fromLocal8Bit(argv[1]) + QStringLiteral("/.offer.lock");
        QByteArray contents;
        {
            QLockFile lock(path);
            if (!lock.tryLock(0))
                return 8;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                return 8;
            contents = file.readAll();
        }
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
            return 8;
    }
    if (std::strcmp(argv[2], "answer") == 0) {
        QObject::connect(reporter, &platform::CrashReporter::offeringReports, [](QDialog* dialog) {
            QMetaObject::invokeMethod(dialog, [dialog] { dialog->findChild<QPushButton*>("dontSendButton")->click(); },
                                      Qt::QueuedConnection);
        });
        QObject::connect(reporter, &platform::CrashReporter::mainWindowAllowed, [] {
            // Time enough for a quit that the dialog's closing might have asked for.
            QTimer::singleShot(300, qApp, [] { QCoreApplication::exit(7); });
        });
        QMetaObject::invokeMethod(reporter, [reporter] { reporter->start(); }, Qt::QueuedConnection);
        const int status = app.exec();
        return delegate.calls == 1 ? status : 5;
    }
    if (std::strcmp(argv[2], "send") == 0) {
        reporter->setSubmissionURL(QUrl(QStringLiteral("http://127.0.0.1:1/crash")));   // nobody listens there
        QObject::connect(reporter, &platform::CrashReporter::offeringReports, [reporter](QDialog*) {
            QMetaObject::invokeMethod(reporter, [reporter] { reporter->sendReports(QStringLiteral("direct"), QString()); },
                                      Qt::QueuedConnection);
        });
        QObject::connect(reporter, &platform::CrashReporter::reportSubmitted, [](const QString&, bool ok) {
            QCoreApplication::exit(ok ? 6 : 7);
        });
        QMetaObject::invokeMethod(reporter, [reporter] { reporter->start(); }, Qt::QueuedConnection);
        const int status = app.exec();
        return delegate.calls == 1 ? status : 5;
    }
    reporter->start();
    if (delegate.calls != 1)
        return 3;
    crashNow(argv[2]);
    return 0;
}
