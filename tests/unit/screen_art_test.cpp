// The screen template: its bytes against the form the console driver and
// SendBlock rely on, and the screen they draw, cell by cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/screen_values.h"
#include "app/stats_screen.h"
#include "tests/screen_model.h"
#include "tests/test_escape.h"
#include "tests/test_platform.h"

namespace {

// Eight bytes that put a line end into the stream without moving the drawing: the cursor is saved
// before the CR LF and restored after it, so the next cell lands where it would have landed
// without the cut.
const std::string kCut = "\x1b[s\r\n\x1b[u";

// Copies by the stated length, so a zero byte in the template would not end the string early.
std::string Art()
{
    return std::string(ScreenArt, ScreenArtLength);
}

// The template with every cut taken out: what the screen sees.
std::string ArtWithoutCuts()
{
    std::string art = Art();
    // The search restarts at the front after each erase, and the loop ends because every pass
    // shortens the string by eight bytes.
    for (size_t at; (at = art.find(kCut)) != std::string::npos;)
        art.erase(at, kCut.size());
    return art;
}

// One escape sequence as Sequences finds it. Start + Text.size() is the offset just past it, which
// the piece test and the ESC[40m test both use.
struct Sequence {
    size_t Start;     // offset of the ESC
    std::string Text; // ESC to the final byte, both included
};

// Collects the escape sequences in stream order and passes over the plain text between them. In
// "\x1b[12;40H" the scan stops at the H, offset 7, and stores eight characters.
std::vector<Sequence> Sequences(const std::string& bytes)
{
    std::vector<Sequence> out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\x1b')
            continue;
        // Starts past the ESC and the bracket after it: '[' is 0x5B, inside the final-byte range,
        // and would end each sequence at once.
        size_t end = i + 2;
        while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E))
            ++end;
        // A sequence cut off by the end of the data is kept as far as it goes, since substr stops
        // at the last byte.
        out.push_back({i, bytes.substr(i, end + 1 - i)});
        // Leaves i on the final byte; the loop's own step then moves past it.
        i = end;
    }
    return out;
}

// A screen left dirty by whatever ran before, then the template drawn on it.
Screen DrawnArt()
{
    Screen screen;
    ScreenReset(screen);
    // 2000 characters are 25 rows of 80, in bright white on blue, and the cursor is then parked
    // mid-screen. A template that forgot to clear, to set black or to home would leave X cells,
    // blue cells or shifted text for the tests to find.
    ScreenFeed(screen, "\x1b[1;44m" + std::string(2000, 'X') + "\x1b[12;40H");
    ScreenFeed(screen, Art());
    return screen;
}

std::string RowText(const Screen& screen, int row)
{
    return Escaped(ScreenRowText(screen, row));
}

// Takes 0-9 and capital A-F alone: 'B' gives 11. A small letter would give a wrong number, so the
// colour patterns are written in capitals.
uint8_t Hex(char digit)
{
    return static_cast<uint8_t>(digit <= '9' ? digit - '0' : digit - 'A' + 10);
}

// Patterns where the last character repeats for the rest of the run.
char PatternAt(const std::string& pattern, size_t i)
{
    // With "B3", index 0 gives B and every later index gives 3. The pattern needs at least one
    // character, because size() - 1 wraps round on an empty one.
    return pattern[std::min(i, pattern.size() - 1)];
}

// All but the last begin with a reset, so the colour they set does not depend on what was in force
// before. ESC[40m changes the background alone and keeps the foreground.
const std::set<std::string> kColourSequences = {
    "\x1b[0;1m", "\x1b[0;1;30m", "\x1b[0;34m", "\x1b[0;1;34m", "\x1b[0;36m", "\x1b[0;1;36m",
    "\x1b[0;1;34;44m", "\x1b[0;34;44m", "\x1b[0;1;44m",
    "\x1b[0;1;47m", "\x1b[0;34;47m", "\x1b[0;1;30;47m",
    "\x1b[40m",
};

// Every label of the screen, and the blanks the template writes beside them.
struct Label {
    int Row, Column;
    std::string Text;
    std::string Fores; // PC foreground of each cell in hex, the last repeating
};

