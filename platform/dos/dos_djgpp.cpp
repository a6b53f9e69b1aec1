// The DOS services on DOS itself, for a DJGPP build: int 21h for files,
// console and clock, int 14h for the serial driver, the PSP for the command
// tail and the environment, and the vectors of Ctrl-C (23h) and critical
// errors (24h). The program runs in protected mode under a DPMI host;
// every real-mode call goes through the DPMI host's interrupt reflection,
// with buffers in the transfer buffer below 1 MB.
#include <crt0.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dos.h>
#include <dpmi.h>
#include <go32.h>
#include <sys/exceptn.h>
#include <sys/farptr.h>
#include <sys/movedata.h>
#include <unistd.h>

#include "platform/dos.h"
#include "platform/dos/dos_internal.h"
#include "platform/intr14_loops.h"

// The door's stack: its calls nest a few levels deep, so 128 KB is ample
// where DJGPP would reserve 512 KB of the DPMI host's memory.
unsigned _stklen = 128 * 1024;

namespace {

constexpr uint16_t kCarryFlag = 0x0001;

// The real-mode handlers of 24h, 23h and 1Bh, copied into DOS memory at
// start. Word 0 holds the last critical error's code + 1 (0 = none since the
// last DOS call), word 2 counts the Ctrl-C breaks DOS reported, word 4 the
// Ctrl-Breaks the BIOS reported; each handler returns at once, 24h with
// "fail" (AL = 3), so that the DOS call fails with an error.
//
// The BIOS calls 1Bh from its keyboard interrupt on Ctrl-Break, wherever the
// program is: in a DOS call, a BIOS call or its own code. DJGPP's start-up
// points 1Bh at a callback meant to raise SIGINT; the door takes 1Bh itself
// instead, a count it reads after every DOS call and every delay, as it
// reads the Ctrl-C count, so that a break never depends on a signal arriving
// in protected mode.
constexpr uint8_t kHandlerCode[] = {
    0x00, 0x00,                   // +0  critical error code + 1
    0x00, 0x00,                   // +2  Ctrl-C count
    0x00, 0x00,                   // +4  Ctrl-Break count
    0x2E, 0x89, 0x3E, 0x00, 0x00, // +6  int 24h: mov cs:[0], di
    0x2E, 0xFF, 0x06, 0x00, 0x00, //           inc word cs:[0]
    0xB0, 0x03,                   //           mov al, 3 (fail the call)
    0xCF,                         //           iret
    0x2E, 0xFF, 0x06, 0x02, 0x00, // +19 int 23h: inc word cs:[2]
    0xCF,                         //           iret (DOS goes on)
    0x2E, 0xFF, 0x06, 0x04, 0x00, // +25 int 1Bh: inc word cs:[4]
    0xCF,                         //           iret
};
constexpr uint16_t kCtrlCCount = 2;
constexpr uint16_t kCtrlBreakCount = 4;
constexpr uint16_t kCriticalEntry = 6;
constexpr uint16_t kBreakEntry = 19;
constexpr uint16_t kCtrlBreakEntry = 25;

// The DOS error number of a failed call whose critical error was failed:
// 150 + the hardware error code (0 write-protected ... 12 general failure).
constexpr uint16_t kCriticalErrorBase = 150;

struct DosState {
    std::string CommandTail;
    std::vector<std::string> Environment;
    DosBreakHandler BreakHandler = nullptr;
    int HandlerSegment = 0;       // DOS memory of kHandlerCode; 0 = none
    int HandlerSelector = 0;
    __dpmi_raddr SavedCritical{}; // vectors 24h and 23h as found
    __dpmi_raddr SavedBreak{};
    __dpmi_raddr SavedCtrlBreak{}; // vector 1Bh as found (DJGPP's callback)
    bool VectorsTaken = false;
    uint16_t BreaksSeen = 0;      // Ctrl-C count already handed on
    uint16_t CtrlBreaksSeen = 0;  // Ctrl-Break count already handed on
    bool CtrlBreak = false;       // the break handed on was Ctrl-Break
    bool BreakHandedOn = false;   // a break went to the handler: the run is ending
    int LinePort = -1;            // the port the door last sent on; -1 = none
    bool RunEnded = false;
    int StandardDevice[3] = {-2, -2, -2}; // 4400h's answer for handles 0-2; -2 = not asked yet
} Platform;

unsigned long TransferBuffer() { return __tb & 0xFFFFF; }
uint16_t TransferSegment() { return static_cast<uint16_t>(TransferBuffer() >> 4); }
uint16_t TransferOffset() { return static_cast<uint16_t>(TransferBuffer() & 0x0F); }
size_t TransferSize() { return _go32_info_block.size_of_transfer_buffer; }

void CheckBreak();

// INT 21h through the DPMI host. A critical error during the call fails it
// with 150 + its code; a Ctrl-C that DOS saw is handed to the break handler
// once the call is back.
void DosCall(__dpmi_regs& regs)
{
    if (Platform.HandlerSegment)
        _farpokew(_dos_ds, Platform.HandlerSegment * 16, 0);
    __dpmi_int(0x21, &regs);
    if (Platform.HandlerSegment && (regs.x.flags & kCarryFlag))
        regs.x.ax = DosCriticalError(regs.x.ax, _farpeekw(_dos_ds, Platform.HandlerSegment * 16));
    CheckBreak();
}

// The BIOS puts the key code 0000h in the keyboard buffer for Ctrl-Break.
// DOS's own break check takes it for a break too and would report it again,
// as Ctrl-C, at a later call (FreeDOS does, during the ending steps), and
// the program after the door would meet it: it is taken out.
void TakeCtrlBreakKey()
{
    constexpr uint16_t kZeroFlag = 0x0040;
    __dpmi_regs regs{};
    regs.h.ah = 0x01; // INT 16h 01h: is a key waiting, and which
    __dpmi_int(0x16, &regs);
    if (!(regs.x.flags & kZeroFlag) && regs.x.ax == 0) {
        regs = {};
        regs.h.ah = 0x00; // INT 16h 00h: take it
        __dpmi_int(0x16, &regs);
    }
}

// The break check after a DOS call or a delay: the handler's counts, read
// from its memory.
void CheckBreak()
{
    if (!Platform.HandlerSegment || !Platform.BreakHandler)
        return;
    unsigned long counts = Platform.HandlerSegment * 16UL;
    DosCheckBreakCounts(_farpeekw(_dos_ds, counts + kCtrlCCount), _farpeekw(_dos_ds, counts + kCtrlBreakCount));
}

} // namespace

