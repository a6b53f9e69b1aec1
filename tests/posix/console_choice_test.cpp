// The choice of local screen: each case runs the console in a child process
// of its own, with the environment and the kind of standard output it names,
// and looks at what arrives.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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

struct ChoiceCase {
    const char* What;
    Sink Output;
    std::vector<std::string> Env; // the child's whole environment
    enum { Translated, Raw, Nothing } Expect;
};

// What the door writes: a clear, a box corner, a title set that must not
// act, and an echoed ESC left unfinished at the end of the run; cut inside
// the clear, as the 255-byte pieces are. A translated screen is drawn to the
// end and gets its attributes reset.
const std::vector<std::string> kWrites = {E + "[", "2J\xDA" + E + "]0;x\a"};
const uint8_t kEchoed = 0x1B;
const std::string kRaw = E + "[2J\xDA" + E + "]0;x\a" + E;
const std::string kTranslated = E + "[2J" + E + "[H┌←]0;x\a←" + E + "[0m";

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

// Runs the writes in a child whose standard output is `sink`; returns what
// came out, the end mark taken off.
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
    pid_t pid = fork();
    if (pid == 0) {
        clearenv();
        for (const std::string& entry : c.Env)
            putenv(const_cast<char*>(entry.c_str()));
        dup2(writeEnd, 1);
        for (const std::string& piece : kWrites) {
            uint16_t taken = 0;
            uint16_t error = ConsoleWrite(reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), &taken);
            if (error != 0 || taken != piece.size())
                _exit(2);
        }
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
    {"auto on a terminal in the C locale", Sink::Pty, {"LANG=C"}, ChoiceCase::Raw},
    {"auto without any locale", Sink::Pty, {}, ChoiceCase::Raw},
    {"LC_ALL outranks LANG", Sink::Pty, {"LANG=C.UTF-8", "LC_ALL=C"}, ChoiceCase::Raw},
    {"a UTF-8 locale that is not installed still names UTF-8", Sink::Pty, {"LANG=xx_YY.UTF-8"}, ChoiceCase::Translated},
    {"auto into a pipe", Sink::Pipe, {"LANG=C.UTF-8"}, ChoiceCase::Raw},
    {"utf8 into a pipe", Sink::Pipe, {"STATDOOR_LOCAL=utf8"}, ChoiceCase::Translated},
    {"raw on a UTF-8 terminal", Sink::Pty, {"LANG=C.UTF-8", "STATDOOR_LOCAL=raw"}, ChoiceCase::Raw},
    {"none", Sink::Pipe, {"LANG=C.UTF-8", "STATDOOR_LOCAL=none"}, ChoiceCase::Nothing},
    {"a stdio line leaves no local screen", Sink::Pipe, {"STATDOOR_COM1=stdio", "STATDOOR_LOCAL=utf8"}, ChoiceCase::Nothing},
};

} // namespace

TEST(ConsoleChoice, SettingLocaleAndOutputPickTheScreen)
{
    for (const ChoiceCase& c : kCases) {
        std::string expected = c.Expect == ChoiceCase::Translated ? kTranslated : c.Expect == ChoiceCase::Raw ? kRaw : "";
        std::string envText;
        for (const std::string& entry : c.Env)
            envText += entry + " ";
        EXPECT_EQ(Escaped(RunChoice(c)), Escaped(expected)) << c.What << " (" << envText << ")";
    }
}
