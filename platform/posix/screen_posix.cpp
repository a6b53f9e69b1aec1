// The local screen's bytes on their way to standard output. They are held
// and handed over when the door waits, in one write, without ever blocking:
// a screen that takes nothing (a pipe nobody reads, a terminal stopped with
// Ctrl-S) holds the door only as long as the door's waits allow, and never
// beyond the stall limit.
//
// Standard output is shared with the host, so its own flags stay as they
// are: a terminal or a pipe is opened a second time, non-blocking, for the
// door alone; a socket gets non-blocking sends; a file or another device
// never blocks and is written as it is.
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/posix/posix_internal.h"
#include "platform/posix/screen_posix.h"

namespace {

constexpr int kStallLimitMs = kStallLimitSeconds * 1000; // a screen that takes nothing this long ends the call
constexpr int kGoneGraceMs = 200;           // the end of a call whose caller hung up waits no longer
constexpr size_t kHoldBytes = 8192;         // above this the door's waits wait for the screen
constexpr size_t kPolledChunkBytes = 512;   // one write where only poll tells whether it blocks

// How bytes reach standard output without blocking.
enum class ScreenWay : uint8_t {
    Plain,  // a file, a device or a descriptor already non-blocking: write(2) as it is
    Null,   // /dev/null: taken without a write
    Own,    // the screen's own non-blocking descriptor for the same terminal or pipe
    Socket, // send(2) with MSG_DONTWAIT
    Polled, // no second descriptor could be had: poll, then a small write
};

struct ScreenState {
    bool Opened = false;          // the way has been chosen
    ScreenWay Way = ScreenWay::Plain;
    int Fd = 1;                   // where the bytes go
    bool Started = false;         // the first bytes of the run have been handed over
    bool Ended = false;           // ScreenDrain ran: later bytes are drained at once
    bool CallerGone = false;      // what that drain was told, for later bytes
    bool GaveUp = false;          // the stall limit passed: bytes are dropped from now on
    uint16_t Error = 0;           // DOS error code of a failed hand-over, for the next put
    std::string Held;             // bytes not yet taken, from HeldStart on
    size_t HeldStart = 0;
    uint64_t TookAtMs = 0;        // when the screen last took bytes, or bytes began to wait
    int StallLimitMs = kStallLimitMs;
} S;

// Picks how standard output is written, once.
void ScreenOpen()
{
    if (S.Opened)
        return;
    S.Opened = true;
    struct stat st;
    int flags = fcntl(1, F_GETFL);
    if (flags < 0 || fstat(1, &st) != 0 || S_ISREG(st.st_mode) || (flags & O_NONBLOCK))
        return; // Plain: a failing descriptor fails its write as it always has
    // /dev/null takes everything, unless it holds a closed descriptor's
    // place read-only, where every write must fail.
    if (S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3) && (flags & O_ACCMODE) != O_RDONLY) {
        S.Way = ScreenWay::Null;
        return;
    }
    if (S_ISSOCK(st.st_mode)) {
        S.Way = ScreenWay::Socket;
        return;
    }
    if (!S_ISFIFO(st.st_mode) && !isatty(1))
        return; // /dev/full and the like never block
    // A read-only descriptor must keep failing its writes: no second one.
    int fd = (flags & O_ACCMODE) == O_RDONLY
                 ? -1
                 : open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        S.Way = ScreenWay::Own;
        S.Fd = fd;
    } else {
        S.Way = ScreenWay::Polled;
    }
}

size_t HeldCount()
{
    return S.Held.size() - S.HeldStart;
}

// One write of what is held; the result and errno as write(2) gives them.
ssize_t ScreenWriteSome()
{
    const char* bytes = S.Held.data() + S.HeldStart;
    size_t count = HeldCount();
    switch (S.Way) {
    case ScreenWay::Null:
        return static_cast<ssize_t>(count);
    case ScreenWay::Socket:
        return send(1, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL);
    case ScreenWay::Polled: {
        struct pollfd p {1, POLLOUT, 0};
        if (poll(&p, 1, 0) != 1) {
            errno = EAGAIN;
            return -1;
        }
        return write(1, bytes, count < kPolledChunkBytes ? count : kPolledChunkBytes);
    }
    default:
        return write(S.Fd, bytes, count);
    }
}

