// Every byte of a buffer to a blocking descriptor: the one write loop of the
// door's POSIX platform and of the kit's programs (linked into both).
#pragma once

#include <cstddef>

// Writes `count` bytes to a blocking `fd`, again after EINTR, until all are
// taken or a write fails or takes nothing. Returns how many were taken;
// *error is the failed write's errno, or 0 when a write took nothing (a
// full device), which ends the loop as a failure does.
size_t PosixWriteAll(int fd, const void* bytes, size_t count, int* error);
