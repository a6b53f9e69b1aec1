// What the POSIX stand-ins for DOS share among themselves. Nothing outside
// platform/posix/ includes this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A platform setting from the environment (STATDOOR_*); empty when unset.
std::string PosixSetting(const char* name);

// DOS error code for a failed system call; `op` tells read and write apart
// for the hardware-class errors (EIO becomes a read or write fault).
enum class PosixOp { Open, Read, Write, Close, Other };
uint16_t PosixErrorToDos(int error, PosixOp op);

// Called by every service at its start and by every wait inside one: a
// Ctrl-C or a hangup signal that arrived meanwhile runs the break handler,
// which does not return.
void PosixCheckBreak();

// Sleeps up to `milliseconds` or until `fd` is ready for `events` (poll
// events; fd -1 for none). Signals end the wait early; PosixCheckBreak runs
// afterwards.
void PosixWait(int fd, short events, int milliseconds);

// The local screen: the door's standard output bytes, after the console
// translation the local setting picks. Returns 0 or a DOS error code and the
// number of bytes taken.
uint16_t ConsoleWrite(const uint8_t* bytes, size_t count, uint16_t* transferred);

// FOSSIL 13h: one character to the local screen, through the same path.
void ConsoleEcho(uint8_t ch);

// True when the local screen does not exist (STATDOOR_LOCAL=none, or a line
// is stdio): ConsoleWrite discards.
bool ConsoleDiscards();

// The local screen's end of the run: a sequence left incomplete is drawn,
// and a translated screen gets its attributes reset for the shell.
void ConsoleFinish();

// The CP437-to-UTF-8 translation of the DOS console with its ANSI driver:
// the driver's own sequences pass, everything else shows as a character.
// Keeps its state across calls, so a sequence may be split across writes.
struct Cp437Translator {
    uint8_t Pending[32];     // bytes of a sequence not yet complete, ESC first
    size_t PendingCount = 0; // 0: between sequences
};
// Appends the translation of `bytes` to `out`; a sequence still incomplete
// at the end is held for the next call.
void TranslatorFeed(Cp437Translator& translator, const uint8_t* bytes, size_t count, std::string& out);
// Appends a held incomplete sequence to `out` as characters.
void TranslatorFlush(Cp437Translator& translator, std::string& out);

// The local keyboard (standard input). KeyboardPoll never waits;
// KeyboardRead waits for a key. At the end of a pipe, or on /dev/null, no
// key ever arrives: KeyboardPoll is false and KeyboardRead waits for a break.
void KeyboardStart();
bool KeyboardPoll();
uint8_t KeyboardRead();
void KeyboardRestore();

// True when a line setting is `stdio`: the caller's line is the door's own
// standard input and output, so the local screen and keyboard do not exist.
bool FossilUsesStdio();

// The FOSSIL driver's end of the run: hand what is still in its transmit
// buffer to the lines (bounded, skipped on a dead line) and put back the
// settings of the devices it opened.
void FossilFinish();
