// The DOS and software-interrupt services the door uses, as one flat list.
// Every layer above platform/ reaches the operating system only through here.
//
// The door is written as the DOS program it describes: it calls these
// services with register records as a DOS program calls INT 21h and INT 14h,
// ends through Halt and RunError, and records and tests I/O errors as a DOS
// run-time library does (runtime.h, built only on this header). Below this
// header a platform gives the door DOS and a serial driver: on Linux the
// POSIX stand-in (platform/posix/: the services, and a FOSSIL driver whose
// one wait, FossilWait, is the program's event loop), and beside it the DOS
// layer (platform/dos/) under the same interface. Each contract below is the
// DOS one; what a stand-in adds or does otherwise is said at the service.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A CPU register record for the interrupt and DOS function calls: the
// registers the door's calls use. ES:DI is a far pointer on DOS; here it is
// a flat address.
struct Registers {
    uint16_t AX = 0;
    uint16_t CX = 0;
    uint16_t DX = 0;
    const uint8_t* EsDi = nullptr; // ES:DI, the buffer of FOSSIL 19h
};

inline uint8_t RegHigh(uint16_t value) { return static_cast<uint8_t>(value >> 8); }
inline uint8_t RegLow(uint16_t value) { return static_cast<uint8_t>(value & 0xFF); }
inline uint16_t RegPair(uint8_t high, uint8_t low) { return static_cast<uint16_t>(high << 8 | low); }

// The DOS handle of standard output, inherited from the host.
constexpr uint16_t kStdOutput = 1;

// DOS error codes the door itself produces or tests (DOS returns others too).
constexpr uint16_t kDosFileNotFound = 2;
constexpr uint16_t kDosAccessDenied = 5;
constexpr uint16_t kDosInvalidHandle = 6;

// DOS open access modes (low bits of AL in function 3Dh).
constexpr uint8_t kDosOpenRead = 0;
constexpr uint8_t kDosOpenReadWrite = 2;

// The loader: what the system hands the program when it starts. Call once,
// before any other service but the program's own options below.
void DosStart(int argc, char** argv);

// What the program's own options (--help, --version; app/options.cpp) say
// that differs between the homes. The usage text itself is the door's.
struct DosProgramFacts {
    std::string Name;     // the program's name as it was started, without its directory
    const char* LongName; // the program that reads the long record
    const char* ShortName; // and the one that reads the short record
    const char* Settings; // the settings lines of the usage, each "  NAME  what it is\n"
    const char* BreakKeys; // the keys that end the door with 255
    const char* Manual;   // the usage's last line: where the manual is
    bool SlashHelp;       // "/?" asks for the usage too, as DOS programs take it
};
DosProgramFacts DosProgram(const char* argv0);

// Before DosStart: writes an option's answer whole to standard output (each
// LF as the system ends a text line) and ends the program. The exit code is
// 0, or, when standard output did not take it all, the DOS error code of
// that failure, as a run-time error would give it (101 for a write that took
// fewer bytes, a full disk; 6 for a closed standard output), after one line
// naming the reason on standard error.
[[noreturn]] void DosAnswer(const std::string& answer);

// PSP:80h: the text after the program name, at most kCommandTailMax
// characters.
constexpr uint16_t kCommandTailMax = 126;
std::string DosCommandTail();

// PSP:2Ch: the environment block, one "NAME=value" entry per element, in
// stored order and letter case.
const std::vector<std::string>& DosEnvironment();

// DOS 3Dh: open an existing file. Returns 0 and the handle, or a DOS error code.
uint16_t DosOpen(const std::string& name, uint8_t accessMode, uint16_t* handle);

// DOS 60h (truename): the full form of a file name, as an open would look
// for it; the log names the drop file by it.
std::string DosTrueName(const std::string& name);

// DOS 3Fh: read from a file or device. Returns 0 or a DOS error code;
// *transferred may be less than count without an error.
uint16_t DosRead(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t* transferred);

// DOS 40h: write to a file or device. Returns 0 or a DOS error code;
// *transferred may be less than count (a full disk) without an error.
uint16_t DosWrite(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t* transferred);

// DOS 3Eh: close a handle. Returns 0 or a DOS error code.
uint16_t DosClose(uint16_t handle);

// DOS 4400h: true when the handle is a character device (console, line),
// false when it is a file on a disk.
bool DosIsCharacterDevice(uint16_t handle);

// INT 21h with a register record, for the console and clock functions:
// 0Bh standard input status (AL nonzero: a character waits; never waits),
// 07h character input without echo (AL = the character),
// 2Ch time of day (CH hour, CL minute, DH second, DL hundredths).
void MsDos(Registers& regs);

