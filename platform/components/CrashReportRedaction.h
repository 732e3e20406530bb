#pragma once
// What of a crash report may leave the computer. The report names every
// file that the crashed process had mapped and every library in its
// backtrace by its full path, and these paths show the user's home folder
// and the names of their photos. What the user is shown and what is sent
// keeps the program's own files (its bin/, lib/ and share/pelorin/ and the
// like, in the tree above the bin/ that the report's "Program:" line names)
// as they stand, names every other shared library by its file name alone,
// and names no other file at all; addresses, offsets and the symbolised
// backtrace stay. The report file itself keeps everything, so that it can
// still be symbolised.
#include <QString>

namespace platform {

// The report text as it may be shown and sent. Giving it its own result
// changes nothing.
QString redactedCrashReport(const QString& reportText);

} // namespace platform
