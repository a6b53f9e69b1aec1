// The kernel's queue and the pace of the door's drain loop: how the kernel
// tells what it still holds for the caller (TIOCOUTQ, SIOCOUTQ, FIONREAD),
// the transmitter counted empty from it, and the pauses of the drain loop.
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include "platform/posix/fossil_line.h"

namespace {

constexpr int kPauseMaxMs = 1000;              // its longest: a stalled line is looked at this often

// What the kernel still holds for the caller, in its own units; 0 where it
// does not tell.
int FossilKernelQueue(const FossilLine& line)
{
    unsigned long request = 0;
    switch (line.Probe) {
    case QueueProbe::None:
        return 0;
    case QueueProbe::Tty:
        request = TIOCOUTQ;
        break;
    case QueueProbe::Socket:
        request = SIOCOUTQ;
        break;
    case QueueProbe::Pipe:
        request = FIONREAD;
        break;
    }
    int queued = 0;
    return ioctl(line.OutFd, request, &queued) == 0 && queued > 0 ? queued : 0;
}

} // namespace

// Sees how the kernel tells what it holds for the line's caller.
void FossilChooseProbe(FossilLine& line)
{
    struct stat st {};
    if (line.ModemLines)
        line.Probe = QueueProbe::Tty;
    else if (fstat(line.OutFd, &st) == 0 && S_ISSOCK(st.st_mode))
        line.Probe = QueueProbe::Socket;
    else if (S_ISFIFO(st.st_mode))
        line.Probe = QueueProbe::Pipe;
}

// True once everything handed to the kernel has reached the caller, as far
// as the kernel tells, and the kernel refuses nothing.
bool FossilDelivered(FossilLine& line)
{
    if (line.Dead)
        return true;
    if (line.Refused && FossilTxPending(line) > 0)
        return false;
    if (!line.QueueEmpty && FossilKernelQueue(line) == 0)
        line.QueueEmpty = true;
    return line.QueueEmpty;
}

// One pause of the door's drain loop: the line gets until something happens
// on it (input, a hang-up, room the kernel refused) or PauseMs pass. The
// kernel gives no sign when its queue empties, so the next pause is about
// as long as the rest takes at the rate seen, and doubles while nothing
// moves: a stalled line is looked at once a second.
void FossilPause(FossilLine& line)
{
    uint64_t sent = line.SentBytes;
    FossilWait(PosixNowMs() + static_cast<uint64_t>(line.PauseMs), DoorWaitKind::Driver);
    if (line.Dead)
        return;
    int queued = FossilKernelQueue(line);
    uint64_t now = PosixNowMs();
    if (queued == 0)
        line.QueueEmpty = true;
    bool drained = line.Queued > queued && now > line.QueuedAtMs;
    if (drained && queued > 0) {
        uint64_t rest = static_cast<uint64_t>(queued) * (now - line.QueuedAtMs) /
                        static_cast<uint64_t>(line.Queued - queued);
        line.PauseMs = static_cast<int>(rest < kPauseMinMs ? kPauseMinMs : rest > kPauseMaxMs ? kPauseMaxMs : rest);
    } else if (FossilDelivered(line)) {
        line.PauseMs = kPauseMinMs;
    } else if (!drained && line.SentBytes == sent) {
        line.PauseMs = line.PauseMs * 2 < kPauseMaxMs ? line.PauseMs * 2 : kPauseMaxMs;
    }
    line.Queued = queued > 0 ? queued : -1;
    line.QueuedAtMs = now;
}