// Rows and columns count from 1. The colour patterns follow the words: in "B333B3333B3" the bright
// cyan B falls on the Y, the H and the U of YOU HAVE UPLOADED, and the final 3 covers the rest.
// Blank labels are listed too, because the template writes those cells instead of skipping them.
const Label kLabels[] = {
    {4, 9, "    ", "F"},
    {4, 13, "YOU HAVE UPLOADED", "B333B3333B3"},
    {4, 35, "TIMES, A TOTAL OF", "B33333333B33333B3"},
    {4, 66, "KB", "B3"},
    {4, 68, "    ", "3"},
    {19, 9, "   ", "F"},
    {19, 12, "YOU HAVE DOWNLOADED", "B333B3333B3"},
    {19, 36, "TIMES, A TOTAL OF", "B33333333B33333B3"},
    {19, 67, "KB", "B3"},
    {19, 69, "   ", "3"},
    {9, 46, " ", "1"},
    {9, 47, "Userlevel", "19"},
    {11, 17, "Hello", "19"},
    {12, 17, "You were last online on the", "19"},
    {12, 54, "at", "9"},
    {13, 17, "This Connect is your", "19"},
    {13, 42, ". Logon", "9"},
    {14, 17, "Your remaining online time is", "19"},
    {14, 51, "minutes", "9"},
};

// Cells of the box borders and the panel's bevel; -1 = any.
struct CellRule {
    // Both ends of each range belong to it, and a rule over several cells demands the same of each
    // one. The numbers are plain ints so that -1 stays apart from any byte value.
    const char* What;
    int FromRow, ToRow, FromColumn, ToColumn;
    int Ch, Fore, Back;
};

// Where the glyph is 0xDB, the full block, the background does not show, so those rules leave it
// at -1. DrawingStaysInItsRegions also takes these ranges as cells accounted for, so widening one
// narrows what is checked as decoration.
const CellRule kFrame[] = {
    {"box side", 4, 4, 8, 8, 0xB3, 15, 0},
    {"box side", 4, 4, 72, 72, 0xB3, 15, 0},
    {"box side", 19, 19, 8, 8, 0xB3, 15, 0},
    {"box side", 19, 19, 72, 72, 0xB3, 15, 0},
    {"left bevel, outer", 10, 15, 14, 14, 0xDB, 15, -1},
    {"left bevel, face", 9, 15, 15, 15, -1, -1, 7},
    {"left bevel, inner", 9, 14, 16, 16, 0xDB, 8, -1},
    {"right bevel, inner", 9, 15, 65, 65, 0xDB, 15, -1},
    {"right bevel, face", 9, 15, 66, 66, ' ', -1, 7},
    {"right bevel, outer", 9, 15, 67, 67, 0xDB, 8, -1},
    {"inner bottom edge", 15, 15, 17, 64, 0xDC, 15, -1},
    {"inner bottom corner", 15, 15, 16, 16, 0xDF, 8, 7},
    {"outer bottom corner", 16, 16, 14, 14, 0xDF, 15, 7},
    {"outer bottom edge", 16, 16, 15, 66, 0xDC, 8, 7},
    {"outer right corner", 16, 16, 67, 67, 0xDB, 8, -1},
    {"divider", 9, 11, 45, 45, 0xDE, 1, 0},
};

// A box's top or bottom border, by column: the glyphs (last repeating) and colour.
struct BorderPart {
    // Glyphs are picked by the distance from FromColumn, so a part with one glyph repeats it over
    // its whole width.
    int FromColumn, ToColumn;
    std::string Top, Bottom;
    uint8_t Fore;
};

// The parts must join without a gap from column 8 to 72, since a column missing here would go
// unchecked. Column 10 is offset 2 of the first part: 0xC2 on top, 0xC1 at the bottom.
const BorderPart kBorder[] = {
    {8, 10, "\xDA\xC4\xC2", "\xC0\xC4\xC1", 15},
    {11, 13, "\xC4", "\xC4", 9},
    {14, 16, "\xC4", "\xC4", 1},
    {17, 63, "\xC4", "\xC4", 8},
    {64, 66, "\xC4", "\xC4", 1},
    {67, 69, "\xC4", "\xC4", 9},
    {70, 72, "\xC2\xC4\xBF", "\xC1\xC4\xD9", 15},
};

