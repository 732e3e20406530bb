// Async-signal-safe calls only: the code in this file runs inside the handler of a fatal signal.
#include "components/CrashSignalHandler.h"

// Everything the handler reads is prepared in prepare(); inside the handler
// only open/write/read/close/rename, clock_gettime, nanosleep,
// backtrace_symbols_fd, sigaction and raise are used, besides backtrace
// itself, whose unwinder the reporter loads before it installs the handler.
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace platform::CrashSignalHandler {

namespace {

constexpr size_t kPathCapacity = 4096;
constexpr size_t kHeaderCapacity = 4096;

char gReportPath[kPathCapacity];
char gPartialPath[kPathCapacity];
char gHeader[kHeaderCapacity];
size_t gHeaderLength = 0;
std::atomic<int> gHandling { 0 };      // lock-free, so safe in a handler
std::atomic<int> gReportWritten { 0 };
static_assert(std::atomic<int>::is_always_lock_free);

const char* signalNameFor(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

void writeAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += n;
        length -= size_t(n);
    }
}

void writeText(int fd, const char* text)
{
    writeAll(fd, text, strlen(text));
}

void writeNumber(int fd, unsigned long long value, unsigned base)
{
    char digits[32];
    int i = int(sizeof digits);
    do {
        const unsigned d = unsigned(value % base);
        digits[--i] = char(d < 10 ? '0' + d : 'a' + d - 10);
        value /= base;
    } while (value && i > 0);
    writeAll(fd, digits + i, sizeof digits - size_t(i));
}

void copyFileInto(int fd, const char* path)
{
    const int in = ::open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        writeAll(fd, buffer, size_t(n));
    }
    ::close(in);
}

bool copyToBuffer(char* buffer, size_t capacity, const char* text, size_t length)
{
    if (length + 1 > capacity)
        return false;
    memcpy(buffer, text, length);
    buffer[length] = '\0';
    return true;
}

} // namespace

bool prepare(const char* reportPath, const char* partialPath, const char* header, size_t headerLength)
{
    if (!copyToBuffer(gReportPath, kPathCapacity, reportPath, strlen(reportPath))
        || !copyToBuffer(gPartialPath, kPathCapacity, partialPath, strlen(partialPath))
        || !copyToBuffer(gHeader, kHeaderCapacity, header, headerLength))
        return false;
    gHeaderLength = headerLength;
    return true;
}

void handle(int sig, siginfo_t* info, void*)
{
    if (gHandling.exchange(1) == 0) {
        const int fd = ::open(gPartialPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            writeText(fd, "Signal: ");
            writeText(fd, signalNameFor(sig));
            writeText(fd, " (");
            writeNumber(fd, unsigned(sig), 10);
            writeText(fd, ")\nAddress: 0x");
            writeNumber(fd, reinterpret_cast<unsigned long long>(info ? info->si_addr : nullptr), 16);
            timespec now {};
            clock_gettime(CLOCK_REALTIME, &now);
            writeText(fd, "\nCrash-Time: ");
            writeNumber(fd, static_cast<unsigned long long>(now.tv_sec), 10);
            writeText(fd, "\n");
            writeAll(fd, gHeader, gHeaderLength);
            writeText(fd, "Backtrace:\n");
            void* frames[128];
            const int count = backtrace(frames, 128);
            backtrace_symbols_fd(frames, count, fd);
            writeText(fd, "Memory map:\n");
            copyFileInto(fd, "/proc/self/maps");
            ::close(fd);
            ::rename(gPartialPath, gReportPath);
        }
        gReportWritten = 1;
    } else {
        // Another thread crashed first: let it finish its report (for a
        // few seconds at most) before this signal ends the process.
        const timespec pause { 0, 10 * 1000 * 1000 };
        for (int i = 0; i < 500 && !gReportWritten; ++i)
            nanosleep(&pause, nullptr);
    }
    // Let the signal take its default action: it is blocked while this
    // handler runs and is delivered again as soon as the handler returns.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
}

} // namespace platform::CrashSignalHandler
