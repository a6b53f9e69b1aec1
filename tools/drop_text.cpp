// Drop-record fields as text: option names, screen gaps and ranges of the
// field table's rows, number parsing and the CP437 character set the door's
// terminals use.
#include "tools/drop_text.h"

#include <charconv>

#include "app/screen_values.h"

namespace {

// Unicode characters of CP437 80h-FFh.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one UTF-8 character at text[*at], moving *at past it. Returns
// false for a malformed, overlong or surrogate sequence.
bool Utf8Next(std::string_view text, size_t* at, char32_t* c)
{
    uint8_t lead = static_cast<uint8_t>(text[*at]);
    int extra = 0;
    char32_t value = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1, value = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, value = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, value = lead & 0x07, least = 0x10000;
    } else {
        return false;
    }
    if (*at + extra >= text.size())
        return false;
    for (int i = 1; i <= extra; ++i) {
        uint8_t next = static_cast<uint8_t>(text[*at + i]);
        if ((next & 0xC0) != 0x80)
            return false;
        value = value << 6 | (next & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return false;
    *at += extra + 1;
    *c = value;
    return true;
}

} // namespace

std::string FieldOption(const DropField& field)
{
    std::string option;
    for (const char* c = field.Name; *c != '\0'; ++c) {
        bool upper = *c >= 'A' && *c <= 'Z';
        if (upper && c != field.Name && c[-1] >= 'a' && c[-1] <= 'z')
            option += '-';
        option += upper ? static_cast<char>(*c - 'A' + 'a') : *c;
    }
    return option;
}

const DropField* DropFieldByOption(std::string_view option)
{
    for (const DropField& field : kDropFields)
        if (option == FieldOption(field))
            return &field;
    return nullptr;
}

int FieldScreenCells(const DropField& field)
{
    const ScreenValue* value = ScreenValueOf(field.Member);
    return value ? value->Cells : 0;
}

int64_t FieldKindMin(FieldKind kind)
{
    switch (kind) {
    case FieldKind::Integer: return INT16_MIN;
    case FieldKind::Long: return INT32_MIN;
    default: return 0;
    }
}

int64_t FieldKindMax(FieldKind kind)
{
    switch (kind) {
    case FieldKind::Word: return UINT16_MAX;
    case FieldKind::Byte: return UINT8_MAX;
    case FieldKind::Integer: return INT16_MAX;
    case FieldKind::Long: return INT32_MAX;
    default: return 0;
    }
}

std::string FieldKindRange(FieldKind kind)
{
    if (kind == FieldKind::Text)
        return "a text";
    return std::to_string(FieldKindMin(kind)) + " to " + std::to_string(FieldKindMax(kind));
}

std::string FieldKindText(FieldKind kind)
{
    switch (kind) {
    case FieldKind::Text: return "a text";
    case FieldKind::Word: return "a word (" + FieldKindRange(kind) + ")";
    case FieldKind::Byte: return "a byte (" + FieldKindRange(kind) + ")";
    case FieldKind::Integer: return "an integer (" + FieldKindRange(kind) + ")";
    case FieldKind::Long: return "a long (" + FieldKindRange(kind) + ")";
    }
    return "";
}

NumberResult ParseNumber(std::string_view text, int64_t min, int64_t max, int64_t* value)
{
    const char* first = text.data();
    const char* last = text.data() + text.size();
    bool negative = !text.empty() && text[0] == '-';
    if (text.size() == (negative ? 1u : 0u))
        return NumberResult::Bad;
    for (size_t i = negative ? 1 : 0; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return NumberResult::Bad;
    int64_t parsed = 0;
    auto [end, error] = std::from_chars(first, last, parsed);
    if (error == std::errc::result_out_of_range)
        return NumberResult::Range;
    if (error != std::errc() || end != last)
        return NumberResult::Bad;
    if (parsed < min || parsed > max)
        return NumberResult::Range;
    *value = parsed;
    return NumberResult::Ok;
}

char32_t Cp437Char(uint8_t byte)
{
    return byte < 0x80 ? byte : kCp437High[byte - 0x80];
}

std::string ShowText(std::string_view bytes)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : bytes) {
        uint8_t byte = static_cast<uint8_t>(ch);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += ch;
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += ch;
        } else if (byte >= 0x80 && byte < 0xFF) {
            AppendUtf8(out, Cp437Char(byte));
        } else {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

bool Utf8ToCp437(std::string_view utf8, std::string* cp437, std::string* why)
{
    std::string out;
    size_t at = 0;
    while (at < utf8.size()) {
        size_t start = at;
        char32_t c = 0;
        if (!Utf8Next(utf8, &at, &c)) {
            *why = "byte " + std::to_string(start + 1) + " is not valid UTF-8";
            return false;
        }
        if (c < 0x20 || c == 0x7F) {
            *why = "character " + std::to_string(out.size() + 1) + " is a control character";
            return false;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        int found = -1;
        for (int i = 0; i < 128 && found < 0; ++i)
            if (kCp437High[i] == c)
                found = i;
        if (found < 0) {
            std::string glyph(utf8.substr(start, at - start));
            *why = "character " + std::to_string(out.size() + 1) + " (" + glyph + ") has no CP437 form";
            return false;
        }
        out += static_cast<char>(0x80 + found);
    }
    *cp437 = out;
    return true;
}

std::string SafeMessage(std::string_view text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t at = 0; at < text.size();) {
        uint8_t lead = static_cast<uint8_t>(text[at]);
        size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                      : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
        bool whole = length > 0 && at + length <= text.size();
        for (size_t i = 1; whole && i < length; ++i)
            whole = (static_cast<uint8_t>(text[at + i]) & 0xC0) == 0x80;
        bool control = lead < 0x20 || lead == 0x7F ||
                       (lead == 0xC2 && whole && static_cast<uint8_t>(text[at + 1]) < 0xA0);
        if (!whole || control) {
            for (size_t i = 0; i < (whole ? length : 1); ++i) {
                uint8_t byte = static_cast<uint8_t>(text[at + i]);
                out += "\\x";
                out += kHex[byte >> 4];
                out += kHex[byte & 0x0F];
            }
            at += whole ? length : 1;
            continue;
        }
        out.append(text.substr(at, length));
        at += length;
    }
    return out;
}
