// The telnet side of a FOSSIL line that carries telnet: the caller's
// commands and option negotiations taken out of the input, IAC doubled in
// the output. Pure byte work; the tty and socket code lives elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Telnet bytes (RFC 854).
constexpr uint8_t kTelnetIac = 0xFF;
constexpr uint8_t kTelnetDont = 0xFE;
constexpr uint8_t kTelnetDo = 0xFD;
constexpr uint8_t kTelnetWont = 0xFC;
constexpr uint8_t kTelnetWill = 0xFB;
constexpr uint8_t kTelnetSb = 0xFA;
constexpr uint8_t kTelnetSe = 0xF0;
constexpr uint8_t kTelnetEcho = 1;
constexpr uint8_t kTelnetSga = 3; // suppress go-ahead
constexpr uint8_t kTelnetTimingMark = 6; // RFC 860

// The door's timing mark: the caller's telnet answers DO with WILL or WONT
// once it has read everything before it. The DONT after it puts a caller
// that took the mark as an option it now has back where it was, so that it
// answers the next one too; a caller for whom it changes nothing says
// nothing to it.
constexpr char kTelnetMarkAsk[] = "\xFF\xFD\x06\xFF\xFE\x06";
constexpr size_t kTelnetMarkAskBytes = sizeof kTelnetMarkAsk - 1;

// The most bytes a subnegotiation may take before its IAC SE. Real ones
// (terminal type, window size, environment) are far shorter; one that runs
// past this is dropped and what follows is read as data again, so that an
// IAC SB whose end never comes cannot swallow the caller's input.
constexpr uint16_t kTelnetSubMax = 512;

// Where the input stands between two reads, so that a command or a CR pair
// split across reads is taken the same as one that arrives whole.
struct TelnetFilter {
    uint8_t State = 0;     // TelnetState: inside which kind of command the last byte left off
    uint8_t Verb = 0;      // WILL, WONT, DO or DONT waiting for its option byte
    bool AfterCr = false;  // the last data byte was CR: a NUL or LF right after it is dropped
    uint16_t SubBytes = 0; // bytes taken inside the current subnegotiation
    // Only where the door opened the session (TelnetOpenSession): each
    // option's state as RFC 1143 keeps it (TelnetOptionState), so that every
    // request gets one consistent answer and none an answer twice.
    bool Server = false;
    uint8_t Echo = 0;    // the door's ECHO
    uint8_t Sga = 0;     // the door's SUPPRESS-GO-AHEAD
    uint8_t CallerSga = 0; // the caller's SUPPRESS-GO-AHEAD
    uint8_t MarkAnswers = 0; // WILL or WONT TIMING-MARK seen (up to 255); the driver counts them off
    // The options refused so far, one bit each: the door's (DO answered
    // WONT) and the caller's (WILL answered DONT). A refusal never changes,
    // so each option is refused once: a caller who asks again, or floods
    // the same request, has had its answer.
    uint64_t RefusedOurs[4] = {};
    uint64_t RefusedTheirs[4] = {};
};

// An option's state on one side (RFC 1143, without the queue bit).
enum TelnetOptionState : uint8_t { kOptionNo = 0, kOptionYes, kOptionWantYes };

// Opens the session as a telnet server does, for a door that is the first
// telnet party on the connection (behind socat, inetd or xinetd): IAC WILL
// ECHO and IAC WILL SGA appended to `wire`, so that a standard client leaves
// line mode (its keys unechoed, each sent at once). From then on the filter
// answers every request of the caller: ECHO and SGA agreed, every other
// option refused. Without it the door leaves the options a host agreed
// before it untouched.
void TelnetOpenSession(TelnetFilter& filter, std::string& wire);

// Feeds bytes that came from the caller. The caller's data is appended to
// `data` (IAC IAC as one FFh, CR NUL and CR LF as one CR); the answers to
// the caller's option requests are appended to `reply`. Everything else of
// telnet is consumed; a subnegotiation only up to kTelnetSubMax bytes. `data` never grows by more than `count`.
// WILL and WONT TIMING-MARK are answers to the door's marks: counted in
// MarkAnswers, never answered.
void TelnetFilterInput(TelnetFilter& filter, const uint8_t* bytes, size_t count, std::string& data,
                       std::string& reply);

// Appends bytes for the caller to `wire`, FFh doubled to IAC IAC.
void TelnetEscapeOutput(const uint8_t* bytes, size_t count, std::string& wire);
