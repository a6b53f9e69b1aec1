// The console translation: CP437 and the ANSI driver's sequences in, what a
// UTF-8 terminal must receive out.
#include <gtest/gtest.h>

#include <algorithm>
#include <iconv.h>
#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "platform/posix/posix_internal.h"
#include "tests/test_escape.h"

namespace {

// Joined with + and not written inside the literals, because a hex escape takes every hex digit
// that follows: "\x1bc" would be one oversized escape, where E + "c" is ESC and the letter c.
const std::string E = "\x1b";


// Feeds the bytes in pieces cut at `cuts` (ascending offsets), then flushes.
std::string Translate(const std::string& bytes, const std::vector<size_t>& cuts = {}, bool flush = true)
{
    // A translator of its own for each call, so a sequence left half read by one case cannot leak
    // into the next.
    Cp437Translator translator;
    std::string out;
    size_t start = 0;
    // Takes the offset where the piece ends, not its length, and moves start there. Cuts {3} on
    // eight bytes feed 0 to 3, then 3 to 8. The offsets must ascend, since end - start is unsigned
    // and would wrap to a huge length.
    auto feed = [&](size_t end) {
        TranslatorFeed(translator, reinterpret_cast<const uint8_t*>(bytes.data()) + start, end - start, out);
        start = end;
    };
    for (size_t cut : cuts)
        feed(cut);
    // The piece after the last cut; with no cuts it is the whole input.
    feed(bytes.size());
    // A sequence still open at the end stays inside the translator until this call draws it: ESC
    // [1;3 comes out as "←[1;3" only here.
    if (flush)
        TranslatorFlush(translator, out);
    return out;
}

// Out is compared whole, so it must also spell out what the translator adds: the ESC [H after an
// erase of everything and the 37;40 after a reset.
struct TranslateCase {
    const char* What;
    std::string In;
    std::string Out;
};

// Each row also runs through the split test, so it must hold wherever its input is cut. In the
// colour rows 37;40 stands directly behind the reset, so that colours later in the same sequence
// still win, and an empty parameter counts as 0. In 38;5;0;48;2;0;0;0;0 the first zero is a
// palette index and the next three are a colour's parts; only the last one resets and gets 37;40.
const TranslateCase kCases[] = {
    // Characters, CP437.
    {"ASCII", "Hello 42", "Hello 42"},
    {"umlaut of the fatal message", "m\x81ssen", "müssen"},
    {"box drawing", "\xDA\xC4\xC2\xBF\xB3\xC0\xC1\xD9", "┌─┬┐│└┴┘"},
    {"blocks and shades", "\xB0\xB1\xB2\xDB\xDC\xDD\xDE\xDF\xFE", "░▒▓█▄▌▐▀■"},
    {"bytes 80h-9Fh are letters, not C1 controls", "\x80\x90\x9B\x9C\x9D\x9F", "ÇÉ¢£¥ƒ"},
    {"FFh is a no-break space", "\xFF", "\u00A0"},
    // Controls: five act, the rest are drawn.
    {"CR LF BS HT BEL act", "a\r\nb\bc\td\a", "a\r\nb\bc\td\a"},
    {"other controls are glyphs", std::string("\x00\x01\x02\x0B\x0C\x0E\x1A\x1C\x1F\x7F", 10), " ☺☻♂♀♫→∟▼⌂"},
    {"a lone ESC", E + "x", "←x"},
    // The driver's sequences pass.
    {"cursor position", E + "[12;1H" + E + "[H" + E + "[0;0H" + E + "[;5H", E + "[12;1H" + E + "[H" + E + "[0;0H" + E + "[;5H"},
    {"cursor forward", E + "[7C" + E + "[C", E + "[7C" + E + "[C"},
    {"save and restore", E + "[s" + E + "[u", E + "[s" + E + "[u"},
    {"erase below", E + "[J" + E + "[0J" + E + "[1J", E + "[J" + E + "[0J" + E + "[1J"},
    {"erase all homes", E + "[40m" + E + "[2J" + "x", E + "[40m" + E + "[2J" + E + "[H" + "x"},
    {"erase all with a leading zero homes", E + "[02J", E + "[02J" + E + "[H"},
    {"the clear of the door", E + "[J" + E + "[2J", E + "[J" + E + "[2J" + E + "[H"},
    // A reset means the DOS console's light grey on black, which a modern
    // terminal's own reset is not.
    {"colour attributes", E + "[0;1;34;44m" + E + "[m" + E + "[38;5;196m",
     E + "[0;37;40;1;34;44m" + E + "[;37;40m" + E + "[38;5;196m"},
    {"every reset among the parameters", E + "[1;0;33m" + E + "[;5m" + E + "[00m" + E + "[10m",
     E + "[1;0;37;40;33m" + E + "[;37;40;5m" + E + "[00;37;40m" + E + "[10m"},
    {"a colour index 0 is no reset", E + "[38;5;0;48;2;0;0;0;0m", E + "[38;5;0;48;2;0;0;0;0;37;40m"},
    // Everything else is drawn, never executed.
    {"OSC title set", E + "]0;x\a", "←]0;x\a"},
    {"OSC clipboard", E + "]52;c;aGk=" + E + "\\", "←]52;c;aGk=←\\"},
    {"alternate screen", E + "[?1049h", "←[?1049h"},
    {"DCS", E + "Pq#0" + E + "\\", "←Pq#0←\\"},
    {"full reset", E + "c", "←c"},
    {"charset switch", E + "(0", "←(0"},
    {"erase scrollback", E + "[3J", "←[3J"},
    {"erase with two parameters", E + "[0;2J", "←[0;2J"},
    {"erase line", E + "[2K", "←[2K"},
    {"cursor up", E + "[A", "←[A"},
    {"status report, which answers into the keyboard", E + "[6n", "←[6n"},
    {"window operation", E + "[8;50;200t", "←[8;50;200t"},
    {"scroll region", E + "[1;5r", "←[1;5r"},
    {"position with three parameters", E + "[1;2;3H", "←[1;2;3H"},
    {"forward with two parameters", E + "[1;2C", "←[1;2C"},
    {"save with a parameter", E + "[1s", "←[1s"},
    {"colon sub-parameters", E + "[4:3m", "←[4:3m"},
    {"a control inside a sequence", E + "[1\r2m", "←[1\r2m"},
    {"a CP437 byte inside a sequence", E + "[1\xDBm", "←[1█m"},
    {"ESC ends an unfinished sequence", E + E + "[m", "←" + E + "[;37;40m"},
    {"ESC inside CSI starts over", E + "[" + E + "[2J", "←[" + E + "[2J" + E + "[H"},
    {"ESC after parameters starts over", E + "[12" + E + "[s", "←[12" + E + "[s"},
    {"unfinished at the end is drawn", E + "[1;3", "←[1;3"},
    // The longest sequence held is 32 bytes: 30 parameter bytes.
    {"longest colour sequence passes", E + "[" + std::string(30, '1') + "m", E + "[" + std::string(30, '1') + "m"},
    {"one longer is text", E + "[" + std::string(31, '1') + "m", "←[" + std::string(31, '1') + "m"},
};

} // namespace

