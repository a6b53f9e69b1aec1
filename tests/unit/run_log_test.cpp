// The log line of every end: the whole call on the test platform, one line
// per run naming the program, the node and how the call ended.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "app/drop_file.h"
#include "app/flow.h"
#include "platform/runtime.h"
#include "tests/test_platform.h"

namespace {

// The cases differ only in LocalMode: 1 keeps the line out of the run, 0 makes it a remote call
// that can lose its carrier or stall.
std::string RecordBytes(uint8_t localMode)
{
    DropRecord record;
    record.UserName = "Ada";
    record.LocalMode = localMode;
    record.ComPort = 1;
    record.ParkRow = 24;
    std::string bytes(kDropLayout.RecordSize, '\0');
    DropEncode(record, kDropLayout, reinterpret_cast<uint8_t*>(bytes.data()));
    return bytes;
}

struct EndCase {
    const char* Name;
    std::string Tail;                // the command line
    // It runs after the platform is reset and before DoorMain, so it starts from a fresh platform
    // and its settings hold from the first step of the run.
    std::function<void()> Arrange;   // the platform's script for this end
    int ExitCode;
    std::string Line;                // after "<program>"
    bool Fault;                      // a run-time error: logged as a warning
};

} // namespace

TEST(RunLog, OneLineForEveryKindOfEnd)
{
    const std::string program = kProgramName;
    const EndCase cases[] = {
        {"Return", "1", [] { Platform.Files["\\KLSDOOR.DA1"] = {RecordBytes(1)}; Platform.Keys = {13}; }, 0,
         " node 1: Return", false},
        {"no node", "  ", [] {}, 0, ": no node given", false},
        {"no drop file", "10", [] { Platform.Files["\\KLSDOOR.DA1"] = {RecordBytes(1)}; }, 0,
         " node 10: no drop file (DOS error 2: file not found); drop file TRUE:\\KLSDOOR.DA10", false},
        {"drop file refused", "1", [] { Platform.Files["\\KLSDOOR.DA1"] = {RecordBytes(1), 5}; }, 0,
         " node 1: no drop file (DOS error 5: access denied); drop file TRUE:\\KLSDOOR.DA1", false},
        {"short drop file", "1",
         [] { Platform.Files["\\KLSDOOR.DA1"] = {RecordBytes(1).substr(0, kDropLayout.RecordSize - 1)}; }, 100,
         " node 1: run-time error 100 at 0001:0010 (a read delivered less than one record); drop file "
         "TRUE:\\KLSDOOR.DA1",
         true},
        {"read fault", "1", [] { Platform.Files["\\KLSDOOR.DA1"] = {RecordBytes(1), 0, 161}; }, 161,
         " node 1: run-time error 161 at 0001:0010 (read fault); drop file TRUE:\\KLSDOOR.DA1", true},
        {"output fault after the file", "1",
         [] {
             Platform.Files["\\KLSDOOR.DA1"] = {RecordBytes(1)};
             Platform.OnDelay = [] { Platform.StdOutError = 160; };
         },
         160, " node 1: run-time error 160 at 0002:0010 (write fault)", true},
        {"hang-up", "2", [] { Platform.Files["\\KLSDOOR.DA2"] = {RecordBytes(0)}; Platform.Line.Carrier = false; }, 0,
         " node 2: hang-up (carrier lost)", false},
        {"drained-out line", "2",
         [] {
             Platform.Files["\\KLSDOOR.DA2"] = {RecordBytes(0)};
             Platform.Line.BusyPolls = 1000000000;
             Platform.Line.OnStatus = [] { TestClockAdvance(100); };
         },
         0, " node 2: drained-out line (it took nothing for a minute)", false},
        {"driver's buffer full for a minute", "2",
         [] {
             Platform.Files["\\KLSDOOR.DA2"] = {RecordBytes(0)};
             Platform.Line.BlockRoom = 0;
         },
         0, " node 2: drained-out line (it took nothing for a minute)", false},
        {"driver's buffer full, carrier gone", "2",
         [] {
             Platform.Files["\\KLSDOOR.DA2"] = {RecordBytes(0)};
             Platform.Line.BlockRoom = 0;
             Platform.OnDelay = [] { Platform.Line.Carrier = false; };
         },
         0, " node 2: hang-up (carrier lost)", false},
        {"driver gave up sending after a minute, carrier there", "2",
         [] {
             Platform.Files["\\KLSDOOR.DA2"] = {RecordBytes(0)};
             Platform.Int14 = [](Registers& regs) {
                 // The BIOS, whose transmit waits a minute and gives up.
                 uint8_t function = RegHigh(regs.AX);
                 if (function == 0x01) {
                     TestClockAdvance(61000);
                     regs.AX = RegPair(kLineTimedOut, 0);
                 } else if (function == 0x03) {
                     regs.AX = RegPair(kLineTxRoom | kLineTxEmpty, kModemCarrier);
                 }
             };
         },
         0, " node 2: drained-out line (it took nothing for a minute)", false},
        {"driver gave up sending, carrier gone", "2",
         [] {
             Platform.Files["\\KLSDOOR.DA2"] = {RecordBytes(0)};
             Platform.Int14 = [](Registers& regs) {
                 // The BIOS, with the carrier gone once it gave up sending.
                 static bool gaveUp;
                 uint8_t function = RegHigh(regs.AX);
                 if (function == 0x04) {
                     gaveUp = false;
                 } else if (function == 0x01) {
                     gaveUp = true;
                     regs.AX = RegPair(kLineTimedOut, 0);
                 } else if (function == 0x03) {
                     regs.AX = RegPair(kLineTxRoom | kLineTxEmpty, gaveUp ? 0 : kModemCarrier);
                 }
             };
         },
         0, " node 2: hang-up (carrier lost)", false},
        {"timeout", "1", [] { Platform.Files["\\KLSDOOR.DA1"] = {RecordBytes(1)}; }, 0,
         " node 1: timeout (no Return within the time limit)", false},
        {"Ctrl-C", "1",
         [] {
             Platform.Files["\\KLSDOOR.DA1"] = {RecordBytes(1)};
             Platform.OnDelay = [] { Platform.BreakHandler(DosBreak::CtrlC); };
         },
         255, " node 1: Ctrl-C", false},
        {"hang-up signal", "1",
         [] {
             Platform.Files["\\KLSDOOR.DA1"] = {RecordBytes(1)};
             Platform.OnDelay = [] { Platform.BreakHandler(DosBreak::Hangup); };
         },
         0, " node 1: break 1", false},
        {"ending signal", "1",
         [] {
             Platform.Files["\\KLSDOOR.DA1"] = {RecordBytes(1)};
             Platform.OnDelay = [] { Platform.BreakHandler(DosBreak::Signal); };
         },
         0, " node 1: break 2", false},
    };
    for (const EndCase& c : cases) {
        TestPlatformReset();
        Platform.CommandTail = c.Tail;
        c.Arrange();
        EXPECT_EQ(RunToExit([] { DoorMain(); }), c.ExitCode) << c.Name;
        ASSERT_EQ(Platform.Log.size(), 1u) << c.Name;
        EXPECT_EQ(Platform.Log[0].first, program + c.Line) << c.Name;
        EXPECT_EQ(Platform.Log[0].second, c.Fault) << c.Name;
    }
}

