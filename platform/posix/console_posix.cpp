// The local screen: the door's standard output, shown the way the DOS console
// with its ANSI driver showed it, or passed on raw, or discarded.
//
// STATDOOR_LOCAL picks the screen:
//   auto (or unset)  on a terminal: translate (console_translate.cpp) into
//                    the locale's character set as setlocale loads it; the
//                    C and POSIX locales, none at all, one not installed,
//                    and a charset that does not keep ASCII as it is
//                    (UTF-16, UTF-32, UTF-7, EBCDIC) count as UTF-8.
//                    Elsewhere (a pipe, a file): raw
//   utf8             always translate, into UTF-8
//   raw              the bytes unchanged, for a CP437 terminal or a file;
//                    the only choice that lets any sequence through
//   none             discard
//
// A line set to `stdio` shares standard output with the local screen. In a
// remote call on that line the output is the caller's line and there is no
// local screen; in a local call, or a remote one on another line, the
// output is the local screen as above. The screen holds its bytes until the
// call-order rule (platform/dos.h) tells which (ConsoleSettleStdio); the end
// of the run with nothing settled (a fatal message before the drop file was
// read, a break) writes what is held.
//
// The screen's bytes go to standard output through screen_posix.cpp, which
// holds them until the door waits.
#include <cerrno>
#include <clocale>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <strings.h>
#include <unistd.h>

#include "platform/posix/posix_internal.h"