// INT 14h: the serial driver (FOSSIL functions 01h-04h, 13h, 19h, or the
// BIOS serial services, which answer 01h-03h only). DX is the port, 0 = COM1
// ... 3 = COM4. Registers come back as the interrupt left them.
//   01h  AL = character: transmit it, waiting for room; AH = line status
//   02h  receive one character, waiting for it: AL = it, AH = line status
//   03h  status: AH = line status, AL = modem status
//   04h  initialise port DX; AX = kFossilSignature from a FOSSIL driver
//   13h  AL = character: write it to the local screen through the ANSI driver
//   19h  block write of CX characters at ES:DI without waiting; AX = how many taken
//
// The call-order rule, stated here once. The door never says whether a call
// is local or remote; the order of its calls shows it, and a platform may
// rely on that order:
//   - a remote call initialises its port with 04h before it writes anything
//     to standard output but the start-up colour and before it asks the
//     keyboard;
//   - a local call asks the keyboard (21h/0Bh, 07h) and never calls 04h for
//     a port.
// So the first 04h for a port, or the first 0Bh or 07h, settles the kind of
// call, once for the run. The POSIX stand-in needs it for a line that is its
// own standard input and output (`stdio`): 04h for that port gives standard
// input and output to the caller, with no local screen or keyboard; 04h for
// another port, or the keyboard asked first, keeps them the local keyboard
// and screen. Until it is settled the local screen holds its bytes (the
// start-up colour, dropped in a remote call on stdio), and the end of the run
// writes what it still holds. A keyboard look moved before the port's 04h in
// a remote call breaks the rule: a caller on stdio then gets the screen twice.
void Intr14(Registers& regs);

// Intr14 with AH = function, DX = port and AL = al (the other registers 0);
// the registers as the interrupt left them.
inline Registers Intr14Call(uint8_t function, uint16_t port, uint8_t al = 0)
{
    Registers regs;
    regs.AX = RegPair(function, al);
    regs.DX = port;
    Intr14(regs);
    return regs;
}

// The interrupt-14h contract, the one place for its values:
constexpr uint16_t kProbePort = 0x00FF;       // DX of 04h when it only asks whether a FOSSIL driver is there
constexpr uint16_t kFossilSignature = 0x1954; // AX after 04h from a FOSSIL driver; the BIOS leaves another
// Line status, AH after 01h, 02h and 03h:
constexpr uint8_t kLineDataReady = 0x01; // bit 0: a received character waits
constexpr uint8_t kLineTxRoom = 0x20;    // bit 5: the transmit buffer has room
constexpr uint8_t kLineTxEmpty = 0x40;   // bit 6: the transmit buffer and the transmitter are empty
constexpr uint8_t kLineTimedOut = 0x80;  // bit 7: 01h or 02h gave up (time-out or no carrier)
// Drained, as the door's wait for the line takes it: bits 5 and 6 both set.
constexpr bool LineDrained(uint8_t lineStatus)
{
    return (lineStatus & (kLineTxRoom | kLineTxEmpty)) == (kLineTxRoom | kLineTxEmpty);
}
// Modem status, AL after 03h:
constexpr uint8_t kModemCarrier = 0x80;  // bit 7: carrier detect

// The remote call's part of a screen operation, as one service: the
// interrupt-14h calls that run once per character or per status poll, and
// the local screen's bytes that go between the carrier test and the send.
// Under a DPMI host every interrupt a program calls is a switch to real mode
// and back, so the DOS layer runs the whole operation in real mode beside the
// driver, a switch an operation; the other homes make the same calls over
// Intr14 and DosWrite (platform/intr14_loops.h). It makes the calls listed
// here, in this order, and nothing else:
//   1. LookFirst: 03h; without carrier NoCarrier, and nothing more.
//   2. Local: DOS 40h on standard output, 128 bytes at a time, as the
//      run-time's text channel hands a character device a write. The first
//      that fails or takes fewer bytes is the last; with LocalStops the
//      service then ends (LocalFailed) before the caller gets anything.
//   3. Send: 04h with kProbePort, then the caller's bytes:
//      from a FOSSIL driver (AX = kFossilSignature), 19h with what is left;
//      while it takes less than asked the driver's buffer is full: 03h
//      (NoCarrier when the carrier is gone), Stalled once nothing was taken
//      for kStallLimitSeconds, a pause of kRoomPauseMs (DosDelay) for the
//      buffer to make room for a block, then 19h again with the rest. Then
//      the echo, at most EchoLimit characters: 03h; while one waits, 02h and
//      13h with it.
//      From the BIOS, a character at a time: 01h with it (TimedOut when it
//      gives up, that character not counted, WaitedTicks how long it
//      waited), then 03h; when that shows one received, 02h and the echo of
//      it on standard output (DOS 40h, one byte), then on with the rest.
//   4. Drain: 03h until the transmitter is empty (AH bits 5 and 6); after
//      every busy answer 03h again for the carrier (NoCarrier), and Stalled
//      once kStallLimitSeconds have passed since the drain began.
// While an I/O error stands (Recorded, or a local or echo write failed)
// nothing more is written to standard output and there is no drain: the door
// ends with a run-time error once the send is over.