// Hands a Ctrl-C or Ctrl-Break that came since the last look (the handler's
// counts, read) to the break handler, once: the handler ends the run, and
// breaks that come during its ending steps (the same key seen again by DOS
// among them) end nothing again, so that those steps, the log line among
// them, run whole.
void DosCheckBreakCounts(uint16_t ctrlC, uint16_t ctrlBreak)
{
    if (!Platform.HandlerSegment || !Platform.BreakHandler)
        return;
    if (ctrlC == Platform.BreaksSeen && ctrlBreak == Platform.CtrlBreaksSeen)
        return;
    if (ctrlBreak != Platform.CtrlBreaksSeen)
        TakeCtrlBreakKey();
    if (Platform.BreakHandedOn) {
        Platform.BreaksSeen = ctrlC;
        Platform.CtrlBreaksSeen = ctrlBreak;
        return;
    }
    Platform.CtrlBreak = ctrlBreak != Platform.CtrlBreaksSeen;
    Platform.BreaksSeen = ctrlC;
    Platform.CtrlBreaksSeen = ctrlBreak;
    Platform.BreakHandedOn = true;
    Platform.BreakHandler(DosBreak::CtrlC);
}

namespace {

// SIGINT, should the C library still raise one (its keyboard handler is
// off: see TakeVectors), ends the run as a Ctrl-C does.
void OnInterrupt(int)
{
    std::signal(SIGINT, OnInterrupt);
    if (Platform.BreakHandler && !Platform.BreakHandedOn) {
        Platform.BreakHandedOn = true;
        Platform.BreakHandler(DosBreak::CtrlC);
    }
}

// Copies the handlers into DOS memory and points 24h, 23h and 1Bh at them.
void TakeVectors()
{
    if (Platform.VectorsTaken)
        return;
    int selector = 0;
    int segment = __dpmi_allocate_dos_memory((sizeof kHandlerCode + 15) / 16, &selector);
    if (segment == -1)
        return;
    dosmemput(kHandlerCode, sizeof kHandlerCode, static_cast<unsigned long>(segment) * 16);
    Platform.HandlerSegment = segment;
    Platform.HandlerSelector = selector;
    __dpmi_get_real_mode_interrupt_vector(0x24, &Platform.SavedCritical);
    __dpmi_get_real_mode_interrupt_vector(0x23, &Platform.SavedBreak);
    __dpmi_get_real_mode_interrupt_vector(0x1B, &Platform.SavedCtrlBreak);
    __dpmi_raddr entry;
    entry.segment = static_cast<unsigned short>(segment);
    entry.offset16 = kCriticalEntry;
    __dpmi_set_real_mode_interrupt_vector(0x24, &entry);
    entry.offset16 = kBreakEntry;
    __dpmi_set_real_mode_interrupt_vector(0x23, &entry);
    entry.offset16 = kCtrlBreakEntry;
    __dpmi_set_real_mode_interrupt_vector(0x1B, &entry);
    Platform.VectorsTaken = true;
    // DJGPP's keyboard handler reads the keyboard's data port itself before
    // it hands the interrupt on to the BIOS. Where a read takes the byte
    // (QEMU's keyboard controller gives the next byte of a sequence at once),
    // the BIOS lost bytes of Ctrl-Break's E0 46 E0 C6 and never saw the
    // break: it was ignored, or the BIOS was left in its pause loop until the
    // next key. With the handler off, the BIOS alone reads the keyboard;
    // Ctrl-C still ends the door, through DOS's check at its console calls.
    __djgpp_set_ctrl_c(0);
}

// Returns the handle's device information word (IOCTL 4400h), or -1.
int DeviceInfo(uint16_t handle)
{
    __dpmi_regs regs{};
    regs.x.ax = 0x4400;
    regs.x.bx = handle;
    DosCall(regs);
    if (regs.x.flags & kCarryFlag)
        return -1;
    return regs.x.dx;
}


// PSP:80h: the length byte, then the tail. A DJGPP parent passes its
// arguments elsewhere and puts "!proxy" in the tail: the C library's start-up
// has read them into argv, so the tail is made of those.
void CommandTailFromPsp(int argc, char** argv)
{
    int psp = _go32_info_block.pid; // the PSP's selector
    size_t length = _farpeekb(psp, 0x80);
    if (length > kCommandTailMax)
        length = kCommandTailMax;
    for (size_t i = 0; i < length; ++i) {
        char c = static_cast<char>(_farpeekb(psp, 0x81 + i));
        if (c == '\r')
            break;
        Platform.CommandTail += c;
    }
    size_t first = Platform.CommandTail.find_first_not_of(' ');
    if (first != std::string::npos && Platform.CommandTail.compare(first, 6, "!proxy") == 0) {
        Platform.CommandTail.clear();
        for (int i = 1; i < argc; ++i)
            Platform.CommandTail += std::string(" ") + argv[i];
        if (Platform.CommandTail.size() > kCommandTailMax)
            Platform.CommandTail.resize(kCommandTailMax);
    }
}

// PSP:2Ch: under DPMI the environment word holds a selector of the block,
// not its segment. Entries end with a NUL, the block with two.
void EnvironmentFromPsp()
{
    int environment = _farpeekw(_go32_info_block.pid, 0x2C);
    unsigned long limit = __dpmi_get_segment_limit(environment);
    std::string entry;
    for (unsigned long i = 0; i <= limit; ++i) {
        char c = static_cast<char>(_farpeekb(environment, i));
        if (c != '\0') {
            entry += c;
            continue;
        }
        if (entry.empty())
            break;
        Platform.Environment.push_back(entry);
        entry.clear();
    }
}
} // namespace

