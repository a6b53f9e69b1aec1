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
    RemoteOperation write;
    write.Local = s;
    write.LocalChecked = true;
    write.Send = true;
    write.Remote = s;
    write.Drain = true;
    RemoteOperate(port, write);
}

void DoorGotoXY(uint16_t port, uint8_t x, uint8_t y)
{
    if (DoorLocalCall()) {
        LocalGotoXY(x, y);
        return;
    }
    char local[kLocalGotoMax];
    char remote[kRemoteGotoMax];
    RemoteOperation move;
    move.Local = std::string_view(local, LocalGotoXYText(x, y, local));
    move.Send = true;
    move.Remote = std::string_view(remote, RemoteGotoXYText(x, y, remote));
    move.Drain = true;
    RemoteOperate(port, move);
}

void DoorSetColor(uint16_t port, uint8_t fore, uint8_t back)
{
    if (DoorLocalCall()) {
        ApplyColor(fore, back);
        return;
    }
    std::string s = ColorChange(fore, back);
    RemoteOperation change;
    change.Local = s;
    change.Send = !s.empty();
    change.Remote = s;
    RemoteOperate(port, change);
    ColorTaken(fore, back);
}