TEST(ConsoleTranslate, Table)
{
    for (const TranslateCase& c : kCases) {
        std::string out = Translate(c.In);
        EXPECT_EQ(Escaped(out), Escaped(c.Out)) << c.What << "\n  in: " << Escaped(c.In);
    }
}

// Every cut of a sequence, and a feed of one byte at a time, must give what
// the whole did: the screen goes out in 255-byte pieces.
TEST(ConsoleTranslate, SplitWritesGiveTheSameOutput)
{
    for (const TranslateCase& c : kCases) {
        // From 1 to size - 1, so that both pieces hold at least one byte. A one-byte input has no
        // such cut.
        for (size_t cut = 1; cut < c.In.size(); ++cut) {
            // The flush comes only after the second piece, so a sequence cut in the middle must be
            // carried over from the first feed, or its beginning would be drawn as text.
            std::string out = Translate(c.In, {cut});
            EXPECT_EQ(Escaped(out), Escaped(c.Out)) << c.What << " cut at " << cut << "\n  in: " << Escaped(c.In);
        }
        std::vector<size_t> every;
        // For n bytes these are n - 1 cuts, which make n feeds; the last byte goes in with the
        // final feed of Translate.
        for (size_t i = 1; i < c.In.size(); ++i)
            every.push_back(i);
        EXPECT_EQ(Escaped(Translate(c.In, every)), Escaped(c.Out)) << c.What << " byte by byte";
    }
}

