// The door's run-time library: recorded I/O errors, text output channels on
// DOS standard output, the run-time error line and the ending steps.
// Built only on dos.h, so it behaves the same on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

// Where a run-time error was detected: printed as SSSS:OOOO. The segment
// names the module, the offset the test point within it.
struct ErrorSite {
    uint16_t Segment;
    uint16_t Offset;
};

// Every check of the door that can end it with a run-time error. Each has one
// place in kErrorSites; the code, the tests and the manual-page check all read
// that table.
enum class ErrorCheck : uint8_t {
    DropRead,     // the drop file's read (and a local-screen write before it)
    DropClose,    // the drop file's close
    FatalMessage, // a fatal message written to the local screen
    DoorWrite,    // a piece of the screen written to the local screen
    EchoClose,    // a send to the caller, for a local-screen write that failed meanwhile
};

// The places, in ErrorCheck's order, one to a line as {segment, offset}.
inline constexpr ErrorSite kErrorSites[] = {
    {0x0001, 0x0010}, // DropRead
    {0x0001, 0x0020}, // DropClose
    {0x0001, 0x0030}, // FatalMessage
    {0x0002, 0x0010}, // DoorWrite
    {0x0003, 0x0010}, // EchoClose
};
static_assert(std::size(kErrorSites) == static_cast<size_t>(ErrorCheck::EchoClose) + 1,
    "one place for every check");

constexpr ErrorSite SiteOf(ErrorCheck check)
{
    return kErrorSites[static_cast<size_t>(check)];
}

// Run-time error numbers of the door's own (DOS error codes pass through).
constexpr uint16_t kErrorShortRead = 100;  // a record read delivered fewer bytes
constexpr uint16_t kErrorShortWrite = 101; // a file write took fewer bytes (disk full)

// The longest text string: a length byte counts 0 to 255 characters.
constexpr size_t kTextMax = 255;

// Exit code of a Ctrl-C end.
constexpr uint8_t kExitCtrlC = 255;

// A text output channel on DOS standard output. On a character device every
// write operation is handed to DOS at its end; on a disk file the bytes
// collect in the 128-byte buffer, handed to DOS whenever it fills and at close.
struct TextChannel {
    uint8_t Buffer[128];
    uint16_t Count = 0;   // bytes waiting in Buffer
    bool Device = false;  // standard output is a character device
};

// The error number recorded by the first failed step that nobody tested yet;
// 0 when none. While it is nonzero, writes to standard output do nothing.
extern uint16_t InOutRes;

// Run-time start: zero the run-time state, put the Ctrl-C rule in place and
// open the standard output channel.
void RuntimeStart();

// Record a failed step's error number (the first one stays until tested).
void IoRecord(uint16_t errorNumber);

// Test for a recorded error number: one ends the program with a run-time
// error at `site`. Returns only when none is recorded.
void IoCheck(ErrorSite site);

void TextOpenOutput(TextChannel& channel);
// Writes bytes; a failure records its number and returns. Does nothing while
// a number is recorded.
void TextWrite(TextChannel& channel, const uint8_t* bytes, size_t count);
void TextWrite(TextChannel& channel, std::string_view bytes);
// Hands buffered bytes to DOS and closes the channel; the handle stays open.
void TextClose(TextChannel& channel);

// The program's standard output channel, open from RuntimeStart to the end.
void StdOutWrite(std::string_view bytes);
// True when that channel is a character device, which gets every write whole
// at its end.
bool StdOutIsDevice();

// How the call ended, as the log line of the ending steps names it. Breaks
// (Ctrl-C, a signal) and run-time errors name themselves.
enum class RunEnd : uint8_t {
    Unnamed,    // nobody said: the log line gives the exit code
    Return,     // the prompt got Return
    NoNode,     // no node text was given
    NoDropFile, // the drop file did not open
    HangUp,     // the caller's carrier went
    DrainedOut, // the caller's line took nothing for its time limit
    BiosTimedOut, // the BIOS serial service timed out sending, carrier up:
                  // the line takes nothing through the BIOS (DOSBox's soft
                  // modem, a port whose DSR or CTS stays down)
    Timeout,    // no Return within the prompt's time limit
};

// The place that ends the call names how, just before it calls Halt.
// `detail`: the DOS error code behind it (the failed open of NoDropFile),
// or the port (0 = COM1) of BiosTimedOut.
void RunEndAs(RunEnd how, uint16_t detail = 0);

// What the log line names besides the end: the program, the node text once
// the command line is read, and the drop file's full name while it is
// opened and read (empty afterwards), for an end that comes meanwhile.
void RunLogProgram(std::string_view program);
void RunLogNode(std::string_view node);
void RunLogFile(std::string_view fullName);

// Ends the program through the ending steps with the given exit code.
[[noreturn]] void Halt(uint8_t exitCode);

// Ends the program through the ending steps with the run-time error line
// "Runtime error NNN at SSSS:OOOO." and exit code NNN.
[[noreturn]] void RunError(uint16_t errorNumber, ErrorSite site);
