// The choice of local screen: each case runs the console in a child process
// of its own, with the environment and the kind of standard output it names,
// and looks at what arrives.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "platform/posix/posix_internal.h"
#include "tests/test_escape.h"

namespace {

const std::string E = "\x1b";
const std::string kEndMark = "#end#";


enum class Sink { Pty, Pipe };

// With a line set to stdio: what the call shows of its kind, after the
// first write (as a remote call's 04h comes after the start-up colour).
enum class Call { Unknown, Remote, Local };

struct ChoiceCase {
    const char* What;
    Sink Output;
    std::vector<std::string> Env; // the child's whole environment
    enum { Translated, Latin1, Raw, Nothing } Expect;
    Call Shows = Call::Unknown;
    const std::vector<std::string>* Writes = nullptr; // in place of kWrites and the echo
};

// What the door writes: a clear, a box corner, a title set that must not
// act, and an echoed ESC left unfinished at the end of the run; cut inside
// the clear, as the 255-byte pieces are. A translated screen is drawn to the
// end, gets its attributes reset and the cursor at the start of a line.
const std::vector<std::string> kWrites = {E + "[", "2J\xDA" + E + "]0;x\a"};
const uint8_t kEchoed = 0x1B;
const std::string kRaw = E + "[2J\xDA" + E + "]0;x\a" + E;
const std::string kTranslated = E + "[2J" + E + "[H┌←]0;x\a←" + E + "[0m\r\n";
// The same through iconv into ISO-8859-1, with its transliterations.
const std::string kLatin1 = E + "[2J" + E + "[H+<-]0;x\a<-" + E + "[0m\r\n";

// Reads until `mark` or end of input, 20 s at most.
std::string ReadUntilMark(int fd, const std::string& mark)
{
    std::string got;
    for (int waited = 0; waited < 20000 && (mark.empty() || got.find(mark) == std::string::npos);) {
        struct pollfd p {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            waited += 100;
            continue;
        }
        char buffer[512];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

// A directory of locales for LOCPATH, made once with localedef from the C
// library's sources and removed at the end: a Latin-1 one, and an EBCDIC
// one (which localedef writes only when forced, as it is no superset of
// ASCII).
struct LocaleDirectory {
    std::string Path;
    ~LocaleDirectory()
    {
        if (!Path.empty())
            std::filesystem::remove_all(Path);
    }
};

const std::string& TestLocales()
{
    static const LocaleDirectory made = [] {
        char path[] = "/tmp/statdoor-locales-XXXXXX";
        LocaleDirectory directory{mkdtemp(path) ? path : ""};
        EXPECT_FALSE(directory.Path.empty());
        for (const char* command : {"localedef -i en_US -f ISO-8859-1 '%s/xx_YY.ISO-8859-1'",
                                    "localedef -c --no-warnings=ascii -i en_US -f IBM037 '%s/xx_YY.IBM037'"}) {
            char line[512];
            std::snprintf(line, sizeof line, command, directory.Path.c_str());
            EXPECT_EQ(std::system(line), 0) << line;
        }
        return directory;
    }();
    return made.Path;
}

// Runs the writes in a child whose standard output is `sink`; returns what
// came out, the end mark taken off. An environment entry "LOCPATH" is the
// test's own locales.
std::string RunChoice(const ChoiceCase& c)
{
    int readEnd = -1, writeEnd = -1;
    if (c.Output == Sink::Pty) {
        readEnd = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(readEnd);
        unlockpt(readEnd);
        writeEnd = open(ptsname(readEnd), O_RDWR | O_NOCTTY);
        struct termios raw;
        tcgetattr(writeEnd, &raw);
        cfmakeraw(&raw);
        tcsetattr(writeEnd, TCSANOW, &raw);
    } else {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        readEnd = fds[0];
        writeEnd = fds[1];
    }
    std::vector<std::string> env = c.Env;
    for (std::string& entry : env)
        if (entry == "LOCPATH")
            entry = "LOCPATH=" + TestLocales();
    pid_t pid = fork();
    if (pid == 0) {
        clearenv();
        for (std::string& entry : env)
            putenv(entry.data());
        dup2(writeEnd, 1);
        const std::vector<std::string>& writes = c.Writes ? *c.Writes : kWrites;
        for (const std::string& piece : writes) {
            uint16_t taken = 0;
            uint16_t error = ConsoleWrite(reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), &taken);
            if (error != 0 || taken != piece.size())
                _exit(2);
            if (&piece == &writes.front() && c.Shows != Call::Unknown)
                ConsoleSettleStdio(c.Shows == Call::Remote);
        }
        if (!c.Writes)
            ConsoleEcho(kEchoed);
        ConsoleFinish();
        uint16_t taken = 0;
        ConsoleWrite(reinterpret_cast<const uint8_t*>(kEndMark.data()), kEndMark.size(), &taken);
        _exit(0);
    }
    // The pty stays open here, so its output is read to the mark; the pipe
    // is read to its end.
    if (c.Output == Sink::Pipe)
        close(writeEnd);
    std::string got = ReadUntilMark(readEnd, c.Output == Sink::Pty ? kEndMark : "");
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.What << ": the child failed";
    close(readEnd);
    if (c.Output == Sink::Pty)
        close(writeEnd);
    size_t mark = got.rfind(kEndMark);
    if (mark != std::string::npos)
        got.erase(mark);
    return got;
}

const ChoiceCase kCases[] = {
    {"auto on a UTF-8 terminal", Sink::Pty, {"LANG=C.UTF-8"}, ChoiceCase::Translated},
    {"unset is auto", Sink::Pty, {"LC_ALL=C.UTF-8", "STATDOOR_LOCAL=auto"}, ChoiceCase::Translated},
    // On a terminal auto never lets foreign sequences through.
    {"auto on a terminal in the C locale", Sink::Pty, {"LANG=C"}, ChoiceCase::Translated},
    {"auto on a terminal in the POSIX locale", Sink::Pty, {"LC_ALL=POSIX"}, ChoiceCase::Translated},
    {"auto without any locale", Sink::Pty, {}, ChoiceCase::Translated},
    {"auto in a Latin-1 locale", Sink::Pty, {"LOCPATH", "LANG=xx_YY.ISO-8859-1"}, ChoiceCase::Latin1},
    {"a locale name without a charset", Sink::Pty, {"LANG=xx_YY"}, ChoiceCase::Translated},
    {"LC_ALL outranks LANG", Sink::Pty, {"LOCPATH", "LANG=C.UTF-8", "LC_ALL=xx_YY.ISO-8859-1"}, ChoiceCase::Latin1},
    {"a UTF-8 locale that is not installed still names UTF-8", Sink::Pty, {"LANG=xx_YY.UTF-8"}, ChoiceCase::Translated},
    // Charsets no terminal speaks for the console's sequences: each counts
    // as UTF-8, and every escape sequence leaves as its ASCII bytes. A
    // locale that is not installed vouches for nothing, whatever its name.
    {"a Latin-1 locale that is not installed", Sink::Pty, {"LANG=xx_YY.ISO-8859-1"}, ChoiceCase::Translated},
    {"a UTF-16 locale name", Sink::Pty, {"LANG=en_US.UTF-16"}, ChoiceCase::Translated},
    {"a UTF-32 locale name", Sink::Pty, {"LC_ALL=xx_YY.UTF-32"}, ChoiceCase::Translated},
    {"a UCS-2 locale name", Sink::Pty, {"LC_CTYPE=xx_YY.UCS-2"}, ChoiceCase::Translated},
    {"a UTF-7 locale name", Sink::Pty, {"LANG=xx_YY.UTF-7"}, ChoiceCase::Translated},
    {"an EBCDIC locale name", Sink::Pty, {"LANG=xx_YY.IBM037"}, ChoiceCase::Translated},
    {"an installed EBCDIC locale", Sink::Pty, {"LOCPATH", "LANG=xx_YY.IBM037"}, ChoiceCase::Translated},
    {"a charset nobody has", Sink::Pty, {"LANG=xx_YY.NO-SUCH-CHARSET"}, ChoiceCase::Translated},
    {"utf8 is UTF-8 whatever the locale", Sink::Pty, {"LANG=xx_YY.ISO-8859-1", "STATDOOR_LOCAL=utf8"}, ChoiceCase::Translated},
    {"auto into a pipe", Sink::Pipe, {"LANG=C.UTF-8"}, ChoiceCase::Raw},
    {"utf8 into a pipe", Sink::Pipe, {"STATDOOR_LOCAL=utf8"}, ChoiceCase::Translated},
    {"raw on a UTF-8 terminal", Sink::Pty, {"LANG=C.UTF-8", "STATDOOR_LOCAL=raw"}, ChoiceCase::Raw},
    {"none", Sink::Pipe, {"LANG=C.UTF-8", "STATDOOR_LOCAL=none"}, ChoiceCase::Nothing},
    // A stdio line: no local screen in a remote call, and nothing of what
    // was written before the call showed its kind.
    {"a stdio line in a remote call", Sink::Pipe, {"STATDOOR_COM1=stdio", "STATDOOR_LOCAL=utf8"}, ChoiceCase::Nothing, Call::Remote},
    {"a stdio line in a local call", Sink::Pipe, {"STATDOOR_COM3=stdio", "STATDOOR_LOCAL=utf8"}, ChoiceCase::Translated, Call::Local},
    {"a stdio line in a local call on a terminal", Sink::Pty, {"STATDOOR_COM1=stdio", "LANG=C.UTF-8"}, ChoiceCase::Translated, Call::Local},
    {"a stdio line whose call never showed its kind", Sink::Pipe, {"STATDOOR_COM1=stdio"}, ChoiceCase::Raw},
};

} // namespace

TEST(ConsoleChoice, SettingLocaleAndOutputPickTheScreen)
{
    for (const ChoiceCase& c : kCases) {
        std::string expected = c.Expect == ChoiceCase::Translated ? kTranslated
            : c.Expect == ChoiceCase::Latin1                      ? kLatin1
            : c.Expect == ChoiceCase::Raw                         ? kRaw
                                                                  : "";
        std::string envText;
        for (const std::string& entry : c.Env)
            envText += entry + " ";
        EXPECT_EQ(Escaped(RunChoice(c)), Escaped(expected)) << c.What << " (" << envText << ")";
    }
}

// The shell's prompt after a translated screen starts a line of its own: a
// line break is added only where the door left the cursor inside a line.
TEST(ConsoleChoice, TranslatedScreenEndsAtTheStartOfALine)
{
    const std::vector<std::string> endsInLine = {"\x1b[23;33HPress Return !" + E + "[0;37m"};
    const std::vector<std::string> endsAtLineStart = {"message\r\n" + E + "[0;37m", E + "[J"};
    const std::vector<std::string> cursorMoved = {"x\r\n" + E + "[5C"};
    struct Case {
        const char* What;
        const std::vector<std::string>& Writes;
        std::string Expect;
    } cases[] = {
        // The door's reset is the console's light grey on black; the last
        // reset gives the shell the terminal's own colours.
        {"after the prompt", endsInLine, "\x1b[23;33HPress Return !" + E + "[0;37;40;37m" + E + "[0m\r\n"},
        {"after a fatal message", endsAtLineStart, "message\r\n" + E + "[0;37;40;37m" + endsAtLineStart[1] + E + "[0m"},
        {"after a cursor move", cursorMoved, cursorMoved[0] + E + "[0m\r\n"},
    };
    for (const Case& c : cases) {
        ChoiceCase run{c.What, Sink::Pipe, {"STATDOOR_LOCAL=utf8"}, ChoiceCase::Translated, Call::Unknown, &c.Writes};
        EXPECT_EQ(Escaped(RunChoice(run)), Escaped(c.Expect)) << c.What;
    }
    // A raw screen gets nothing added.
    ChoiceCase raw{"raw", Sink::Pipe, {"STATDOOR_LOCAL=raw"}, ChoiceCase::Raw, Call::Unknown, &endsInLine};
    EXPECT_EQ(Escaped(RunChoice(raw)), Escaped(endsInLine[0]));
}