// The blank runs a value is written into, and where its room ends.
struct Gap {
    const char* Value;
    int Row, FromColumn, ToColumn;
};

// Each value's gap, from the door's table, and the two blank runs after
// labels that no value fills.
std::vector<Gap> Gaps()
{
    // The columns come from the labels: ". Logon" fills 42-48 and "minutes" 51-57, so the blanks
    // run from 49 and from 58 up to the bevel at 65.
    std::vector<Gap> gaps = {{"after Logon", 13, 49, 64}, {"after minutes", 14, 58, 64}};
    for (const ScreenValue& value : kScreenValues)
        gaps.push_back({DropFieldOf(value.Field).Name, value.Y, value.X - 1, value.X - 1 + value.Cells});
    return gaps;
}

// Where the panel's decoration may draw.
bool InDecoration(int row, int column)
{
    // A union of overlapping rectangles in the panel's rows, 6 to 16. It is asked only about
    // written cells that no label or frame rule covers.
    return (row >= 6 && row <= 8 && column >= 13 && column <= 68) ||
           (row >= 7 && row <= 13 && column == 13) ||
           (row >= 6 && row <= 16 && column >= 68 && column <= 70) ||
           (row == 9 && ((column >= 14 && column <= 20) || (column >= 37 && column <= 39))) ||
           (row == 10 && column == 39);
}

bool BlockGraphic(uint8_t ch)
{
    // The blank, the CP437 shades 0xB0-0xB2, the full and half blocks 0xDB-0xDF and the small
    // square 0xFE. A letter or a line-drawing glyph in the decoration fails.
    return ch == ' ' || (ch >= 0xB0 && ch <= 0xB2) || (ch >= 0xDB && ch <= 0xDF) || ch == 0xFE;
}

} // namespace

// --- the model itself --------------------------------------------------------

TEST(ScreenModel, RendersTheDriverSubset)
{
    struct Case {
        const char* What;
        std::string Bytes;
        int Row, Column; // cell to look at
        uint8_t Ch, Fore, Back;
        // Where the cursor stands once all bytes are fed, not where the cell was written.
        int CursorRow, CursorColumn;
    };
    // Colours are expected in PC numbering, with 8 added for bright: ESC[34m is blue, 1, and
    // bright makes it 9 in either order. A character in column 80 wraps at once, so the cursor is
    // then at column 1 of the next row. Erasing fills with the colours in force, which is why the
    // template must set black before it clears.
    const Case cases[] = {
        {"plain", "A", 1, 1, 'A', 7, 0, 1, 2},
        {"bright then colour", "\x1b[1;34mA", 1, 1, 'A', 9, 0, 1, 2},
        {"colour then bright", "\x1b[34m\x1b[1mA", 1, 1, 'A', 9, 0, 1, 2},
        {"reset drops background", "\x1b[1;44m\x1b[0;36mA", 1, 1, 'A', 3, 0, 1, 2},
        {"grey background", "\x1b[0;1;30;47mA", 1, 1, 'A', 8, 7, 1, 2},
        {"black background alone", "\x1b[1;34;44m\x1b[40mA", 1, 1, 'A', 9, 0, 1, 2},
        {"position", "\x1b[12;40HA", 12, 40, 'A', 7, 0, 12, 41},
        {"home", "\x1b[5;5H\x1b[HA", 1, 1, 'A', 7, 0, 1, 2},
        {"zeros count as 1", "\x1b[0;0HA", 1, 1, 'A', 7, 0, 1, 2},
        {"past the last row", "\x1b[123;1HA", 25, 1, 'A', 7, 0, 25, 2},
        {"forward", "\x1b[3;5H\x1b[10CA", 3, 15, 'A', 7, 0, 3, 16},
        {"forward stops at 80", "\x1b[3;75H\x1b[10CA", 3, 80, 'A', 7, 0, 4, 1},
        {"wrap at 80", "\x1b[5;79HABC", 6, 1, 'C', 7, 0, 6, 2},
        {"save and restore", "\x1b[10;10H\x1b[s\r\n\x1b[1;1H\x1b[uA", 10, 10, 'A', 7, 0, 10, 11},
        {"CR LF", "AB\r\nC", 2, 1, 'C', 7, 0, 2, 2},
        {"erase all homes", "\x1b[1;44m\x1b[9;9HXYZ\x1b[2J", 9, 9, ' ', 15, 1, 1, 1},
        {"erase to end", "ABC\x1b[1;2H\x1b[J", 1, 1, 'A', 7, 0, 1, 2},
        {"erase to end clears", "ABC\x1b[1;2H\x1b[J", 1, 2, ' ', 7, 0, 1, 2},
        {"backspace", "AB\bC", 1, 2, 'C', 7, 0, 1, 3},
        {"CP437 byte", "\xDB", 1, 1, 0xDB, 7, 0, 1, 2},
    };
    for (const Case& c : cases) {
        Screen screen;
        ScreenReset(screen);
        ScreenFeed(screen, c.Bytes);
        const ScreenCell& cell = ScreenAt(screen, c.Row, c.Column);
        SCOPED_TRACE(std::string(c.What) + ": " + Escaped(c.Bytes));
        EXPECT_EQ(cell.Ch, c.Ch);
        EXPECT_EQ(cell.Fore, c.Fore);
        EXPECT_EQ(cell.Back, c.Back);
        EXPECT_EQ(screen.Row, c.CursorRow);
        EXPECT_EQ(screen.Column, c.CursorColumn);
        EXPECT_EQ(screen.Unsupported, 0);
    }
}

