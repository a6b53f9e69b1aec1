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
#include <algorithm>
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
constexpr int kOverGraceMs = 500;           // the end of any other call waits no longer for a screen that takes nothing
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
} Screen;

// Picks how standard output is written, once.
void ScreenOpen()
{
    if (Screen.Opened)
        return;
    Screen.Opened = true;
    struct stat st;
    int flags = fcntl(1, F_GETFL);
    if (flags < 0 || fstat(1, &st) != 0 || S_ISREG(st.st_mode) || (flags & O_NONBLOCK))
        return; // Plain: a failing descriptor fails its write as it always has
    // /dev/null takes everything, unless it holds a closed descriptor's
    // place read-only, where every write must fail.
    if (S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3) && (flags & O_ACCMODE) != O_RDONLY) {
        Screen.Way = ScreenWay::Null;
        return;
    }
    if (S_ISSOCK(st.st_mode)) {
        Screen.Way = ScreenWay::Socket;
        return;
    }
    if (!S_ISFIFO(st.st_mode) && !isatty(1))
        return; // /dev/full and the like never block
    // A read-only descriptor must keep failing its writes: no second one.
    int fd = (flags & O_ACCMODE) == O_RDONLY
                 ? -1
                 : open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        Screen.Way = ScreenWay::Own;
        Screen.Fd = fd;
    } else {
        Screen.Way = ScreenWay::Polled;
    }
}

size_t HeldCount()
{
    return Screen.Held.size() - Screen.HeldStart;
}

// One write of what is held; the result and errno as write(2) gives them.
ssize_t ScreenWriteSome()
{
    const char* bytes = Screen.Held.data() + Screen.HeldStart;
    size_t count = HeldCount();
    switch (Screen.Way) {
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
        return write(Screen.Fd, bytes, count);
    }
}

void ScreenDrop()
{
    Screen.Held.clear();
    Screen.HeldStart = 0;
}

// Waits up to `milliseconds` for the screen to take more, with no break checks.
void ScreenWaitRoom(int milliseconds)
{
    struct pollfd p {Screen.Fd, POLLOUT, 0};
    poll(&p, 1, milliseconds);
}

} // namespace

uint16_t ScreenPut(const uint8_t* bytes, size_t count)
{
    ScreenOpen();
    if (Screen.Error != 0)
        return Screen.Error;
    // /dev/null takes every byte as it comes: nothing to hold or time.
    if (Screen.GaveUp || count == 0 || Screen.Way == ScreenWay::Null)
        return 0;
    if (HeldCount() == 0)
        Screen.TookAtMs = PosixNowMs(); // the stall clock starts with the first byte that waits
    Screen.Held.append(reinterpret_cast<const char*>(bytes), count);
    if (Screen.Ended) {
        ScreenDrain(Screen.CallerGone);
        return Screen.Error;
    }
    // The first bytes go at once: a standard output that cannot be written
    // fails the run's first write, before anything else happens.
    if (!Screen.Started) {
        Screen.Started = true;
        ScreenFlush();
        return Screen.Error;
    }
    return 0;
}

void ScreenFlush()
{
    while (HeldCount() > 0) {
        ssize_t n = ScreenWriteSome();
        if (n > 0) {
            Screen.HeldStart += static_cast<size_t>(n);
            Screen.TookAtMs = PosixNowMs();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK)
            break;
        // The screen is gone for good: the next write reports why.
        Screen.Error = PosixErrorToDos(errno, PosixOp::Write);
        ScreenDrop();
    }
    if (Screen.HeldStart > 0 && (HeldCount() == 0 || Screen.HeldStart >= kHoldBytes)) {
        Screen.Held.erase(0, Screen.HeldStart);
        Screen.HeldStart = 0;
    }
}

size_t ScreenHeld()
{
    return HeldCount();
}

bool ScreenTakesAll()
{
    return Screen.Opened && Screen.Error == 0 && Screen.Way == ScreenWay::Null;
}

bool ScreenBacklogged()
{
    return HeldCount() > kHoldBytes;
}

bool ScreenPollFd(struct pollfd* p)
{
    if (HeldCount() == 0)
        return false;
    *p = {Screen.Fd, POLLOUT, 0};
    return true;
}

bool ScreenStalled(uint64_t nowMs)
{
    if (Screen.GaveUp || HeldCount() == 0 || nowMs - Screen.TookAtMs < static_cast<uint64_t>(Screen.StallLimitMs))
        return false;
    Screen.GaveUp = true;
    ScreenDrop();
    return true;
}

uint64_t ScreenStallDeadline()
{
    return Screen.TookAtMs + static_cast<uint64_t>(Screen.StallLimitMs);
}

void ScreenDrain(bool callerGone)
{
    Screen.Ended = true;
    // A caller who hung up stays gone: a later drain (the console's own at
    // its finish) must not give the screen the full limit again.
    Screen.CallerGone = Screen.CallerGone || callerGone;
    if (HeldCount() == 0)
        return;
    // The call is over: a screen that goes on taking bytes gets them all,
    // however slowly, but one that takes nothing (a console stopped with
    // Ctrl-S) holds the end no longer than the grace, counted from the
    // drain's start or the screen's last take, whichever is later.
    int limitMs = callerGone ? kGoneGraceMs : std::min(kOverGraceMs, Screen.StallLimitMs);
    uint64_t startedAt = PosixNowMs();
    for (;;) {
        ScreenFlush();
        if (HeldCount() == 0 || Screen.GaveUp)
            return;
        uint64_t now = PosixNowMs();
        uint64_t since = std::max(Screen.TookAtMs, startedAt);
        if (now - since >= static_cast<uint64_t>(limitMs)) {
            Screen.GaveUp = true;
            ScreenDrop();
            return;
        }
        ScreenWaitRoom(static_cast<int>(since + static_cast<uint64_t>(limitMs) - now));
    }
}

void ScreenReset(int stallLimitMs)
{
    if (Screen.Way == ScreenWay::Own)
        close(Screen.Fd);
    Screen = ScreenState{};
    Screen.StallLimitMs = stallLimitMs > 0 ? stallLimitMs : kStallLimitMs;
}
