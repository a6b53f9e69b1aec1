// The Press-Return prompt against a clock moved by hand.
#include <gtest/gtest.h>

#include "app/drop_file.h"
#include "app/prompt.h"
#include "platform/runtime.h"
#include "serial/fossil.h"
#include "terminal/ansi.h"
#include "tests/expected_bytes.h"
#include "tests/test_platform.h"

namespace {

const std::string kHighlightOn = "\x1b[1;34m"; // Fore 1 + 8, reached from black

class PromptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestPlatformReset();
        RuntimeStart();
        CurrentColor = 7;
        Drop.LocalMode = 1;
    }

    // Runs the prompt with a local Return read in pass `passes`.
    int RunPasses(const std::string& text, int passes)
    {
        int pass = 0;
        if (passes == 1)
            Platform.Keys.push_back(13);
        Platform.OnDelay = [&pass, passes] {
            if (++pass == passes - 1)
                Platform.Keys.push_back(13);
        };
        return RunToExit([&text] { PressReturn(0, 33, 23, text, 1, 0); });
    }
};

// The highlighted character of every frame in the local output.
std::string HighlightOrder(const std::string& out)
{
    std::string order;
    for (size_t at = out.find(kHighlightOn); at != std::string::npos; at = out.find(kHighlightOn, at + 1))
        order += out[at + kHighlightOn.size()];
    return order;
}

} // namespace

TEST_F(PromptTest, HighlightSweepsAndRestsAtEachEnd)
{
    struct Case {
        std::string Text;
        int Passes;
        std::string Order;
    } cases[] = {
        {"a", 4, "aaaa"},
        {"abc", 14, "abccbaabccbaab"},
        {kPromptText, 29, "Press Return !! nruteR sserPP"},
    };
    for (const Case& c : cases) {
        SetUp();
        ASSERT_EQ(RunPasses(c.Text, c.Passes), -1) << c.Text;
        EXPECT_EQ(HighlightOrder(Platform.StdOut), c.Order) << c.Text;
        EXPECT_EQ(Platform.Delays, std::vector<uint16_t>(static_cast<size_t>(c.Passes), kPromptDelayMs)) << c.Text;
    }
}

TEST_F(PromptTest, ExactBytesOfTheCallTheScreenMakes)
{
    ASSERT_EQ(RunPasses(kPromptText, 3), -1);
    const std::string frame3 = "\x1b[23;33H" "P" "r" "\x1b[30m" "\x1b[1;34m" "e" "\x1b[0;30m" "\x1b[34m" "ss Return !";
    ASSERT_EQ(frame3.size(), 46u);
    std::string out = Platform.StdOut;
    EXPECT_EQ(Escaped(out.substr(0, 5)), Escaped("\x1b[34m"));
    EXPECT_EQ(out.size(), 5u + 3 * 46 + 5);
    EXPECT_EQ(Escaped(out.substr(5 + 2 * 46, 46)), Escaped(frame3));
    EXPECT_EQ(Escaped(out.substr(out.size() - 5)), Escaped(kFinalColour));
    EXPECT_EQ(CurrentColor, 7);
}

TEST_F(PromptTest, ReturnFromTheCallerEndsItAfterItsFrameAndOtherKeysDoNot)
{
    Drop.LocalMode = 0;
    int pass = 0;
    Platform.OnDelay = [&pass] {
        ++pass;
        if (pass == 2)
            Platform.Line.Received.push_back('x');
        if (pass == 4)
            Platform.Line.Received.push_back(13);
    };
    ASSERT_EQ(RunToExit([] { PressReturn(0, 33, 23, kPromptText, 1, 0); }), -1);
    EXPECT_EQ(pass, 5);
    EXPECT_EQ(Escaped(Platform.Line.Sent), Escaped(Platform.StdOut));
}

TEST_F(PromptTest, LocalReturnWinsOverAnotherCharacterFromTheCaller)
{
    Drop.LocalMode = 0;
    int pass = 0;
    Platform.OnDelay = [&pass] {
        if (++pass == 3) {
            Platform.Keys.push_back(13);
            Platform.Line.Received.push_back('y');
        }
    };
    ASSERT_EQ(RunToExit([] { PressReturn(0, 33, 23, kPromptText, 1, 0); }), -1);
    EXPECT_EQ(pass, 4);
}

TEST_F(PromptTest, LocalCallNeverPollsTheLine)
{
    Platform.Line.Received = {13};
    ASSERT_EQ(RunPasses(kPromptText, 6), -1);
    EXPECT_TRUE(Platform.Int14Log.empty());
}