TEST(ScreenModel, SequencesSplitAcrossFeedsAndUnknownOnesCounted)
{
    Screen whole, split;
    ScreenReset(whole);
    ScreenReset(split);
    const std::string bytes = "\x1b[12;40H\x1b[0;1;36mZ";
    ScreenFeed(whole, bytes);
    // One byte per call is the hardest split: the parser's state has to live in the Screen between
    // feeds.
    for (char c : bytes)
        ScreenFeed(split, std::string_view(&c, 1));
    EXPECT_EQ(ScreenAt(split, 12, 40), ScreenAt(whole, 12, 40));
    // Names the colour outright, as two screens that both ignored the sequences would still
    // compare equal.
    EXPECT_EQ(ScreenAt(split, 12, 40).Fore, 11);

    Screen screen;
    ScreenReset(screen);
    ScreenFeed(screen, "\x1b[?25l\x1b[5;5fA");
    // Both sequences must be swallowed whole. The A at (1, 1) shows that none of their bytes were
    // printed and that the second did not move the cursor.
    EXPECT_EQ(screen.Unsupported, 2);
    EXPECT_EQ(ScreenAt(screen, 1, 1).Ch, 'A');
}

// --- the template's bytes ----------------------------------------------------

TEST(ScreenArtBytes, OpensWithBlackClearAndHome)
{
    // The exact length matters beyond this test: 2711 is ten pieces of 255 and one of 161, the
    // sizes the SendBlock tests expect. An edit to the template that changes its length has to
    // update those too.
    EXPECT_EQ(ScreenArtLength, 2711);
    EXPECT_LE(ScreenArtLength, kSendBlockMax);
    // ESC[2J homes the cursor on the DOS console but not on xterm-like
    // terminals; the ESC[H after it makes the credit line start at (1, 1) on both.
    EXPECT_EQ(Escaped(Art().substr(0, 12)), Escaped("\x1b[40m\x1b[2J\x1b[H"));
}

