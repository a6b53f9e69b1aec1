// FOSSIL port access: one interrupt-14h call per operation.
#include "serial/fossil.h"

#include <string>

#include "platform/dos.h"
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

// Function 01h, which waits for room in the driver. When the driver gives
// up (time-out or no carrier: AH bit 7), the line has taken nothing for the
// driver's whole time-out, and the caller counts as lost: hung up when the
// carrier is gone too, else a line drained out. The BIOS (`bios`) gives up
// sooner than the stall limit when the port takes nothing through it at all
// (DOSBox's soft modem on every byte, a port whose DSR or CTS stays down):
// that end is named for what it is.
void TxCharOrHangUp(uint16_t port, uint8_t ch, bool bios = false)
{
    uint32_t start = bios ? BiosTickCount() : 0;
    Registers regs = FossilCall(0x01, port, ch);
    if (RegHigh(regs.AX) & kLineTimedOut) {
        uint8_t modem = 0;
        LineStatus(port, &modem);
        uint32_t now = bios ? BiosTickCount() : 0;
        uint32_t elapsed = now >= start ? now - start : now + kBiosTicksPerDay - start;
        if (!(modem & kModemCarrier))
            RunEndAs(RunEnd::HangUp);
        else if (bios && elapsed < kStallLimitSeconds * kBiosTicksPerMinute / 60)
            RunEndAs(RunEnd::BiosTimedOut, port);
        else
            RunEndAs(RunEnd::DrainedOut);
        Halt(0);
    }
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
        // The block write may take fewer characters than asked when the
        // driver's buffer is full: hand it the rest until all is taken.
        uint16_t sent = 0;
        do {
            Registers regs;
            regs.AX = RegPair(0x19, 0);
            regs.CX = static_cast<uint16_t>(n - sent);
            regs.DX = port;
            regs.EsDi = bytes + sent;
            Intr14(regs);
            uint16_t taken = regs.AX < regs.CX ? regs.AX : regs.CX;
            sent = static_cast<uint16_t>(sent + taken);
            // A full buffer: wait in the driver for room for one character.
            if (taken == 0 && sent < n)
                TxCharOrHangUp(port, bytes[sent++]);
        } while (sent < n);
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
        for (uint16_t i = 0; i < n; ++i) {
            TxCharOrHangUp(port, bytes[i], true);
            if (RxReady(port)) {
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
