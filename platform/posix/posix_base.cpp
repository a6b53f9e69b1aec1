// What every POSIX stand-in builds on: the settings, reports on standard
// error, the clock, and the signals with the break checks and waits that
// answer them. Calls nothing else in platform/posix/.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "platform/posix/posix_internal.h"

namespace {

// What the run does with each signal it takes over.
enum class SignalUse : uint8_t {
    Break,    // SIGINT is Ctrl-C; SIGTERM and SIGHUP end the door like a lost carrier
    Ignore,   // SIGPIPE: a write to a reader that went away fails instead;
              // SIGTTIN, SIGTTOU: a door in the background is never stopped
    End,      // would end the process: the run ends first, then the process by it
    Continue, // SIGCONT: the terminal settings are applied again
};
struct CaughtSignal {
    int Number;
    const char* Name; // for the report of a failed sigaction
    SignalUse Use;
};
constexpr CaughtSignal kCaughtSignals[] = {
    {SIGINT, "SIGINT", SignalUse::Break},
    {SIGTERM, "SIGTERM", SignalUse::Break},
    {SIGHUP, "SIGHUP", SignalUse::Break},
    {SIGPIPE, "SIGPIPE", SignalUse::Ignore},
    {SIGTTIN, "SIGTTIN", SignalUse::Ignore},
    {SIGTTOU, "SIGTTOU", SignalUse::Ignore},
    {SIGQUIT, "SIGQUIT", SignalUse::End},
    {SIGUSR1, "SIGUSR1", SignalUse::End},
    {SIGUSR2, "SIGUSR2", SignalUse::End},
    {SIGALRM, "SIGALRM", SignalUse::End},
    {SIGXCPU, "SIGXCPU", SignalUse::End},
    {SIGXFSZ, "SIGXFSZ", SignalUse::End},
    {SIGVTALRM, "SIGVTALRM", SignalUse::End},
    {SIGPROF, "SIGPROF", SignalUse::End},
    {SIGCONT, "SIGCONT", SignalUse::Continue},
};
constexpr size_t kCaughtCount = std::size(kCaughtSignals);

struct BaseState {
    DosBreakHandler BreakHandler = nullptr;
    bool InBreak = false;                 // the break handler is running
    bool Ending = false;                  // the end of the run has begun: breaks are over
    int BreakSignal = 0;                  // the signal of the break handed to the handler
    const char* RaisedWhy = "";           // what PosixRaiseHangup was given
    struct sigaction Saved[kCaughtCount]; // dispositions before the run
    bool Taken[kCaughtCount] = {};        // Saved[i] holds what to put back
} Signals;

// Set by the signal handler, taken by PosixCheckBreak.
volatile sig_atomic_t PendingCtrlC = 0;
// PendingHangup when the platform itself ends the call as a hang-up does.
constexpr int kRaisedHangup = -1;

volatile sig_atomic_t PendingHangup = 0; // the number of the signal: SIGTERM or SIGHUP
volatile sig_atomic_t PendingEnd = 0;  // the number of a signal that ends the process; kept to the exit

// The wake pipe: the signal handler writes a byte into it and every wait
// polls its other end, so a signal that lands between a wait's break check
// and its poll() still ends that wait at once. -1 before PosixTakeSignals
// (or where pipe2 failed: then a wait ends at EINTR alone).
int WakeRead = -1;
int WakeWrite = -1;
// The most descriptors a wait passes beside the wake pipe's.
constexpr size_t kWaitFdsMax = 16;

// Only notes the signal: the ending steps run in the main flow, at the next
// service call, which the signal's EINTR brings about soon.
void OnSignal(int signal)
{
    if (signal == SIGCONT) {
        PosixContinued = PosixContinued + 1;
    } else {
        if (signal == SIGINT)
            PendingCtrlC = 1;
        else if (signal == SIGTERM || signal == SIGHUP)
            PendingHangup = signal;
        else if (PendingEnd == 0)
            PendingEnd = signal;
        PosixBreakNoted = 1;
    }
    // A full pipe is already readable: the byte is not needed then.
    if (WakeWrite >= 0) {
        int saved = errno;
        ssize_t ignored = write(WakeWrite, "", 1);
        (void)ignored;
        errno = saved;
    }
}

// The monotonic clock `clock` (fine or coarse) in nanoseconds.
uint64_t MonotonicNs(clockid_t clock)
{
    struct timespec now;
    clock_gettime(clock, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000 + static_cast<uint64_t>(now.tv_nsec);
}

// Where the reports go: standard error, or, while that is the caller's
// line, the run's log line alone.
struct ReportState {
    bool Held = false;   // standard error is the caller's line
    std::string Waiting; // "; " and each report held, for the log line
} Reports;

} // namespace

volatile sig_atomic_t PosixBreakNoted = 0;
void (*PosixBeforeWait)() = nullptr;
volatile sig_atomic_t PosixContinued = 0;

std::string PosixSafeText(const std::string& text)
{
    std::string safe;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            safe += static_cast<char>(c);
        } else {
            static const char kHex[] = "0123456789ABCDEF";
            safe += "\\x";
            safe += kHex[c >> 4];
            safe += kHex[c & 15];
        }
    }
    return safe;
}