TEST(ScreenArtBytes, LinesAreCutWithSaveAndRestore)
{
    const std::string art = Art();
    ASSERT_GE(art.size(), 2u);
    EXPECT_EQ(Escaped(art.substr(art.size() - 3)), Escaped("\xD9\r\n")) << "row 20's last cell, then CR LF";

    std::vector<std::string> lines;
    for (size_t start = 0; start < art.size();) {
        size_t end = art.find("\r\n", start);
        // Fatal, because the npos would otherwise be used as a line's end.
        ASSERT_NE(end, std::string::npos) << "bytes after the last CR LF";
        lines.push_back(art.substr(start, end - start));
        start = end + 2;
    }
    // Eighteen cuts end eighteen lines, and the CR LF that closes the template ends the
    // nineteenth.
    ASSERT_EQ(lines.size(), 19u) << "18 cuts";
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        SCOPED_TRACE("line " + std::to_string(i + 1) + ": " + Escaped(line));
        EXPECT_LE(line.size(), 150u);
        // A lone CR or LF would move the cursor with no save and restore around it.
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
        // The last line ends the drawing and has nothing to save; likewise the first has nothing
        // to restore.
        if (i + 1 < lines.size()) {
            EXPECT_EQ(line.substr(line.size() - 3), "\x1b[s");
        }
        if (i > 0) {
            EXPECT_EQ(line.substr(0, 3), "\x1b[u");
        }
    }
    // With the line ends checked above, a total of 36 leaves no room for another save or restore
    // inside a line, which would overwrite the position a cut depends on.
    size_t saves = 0;
    for (const Sequence& s : Sequences(art))
        saves += s.Text == "\x1b[s" || s.Text == "\x1b[u";
    EXPECT_EQ(saves, 2u * 18) << "save and restore only at the cuts";
}

TEST(ScreenArtBytes, OnlyRowMovesSkipsAndListedColours)
{
    const std::vector<Sequence> sequences = Sequences(ArtWithoutCuts());
    ASSERT_GE(sequences.size(), 3u);
    // Row 1 is reached by the opening ESC[H, and the loop starts after the three opening
    // sequences, so the first move expected is to row 2.
    int nextRow = 2;
    std::string lastColour;
    for (size_t i = 3; i < sequences.size(); ++i) {
        const std::string& s = sequences[i].Text;
        SCOPED_TRACE(Escaped(s) + " at " + std::to_string(sequences[i].Start));
        char final = s.back();
        if (final == 'H') {
            // Comparing the whole text enforces the order as well: a row skipped, repeated or
            // entered at another column fails.
            EXPECT_EQ(s, "\x1b[" + std::to_string(nextRow) + ";1H");
            ++nextRow;
        } else if (final == 'C') {
            // stoi reads the digits after the bracket and stops at the C, so "\x1b[12C" gives 12.
            EXPECT_GE(std::stoi(s.substr(2)), 5) << "shorter runs are written as blanks";
        } else if (final == 'm') {
            EXPECT_TRUE(kColourSequences.count(s));
            lastColour = s;
        } else
            ADD_FAILURE() << "not a sequence the template uses";
    }
    EXPECT_EQ(nextRow, 21) << "every row 2-20 reached by its own move";
    EXPECT_EQ(Escaped(lastColour), Escaped("\x1b[0;1m"));

    const std::string art = ArtWithoutCuts();
    // Returns the bytes that follow the move to a row, or a readable marker when that move is
    // absent, so that the comparison fails with a clear message.
    auto after = [&](int row, size_t length) {
        std::string move = "\x1b[" + std::to_string(row) + ";1H";
        size_t at = art.find(move);
        return at == std::string::npos ? std::string("(no move)") : art.substr(at + move.size(), length);
    };
    // An empty row is a move followed directly by the next move, with not even a colour change
    // between.
    for (int row : {2, 17}) {
        std::string next = "\x1b[" + std::to_string(row + 1) + ";1H";
        EXPECT_EQ(Escaped(after(row, next.size())), Escaped(next)) << "empty row " << row;
    }
    // Seven cells forward from column 1 lands on column 8, the left edge of the boxes.
    for (int row : {3, 4, 5, 18, 19, 20})
        EXPECT_EQ(Escaped(after(row, 4)), Escaped("\x1b[7C")) << "box row " << row;
    for (int row = 6; row <= 16; ++row) {
        std::string skip = after(row, 5);
        // The skips land on columns 13, 14 and 15: the decoration's left edge, the outer bevel and
        // the bevel's face.
        EXPECT_TRUE(skip == "\x1b[12C" || skip == "\x1b[13C" || skip == "\x1b[14C")
            << "panel row " << row << ": " << Escaped(skip);
    }
}

