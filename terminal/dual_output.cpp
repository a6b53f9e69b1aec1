// Dual output: every screen operation on the local screen and, in a remote
// call, on the caller's line, with the same bytes at both ends.
#include "terminal/dual_output.h"

#include <string>

#include "platform/dos.h"
#include "platform/runtime.h"
#include "serial/fossil.h"
#include "terminal/ansi.h"

namespace {
const uint8_t kRemoteCall = 0;
}
const uint8_t* DoorLocalMode = &kRemoteCall;

namespace {

void CarrierOrHangUp(uint16_t port)
{
    if (!CarrierDetect(port)) {
        RunEndAs(RunEnd::HangUp);
        Halt(0);
    }
}

// Waits until the transmitter has sent everything. A carrier that drops
// meanwhile, or a transmitter busy for kStallLimitSeconds, ends the call.
void DrainWait(uint16_t port)
{
    LineEnd end = Intr14Drain(port);
    if (end == LineEnd::NoCarrier) {
        RunEndAs(RunEnd::HangUp);
        Halt(0);
    }
    if (end == LineEnd::Stalled) {
        RunEndAs(RunEnd::DrainedOut);
        Halt(0);
    }
}

} // namespace

bool DoorLocalCall()
{
    return *DoorLocalMode != 0;
}

void DoorWrite(uint16_t port, std::string_view s)
{
    // A text string holds kTextMax characters; the caller's bytes stay where
    // they are, both ends read them from there.
    s = s.substr(0, kTextMax);
    if (DoorLocalCall()) {
        LocalWrite(s);
        IoCheck(SiteOf(ErrorCheck::DoorWrite));
        return;
    }
    CarrierOrHangUp(port);
    LocalWrite(s);
    IoCheck(SiteOf(ErrorCheck::DoorWrite));
    RemoteSend(port, s);
    DrainWait(port);
}

void DoorGotoXY(uint16_t port, uint8_t x, uint8_t y)
{
    if (DoorLocalCall()) {
        LocalGotoXY(x, y);
        return;
    }
    CarrierOrHangUp(port);
    LocalGotoXY(x, y);
    RemoteGotoXY(port, x, y);
    DrainWait(port);
}

void DoorSetColor(uint16_t port, uint8_t fore, uint8_t back)
{
    if (DoorLocalCall()) {
        ApplyColor(fore, back);
        return;
    }
    CarrierOrHangUp(port);
    std::string s = ApplyColor(fore, back);
    if (!s.empty())
        RemoteSend(port, s);
}
