// The ANSI console model: a byte-at-a-time parser over an 80 x 25 cell grid.
#include "tests/screen_model.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

// Renders a byte stream into the cell grid of a Screen. ScreenFeed hands each byte to ScreenByte,
// which gathers an escape sequence in Pending, acts on a control byte or prints through
// ScreenPrint; a finished sequence goes to ScreenExecute. All state lives in the Screen passed in,
// so two screens don't affect each other and a sequence may end in a later feed. The read
// functions go through ScreenAt, which checks its position and throws when it is off the grid.
constexpr uint8_t kEsc = 0x1B;
constexpr size_t kSequenceMax = 32; // longer "sequences" are garbage, not ANSI

// PC colour of each ANSI colour digit: the inverse of "04261537".
constexpr uint8_t kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The upper half of code page 437 as UTF-8, for dumps.
constexpr const char* kCp437High[128] = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", " ",
};

// Has no range check: callers must pass rows 1 to 25 and columns 1 to 80, which holds because
// cursor moves are clamped or wrapped before the next write.
ScreenCell& CellAt(Screen& screen, int row, int column)
{
    return screen.Cells[row - 1][column - 1];
}

// A blank in the current colour, as erasing and scrolling leave it.
ScreenCell BlankCell(const Screen& screen)
{
    return ScreenCell{' ', screen.Fore, screen.Back, false};
}

// Erases the cells from (fromRow, fromColumn) to (toRow, toColumn) in
// reading order, both ends included.
void ScreenErase(Screen& screen, int fromRow, int fromColumn, int toRow, int toColumn)
{
    // From (3, 10) to (5, 20) this clears row 3 from column 10 to 80, all of row 4, and row 5 from
    // column 1 to 20.
    for (int row = fromRow; row <= toRow; ++row) {
        int first = row == fromRow ? fromColumn : 1;
        int last = row == toRow ? toColumn : kScreenColumns;
        for (int column = first; column <= last; ++column)
            CellAt(screen, row, column) = BlankCell(screen);
    }
}

// Moves the cursor down one row, scrolling the screen up below row 25.
void ScreenLineFeed(Screen& screen)
{
    if (screen.Row < kScreenRows) {
        ++screen.Row;
        return;
    }
    // Copied from the top down, so that a row is read before it is overwritten; the Written flags
    // move along with the characters.
    for (int row = 1; row < kScreenRows; ++row)
        for (int column = 1; column <= kScreenColumns; ++column)
            CellAt(screen, row, column) = CellAt(screen, row + 1, column);
    ScreenErase(screen, kScreenRows, 1, kScreenRows, kScreenColumns);
}

void ScreenPrint(Screen& screen, uint8_t ch)
{
    CellAt(screen, screen.Row, screen.Column) = ScreenCell{ch, screen.Fore, screen.Back, true};
    // The wrap comes right after printing in column 80, not before the next character. A character
    // printed at row 25, column 80 therefore scrolls at once and ends up on row 24.
    if (++screen.Column > kScreenColumns) {
        screen.Column = 1;
        ScreenLineFeed(screen);
    }
}

void ScreenSetAttribute(Screen& screen, int value)
{
    // Brightness is bit 3 of Fore and outlives a colour change: with Fore at 15, value 34 gives 8
    // | 1 = 9. Only value 0 takes it off again.
    if (value == 0) {
        screen.Fore = 7;
        screen.Back = 0;
    } else if (value == 1)
        screen.Fore = static_cast<uint8_t>(screen.Fore | 8);
    else if (value >= 30 && value <= 37)
        screen.Fore = static_cast<uint8_t>((screen.Fore & 8) | kPcColour[value - 30]);
    else if (value >= 40 && value <= 47)
        screen.Back = kPcColour[value - 40];
    else
        ++screen.Unsupported;
}

