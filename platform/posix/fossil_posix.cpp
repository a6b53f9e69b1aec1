// The FOSSIL driver for Linux lines: software interrupt 14h answered for the
// serial devices, descriptors and sockets that STATDOOR_COM1..4 name: Intr14
// and the functions it answers. A port's line is set up at the first call
// that names it. The driver's other files are listed in fossil_line.h.
#include <cstring>
#include <unistd.h>

#include "platform/dos.h"
#include "platform/posix/fossil_line.h"
#include "platform/posix/fossil_posix.h"

FossilState Fossil;

namespace {

// What Intr14 hands each call to, defined further down. The calls that
// wait, and those made once, stay out of line: Intr14 itself then stays
// small for the status and block calls that most passes make.
[[gnu::noinline, gnu::cold]] void FossilConfigure();
[[gnu::noinline]] void FossilTransmit(Registers& regs);
[[gnu::noinline]] void FossilReceive(Registers& regs);
void FossilStatus(Registers& regs);
void FossilInit(Registers& regs);
void FossilBlockWrite(Registers& regs);
[[gnu::noinline, gnu::cold]] void FossilContinued();

} // namespace

// INT 14h: the FOSSIL functions 01h-04h, 13h and 19h, or with
// STATDOOR_DRIVER=bios the BIOS serial services, which answer 01h-03h only.
void Intr14(Registers& regs)
{
    PosixCheckBreak();
    if (!Fossil.Configured)
        FossilConfigure();
    if (Fossil.Continued != PosixContinuedCount())
        FossilContinued();
    switch (RegHigh(regs.AX)) {
    case 0x01:
        FossilTransmit(regs);
        break;
    case 0x02:
        FossilReceive(regs);
        break;
    case 0x03:
        FossilStatus(regs);
        break;
    case 0x04:
        FossilInit(regs);
        break;
    case 0x13:
        if (!Fossil.Bios)
            ConsoleEcho(RegLow(regs.AX));
        break;
    case 0x19:
        if (!Fossil.Bios)
            FossilBlockWrite(regs);
        break;
    default:
        break;
    }
}

