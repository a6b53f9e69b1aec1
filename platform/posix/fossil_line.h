// The POSIX FOSSIL driver's own shared parts: the line record and the
// driver's state, and what its files call of each other.
//
// Each port is a line with the driver's own transmit and receive buffers.
// Output collects in the transmit buffer and goes to the kernel in one piece
// when the door waits: its delay, a key wait, a 01h or 02h that has to wait,
// a status answer that sends the door's drain loop waiting, the end of the
// run. Between waits the answers come from what the last look at the line
// learned, so that a pass of the prompt costs one poll; a line not looked at
// for a moment is looked at again. The transmitter counts as empty once the
// kernel holds nothing more for the caller, where it tells (TIOCOUTQ on a
// serial tty, SIOCOUTQ on a socket, FIONREAD on a pipe): a slow caller has
// at most about one frame on its way, and the drain loop waits for it.
// Over TCP the kernel's queue empties once the caller's kernel has the
// bytes, read or not; there the caller's own telnet tells (a timing mark
// asked about once a second and answered once all before it was read), and
// on a line without telnet the caller's receive window, as far as it tells.
//
// Calls run one way, down this list of files:
//   fossil_posix.cpp   Intr14 and its answers (01h-04h, 13h, 19h), a port's line
//   fossil_pacing.cpp  the kernel's queue, the transmitter-empty bit, the drain loop's pauses,
//                      the timing marks sent and heard (their rules: fossil_marks.cpp, on its own)
//   fossil_wait.cpp    FossilWait, the door's one wait (lines, keyboard, local screen), and the
//                      end of the run
//   fossil_setup.cpp   a line set up from its setting (tcp: connect, charset probe) and put back
//   fossil_line.cpp    a line's buffers and its bytes to and from the kernel
// The settings are parsed in line_settings.cpp. Nothing outside these files
// includes this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <termios.h>

#include "platform/posix/fossil_marks.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/telnet_filter.h"

struct pollfd;

constexpr size_t kTxBufferBytes = 16384;       // room of the transmit buffer, in wire bytes
constexpr size_t kRxBufferBytes = 4096;        // received bytes held for the door
constexpr size_t kRxSearchBytes = 65536;       // held while something is looked for behind a full buffer: a
                                               // Return while the door waits for its local screen, the probe's answer
constexpr int kWaitSliceMs = 100;              // 01h and 02h look at the carrier this often
constexpr size_t kTakeSliceBytes = 65536;      // the most a line takes from the kernel in one wait slice:
                                               // a flood of telnet commands, which never fills the
                                               // receive buffer, cannot hold the door busy
constexpr int kConnectLimitMs = 10000;         // a tcp: line that is not connected by then has no carrier
constexpr int kPauseMinMs = 1;                 // the drain loop's first pause while the caller receives

// How the kernel tells what it still holds for the caller.
enum class QueueProbe : uint8_t {
    None,   // it does not (a pty, a file): what it took counts as sent
    Tty,    // TIOCOUTQ: a serial tty's output queue
    Socket, // SIOCOUTQ: sent but not yet received (or acknowledged)
    Pipe,   // FIONREAD on the writing end: not yet read
};

// What a line's descriptors are, which decides how the caller's state shows.
enum class LineMedium : uint8_t {
    SerialTty, // a tty with modem lines (a real serial port)
    Pty,       // a tty without them (a pty, a virtual console)
    TcpSocket, // a TCP socket
    Socket,    // another socket (a socketpair, a local socket)
    Pipe,      // a pipe or FIFO
    Other,     // a file, a device that is no tty
};

