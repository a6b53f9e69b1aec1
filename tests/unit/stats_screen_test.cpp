// The statistics screen: SendBlock's pieces, NumText, and ShowStats's bytes
// on both ends and the cells its values fill.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "app/drop_file.h"
#include "app/flow.h"
#include "app/stats_screen.h"
#include "platform/runtime.h"
#include "serial/fossil.h"
#include "terminal/ansi.h"
#include "tests/expected_bytes.h"
#include "tests/screen_model.h"
#include "tests/test_escape.h"
#include "tests/test_platform.h"

namespace {

constexpr uint8_t kReturn = 13;

std::string Art()
{
    return std::string(ScreenArt, ScreenArtLength);
}

// What each RemoteSend handed the driver: a new piece starts at every FOSSIL
// presence probe, and takes the block writes and single characters after it.
std::vector<std::string> RemotePieces()
{
    std::vector<std::string> pieces;
    for (const Int14Call& call : Platform.Int14Log) {
        if (call.Function == 0x04 && call.Dx == kProbePort)
            pieces.emplace_back();
        else if (pieces.empty())
            continue;
        else if (call.Function == 0x19)
            pieces.back() += call.Block.substr(0, std::min<size_t>(call.AxOut, call.Block.size()));
        else if (call.Function == 0x01)
            pieces.back() += static_cast<char>(call.Al);
    }
    return pieces;
}

// ShowStats's stream after the template and the colour pair: the ten value
// steps (move and text) and the park move. Empty when the stream does not
// start with the template and the pair.
std::vector<std::string> ValueSteps(const std::string& stream)
{
    std::vector<std::string> steps;
    const std::string prefix = Art() + kColourPair;
    if (stream.compare(0, prefix.size(), prefix) != 0)
        return steps;
    size_t at = prefix.size();
    while (steps.size() < 11 && at < stream.size()) {
        size_t move = stream.find('H', at);
        if (move == std::string::npos)
            break;
        size_t end = move + 1;
        if (steps.size() < 10)
            end = std::min(stream.find('\x1b', end), stream.size());
        steps.push_back(stream.substr(at, end - at));
        at = end;
    }
    return steps;
}

// Offset just past the park move, where the prompt's bytes begin.
size_t PromptStart(const std::string& stream)
{
    std::vector<std::string> steps = ValueSteps(stream);
    size_t length = 0;
    for (const std::string& step : steps)
        length += step.size();
    return Art().size() + kColourPair.size() + length;
}

// "equal", or where two long streams part and what follows there.
std::string FirstDifference(const std::string& expected, const std::string& actual)
{
    size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at])
        ++at;
    if (at == expected.size() && at == actual.size())
        return "equal";
    return "differ at " + std::to_string(at) + ": expected \"" + Escaped(expected.substr(at, 24)) + "\", got \"" +
           Escaped(actual.substr(at, 24)) + "\"";
}

Screen Rendered(const std::string& stream)
{
    Screen screen;
    ScreenReset(screen);
    ScreenFeed(screen, stream);
    return screen;
}

// A plausible caller, so that every gap holds something.
void SetTypicalCaller()
{
    Drop.Uploads = 12;
    Drop.UploadKB = 3456;
    Drop.UserLevel = 100;
    Drop.UserName = "Test Caller";
    Drop.LastDate = "12-31-93";
    Drop.LastTime = "23:59";
    Drop.LogonCount = 42;
    Drop.MinutesLeft = 60;
    Drop.Downloads = 7;
    Drop.DownloadKB = 890;
    Drop.ParkRow = 22;
}

class StatsScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestPlatformReset();
        RuntimeStart();
        CurrentColor = 7; // as start-up leaves it
        Port = 1;
        Drop.ParkRow = 22;
    }

    // Runs ShowStats with a Return waiting at the local keyboard, so that
    // the prompt ends after its first pass and ShowStats returns.
    void Show()
    {
        Platform.Keys.push_back(kReturn);
        ASSERT_EQ(RunToExit(ShowStats), -1) << "ShowStats ended the program";
    }
};

} // namespace

