// Writing all of a file's bytes, for both kit programs, through the
// platform's one write loop.
#pragma once

#include <cerrno>
#include <string_view>

#include "platform/posix/write_all.h"

// Writes every byte of `bytes` to `fd`, again after EINTR. False when a write
// fails or takes nothing, with errno saying why (ENOSPC for a write that
// took nothing, as a full device does).
inline bool WriteWhole(int fd, std::string_view bytes)
{
    int error = 0;
    if (PosixWriteAll(fd, bytes.data(), bytes.size(), &error) == bytes.size())
        return true;
    errno = error != 0 ? error : ENOSPC;
    return false;
}