// The name an option's failure is reported under.
static std::string AnswerName = "STATDOOR";

// The program's name as DOS gave it, without directory and extension, in
// upper case.
DosProgramFacts DosProgram(const char* argv0)
{
    std::string name = argv0 && *argv0 ? argv0 : "STATDOOR";
    size_t cut = name.find_last_of("/\\:");
    if (cut != std::string::npos)
        name.erase(0, cut + 1);
    size_t dot = name.find('.');
    if (dot != std::string::npos)
        name.erase(dot);
    for (char& c : name)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    DosProgramFacts facts;
    facts.Name = name;
    AnswerName = name;
    facts.LongName = "STATDOOR";
    facts.ShortName = "STATSHRT";
    facts.Settings = "  STATDOOR_LOG      a log file: one line per call is appended to it\n"
                     "the caller's line: a FOSSIL driver when one is loaded, else the BIOS\n";
    facts.BreakKeys = "Ctrl-C or Ctrl-Break";
    facts.Manual = "see STATDOOR.DOC\n";
    facts.SlashHelp = true;
    return facts;
}

// DOS 40h on handle 1, each LF as CR LF; a failure is named on handle 2.
void DosAnswer(const std::string& answer)
{
    std::string text;
    for (char c : answer) {
        if (c == '\n')
            text += '\r';
        text += c;
    }
    uint16_t written = 0;
    uint16_t error = DosWrite(kStdOutput, reinterpret_cast<const uint8_t*>(text.data()),
        static_cast<uint16_t>(text.size()), &written);
    if (error == 0 && written < text.size())
        error = 101; // the disk took fewer bytes: full
    if (error != 0) {
        std::string line = AnswerName + ": standard output: DOS error " + std::to_string(error) + "\r\n";
        uint16_t ignored = 0;
        DosWrite(2, reinterpret_cast<const uint8_t*>(line.data()), static_cast<uint16_t>(line.size()), &ignored);
    }
    _exit(error);
}

