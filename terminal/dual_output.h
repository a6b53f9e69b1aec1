// Screen output to both ends: the local screen, and in a remote call the
// caller's line with the carrier tested first and the transmitter drained.
#pragma once

#include <cstdint>
#include <string_view>

// The caller's local-mode byte (nonzero = a local call, the serial line is
// never touched), read afresh by every operation. The drop-file loader points
// it at the loaded record.
extern const uint8_t* DoorLocalMode;

// True in a local call. The one test for it: every module that must leave
// the serial line alone in a local call asks here.
bool DoorLocalCall();

// Each of these ends the program with exit code 0 when, in a remote call, the
// carrier is gone before it starts or drops while it waits for the line.
void DoorWrite(uint16_t port, std::string_view s);
void DoorGotoXY(uint16_t port, uint8_t x, uint8_t y);
void DoorSetColor(uint16_t port, uint8_t fore, uint8_t back);
