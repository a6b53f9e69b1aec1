// What the POSIX stand-ins for DOS share among themselves, grouped by the
// file that owns each part. Nothing outside platform/posix/ includes this.
//
// Calls run one way, down this list of files:
//   dos_posix.cpp       the DOS services and the end of the run
//   fossil_*.cpp        the FOSSIL driver: Intr14 and the door's waits (the order
//                       of its own files is in fossil_line.h)
//   keyboard_posix.cpp, console_posix.cpp
//   screen_posix.cpp    the local screen's bytes on their way to standard output
//   line_settings.cpp   STATDOOR_COM1..4
//   log_posix.cpp       the run's log line: syslog and STATDOOR_LOG
//   console_translate.cpp, telnet_filter.cpp, dos_errors.cpp
//   term_take.cpp       a descriptor taken for the run and given back (the keyboard, the lines)
//   posix_base.cpp      settings, reports, clock, signals, breaks, waits
//   write_all.cpp       every byte to a blocking descriptor (the kit's too)
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <termios.h>

#include "platform/dos.h"
#include "platform/posix/line_setting.h"
#include "platform/posix/write_all.h"

// ---- posix_base.cpp ----

// A platform setting from the environment (STATDOOR_*); empty when unset.
std::string PosixSetting(const char* name);

// One line "statdoor: " text on standard error, every byte that is not
// printable ASCII as \xHH (a message may echo a setting or a host's path);
// held for the log line instead while standard error is the caller's line.
void PosixReport(const std::string& text);

// The text with every byte that is not printable ASCII as \xHH.
std::string PosixSafeText(const std::string& text);

// Whether reports are held for the log line (PosixTakeHeldReports: "; "
// and each one, taken once) instead of written: set at the start when
// standard error is the caller's line, as under inetd, where the door's
// messages, with the sysop's paths and settings, would reach the caller.
void PosixHoldReports(bool held);
bool PosixReportsHeld();
std::string PosixTakeHeldReports();

// The reason text of a failed system call, from errno: "open: No such file
// or directory".
std::string PosixCallError(const char* call);

// tcsetattr(fd, TCSANOW, settings), tried again while a signal interrupts
// it; true when it took. On failure errno tells why.
bool PosixSetTerminal(int fd, const struct termios& settings);

// The monotonic clock in milliseconds.
uint64_t PosixNowMs();

// The same clock to a few milliseconds, for a lower price: for stamps that
// are only compared with each other at that grain. Inline, as the driver
// reads it at nearly every interrupt-14h call.
inline uint64_t PosixCoarseMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

// The first millisecond of PosixNowMs at or after `milliseconds` from now:
// a wait until it lasts at least that long.
uint64_t PosixDeadlineMs(int milliseconds);

// INT 21h/25h for vectors 23h and 24h: SIGINT, SIGTERM and SIGHUP are noted
// for PosixCheckBreak; so is every other signal that would end the door
// (SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
// unless the host ignores it), as DosBreak::Signal. SIGPIPE, SIGTTIN and
// SIGTTOU are ignored; SIGCONT is counted. PosixRestoreSignals puts back the
// dispositions found, except SIGPIPE, which stays ignored to the exit. A
// failed sigaction is reported; that signal keeps what it had. The signals
// taken are unblocked, whatever mask the host left.
void PosixTakeSignals();
void PosixRestoreSignals();

// The last of the ending steps after a signal ended the run
// (DosBreak::Signal): ends the process by that signal, with its default
// action, so the host sees what it sent. Returns when no such signal came.
void PosixEndBySignal();

// How many times the process was continued (SIGCONT) so far: a part that
// set a terminal up applies its settings again when the count moved, as the
// shell puts its own modes back while a job is stopped.
extern volatile sig_atomic_t PosixContinued;
inline unsigned PosixContinuedCount()
{
    return static_cast<unsigned>(PosixContinued);
}

// True when `fd` is a terminal whose foreground group is known and is not
// the door's: the door runs in the background there and must leave it to
// the job in front. A terminal that is not the door's controlling terminal
// has no such group and is the door's own.
bool PosixInBackground(int fd);

// The handler that PosixCheckBreak runs; it does not return.
void PosixSetBreakHandler(DosBreakHandler handler);

