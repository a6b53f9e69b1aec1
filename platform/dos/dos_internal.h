// What the DOS layer's files share: the one direction calls run is from
// serial_rm.cpp into dos_djgpp.cpp.
#pragma once

#include <cstdint>

// The port the door sends on, for the wait for the last bytes at the end
// of the run (dos_djgpp.cpp).
void DosNoteLinePort(uint16_t port);

// Hands back the DOS memory of the serial loops' real-mode routine
// (serial_rm.cpp); the loops then run over Intr14.
void SerialRmRelease();
