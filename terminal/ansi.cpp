// The ANSI terminal layer: local screen, local keyboard, colour cache.
#include "terminal/ansi.h"

#include "platform/dos.h"
#include "platform/runtime.h"

uint8_t CurrentColor = 0;

namespace {

// Appends the decimal digits of a byte, no leading zeros, at most `most`
// of them (the first ones); returns the new end.
char* AnsiNumber(char* out, uint8_t value, int most = 3)
{
    char digits[3];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value = static_cast<uint8_t>(value / 10);
    } while (value != 0);
    for (int i = count - 1; i >= 0 && count - 1 - i < most; --i)
        *out++ = digits[i];
    return out;
}

} // namespace

void TerminalInit()
{
    // Text output and input are DOS handles 1 and 0, bound by the run-time
    // start; nothing is opened by name.
    CurrentColor = 7;
    LocalWrite("\x1b[0;37m");
}

void LocalWrite(std::string_view bytes)
{
    StdOutWrite(bytes);
}

void ClearLocal()
{
    LocalWrite("\x1b[J\x1b[2J");
}

void LocalGotoXY(uint8_t x, uint8_t y)
{
    char s[kLocalGotoMax];
    LocalWrite(std::string_view(s, LocalGotoXYText(x, y, s)));
}

size_t LocalGotoXYText(uint8_t x, uint8_t y, char* s)
{
    // The local screen gets each number cut to two characters: 123 gives "12".
    s[0] = '\x1b';
    s[1] = '[';
    char* end = AnsiNumber(s + 2, y, 2);
    *end++ = ';';
    end = AnsiNumber(end, x, 2);
    *end++ = 'H';
    return static_cast<size_t>(end - s);
}

std::string ColorChange(uint8_t fore, uint8_t back)
{
    uint8_t f = fore & 0x0F;
    uint8_t b = back & 0x07;
    uint8_t c = CurrentColor;
    char s[12];
    size_t n = 0;
    bool forePart = false;
    if (f != (c & 0x0F)) {
        forePart = true;
        s[n++] = '\x1b';
        s[n++] = '[';
        bool digit = false;
        if ((f & 8) != (c & 8)) {
            s[n++] = (f & 8) ? '1' : '0';
            digit = true;
        }
        if ((f & 7) != (c & 7)) {
            if (digit)
                s[n++] = ';';
            s[n++] = '3';
            s[n++] = AnsiDigit[f & 7];
        }
    }
    if (b != ((c >> 4) & 7)) {
        if (forePart) {
            s[n++] = ';';
        } else {
            s[n++] = '\x1b';
            s[n++] = '[';
        }
        s[n++] = '4';
        s[n++] = AnsiDigit[b];
        s[n++] = 'm';
    } else if (forePart) {
        s[n++] = 'm';
    }
    return std::string(s, n);
}

std::string ApplyColor(uint8_t fore, uint8_t back)
{
    std::string s = ColorChange(fore, back);
    if (!s.empty())
        LocalWrite(s);
    ColorTaken(fore, back);
    return s;
}

void ColorTaken(uint8_t fore, uint8_t back)
{
    CurrentColor = static_cast<uint8_t>((back & 0x07) * 16 + (fore & 0x0F));
}

bool LocalKeyPressed()
{
    Registers regs;
    regs.AX = RegPair(0x0B, 0);
    MsDos(regs);
    return RegLow(regs.AX) != 0;
}

uint8_t LocalReadKey()
{
    Registers regs;
    regs.AX = RegPair(0x07, 0);
    MsDos(regs);
    return RegLow(regs.AX);
}