// On a slow line the door sends nearly all the time, and the echo of
// RemoteSend took nearly every Return the caller typed: callers pressed it
// again and again. A Return the echo takes while a frame goes out is still
// echoed, and ends the prompt at the next pass, in both driver paths.
TEST_F(PromptTest, SlowLineLostReturnsToTheEcho)
{
    for (bool fossil : {true, false}) {
        SetUp();
        Drop.LocalMode = 0;
        Platform.Line.Fossil = fossil;
        int pass = 0;
        size_t arrivedAt = 0; // the interrupt-14h log's length when the Return came
        // The Return arrives in the second pass, while its text goes out:
        // the status query right after a send (19h, or 01h without FOSSIL).
        Platform.Line.OnStatus = [&] {
            uint8_t last = Platform.Int14Log.empty() ? 0 : Platform.Int14Log.back().Function;
            if (pass == 1 && arrivedAt == 0 && (last == 0x19 || last == 0x01)) {
                Platform.Line.Received.push_back(13);
                arrivedAt = Platform.Int14Log.size();
            }
        };
        Platform.OnDelay = [&pass] {
            if (++pass == 6)
                Platform.Keys.push_back(13); // would end it in pass 7 if the echo's Return were lost
        };
        ASSERT_EQ(RunToExit([] { PressReturn(0, 33, 23, kPromptText, 1, 0); }), -1) << fossil;
        EXPECT_EQ(pass, 3) << fossil << ": the pass after the one whose output took the Return";
        ASSERT_NE(arrivedAt, 0u);
        // The log: the status query that found it, the echo's 02h read of it,
        // and its echo (13h with FOSSIL; without, standard output).
        ASSERT_GT(Platform.Int14Log.size(), arrivedAt + 1);
        EXPECT_EQ(Platform.Int14Log[arrivedAt].Function, 0x03);
        EXPECT_EQ(Platform.Int14Log[arrivedAt + 1].Function, 0x02);
        EXPECT_EQ(RegLow(Platform.Int14Log[arrivedAt + 1].AxOut), 13);
        if (fossil) {
            ASSERT_GT(Platform.Int14Log.size(), arrivedAt + 2);
            EXPECT_EQ(Platform.Int14Log[arrivedAt + 2].Function, 0x13);
            EXPECT_EQ(Platform.Int14Log[arrivedAt + 2].Al, 13);
        } else {
            EXPECT_NE(Platform.StdOut.find('\r'), std::string::npos);
        }
        EXPECT_NE(Platform.Screen.find('\r'), std::string::npos) << "the Return is still echoed";
        EXPECT_EQ(Platform.StdOut.substr(Platform.StdOut.size() - kFinalColour.size()), kFinalColour);
    }
}

TEST_F(PromptTest, ReturnEchoedBeforeThePromptDoesNotEndIt)
{
    Drop.LocalMode = 0;
    Platform.Line.Received = {13};
    RemoteSend(0, "the screen before the prompt");
    ASSERT_NE(Platform.Screen.find('\r'), std::string::npos);
    int pass = 0;
    Platform.OnDelay = [&pass] {
        if (++pass == 6)
            Platform.Keys.push_back(13);
    };
    ASSERT_EQ(RunToExit([] { PressReturn(0, 33, 23, kPromptText, 1, 0); }), -1);
    EXPECT_EQ(pass, 7);
}

// A clock stepped from 10:17 to 10:19 kept the door until 11:18: only the
// minute start + 3 itself ended the prompt. Three minutes or more on the
// clock's face end it, so a skipped minute or a clock stepped back ends it
// at the next pass; a step that leaves less than three minutes does not.
TEST_F(PromptTest, SkippedMinuteHeldTheNodeForAnHour)
{
    struct Case {
        uint8_t StartHour, StartMinute; // at second 0
        uint8_t ToHour, ToMinute, ToSecond; // where the clock is stepped in pass 10
        bool Ends;                      // the pass after the step ends it by timeout
    } cases[] = {
        {10, 15, 10, 19, 0, true},  // over the third minute
        {10, 17, 10, 21, 30, true}, // over it by more
        {10, 15, 10, 45, 0, true},  // half an hour on
        {10, 58, 11, 2, 0, true},   // over it across the hour
        {23, 58, 0, 2, 0, true},    // and across midnight
        {10, 15, 10, 14, 59, true}, // one second back, over the minute's start
        {10, 15, 9, 50, 0, true},   // back by 25 minutes
        {10, 15, 10, 15, 0, false}, // back within the start minute
        {10, 15, 10, 17, 59, false},// on, but less than three minutes on the face
    };
    for (const Case& c : cases) {
        SetUp();
        Platform.Hour = c.StartHour;
        Platform.Minute = c.StartMinute;
        Platform.Second = 0;
        int pass = 0;
        Platform.OnDelay = [&] {
            if (++pass != 10)
                return;
            Platform.Hour = c.ToHour;
            Platform.Minute = c.ToMinute;
            Platform.Second = c.ToSecond;
            Platform.Hundredths = 0;
            if (!c.Ends)
                Platform.Keys.push_back(13); // read in pass 11, which then returns
        };
        std::string label = std::to_string(c.StartMinute) + " -> " + std::to_string(c.ToHour) + ":" +
            std::to_string(c.ToMinute) + ":" + std::to_string(c.ToSecond);
        EXPECT_EQ(RunToExit([] { PressReturn(0, 33, 23, kPromptText, 1, 0); }), c.Ends ? 0 : -1) << label;
        EXPECT_EQ(pass, c.Ends ? 10 : 11) << label;
        EXPECT_EQ(Platform.StdOut.find(kFinalColour) != std::string::npos, !c.Ends) << label;
    }
}

TEST_F(PromptTest, LostCarrierEndsItInsideOutput)
{
    Drop.LocalMode = 0;
    int pass = 0;
    Platform.OnDelay = [&pass] {
        if (++pass == 2)
            Platform.Line.Carrier = false;
    };
    EXPECT_EQ(RunToExit([] { PressReturn(0, 33, 23, kPromptText, 1, 0); }), 0);
    EXPECT_EQ(pass, 2);
}
