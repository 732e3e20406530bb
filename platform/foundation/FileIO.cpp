/*
 * Repeats write() and pread() until the whole count is transferred, retrying calls that a signal
 * interrupted.
 */
#include "foundation/FileIO.h"

#include <cerrno>
#include <unistd.h>

namespace platform::FileIO {

bool writeAll(int fd, const char* data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = EIO;   // nothing taken: no progress would follow
            return false;
        }
        // If 4 of 10 bytes were taken, the next call starts at data + 4 with 6 left.
        done += n;
    }
    return true;
}

bool readAt(int fd, char* data, qint64 offset, qint64 length)
{
    qint64 done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, data + done, size_t(length - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // End of file gives 0 and sets no errno; only a negative result does.
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace platform::FileIO
