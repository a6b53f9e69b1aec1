// A small model of the ANSI console driver subset the door uses: feed it the
// bytes a terminal receives, then read back the 80 x 25 cells and the cursor.
//
// Understood (everything else counts in Screen::Unsupported and is dropped):
//   ESC[r;cH  ESC[H      cursor position, 1-based; a missing or 0 number is 1,
//                        numbers past the screen stop at its last row/column
//   ESC[nC               cursor forward n (default 1), stopping at column 80
//   ESC[s  ESC[u         save and restore the cursor position (not the colour)
//   ESC[J  ESC[0J  ESC[1J  ESC[2J
//                        erase to the end, from the start, or all; ESC[2J also
//                        homes the cursor. Erased cells get blanks in the
//                        current colour.
//   ESC[...m             SGR 0 (light grey on black), 1 (bright), 30-37, 40-47
//   CR, LF, BS, BEL      column 1; next row; one column back; ignored
//   any other byte       printed at the cursor as a CP437 character. Writing
//                        column 80 wraps to column 1 of the next row, and
//                        leaving row 25 scrolls the screen up, as the DOS
//                        console does.
// Sequences may be split across ScreenFeed calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr int kScreenRows = 25;
constexpr int kScreenColumns = 80;

struct ScreenCell {
    uint8_t Ch = ' ';     // CP437 byte
    uint8_t Fore = 7;     // PC colour 0-15, bit 3 = bright
    uint8_t Back = 0;     // PC colour 0-7
    bool Written = false; // a character was printed here since the last erase

    bool operator==(const ScreenCell&) const = default;
};

struct Screen {
    ScreenCell Cells[kScreenRows][kScreenColumns]; // [row - 1][column - 1]
    int Row = 1, Column = 1;                       // cursor, 1-based
    int SavedRow = 1, SavedColumn = 1;             // ESC[s position
    uint8_t Fore = 7, Back = 0;                    // colour of the next character
    std::string Pending;                           // an escape sequence not yet ended
    int Unsupported = 0;                           // sequences and bytes outside the subset
};

// A blank screen in light grey on black, cursor and saved position at (1, 1).
void ScreenReset(Screen& screen);

// Renders bytes as the console would, continuing any sequence left pending.
void ScreenFeed(Screen& screen, std::string_view bytes);

// The cell at a 1-based row and column.
const ScreenCell& ScreenAt(const Screen& screen, int row, int column);

// The CP437 bytes of columns fromColumn to toColumn (inclusive) of a row.
std::string ScreenRowText(const Screen& screen, int row, int fromColumn = 1, int toColumn = kScreenColumns);

// True when no cell of the row was written and every cell is a blank on black.
bool ScreenRowEmpty(const Screen& screen, int row);

// The whole screen as 25 numbered lines of UTF-8 text with trailing blanks
// cut, for failure messages; control bytes show as "?".
std::string ScreenDump(const Screen& screen);
