// The remote part of a screen operation on DOS (Intr14Write): the real-mode
// routine of serial_rm.asm, copied into DOS memory at the first call, makes
// the whole operation beside the driver, so that it costs one switch through
// the DPMI host instead of one or more a call. Without DOS memory for it the
// operation runs over Intr14 and DosWrite as on other homes.
#include <dpmi.h>
#include <go32.h>
#include <sys/farptr.h>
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
constexpr unsigned kResultAt = 29;
constexpr unsigned kBufferBytes = 256; // one for the local bytes, one for the caller's
constexpr unsigned kStackBytes = 2048; // the driver, DOS and the BIOS run on it too

// The flags of a new operation (BX at the call) and of what came of it (BL
// back).
enum : uint16_t { kLook = 1, kLocalStops = 2, kSend = 4, kRecorded = 8, kDrain = 16, kSame = 32 };
enum : uint8_t { kLocalError = 1, kLocalShort = 2, kEchoError = 4, kEchoShort = 8, kEchoedReturn = 16 };

// The DOS errors, in the block at kResultAt; read only when BL says there
// are any.
constexpr unsigned kErrorsAt = kResultAt + 8;
struct __attribute__((packed)) SerialRmErrors {
    uint16_t Local;
    uint8_t LocalShort;
    uint16_t Echo;
    uint8_t EchoShort;
    uint8_t EchoedReturn;
    uint16_t LocalCritical;
    uint16_t EchoCritical;
};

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

// Copies bytes into DOS memory. A few go by far stores, which cost the
// protected-mode side less than a block move through the library.
void SerialRmPut(const uint8_t* bytes, uint16_t count, unsigned long to)
{
    constexpr uint16_t kFewBytes = 16;
    if (count > kFewBytes) {
        dosmemput(bytes, count, to);
        return;
    }
    _farsetsel(_dos_ds);
    for (uint16_t i = 0; i < count; ++i)
        _farnspokeb(to + i, bytes[i]);
}

} // namespace

LineWritten Intr14Write(const LineWrite& ask)
{
    DosNoteLinePort(ask.Port);
    if (!SerialRmReady() || ask.LocalCount >= kBufferBytes || ask.RemoteCount >= kBufferBytes)
        return Intr14LoopWrite(ask);
    // The operation goes in registers and only its bytes through DOS memory:
    // each copy costs the protected-mode side more than the routine's work.
    unsigned long buffer = static_cast<unsigned long>(SerialRm.Segment) * 16 + SerialRm.Buffer;
    uint16_t flags = static_cast<uint16_t>((ask.LookFirst ? kLook : 0) | (ask.LocalStops ? kLocalStops : 0) |
                                           (ask.Send ? kSend : 0) | (ask.Recorded ? kRecorded : 0) |
                                           (ask.Drain ? kDrain : 0));
    SerialRmPut(ask.Local, ask.LocalCount, buffer);
    // A text write sends the bytes it shows: they go to DOS memory once.
    if (ask.RemoteCount && ask.Remote == ask.Local && ask.RemoteCount == ask.LocalCount)
        flags |= kSame;
    else
        SerialRmPut(ask.Remote, ask.RemoteCount, buffer + kBufferBytes);
    __dpmi_regs regs{};
    regs.h.al = kRmNew;
    regs.x.dx = ask.Port;
    regs.x.bx = flags;
    regs.x.cx = ask.LocalCount;
    regs.x.si = ask.RemoteCount;
    regs.x.di = ask.EchoLimit;
    regs.x.bp = static_cast<uint16_t>(DosCriticalWordSegment());
    for (;;) {
        regs.x.cs = regs.x.ds = regs.x.es = regs.x.ss = static_cast<uint16_t>(SerialRm.Segment);
        regs.x.ip = 0;
        regs.x.sp = SerialRm.StackTop;
        regs.x.flags = 0x0200; // interrupts on: the driver and the timer run meanwhile
        __dpmi_simulate_real_mode_procedure_retf(&regs);
        DosCheckBreakCounts(regs.x.si, regs.x.di);
        if (regs.h.cl != kRmNotYet)
            break;
        regs.h.al = kRmGoOn;
    }
    LineWritten done;
    done.End = static_cast<LineEnd>(regs.h.ch & 0x0F);
    done.At = static_cast<LineStep>(regs.h.ch >> 4);
    done.Sent = regs.x.ax;
    done.WaitedTicks = regs.d.edx;
    uint8_t came = regs.h.bl;
    done.LocalShort = (came & kLocalShort) != 0;
    done.EchoShort = (came & kEchoShort) != 0;
    done.EchoedReturn = (came & kEchoedReturn) != 0;
    if (came & (kLocalError | kEchoError)) {
        SerialRmErrors errors;
        dosmemget(static_cast<unsigned long>(SerialRm.Segment) * 16 + kErrorsAt, sizeof errors, &errors);
        if (came & kLocalError)
            done.LocalError = DosCriticalError(errors.Local, errors.LocalCritical);
        if (came & kEchoError)
            done.EchoError = DosCriticalError(errors.Echo, errors.EchoCritical);
    }
    return done;
}

void SerialRmRelease()
{
    if (SerialRm.Segment)
        __dpmi_free_dos_memory(SerialRm.Selector);
    SerialRm.Segment = 0;
}