// The end of the run has begun: PosixCheckBreak does nothing from now on.
void PosixEndBreaks();

// Called by every service at its start and by every wait inside one: a
// Ctrl-C or a hangup signal that arrived meanwhile runs the break handler,
// which does not return. Inline and one load while nothing came, as every
// interrupt and DOS call of the prompt's passes makes it; PosixTakeBreak
// does the rest once a break is noted (it stays noted to the exit).
extern volatile sig_atomic_t PosixBreakNoted;
void PosixTakeBreak();
inline void PosixCheckBreak()
{
    if (PosixBreakNoted)
        PosixTakeBreak();
}

// True when PosixCheckBreak would run the break handler now: for a wait
// that must let go of something of its own first.
bool PosixBreakPending();

// The signal behind the break that PosixCheckBreak last handed to the
// handler, as "signal 15 (SIGTERM)".
std::string PosixBreakSignalName();

// PosixWriteAll, every byte to a blocking descriptor, is write_all.cpp's
// (platform/posix/write_all.h), shared with the kit.

// Sleeps up to `milliseconds` or until `fd` is ready for `events` (poll
// events; fd -1 for none). Signals end the wait early; PosixCheckBreak runs
// afterwards.
void PosixWait(int fd, short events, int milliseconds);

// poll(2) over several descriptors, with the same break checks; returns
// what poll returned (-1 with EINTR when a signal ended the wait). A
// signal that comes at any point after the first check ends the wait at
// once: the handler's byte in a wake pipe polled beside `fds` (up to 16 of
// them) makes sure of it.
struct pollfd;
int PosixWaitAny(struct pollfd* fds, size_t count, int milliseconds);

// For the platform tests: run by every wait between its break check and its
// poll, where a signal raised must still end the wait at once. nullptr in a
// run.
extern void (*PosixBeforeWait)();

// Ends the call as a hang-up signal would, at the next PosixCheckBreak: for
// a local screen that has taken nothing for too long, or a caller who hung
// up while the door waited for that screen. `why` names the end in the log.
void PosixRaiseHangup(const char* why);

// ---- term_take.cpp ----

// A descriptor taken for the run, as tmux's tty_start_tty and tty_stop_tty
// take its terminal: what was there before, to put back at the end, and the
// run's settings, to apply again after a SIGCONT or when the job comes to
// the front. The local keyboard and the caller's lines take theirs alike;
// what differs between them is in the arguments.
struct PosixTerm {
    int Fd = -1;              // -1 = nothing taken
    bool IsTerminal = false;  // a terminal: Saved and Run hold its settings
    bool Applied = false;     // Run is on the terminal, so Saved is to be put back
    struct termios Saved {};  // the settings before the run
    struct termios Run {};    // the run's settings
    int Flags = -1;           // file status flags before O_NONBLOCK; -1 = untouched
};

// How the run sets a terminal.
enum class PosixTermMode : uint8_t {
    Line,     // a caller's line: raw, as cfmakeraw makes it (8 bits, no signals, no translation)
    Keyboard, // the local keyboard: no line editing or echo, Return as 13, the interrupt key kept
};

// Takes fd for the run: non-blocking when asked (its flags saved), and when
// it is a terminal its settings saved and the run's worked out, applied at
// once when `apply` is set. Returns the failing call's reason, empty when
// all went well; a descriptor that is no terminal is no failure.
std::string PosixTermTake(PosixTerm& term, int fd, PosixTermMode mode, bool nonBlocking, bool apply);

// Puts the run's settings on the terminal (again); false when it is none or
// refuses them (errno tells why).
bool PosixTermApply(PosixTerm& term);

// Puts back what the take changed: the settings, when the run's were
// applied, then the flags. A terminal that hung up counts as put back.
// Returns the reason when something could not be put back; the record is
// empty afterwards, so a second call does nothing.
std::string PosixTermGive(PosixTerm& term);

// ---- log_posix.cpp ----

// A fault the platform found that the sysop should read, such as a line
// setting it could not use: one line on standard error now (PosixReport),
// and noted in the run's log line (DosLogEnd).
void PosixLogNote(const std::string& text);

