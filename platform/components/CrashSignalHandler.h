#pragma once
// The crash reporter's signal handler. prepare() fills, beforehand, all that
// the handler needs (the report's paths and its header); handle() is the
// handler of the fatal signals: it writes the report (signal, address, time,
// the header, the backtrace, the process's memory map) into the partial file,
// renames it to the report's path and lets the signal take its default
// action. A second thread that crashes meanwhile waits for the first one's
// report (a few seconds at most). Only async-signal-safe calls are made.
#include <csignal>
#include <cstddef>

namespace platform::CrashSignalHandler {

inline constexpr int FatalSignals[] = { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT };

// Copies the report's paths (NUL-terminated) and header into the handler's
// own buffers; false when one does not fit, and nothing will be written then.
bool prepare(const char* reportPath, const char* partialPath, const char* header, size_t headerLength);

// The handler itself, for sigaction with SA_SIGINFO.
void handle(int sig, siginfo_t* info, void* context);

} // namespace platform::CrashSignalHandler
