// DOSBox as the tests and the benchmark run it: headless, a fresh C: drive
// holding the DOS build's programs, COM1 a nullmodem to a TCP peer on the
// loopback, which plays the caller.
#pragma once

#include <string>

#include "tests/e2e/harness.h"

// DOSBox's nullmodem without "transparent" passes the modem lines in band:
// FF then a byte with CTS (bit 0) and DSR (bit 1) for the other end, FF FF
// for a data byte FF.
inline const std::string kLinesUp("\xff\x03", 2);
inline const std::string kDtrDropped("\xff\x00", 2);

// What the caller has read; on DOSBox's side of a nullmodem, the data with
// the in-band line states taken out.
struct CallerBytes {
    bool NullModem = false; // the line is DOSBox's
    bool Escape = false;    // an FF waits for the byte after it
    std::string Data;
    void Take(const char* bytes, size_t count);
};

// Reads the line into `bytes` until `done` holds for the data so far (never
// when null), the end of the line, or `timeoutMs`. False at the line's end.
bool CallerRead(int fd, CallerBytes& bytes, int timeoutMs, bool (*done)(const std::string&) = nullptr);

// A fresh directory for DOSBox's C: with the programs of the DOS build in
// `dosBuild` under their DOS names (the package's, and the tests' RUNEXIT.EXE,
// ANSWER.COM and LINESTUB.COM), and an empty NODE directory.
std::string DosDrive(const std::string& dosBuild);

// DOSBox, headless, running `batch` (DOS command lines, each ended by a
// newline) on `drive` as C:, COM1 a nullmodem to 127.0.0.1:port (0: no
// COM1), the emulated CPU at `cycles` ("max" or a fixed count). Returns at
// once with DOSBox running; it exits after the batch.
DoorProcess StartDosBox(const std::string& drive, int port, const std::string& batch,
    const std::string& cycles = "max");
// The same with COM1 as `serial1` says (DOSBox's [serial] value, as
// "modem listenport:N").
DoorProcess StartDosBoxSerial(const std::string& drive, const std::string& serial1, const std::string& batch,
    const std::string& cycles = "max");