void DosStart(int argc, char** argv)
{
    CommandTailFromPsp(argc, argv);
    EnvironmentFromPsp();
}

std::string DosCommandTail()
{
    return Platform.CommandTail;
}

const std::vector<std::string>& DosEnvironment()
{
    return Platform.Environment;
}

// True when the last part of a path is a DOS name: at most 8 characters,
// then at most one dot and 3 more.
static bool ShortName(const std::string& path)
{
    size_t start = path.find_last_of("\\/:");
    std::string leaf = path.substr(start == std::string::npos ? 0 : start + 1);
    size_t dot = leaf.find('.');
    std::string base = leaf.substr(0, dot);
    std::string extension = dot == std::string::npos ? "" : leaf.substr(dot + 1);
    return !base.empty() && base.size() <= 8 && extension.size() <= 3 && extension.find('.') == std::string::npos;
}

uint16_t DosOpen(const std::string& name, uint8_t accessMode, uint16_t* handle)
{
    std::string path = name.substr(0, name.find('\0'));
    // DOS would cut a longer name to 8.3 and open another file: a node
    // text of "10" would read node 1's KLSDOOR.DA1. Such a name is not found.
    if (path.size() + 1 > TransferSize() || !ShortName(path))
        return kDosFileNotFound;
    dosmemput(path.c_str(), path.size() + 1, TransferBuffer());
    __dpmi_regs regs{};
    regs.x.ax = RegPair(0x3D, accessMode);
    regs.x.ds = TransferSegment();
    regs.x.dx = TransferOffset();
    DosCall(regs);
    if (regs.x.flags & kCarryFlag)
        return regs.x.ax;
    // A device under the file's name (CON, a driver) would hold the read:
    // only files open.
    int info = DeviceInfo(regs.x.ax);
    if (info < 0 || (info & 0x80)) {
        DosClose(regs.x.ax);
        return kDosAccessDenied;
    }
    *handle = regs.x.ax;
    return 0;
}