namespace {

enum class LocalScreen {
    Raw,       // bytes pass unchanged
    Translate, // CP437 and the ANSI driver on a terminal, in Charset
    Discard,   // no local screen
    Held,      // a stdio line's call has not shown its kind yet: bytes kept in Held
};

struct ConsoleState {
    bool Chosen = false;                 // Mode has been picked
    LocalScreen Mode = LocalScreen::Raw; // what standard output gets
    Cp437Translator Translator;          // state carried from write to write
    iconv_t Encoder = reinterpret_cast<iconv_t>(-1); // UTF-8 into the terminal's charset; -1 for UTF-8
    bool LineStart = true;               // the translated screen's cursor is at a line's start
    std::string Held;                    // the bytes of LocalScreen::Held
} Console;

// True when `name` names UTF-8, as a locale's codeset or its name's suffix.
bool ConsoleNamesUtf8(const char* name)
{
    return strcasestr(name, "UTF-8") != nullptr || strcasestr(name, "UTF8") != nullptr;
}

// The character set of the user's locale as the C library loads it, "" for
// UTF-8; the program's own locale is put back. A locale that is not
// installed says nothing the library can vouch for (its name may claim a
// charset no terminal speaks): UTF-8, as for C and POSIX.
std::string ConsoleLocaleCharset()
{
    // The name of the locale in charge says UTF-8 (or C or POSIX, or none
    // is set: the same here) in nearly every call: then no locale needs
    // loading to learn it.
    std::string named;
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"})
        if (named.empty())
            named = PosixSetting(variable);
    if (named.empty() || named == "C" || named == "POSIX" || ConsoleNamesUtf8(named.c_str()))
        return "";
    const char* current = setlocale(LC_CTYPE, nullptr);
    std::string saved = current ? current : "C";
    std::string charset;
    if (const char* name = setlocale(LC_CTYPE, "")) {
        std::string locale = name;
        const char* codeset = nl_langinfo(CODESET);
        if (locale != "C" && locale != "POSIX" && !ConsoleNamesUtf8(codeset))
            charset = codeset;
    }
    setlocale(LC_CTYPE, saved.c_str());
    return charset;
}

// True when `encoder` writes each ASCII character as that one byte, as the
// console's sequences and the terminal's need: not so for UTF-16, UTF-32,
// UTF-7 or EBCDIC, whose escape sequences would not be sequences.
bool ConsoleKeepsAscii(iconv_t encoder)
{
    char ascii[128];
    for (size_t i = 0; i < sizeof ascii; ++i)
        ascii[i] = static_cast<char>(i);
    char encoded[sizeof ascii * 8];
    char* in = ascii;
    size_t inLeft = sizeof ascii;
    char* out = encoded;
    size_t outLeft = sizeof encoded;
    bool whole = iconv(encoder, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1) &&
                 iconv(encoder, nullptr, nullptr, &out, &outLeft) != static_cast<size_t>(-1);
    iconv(encoder, nullptr, nullptr, nullptr, nullptr);
    return whole && static_cast<size_t>(out - encoded) == sizeof ascii &&
           std::memcmp(encoded, ascii, sizeof ascii) == 0;
}

// A translated screen in `charset` ("" for UTF-8). A charset iconv does not
// know, or one that does not keep ASCII as it is, gets UTF-8.
void ConsoleTranslateInto(const std::string& charset)
{
    Console.Mode = LocalScreen::Translate;
    if (charset.empty())
        return;
    iconv_t encoder = iconv_open((charset + "//TRANSLIT").c_str(), "UTF-8");
    if (encoder == reinterpret_cast<iconv_t>(-1))
        return;
    if (ConsoleKeepsAscii(encoder))
        Console.Encoder = encoder;
    else
        iconv_close(encoder);
}

// Picks the local screen from the setting and the kind of standard output.
void ConsoleChooseScreen()
{
    std::string setting = PosixSetting("STATDOOR_LOCAL");
    if (strcasecmp(setting.c_str(), "none") == 0)
        Console.Mode = LocalScreen::Discard;
    else if (strcasecmp(setting.c_str(), "raw") == 0)
        Console.Mode = LocalScreen::Raw;
    else if (strcasecmp(setting.c_str(), "utf8") == 0 || strcasecmp(setting.c_str(), "utf-8") == 0)
        ConsoleTranslateInto("");
    else if (isatty(1)) // auto, unset or unknown
        ConsoleTranslateInto(ConsoleLocaleCharset());
    else
        Console.Mode = LocalScreen::Raw;
}

// Picks the local screen once, at the first use.
void ConsoleChoose()
{
    if (Console.Chosen)
        return;
    Console.Chosen = true;
    if (AnyLineSettingIsStdio())
        Console.Mode = LocalScreen::Held;
    else
        ConsoleChooseScreen();
}

// The translator's UTF-8 text in the terminal's character set. ASCII, and
// so every escape sequence, stays the same bytes; each run of other
// characters goes through iconv and back to its initial shift state. Whole
// characters come in, as the translator writes each glyph at once; one the
// charset lacks (and has no transliteration for) becomes '?'.
void ConsoleEncode(std::string& text)
{
    if (Console.Encoder == reinterpret_cast<iconv_t>(-1))
        return;
    std::string converted;
    char buffer[256];
    size_t at = 0;
    while (at < text.size()) {
        size_t run = at;
        while (run < text.size() && static_cast<uint8_t>(text[run]) >= 0x80)
            ++run;
        if (run == at) {
            while (run < text.size() && static_cast<uint8_t>(text[run]) < 0x80)
                ++run;
            converted.append(text, at, run - at);
            at = run;
            continue;
        }
        char* in = text.data() + at;
        size_t inLeft = run - at;
        for (bool flushed = false; !flushed;) {
            char* out = buffer;
            size_t outLeft = sizeof buffer;
            size_t rc = inLeft > 0 ? iconv(Console.Encoder, &in, &inLeft, &out, &outLeft)
                                   : iconv(Console.Encoder, nullptr, nullptr, &out, &outLeft);
            converted.append(buffer, static_cast<size_t>(out - buffer));
            if (rc != static_cast<size_t>(-1)) {
                flushed = inLeft == 0 && out == buffer;
                continue;
            }
            if (errno == E2BIG)
                continue;
            if (errno != EILSEQ) {
                iconv(Console.Encoder, nullptr, nullptr, nullptr, nullptr);
                break;
            }
            converted += '?';
            do {
                ++in;
                --inLeft;
            } while (inLeft > 0 && (static_cast<uint8_t>(*in) & 0xC0) == 0x80);
        }
        at = run;
    }
    text.swap(converted);
}

// Follows the translated output to know whether the cursor stands at the
// start of a line: CR and LF put it there, a character or a cursor move
// takes it away, colours and erasures leave it.
void ConsoleFollowCursor(const std::string& out)
{
    for (size_t i = 0; i < out.size(); ++i) {
        uint8_t b = static_cast<uint8_t>(out[i]);
        if (b == '\r' || b == '\n') {
            Console.LineStart = true;
        } else if (b == 0x1B && i + 1 < out.size() && out[i + 1] == '[') {
            size_t end = i + 2;
            while (end < out.size() && ((out[end] >= '0' && out[end] <= '9') || out[end] == ';'))
                ++end;
            if (end < out.size() && out[end] != 'm' && out[end] != 'J')
                Console.LineStart = false;
            i = end;
        } else if (b != 0x07) {
            Console.LineStart = false;
        }
    }
}

} // namespace

