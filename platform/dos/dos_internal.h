// What the DOS layer's files share: the one direction calls run is from
// serial_rm.cpp into dos_djgpp.cpp.
#pragma once

#include <cstdint>

// The port the door sends on, for the wait for the last bytes at the end
// of the run (dos_djgpp.cpp).
void DosNoteLinePort(uint16_t port);

// The real-mode routine makes DOS calls of its own (the local screen's
// bytes): the segment of the break handler's words (the critical-error word
// the INT 24h handler sets, the Ctrl-C and Ctrl-Break counts; 0 while there
// is none), the DOS error a failed call gives with that word, and the break
// check made after every DOS call, from the counts the routine read there.
int DosCriticalWordSegment();
uint16_t DosCriticalError(uint16_t error, uint16_t word);
void DosCheckBreakCounts(uint16_t ctrlC, uint16_t ctrlBreak);

// Hands back the DOS memory of the serial loops' real-mode routine
// (serial_rm.cpp); the loops then run over Intr14.
void SerialRmRelease();
