// The local keyboard: the door's standard input. A terminal is put into a raw
// mode for the run, so that keys arrive one by one, unechoed, with Return as
// 13; a pipe's bytes are keys as they are.
//
// A door in the background never reads its terminal and leaves its settings
// to the job in front: no local keys then. Whether it is in the background is
// looked at when the keyboard is taken and again after each SIGCONT (`fg`,
// `bg`), never per key poll; a read that fails with EIO (SIGTTIN is ignored,
// so a background read fails instead of stopping the door) also counts as
// the background. A running job that `fg` brings to the front gets no
// SIGCONT, so while in the background the door also asks every half second
// whether its group has the terminal now.
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "platform/posix/posix_internal.h"

namespace {

// A door wait that watched the keyboard answers 0Bh for this long.
constexpr uint64_t kWatchFreshMs = 20;
// A door in the background looks at most this often whether it is in front.
constexpr uint64_t kFrontLookMs = 500;

struct KeyboardState {
    bool Started = false;    // KeyboardStart ran: the door's waits may watch the keyboard
    uint64_t WatchedAtMs = 0; // a door wait found no key then (PosixCoarseMs); 0 = none did
    bool Deferred = false;   // a line is set to stdio: KeyboardSettleStdio decides
    bool Ended = false;      // end of input reached: no key will ever arrive
    bool HasKey = false;     // Key was read ahead by KeyboardPoll
    uint8_t Key = 0;
    bool ReturnCame = false; // a Return was read: the call is about to end
    bool Background = false; // the terminal belongs to another job now: not read
    unsigned Continued = 0;  // PosixContinuedCount when the settings were last applied
    uint64_t FrontLookMs = 0; // when the background door last asked whether it is in front
    PosixTerm Term;          // standard input as taken for the run; Term.IsTerminal: a terminal
} Keyboard;

// Puts the terminal into the run's settings. Refused, it stays as it was:
// keys then come by lines, echoed.
void KeyboardApplyRaw()
{
    if (!PosixTermApply(Keyboard.Term))
        PosixReport("keyboard: " + PosixCallError("tcsetattr"));
}

// Looks at the terminal again after a SIGCONT: in front, the run's settings
// are applied again (the shell has put its own back meanwhile); behind,
// the terminal is the shell's and is neither read nor put back.
void KeyboardContinued()
{
    Keyboard.Continued = PosixContinuedCount();
    if (!Keyboard.Term.IsTerminal)
        return;
    Keyboard.Background = PosixInBackground(0);
    if (Keyboard.Background)
        Keyboard.Term.Applied = false; // the shell's settings are on it now: not ours to put back
    else
        KeyboardApplyRaw();
}

// Takes the terminal again when a SIGCONT came, or when the door is in the
// background and its group has been given the terminal (`fg` of a job that
// was running). Only a terminal that names the door's group as the one in
// front counts: a hung-up one fails and stays in the background.
void KeyboardLookAgain()
{
    if (Keyboard.Continued != PosixContinuedCount()) {
        KeyboardContinued();
        return;
    }
    if (!Keyboard.Term.IsTerminal || !Keyboard.Background)
        return;
    uint64_t now = PosixNowMs();
    if (now - Keyboard.FrontLookMs < kFrontLookMs)
        return;
    Keyboard.FrontLookMs = now;
    if (tcgetpgrp(0) == getpgrp()) {
        Keyboard.Background = false;
        KeyboardApplyRaw();
    }
}

// Reads the byte that poll found; notes the end of input, and the
// background when the terminal refuses the read.
void KeyboardReadByte()
{
    ssize_t n = read(0, &Keyboard.Key, 1);
    if (n == 1) {
        Keyboard.HasKey = true;
        Keyboard.ReturnCame = Keyboard.ReturnCame || Keyboard.Key == '\r';
    }
    else if (n < 0 && errno == EIO && Keyboard.Term.IsTerminal)
        Keyboard.Background = true;
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        Keyboard.Ended = true;
}

// Reads one byte if one is there within `milliseconds`; notes the end of input.
bool KeyboardFetch(int milliseconds)
{
    KeyboardLookAgain();
    if (Keyboard.HasKey)
        return true;
    if (Keyboard.Ended || Keyboard.Background || Keyboard.Deferred)
        return false;
    struct pollfd p {0, POLLIN, 0};
    if (poll(&p, 1, milliseconds) <= 0)
        return false;
    KeyboardReadByte();
    return Keyboard.HasKey;
}

// Takes a terminal on standard input for the run. Standard input stays
// blocking: the keyboard polls before it reads.
void KeyboardTake()
{
    Keyboard.Continued = PosixContinuedCount();
    PosixTermTake(Keyboard.Term, 0, PosixTermMode::Keyboard, false, false);
    if (!Keyboard.Term.IsTerminal)
        return;
    // A job in the background leaves the terminal to the one in front.
    Keyboard.Background = PosixInBackground(0);
    if (!Keyboard.Background)
        KeyboardApplyRaw();
}

} // namespace

