// DOSBox as the tests and the benchmark run it: headless, a fresh C: drive
// holding the DOS build's programs, COM1 a nullmodem to a TCP peer on the
// loopback, which plays the caller.
#pragma once

#include <cstdint>
#include <string>

#include "tests/e2e/harness.h"

// DOSBox's nullmodem without "transparent" passes the modem lines in band:
// FF then a byte with CTS (bit 0) and DSR (bit 1) for the other end, FF FF
// for a data byte FF.
inline const std::string kLinesUp("\xff\x03", 2);
inline const std::string kDtrDropped("\xff\x00", 2);

// What the caller has read; on DOSBox's side of a nullmodem, the data with
// the in-band line states taken out; for a telnet caller, the data with the
// telnet commands taken out (IAC IAC is a data byte FF).
struct CallerBytes {
    bool NullModem = false; // the line is DOSBox's
    bool Telnet = false;    // the caller speaks telnet
    bool Escape = false;    // an FF waits for the byte after it
    uint8_t TelnetState = 0; // inside which telnet command the last byte left off
    std::string Data;
    void Take(const char* bytes, size_t count);
};

// What a telnet client sends when it connects: it asks the other end to
// suppress go-ahead, and offers its terminal type and window size. (Its
// Return, CR NUL, is kTelnetReturn.)
inline const std::string kTelnetOpening("\xff\xfd\x03\xff\xfb\x18\xff\xfb\x1f", 9);

// A TCP port on 127.0.0.1 that was free a moment ago, for DOSBox's soft
// modem to listen on; 0 when none was had.
int FreeLoopbackPort();

// A caller on DOSBox's soft modem at 127.0.0.1:port, as a telnet client
// calls: connects, sends kTelnetOpening, and waits for the first bytes,
// calling again while DOSBox is still starting or its modem refuses the
// call (it does while DTR is down, before the FOSSIL driver is loaded) or
// hangs up before answering. Returns the socket with `bytes` holding what
// came (Telnet set), or -1 when no call got through within `timeoutMs`.
int TelnetCall(int port, CallerBytes& bytes, int timeoutMs);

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
// "modem listenport:N"), and COM2 as `serial2` says (DOSBox's own default, a
// port with nothing on it, unless told). DOSBox is killed if it
// runs for more than four and a half minutes (the door's time limit is
// three, under a loaded host DOSBox's clock may lag).
DoorProcess StartDosBoxSerial(const std::string& drive, const std::string& serial1, const std::string& batch,
    const std::string& cycles = "max", const std::string& serial2 = "dummy");
