// The local end: colour rule, cursor moves, clear, keyboard.
#include <gtest/gtest.h>

#include "platform/runtime.h"
#include "terminal/ansi.h"
#include "tests/test_platform.h"

namespace {

// Checks the local terminal functions by the exact bytes they write to standard output and by the
// colour kept in CurrentColor. The fixture starts each test from a reset platform; tests then set
// CurrentColor, keys or a write error, call a function and compare what Platform recorded. Escaped
// makes both sides of a byte comparison readable on failure.
struct ColorCase {
    uint8_t Before, Fore, Back;
    const char* Bytes;
    uint8_t After;
};

// After holds the background in the high digit and the foreground in the low one. Numbers out of
// range are expected to be cut: 23 and 9 count as 7 and 1, giving 0x17.
constexpr ColorCase kColorCases[] = {
    {0x07, 8, 0, "\x1b[1;30m", 0x08},
    {0x08, 7, 0, "\x1b[0;37m", 0x07},
    {0x07, 1, 0, "\x1b[34m", 0x01},
    {0x01, 0, 0, "\x1b[30m", 0x00},
    {0x00, 9, 0, "\x1b[1;34m", 0x09},
    {0x09, 0, 0, "\x1b[0;30m", 0x00},
    {0x00, 1, 0, "\x1b[34m", 0x01},
    {0x07, 15, 0, "\x1b[1m", 0x0F},
    {0x0F, 7, 0, "\x1b[0m", 0x07},
    {0x09, 1, 0, "\x1b[0m", 0x01},
    {0x07, 7, 1, "\x1b[44m", 0x17},
    {0x17, 7, 0, "\x1b[40m", 0x07},
    {0x07, 1, 4, "\x1b[34;41m", 0x41},
    {0x07, 15, 1, "\x1b[1;44m", 0x1F},
    {0x07, 7, 0, "", 0x07},
    {0x07, 23, 9, "\x1b[44m", 0x17},
    {0x07, 23, 0, "", 0x07},
    {0x00, 12, 1, "\x1b[1;31;44m", 0x1C},
};

class AnsiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reset comes first, since it would undo globals that RuntimeStart may set.
        TestPlatformReset();
        RuntimeStart();
    }
};

} // namespace

TEST_F(AnsiTest, ColorChangeAndApplyColor)
{
    for (const ColorCase& c : kColorCases) {
        CurrentColor = c.Before;
        std::string computed = ColorChange(c.Fore, c.Back);
        // ColorChange may only compute the bytes; moving the cache is left to ApplyColor, which is
        // called next from the same starting colour.
        EXPECT_EQ(CurrentColor, c.Before);
        Platform.StdOut.clear();
        Platform.StdOutWrites.clear();
        std::string applied = ApplyColor(c.Fore, c.Back);
        char row[64];
        std::snprintf(row, sizeof row, "from %02X with (%d, %d)", c.Before, c.Fore, c.Back);
        EXPECT_EQ(Escaped(computed), Escaped(c.Bytes)) << row;
        EXPECT_EQ(Escaped(applied), Escaped(c.Bytes)) << row;
        EXPECT_EQ(Escaped(Platform.StdOut), Escaped(c.Bytes)) << row;
        EXPECT_EQ(Platform.StdOutWrites.size(), *c.Bytes ? 1u : 0u) << row; // one write, none when empty
        EXPECT_EQ(CurrentColor, c.After) << row;
        EXPECT_TRUE(Platform.Int14Log.empty()) << row;
    }
}

TEST_F(AnsiTest, LocalGotoXYCutsNumbersToTwoCharacters)
{
    // Bytes put the row, Y, first. A three-digit number keeps its first two digits: 123 becomes
    // 12, and 100 with 255 becomes column 10, row 25.
    struct Case {
        uint8_t X, Y;
        const char* Bytes;
    } cases[] = {
        {1, 1, "\x1b[1;1H"}, {80, 25, "\x1b[25;80H"}, {1, 123, "\x1b[12;1H"},
        {0, 0, "\x1b[0;0H"}, {100, 255, "\x1b[25;10H"}, {99, 9, "\x1b[9;99H"},
    };
    for (const Case& c : cases) {
        Platform.StdOut.clear();
        LocalGotoXY(c.X, c.Y);
        EXPECT_EQ(Escaped(Platform.StdOut), Escaped(c.Bytes)) << int(c.X) << "," << int(c.Y);
    }
}

TEST_F(AnsiTest, ClearIsOneWriteAndKeepsTheColourCache)
{
    CurrentColor = 0x1F;
    ClearLocal();
    ASSERT_EQ(Platform.StdOutWrites.size(), 1u);
    EXPECT_EQ(Escaped(Platform.StdOutWrites[0]), Escaped("\x1b[J\x1b[2J"));
    EXPECT_EQ(CurrentColor, 0x1F);
    // Foreground 15 on background 1 is 0x1F, the colour already cached, so no bytes are due.
    EXPECT_EQ(ColorChange(15, 1), "");
}

TEST_F(AnsiTest, KeyboardPollsWithoutWaitingAndReadsUntranslated)
{
    EXPECT_FALSE(LocalKeyPressed());
    Platform.Keys = {13, 0xE0};
    EXPECT_TRUE(LocalKeyPressed());
    EXPECT_EQ(LocalReadKey(), 13);
    EXPECT_EQ(LocalReadKey(), 0xE0);
    EXPECT_FALSE(LocalKeyPressed());
}

TEST_F(AnsiTest, UntestedWriteFailureIsRecordedAndSilencesLaterWrites)
{
    Platform.StdOutError = 160;
    LocalGotoXY(1, 1);
    EXPECT_EQ(InOutRes, 160);
    // With the device working again, the output can stay empty only because of the error still
    // held in InOutRes.
    Platform.StdOutError = 0;
    ApplyColor(1, 0);
    EXPECT_EQ(Platform.StdOut, "");
    EXPECT_EQ(CurrentColor, 1); // the cache still moves on
}
