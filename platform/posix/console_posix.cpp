// The local screen: the door's standard output.
#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include "platform/posix/posix_internal.h"

namespace {

struct ConsoleState {
    bool Chosen = false;
    bool Discard = false; // no local screen
} C;

void ConsoleChoose()
{
    if (C.Chosen)
        return;
    C.Chosen = true;
    C.Discard = PosixSetting("STATDOOR_LOCAL") == "none";
}

uint16_t ConsoleWriteRaw(const uint8_t* bytes, size_t count, size_t* done)
{
    *done = 0;
    while (*done < count) {
        ssize_t n = write(1, bytes + *done, count - *done);
        if (n < 0 && errno == EINTR) {
            PosixCheckBreak();
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            PosixWait(1, POLLOUT, 100);
            continue;
        }
        if (n < 0)
            return PosixErrorToDos(errno, PosixOp::Write);
        if (n == 0)
            break;
        *done += static_cast<size_t>(n);
    }
    return 0;
}

} // namespace

bool ConsoleDiscards()
{
    ConsoleChoose();
    return C.Discard;
}

uint16_t ConsoleWrite(const uint8_t* bytes, size_t count, uint16_t* transferred)
{
    ConsoleChoose();
    if (C.Discard) {
        *transferred = static_cast<uint16_t>(count);
        return 0;
    }
    size_t done = 0;
    uint16_t error = ConsoleWriteRaw(bytes, count, &done);
    *transferred = static_cast<uint16_t>(done);
    return error;
}

void ConsoleEcho(uint8_t ch)
{
    uint16_t transferred = 0;
    ConsoleWrite(&ch, 1, &transferred);
}
