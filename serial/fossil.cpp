// FOSSIL port access: one interrupt-14h call per operation, and the remote
// call's part of a screen operation as one platform service.
#include "serial/fossil.h"

#include <string>

#include "platform/dos.h"
#include "platform/intr14_loops.h"
#include "platform/runtime.h"

namespace {

constexpr uint8_t kReturn = 13;

struct EchoState {
    bool TookReturn = false; // the echo took a Return since EchoTookReturn last asked
} Echo;

// A character the echo took from the caller.
void EchoNote(uint8_t ch)
{
    if (ch == kReturn)
        Echo.TookReturn = true;
}

uint8_t LineStatus(uint16_t port, uint8_t* modem)
{
    Registers regs = Intr14Call(0x03, port);
    if (modem)
        *modem = RegLow(regs.AX);
    return RegHigh(regs.AX);
}

// Function 01h gave up (AH bit 7) after waiting `waited` BIOS ticks: the
// caller counts as lost, hung up when the carrier is gone too. With the
// carrier up, a BIOS that gives up sooner than the stall limit takes nothing
// through it at all (DOSBox's soft modem on every byte, a port whose DSR or
// CTS stays down), and that end is named for what it is; else the line took
// nothing for the driver's whole time-out and drained out.
[[noreturn]] void TransmitGaveUp(uint16_t port, uint32_t waited)
{
    uint8_t modem = 0;
    LineStatus(port, &modem);
    if (!(modem & kModemCarrier))
        RunEndAs(RunEnd::HangUp);
    else if (waited < kIntr14LoopStallTicks)
        RunEndAs(RunEnd::BiosTimedOut, port);
    else
        RunEndAs(RunEnd::DrainedOut);
    Halt(0);
}

} // namespace

bool TxBusy(uint16_t port)
{
    return !LineDrained(LineStatus(port, nullptr));
}

bool RxReady(uint16_t port)
{
    return (LineStatus(port, nullptr) & kLineDataReady) != 0;
}

uint8_t RxChar(uint16_t port)
{
    return RegLow(Intr14Call(0x02, port).AX);
}

bool CarrierDetect(uint16_t port)
{
    uint8_t modem = 0;
    LineStatus(port, &modem);
    return (modem & kModemCarrier) != 0;
}

bool FossilPresent()
{
    return Intr14Call(0x04, kProbePort).AX == kFossilSignature;
}

void InitPort(uint16_t port)
{
    Intr14Call(0x04, port);
}

void RemoteSend(uint16_t port, std::string_view s)
{
    RemoteOperation send;
    send.LookFirst = false;
    send.Send = true;
    send.Remote = s;
    RemoteOperate(port, send);
}

void RemoteOperate(uint16_t port, const RemoteOperation& operation)
{
    std::string_view local = operation.Local.substr(0, kTextMax);
    std::string_view remote = operation.Remote.substr(0, kTextMax);
    LineWrite ask;
    ask.Port = port;
    // The local bytes go with the rest where the run-time's channel would
    // hand them to DOS at once and whole: on a character device, with no
    // error recorded. Else the carrier test goes on its own and the bytes
    // through the channel, as it treats them.
    if (StdOutIsDevice() && InOutRes == 0) {
        ask.LookFirst = operation.LookFirst;
        ask.Local = reinterpret_cast<const uint8_t*>(local.data());
        ask.LocalCount = static_cast<uint16_t>(local.size());
        ask.LocalStops = operation.LocalChecked;
    } else {
        if (operation.LookFirst) {
            LineWrite look;
            look.Port = port;
            look.LookFirst = true;
            if (Intr14Write(look).End == LineEnd::NoCarrier) {
                RunEndAs(RunEnd::HangUp);
                Halt(0);
            }
        }
        StdOutWrite(local);
        if (operation.LocalChecked)
            IoCheck(SiteOf(ErrorCheck::DoorWrite));
    }
    ask.Send = operation.Send;
    ask.Remote = reinterpret_cast<const uint8_t*>(remote.data());
    ask.RemoteCount = static_cast<uint16_t>(remote.size());
    // Echo what the caller typed, but at most kEchoLimit characters, so
    // that a flood of input cannot keep the send from returning.
    ask.EchoLimit = kEchoLimit;
    ask.Recorded = InOutRes != 0;
    ask.Drain = operation.Drain;
    LineWritten done = Intr14Write(ask);
    if (done.LocalError != 0 || done.LocalShort)
        IoRecord(done.LocalError != 0 ? done.LocalError : kErrorShortWrite);
    if (done.EchoError != 0 || done.EchoShort)
        IoRecord(done.EchoError != 0 ? done.EchoError : kErrorShortWrite);
    if (done.EchoedReturn)
        EchoNote(kReturn);
    if (done.End == LineEnd::LocalFailed)
        IoCheck(SiteOf(ErrorCheck::DoorWrite));
    if (done.End == LineEnd::TimedOut)
        TransmitGaveUp(port, done.WaitedTicks);
    // A failed echo ends the call with a run-time error once the send is
    // over (there was no drain then); the carrier test, a FOSSIL buffer that
    // stays full and the drain end it as the line's end says.
    if (done.End == LineEnd::Done) {
        if (done.At == LineStep::Send)
            IoCheck(SiteOf(ErrorCheck::EchoClose));
        return;
    }
    if (done.End == LineEnd::NoCarrier) {
        RunEndAs(RunEnd::HangUp);
        Halt(0);
    }
    if (done.End == LineEnd::Stalled) {
        RunEndAs(RunEnd::DrainedOut);
        Halt(0);
    }
}

bool EchoTookReturn()
{
    bool taken = Echo.TookReturn;
    Echo.TookReturn = false;
    return taken;
}

void RemoteGotoXY(uint16_t port, uint8_t x, uint8_t y)
{
    char s[kRemoteGotoMax];
    RemoteSend(port, std::string_view(s, RemoteGotoXYText(x, y, s)));
}

size_t RemoteGotoXYText(uint8_t x, uint8_t y, char* s)
{
    s[0] = '\x1b';
    s[1] = '[';
    size_t n = 2;
    auto number = [&](uint8_t value) {
        if (value >= 100)
            s[n++] = static_cast<char>('0' + value / 100);
        if (value >= 10)
            s[n++] = static_cast<char>('0' + value / 10 % 10);
        s[n++] = static_cast<char>('0' + value % 10);
    };
    number(y);
    s[n++] = ';';
    number(x);
    s[n++] = 'H';
    return n;
}