// Takes the local keyboard for the run. With a line on stdio, standard input
// is the caller's line in a remote call and the keyboard in a local one:
// nothing is taken until KeyboardSettleStdio tells which.
void KeyboardStart()
{
    Keyboard.Started = true;
    if (AnyLineSettingIsStdio())
        Keyboard.Deferred = true;
    else
        KeyboardTake();
}

void KeyboardSettleStdio(bool stdioIsCaller)
{
    if (!Keyboard.Deferred)
        return;
    Keyboard.Deferred = false;
    if (stdioIsCaller)
        Keyboard.Ended = true;
    else
        KeyboardTake();
}

// Puts the terminal's settings back; safe to call more than once.
void KeyboardRestore()
{
    std::string reason = PosixTermGive(Keyboard.Term);
    if (!reason.empty())
        PosixReport("keyboard not put back: " + reason);
}

// DOS 0Bh: is a character waiting on standard input. Never waits. Right
// after a door wait that watched the keyboard, its answer stands.
bool KeyboardPoll()
{
    bool watched = Keyboard.WatchedAtMs != 0 && PosixCoarseMs() - Keyboard.WatchedAtMs < kWatchFreshMs;
    Keyboard.WatchedAtMs = 0;
    if (watched && !Keyboard.HasKey && Keyboard.Continued == PosixContinuedCount())
        return false;
    return KeyboardFetch(0);
}

bool KeyboardWatchFd(struct pollfd* p)
{
    KeyboardLookAgain();
    if (!Keyboard.Started || Keyboard.HasKey || Keyboard.Ended || Keyboard.Background || Keyboard.Deferred)
        return false;
    *p = {0, POLLIN, 0};
    return true;
}

void KeyboardWatched(short revents)
{
    if (revents & POLLNVAL)
        Keyboard.Ended = true; // no standard input at all
    else if (revents & (POLLIN | POLLHUP | POLLERR))
        KeyboardReadByte();
    else
        Keyboard.WatchedAtMs = PosixCoarseMs();
}

bool KeyboardReturnCame()
{
    return Keyboard.ReturnCame;
}

bool KeyboardReturnWaiting()
{
    return Keyboard.HasKey && Keyboard.Key == '\r';
}

bool KeyboardKeyWaiting()
{
    return Keyboard.Started && KeyboardPoll();
}

// DOS 07h: one character of standard input, no echo. Waits for it; a break
// ends the wait.
uint8_t KeyboardRead()
{
    for (;;) {
        PosixCheckBreak();
        bool readable = !(Keyboard.Ended || Keyboard.Background || Keyboard.Deferred);
        if (KeyboardFetch(100)) {
            Keyboard.HasKey = false;
            return Keyboard.Key;
        }
        // No key comes now: wait for a break, or a SIGCONT that brings the
        // door to the front.
        if (!readable)
            PosixWait(-1, 0, 1000);
    }
}