std::string DosTrueName(const std::string& name)
{
    // DOS 60h: DS:SI the name, ES:DI a 128-byte buffer for the full form.
    std::string path = name.substr(0, name.find('\0'));
    constexpr size_t kResultOffset = 256;
    constexpr size_t kResultSize = 128;
    if (path.size() + 1 > kResultOffset || TransferSize() < kResultOffset + kResultSize)
        return path;
    dosmemput(path.c_str(), path.size() + 1, TransferBuffer());
    __dpmi_regs regs{};
    regs.x.ax = 0x6000;
    regs.x.ds = TransferSegment();
    regs.x.si = TransferOffset();
    regs.x.es = TransferSegment();
    regs.x.di = static_cast<uint16_t>(TransferOffset() + kResultOffset);
    DosCall(regs);
    if (regs.x.flags & kCarryFlag)
        return path;
    char result[kResultSize + 1] = {};
    dosmemget(TransferBuffer() + kResultOffset, kResultSize, result);
    return result;
}

// DOS 3Fh (read) or 40h (write) of `count` bytes, a transfer buffer's worth
// at a time, until DOS moves fewer bytes than asked. Returns 0 or the DOS
// error; *transferred counts what moved either way.
static uint16_t DosTransfer(uint8_t function, uint16_t handle, uint8_t* in, const uint8_t* out, uint16_t count,
    uint16_t* transferred)
{
    uint16_t done = 0;
    uint16_t error = 0;
    while (done < count) {
        size_t chunk = count - done;
        if (chunk > TransferSize())
            chunk = TransferSize();
        if (out)
            dosmemput(out + done, chunk, TransferBuffer());
        __dpmi_regs regs{};
        regs.x.ax = RegPair(function, 0);
        regs.x.bx = handle;
        regs.x.cx = static_cast<uint16_t>(chunk);
        regs.x.ds = TransferSegment();
        regs.x.dx = TransferOffset();
        DosCall(regs);
        if (regs.x.flags & kCarryFlag) {
            error = regs.x.ax;
            break;
        }
        if (in)
            dosmemget(TransferBuffer(), regs.x.ax, in + done);
        done = static_cast<uint16_t>(done + regs.x.ax);
        if (regs.x.ax < chunk)
            break;
    }
    *transferred = done;
    return error;
}

uint16_t DosRead(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t* transferred)
{
    return DosTransfer(0x3F, handle, buffer, nullptr, count, transferred);
}

uint16_t DosWrite(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t* transferred)
{
    return DosTransfer(0x40, handle, nullptr, buffer, count, transferred);
}

uint16_t DosClose(uint16_t handle)
{
    // DOS 3Eh.
    if (handle < 3)
        Platform.StandardDevice[handle] = -2;
    __dpmi_regs regs{};
    regs.x.ax = 0x3E00;
    regs.x.bx = handle;
    DosCall(regs);
    return (regs.x.flags & kCarryFlag) ? regs.x.ax : 0;
}

bool DosIsCharacterDevice(uint16_t handle)
{
    // The standard handles the program inherited stay what they are for the
    // run (until closed): the answer is asked once, not at every write of
    // the echo, each a DOS call through the DPMI host.
    int info;
    if (handle < 3) {
        if (Platform.StandardDevice[handle] == -2)
            Platform.StandardDevice[handle] = DeviceInfo(handle);
        info = Platform.StandardDevice[handle];
    } else {
        info = DeviceInfo(handle);
    }
    return info < 0 || (info & 0x80) != 0;
}

void MsDos(Registers& regs)
{
    __dpmi_regs dos{};
    dos.x.ax = regs.AX;
    dos.x.cx = regs.CX;
    dos.x.dx = regs.DX;
    DosCall(dos);
    regs.AX = dos.x.ax;
    regs.CX = dos.x.cx;
    regs.DX = dos.x.dx;
}