// The BIOS's 01h that gives up at once with the carrier up (DOSBox's soft
// modem does it on every byte) is a line that takes nothing through the
// BIOS: the log line and the local screen say so and name the port. A BIOS
// that gave up only after the stall limit, or a FOSSIL driver that gave up,
// is a drained-out line as before, with no note on the screen.
TEST(RunLog, BiosThatTakesNothingIsNamedInTheLogAndOnTheLocalScreen)
{
    const std::string note = "\r\n" + std::string(kProgramName) +
        ": the BIOS serial service timed out on COM1 with carrier up;\r\n"
        "the line takes nothing through it. Load a FOSSIL driver (see STATDOOR.DOC).\r\n";
    const struct {
        const char* Name;
        bool Fossil;
        uint32_t DriverWaitMs; // how long 01h waits before it gives up
        std::string Line;
        bool Note;
    } kCases[] = {
        {"BIOS at once", false, 0,
         " node 2: line took nothing (the BIOS serial service timed out on COM1 with carrier up: a FOSSIL driver is "
         "needed)",
         true},
        {"BIOS within the stall limit", false, 59000,
         " node 2: line took nothing (the BIOS serial service timed out on COM1 with carrier up: a FOSSIL driver is "
         "needed)",
         true},
        {"BIOS after the stall limit", false, 60000, " node 2: drained-out line (it took nothing for a minute)", false},
        {"FOSSIL at once", true, 0, " node 2: drained-out line (it took nothing for a minute)", false},
    };
    static uint32_t waitMs;
    for (const auto& c : kCases) {
        TestPlatformReset();
        Platform.CommandTail = "2";
        Platform.Files["\\KLSDOOR.DA2"] = {RecordBytes(0)};
        Platform.Line.Fossil = c.Fossil;
        Platform.Line.BlockRoom = 0;
        waitMs = c.DriverWaitMs;
        Platform.Int14 = [](Registers& regs) {
            if (RegHigh(regs.AX) == 0x01) {
                TestClockAdvance(waitMs);
                regs.AX = RegPair(kLineTimedOut, 0);
            } else if (RegHigh(regs.AX) == 0x03) {
                regs.AX = RegPair(kLineTxRoom | kLineTxEmpty, kModemCarrier);
            } else if (RegHigh(regs.AX) == 0x04 && Platform.Line.Fossil) {
                regs.AX = kFossilSignature;
            } else if (RegHigh(regs.AX) == 0x19) {
                regs.AX = 0;
            }
        };
        EXPECT_EQ(RunToExit([] { DoorMain(); }), 0) << c.Name;
        ASSERT_EQ(Platform.Log.size(), 1u) << c.Name;
        EXPECT_EQ(Platform.Log[0].first, std::string(kProgramName) + c.Line) << c.Name;
        bool noted = Platform.StdOut.size() >= note.size() &&
                     Platform.StdOut.compare(Platform.StdOut.size() - note.size(), note.size(), note) == 0;
        EXPECT_EQ(noted, c.Note) << c.Name << ": " << Platform.StdOut.substr(Platform.StdOut.size() > 200 ? Platform.StdOut.size() - 200 : 0);
    }
}

