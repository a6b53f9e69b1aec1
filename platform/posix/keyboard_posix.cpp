// The local keyboard: the door's standard input.
#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include "platform/posix/posix_internal.h"

namespace {

struct KeyboardState {
    bool Ended = false;   // end of input reached: no key will ever arrive
    bool HasKey = false;  // Key was read ahead by KeyboardPoll
    uint8_t Key = 0;
} K;

// Reads one byte if one is there within `milliseconds`; notes the end of input.
bool KeyboardFetch(int milliseconds)
{
    if (K.HasKey)
        return true;
    if (K.Ended)
        return false;
    struct pollfd p {0, POLLIN, 0};
    if (poll(&p, 1, milliseconds) <= 0)
        return false;
    ssize_t n = read(0, &K.Key, 1);
    if (n == 1)
        K.HasKey = true;
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        K.Ended = true;
    return K.HasKey;
}

} // namespace

void KeyboardStart()
{
}

void KeyboardRestore()
{
}

bool KeyboardPoll()
{
    return KeyboardFetch(0);
}

uint8_t KeyboardRead()
{
    for (;;) {
        PosixCheckBreak();
        if (KeyboardFetch(K.Ended ? -1 : 100)) {
            K.HasKey = false;
            return K.Key;
        }
        // No key will come: wait for a break to end the program.
        if (K.Ended)
            PosixWait(-1, 0, 1000);
    }
}