// DOS 4400h on handle 1 asks this: a screen that writes nothing (none, a
// stdio line's remote call, or bytes held until the call's kind shows)
// counts as a device.
bool ConsoleDiscards()
{
    ConsoleChoose();
    return Console.Mode == LocalScreen::Discard || Console.Mode == LocalScreen::Held;
}

bool ConsoleTakesAll = false;

// DOS 40h on handle 1: the console device.
uint16_t ConsoleWrite(const uint8_t* bytes, size_t count, uint16_t* transferred)
{
    ConsoleChoose();
    size_t done = 0;
    uint16_t error = 0;
    switch (Console.Mode) {
    case LocalScreen::Discard:
        done = count;
        break;
    case LocalScreen::Held:
        Console.Held.append(reinterpret_cast<const char*>(bytes), count);
        done = count;
        break;
    case LocalScreen::Raw:
        error = ScreenPut(bytes, count);
        done = error == 0 ? count : 0;
        break;
    case LocalScreen::Translate: {
        std::string out;
        TranslatorFeed(Console.Translator, bytes, count, out);
        ConsoleFollowCursor(out);
        ConsoleEncode(out);
        error = ScreenPut(reinterpret_cast<const uint8_t*>(out.data()), out.size());
        // The bytes of a held sequence count as taken.
        done = error == 0 ? count : 0;
        break;
    }
    }
    *transferred = static_cast<uint16_t>(done);
    // A screen chosen for good (a stdio line's held screen is not yet)
    // that drops everything stays so to the end of the run.
    ConsoleTakesAll = error == 0 && (Console.Mode == LocalScreen::Discard ||
                                     (Console.Mode != LocalScreen::Held && ScreenTakesAll()));
    return error;
}

// FOSSIL 13h: the local echo of a character, the same way as the screen.
void ConsoleEcho(uint8_t ch)
{
    uint16_t transferred = 0;
    ConsoleWrite(&ch, 1, &transferred);
}

void ConsoleSettleStdio(bool stdioIsCaller)
{
    ConsoleChoose();
    if (Console.Mode != LocalScreen::Held)
        return;
    std::string held;
    held.swap(Console.Held);
    if (stdioIsCaller) {
        Console.Mode = LocalScreen::Discard;
        return;
    }
    ConsoleChooseScreen();
    // What cannot be written now fails again at the door's next write,
    // which reports it.
    uint16_t transferred = 0;
    ConsoleWrite(reinterpret_cast<const uint8_t*>(held.data()), held.size(), &transferred);
}

// One of the ending steps: the terminal is handed back to the shell.
void ConsoleFinish()
{
    // A stdio line that never saw its call's kind: what was held (a fatal
    // message) is shown.
    if (Console.Chosen && Console.Mode == LocalScreen::Held)
        ConsoleSettleStdio(false);
    if (Console.Chosen && Console.Mode == LocalScreen::Translate) {
        std::string out;
        TranslatorFlush(Console.Translator, out);
        ConsoleFollowCursor(out);
        // The door leaves the DOS console in its last colour; a shell on a
        // modern terminal gets its own colours back, and its prompt a line of
        // its own below the door's last one, not inside the screen.
        out += "\x1b[0m";
        if (!Console.LineStart)
            out += "\r\n";
        ConsoleEncode(out);
        ScreenPut(reinterpret_cast<const uint8_t*>(out.data()), out.size());
    }
    ScreenDrain(false);
}
