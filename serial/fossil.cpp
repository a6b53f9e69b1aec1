// FOSSIL port access: one interrupt-14h call per operation.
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

// AH = function, DX = port; the registers as the interrupt left them.
Registers FossilCall(uint8_t function, uint16_t port, uint8_t al = 0)
{
    Registers regs;
    regs.AX = RegPair(function, al);
    regs.DX = port;
    Intr14(regs);
    return regs;
}

uint8_t LineStatus(uint16_t port, uint8_t* modem)
{
    Registers regs = FossilCall(0x03, port);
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
    uint8_t line = LineStatus(port, nullptr);
    return (line & (kLineTxRoom | kLineTxEmpty)) != (kLineTxRoom | kLineTxEmpty);
}

bool RxReady(uint16_t port)
{
    return (LineStatus(port, nullptr) & kLineDataReady) != 0;
}

uint8_t RxChar(uint16_t port)
{
    return RegLow(FossilCall(0x02, port).AX);
}

bool CarrierDetect(uint16_t port)
{
    uint8_t modem = 0;
    LineStatus(port, &modem);
    return (modem & kModemCarrier) != 0;
}

bool FossilPresent()
{
    return FossilCall(0x04, kProbePort).AX == kFossilSignature;
}

void InitPort(uint16_t port)
{
    FossilCall(0x04, port);
}

void RemoteSend(uint16_t port, std::string_view s)
{
    s = s.substr(0, kTextMax);
    TextChannel echo;
    TextOpenOutput(echo);
    uint16_t n = static_cast<uint16_t>(s.size());
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(s.data());
    if (FossilPresent()) {
        // The block write takes fewer characters than asked when the
        // driver's buffer is full; the rest is handed over as room for a
        // block comes, never a character at a time.
        LineProgress progress = Intr14WriteBlock(port, bytes, n);
        if (progress.End == LineEnd::NoCarrier) {
            RunEndAs(RunEnd::HangUp);
            Halt(0);
        }
        if (progress.End == LineEnd::Stalled) {
            RunEndAs(RunEnd::DrainedOut);
            Halt(0);
        }
        // Echo what the caller typed, but at most kEchoLimit characters, so
        // that a flood of input cannot keep this call from returning.
        for (int echoed = 0; echoed < kEchoLimit && RxReady(port); ++echoed) {
            uint8_t c = RxChar(port);
            EchoNote(c);
            Registers regs;
            regs.AX = RegPair(0x13, c);
            Intr14(regs);
        }
    } else {
        // A character at a time, each followed by a look for one typed.
        uint16_t sent = 0;
        while (sent < n) {
            LineProgress progress = Intr14SendEach(port, bytes + sent, static_cast<uint16_t>(n - sent));
            sent = static_cast<uint16_t>(sent + progress.Sent);
            if (progress.End == LineEnd::TimedOut)
                TransmitGaveUp(port, progress.WaitedTicks);
            if (progress.End == LineEnd::Received) {
                uint8_t c = RxChar(port);
                EchoNote(c);
                TextWrite(echo, &c, 1);
            }
        }
    }
    TextClose(echo);
    IoCheck(SiteOf(ErrorCheck::EchoClose));
}

bool EchoTookReturn()
{
    bool taken = Echo.TookReturn;
    Echo.TookReturn = false;
    return taken;
}

void RemoteGotoXY(uint16_t port, uint8_t x, uint8_t y)
{
    char s[10] = {'\x1b', '['};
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
    RemoteSend(port, std::string_view(s, n));
}