// SendBlock cuts the template every 255 bytes whatever lies there; six of the
// ten cuts splitting a sequence is what the piece tests of the door rely on.
TEST(ScreenArtBytes, SixOfTheTenPieceCutsSplitASequence)
{
    const std::string art = Art();
    int inside = 0;
    // The cuts fall at 255, 510 and so on to 2550. Both comparisons are strict, as a cut right
    // before the ESC or right after the final byte leaves the sequence whole: five bytes starting
    // at 253 are split at 255, five starting at 255 are not.
    for (size_t cut = 255; cut < art.size(); cut += 255)
        for (const Sequence& s : Sequences(art))
            inside += s.Start < cut && cut < s.Start + s.Text.size();
    EXPECT_EQ(inside, 6);
}

// --- the screen it draws ------------------------------------------------------

TEST(ScreenArtDrawn, LabelsInTheirColours)
{
    const Screen screen = DrawnArt();
    for (const Label& label : kLabels) {
        SCOPED_TRACE("row " + std::to_string(label.Row) + " column " + std::to_string(label.Column) + " \"" +
                     label.Text + "\"; row reads: " + RowText(screen, label.Row));
        EXPECT_EQ(ScreenRowText(screen, label.Row, label.Column, label.Column + static_cast<int>(label.Text.size()) - 1),
                  label.Text);
        for (size_t i = 0; i < label.Text.size(); ++i) {
            const ScreenCell& cell = ScreenAt(screen, label.Row, label.Column + static_cast<int>(i));
            // Text alone cannot prove the blank labels, since cleared cells read the same; Written
            // tells them apart.
            EXPECT_TRUE(cell.Written) << "cell " << i;
            EXPECT_EQ(cell.Fore, Hex(PatternAt(label.Fores, i))) << "cell " << i;
            EXPECT_EQ(cell.Back, 0) << "cell " << i;
        }
    }
}

TEST(ScreenArtDrawn, BoxBordersAndPanelBevel)
{
    const Screen screen = DrawnArt();
    // Rows 3 and 5 border the upload box, 18 and 20 the download box; both share one table.
    for (int row : {3, 5, 18, 20}) {
        bool top = row == 3 || row == 18;
        for (const BorderPart& part : kBorder) {
            for (int column = part.FromColumn; column <= part.ToColumn; ++column) {
                const ScreenCell& cell = ScreenAt(screen, row, column);
                const std::string& glyphs = top ? part.Top : part.Bottom;
                SCOPED_TRACE("row " + std::to_string(row) + " column " + std::to_string(column) + "; row reads: " +
                             RowText(screen, row));
                EXPECT_EQ(cell.Ch, static_cast<uint8_t>(PatternAt(glyphs, static_cast<size_t>(column - part.FromColumn))));
                EXPECT_EQ(cell.Fore, part.Fore);
                EXPECT_EQ(cell.Back, 0);
            }
        }
        // The cells just outside either end must be untouched, so the border is exactly 65 columns
        // wide.
        EXPECT_FALSE(ScreenAt(screen, row, 7).Written);
        EXPECT_FALSE(ScreenAt(screen, row, 73).Written);
    }
    for (const CellRule& rule : kFrame) {
        for (int row = rule.FromRow; row <= rule.ToRow; ++row) {
            for (int column = rule.FromColumn; column <= rule.ToColumn; ++column) {
                const ScreenCell& cell = ScreenAt(screen, row, column);
                SCOPED_TRACE(std::string(rule.What) + " at row " + std::to_string(row) + " column " +
                             std::to_string(column) + "; row reads: " + RowText(screen, row));
                EXPECT_TRUE(cell.Written);
                // Converting -1 to a byte would not mean "any", so the negative values are tested
                // for and skipped here.
                if (rule.Ch >= 0) {
                    EXPECT_EQ(cell.Ch, rule.Ch);
                }
                if (rule.Fore >= 0) {
                    EXPECT_EQ(cell.Fore, rule.Fore);
                }
                if (rule.Back >= 0) {
                    EXPECT_EQ(cell.Back, rule.Back);
                }
            }
        }
    }
}

