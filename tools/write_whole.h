// Writing all of a file's bytes, for both kit programs.
#pragma once

#include <cerrno>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>

// Writes every byte of `bytes` to `fd`, again after EINTR. False when a write
// fails, with errno saying why.
inline bool WriteWhole(int fd, std::string_view bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return false;
        done += static_cast<size_t>(put);
    }
    return true;
}
