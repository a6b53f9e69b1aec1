// The serial driver's loops on DOS (Intr14SendEach, Intr14WriteBlock,
// Intr14Drain): the real-mode routine of serial_rm.asm, copied into DOS
// memory at the first call, runs each loop beside the driver, so that a block
// costs one switch through the DPMI host instead of one or more a character.
// Without DOS memory for it the loops run over Intr14 as on other homes.
#include <dpmi.h>
#include <go32.h>
#include <sys/movedata.h>

#include "platform/dos.h"
#include "platform/dos/dos_internal.h"
#include "platform/intr14_loops.h"
#include "serial_rm_code.h" // kSerialRmCode, assembled from serial_rm.asm

namespace {

// The routine's header, after its first jump (serial_rm.asm).
constexpr unsigned kStallTicksAt = 3;
constexpr unsigned kPauseAt = 7;
constexpr unsigned kBufferAt = 11;
constexpr unsigned kBufferBytes = 256;
constexpr unsigned kStackBytes = 1024; // the driver and the BIOS run on it too

enum : uint8_t { kOpSendEach = 1, kOpWriteBlock = 2, kOpDrain = 3 };
constexpr uint8_t kEndNotYet = 5; // the timer ticked: call again for the rest

struct SerialRmState {
    bool Tried = false;    // DOS memory was asked for
    int Segment = 0;       // the routine's segment; 0 = none, loops over Intr14
    int Selector = 0;
    uint16_t Buffer = 0;   // offset of the characters in the segment
    uint16_t StackTop = 0; // SP at the call
} SerialRm;

bool SerialRmReady()
{
    if (SerialRm.Tried)
        return SerialRm.Segment != 0;
    SerialRm.Tried = true;
    unsigned bytes = sizeof kSerialRmCode + kBufferBytes + kStackBytes;
    int selector = 0;
    int segment = __dpmi_allocate_dos_memory(static_cast<int>((bytes + 15) / 16), &selector);
    if (segment == -1)
        return false;
    unsigned long base = static_cast<unsigned long>(segment) * 16;
    dosmemput(kSerialRmCode, sizeof kSerialRmCode, base);
    uint32_t stallTicks = kIntr14LoopStallTicks;
    uint32_t pauseUs = kRoomPauseMs * 1000u;
    dosmemput(&stallTicks, 4, base + kStallTicksAt);
    dosmemput(&pauseUs, 4, base + kPauseAt);
    uint16_t buffer = 0;
    dosmemget(base + kBufferAt, 2, &buffer);
    SerialRm.Segment = segment;
    SerialRm.Selector = selector;
    SerialRm.Buffer = buffer;
    SerialRm.StackTop = static_cast<uint16_t>((bytes + 15) / 16 * 16 - 2);
    return true;
}

// Runs one loop over `count` characters (at most kBufferBytes), calling the
// routine again while it stops only because the timer ticked.
LineProgress SerialRmRun(uint8_t op, uint16_t port, const uint8_t* bytes, uint16_t count)
{
    unsigned long base = static_cast<unsigned long>(SerialRm.Segment) * 16;
    if (count)
        dosmemput(bytes, count, base + SerialRm.Buffer);
    LineProgress progress;
    uint32_t since = BiosTickCount();
    for (;;) {
        __dpmi_regs regs{};
        regs.h.al = op;
        regs.x.dx = port;
        regs.x.cx = static_cast<uint16_t>(count - progress.Sent);
        regs.x.si = static_cast<uint16_t>(SerialRm.Buffer + progress.Sent);
        regs.d.ebx = since;
        regs.x.cs = regs.x.ds = regs.x.es = regs.x.ss = static_cast<uint16_t>(SerialRm.Segment);
        regs.x.ip = 0;
        regs.x.sp = SerialRm.StackTop;
        regs.x.flags = 0x0200; // interrupts on: the driver and the timer run meanwhile
        __dpmi_simulate_real_mode_procedure_retf(&regs);
        progress.Sent = static_cast<uint16_t>(progress.Sent + regs.x.ax);
        since = regs.d.ebx;
        if (regs.h.cl != kEndNotYet) {
            progress.End = static_cast<LineEnd>(regs.h.cl);
            progress.WaitedTicks = regs.d.edx;
            return progress;
        }
    }
}

// A longer run of characters goes a buffer's worth at a time.
LineProgress SerialRmSend(uint8_t op, uint16_t port, const uint8_t* bytes, uint16_t count)
{
    DosNoteLinePort(port);
    LineProgress total;
    do {
        unsigned left = static_cast<unsigned>(count - total.Sent);
        uint16_t chunk = static_cast<uint16_t>(left < kBufferBytes ? left : kBufferBytes);
        LineProgress part = SerialRmRun(op, port, bytes + total.Sent, chunk);
        total.Sent = static_cast<uint16_t>(total.Sent + part.Sent);
        total.End = part.End;
        total.WaitedTicks = part.WaitedTicks;
        if (part.End != LineEnd::Done)
            break;
    } while (total.Sent < count);
    return total;
}

} // namespace

LineProgress Intr14SendEach(uint16_t port, const uint8_t* bytes, uint16_t count)
{
    if (!SerialRmReady()) {
        DosNoteLinePort(port);
        return Intr14LoopSendEach(port, bytes, count);
    }
    return SerialRmSend(kOpSendEach, port, bytes, count);
}

LineProgress Intr14WriteBlock(uint16_t port, const uint8_t* bytes, uint16_t count)
{
    if (!SerialRmReady()) {
        DosNoteLinePort(port);
        return Intr14LoopWriteBlock(port, bytes, count);
    }
    return SerialRmSend(kOpWriteBlock, port, bytes, count);
}

LineEnd Intr14Drain(uint16_t port)
{
    if (!SerialRmReady())
        return Intr14LoopDrain(port);
    return SerialRmRun(kOpDrain, port, nullptr, 0).End;
}

void SerialRmRelease()
{
    if (SerialRm.Segment)
        __dpmi_free_dos_memory(SerialRm.Selector);
    SerialRm.Segment = 0;
}