// Runs a complete "ESC[" params final sequence held in screen.Pending.
void ScreenExecute(Screen& screen)
{
    std::string_view body(screen.Pending);
    body.remove_prefix(2);
    char final = body.back();
    body.remove_suffix(1);

    // Parameters: decimal numbers separated by ";", -1 where one is missing.
    std::vector<int> params;
    bool valid = true;
    int value = -1;
    // The cap at 9999 keeps a long run of digits from overflowing the int.
    for (char c : body) {
        if (c >= '0' && c <= '9')
            value = std::min((value < 0 ? 0 : value) * 10 + (c - '0'), 9999);
        else if (c == ';') {
            params.push_back(value);
            value = -1;
        } else
            valid = false;
    }
    // Pushed even when no digit came last, so "5;" gives {5, -1} and params has at least one
    // element, which params[0] below relies on.
    params.push_back(value);
    auto param = [&](size_t i, int missing) {
        return i < params.size() && params[i] > 0 ? params[i] : missing;
    };
    if (!valid) {
        ++screen.Unsupported;
        return;
    }

    switch (final) {
    case 'H':
        screen.Row = std::min(param(0, 1), kScreenRows);
        screen.Column = std::min(param(1, 1), kScreenColumns);
        break;
    case 'C':
        screen.Column = std::min(screen.Column + param(0, 1), kScreenColumns);
        break;
    case 's':
        screen.SavedRow = screen.Row;
        screen.SavedColumn = screen.Column;
        break;
    case 'u':
        screen.Row = screen.SavedRow;
        screen.Column = screen.SavedColumn;
        break;
    case 'J':
        switch (params[0] < 0 ? 0 : params[0]) {
        case 0:
            ScreenErase(screen, screen.Row, screen.Column, kScreenRows, kScreenColumns);
            break;
        case 1:
            ScreenErase(screen, 1, 1, screen.Row, screen.Column);
            break;
        case 2:
            ScreenErase(screen, 1, 1, kScreenRows, kScreenColumns);
            screen.Row = screen.Column = 1;
            break;
        default:
            ++screen.Unsupported;
        }
        break;
    case 'm':
        // Applied from left to right: starting at Fore 7, ESC[1;34m goes to 15 and then 9. ESC[m
        // holds one missing parameter and acts as 0.
        for (int p : params)
            ScreenSetAttribute(screen, p < 0 ? 0 : p);
        break;
    default:
        ++screen.Unsupported;
    }
}

void ScreenByte(Screen& screen, uint8_t byte)
{
    if (!screen.Pending.empty()) {
        if (screen.Pending.size() == 1 && byte != '[') {
            // ESC not starting a control sequence: dropped, and the byte
            // after it is taken on its own.
            screen.Pending.clear();
            ++screen.Unsupported;
        } else if (screen.Pending.size() == 1 || (byte >= 0x20 && byte <= 0x3F)) {
            screen.Pending += static_cast<char>(byte);
            // The sequence is given up at its 33rd byte; the bytes after that are taken on their
            // own again.
            if (screen.Pending.size() > kSequenceMax) {
                screen.Pending.clear();
                ++screen.Unsupported;
            }
            return;
        } else if (byte >= 0x40 && byte <= 0x7E) {
            screen.Pending += static_cast<char>(byte);
            ScreenExecute(screen);
            screen.Pending.clear();
            return;
        } else {
            // A control byte inside a sequence breaks it off.
            screen.Pending.clear();
            // Neither this branch nor the first one returns: the byte goes on to the switch, so a
            // CR after ESC[3 still moves to column 1 and an ESC starts a new sequence.
            ++screen.Unsupported;
        }
    }
    switch (byte) {
    case kEsc:
        screen.Pending.assign(1, static_cast<char>(kEsc));
        break;
    case '\r':
        screen.Column = 1;
        break;
    case '\n':
        ScreenLineFeed(screen);
        break;
    case '\b':
        screen.Column = std::max(screen.Column - 1, 1);
        break;
    case '\a':
        break;
    default:
        ScreenPrint(screen, byte);
    }
}

} // namespace

// Replaces the whole struct, so a half-read sequence and the Unsupported count go too.
void ScreenReset(Screen& screen)
{
    screen = Screen{};
}

void ScreenFeed(Screen& screen, std::string_view bytes)
{
    // char may be signed; the cast keeps CP437 bytes from 0x80 up in the range 128 to 255.
    for (char c : bytes)
        ScreenByte(screen, static_cast<uint8_t>(c));
}

const ScreenCell& ScreenAt(const Screen& screen, int row, int column)
{
    if (row < 1 || row > kScreenRows || column < 1 || column > kScreenColumns)
        throw std::out_of_range("ScreenAt(" + std::to_string(row) + ", " + std::to_string(column) + ")");
    return screen.Cells[row - 1][column - 1];
}

std::string ScreenRowText(const Screen& screen, int row, int fromColumn, int toColumn)
{
    std::string text;
    for (int column = fromColumn; column <= toColumn; ++column)
        text += static_cast<char>(ScreenAt(screen, row, column).Ch);
    return text;
}

bool ScreenRowEmpty(const Screen& screen, int row)
{
    for (int column = 1; column <= kScreenColumns; ++column) {
        const ScreenCell& cell = ScreenAt(screen, row, column);
        if (cell.Written || cell.Ch != ' ' || cell.Back != 0)
            return false;
    }
    return true;
}

std::string ScreenDump(const Screen& screen)
{
    std::string out;
    for (int row = 1; row <= kScreenRows; ++row) {
        char number[8];
        std::snprintf(number, sizeof number, "%02d|", row);
        std::string line;
        for (int column = 1; column <= kScreenColumns; ++column) {
            uint8_t ch = ScreenAt(screen, row, column).Ch;
            if (ch >= 0x80)
                line += kCp437High[ch - 0x80];
            else if (ch < 0x20 || ch == 0x7F)
                line += '?';
            else
                line += static_cast<char>(ch);
        }
        // On a blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole text
        // is cut and just the row number stays.
        line.erase(line.find_last_not_of(' ') + 1);
        out += number + line + "\n";
    }
    return out;
}
