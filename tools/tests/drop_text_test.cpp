// Field values as text: decimal numbers with their ranges, the CP437 table,
// and the escaping that keeps `show` safe on a terminal.
#include <gtest/gtest.h>

#include <iconv.h>

#include "tools/drop_text.h"

namespace {

// Runs tables of sample values through the number parser, the CP437 conversions and the field
// accessors, naming the failing row in each table's messages. Escaped prints raw bytes for those
// messages without calling ShowText, so a fault in ShowText cannot garble its own report. The
// conversions lean on each other: Cp437Char is held against iconv, ShowText against fixed strings,
// and Utf8ToCp437 must then turn ShowText's output back into the byte it came from. The last test
// fills a record through the field table, encodes and decodes it in both layouts, and walks the
// same table again to compare.
std::string Escaped(std::string_view bytes)
{
    std::string out;
    // Exactly a backslash, an x, two digits and the closing NUL; two digits are enough because c
    // is unsigned.
    char hex[5];
    // Read as unsigned char: a signed 0x81 would widen to a negative int and print as FFFFFF81.
    for (unsigned char c : bytes) {
        // The backslash is escaped too, so a real 1Bh byte and the four typed characters \x1B come
        // out differently.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

struct NumberCase {
    std::string_view text;
    FieldKind kind;
    NumberResult result;
    // Compared for Ok rows alone; the 0 in Range and Bad rows is a filler.
    int64_t value;
};

// Limits stand beside the first value past them, such as 65535 and 65536 for a word. The 23-digit
// number overflows int64_t as well and must still be Range, not Bad or a wrapped value. "007" is
// 7: a leading zero does not mean octal.
constexpr NumberCase kNumberCases[] = {
    {"0", FieldKind::Word, NumberResult::Ok, 0},
    {"65535", FieldKind::Word, NumberResult::Ok, 65535},
    {"65536", FieldKind::Word, NumberResult::Range, 0},
    {"-1", FieldKind::Word, NumberResult::Range, 0},
    {"255", FieldKind::Byte, NumberResult::Ok, 255},
    {"256", FieldKind::Byte, NumberResult::Range, 0},
    {"-32768", FieldKind::Integer, NumberResult::Ok, -32768},
    {"32767", FieldKind::Integer, NumberResult::Ok, 32767},
    {"32768", FieldKind::Integer, NumberResult::Range, 0},
    {"-32769", FieldKind::Integer, NumberResult::Range, 0},
    {"2147483647", FieldKind::Long, NumberResult::Ok, 2147483647},
    {"-2147483648", FieldKind::Long, NumberResult::Ok, -2147483648LL},
    {"2147483648", FieldKind::Long, NumberResult::Range, 0},
    {"99999999999999999999999", FieldKind::Long, NumberResult::Range, 0},
    {"007", FieldKind::Word, NumberResult::Ok, 7},
    {"", FieldKind::Word, NumberResult::Bad, 0},
    {"-", FieldKind::Integer, NumberResult::Bad, 0},
    {"+5", FieldKind::Word, NumberResult::Bad, 0},
    {" 5", FieldKind::Word, NumberResult::Bad, 0},
    {"5 ", FieldKind::Word, NumberResult::Bad, 0},
    {"0x10", FieldKind::Word, NumberResult::Bad, 0},
    {"1e3", FieldKind::Word, NumberResult::Bad, 0},
    {"--5", FieldKind::Integer, NumberResult::Bad, 0},
};

TEST(DropTextTest, NumbersAreDecimalAndRangeChecked)
{
    for (const NumberCase& c : kNumberCases) {
        // No row expects -999, so a parser that reports Ok without storing a value fails the
        // comparison below.
        int64_t value = -999;
        NumberResult result = ParseNumber(c.text, FieldKindMin(c.kind), FieldKindMax(c.kind), &value);
        EXPECT_EQ(result, c.result) << "text \"" << c.text << "\" as " << FieldKindText(c.kind);
        if (c.result == NumberResult::Ok) {
            EXPECT_EQ(value, c.value) << "text \"" << c.text << "\"";
        }
    }
}

// The hand-written table must agree with the C library's CP437 converter.
TEST(DropTextTest, Cp437TableMatchesIconv)
{
    // The LE form writes no byte order mark, so the four output bytes are the character itself,
    // readable as a char32_t on a little-endian machine.
    iconv_t cd = iconv_open("UTF-32LE", "CP437");
    // iconv_open reports failure as -1 cast to the handle type, not as null.
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << "glibc has no CP437 converter";
    // The counter is an int because a uint8_t would wrap from FFh to 0 and the loop would not end.
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        char in = static_cast<char>(byte);
        char32_t out = 0;
        char* inPtr = &in;
        char* outPtr = reinterpret_cast<char*>(&out);
        // iconv moves both pointers and counts both sizes down, so they are set up afresh for each
        // byte.
        size_t inLeft = 1, outLeft = sizeof out;
        ASSERT_NE(iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft), static_cast<size_t>(-1)) << "byte " << byte;
        EXPECT_EQ(static_cast<uint32_t>(Cp437Char(static_cast<uint8_t>(byte))), static_cast<uint32_t>(out))
            << "CP437 byte 0x" << std::hex << byte;
    }
    iconv_close(cd);
}

struct ShowCase {
    std::string_view bytes;
    std::string_view shown;
};

// A string_view made from a plain literal stops at the first NUL, which is why the row that starts
// with one states its length of 4.
const ShowCase kShowCases[] = {
    {"Mara", "Mara"},
    {"", ""},
    {"J\x81rgen", "J\xC3\xBCrgen"},                // ü
    {"\xB0\xDB", "\xE2\x96\x91\xE2\x96\x88"},      // ░ █
    {"a\x1b[2Jb", "a\\x1B[2Jb"},                    // an escape sequence stays harmless
    {std::string_view("\0\r\n\x7f", 4), "\\x00\\x0D\\x0A\\x7F"},
    {"\xFF", "\\xFF"},                              // the blank CP437 FFh would be invisible
    {"say \"hi\" \\o/", "say \\\"hi\\\" \\\\o/"},
};

TEST(DropTextTest, ShowTextEscapesWhatATerminalWouldObey)
{
    for (const ShowCase& c : kShowCases)
        EXPECT_EQ(ShowText(c.bytes), c.shown) << "bytes \"" << Escaped(c.bytes) << "\"";
}

TEST(DropTextTest, Utf8ToCp437RoundTripsEveryHighByte)
{
    // Stops before FFh: ShowText writes that byte as the four characters \xFF, which cannot come
    // back as one byte.
    for (int byte = 0x80; byte < 0xFF; ++byte) {
        std::string cp437(1, static_cast<char>(byte));
        std::string back, why;
        ASSERT_TRUE(Utf8ToCp437(ShowText(cp437), &back, &why)) << "byte " << byte << ": " << why;
        EXPECT_EQ(back, cp437) << "byte " << byte;
    }
}

struct Utf8Case {
    std::string_view utf8;
    bool ok;
    // Compared when ok is true; refused rows leave it empty.
    std::string_view cp437;
};

// The overlong row C0 AF carries the bits of 2Fh, the slash, in two bytes where one is enough. ED
// A0 80 would decode to D800h, the first surrogate.
const Utf8Case kUtf8Cases[] = {
    {"Plain 123", true, "Plain 123"},
    {"J\xC3\xBCrgen", true, "J\x81rgen"},
    {"\xC3\xBC\xC3", false, ""},          // cut in the middle of a character
    {"\xC0\xAF", false, ""},              // overlong "/"
    {"\xED\xA0\x80", false, ""},          // a surrogate
    {"\xE2\x82\xAC", false, ""},          // € has no CP437 form
    {"tab\there", false, ""},             // control characters are refused
    {"\xF0\x9F\x98\x80", false, ""},      // an emoji
};

TEST(DropTextTest, Utf8ToCp437RefusesWhatCp437CannotHold)
{
    for (const Utf8Case& c : kUtf8Cases) {
        // The preset text makes an accepted row fail if nothing was written to out.
        std::string out = "untouched", why;
        bool ok = Utf8ToCp437(c.utf8, &out, &why);
        EXPECT_EQ(ok, c.ok) << "utf8 \"" << Escaped(c.utf8) << "\" why: " << why;
        if (c.ok)
            EXPECT_EQ(Escaped(out), Escaped(c.cp437));
        else
            EXPECT_FALSE(why.empty());
    }
}

TEST(DropTextTest, FieldTableCoversTheRecordInOrder)
{
    // Every field once, in the order of their offsets, each readable back
    // through the number or text accessors after an encode and decode.
    for (const DropLayout* layout : {&kLongLayout, &kShortLayout}) {
        DropRecord record;
        int64_t seed = 1;
        for (const DropField& field : kDropFields) {
            // Numbers get their kind's maximum less a running seed: the first numeric field max -
            // 1, the next max - 2. Two fields of one kind that changed places would therefore
            // show, and so would a lost high byte.
            if (field.Kind == FieldKind::Text)
                FieldText(record, field) = field.Name;
            else
                SetFieldNumber(record, field, FieldKindMax(field.Kind) - seed++);
        }
        std::vector<uint8_t> bytes(layout->RecordSize, 0);
        DropEncode(record, *layout, bytes.data());
        DropRecord back = DropDecode(bytes.data(), *layout);
        size_t previous = 0;
        // The second walk restarts the seed and takes the fields in the same order, so it works
        // out the same numbers again.
        seed = 1;
        for (const DropField& field : kDropFields) {
            // Offset is a pointer to a member of DropLayout, which lets one field table serve both
            // layouts. The comparison allows equality because previous starts at 0, where a first
            // field may lie.
            EXPECT_GE(layout->*field.Offset, previous) << field.Name << " in " << layout->Name;
            previous = layout->*field.Offset;
            if (field.Kind == FieldKind::Text)
                EXPECT_EQ(FieldText(back, field), field.Name) << layout->Name;
            else
                EXPECT_EQ(FieldNumber(back, field), FieldKindMax(field.Kind) - seed++) << field.Name;
        }
    }
}

} // namespace
