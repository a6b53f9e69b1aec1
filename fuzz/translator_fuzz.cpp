// Fuzz target: the local screen's CP437-to-UTF-8 translation.
//
// The input's first byte picks how the rest is cut into writes. Checks: the
// output is the same however the input is cut; it is valid UTF-8; the only
// controls left are BEL, BS, HT, LF, CR and the ESC of a sequence the DOS
// console driver acted on, an erase of the whole display followed by a
// cursor home; and every input byte comes out as exactly one character,
// a byte of a passing sequence as itself, with 37;40 added after each
// colour reset.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/posix/posix_internal.h"

namespace {

[[noreturn]] void FuzzFail(const char* what)
{
    std::fprintf(stderr, "translator fuzz: %s\n", what);
    std::abort();
}

// The number of code points in `s` when it is well-formed UTF-8 (no
// overlongs, no surrogates); SIZE_MAX when it is not.
size_t Utf8Length(const std::string& s)
{
    size_t points = 0;
    size_t i = 0;
    while (i < s.size()) {
        uint8_t b = static_cast<uint8_t>(s[i]);
        size_t extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : 9;
        if (extra == 9 || (extra > 0 && i + extra >= s.size()))
            return SIZE_MAX;
        uint32_t point = extra == 0 ? b : b & (0x3F >> extra);
        for (size_t k = 1; k <= extra; ++k) {
            uint8_t c = static_cast<uint8_t>(s[i + k]);
            if ((c & 0xC0) != 0x80)
                return SIZE_MAX;
            point = point << 6 | (c & 0x3F);
        }
        static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (point < kMin[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return SIZE_MAX;
        i += extra + 1;
        ++points;
    }
    return points;
}

// True when ESC [ `params` `final` is a sequence the DOS console driver
// acted on: cursor position (row;column), cursor forward, save and restore,
// erase display 0-2, colour attributes. *erasesAll: an erase of all of it.
// This is the translator's own rule (TranslatePasses) written a second time
// on purpose: an oracle that called the translator's helper would agree with
// any fault in it, so this one is kept independent of that code.
bool DriverSequence(const std::string& params, char final, bool* erasesAll)
{
    size_t separators = 0;
    for (char c : params)
        separators += c == ';';
    *erasesAll = false;
    switch (final) {
    case 'H':
        return separators <= 1;
    case 'C':
        return separators == 0;
    case 's':
    case 'u':
        return params.empty();
    case 'J': {
        if (separators != 0)
            return false;
        unsigned value = 0; // stuck at 3 once above 2
        for (char c : params)
            value = std::min(value * 10 + static_cast<unsigned>(c - '0'), 3u);
        *erasesAll = value == 2;
        return value <= 2;
    }
    case 'm':
        return true;
    default:
        return false;
    }
}

// A colour sequence's parameters without the ";37;40" the translator adds
// after each reset (an empty or all-zero parameter that is no argument of
// 38 or 48); aborts where one is missing. Written apart from the
// translator's code, as DriverSequence is.
std::string WithoutAddedGrey(const std::string& params)
{
    std::string kept;
    int arguments = 0; // after 38 or 48: -1 until 5 or 2, then how many follow
    size_t start = 0;
    while (start <= params.size()) {
        size_t end = params.find(';', start);
        if (end == std::string::npos)
            end = params.size();
        std::string param = params.substr(start, end - start);
        if (!kept.empty() || start > 0)
            kept += ';';
        kept += param;
        bool reset = arguments == 0 && param.find_first_not_of('0') == std::string::npos;
        if (arguments == -1)
            arguments = param == "5" ? 1 : param == "2" ? 3 : 0;
        else if (arguments > 0)
            --arguments;
        else if (param == "38" || param == "48")
            arguments = -1;
        start = end + 1;
        if (reset) {
            if (params.compare(end, 6, ";37;40") != 0)
                FuzzFail("a colour reset is not followed by the console's light grey on black");
            start = end + 7;
        }
    }
    return kept;
}

// Checks the controls of `s` and returns `s` without the cursor homes that
// follow each erase of the whole display and without the light grey on
// black after each colour reset; aborts on a control that must not reach
// the terminal.
std::string WithoutAddedHomes(const std::string& s)
{
    std::string rest;
    for (size_t i = 0; i < s.size(); ++i) {
        uint8_t b = static_cast<uint8_t>(s[i]);
        if (b == 0x7F || (b < 0x20 && b != 0x07 && b != 0x08 && b != 0x09 && b != 0x0A && b != 0x0D && b != 0x1B))
            FuzzFail("a control the console drew as a glyph reached the terminal");
        if (b != 0x1B) {
            rest += s[i];
            continue;
        }
        if (i + 1 >= s.size() || s[i + 1] != '[')
            FuzzFail("an ESC that starts no sequence reached the terminal");
        size_t j = i + 2;
        while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';'))
            ++j;
        bool erasesAll = false;
        if (j >= s.size() || !DriverSequence(s.substr(i + 2, j - i - 2), s[j], &erasesAll))
            FuzzFail("a sequence the console did not know reached the terminal");
        if (s[j] == 'm')
            rest += "\x1b[" + WithoutAddedGrey(s.substr(i + 2, j - i - 2)) + "m";
        else
            rest += s.substr(i, j + 1 - i);
        i = j;
        if (erasesAll) {
            if (s.compare(i + 1, 3, "\x1b[H") != 0)
                FuzzFail("an erase of the whole display is not followed by a cursor home");
            i += 3;
        }
    }
    return rest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    unsigned cut = data[0];
    const uint8_t* bytes = data + 1;
    size_t count = size - 1;

    Cp437Translator whole;
    std::string wholeOut;
    TranslatorFeed(whole, bytes, count, wholeOut);
    TranslatorFlush(whole, wholeOut);

    Cp437Translator pieces;
    std::string piecesOut;
    size_t at = 0;
    for (unsigned step = 1; at < count; ++step) {
        size_t take = 1 + (cut * step + step * step) % 7;
        if (take > count - at)
            take = count - at;
        TranslatorFeed(pieces, bytes + at, take, piecesOut);
        at += take;
    }
    TranslatorFlush(pieces, piecesOut);

    if (piecesOut != wholeOut)
        FuzzFail("cutting the input into writes changed the output");
    if (Utf8Length(wholeOut) == SIZE_MAX)
        FuzzFail("the output is not valid UTF-8");
    if (Utf8Length(WithoutAddedHomes(wholeOut)) != count)
        FuzzFail("an input byte was lost or doubled");
    return 0;
}