// The one table of how each kind of line shows carrier, a drained line and
// a hang-up, as a DOS door's carrier switch answers it. FossilChooseKind
// sets a line's answers from its row. On every kind a telnet line is paced
// by its caller's answers to the timing marks besides (fossil_marks.cpp).
struct LineKindRule {
    LineMedium Medium;
    bool CarrierIsDcd;  // carrier is DCD, looked at with TIOCMGET; else the line not lost
    QueueProbe Drained; // how the kernel tells that the caller has every byte
    bool WindowPaces;   // without telnet, the caller's receive window holds the transmitter
    const char* HangUp; // how a caller who hangs up is seen
};
inline constexpr LineKindRule kLineKinds[] = {
    {LineMedium::SerialTty, true, QueueProbe::Tty, false,
     "DCD drops; a read or write that fails (EIO) loses the line"},
    {LineMedium::Pty, false, QueueProbe::None, false,
     "the other side closes: POLLHUP, end of input or EIO on read"},
    {LineMedium::TcpSocket, false, QueueProbe::Socket, true,
     "the caller closes or resets: POLLRDHUP or POLLHUP, end of input, ECONNRESET or EPIPE on send"},
    {LineMedium::Socket, false, QueueProbe::Socket, false,
     "the other end closes: POLLRDHUP or POLLHUP, end of input, EPIPE on send"},
    {LineMedium::Pipe, false, QueueProbe::Pipe, false,
     "end of input on the reading side; POLLERR or EPIPE on the writing side"},
    {LineMedium::Other, false, QueueProbe::None, false,
     "end of input, or a read or write that fails"},
};
constexpr const LineKindRule& LineKindRuleOf(LineMedium medium)
{
    return kLineKinds[static_cast<size_t>(medium)];
}
static_assert(kLineKinds[static_cast<size_t>(LineMedium::Other)].Medium == LineMedium::Other,
    "one row per kind, in LineMedium's order");

// The line behind one FOSSIL port, with the driver's buffers for it.
struct FossilLine {
    bool Opened = false;      // the first call naming the port has set it up
    bool Dead = false;        // no carrier for good: bad setting, end of input, hang-up, failed write
    bool ReturnCame = false;  // a Return (CR) has come from the caller: the call is about to end
    bool ReturnRead = false;  // the door read a Return (02h) since its last delay
    bool Probing = false;     // the charset probe looks for the terminal's answer
    uint64_t SliceAtMs = 0;   // the start of the current wait slice of taking
    size_t SliceTaken = 0;    // bytes taken from the kernel in it
    bool Telnet = false;      // the line carries telnet
    bool Utf8 = false;        // output passes the CP437-to-UTF-8 translator
    bool Socket = false;      // a socket: send/recv with per-call flags, file flags untouched
    LineMedium Medium = LineMedium::Other; // what its descriptors are (kLineKinds)
    bool ModemLines = false;  // its kind's CarrierIsDcd: carrier is DCD, the output queue counts for 40h
    bool OwnFd = false;       // opened by path: the driver's own descriptor
    int InFd = -1;            // the caller's bytes come from here; -1 = none
    int OutFd = -1;           // and go here; differs from InFd only for stdio
    PosixTerm Saved[2];       // [0] InFd, [1] OutFd when it differs, as taken for the run; given back in reverse order
    std::string Tx;           // wire bytes not yet taken by the kernel, from TxStart on
    size_t TxStart = 0;       // bytes at the front of Tx the kernel has already taken
    std::string Rx;           // the caller's data for the door (after telnet), from RxStart on
    size_t RxStart = 0;       // bytes at the front of Rx the door has already read
    uint64_t SentBytes = 0;   // bytes the kernel has taken, to see a stalled line
    QueueProbe Probe = QueueProbe::None; // how the kernel tells what it still holds
    bool Refused = false;     // the last push left bytes the kernel would not take
    bool QueueEmpty = true;   // the kernel was seen holding nothing, and nothing was pushed since
    bool CarrierUp = true;    // DCD at the last look, on a tty with modem lines
    uint64_t LookedAtMs = 0;  // the last look at input and carrier (PosixCoarseMs); 0 = never
    int Queued = -1;          // the kernel's queue after the last drain pause; -1 = unknown
    uint64_t QueuedAtMs = 0;  // when it was measured
    int PauseMs = kPauseMinMs; // the next drain pause
    bool WindowProbe = false; // a TCP line without telnet: the caller's receive window counts
    uint32_t WindowMost = 0;  // the largest window the caller has offered
    uint64_t WindowHeldAtMs = 0; // when a narrowed window began to hold the transmitter; 0 = it does not
    MarkPacing Marks;         // the timing marks of a telnet line (fossil_marks.h)
    uint64_t MarkHeardAtMs = 0; // when the last answer to a mark came
    bool MarkFrameStart = false; // no frame has gone since the door's delay: an unanswered mark holds it
    TelnetFilter Filter;      // telnet input state across reads
    Cp437Translator Translator; // UTF-8 output state across calls
};

