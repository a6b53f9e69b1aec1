// The DOS console with its ANSI driver, as a byte filter for a UTF-8
// terminal: CP437 characters become UTF-8, the driver's own sequences pass,
// every other control is drawn as its glyph instead of being executed.
//
// Sequences that pass (n, r, c: decimal digits, possibly empty):
//   ESC[r;cH  cursor position       ESC[nC    cursor forward
//   ESC[s     save cursor           ESC[u     restore cursor
//   ESC[nJ    erase display, n = 0, 1 or 2; "ESC[2J" is followed by "ESC[H",
//             since the console driver also homed the cursor there
//   ESC[...m  colour attributes, any digits and ';'; a reset (0, or an
//             empty parameter) is kept and followed by 37;40, the console's light grey
//             on black, which a modern terminal's own reset is not
// Control characters that pass: BEL, BS, HT, LF, CR, the five the console
// acted on (the BIOS teletype beeps, backs up, feeds and returns; DOS expands
// the tab). Everything else below 20h, and 7Fh, shows as the console font's
// glyph; so does the ESC of any other sequence, as ←, with the rest of the
// sequence as plain characters.
#include <cstring>

#include "platform/posix/posix_internal.h"

namespace {

constexpr uint8_t kEsc = 0x1B;

// The glyphs the console font draws for 00h-1Fh: the code points Unicode
// lists for these graphic characters of the IBM PC character set. 00h is
// drawn blank.
constexpr char32_t kControlGlyphs[32] = {
    U' ', U'☺', U'☻', U'♥', U'♦', U'♣', U'♠', U'•', //
    U'◘', U'○', U'◙', U'♂', U'♀', U'♪', U'♫', U'☼', //
    U'►', U'◄', U'↕', U'‼', U'¶', U'§', U'▬', U'↨', //
    U'↑', U'↓', U'→', U'←', U'∟', U'↔', U'▲', U'▼', //
};
constexpr char32_t kDeleteGlyph = U'⌂'; // 7Fh

// CP437's upper half, 80h-FFh, as Unicode maps it. Built in rather than
// asked of iconv, whose CP437 module would be loaded at every start of a
// translated screen for these 128 characters.
constexpr char32_t kUpperHalf[128] = {
    U'Ç', U'ü', U'é', U'â', U'ä', U'à', U'å', U'ç', U'ê', U'ë', U'è', U'ï', U'î', U'ì', U'Ä', U'Å', //
    U'É', U'æ', U'Æ', U'ô', U'ö', U'ò', U'û', U'ù', U'ÿ', U'Ö', U'Ü', U'¢', U'£', U'¥', U'₧', U'ƒ', //
    U'á', U'í', U'ó', U'ú', U'ñ', U'Ñ', U'ª', U'º', U'¿', U'⌐', U'¬', U'½', U'¼', U'¡', U'«', U'»', //
    U'░', U'▒', U'▓', U'│', U'┤', U'╡', U'╢', U'╖', U'╕', U'╣', U'║', U'╗', U'╝', U'╜', U'╛', U'┐', //
    U'└', U'┴', U'┬', U'├', U'─', U'┼', U'╞', U'╟', U'╚', U'╔', U'╩', U'╦', U'╠', U'═', U'╬', U'╧', //
    U'╨', U'╤', U'╥', U'╙', U'╘', U'╒', U'╓', U'╫', U'╪', U'┘', U'┌', U'█', U'▄', U'▌', U'▐', U'▀', //
    U'α', U'ß', U'Γ', U'π', U'Σ', U'σ', U'µ', U'τ', U'Φ', U'Θ', U'Ω', U'δ', U'∞', U'φ', U'ε', U'∩', //
    U'≡', U'±', U'≥', U'≤', U'⌠', U'⌡', U'÷', U'≈', U'°', U'∙', U'·', U'√', U'ⁿ', U'²', U'■', U'\u00A0', //
};

struct TranslateState {
    char Glyph[256][4];    // UTF-8 form of each byte drawn as a character
    uint8_t Length[256];   // bytes used in Glyph
    bool Built = false;    // the table has been filled
} Glyphs;

// Appends the UTF-8 form of a code point below 10000h.
size_t TranslateEncode(char32_t point, char* out)
{
    if (point < 0x80) {
        out[0] = static_cast<char>(point);
        return 1;
    }
    if (point < 0x800) {
        out[0] = static_cast<char>(0xC0 | point >> 6);
        out[1] = static_cast<char>(0x80 | (point & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | point >> 12);
    out[1] = static_cast<char>(0x80 | (point >> 6 & 0x3F));
    out[2] = static_cast<char>(0x80 | (point & 0x3F));
    return 3;
}

// The code point the console draws for a byte.
char32_t TranslatePoint(uint8_t b)
{
    if (b < 0x20)
        return kControlGlyphs[b];
    if (b == 0x7F)
        return kDeleteGlyph;
    return b < 0x80 ? static_cast<char32_t>(b) : kUpperHalf[b - 0x80];
}

// Fills the glyph table, once.
void TranslateBuild()
{
    if (Glyphs.Built)
        return;
    Glyphs.Built = true;
    for (int b = 0; b < 256; ++b)
        Glyphs.Length[b] = static_cast<uint8_t>(TranslateEncode(TranslatePoint(static_cast<uint8_t>(b)), Glyphs.Glyph[b]));
}

// One byte outside a sequence: the five controls the console acted on pass,
// everything else is drawn.
inline void TranslateShow(uint8_t b, std::string& out)
{
    switch (b) {
    case 0x07: // BEL
    case 0x08: // BS
    case 0x09: // HT
    case 0x0A: // LF
    case 0x0D: // CR
        out += static_cast<char>(b);
        return;
    default:
        out.append(Glyphs.Glyph[b], Glyphs.Length[b]);
    }
}

// The sequence held so far is not one of the driver's: draw it.
void TranslateAbandon(Cp437Translator& translator, std::string& out)
{
    for (size_t i = 0; i < translator.PendingCount; ++i)
        TranslateShow(translator.Pending[i], out);
    translator.PendingCount = 0;
}

// True when the parameters before `final` make one of the passing
// sequences; *homes is set for an erase of the whole display.
bool TranslatePasses(const uint8_t* params, size_t count, uint8_t final, bool* homes)
{
    size_t separators = 0;
    unsigned value = 0; // of the first parameter, stuck at 3 once above 2
    for (size_t i = 0; i < count; ++i) {
        if (params[i] == ';')
            ++separators;
        else if (separators == 0 && value < 3)
            value = value * 10 + (params[i] - '0');
    }
    *homes = false;
    switch (final) {
    case 'm':
        return true;
    case 'H':
        return separators <= 1;
    case 'C':
        return separators == 0;
    case 's':
    case 'u':
        return count == 0;
    case 'J':
        *homes = value == 2;
        return separators == 0 && value <= 2;
    default:
        return false;
    }
}

// A colour sequence for a modern terminal. On the DOS console a reset (a 0
// or empty parameter, or none) means light grey on black; on a modern
// terminal it means the terminal's own colours, which may be a light
// background. So each reset is followed by 37;40, the console's own.
void TranslateColours(const uint8_t* params, size_t count, std::string& out)
{
    out += "\x1b[";
    size_t start = 0;
    int colourArguments = 0; // after 38 or 48: 5;INDEX or 2;R;G;B, no resets
    for (size_t i = 0; i <= count; ++i) {
        if (i < count && params[i] != ';')
            continue;
        std::string param(reinterpret_cast<const char*>(params + start), i - start);
        bool reset = param.find_first_not_of('0') == std::string::npos && colourArguments == 0;
        if (colourArguments == -1)
            colourArguments = param == "5" ? 1 : param == "2" ? 3 : 0;
        else if (colourArguments > 0)
            --colourArguments;
        else if (param == "38" || param == "48")
            colourArguments = -1;
        if (start > 0)
            out += ';';
        out.append(reinterpret_cast<const char*>(params + start), i - start);
        if (reset)
            out += ";37;40";
        start = i + 1;
    }
    out += 'm';
}

// One byte of the stream, in whatever state the translator is.
void TranslateByte(Cp437Translator& translator, uint8_t b, std::string& out)
{
    size_t& held = translator.PendingCount;
    if (held == 0) {
        if (b == kEsc)
            translator.Pending[held++] = b;
        else
            TranslateShow(b, out);
        return;
    }
    if (held == 1) {
        if (b == '[') {
            translator.Pending[held++] = b;
            return;
        }
        TranslateAbandon(translator, out);
        TranslateByte(translator, b, out);
        return;
    }
    if ((b >= '0' && b <= '9') || b == ';') {
        if (held < sizeof translator.Pending) {
            translator.Pending[held++] = b;
            return;
        }
        // Longer than any sequence the driver took: it is text.
        TranslateAbandon(translator, out);
        TranslateShow(b, out);
        return;
    }
    bool homes = false;
    if (b == 'm') {
        TranslateColours(translator.Pending + 2, held - 2, out);
        held = 0;
        return;
    }
    if (TranslatePasses(translator.Pending + 2, held - 2, b, &homes)) {
        out.append(reinterpret_cast<const char*>(translator.Pending), held);
        out += static_cast<char>(b);
        if (homes)
            out += "\x1b[H";
        held = 0;
        return;
    }
    TranslateAbandon(translator, out);
    TranslateByte(translator, b, out);
}

} // namespace

// Translates the bytes of one write; used for the local screen and for a
// caller's line set with ",utf8".
void TranslatorFeed(Cp437Translator& translator, const uint8_t* bytes, size_t count, std::string& out)
{
    TranslateBuild();
    size_t& held = translator.PendingCount;
    for (size_t i = 0; i < count; ++i) {
        uint8_t b = bytes[i];
        // Most bytes are a character outside a sequence or a parameter of
        // one: taken here as TranslateByte takes them, the rest there.
        if (held == 0 && b != kEsc)
            TranslateShow(b, out);
        else if (held >= 2 && held < sizeof translator.Pending && ((b >= '0' && b <= '9') || b == ';'))
            translator.Pending[held++] = b;
        else
            TranslateByte(translator, b, out);
    }
}

// Draws a sequence the stream ended inside of.
void TranslatorFlush(Cp437Translator& translator, std::string& out)
{
    TranslateBuild();
    TranslateAbandon(translator, out);
}
