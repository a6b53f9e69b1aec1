// The serial driver's loops of platform/dos.h (Intr14SendEach,
// Intr14WriteBlock, Intr14Drain) made of Intr14 calls: the services
// themselves where an interrupt costs no more than a call (the POSIX
// stand-in, the test platform; intr14_loops.cpp), and on DOS what runs when
// the real-mode copy of these loops has no DOS memory to live in.
#pragma once

#include "platform/dos.h"

inline Registers Intr14LoopCall(uint8_t function, uint16_t port, uint8_t al = 0)
{
    Registers regs;
    regs.AX = RegPair(function, al);
    regs.DX = port;
    Intr14(regs);
    return regs;
}

inline uint32_t Intr14LoopTicksSince(uint32_t start)
{
    uint32_t now = BiosTickCount();
    return now >= start ? now - start : now + kBiosTicksPerDay - start;
}

// kStallLimitSeconds in BIOS ticks: how long a line may take nothing.
constexpr uint32_t kIntr14LoopStallTicks = kStallLimitSeconds * kBiosTicksPerMinute / 60;

inline LineProgress Intr14LoopSendEach(uint16_t port, const uint8_t* bytes, uint16_t count)
{
    LineProgress progress;
    while (progress.Sent < count) {
        uint32_t start = BiosTickCount();
        if (RegHigh(Intr14LoopCall(0x01, port, bytes[progress.Sent]).AX) & kLineTimedOut) {
            progress.End = LineEnd::TimedOut;
            progress.WaitedTicks = Intr14LoopTicksSince(start);
            return progress;
        }
        ++progress.Sent;
        if (RegHigh(Intr14LoopCall(0x03, port).AX) & kLineDataReady) {
            progress.End = LineEnd::Received;
            return progress;
        }
    }
    return progress;
}

inline LineProgress Intr14LoopWriteBlock(uint16_t port, const uint8_t* bytes, uint16_t count)
{
    LineProgress progress;
    uint32_t lastTaken = BiosTickCount();
    for (;;) {
        Registers regs;
        regs.AX = RegPair(0x19, 0);
        regs.CX = static_cast<uint16_t>(count - progress.Sent);
        regs.DX = port;
        regs.EsDi = bytes + progress.Sent;
        Intr14(regs);
        uint16_t taken = regs.AX < regs.CX ? regs.AX : regs.CX;
        progress.Sent = static_cast<uint16_t>(progress.Sent + taken);
        if (progress.Sent >= count)
            return progress;
        if (taken > 0)
            lastTaken = BiosTickCount();
        if (!(RegLow(Intr14LoopCall(0x03, port).AX) & kModemCarrier)) {
            progress.End = LineEnd::NoCarrier;
            return progress;
        }
        if (Intr14LoopTicksSince(lastTaken) >= kIntr14LoopStallTicks) {
            progress.End = LineEnd::Stalled;
            return progress;
        }
        DosDelay(kRoomPauseMs);
    }
}

inline LineEnd Intr14LoopDrain(uint16_t port)
{
    uint32_t start = BiosTickCount();
    for (;;) {
        uint8_t line = RegHigh(Intr14LoopCall(0x03, port).AX);
        if ((line & (kLineTxRoom | kLineTxEmpty)) == (kLineTxRoom | kLineTxEmpty))
            return LineEnd::Done;
        if (!(RegLow(Intr14LoopCall(0x03, port).AX) & kModemCarrier))
            return LineEnd::NoCarrier;
        if (Intr14LoopTicksSince(start) >= kIntr14LoopStallTicks)
            return LineEnd::Stalled;
    }
}