// Sends one message of `program` to the system logger at `socketPath`
// (facility user, `priority` a LOG_ severity) without ever waiting. False
// when it was not taken: no logger, or its queue is full.
bool PosixSyslogSend(const char* socketPath, int priority, const std::string& text,
                     const char* program = "statdoor");

// ---- dos_errors.cpp ----

// DOS error code for a failed system call; `op` tells read and write apart
// for the hardware-class errors (EIO becomes a read or write fault).
enum class PosixOp { Open, Read, Write, Close };
uint16_t PosixErrorToDos(int error, PosixOp op);

// ---- line_settings.cpp ----

constexpr int kPortCount = 4; // FOSSIL ports 0-3, COM1-COM4, one setting each

// The forms, the record and LineSettingParse: platform/posix/line_setting.h.

// The setting's text for FOSSIL port 0-3 (STATDOOR_COM1 for port 0); empty
// when unset.
std::string LineSettingText(int port);

// One line on standard error naming port's setting, its text and the reason
// it cannot be used.
void LineSettingReport(int port, const std::string& text, const std::string& reason);

// True when standard error is the line of a port's setting
// (LineSettingReachesStderr), for any port that is set.
bool AnyLineSettingReachesStderr();

// True when port's setting (0-3; any other port has none) is `stdio`.
bool LineSettingIsStdio(int port);

// True when any port's setting is `stdio`, read from the settings alone so that
// it holds before any line is opened. The local screen and keyboard then
// wait for the call-order rule (platform/dos.h, above Intr14) to tell a
// remote call on that line from any other (ConsoleSettleStdio,
// KeyboardSettleStdio).
bool AnyLineSettingIsStdio();

// ---- console_translate.cpp ----

// The CP437-to-UTF-8 translation of the DOS console with its ANSI driver:
// the driver's own sequences pass, everything else shows as a character.
// Keeps its state across calls, so a sequence may be split across writes.
struct Cp437Translator {
    uint8_t Pending[32];     // bytes of a sequence not yet complete, ESC first
    size_t PendingCount = 0; // 0: between sequences
};
// Appends the translation of `bytes` to `out`; a sequence still incomplete
// at the end is held for the next call.
void TranslatorFeed(Cp437Translator& translator, const uint8_t* bytes, size_t count, std::string& out);
// Appends a held incomplete sequence to `out` as characters.
void TranslatorFlush(Cp437Translator& translator, std::string& out);

// ---- console_posix.cpp ----

// The local screen: the door's standard output bytes, after the console
// translation the local setting picks. Returns 0 or a DOS error code and the
// number of bytes taken.
uint16_t ConsoleWrite(const uint8_t* bytes, size_t count, uint16_t* transferred);

// FOSSIL 13h: one character to the local screen, through the same path.
void ConsoleEcho(uint8_t ch);

// True when the local screen writes nothing to standard output now
// (STATDOOR_LOCAL=none, a remote call on a stdio setting, or bytes held
// until such a call shows its kind): ConsoleWrite takes every byte.
bool ConsoleDiscards();

// With a line set to stdio, standard output is the caller's line in a
// remote call on that line and the local screen otherwise; the screen holds
// its bytes until this tells which (the call-order rule, platform/dos.h).
// The caller's: what is held is dropped and the screen discards; the local
// screen: it is chosen as without a stdio line and what is held is written.
// Only the first call counts; without a stdio setting it does nothing.
void ConsoleSettleStdio(bool stdioIsCaller);

// The local screen's end of the run: bytes still held are written, a
// sequence left incomplete is drawn, and a translated screen gets its
// attributes reset and its cursor put at the start of a line for the shell;
// then the screen is drained (ScreenDrain).
void ConsoleFinish();

// Set once no byte to the local screen can show or wait anywhere: it is
// discarded, or it is standard output on /dev/null. DOS 40h on standard
// output then only counts the bytes, which the prompt's one-character
// writes make many times a pass.
extern bool ConsoleTakesAll;

// ---- screen_posix.cpp ----

