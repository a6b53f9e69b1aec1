// POSIX errors as DOS error codes, in one table.
#include <cerrno>

#include "platform/posix/posix_internal.h"

namespace {

// DOS hardware-error codes, reported as 150 + code.
constexpr uint16_t kHardwareBase = 150;
constexpr uint16_t kHardWriteProtect = 0x00;
constexpr uint16_t kHardUnknownUnit = 0x01;
constexpr uint16_t kHardNotReady = 0x02;
constexpr uint16_t kHardWriteFault = 0x0A;
constexpr uint16_t kHardReadFault = 0x0B;
constexpr uint16_t kHardGeneralFailure = 0x0C;

struct ErrorEntry {
    int Posix;
    uint16_t Dos;
};

constexpr ErrorEntry kErrorTable[] = {
    {ENOENT, 2},        // file not found
    {ENOTDIR, 3},       // path not found
    {ENAMETOOLONG, 3},
    {ELOOP, 3},
    {EMFILE, 4},        // too many open files
    {ENFILE, 4},
    {EACCES, 5},        // access denied
    {EPERM, 5},
    {EISDIR, 5},
    {ETXTBSY, 5},
    {EBUSY, 5},
    {EBADF, 6},         // invalid handle
    {ENOMEM, 8},        // insufficient memory
    {EINVAL, 12},       // invalid access code
    {ENOSPC, 101},      // disk write error: the disk is full
    {EDQUOT, 101},
    {EFBIG, 101},
    {EROFS, kHardwareBase + kHardWriteProtect},
    {ENXIO, kHardwareBase + kHardUnknownUnit},
    {ENODEV, kHardwareBase + kHardUnknownUnit},
    {ENOMEDIUM, kHardwareBase + kHardNotReady},
    {EPIPE, kHardwareBase + kHardWriteFault}, // the reader of standard output went away
    {ECONNRESET, kHardwareBase + kHardWriteFault},
};

} // namespace

uint16_t PosixErrorToDos(int error, PosixOp op)
{
    if (error == EIO) {
        if (op == PosixOp::Read)
            return kHardwareBase + kHardReadFault;
        if (op == PosixOp::Write)
            return kHardwareBase + kHardWriteFault;
        return kHardwareBase + kHardGeneralFailure;
    }
    for (const ErrorEntry& entry : kErrorTable)
        if (entry.Posix == error)
            return entry.Dos;
    return kHardwareBase + kHardGeneralFailure;
}