void Intr14(Registers& regs)
{
    __dpmi_regs serial{};
    serial.x.ax = regs.AX;
    serial.x.cx = regs.CX;
    serial.x.dx = regs.DX;
    uint8_t function = RegHigh(regs.AX);
    if (function == 0x19 && regs.EsDi) {
        // The block goes to the driver from DOS memory.
        size_t count = regs.CX < TransferSize() ? regs.CX : TransferSize();
        dosmemput(regs.EsDi, count, TransferBuffer());
        serial.x.cx = static_cast<uint16_t>(count);
        serial.x.es = TransferSegment();
        serial.x.di = TransferOffset();
    }
    if (function == 0x01 || function == 0x19)
        Platform.LinePort = regs.DX;
    __dpmi_int(0x14, &serial);
    regs.AX = serial.x.ax;
    regs.DX = serial.x.dx;
}

void DosNoteLinePort(uint16_t port)
{
    Platform.LinePort = port;
}

int DosCriticalWordSegment()
{
    return Platform.HandlerSegment;
}

uint16_t DosCriticalError(uint16_t error, uint16_t word)
{
    return word != 0 ? static_cast<uint16_t>(kCriticalErrorBase + ((word - 1) & 0xFF)) : error;
}

uint32_t BiosTickCount()
{
    // 0040:006Ch, the BIOS's count of timer ticks since midnight.
    return _farpeekl(_dos_ds, 0x46C) % kBiosTicksPerDay;
}

void DosDelay(uint16_t milliseconds)
{
    // INT 15h 86h, or the tick count where the BIOS lacks it; both give the
    // time slice away under a multitasker.
    delay(milliseconds);
    CheckBreak();
}

std::string DosBreakName(DosBreak what)
{
    if (what != DosBreak::CtrlC)
        return "break";
    return Platform.CtrlBreak ? "Ctrl-Break" : "Ctrl-C";
}

void DosSetBreakHandler(DosBreakHandler handler)
{
    Platform.BreakHandler = handler;
    TakeVectors();
    std::signal(SIGINT, OnInterrupt);
}

namespace {

// The setting's value in the environment; empty when unset.
std::string Setting(const char* name)
{
    std::string prefix = std::string(name) + "=";
    for (const std::string& entry : Platform.Environment)
        if (entry.compare(0, prefix.size(), prefix) == 0)
            return entry.substr(prefix.size());
    return "";
}

// "2027-01-04 21:17:03 " from DOS's date (2Ah) and time (2Ch).
std::string LogStamp()
{
    __dpmi_regs date{};
    date.x.ax = 0x2A00;
    DosCall(date);
    __dpmi_regs time{};
    time.x.ax = 0x2C00;
    DosCall(time);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u ", date.x.cx, date.h.dh, date.h.dl, time.h.ch,
                  time.h.cl, time.h.dh);
    return stamp;
}

constexpr uint16_t kDosFileExists = 80; // 5Bh: the file is there already
constexpr uint16_t kLogDiskFull = 0xFFFF; // DOS took fewer bytes than written

