// The one write-every-byte loop, for the door's platform and the kit alike.
#include "platform/posix/write_all.h"

#include <cerrno>
#include <sys/types.h>
#include <unistd.h>

size_t PosixWriteAll(int fd, const void* bytes, size_t count, int* error)
{
    const char* from = static_cast<const char*>(bytes);
    size_t done = 0;
    *error = 0;
    while (done < count) {
        ssize_t n = write(fd, from + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing would take nothing again: stop, as at
        // a failure, rather than ask for ever.
        if (n <= 0) {
            *error = n < 0 ? errno : 0;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}