TEST(NumText, DecimalWithSignAndNoPadding)
{
    struct Case {
        int32_t Value;
        const char* Text;
    };
    const Case cases[] = {
        {0, "0"},          {7, "7"},           {-5, "-5"},
        {65535, "65535"},  {-32768, "-32768"}, {2147483647, "2147483647"},
        {-2147483647 - 1, "-2147483648"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NumText(c.Value), c.Text) << c.Value;
}

TEST_F(StatsScreenTest, SendBlockCutsFullPiecesAndAlwaysALastOne)
{
    std::string block(kSendBlockMax, '\0');
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 37 + 11);
    struct Case {
        const char* What;
        const char* Data;
        int16_t Length;
        size_t FullPieces, LastPiece;
    };
    const Case cases[] = {
        {"empty", block.data(), 0, 0, 0},
        {"one full piece", block.data(), 255, 1, 0},
        {"one full piece and one character", block.data(), 256, 1, 1},
        {"the largest block", block.data(), 4000, 15, 175},
        {"the screen template", ScreenArt, ScreenArtLength, 10, 161},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TestPlatformReset();
        RuntimeStart();
        Port = 1;
        SendBlock(std::string_view(c.Data, static_cast<size_t>(c.Length)));

        std::string bytes(c.Data, static_cast<size_t>(c.Length));
        std::vector<std::string> pieces = RemotePieces();
        std::vector<size_t> sizes, expected(c.FullPieces, 255);
        expected.push_back(c.LastPiece);
        for (const std::string& piece : pieces)
            sizes.push_back(piece.size());
        EXPECT_EQ(sizes, expected);
        EXPECT_EQ(std::accumulate(pieces.begin(), pieces.end(), std::string()), bytes);
        EXPECT_EQ(Platform.Line.Sent, bytes);
        EXPECT_EQ(Platform.StdOut, bytes);
        EXPECT_EQ(Int14Count(0x04), static_cast<int>(expected.size())) << "one DoorWrite per piece";
        for (const Int14Call& call : Platform.Int14Log)
            if (call.Function != 0x04 || call.Dx != kProbePort) {
                EXPECT_EQ(call.Dx, 1) << "always on Port";
            }
    }
}

TEST_F(StatsScreenTest, TemplateColourPairValuesInOrderThenParkMove)
{
    SetTypicalCaller();
    Show();
    const std::vector<std::string> expected = {
        "\x1b[4;31H12",      "\x1b[4;53H3456",       "\x1b[9;57H100",     "\x1b[11;23HTest Caller",
        "\x1b[12;45H12-31-93", "\x1b[12;57H23:59",   "\x1b[13;38H42",     "\x1b[14;47H60",
        "\x1b[19;32H7",      "\x1b[19;54H890",       "\x1b[22;1H",
    };
    for (const std::string* stream : {&Platform.StdOut, &Platform.Line.Sent}) {
        SCOPED_TRACE(stream == &Platform.StdOut ? "local screen" : "caller");
        std::vector<std::string> steps = ValueSteps(*stream);
        ASSERT_EQ(steps.size(), expected.size()) << "stream starts: " << Escaped(stream->substr(0, 40));
        for (size_t i = 0; i < steps.size(); ++i)
            EXPECT_EQ(Escaped(steps[i]), Escaped(expected[i])) << "step " << i + 1;

        // When the prompt starts, the terminal is in light grey on black at
        // column 1 of ParkRow, and the cache agrees: the prompt's first change
        // to blue is measured from light grey.
        size_t promptStart = PromptStart(*stream);
        Screen screen = Rendered(stream->substr(0, promptStart));
        EXPECT_EQ(screen.Fore, 7);
        EXPECT_EQ(screen.Back, 0);
        EXPECT_EQ(screen.Row, 22);
        EXPECT_EQ(screen.Column, 1);
        EXPECT_EQ(Escaped(stream->substr(promptStart, 5)), Escaped("\x1b[34m"));
    }

    // The template in its eleven pieces, then the colour pair, one piece each.
    std::vector<std::string> pieces = RemotePieces();
    ASSERT_GE(pieces.size(), 13u);
    for (size_t i = 0; i < 11; ++i)
        EXPECT_EQ(pieces[i].size(), i < 10 ? 255u : 161u) << "piece " << i + 1;
    EXPECT_EQ(std::accumulate(pieces.begin(), pieces.begin() + 11, std::string()), Art());
    EXPECT_EQ(Escaped(pieces[11]), Escaped("\x1b[1;30m"));
    EXPECT_EQ(Escaped(pieces[12]), Escaped("\x1b[0;37m"));
}

