// Dual output: both ends, the carrier test and the drain wait.
#include <gtest/gtest.h>

#include "app/drop_file.h"
#include "platform/runtime.h"
#include "serial/fossil.h"
#include "terminal/ansi.h"
#include "terminal/dual_output.h"
#include "tests/test_platform.h"

namespace {

class DualOutputTest : public ::testing::Test {
protected:
    // CurrentColor is set directly because TerminalInit, which would write to the output, is not
    // called. Tests that leave LocalMode alone pass 0 or 1 as the port and run as remote calls.
    void SetUp() override
    {
        TestPlatformReset();
        RuntimeStart();
        CurrentColor = 7;
    }
};

} // namespace

TEST_F(DualOutputTest, LocalCallNeverTouchesTheLine)
{
    Drop.LocalMode = 1;
    // With no carrier, a local call that tested the line would end here instead of writing.
    Platform.Line.Carrier = false;
    DoorWrite(0, "hello");
    DoorGotoXY(0, 1, 123);
    DoorSetColor(0, 8, 0);
    EXPECT_EQ(Escaped(Platform.StdOut), Escaped("hello\x1b[12;1H\x1b[1;30m"));
    EXPECT_TRUE(Platform.Int14Log.empty());
}

TEST_F(DualOutputTest, RemoteCallSendsTheSameBytes)
{
    DoorWrite(1, "hello");
    DoorSetColor(1, 8, 0);
    DoorSetColor(1, 7, 0);
    DoorGotoXY(1, 1, 123);
    EXPECT_EQ(Escaped(Platform.StdOut), Escaped("hello\x1b[1;30m\x1b[0;37m\x1b[12;1H"));
    // The two ends differ in the cursor row alone: the local screen gets 123 cut to 12, the caller
    // gets it in full.
    EXPECT_EQ(Escaped(Platform.Line.Sent), Escaped("hello\x1b[1;30m\x1b[0;37m\x1b[123;1H"));
    for (const Int14Call& call : Platform.Int14Log) {
        // The driver probe goes to a port number of its own; everything else must go to the
        // caller's port.
        if (call.Function != 0x04 || call.Dx != kProbePort) {
            EXPECT_EQ(call.Dx, 1);
        }
    }
}

TEST_F(DualOutputTest, NoCarrierEndsBeforeAnythingIsWritten)
{
    Platform.Line.Carrier = false;
    struct Case {
        const char* What;
        std::function<void()> Op;
    } cases[] = {
        {"write", [] { DoorWrite(1, "x"); }},
        {"goto", [] { DoorGotoXY(1, 1, 1); }},
        {"colour", [] { DoorSetColor(1, 1, 0); }},
        {"colour unchanged", [] { DoorSetColor(1, 7, 0); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunToExit(c.Op), 0) << c.What;
        EXPECT_EQ(Platform.StdOut, "") << c.What;
        EXPECT_EQ(Platform.Line.Sent, "") << c.What;
        EXPECT_EQ(CurrentColor, 7) << c.What;
    }
}

TEST_F(DualOutputTest, WriteAndGotoDrainButColourDoesNot)
{
    // Each status query uses up one busy poll, so the number left tells how many queries an
    // operation made.
    Platform.Line.BusyPolls = 50;
    DoorWrite(1, "a");
    EXPECT_EQ(Platform.Line.BusyPolls, 0);
    Platform.Line.BusyPolls = 50;
    DoorSetColor(1, 1, 0);
    EXPECT_EQ(Platform.Line.BusyPolls, 48); // the carrier test and the echo poll only
    DoorGotoXY(1, 2, 2);
    EXPECT_EQ(Platform.Line.BusyPolls, 0);
}

TEST_F(DualOutputTest, EmptyWriteStillTestsSendsAndDrains)
{
    DoorWrite(1, "");
    EXPECT_EQ(Int14Count(0x19), 1);
    EXPECT_GE(Int14Count(0x03), 2); // carrier, then the drain
}

TEST_F(DualOutputTest, CarrierDroppingDuringTheDrainEndsTheCall)
{
    Platform.Line.BusyPolls = 1000000;
    int polls = 0;
    Platform.Line.OnStatus = [&polls] {
        // The drain tests the carrier as it polls, so it ends soon after the fiftieth query. This
        // hook does not move the clock, so the time limit plays no part.
        if (++polls == 50)
            Platform.Line.Carrier = false;
    };
    EXPECT_EQ(RunToExit([] { DoorWrite(1, "abc"); }), 0);
    EXPECT_LT(polls, 60);
}

TEST_F(DualOutputTest, TransmitterBusyForAMinuteEndsTheCall)
{
    Platform.Line.BusyPolls = 1000000000;
    int polls = 0;
    Platform.Line.OnStatus = [&polls] {
        ++polls;
        // Sixty seconds at 100 ms a query make about 600 queries. The limits leave ten either way,
        // since BIOS ticks of about 55 ms do not divide evenly into 100 ms.
        TestClockAdvance(100);
    };
    EXPECT_EQ(RunToExit([] { DoorGotoXY(1, 1, 1); }), 0);
    EXPECT_GE(polls, 590); // about 60 s at 100 ms a poll
    EXPECT_LE(polls, 610);
}

TEST_F(DualOutputTest, DrainLimitHoldsAcrossMidnight)
{
    // Ten ticks are about half a second, so the count starts again from zero within the first few
    // polls. A plain difference from the start would then be negative and the wait would not end
    // on time.
    Platform.Ticks = kBiosTicksPerDay - 10;
    Platform.Line.BusyPolls = 1000000000;
    int polls = 0;
    Platform.Line.OnStatus = [&polls] {
        ++polls;
        TestClockAdvance(100);
    };
    EXPECT_EQ(RunToExit([] { DoorWrite(1, "a"); }), 0);
    EXPECT_GE(polls, 590);
    EXPECT_LE(polls, 610);
}

TEST_F(DualOutputTest, LocalWriteFailureEndsBeforeTheCallerGetsIt)
{
    Platform.StdOutError = 160;
    EXPECT_EQ(RunToExit([] { DoorWrite(1, "abc"); }), 160);
    // The local end is written and checked first, so its failure stops the text before the line
    // sees it.
    EXPECT_EQ(Platform.Line.Sent, "");
}

TEST_F(DualOutputTest, FullStringOf255GoesOutWhole)
{
    // This is the longest text that a one-byte length can count.
    std::string s(255, 'w');
    DoorWrite(1, s);
    EXPECT_EQ(Platform.StdOut, s);
    EXPECT_EQ(Platform.Line.Sent, s);
}