// Feeds the translator directly, because the output has to be looked at between two writes and
// Translate returns only what stands there after the last one.
TEST(ConsoleTranslate, HeldSequenceWaitsForTheNextWrite)
{
    Cp437Translator translator;
    std::string out;
    std::string first = "ab" + E + "[2";
    TranslatorFeed(translator, reinterpret_cast<const uint8_t*>(first.data()), first.size(), out);
    // ESC [2 may still become an erase that passes or a sequence that is drawn, so none of its
    // bytes may go out yet. The text in front of it must not wait.
    EXPECT_EQ(Escaped(out), "ab");
    TranslatorFeed(translator, reinterpret_cast<const uint8_t*>("J"), 1, out);
    // Feeding appends to out, so "ab" is still there. The J completes the held bytes, which now go
    // out together with the added home.
    EXPECT_EQ(Escaped(out), Escaped("ab" + E + "[2J" + E + "[H"));
}

// The characters (20h-7Eh, 80h-FFh) are CP437 as the C library's iconv
// converts it: the built-in table is the same one.
TEST(ConsoleTranslate, CharactersAreCp437AsIconvConvertsIt)
{
    // The target encoding comes first, the source second.
    iconv_t cd = iconv_open("UTF-8", "CP437");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << "the C library knows no CP437";
    for (int b = 0x20; b < 0x100; ++b) {
        // iconv gives a control character here, while the translator draws ⌂. The bytes below 20h
        // stay out of the loop because there, too, the translator draws glyphs or lets a control
        // act.
        if (b == 0x7F)
            continue;
        char in = static_cast<char>(b);
        // iconv advances both pointers and counts down both lengths, so all four are set anew for
        // each byte.
        char* inPtr = &in;
        size_t inLeft = 1;
        char converted[8];
        char* outPtr = converted;
        size_t outLeft = sizeof converted;
        ASSERT_NE(iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft), static_cast<size_t>(-1)) << "byte " << b;
        // What iconv left free gives the length: DBh becomes the three bytes E2 96 88, outLeft
        // falls from 8 to 5, and 8 - 5 = 3.
        std::string expected(converted, sizeof converted - outLeft);
        EXPECT_EQ(Escaped(Translate(std::string(1, in))), Escaped(expected)) << "byte " << b;
    }
    iconv_close(cd);
}