TEST_F(StatsScreenTest, ValuesFillTheirCells)
{
    // LastTime with a length byte of 12 in the record's bytes: its 8 places,
    // then LastDate's length byte (8, a backspace on screen) and 3 characters.
    std::vector<uint8_t> raw(kDropLayout.RecordSize);
    raw[kDropLayout.LastTime] = 12;
    std::memcpy(&raw[kDropLayout.LastTime + 1], "23:59:59", 8);
    raw[kDropLayout.LastDate] = 8;
    std::memcpy(&raw[kDropLayout.LastDate + 1], "12-31-93", 8);
    const DropRecord overlong = DropDecode(raw.data(), kDropLayout);

    const std::string name = "J\x81rgen-Maximilian Wagenknecht"; // 29 characters, ü in CP437
    struct Case {
        const char* What;
        std::function<void()> Set;  // changes Drop from an all-zero record
        size_t Step;                // 1-10 a value's move and text, 11 the park move
        std::string Local;          // that step's bytes on the local screen
        std::string Remote;         // and on the line, when they differ
        int Row, Column;            // first cell to look at; Row 0 = none
        std::string Cells;          // what the cells from there show
        std::string Fores;          // their PC foregrounds in hex, the last repeating
    };
    const Case cases[] = {
        {"Uploads 0", [] { Drop.Uploads = 0; }, 1, "\x1b[4;31H0", "", 4, 30, " 0   T", "77777B"},
        {"Uploads 65535 covers column 35", [] { Drop.Uploads = 65535; }, 1, "\x1b[4;31H65535", "", 4, 30,
         " 65535IMES", "7777773"},
        {"UploadKB -1", [] { Drop.UploadKB = -1; }, 2, "\x1b[4;53H-1", "", 4, 52, " -1           KB",
         "77777777777777B3"},
        {"UploadKB 2147483647", [] { Drop.UploadKB = 2147483647; }, 2, "\x1b[4;53H2147483647", "", 4, 52,
         " 2147483647   KB", "77777777777777B3"},
        {"UploadKB -2147483648", [] { Drop.UploadKB = -2147483647 - 1; }, 2, "\x1b[4;53H-2147483648", "", 4, 52,
         " -2147483648  KB", "77777777777777B3"},
        {"UserLevel 65535", [] { Drop.UserLevel = 65535; }, 3, "\x1b[9;57H65535", "", 9, 56, " 65535   ", "7"},
        {"empty UserName", [] { Drop.UserName = ""; }, 4, "\x1b[11;23H", "", 11, 22,
         std::string(23, ' ') + "\xDE", "777777777777777777777771"},
        {"UserName over 22 characters runs over column 45", [&] { Drop.UserName = name; }, 4, "\x1b[11;23H" + name,
         "", 11, 22, " " + name + " ", "7"},
        {"empty LastDate", [] { Drop.LastDate = ""; }, 5, "\x1b[12;45H", "", 12, 44, "          at", "77777777779"},
        {"LastDate", [] { Drop.LastDate = "12-31-93"; }, 5, "\x1b[12;45H12-31-93", "", 12, 44, " 12-31-93 at",
         "77777777779"},
        {"empty LastTime", [] { Drop.LastTime = ""; }, 6, "\x1b[12;57H", "", 12, 54, "at         \xDB", "99777777777F"},
        {"LastTime with a length byte of 12", [&] { Drop.LastDate = overlong.LastDate; Drop.LastTime = overlong.LastTime; },
         6, "\x1b[12;57H23:59:59\x08" "12-", "", 12, 56, " 23:59:512-", "7"},
        {"LogonCount 65535 covers the dot", [] { Drop.LogonCount = 65535; }, 7, "\x1b[13;38H65535", "", 13, 37,
         " 65535 Logon", "7777779"},
        {"MinutesLeft -5", [] { Drop.MinutesLeft = -5; }, 8, "\x1b[14;47H-5", "", 14, 46, " -5  minutes", "777779"},
        {"MinutesLeft -32768", [] { Drop.MinutesLeft = -32768; }, 8, "\x1b[14;47H-32768", "", 14, 46, " -32768nutes",
         "77777779"},
        {"Downloads 65535 covers column 36", [] { Drop.Downloads = 65535; }, 9, "\x1b[19;32H65535", "", 19, 31,
         " 65535IMES", "7777773"},
        {"DownloadKB -2147483648", [] { Drop.DownloadKB = -2147483647 - 1; }, 10, "\x1b[19;54H-2147483648", "", 19,
         53, " -2147483648  KB", "77777777777777B3"},
        {"ParkRow 123: two digits locally, three on the line", [] { Drop.ParkRow = 123; }, 11, "\x1b[12;1H",
         "\x1b[123;1H", 0, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        SetUp();
        c.Set();
        Show();
        if (HasFatalFailure())
            return;

        std::vector<std::string> local = ValueSteps(Platform.StdOut);
        std::vector<std::string> remote = ValueSteps(Platform.Line.Sent);
        ASSERT_EQ(local.size(), 11u) << Escaped(Platform.StdOut.substr(0, 40));
        ASSERT_EQ(remote.size(), 11u) << Escaped(Platform.Line.Sent.substr(0, 40));
        EXPECT_EQ(Escaped(local[c.Step - 1]), Escaped(c.Local)) << "local step " << c.Step;
        EXPECT_EQ(Escaped(remote[c.Step - 1]), Escaped(c.Remote.empty() ? c.Local : c.Remote))
            << "caller step " << c.Step;
        if (c.Row == 0)
            continue;

        for (const std::string* stream : {&Platform.StdOut, &Platform.Line.Sent}) {
            const Screen screen = Rendered(*stream);
            const int last = c.Column + static_cast<int>(c.Cells.size()) - 1;
            SCOPED_TRACE(std::string(stream == &Platform.StdOut ? "local screen" : "caller") + ", row " +
                         std::to_string(c.Row) + " reads: " + Escaped(ScreenRowText(screen, c.Row)));
            EXPECT_EQ(Escaped(ScreenRowText(screen, c.Row, c.Column, last)), Escaped(c.Cells));
            for (int column = c.Column; column <= last; ++column) {
                const ScreenCell& cell = ScreenAt(screen, c.Row, column);
                char fore = c.Fores[std::min(static_cast<size_t>(column - c.Column), c.Fores.size() - 1)];
                EXPECT_EQ(cell.Fore, std::stoi(std::string(1, fore), nullptr, 16)) << "column " << column;
                EXPECT_EQ(cell.Back, 0) << "column " << column;
            }
        }
    }
}

TEST_F(StatsScreenTest, CallerGetsTheLocalBytesApartFromTheTwoDigitCut)
{
    SetTypicalCaller();
    Drop.ParkRow = 123;
    Show();
    const std::string local = Platform.StdOut;
    const size_t park = PromptStart(local) - std::string("\x1b[12;1H").size();
    ASSERT_EQ(Escaped(local.substr(park, 7)), Escaped("\x1b[12;1H"));
    std::string expected = local;
    expected.replace(park, 7, "\x1b[123;1H");
    EXPECT_EQ(FirstDifference(expected, Platform.Line.Sent), "equal");
}

TEST_F(StatsScreenTest, LocalCallNeverTouchesTheLine)
{
    SetTypicalCaller();
    Show();
    const std::string remoteCallLocal = Platform.StdOut;

    SetUp();
    SetTypicalCaller();
    Drop.LocalMode = 1;
    Platform.Line.Carrier = false; // a line that would end a remote call at once
    Show();
    EXPECT_TRUE(Platform.Int14Log.empty()) << Platform.Int14Log.size() << " interrupt-14h calls";
    EXPECT_EQ(FirstDifference(remoteCallLocal, Platform.StdOut), "equal");
}
