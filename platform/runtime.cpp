// The run-time library: error recording, standard output channels, the ends.
#include "platform/runtime.h"

#include <cstring>
#include <string>

#include "platform/dos.h"

uint16_t InOutRes = 0;

namespace {

struct RuntimeState {
    TextChannel Output;   // the program's standard output channel
    bool Halting = false; // the ending steps are running
    RunEnd How = RunEnd::Unnamed; // how the call ends, as its place named it
    uint16_t HowError = 0;        // the DOS error behind it
    std::string BreakName;        // the break that ends the run; empty for none
    std::string Program, Node, File; // named in the log line
} Run;

// What a DOS error code or run-time error number means, for the log.
struct ErrorMeaning {
    uint16_t Number;
    const char* Text;
};
constexpr ErrorMeaning kErrorMeanings[] = {
    {2, "file not found"},
    {3, "path not found"},
    {4, "too many open files"},
    {5, "access denied"},
    {6, "invalid handle"},
    {8, "not enough memory"},
    {12, "invalid access code"},
    {kErrorShortRead, "a read delivered less than one record"},
    {kErrorShortWrite, "disk full"},
    {150, "write-protected"},
    {151, "unknown unit"},
    {152, "drive not ready"},
    {153, "unknown command"},
    {154, "data error"},
    {155, "bad request length"},
    {156, "seek error"},
    {157, "unknown media type"},
    {158, "sector not found"},
    {159, "printer out of paper"},
    {160, "write fault"},
    {161, "read fault"},
    {162, "general failure"},
};

std::string ErrorMeaningOf(uint16_t number)
{
    for (const ErrorMeaning& meaning : kErrorMeanings)
        if (meaning.Number == number)
            return meaning.Text;
    return "DOS error";
}

// "COM1" for port 0.
std::string ComName(uint16_t port)
{
    return "COM" + std::to_string(port + 1);
}

// How the named end reads in the log line.
std::string RunEndText(uint8_t exitCode)
{
    if (!Run.BreakName.empty())
        return Run.BreakName;
    switch (Run.How) {
    case RunEnd::Return: return "Return";
    case RunEnd::NoNode: return "no node given";
    case RunEnd::NoDropFile:
        return "no drop file (DOS error " + std::to_string(Run.HowError) + ": " + ErrorMeaningOf(Run.HowError) + ")";
    case RunEnd::HangUp: return "hang-up (carrier lost)";
    case RunEnd::DrainedOut: return std::string("drained-out line (it took nothing for ") + kStallLimitWords + ")";
    case RunEnd::BiosTimedOut:
        return "line took nothing (the BIOS serial service timed out on " + ComName(Run.HowError) +
               " with carrier up: a FOSSIL driver is needed)";
    case RunEnd::Timeout: return "timeout (no Return within the time limit)";
    case RunEnd::Unnamed: break;
    }
    return "exit " + std::to_string(exitCode);
}

// The one log line of the run: program, node, how it ended, and the drop
// file while it was being read; `fault` for a run-time error.
void RunLogEnd(const std::string& how, bool fault)
{
    std::string line = Run.Program;
    if (!Run.Node.empty())
        line += " node " + Run.Node;
    line += ": " + how;
    if (!Run.File.empty())
        line += "; drop file " + Run.File;
    DosLogEnd(line, fault);
}

// Hands the channel's buffered bytes to DOS. A short write records 101.
void TextFlush(TextChannel& channel)
{
    if (channel.Count == 0)
        return;
    uint16_t count = channel.Count;
    channel.Count = 0;
    if (InOutRes != 0)
        return;
    uint16_t written = 0;
    uint16_t error = DosWrite(kStdOutput, channel.Buffer, count, &written);
    if (error != 0)
        IoRecord(error);
    else if (written < count)
        IoRecord(kErrorShortWrite);
}

// Ctrl-C ends with 255. A hang-up ends with 0, and so does a signal, whose
// own end DosExit then makes of it.
void RuntimeBreak(DosBreak what)
{
    if (!Run.Halting)
        Run.BreakName = DosBreakName(what);
    Halt(what == DosBreak::CtrlC ? kExitCtrlC : 0);
}

// Four upper-case hexadecimal digits.
void AppendHex4(char* out, uint16_t value)
{
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 3; i >= 0; --i) {
        out[i] = digits[value & 0xF];
        value >>= 4;
    }
}

} // namespace

