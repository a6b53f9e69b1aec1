// The remote part of a screen operation on DOS (Intr14Write): the real-mode
// routine of serial_rm.asm, copied into DOS memory at the first call, makes
// the whole operation beside the driver, so that it costs one switch through
// the DPMI host instead of one or more a call. Without DOS memory for it the
// operation runs over Intr14 and DosWrite as on other homes.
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
constexpr unsigned kOperationAt = 13;
constexpr unsigned kResultAt = 29;
constexpr unsigned kBufferBytes = 256; // one for the local bytes, one for the caller's
constexpr unsigned kStackBytes = 2048; // the driver, DOS and the BIOS run on it too

// The operation's block at kOperationAt, as the routine reads it.
struct __attribute__((packed)) SerialRmOperation {
    uint16_t Port;
    uint16_t Flags;
    uint16_t Local, LocalCount;
    uint16_t Remote, RemoteCount;
    uint16_t EchoLimit;
    uint16_t CriticalWord; // segment of the INT 24h handler's word, 0 = none
};
static_assert(sizeof(SerialRmOperation) == kResultAt - kOperationAt);

enum : uint16_t { kLook = 1, kLocalStops = 2, kSend = 4, kRecorded = 8, kDrain = 16 };

// What came of it, at kResultAt.
struct __attribute__((packed)) SerialRmResult {
    uint8_t End;
    uint8_t At;
    uint16_t Sent;
    uint32_t Waited;
    uint16_t LocalError;
    uint8_t LocalShort;
    uint16_t EchoError;
    uint8_t EchoShort;
    uint8_t EchoedReturn;
    uint16_t LocalCritical;
    uint16_t EchoCritical;
};
static_assert(sizeof(SerialRmResult) == 19);

constexpr uint8_t kRmNew = 0, kRmGoOn = 1;   // AL at the call
constexpr uint8_t kRmNotYet = 1;             // CL back: the timer ticked

struct SerialRmState {
    bool Tried = false;    // DOS memory was asked for
    int Segment = 0;       // the routine's segment; 0 = none, the operation runs over Intr14
    int Selector = 0;
    uint16_t Buffer = 0;   // offset of the two buffers in the segment
    uint16_t StackTop = 0; // SP at the call
} SerialRm;

bool SerialRmReady()
{
    if (SerialRm.Tried)
        return SerialRm.Segment != 0;
    SerialRm.Tried = true;
    unsigned bytes = sizeof kSerialRmCode + 2 * kBufferBytes + kStackBytes;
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

} // namespace

LineWritten Intr14Write(const LineWrite& ask)
{
    DosNoteLinePort(ask.Port);
    uint16_t localCount = ask.LocalCount < kBufferBytes ? ask.LocalCount : 0;
    uint16_t remoteCount = ask.RemoteCount < kBufferBytes ? ask.RemoteCount : 0;
    if (!SerialRmReady() || localCount != ask.LocalCount || remoteCount != ask.RemoteCount)
        return Intr14LoopWrite(ask);
    unsigned long base = static_cast<unsigned long>(SerialRm.Segment) * 16;
    SerialRmOperation operation{};
    operation.Port = ask.Port;
    operation.Flags = static_cast<uint16_t>((ask.LookFirst ? kLook : 0) | (ask.LocalStops ? kLocalStops : 0) |
                                            (ask.Send ? kSend : 0) | (ask.Recorded ? kRecorded : 0) |
                                            (ask.Drain ? kDrain : 0));
    operation.Local = SerialRm.Buffer;
    operation.LocalCount = localCount;
    operation.Remote = static_cast<uint16_t>(SerialRm.Buffer + kBufferBytes);
    operation.RemoteCount = remoteCount;
    operation.EchoLimit = ask.EchoLimit;
    operation.CriticalWord = static_cast<uint16_t>(DosCriticalWordSegment());
    if (localCount)
        dosmemput(ask.Local, localCount, base + operation.Local);
    // A text write sends the bytes it shows: they go to DOS memory once.
    if (remoteCount && ask.Remote == ask.Local && remoteCount == localCount)
        operation.Remote = operation.Local;
    else if (remoteCount)
        dosmemput(ask.Remote, remoteCount, base + operation.Remote);
    dosmemput(&operation, sizeof operation, base + kOperationAt);
    uint8_t al = kRmNew;
    for (;;) {
        __dpmi_regs regs{};
        regs.h.al = al;
        regs.x.cs = regs.x.ds = regs.x.es = regs.x.ss = static_cast<uint16_t>(SerialRm.Segment);
        regs.x.ip = 0;
        regs.x.sp = SerialRm.StackTop;
        regs.x.flags = 0x0200; // interrupts on: the driver and the timer run meanwhile
        __dpmi_simulate_real_mode_procedure_retf(&regs);
        DosCheckBreak();
        if (regs.h.cl != kRmNotYet)
            break;
        al = kRmGoOn;
    }
    SerialRmResult result;
    dosmemget(base + kResultAt, sizeof result, &result);
    LineWritten done;
    done.End = static_cast<LineEnd>(result.End);
    done.At = static_cast<LineStep>(result.At);
    done.Sent = result.Sent;
    done.WaitedTicks = result.Waited;
    done.LocalError = result.LocalError ? DosCriticalError(result.LocalError, result.LocalCritical) : 0;
    done.LocalShort = result.LocalShort != 0;
    done.EchoError = result.EchoError ? DosCriticalError(result.EchoError, result.EchoCritical) : 0;
    done.EchoShort = result.EchoShort != 0;
    done.EchoedReturn = result.EchoedReturn != 0;
    return done;
}

void SerialRmRelease()
{
    if (SerialRm.Segment)
        __dpmi_free_dos_memory(SerialRm.Selector);
    SerialRm.Segment = 0;
}