TEST(ScreenArtDrawn, ValueGapsHoldTheBlanksOfTheClear)
{
    const Screen screen = DrawnArt();
    for (const Gap& gap : Gaps()) {
        SCOPED_TRACE(std::string(gap.Value) + "; row reads: " + RowText(screen, gap.Row));
        for (int column = gap.FromColumn; column <= gap.ToColumn; ++column) {
            const ScreenCell& cell = ScreenAt(screen, gap.Row, column);
            // The gap is jumped over, not filled with spaces, so the blank and the black
            // background here come from the clear.
            EXPECT_FALSE(cell.Written) << "column " << column;
            EXPECT_EQ(cell.Ch, ' ') << "column " << column;
            EXPECT_EQ(cell.Back, 0) << "column " << column;
        }
        // Guards the far end of the table's widths: a Cells count that is too small would leave
        // this cell unwritten.
        EXPECT_TRUE(ScreenAt(screen, gap.Row, gap.ToColumn + 1).Written) << "the room ends at the next drawn cell";
    }
}

// Blank on black is skipped when five or more cells long, written otherwise;
// and ESC[40m only ever brings the background back from a colour.
TEST(ScreenArtDrawn, BlankRunsSkippedOrWrittenByLength)
{
    const Screen screen = DrawnArt();
    for (int row = 1; row <= 20; ++row) {
        // Finds the last written column first, because blanks to the right of it are neither
        // skipped nor written. An empty row leaves 0 and the loop below does not run.
        int last = 0;
        for (int column = 1; column <= kScreenColumns; ++column)
            if (ScreenAt(screen, row, column).Written)
                last = column;
        for (int column = 1; column <= last;) {
            auto blankOnBlack = [&](int c) {
                const ScreenCell& cell = ScreenAt(screen, row, c);
                return cell.Ch == ' ' && cell.Back == 0;
            };
            if (!blankOnBlack(column)) {
                ++column;
                continue;
            }
            // Takes the longest run from here, counting the written cells as it goes. The bound on
            // last is tested first, so no column past the drawing is read.
            int end = column;
            int written = 0;
            while (end <= last && blankOnBlack(end))
                written += ScreenAt(screen, row, end++).Written;
            int run = end - column;
            SCOPED_TRACE("row " + std::to_string(row) + " columns " + std::to_string(column) + "-" +
                         std::to_string(end - 1) + "; row reads: " + RowText(screen, row));
            // A run must be all one kind: four blanks need four written cells, five need none. A
            // run partly skipped and partly written fails at either length.
            EXPECT_EQ(written, run < 5 ? run : 0);
            column = end;
        }
    }

    // Replays the template sequence by sequence, to see the background in force just before each
    // ESC[40m.
    Screen model;
    ScreenReset(model);
    const std::string art = Art();
    size_t done = 0;
    for (const Sequence& s : Sequences(art)) {
        // Feeds the plain text since the previous sequence, from done up to this ESC, so no byte
        // is missed or fed twice.
        ScreenFeed(model, std::string_view(art).substr(done, s.Start - done));
        // The opening ESC[40m at offset 0 is exempt: the model starts out black, while a real
        // terminal may not.
        if (s.Text == "\x1b[40m" && s.Start > 0) {
            EXPECT_NE(model.Back, 0) << "ESC[40m at " << s.Start << " with the background already black";
        }
        ScreenFeed(model, s.Text);
        done = s.Start + s.Text.size();
    }
}

