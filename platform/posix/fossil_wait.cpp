// The door's waits: FossilWait, the one loop over the lines, the keyboard
// and the local screen that every wait of the door runs (its delay, the
// driver's waits in 01h, 02h and the drain loop); and the driver's end of
// the run.
#include <climits>
#include <poll.h>

#include "platform/posix/fossil_line.h"

namespace {

constexpr int kFinishLimitMs = 2000;           // the end of the run drains at most this long

// The log's name for the end of a local screen that took nothing.
const std::string kScreenStalledWhy = std::string("local screen took nothing for ") + kStallLimitWords;

// Whether a Return has come from a caller: the call is about to end (the
// door ends at the caller's Return), and a wait for the local screen must
// not hold it, as a console stopped with Ctrl-S would for the whole stall
// limit. The screen's bytes are held meanwhile; the end drops what it does
// not take.
bool FossilReturnCame()
{
    for (const FossilLine& line : Fossil.Lines)
        if (line.Opened && line.ReturnCame)
            return true;
    return false;
}

// Whether a Return waits for the door, from a caller or the local keyboard,
// unread or read since the last delay (the door's echo takes keys while it
// sends): a delay ends at it, so that the door's next pass takes it.
bool FossilReturnWaiting()
{
    for (const FossilLine& line : Fossil.Lines)
        if (line.Opened && (line.ReturnRead || (line.ReturnCame && line.Rx.find('\r', line.RxStart) != std::string::npos)))
            return true;
    return KeyboardReturnWaiting();
}

} // namespace

void FossilSendHeld()
{
    for (FossilLine& line : Fossil.Lines)
        if (line.Opened)
            FossilPush(line);
    ScreenFlush();
}

bool FossilLineLost()
{
    for (const FossilLine& line : Fossil.Lines)
        if (line.Opened && line.Dead)
            return true;
    return false;
}

void FossilWait(uint64_t untilMs, DoorWaitKind kind)
{
    bool looked = false; // the lines were polled in this wait
    for (;;) {
        PosixCheckBreak();
        FossilSendHeld();
        uint64_t now = PosixNowMs();
        // A local screen that takes nothing, and a caller who hangs up while
        // the door waits for that screen, end the call.
        if (ScreenStalled(now)) {
            PosixRaiseHangup(kScreenStalledWhy.c_str());
            PosixCheckBreak();
        }
        if (now >= untilMs && ScreenBacklogged() && FossilLineLost()) {
            PosixRaiseHangup("hang-up (carrier lost) while the local screen took nothing");
            PosixCheckBreak();
        }
        // A Return waiting ends a delay after one look at the lines.
        bool mayEnd = !ScreenBacklogged() || FossilReturnCame();
        bool returnEnds = kind == DoorWaitKind::Delay && mayEnd && FossilReturnWaiting();
        if ((now >= untilMs || (returnEnds && looked)) && mayEnd) {
            if (kind == DoorWaitKind::Delay)
                for (FossilLine& line : Fossil.Lines)
                    line.ReturnRead = false;
            return;
        }
        uint64_t end = now < untilMs ? untilMs : ScreenStallDeadline();
        // A line that has taken its share of this slice takes again after it.
        if (uint64_t resumes = FossilTakeResumesAt(); resumes != 0 && resumes < end)
            end = resumes;
        struct pollfd p[2 * kPortCount + 2];
        int first[kPortCount + 1]; // where each line's entries start in p
        nfds_t count = 0;
        for (int i = 0; i < kPortCount; ++i) {
            first[i] = static_cast<int>(count);
            FossilLine& line = Fossil.Lines[i];
            if (line.Opened && !line.Dead)
                count += static_cast<nfds_t>(FossilPollFds(line, p + count));
        }
        first[kPortCount] = static_cast<int>(count);
        int keyboard = -1;
        if (kind == DoorWaitKind::Delay && KeyboardWatchFd(&p[count]))
            keyboard = static_cast<int>(count++);
        if (ScreenPollFd(&p[count]))
            ++count;
        uint64_t left = end > now && !returnEnds ? end - now : 0;
        int ready = PosixWaitAny(p, count, static_cast<int>(left < INT_MAX ? left : INT_MAX));
        if (ready < 0)
            for (nfds_t i = 0; i < count; ++i)
                p[i].revents = 0;
        looked = true;
        bool lineEvent = false;
        for (int i = 0; i < kPortCount; ++i) {
            int entries = first[i + 1] - first[i];
            if (entries == 0)
                continue;
            for (int e = 0; e < entries; ++e)
                lineEvent = lineEvent || p[first[i] + e].revents != 0;
            FossilTake(Fossil.Lines[i], p + first[i], entries);
        }
        if (keyboard >= 0)
            KeyboardWatched(p[keyboard].revents);
        // The driver's own waits end at the first thing that happens on a line.
        if (kind == DoorWaitKind::Driver && lineEvent && !ScreenBacklogged()) {
            FossilSendHeld();
            return;
        }
    }
}

// The end of the run: the buffers go to the lines within kFinishLimitMs in
// all (a dead line is skipped), then the lines get back their settings.
// Plain poll here, no break checks: this already runs on the way out.
void FossilFinish()
{
    if (Fossil.Finishing)
        return;
    Fossil.Finishing = true;
    uint64_t deadline = PosixNowMs() + kFinishLimitMs;
    for (FossilLine& line : Fossil.Lines) {
        while (line.Opened && FossilTxPending(line) > 0 && FossilCarrier(line)) {
            FossilPush(line);
            uint64_t now = PosixNowMs();
            if (FossilTxPending(line) == 0 || now >= deadline)
                break;
            struct pollfd p {line.OutFd, POLLOUT, 0};
            poll(&p, 1, static_cast<int>(deadline - now));
        }
    }
    for (FossilLine& line : Fossil.Lines)
        FossilRestore(line);
    Fossil.Finishing = false;
}
