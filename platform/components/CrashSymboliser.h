#pragma once
// The crash symboliser: turns a report's raw backtrace (the addresses that
// backtrace_symbols_fd wrote) into functions, files and lines with addr2line,
// where it is installed, through the memory map written beside it. A report
// is symbolised once: the result is appended under "Symbolised backtrace:".
#include <QString>

namespace platform::CrashSymboliser {

// The symbolised backtrace, one "#N function at file:line (module+0xoffset)"
// line a frame; empty without addr2line.
QString symbolise(const QString& backtrace, const QString& maps);

// Appends the symbolised backtrace to the report file at path (replacing the
// file as a whole), unless it holds one already.
void symboliseReportFile(const QString& path);

} // namespace platform::CrashSymboliser
