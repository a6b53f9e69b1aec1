// Bytes as C-style escapes, for failure messages.
#include "tests/test_escape.h"

#include <cstdio>

// Translates byte by byte; 0x07, for one, becomes \x07. The loop variable is unsigned so that
// bytes from 0x80 up print as two hex digits, not as negative numbers.
std::string Escaped(std::string_view bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c == 0x1B)
            out += "\\e";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