// The local screen's bytes, held until the door waits and then handed to
// standard output without blocking. Returns 0, or the DOS error code of a
// hand-over that failed (every put after it fails the same way). The run's
// first bytes go at once, so that a standard output that cannot be written
// fails the first write, as every write used to.
uint16_t ScreenPut(const uint8_t* bytes, size_t count);

// True once standard output is known to be /dev/null, taking every byte
// as it comes with nothing held or timed.
bool ScreenTakesAll();

// Hands held bytes to standard output, as much as it takes without waiting.
void ScreenFlush();

// Bytes held; true while so many are held that the door's waits go on
// until the screen has taken more.
size_t ScreenHeld();
bool ScreenBacklogged();

// For a wait: *p becomes standard output with POLLOUT while bytes are held;
// false when none are.
bool ScreenPollFd(struct pollfd* p);

// True once, when bytes have waited and the screen has taken none of them
// for the stall limit (kStallLimitSeconds): they are dropped, and so is
// every later byte.
bool ScreenStalled(uint64_t nowMs);
// When that limit passes for the bytes held now.
uint64_t ScreenStallDeadline();

// The end of the run: waits until the screen has taken what is held, and
// gives up once it has taken nothing for the stall limit, or for a moment
// when the caller has hung up. Bytes put after this are drained the same way.
void ScreenDrain(bool callerGone);

// ---- keyboard_posix.cpp ----

// The local keyboard (standard input). KeyboardPoll never waits;
// KeyboardRead waits for a key. At the end of a pipe, or on /dev/null, no
// key ever arrives: KeyboardPoll is false and KeyboardRead waits for a break.
// A door in the background gets no keys and leaves the terminal alone.
void KeyboardStart();
bool KeyboardPoll();
uint8_t KeyboardRead();
void KeyboardRestore();

// With a line set to stdio, KeyboardStart takes nothing: standard input is
// the caller's line in a remote call on that line and the keyboard
// otherwise. This tells which, by the call-order rule of platform/dos.h (the
// caller's: no local keys; the keyboard: taken as without a stdio line).
// Only the first call counts.
void KeyboardSettleStdio(bool stdioIsCaller);

// For a door wait: *p becomes standard input with POLLIN while a key may
// still come and none is held; false otherwise. KeyboardWatched takes what
// that wait's poll found (revents 0 for nothing), so the next 0Bh needs no
// look of its own.
bool KeyboardWatchFd(struct pollfd* p);
void KeyboardWatched(short revents);
// True once a Return has come from the local keyboard: the door ends at it,
// and the caller's line holds nothing back from then on.
bool KeyboardReturnCame();
// True while a Return read ahead from the local keyboard waits for the door.
bool KeyboardReturnWaiting();
// KeyboardPoll once the keyboard is taken for the run (false before): for
// a wait that the door's delay does not end, which has to see a key too.
bool KeyboardKeyWaiting();

// ---- fossil_pacing.cpp ----

// The door's delay begins, a frame is complete: a telnet line whose caller
// is due a timing mark gets one after the bytes the driver holds for it.
void FossilAskMarks();

// ---- fossil_wait.cpp ----

// The door's waits. Each first hands what the driver and the local screen
// hold to the kernel, then watches the lines, the local screen and, in the
// door's delay, the keyboard. A delay lasts until `untilMs`; the driver's
// own waits (01h, 02h, the drain loop's pauses) end earlier at the first
// thing that happens on a line. Either goes on past `untilMs` while the
// local screen holds too much; a screen that takes nothing for its limit,
// or a caller who hangs up while the door waits for that screen, ends the
// call as a hang-up signal does. A delay also ends once a Return waits for
// the door, from a caller or the local keyboard: the door's next pass takes
// it, and the call ends without a pause's wait between.
enum class DoorWaitKind : uint8_t { Delay, Driver };
void FossilWait(uint64_t untilMs, DoorWaitKind kind);

// Hands what the driver and the local screen hold to the kernel, without
// waiting: before a wait of the door's that is not one of the above.
void FossilSendHeld();

// True when a line of the run has been lost (hang-up, failed write, or a
// setting that never worked).
bool FossilLineLost();

// The FOSSIL driver's end of the run: hand what is still in its transmit
// buffer to the lines (bounded, skipped on a dead line) and put back the
// settings of the devices it opened.
void FossilFinish();