TEST(ScreenArtDrawn, DrawingStaysInItsRegions)
{
    const Screen screen = DrawnArt();
    EXPECT_EQ(screen.Unsupported, 0);
    // The CR LF after row 20 leaves the cursor here.
    EXPECT_EQ(screen.Row, 21);
    EXPECT_EQ(screen.Column, 1);
    for (int row : {2, 17, 21, 22, 23, 24, 25})
        EXPECT_TRUE(ScreenRowEmpty(screen, row)) << "row " << row << " reads: " << RowText(screen, row);

    // The credit names this program and its version.
    std::string version = STATDOOR_VERSION;
    // Cuts the version before its second dot, so "1.2.3" becomes "1.2". With fewer dots the search
    // finds nothing and the whole text stays.
    version = version.substr(0, version.find('.', version.find('.') + 1));
    EXPECT_NE(ScreenRowText(screen, 1).find("statdoor " + version), std::string::npos) << RowText(screen, 1);

    // The cells that the label and frame tests already check one by one. Any other written cell in
    // the panel's rows has to pass as decoration.
    std::set<std::pair<int, int>> fixed;
    for (const Label& label : kLabels)
        for (size_t i = 0; i < label.Text.size(); ++i)
            fixed.insert({label.Row, label.Column + static_cast<int>(i)});
    for (const CellRule& rule : kFrame)
        for (int row = rule.FromRow; row <= rule.ToRow; ++row)
            for (int column = rule.FromColumn; column <= rule.ToColumn; ++column)
                fixed.insert({row, column});
    int squares = 0;
    for (int row = 3; row <= 20; ++row) {
        bool box = row <= 5 || row >= 18;
        for (int column = 1; column <= kScreenColumns; ++column) {
            const ScreenCell& cell = ScreenAt(screen, row, column);
            if (!cell.Written)
                continue;
            SCOPED_TRACE("row " + std::to_string(row) + " column " + std::to_string(column) + "; row reads: " +
                         RowText(screen, row));
            if (box) {
                // The box rows are held only to their columns here; their contents are checked by
                // the label and border tests.
                EXPECT_TRUE(column >= 8 && column <= 72);
            } else if (!fixed.count({row, column})) {
                EXPECT_TRUE(InDecoration(row, column)) << "decoration outside its extent";
                EXPECT_TRUE(BlockGraphic(cell.Ch)) << "decoration glyph " << int(cell.Ch);
                squares += cell.Ch == 0xFE;
            }
        }
    }
    EXPECT_LE(squares, 1);
}

// A cut saves, ends the line and restores; and the screen does not care
// where a piece of the stream ends.
TEST(ScreenArtDrawn, CutsAndPieceBoundariesChangeNothing)
{
    // The reference: the template in one feed, cuts included, on a freshly reset screen. The two
    // screens below start from the same state, so a difference can come only from the cuts or the
    // piece ends.
    Screen whole;
    ScreenReset(whole);
    ScreenFeed(whole, Art());

    Screen uncut;
    ScreenReset(uncut);
    ScreenFeed(uncut, ArtWithoutCuts());

    Screen pieces;
    ScreenReset(pieces);
    const std::string art = Art();
    // Steps by the 255 bytes of SendBlock's pieces; the last substr is shorter, 161 bytes.
    for (size_t at = 0; at < art.size(); at += 255)
        ScreenFeed(pieces, std::string_view(art).substr(at, 255));

    for (int row = 1; row <= kScreenRows; ++row) {
        for (int column = 1; column <= kScreenColumns; ++column) {
            // Fatal, so that one shift in the drawing reports its first cell and not hundreds of
            // them.
            ASSERT_EQ(ScreenAt(uncut, row, column), ScreenAt(whole, row, column)) << row << "," << column;
            ASSERT_EQ(ScreenAt(pieces, row, column), ScreenAt(whole, row, column)) << row << "," << column;
        }
    }
    // Equal cells do not prove equal cursors, and whatever is drawn next starts from the cursor.
    EXPECT_EQ(uncut.Row, whole.Row);
    EXPECT_EQ(uncut.Column, whole.Column);
    EXPECT_EQ(pieces.Row, whole.Row);
    EXPECT_EQ(pieces.Column, whole.Column);
}