// A break that comes while the ending steps run ends nothing twice, and
// writes no second line.
TEST(RunLog, BreakDuringTheEndWritesNoSecondLine)
{
    TestPlatformReset();
    RuntimeStart();
    RunLogProgram(kProgramName);
    RunLogNode("1");
    // This only notes the reason; the line is written when Halt ends the run.
    RunEndAs(RunEnd::Return);
    EXPECT_EQ(RunToExit([] { Halt(0); }), 0);
    // The late break still gives its own exit code, 255, but the line already written keeps Return
    // as the reason.
    EXPECT_EQ(RunToExit([] { Platform.BreakHandler(DosBreak::CtrlC); }), 255);
    ASSERT_EQ(Platform.Log.size(), 1u);
    EXPECT_EQ(Platform.Log[0].first, std::string(kProgramName) + " node 1: Return");
}

namespace {

std::string PlaceText(ErrorCheck check)
{
    char text[10];
    std::snprintf(text, sizeof text, "%04X:%04X", SiteOf(check).Segment, SiteOf(check).Offset);
    return text;
}

} // namespace

// Every check that can end the door with a run-time error reports its own
// place from the one table (the manual's list is checked against it).
TEST(RunLog, EveryCheckReportsItsOwnPlace)
{
    struct PlaceCase {
        ErrorCheck Check;
        std::function<void()> Arrange;
        int ExitCode;
    };
    const PlaceCase cases[] = {
        {ErrorCheck::DropRead, [] { Platform.Files["\\KLSDOOR.DA1"] = {RecordBytes(1), 0, 161}; }, 161},
        {ErrorCheck::DropClose, [] { Platform.Files["\\KLSDOOR.DA1"] = {RecordBytes(1), 0, 0, 6}; }, 6},
        // The fatal message of a missing drop file, on a screen that fails.
        {ErrorCheck::FatalMessage, [] { Platform.StdOutError = 160; }, 160},
        // A local call: the screen's pieces go to the local screen only.
        {ErrorCheck::DoorWrite,
         [] {
             Platform.Files["\\KLSDOOR.DA1"] = {RecordBytes(1)};
             Platform.OnDelay = [] { Platform.StdOutError = 160; };
         },
         160},
        // A remote call: the prompt's cursor move fails locally and is found
        // by the send to the caller that follows it.
        {ErrorCheck::EchoClose,
         [] {
             Platform.Files["\\KLSDOOR.DA1"] = {RecordBytes(0)};
             Platform.OnDelay = [] { Platform.StdOutError = 160; };
         },
         160},
    };
    for (const PlaceCase& c : cases) {
        const std::string place = PlaceText(c.Check);
        TestPlatformReset();
        Platform.CommandTail = "1";
        c.Arrange();
        EXPECT_EQ(RunToExit([] { DoorMain(); }), c.ExitCode) << place;
        ASSERT_EQ(Platform.Log.size(), 1u) << place;
        EXPECT_NE(Platform.Log[0].first.find(" at " + place + " ("), std::string::npos)
            << place << ": " << Platform.Log[0].first;
    }
}
