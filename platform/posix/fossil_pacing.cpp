// The kernel's queue and the pace of the door's drain loop: how the kernel
// tells what it still holds for the caller (TIOCOUTQ, SIOCOUTQ, FIONREAD),
// the transmitter counted empty from it, and the pauses of the drain loop.
// Over TCP the kernel counts bytes as delivered once the caller's kernel
// has them, however slowly its program reads; there the transmitter also
// waits for the caller's telnet to answer a timing mark, or on a line
// without telnet for the caller's receive window to open again. Neither
// holds anything once the caller's Return has come.
#include <cstddef>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <linux/tcp.h> // its tcp_info has the peer's window
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/fossil_line.h"

namespace {

constexpr int kPauseMaxMs = 1000;              // its longest: a stalled line is looked at this often
constexpr uint64_t kHeldLookMs = 50;           // a frame held by a timing mark looks for a local key this often
constexpr uint32_t kWindowSlackBytes = 1024;   // a window narrowed by more holds the transmitter,
constexpr uint64_t kWindowHoldMostMs = 1000;   // for at most this long after the kernel's queue emptied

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

// Takes the caller's answer to the unanswered mark, if it came: the caller
// has read everything up to it.
void FossilMarkAnswered(FossilLine& line)
{
    if (line.Filter.MarkAnswers > 0)
        MarkAnswered(line.Marks, line.MarkHeardAtMs);
    line.Filter.MarkAnswers = 0;
}

// True while an unanswered timing mark holds the next frame (the rules are
// in fossil_marks.h): a caller that keeps up answers each mark before it is
// late, and its frames never wait. Only a frame's start is held, never the
// rest of a frame once it goes. A key waiting for the door, on the line or
// the local keyboard, is not held behind it, and from the moment a Return
// has come from either nothing is held at all: the frames of the call's
// last passes and its end go at once.
bool FossilMarkHolds(FossilLine& line)
{
    if (!line.MarkFrameStart)
        return false;
    FossilMarkAnswered(line);
    // A Return from the line is noted in the marks as it is taken; one from
    // the local keyboard is noted here.
    if (KeyboardReturnCame())
        line.Marks.KeyCame = true;
    bool holds = line.RxStart == line.Rx.size() && MarkHolds(line.Marks, PosixNowMs()) && !KeyboardKeyWaiting();
    line.MarkFrameStart = holds;
    return holds;
}

// Puts a timing mark after the bytes waiting for the line.
void FossilMarkAsk(FossilLine& line, uint64_t now)
{
    line.Tx.append(kTelnetMarkAsk, kTelnetMarkAskBytes);
    MarkAsk(line.Marks, now, line.SentBytes + FossilTxPending(line));
}

// The caller's receive window on a TCP line without telnet: true while it
// has narrowed by more than kWindowSlackBytes from the widest it has been,
// which says the caller's program has that much still to read, for at most
// kWindowHoldMostMs after the kernel's queue emptied. A caller's window
// tells only once its unread bytes crowd its receive buffer, and it opens
// again in steps, hence the bound.
bool FossilWindowHolds(FossilLine& line)
{
    if (!line.WindowProbe)
        return false;
    struct tcp_info info {};
    socklen_t size = sizeof info;
    if (getsockopt(line.OutFd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(struct tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd) {
        line.WindowProbe = false;
        return false;
    }
    if (info.tcpi_snd_wnd > line.WindowMost)
        line.WindowMost = info.tcpi_snd_wnd;
    uint64_t now = PosixNowMs();
    if (line.WindowMost - info.tcpi_snd_wnd <= kWindowSlackBytes) {
        line.WindowHeldAtMs = 0;
        return false;
    }
    if (line.WindowHeldAtMs == 0)
        line.WindowHeldAtMs = now;
    return now - line.WindowHeldAtMs < kWindowHoldMostMs;
}

} // namespace

namespace {

// What the line's descriptors are: its input's modem lines, else what its
// output is.
LineMedium FossilMediumOf(const FossilLine& line)
{
    int bits = 0;
    if (!line.Socket && ioctl(line.InFd, TIOCMGET, &bits) == 0)
        return LineMedium::SerialTty;
    struct stat st {};
    if (fstat(line.OutFd, &st) != 0)
        return LineMedium::Other;
    if (S_ISSOCK(st.st_mode)) {
        int protocol = 0;
        socklen_t size = sizeof protocol;
        bool tcp = getsockopt(line.OutFd, SOL_SOCKET, SO_PROTOCOL, &protocol, &size) == 0 && protocol == IPPROTO_TCP;
        return tcp ? LineMedium::TcpSocket : LineMedium::Socket;
    }
    if (S_ISFIFO(st.st_mode))
        return LineMedium::Pipe;
    return isatty(line.OutFd) ? LineMedium::Pty : LineMedium::Other;
}

} // namespace

void FossilChooseKind(FossilLine& line)
{
    line.Medium = FossilMediumOf(line);
    const LineKindRule& rule = LineKindRuleOf(line.Medium);
    line.ModemLines = rule.CarrierIsDcd;
    line.Probe = rule.Drained;
    line.WindowProbe = rule.WindowPaces && !line.Telnet;
}

// True once everything handed to the kernel has reached the caller, as far
// as the kernel and the caller tell, and the kernel refuses nothing.
bool FossilDeliveredAsk(FossilLine& line)
{
    if (line.Dead)
        return true;
    if (line.Refused && FossilTxPending(line) > 0)
        return false;
    if (FossilMarkHolds(line))
        return false;
    if (!line.QueueEmpty && FossilKernelQueue(line) == 0 && (line.ReturnCame || KeyboardReturnCame() || !FossilWindowHolds(line)))
        line.QueueEmpty = true;
    return line.QueueEmpty;
}

void FossilAskFirstMark(FossilLine& line)
{
    line.Marks = MarkStart(Fossil.MarkLateMs);
    if (line.Telnet && !line.Dead)
        FossilMarkAsk(line, PosixNowMs());
}

// The door's delay begins, and with it the next frame's hold: each live
// telnet line with bytes to send gets a new timing mark after them when
// one is due (fossil_marks.h).
void FossilAskMarks()
{
    uint64_t now = PosixNowMs();
    for (FossilLine& line : Fossil.Lines) {
        if (!line.Opened || line.Dead || !line.Telnet || FossilTxPending(line) == 0)
            continue;
        FossilMarkAnswered(line);
        line.MarkFrameStart = true;
        if (MarkDue(line.Marks, now, line.SentBytes + FossilTxPending(line)))
            FossilMarkAsk(line, now);
    }
}

// One pause of the door's drain loop: the line gets until something happens
// on it (input, a hang-up, room the kernel refused) or PauseMs pass. The
// kernel gives no sign when its queue empties, so the next pause is about
// as long as the rest takes at the rate seen, and doubles while nothing
// moves: a stalled line is looked at once a second.
void FossilPause(FossilLine& line)
{
    uint64_t sent = line.SentBytes;
    uint64_t start = PosixNowMs();
    uint64_t until = start + static_cast<uint64_t>(line.PauseMs);
    // A mark's bound ends the pause too: from then on the kernel's queue
    // paces. While it holds, the local keyboard (which only the door's delay
    // watches) is looked at every kHeldLookMs.
    if (line.Marks.Asked && line.Marks.HoldUntilMs > start && line.Marks.HoldUntilMs < until)
        until = line.Marks.HoldUntilMs;
    if (line.MarkFrameStart && until > start + kHeldLookMs)
        until = start + kHeldLookMs;
    FossilWait(until, DoorWaitKind::Driver);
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