void PosixHoldReports(bool held)
{
    Reports.Held = held;
}

bool PosixReportsHeld()
{
    return Reports.Held;
}

std::string PosixTakeHeldReports()
{
    std::string waiting;
    waiting.swap(Reports.Waiting);
    return waiting;
}

std::string PosixSetting(const char* name)
{
    const char* value = getenv(name);
    return value ? value : "";
}

void PosixReport(const std::string& text)
{
    if (Reports.Held) {
        Reports.Waiting += "; " + text;
        return;
    }
    std::string line = "statdoor: " + PosixSafeText(text) + "\n";
    ssize_t ignored = write(2, line.data(), line.size());
    (void)ignored;
}

std::string PosixCallError(const char* call)
{
    return std::string(call) + ": " + std::strerror(errno);
}

bool PosixSetTerminal(int fd, const struct termios& settings)
{
    int rc;
    while ((rc = tcsetattr(fd, TCSANOW, &settings)) != 0 && errno == EINTR) {
    }
    return rc == 0;
}

uint64_t PosixNowMs()
{
    return MonotonicNs(CLOCK_MONOTONIC) / 1000000;
}

void PosixTakeSignals()
{
    if (WakeRead < 0) {
        int wake[2];
        if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
            WakeRead = wake[0];
            WakeWrite = wake[1];
        } else {
            PosixReport(PosixCallError("pipe2") + " (a signal may wait for the end of a wait)");
        }
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (size_t i = 0; i < kCaughtCount; ++i) {
        const CaughtSignal& caught = kCaughtSignals[i];
        if (sigaction(caught.Number, caught.Use == SignalUse::Ignore ? &ignore : &action, &Signals.Saved[i]) != 0) {
            PosixReport(PosixCallError("sigaction") + " (" + caught.Name + " keeps its default)");
            continue;
        }
        Signals.Taken[i] = true;
        // One the host set to be ignored would not have ended the door: it
        // stays ignored.
        if (caught.Use == SignalUse::End && Signals.Saved[i].sa_handler == SIG_IGN) {
            sigaction(caught.Number, &Signals.Saved[i], nullptr);
            Signals.Taken[i] = false;
        }
    }
    // A host that left these blocked would have them wait for ever: the
    // door takes them, so they come through. The mask stays so to the exit.
    sigset_t taken;
    sigemptyset(&taken);
    for (size_t i = 0; i < kCaughtCount; ++i)
        if (Signals.Taken[i] && kCaughtSignals[i].Use != SignalUse::Ignore)
            sigaddset(&taken, kCaughtSignals[i].Number);
    sigprocmask(SIG_UNBLOCK, &taken, nullptr);
}

void PosixRestoreSignals()
{
    // SIGPIPE stays ignored to the exit: the run-time error line may still
    // go to a standard output whose reader is gone.
    for (size_t i = 0; i < kCaughtCount; ++i) {
        if (!Signals.Taken[i] || kCaughtSignals[i].Number == SIGPIPE)
            continue;
        Signals.Taken[i] = false;
        if (sigaction(kCaughtSignals[i].Number, &Signals.Saved[i], nullptr) != 0)
            PosixReport(PosixCallError("sigaction") + " (" + kCaughtSignals[i].Name + " not put back)");
    }
}