// Each byte alone draws a character of its own, none of them a control the
// terminal acts on, a C1 control or a replacement character.
TEST(ConsoleTranslate, EveryByteIsOneDistinctSafeCharacter)
{
    // From the drawn character to the byte that first gave it, so that a clash can name both
    // bytes.
    std::map<std::string, int> seen;
    for (int b = 0; b < 256; ++b) {
        std::string in(1, static_cast<char>(b));
        // ESC alone is held as a possible sequence, and the flush in Translate turns it into ←.
        std::string out = Translate(in);
        // The five controls that act must come through unchanged; they would fail the checks on
        // the code point below.
        if (b == 0x07 || b == 0x08 || b == 0x09 || b == 0x0A || b == 0x0D) {
            EXPECT_EQ(out, in);
            continue;
        }
        ASSERT_FALSE(out.empty()) << "byte " << b;
        unsigned char lead = static_cast<unsigned char>(out[0]);
        // The UTF-8 lead byte tells the length, and the output must be exactly that long, which
        // rules out a second character behind the first.
        size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        ASSERT_EQ(out.size(), length) << "byte " << b << ": " << Escaped(out);
        char32_t point = length == 1 ? lead : length == 2 ? (lead & 0x1F) : (lead & 0x0F);
        for (size_t i = 1; i < length; ++i) {
            unsigned char next = static_cast<unsigned char>(out[i]);
            ASSERT_EQ(next & 0xC0, 0x80) << "byte " << b << ": " << Escaped(out);
            // Each following byte adds six bits. For E2 96 88 the lead leaves 2, then 2 << 6 | 16h
            // is 96h, and 96h << 6 | 08h is 2588h, the full block.
            point = point << 6 | (next & 0x3F);
        }
        EXPECT_GE(point, 0x20u) << "byte " << b;
        EXPECT_FALSE(point >= 0x7F && point <= 0x9F) << "byte " << b << " gives U+" << std::hex << static_cast<uint32_t>(point);
        EXPECT_NE(point, 0xFFFDu) << "byte " << b;
        // 00h is drawn as a space, as 20h is, so it is left out of the comparison. FFh may stay
        // in: its no-break space is another character.
        if (b != 0x00) {
            // emplace keeps an entry that is already there, so it->second is the earlier byte.
            auto [it, fresh] = seen.emplace(out, b);
            EXPECT_TRUE(fresh) << "bytes " << it->second << " and " << b << " both draw " << out;
        }
    }
}

// Whatever the bytes, every ESC that reaches the terminal begins one of the
// driver's sequences.
TEST(ConsoleTranslate, RandomBytesNeverGetAnotherSequenceThrough)
{
    // A fixed seed makes the same inputs in every run, so a failure can be repeated.
    std::mt19937 random(4711);
    // ESC, [ and ; are repeated so that sequences come up often. Among the rest are final letters
    // that pass, such as H and m, and characters that must turn a sequence into text, such as K
    // and ?.
    const std::string alphabet = E + E + E + "[[[;;0123456789HCsuJmK?]P\\\a\r\xDB\x9B";
    for (int round = 0; round < 200; ++round) {
        std::string in;
        for (int i = 0; i < 400; ++i)
            in += random() % 8 == 0 ? static_cast<char>(random() % 256) : alphabet[random() % alphabet.size()];
        // The cut lies between 0 and 399; at 0 the first feed is empty.
        std::string out = Translate(in, {static_cast<size_t>(random() % in.size())});
        for (size_t at = out.find('\x1b'); at != std::string::npos; at = out.find('\x1b', at + 1)) {
            size_t end = at + 2;
            ASSERT_LT(at + 1, out.size()) << Escaped(in);
            ASSERT_EQ(out[at + 1], '[') << Escaped(out.substr(at, 12)) << "\n  in: " << Escaped(in);
            std::string params;
            // Collects digits and semicolons; whatever stops the loop is taken as the final letter
            // and judged below.
            while (end < out.size() && ((out[end] >= '0' && out[end] <= '9') || out[end] == ';'))
                params += out[end++];
            // Parameters that run to the end of the output would be an open sequence, which the
            // terminal would complete with whatever is written next.
            ASSERT_LT(end, out.size()) << Escaped(in);
            char final = out[end];
            size_t separators = std::count(params.begin(), params.end(), ';');
            // Colours take any number of parameters, a position two at most, forward and erase
            // one, save and restore none. For an erase, the empty check comes before stoul, which
            // throws on an empty string, and nine digits fit even a 32-bit unsigned long, so a
            // long number cannot throw either.
            bool passes = final == 'm' || (final == 'H' && separators <= 1) || (final == 'C' && separators == 0) ||
                ((final == 's' || final == 'u') && params.empty()) ||
                (final == 'J' && separators == 0 && (params.empty() || std::stoul(params.substr(0, 9)) <= 2));
            EXPECT_TRUE(passes) << Escaped(out.substr(at, end + 1 - at)) << "\n  in: " << Escaped(in);
            // ESC, [ and 30 parameter bytes are the 32 that can be held; the final letter makes
            // 33.
            EXPECT_LE(end + 1 - at, 33u) << Escaped(in);
        }
    }
}
