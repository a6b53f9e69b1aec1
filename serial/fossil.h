// The caller's serial line through software interrupt 14h: FOSSIL functions
// 01h-04h, 13h and 19h, or the BIOS serial services when no FOSSIL driver
// answers. Every operation takes the port and makes its own calls; the one
// thing kept between calls is the note of a Return taken by the echo.
// The registers, status bits, signature and probe port are the contract
// beside Intr14 in platform/dos.h. Every port argument is the FOSSIL port
// number (0 = COM1 ... 3 = COM4), passed in DX unchanged.
#pragma once

#include <cstdint>
#include <string_view>

// Most characters the FOSSIL echo loop takes per RemoteSend, so that a caller
// typing faster than the local screen takes it cannot hold the door there.
constexpr int kEchoLimit = 255;

bool TxBusy(uint16_t port);
bool RxReady(uint16_t port);
// Only call after RxReady returned true: function 02h waits for a character.
uint8_t RxChar(uint16_t port);
bool CarrierDetect(uint16_t port);
bool FossilPresent();
void InitPort(uint16_t port);

// Sends S (at most 255 characters; the rest is not sent) to the caller and
// echoes on the local screen what the caller typed meanwhile. A failed write
// of the echo ends the program with a run-time error.
void RemoteSend(uint16_t port, std::string_view s);

// A screen operation of a remote call, from the carrier test to the wait for
// the transmitter, made as one platform service (Intr14Write) so that DOS
// runs it in one switch to real mode. In order: the carrier test (gone: the
// call ends with exit code 0, nothing written); Local on the local screen
// (with LocalChecked, a failed write ends the program with a run-time error
// before the caller gets anything; else it is recorded); with Send,
// RemoteSend of Remote; with Drain, the wait until the transmitter is empty
// (a carrier that drops meanwhile, or a transmitter busy for
// kStallLimitSeconds, ends the call).
struct RemoteOperation {
    bool LookFirst = true;
    std::string_view Local;
    bool LocalChecked = false;
    bool Send = false;
    std::string_view Remote;
    bool Drain = false;
};
void RemoteOperate(uint16_t port, const RemoteOperation& operation);

// True when the echo of RemoteSend has taken a Return (13) from the caller
// since the last call; the call clears the note. The echo shows the Return
// on the local screen like any character, so the prompt's own poll never
// sees it: on a slow line the door sends nearly all the time, and without
// this note nearly every Return would be lost.
bool EchoTookReturn();

// Sends the cursor move "ESC[" Y ";" X "H" with the numbers in full.
void RemoteGotoXY(uint16_t port, uint8_t x, uint8_t y);
// That cursor move's bytes, written to `out` (room for kRemoteGotoMax); returns how many.
constexpr size_t kRemoteGotoMax = 10;
size_t RemoteGotoXYText(uint8_t x, uint8_t y, char* out);