void ScreenDrop()
{
    S.Held.clear();
    S.HeldStart = 0;
}

// Waits up to `milliseconds` for the screen to take more, with no break checks.
void ScreenWaitRoom(int milliseconds)
{
    struct pollfd p {S.Fd, POLLOUT, 0};
    poll(&p, 1, milliseconds);
}

} // namespace

uint16_t ScreenPut(const uint8_t* bytes, size_t count)
{
    ScreenOpen();
    if (S.Error != 0)
        return S.Error;
    if (S.GaveUp || count == 0)
        return 0;
    if (HeldCount() == 0)
        S.TookAtMs = PosixNowMs(); // the stall clock starts with the first byte that waits
    S.Held.append(reinterpret_cast<const char*>(bytes), count);
    if (S.Ended) {
        ScreenDrain(S.CallerGone);
        return S.Error;
    }
    // The first bytes go at once: a standard output that cannot be written
    // fails the run's first write, before anything else happens.
    if (!S.Started) {
        S.Started = true;
        ScreenFlush();
        return S.Error;
    }
    return 0;
}

void ScreenFlush()
{
    while (HeldCount() > 0) {
        ssize_t n = ScreenWriteSome();
        if (n > 0) {
            S.HeldStart += static_cast<size_t>(n);
            S.TookAtMs = PosixNowMs();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK)
            break;
        // The screen is gone for good: the next write reports why.
        S.Error = PosixErrorToDos(errno, PosixOp::Write);
        ScreenDrop();
    }
    if (S.HeldStart > 0 && (HeldCount() == 0 || S.HeldStart >= kHoldBytes)) {
        S.Held.erase(0, S.HeldStart);
        S.HeldStart = 0;
    }
}

size_t ScreenHeld()
{
    return HeldCount();
}

bool ScreenBacklogged()
{
    return HeldCount() > kHoldBytes;
}

bool ScreenPollFd(struct pollfd* p)
{
    if (HeldCount() == 0)
        return false;
    *p = {S.Fd, POLLOUT, 0};
    return true;
}

bool ScreenStalled(uint64_t nowMs)
{
    if (S.GaveUp || HeldCount() == 0 || nowMs - S.TookAtMs < static_cast<uint64_t>(S.StallLimitMs))
        return false;
    S.GaveUp = true;
    ScreenDrop();
    return true;
}

uint64_t ScreenStallDeadline()
{
    return S.TookAtMs + static_cast<uint64_t>(S.StallLimitMs);
}

void ScreenDrain(bool callerGone)
{
    S.Ended = true;
    // A caller who hung up stays gone: a later drain (the console's own at
    // its finish) must not give the screen the full limit again.
    S.CallerGone = S.CallerGone || callerGone;
    if (HeldCount() == 0)
        return;
    int limitMs = callerGone ? kGoneGraceMs : S.StallLimitMs;
    for (;;) {
        ScreenFlush();
        if (HeldCount() == 0 || S.GaveUp)
            return;
        uint64_t now = PosixNowMs();
        if (now - S.TookAtMs >= static_cast<uint64_t>(limitMs)) {
            S.GaveUp = true;
            ScreenDrop();
            return;
        }
        ScreenWaitRoom(static_cast<int>(S.TookAtMs + static_cast<uint64_t>(limitMs) - now));
    }
}

void ScreenReset(int stallLimitMs)
{
    if (S.Way == ScreenWay::Own)
        close(S.Fd);
    S = ScreenState{};
    S.StallLimitMs = stallLimitMs > 0 ? stallLimitMs : kStallLimitMs;
}