// Appends `line` to the file: opened for writing and shared (3Dh, deny
// none), or made when it is not there (5Bh, which never truncates one that
// another node made meanwhile), then written at its end (4202h) and closed.
// Returns 0, the DOS error, or kLogDiskFull.
uint16_t LogAppend(const std::string& path, const std::string& line)
{
    constexpr uint8_t kWriteDenyNone = 0x41;
    uint16_t handle = 0;
    uint16_t error = DosOpen(path, kWriteDenyNone, &handle);
    // A name DOS would cut to 8.3 is not made: DOS would make another one.
    if (error == kDosFileNotFound && ShortName(path) && path.size() + 1 <= TransferSize()) {
        dosmemput(path.c_str(), path.size() + 1, TransferBuffer());
        __dpmi_regs create{};
        create.x.ax = 0x5B00;
        create.x.cx = 0; // a plain file
        create.x.ds = TransferSegment();
        create.x.dx = TransferOffset();
        DosCall(create);
        if (create.x.flags & kCarryFlag)
            return create.x.ax == kDosFileExists ? DosOpen(path, kWriteDenyNone, &handle) : create.x.ax;
        handle = create.x.ax;
        error = 0;
    }
    if (error != 0)
        return error;
    __dpmi_regs seek{};
    seek.x.ax = 0x4202;
    seek.x.bx = handle;
    DosCall(seek);
    if (seek.x.flags & kCarryFlag)
        error = seek.x.ax;
    uint16_t written = 0;
    if (error == 0)
        error = DosWrite(handle, reinterpret_cast<const uint8_t*>(line.data()), static_cast<uint16_t>(line.size()),
                         &written);
    if (error == 0 && written < line.size())
        error = kLogDiskFull;
    uint16_t closed = DosClose(handle);
    return error != 0 ? error : closed;
}

bool LogWritten = false;

} // namespace

// The log line goes to the file STATDOOR_LOG names, when it is set, with
// DOS's date and time in front and CR LF after: the same line as on Linux.
// Bytes outside printable ASCII (a node text in CP437) are written \xHH. A
// log that cannot be written is said on standard error, which DOS gives
// the console.
void DosLogEnd(const std::string& text, bool)
{
    if (LogWritten)
        return;
    LogWritten = true;
    std::string path = Setting("STATDOOR_LOG");
    if (path.empty())
        return;
    std::string line = LogStamp();
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            line += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            line += hex;
        }
    }
    line += "\r\n";
    uint16_t error = LogAppend(path, line);
    if (error == 0)
        return;
    std::string why = "STATDOOR_LOG=" + path + ": not written (" +
                      (error == kLogDiskFull ? std::string("disk full") : "DOS error " + std::to_string(error)) +
                      ")\r\n";
    uint16_t written = 0;
    DosWrite(2, reinterpret_cast<const uint8_t*>(why.data()), static_cast<uint16_t>(why.size()), &written);
}

// The serial driver and the console outlive the program. Only the last
// bytes are waited for, a moment at most, so that a caller whose line the
// system closes right after the door still gets them: until the transmitter
// is empty, and then a tenth of a second, in which an emulator's serial port
// hands what it has sent on to its host.
void PlatformEndRun()
{
    if (Platform.RunEnded)
        return;
    Platform.RunEnded = true;
    std::signal(SIGINT, SIG_IGN);
    if (Platform.LinePort < 0)
        return;
    constexpr uint32_t kEndWaitTicks = 2 * kBiosTicksPerMinute / 60; // about 2 s
    constexpr unsigned kEndSettleMs = 100;
    uint32_t start = BiosTickCount();
    for (;;) {
        Registers regs = Intr14Call(0x03, static_cast<uint16_t>(Platform.LinePort));
        if (!(RegLow(regs.AX) & kModemCarrier))
            break;
        if (RegHigh(regs.AX) & kLineTxEmpty) {
            delay(kEndSettleMs);
            break;
        }
        if (Intr14LoopTicksSince(start) >= kEndWaitTicks)
            break;
        __dpmi_yield();
    }
}

void DosRestoreVectors()
{
    if (!Platform.VectorsTaken)
        return;
    Platform.VectorsTaken = false;
    __dpmi_set_real_mode_interrupt_vector(0x24, &Platform.SavedCritical);
    __dpmi_set_real_mode_interrupt_vector(0x23, &Platform.SavedBreak);
    __dpmi_set_real_mode_interrupt_vector(0x1B, &Platform.SavedCtrlBreak);
    __dpmi_free_dos_memory(Platform.HandlerSelector);
    Platform.HandlerSegment = 0;
}

void DosExit(uint8_t exitCode)
{
    PlatformEndRun();
    DosRestoreVectors();
    SerialRmRelease();
    // DOS 4Ch through the C library, which first hands back what the DPMI
    // host lent the program.
    _exit(exitCode);
}