void PosixEndBySignal()
{
    int signal = PendingEnd;
    if (signal == 0)
        return;
    // The disposition found at the start, the default, is back: the signal
    // ends the process the way the host expects of it.
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    // Not reached: each of these signals ends a process by default. The
    // shell's form of "ended by signal N" all the same.
    _exit(128 + signal);
}

bool PosixInBackground(int fd)
{
    // A terminal that is not the door's controlling terminal has no
    // foreground group for it (tcgetpgrp fails): it belongs to the door.
    pid_t foreground = tcgetpgrp(fd);
    return foreground > 0 && foreground != getpgrp();
}

void PosixSetBreakHandler(DosBreakHandler handler)
{
    Signals.BreakHandler = handler;
}

void PosixEndBreaks()
{
    Signals.Ending = true;
}

void PosixTakeBreak()
{
    // A break before the handler is set waits for it; one during the ending
    // steps changes nothing, as they are already running.
    if (Signals.InBreak || Signals.Ending || !Signals.BreakHandler || !(PendingCtrlC || PendingHangup || PendingEnd))
        return;
    DosBreak what = PendingCtrlC ? DosBreak::CtrlC : PendingHangup ? DosBreak::Hangup : DosBreak::Signal;
    Signals.BreakSignal = PendingCtrlC ? SIGINT : PendingHangup ? PendingHangup : PendingEnd;
    PendingCtrlC = 0;
    PendingHangup = 0;
    Signals.InBreak = true;
    Signals.BreakHandler(what);
}

bool PosixBreakPending()
{
    return !Signals.InBreak && !Signals.Ending && Signals.BreakHandler && (PendingCtrlC || PendingHangup || PendingEnd);
}

std::string PosixBreakSignalName()
{
    if (Signals.BreakSignal == kRaisedHangup)
        return Signals.RaisedWhy;
    // Hosts that run a door on a pty (WWIV, ENiGMA) close it when the caller
    // hangs up: the kernel's SIGHUP is that hang-up.
    if (Signals.BreakSignal == SIGHUP)
        return "hang-up (signal 1, SIGHUP: the caller's terminal was closed)";
    for (const CaughtSignal& caught : kCaughtSignals)
        if (caught.Number == Signals.BreakSignal)
            return "signal " + std::to_string(caught.Number) + " (" + caught.Name + ")";
    return "signal " + std::to_string(Signals.BreakSignal);
}

void PosixWait(int fd, short events, int milliseconds)
{
    struct pollfd p {fd, events, 0};
    PosixWaitAny(&p, fd >= 0 ? 1 : 0, milliseconds);
}

int PosixWaitAny(struct pollfd* fds, size_t count, int milliseconds)
{
    PosixCheckBreak();
    if (PosixBeforeWait)
        PosixBeforeWait();
    if (WakeRead < 0 || count > kWaitFdsMax) {
        int ready = poll(fds, count, milliseconds);
        PosixCheckBreak();
        return ready;
    }
    // The caller's descriptors and the wake pipe's last: a signal since the
    // check above left a byte there, so this poll returns at once.
    struct pollfd all[kWaitFdsMax + 1];
    for (size_t i = 0; i < count; ++i)
        all[i] = fds[i];
    all[count] = {WakeRead, POLLIN, 0};
    int ready = poll(all, count + 1, milliseconds);
    int error = errno;
    for (size_t i = 0; i < count; ++i)
        fds[i].revents = all[i].revents;
    bool woken = ready > 0 && all[count].revents != 0;
    if (woken || (ready < 0 && error == EINTR)) {
        char drained[64];
        while (read(WakeRead, drained, sizeof drained) == static_cast<ssize_t>(sizeof drained)) {
        }
    }
    // Woken by a signal alone: what a poll a signal interrupts says.
    if (woken && --ready == 0) {
        ready = -1;
        error = EINTR;
    }
    PosixCheckBreak();
    errno = error;
    return ready;
}

void PosixRaiseHangup(const char* why)
{
    Signals.RaisedWhy = why;
    PendingHangup = kRaisedHangup;
    PosixBreakNoted = 1;
}

uint64_t PosixDeadlineMs(int milliseconds)
{
    uint64_t ns = MonotonicNs(CLOCK_MONOTONIC) + static_cast<uint64_t>(milliseconds) * 1000000;
    return (ns + 999999) / 1000000;
}