namespace {

// The line-status bits of 03h: data waiting, room in the transmit buffer,
// and empty once what went to the kernel has reached the caller. Bytes the
// driver still holds do not count against empty: they go out when the door
// waits next.
uint8_t FossilLineStatus(FossilLine& line)
{
    uint8_t status = 0;
    if (line.RxStart < line.Rx.size())
        status |= kLineDataReady;
    if (FossilTxPending(line) < kTxBufferBytes)
        status |= kLineTxRoom;
    if (FossilDelivered(line))
        status |= kLineTxEmpty;
    return status;
}

bool FossilBusy(uint8_t status)
{
    return !LineDrained(status);
}

// AH = the line status given, AL = the modem status (carrier from the line).
void FossilAnswer(Registers& regs, FossilLine& line, uint8_t status)
{
    regs.AX = RegPair(status, FossilCarrier(line) ? kModemCarrier : 0);
}

// Reads STATDOOR_DRIVER once per run.
void FossilConfigure()
{
    Fossil.Configured = true;
    std::string driver = PosixSetting("STATDOOR_DRIVER");
    Fossil.Bios = driver == "bios";
    if (!driver.empty() && driver != "bios" && driver != "fossil") {
        PosixLogNote("STATDOOR_DRIVER=" + driver + ": not fossil or bios; using fossil");
    }
}

// A port beyond COM4, or one named for the first time: set up here, out
// of the way of the calls on a line already set up.
[[gnu::noinline]] FossilLine& FossilLineOpen(uint16_t port)
{
    if (port >= kPortCount) {
        Fossil.Absent = FossilLine{};
        Fossil.Absent.Opened = true;
        Fossil.Absent.Dead = true;
        return Fossil.Absent;
    }
    FossilLine& line = Fossil.Lines[port];
    line.Opened = true;
    std::string text = LineSettingText(port);
    LineSetting setting = LineSettingParse(text, port);
    std::string reason = setting.Error.empty() ? FossilAttach(line, setting) : setting.Error;
    if (!reason.empty()) {
        LineSettingReport(port, text, reason);
        line.Dead = true;
        return line;
    }
    FossilAskFirstMark(line);
    if (setting.Charset == LineCharset::Auto)
        FossilProbeCharset(line);
    return line;
}

// The line behind a port, set up at the first call that names it.
inline FossilLine& FossilLineFor(uint16_t port)
{
    if (port < kPortCount && Fossil.Lines[port].Opened)
        return Fossil.Lines[port];
    return FossilLineOpen(port);
}

// 01h: transmit one character, waiting for room in the buffer. Gives up
// with the time-out bit when the carrier is gone or the line has taken
// nothing for kStallLimitSeconds.
void FossilTransmit(Registers& regs)
{
    FossilLine& line = FossilLineFor(regs.DX);
    uint8_t ch = RegLow(regs.AX);
    uint64_t sent = line.SentBytes;
    uint64_t since = PosixNowMs();
    FossilFreshen(line);
    for (;;) {
        if (!FossilCarrier(line)) {
            FossilAnswer(regs, line, static_cast<uint8_t>(FossilLineStatus(line) | kLineTimedOut));
            return;
        }
        if (FossilTxPending(line) < kTxBufferBytes) {
            FossilQueue(line, ch);
            FossilAnswer(regs, line, FossilLineStatus(line));
            return;
        }
        uint64_t now = PosixNowMs();
        if (line.SentBytes != sent) {
            sent = line.SentBytes;
            since = now;
        } else if (now - since >= kStallLimitSeconds * 1000ULL) {
            FossilAnswer(regs, line, static_cast<uint8_t>(FossilLineStatus(line) | kLineTimedOut));
            return;
        }
        // The door waits here: the buffer goes to the kernel, then room is waited for.
        FossilWait(now + kWaitSliceMs, DoorWaitKind::Driver);
    }
}

// 02h: receive one character, waiting for one. Gives up with the time-out
// bit (AL = 0) when the carrier is gone and nothing is left to read.
void FossilReceive(Registers& regs)
{
    FossilLine& line = FossilLineFor(regs.DX);
    FossilFreshen(line);
    for (;;) {
        if (line.RxStart < line.Rx.size()) {
            uint8_t ch = static_cast<uint8_t>(line.Rx[line.RxStart++]);
            line.ReturnRead = line.ReturnRead || ch == '\r';
            regs.AX = RegPair(FossilLineStatus(line), ch);
            return;
        }
        if (!FossilCarrier(line)) {
            regs.AX = RegPair(static_cast<uint8_t>(FossilLineStatus(line) | kLineTimedOut), 0);
            return;
        }
        FossilWait(PosixNowMs() + kWaitSliceMs, DoorWaitKind::Driver);
    }
}

// 03h: the status. An answer that will send the door's drain loop waiting
// first hands the driver's bytes to the kernel and gives the line a pause.
void FossilStatus(Registers& regs)
{
    FossilLine& line = FossilLineFor(regs.DX);
    FossilFreshen(line);
    uint8_t status = FossilLineStatus(line);
    if (FossilBusy(status) && FossilCarrier(line)) {
        FossilPush(line);
        status = FossilLineStatus(line);
        if (FossilBusy(status)) {
            FossilPause(line);
            status = FossilLineStatus(line);
        }
    }
    FossilAnswer(regs, line, status);
}

// 04h: initialise a port, or with port 00FFh only answer the presence probe.
// A port initialised settles the kind of call by the call-order rule
// (platform/dos.h): a remote call on that port.
void FossilInit(Registers& regs)
{
    if (regs.DX != kProbePort) {
        bool stdioIsCaller = LineSettingIsStdio(regs.DX);
        ConsoleSettleStdio(stdioIsCaller);
        KeyboardSettleStdio(stdioIsCaller);
        FossilLineFor(regs.DX);
    }
    if (!Fossil.Bios)
        regs.AX = kFossilSignature;
}

// 19h: copy up to CX characters into the transmit buffer without waiting;
// AX = how many were taken. A dead line takes them all and drops them.
void FossilBlockWrite(Registers& regs)
{
    FossilLine& line = FossilLineFor(regs.DX);
    // Nothing goes to the kernel here: the bytes wait for the door's next wait.
    uint16_t taken = 0;
    if (line.Dead) {
        taken = regs.CX;
    } else if (regs.EsDi) {
        // A block whose bytes go out as they are (no translation, no IAC to
        // double) is taken in one piece, as far as the buffer has room: the
        // same bytes the loop below would take one by one.
        size_t pending = FossilTxPending(line);
        if (!line.Utf8 && pending < kTxBufferBytes &&
            (!line.Telnet || !std::memchr(regs.EsDi, kTelnetIac, regs.CX))) {
            size_t room = kTxBufferBytes - pending;
            taken = static_cast<uint16_t>(regs.CX < room ? regs.CX : room);
            line.Tx.append(reinterpret_cast<const char*>(regs.EsDi), taken);
        }
        while (taken < regs.CX && FossilTxPending(line) < kTxBufferBytes)
            FossilQueue(line, regs.EsDi[taken++]);
    }
    regs.AX = taken;
}

// The process was continued after a stop: the tty lines get the run's raw
// mode again, which the shell may have replaced meanwhile. A tty the door
// is in the background of (a stdio line on the shell's terminal) is left to
// the job in front.
void FossilContinued()
{
    Fossil.Continued = PosixContinuedCount();
    for (FossilLine& line : Fossil.Lines) {
        for (PosixTerm& term : line.Saved) {
            if (!term.Applied || line.Dead || PosixInBackground(term.Fd))
                continue;
            PosixTermApply(term);
        }
    }
}

} // namespace

// Back to the state of a fresh run, for the platform tests.
void FossilReset(int connectLimitMs, int markLateMs)
{
    for (FossilLine& line : Fossil.Lines) {
        FossilRestore(line);
        if (line.OwnFd)
            close(line.InFd);
    }
    Fossil = FossilState{};
    if (connectLimitMs > 0)
        Fossil.ConnectLimitMs = connectLimitMs;
    Fossil.MarkLateMs = markLateMs;
}
