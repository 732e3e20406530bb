#pragma once
// Whole reads and writes on a file descriptor: the loops around read and
// write that a short transfer or an interrupted call needs, written once.
// Both leave errno as the failing call set it.
#include <QtGlobal>

namespace platform::FileIO {

// Writes all size bytes at the descriptor's position; false when a write
// fails.
bool writeAll(int fd, const char* data, qint64 size);
// Reads length bytes at offset, without moving the position; false when the
// file ends early or a read fails.
bool readAt(int fd, char* data, qint64 offset, qint64 length);

} // namespace platform::FileIO