struct FossilState {
    bool Configured = false;  // STATDOOR_DRIVER has been read
    bool Bios = false;        // STATDOOR_DRIVER=bios: answer as the BIOS serial services
    bool Finishing = false;   // FossilFinish is running
    int ConnectLimitMs = kConnectLimitMs; // the tcp: connect's bound (shorter in the platform tests)
    int MarkLateMs = -1;      // when an unanswered mark is late: -1 learnt from the round trips, else fixed (the platform tests)
    unsigned Continued = 0;   // PosixContinuedCount when the raw modes were last applied
    FossilLine Lines[kPortCount]; // the lines behind ports 0-3
    FossilLine Absent;        // answers for port numbers without a line: always dead
    std::string Scratch;      // translator output of one character
};
extern FossilState Fossil;

// ---- fossil_pacing.cpp ----

// Sees what the line's descriptors are and takes its answers from that
// kind's row of kLineKinds.
void FossilChooseKind(FossilLine& line);
// True once everything handed to the kernel has reached the caller, as far
// as the kernel tells, and the kernel refuses nothing. Once found so, and
// no timing mark may hold the frame, it stays so until the next send: that
// answer is inline, for the status calls of a pass.
bool FossilDeliveredAsk(FossilLine& line);
inline bool FossilDelivered(FossilLine& line)
{
    if (line.QueueEmpty && !line.Dead && !line.Refused && !line.MarkFrameStart)
        return true;
    return FossilDeliveredAsk(line);
}
// One pause of the door's drain loop (03h while the transmitter is busy).
void FossilPause(FossilLine& line);
// The line's first timing mark, before anything else goes to a telnet caller.
void FossilAskFirstMark(FossilLine& line);
// FossilAskMarks, at the door's delay, is declared in posix_internal.h.

// ---- fossil_wait.cpp ----
// FossilWait, FossilSendHeld, FossilLineLost and FossilFinish are declared in
// posix_internal.h: the DOS services wait through them too.

// ---- fossil_setup.cpp ----

// Sets the line up from its setting. Returns the reason when it cannot be
// used; then nothing of it stays changed or open.
std::string FossilAttach(FossilLine& line, const LineSetting& setting);
// Asks the caller's terminal whether it speaks UTF-8 and sets the line's
// output accordingly.
void FossilProbeCharset(FossilLine& line);
// Puts back what the driver changed on the line's descriptors.
void FossilRestore(FossilLine& line);

// ---- fossil_line.cpp ----

// The line is gone for good: what waits for it is thrown away.
void FossilLose(FossilLine& line);
// Wire bytes in the transmit buffer.
inline size_t FossilTxPending(const FossilLine& line)
{
    return line.Tx.size() - line.TxStart;
}
// Puts one door byte into the transmit buffer, as wire bytes.
void FossilQueue(FossilLine& line, uint8_t ch);
// Hands buffered output to the kernel, as much as it takes without waiting.
void FossilPush(FossilLine& line);
// The descriptors of a live line for poll; returns how many entries of p[2]
// it filled.
int FossilPollFds(const FossilLine& line, struct pollfd p[2]);
// Takes what a poll of the line's descriptors found. Never waits.
void FossilTake(FossilLine& line, const struct pollfd p[2], int count);
// When a line that has taken its slice's share may take again; 0 when
// every line may now. A wait sleeps no longer than this.
uint64_t FossilTakeResumesAt();
// Looks at the line now, without waiting.
void FossilPull(FossilLine& line);
// Looks at the line unless the last look is recent: answers come from a
// look this recent. Inline, as nearly every interrupt-14h call asks.
constexpr uint64_t kFreshMs = 20;
inline void FossilFreshen(FossilLine& line)
{
    if (!line.Dead && PosixCoarseMs() - line.LookedAtMs >= kFreshMs)
        FossilPull(line);
}
// One round of the line's own work: output, input, telnet answers.
void FossilService(FossilLine& line);
// Carrier, as the line's kind has it (kLineKinds): DCD on a tty with modem
// lines, as the last look found it, else the line not being lost.
inline bool FossilCarrier(const FossilLine& line)
{
    return !line.Dead && (!line.ModemLines || line.CarrierUp);
}