// How the service, or a step of it, ended.
enum class LineEnd : uint8_t {
    Done,        // everything asked went
    TimedOut,    // 01h gave up (AH bit 7)
    NoCarrier,   // 03h shows the carrier gone
    Stalled,     // the line took nothing for kStallLimitSeconds
    LocalFailed, // the local bytes did not all go (LocalStops)
};

// The step the service ended in.
enum class LineStep : uint8_t { Look, Local, Send, Drain };

struct LineWrite {
    uint16_t Port = 0;
    bool LookFirst = false;
    const uint8_t* Local = nullptr; // the local screen's bytes
    uint16_t LocalCount = 0;
    bool LocalStops = false;
    bool Send = false;
    const uint8_t* Remote = nullptr; // the caller's bytes
    uint16_t RemoteCount = 0;
    uint16_t EchoLimit = 0; // most characters the FOSSIL echo takes
    bool Recorded = false;  // an I/O error stands already
    bool Drain = false;
};

struct LineWritten {
    LineEnd End = LineEnd::Done;
    LineStep At = LineStep::Look;
    uint16_t Sent = 0;         // of the caller's bytes, how many the driver took
    uint32_t WaitedTicks = 0;  // TimedOut: BIOS ticks the 01h that gave up waited
    uint16_t LocalError = 0;   // the DOS error of the local bytes, 0 = none
    bool LocalShort = false;   // a local write took fewer bytes than asked
    uint16_t EchoError = 0;    // the same for the echo on standard output
    bool EchoShort = false;
    bool EchoedReturn = false; // the echo took a Return (13)
};

LineWritten Intr14Write(const LineWrite& ask);
constexpr uint16_t kRoomPauseMs = 2;

// How long a line may take nothing before its caller counts as gone: the
// door's drain wait gives up after it, and so does 01h waiting for room. A
// platform whose local screen can stall (the POSIX one) ends the call after
// it too. The log names it in words.
constexpr uint32_t kStallLimitSeconds = 60;
constexpr char kStallLimitWords[] = "a minute";
static_assert(kStallLimitSeconds == 60, "kStallLimitWords names kStallLimitSeconds: change both");

// INT 1Ah function 00h: timer ticks since midnight, kBiosTicksPerDay a day.
constexpr uint32_t kBiosTicksPerDay = 0x1800B0;      // 18.2065 ticks a second
constexpr uint32_t kBiosTicksPerMinute = 1092;
uint32_t BiosTickCount();

// The millisecond delay: returns after at least the given time.
void DosDelay(uint16_t milliseconds);

// What the keyboard or the system asks of a running program.
enum class DosBreak {
    CtrlC,  // Ctrl-C or Ctrl-Break at the local keyboard
    Hangup, // the session that started the door is going away
    Signal, // the system ends the program by a signal: the run ends as for a
            // hang-up, and then DosExit ends the process by that signal
};
using DosBreakHandler = void (*)(DosBreak what);

// What a break was, for the log: "Ctrl-C", or on a system that ends
// programs by signals the one that came, as "signal 15 (SIGTERM)".
std::string DosBreakName(DosBreak what);

// INT 21h/25h for vectors 23h and 24h: install the handler that DOS calls on
// Ctrl-C during its own calls. The handler does not return. Hardware errors
// never prompt: they fail the DOS call with 150 + the hardware error code.
void DosSetBreakHandler(DosBreakHandler handler);

// The run's log: one line when the run ends, telling the sysop which node
// and program ended how. On Linux it goes to syslog (ident statdoor,
// facility user) and, when STATDOOR_LOG names a file, to the end of that
// file; the platform adds what it found wrong itself (a line setting it
// could not use). On DOS the line goes to the end of the STATDOOR_LOG file
// only, after DOS's date and time. `fault`: a run-time error; every other
// end (Return, no node, no drop file, the caller gone, Ctrl-C, a signal)
// is an ordinary one. Only the first call writes.
void DosLogEnd(const std::string& text, bool fault);

// The platform's end of the run, the first of the ending steps: the lines,
// the local screen and the keyboard are handed back as they were found, and
// breaks are over. On DOS, where the serial driver and the console outlive
// the program, there is nothing to hand back. Runs once, however often called.
void PlatformEndRun();

// INT 21h/25h: put back every vector the run took over.
void DosRestoreVectors();

// DOS 4Ch: end the process with an exit code. Does not return.
[[noreturn]] void DosExit(uint8_t exitCode);
