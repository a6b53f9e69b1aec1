// The ANSI terminal layer: local screen, local keyboard, colour cache.
#include "terminal/ansi.h"

#include "platform/dos.h"
#include "platform/runtime.h"

uint8_t CurrentColor = 0;

namespace {

// Decimal digits of a byte, no leading zeros.
std::string AnsiNumber(uint8_t value)
{
    return std::to_string(value);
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
    // The local screen gets each number cut to two characters: 123 gives "12".
    std::string s = "\x1b[" + AnsiNumber(y).substr(0, 2) + ";" + AnsiNumber(x).substr(0, 2) + "H";
    LocalWrite(s);
}

std::string ColorChange(uint8_t fore, uint8_t back)
{
    uint8_t f = fore & 0x0F;
    uint8_t b = back & 0x07;
    uint8_t c = CurrentColor;
    std::string s;
    bool forePart = false;
    if (f != (c & 0x0F)) {
        forePart = true;
        s = "\x1b[";
        bool digit = false;
        if ((f & 8) != (c & 8)) {
            s += (f & 8) ? '1' : '0';
            digit = true;
        }
        if ((f & 7) != (c & 7)) {
            if (digit)
                s += ';';
            s += '3';
            s += AnsiDigit[f & 7];
        }
    }
    if (b != ((c >> 4) & 7)) {
        s += forePart ? ";" : "\x1b[";
        s += '4';
        s += AnsiDigit[b];
        s += 'm';
    } else if (forePart) {
        s += 'm';
    }
    return s;
}

std::string ApplyColor(uint8_t fore, uint8_t back)
{
    std::string s = ColorChange(fore, back);
    if (!s.empty())
        LocalWrite(s);
    CurrentColor = static_cast<uint8_t>((back & 0x07) * 16 + (fore & 0x0F));
    return s;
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