void RuntimeStart()
{
    InOutRes = 0;
    Run = RuntimeState{};
    DosSetBreakHandler(RuntimeBreak);
    TextOpenOutput(Run.Output);
}

void RunEndAs(RunEnd how, uint16_t detail)
{
    Run.How = how;
    Run.HowError = detail;
}

void RunLogProgram(std::string_view program)
{
    Run.Program = program;
}

void RunLogNode(std::string_view node)
{
    Run.Node = node;
}

void RunLogFile(std::string_view fullName)
{
    Run.File = fullName;
}

void IoRecord(uint16_t errorNumber)
{
    if (InOutRes == 0)
        InOutRes = errorNumber;
}

void IoCheck(ErrorSite site)
{
    if (InOutRes != 0)
        RunError(InOutRes, site);
}

void TextOpenOutput(TextChannel& channel)
{
    channel.Count = 0;
    channel.Device = DosIsCharacterDevice(kStdOutput);
}

void TextWrite(TextChannel& channel, const uint8_t* bytes, size_t count)
{
    while (count > 0 && InOutRes == 0) {
        size_t room = sizeof channel.Buffer - channel.Count;
        size_t take = count < room ? count : room;
        std::memcpy(channel.Buffer + channel.Count, bytes, take);
        channel.Count = static_cast<uint16_t>(channel.Count + take);
        bytes += take;
        count -= take;
        if (channel.Count == sizeof channel.Buffer)
            TextFlush(channel);
    }
    // A device gets every write operation at its end.
    if (channel.Device)
        TextFlush(channel);
}

void TextWrite(TextChannel& channel, std::string_view bytes)
{
    TextWrite(channel, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void TextClose(TextChannel& channel)
{
    TextFlush(channel);
}

void StdOutWrite(std::string_view bytes)
{
    TextWrite(Run.Output, bytes);
}

bool StdOutIsDevice()
{
    return Run.Output.Device;
}

void Halt(uint8_t exitCode)
{
    // A break that arrives while the ending steps run ends nothing twice.
    if (!Run.Halting) {
        Run.Halting = true;
        RunLogEnd(RunEndText(exitCode), false);
        TextClose(Run.Output);
        // A line that takes nothing through the BIOS is the set-up's fault,
        // not the caller's: the sysop at the console is told what to do.
        if (Run.How == RunEnd::BiosTimedOut && Run.BreakName.empty()) {
            std::string note = "\r\n" + Run.Program + ": the BIOS serial service timed out on " +
                               ComName(Run.HowError) + " with carrier up;\r\nthe line takes nothing through it. "
                               "Load a FOSSIL driver (see STATDOOR.DOC).\r\n";
            uint16_t written = 0;
            DosWrite(kStdOutput, reinterpret_cast<const uint8_t*>(note.data()), static_cast<uint16_t>(note.size()),
                &written);
        }
        PlatformEndRun();
        DosRestoreVectors();
    }
    DosExit(exitCode);
}

void RunError(uint16_t errorNumber, ErrorSite site)
{
    // "Runtime error NNN at SSSS:OOOO." CR LF
    char line[] = "Runtime error 000 at 0000:0000.\r\n";
    uint16_t number = errorNumber % 1000;
    line[14] = static_cast<char>('0' + number / 100);
    line[15] = static_cast<char>('0' + number / 10 % 10);
    line[16] = static_cast<char>('0' + number % 10);
    AppendHex4(line + 21, site.Segment);
    AppendHex4(line + 26, site.Offset);
    if (!Run.Halting) {
        Run.Halting = true;
        RunLogEnd("run-time error " + std::to_string(errorNumber) + " at " + std::string(line + 21, 9) + " (" +
                      ErrorMeaningOf(errorNumber) + ")",
            true);
        // Hand over what was written before the failure; a channel that
        // keeps failing loses it.
        InOutRes = 0;
        TextClose(Run.Output);
        PlatformEndRun();
        DosRestoreVectors();
    }
    uint16_t written = 0;
    DosWrite(kStdOutput, reinterpret_cast<const uint8_t*>(line), sizeof line - 1, &written);
    DosExit(static_cast<uint8_t>(errorNumber));
}
