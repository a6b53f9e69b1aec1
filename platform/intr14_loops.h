// The remote part of a screen operation (Intr14Write of platform/dos.h) made
// of Intr14 and DosWrite calls: the service itself where an interrupt costs
// no more than a call (the POSIX stand-in, the test platform;
// intr14_loops.cpp), and on DOS what runs when the real-mode copy of it has no
// DOS memory to live in.
#pragma once

#include "platform/dos.h"

inline uint32_t Intr14LoopTicksSince(uint32_t start)
{
    uint32_t now = BiosTickCount();
    return now >= start ? now - start : now + kBiosTicksPerDay - start;
}

// kStallLimitSeconds in BIOS ticks: how long a line may take nothing.
constexpr uint32_t kIntr14LoopStallTicks = kStallLimitSeconds * kBiosTicksPerMinute / 60;

// How a wait for the line (the full buffer, the drain) ends after a busy
// answer: 03h, NoCarrier when the carrier is gone, then Stalled once the line
// has taken nothing since `since` for kStallLimitSeconds; Done while it may
// go on waiting.
inline LineEnd Intr14LoopWaitEnds(uint16_t port, uint32_t since)
{
    if (!(RegLow(Intr14Call(0x03, port).AX) & kModemCarrier))
        return LineEnd::NoCarrier;
    if (Intr14LoopTicksSince(since) >= kIntr14LoopStallTicks)
        return LineEnd::Stalled;
    return LineEnd::Done;
}

// The most bytes one DOS 40h of the local screen's bytes hands over: the
// run-time's text channel hands a character device its bytes a buffer's
// worth at a time.
constexpr uint16_t kIntr14LoopLocalPiece = 128;

// One DOS 40h on standard output; false when it failed or took fewer bytes,
// which `error` and `shortWrite` then say.
inline bool Intr14LoopStdOut(const uint8_t* bytes, uint16_t count, uint16_t* error, bool* shortWrite)
{
    uint16_t written = 0;
    *error = DosWrite(kStdOutput, bytes, count, &written);
    if (*error == 0 && written < count)
        *shortWrite = true;
    return *error == 0 && !*shortWrite;
}

inline LineWritten Intr14LoopWrite(const LineWrite& ask)
{
    LineWritten done;
    bool screen = !ask.Recorded; // standard output still takes writes
    if (ask.LookFirst && !(RegLow(Intr14Call(0x03, ask.Port).AX) & kModemCarrier)) {
        done.End = LineEnd::NoCarrier;
        return done;
    }
    done.At = LineStep::Local;
    for (uint16_t at = 0; screen && at < ask.LocalCount; at = static_cast<uint16_t>(at + kIntr14LoopLocalPiece)) {
        uint16_t left = static_cast<uint16_t>(ask.LocalCount - at);
        uint16_t piece = left < kIntr14LoopLocalPiece ? left : kIntr14LoopLocalPiece;
        if (!Intr14LoopStdOut(ask.Local + at, piece, &done.LocalError, &done.LocalShort))
            screen = false;
    }
    if (!screen && !ask.Recorded && ask.LocalStops) {
        done.End = LineEnd::LocalFailed;
        return done;
    }
    if (!ask.Send)
        return done;
    done.At = LineStep::Send;
    const uint16_t count = ask.RemoteCount;
    if (Intr14Call(0x04, kProbePort).AX == kFossilSignature) {
        uint32_t lastTaken = BiosTickCount();
        for (;;) {
            Registers regs;
            regs.AX = RegPair(0x19, 0);
            regs.CX = static_cast<uint16_t>(count - done.Sent);
            regs.DX = ask.Port;
            regs.EsDi = ask.Remote + done.Sent;
            Intr14(regs);
            uint16_t taken = regs.AX < regs.CX ? regs.AX : regs.CX;
            done.Sent = static_cast<uint16_t>(done.Sent + taken);
            if (done.Sent >= count)
                break;
            if (taken > 0)
                lastTaken = BiosTickCount();
            done.End = Intr14LoopWaitEnds(ask.Port, lastTaken);
            if (done.End != LineEnd::Done)
                return done;
            DosDelay(kRoomPauseMs);
        }
        for (uint16_t echoed = 0; echoed < ask.EchoLimit; ++echoed) {
            if (!(RegHigh(Intr14Call(0x03, ask.Port).AX) & kLineDataReady))
                break;
            uint8_t c = RegLow(Intr14Call(0x02, ask.Port).AX);
            done.EchoedReturn = done.EchoedReturn || c == '\r';
            Intr14Call(0x13, ask.Port, c);
        }
    } else {
        while (done.Sent < count) {
            uint32_t start = BiosTickCount();
            if (RegHigh(Intr14Call(0x01, ask.Port, ask.Remote[done.Sent]).AX) & kLineTimedOut) {
                done.End = LineEnd::TimedOut;
                done.WaitedTicks = Intr14LoopTicksSince(start);
                return done;
            }
            ++done.Sent;
            if (RegHigh(Intr14Call(0x03, ask.Port).AX) & kLineDataReady) {
                uint8_t c = RegLow(Intr14Call(0x02, ask.Port).AX);
                done.EchoedReturn = done.EchoedReturn || c == '\r';
                if (screen && !Intr14LoopStdOut(&c, 1, &done.EchoError, &done.EchoShort))
                    screen = false;
            }
        }
    }
    if (!ask.Drain || !screen)
        return done;
    done.At = LineStep::Drain;
    uint32_t start = BiosTickCount();
    for (;;) {
        if (LineDrained(RegHigh(Intr14Call(0x03, ask.Port).AX)))
            return done;
        done.End = Intr14LoopWaitEnds(ask.Port, start);
        if (done.End != LineEnd::Done)
            return done;
    }
}
