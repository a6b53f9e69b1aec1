// The caller's serial line through software interrupt 14h: FOSSIL functions
// 01h-04h, 13h and 19h, or the BIOS serial services when no FOSSIL driver
// answers. Stateless: every operation takes the port and makes its own calls.
#pragma once

#include <cstdint>
#include <string_view>

// FOSSIL port number: 0 = COM1 ... 3 = COM4, passed in DX unchanged.
constexpr uint16_t kFossilSignature = 0x1954; // AX after function 04h from a FOSSIL driver
constexpr uint16_t kProbePort = 0x00FF;       // the port the presence test asks about

// The longest text string: a length byte counts 0 to 255 characters.
constexpr size_t kTextMax = 255;

// Status bits of function 03h.
constexpr uint8_t kLineDataReady = 0x01;  // AH: a received character waits
constexpr uint8_t kLineTxRoom = 0x20;     // AH: the transmit buffer has room
constexpr uint8_t kLineTxEmpty = 0x40;    // AH: the transmit buffer is empty
constexpr uint8_t kModemCarrier = 0x80;   // AL: carrier detect
constexpr uint8_t kTxTimedOut = 0x80;     // AH after 01h: the driver gave up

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
void TxChar(uint16_t port, uint8_t ch);

// Sends S (at most 255 characters; the rest is not sent) to the caller and
// echoes on the local screen what the caller typed meanwhile. A failed write
// of the echo ends the program with a run-time error.
void RemoteSend(uint16_t port, std::string_view s);

// Sends the cursor move "ESC[" Y ";" X "H" with the numbers in full.
void RemoteGotoXY(uint16_t port, uint8_t x, uint8_t y);
