// The local keyboard: a terminal in raw mode for the run and back after it,
// pipe bytes as keys, and no spinning once no key can come. Each case runs
// the keyboard in a child process of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "platform/dos.h"
#include "platform/posix/posix_internal.h"

namespace {

// Reads one line of the child's report, 20 s at most; empty at its end.
std::string ReportLine(int fd)
{
    std::string line;
    for (int waited = 0; waited < 20000;) {
        struct pollfd p {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            waited += 100;
            continue;
        }
        char c;
        if (read(fd, &c, 1) != 1 || c == '\n')
            break;
        line += c;
    }
    return line;
}

void Report(int fd, const std::string& line)
{
    std::string text = line + "\n";
    if (write(fd, text.data(), text.size()) < 0)
        _exit(3);
}

bool SameSettings(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
        std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

int g_reportFd = -1;

// The break handler of the idle cases: reports the break and the CPU time
// the child used, then ends.
void ReportBreak(DosBreak what)
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    char line[64];
    std::snprintf(line, sizeof line, "%s %.3f", what == DosBreak::CtrlC ? "ctrl-c" : "hangup", cpu);
    Report(g_reportFd, line);
    _exit(0);
}

} // namespace

// A terminal on standard input: raw for the run, every key as it is typed,
// Return as 13, the suspend and quit keys as plain keys, the interrupt key
// still a signal; and its settings exactly back afterwards.
TEST(KeyboardRaw, TerminalIsRawForTheRunAndRestoredAfter)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    std::string slavePath = ptsname(master);
    int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    struct termios before;
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_TRUE(before.c_lflag & ICANON) << "a fresh pty is expected in line mode";
    int report[2];
    ASSERT_EQ(pipe(report), 0);

    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        // The pty becomes the child's controlling terminal, the child its
        // foreground job, as a door started from a shell is.
        setsid();
        int tty = open(slavePath.c_str(), O_RDWR);
        ioctl(tty, TIOCSCTTY, 0);
        dup2(tty, 0);
        clearenv();
        KeyboardStart();
        Report(report[1], "started");
        std::string keys;
        for (int i = 0; i < 4; ++i)
            keys += std::to_string(KeyboardRead()) + " ";
        Report(report[1], keys);
        KeyboardRestore();
        KeyboardRestore();
        Report(report[1], "restored");
        _exit(0);
    }
    close(report[1]);
    ASSERT_EQ(ReportLine(report[0]), "started");
    struct termios during;
    ASSERT_EQ(tcgetattr(slave, &during), 0);
    EXPECT_FALSE(during.c_lflag & ICANON);
    EXPECT_FALSE(during.c_lflag & ECHO);
    EXPECT_FALSE(during.c_iflag & ICRNL);
    EXPECT_TRUE(during.c_lflag & ISIG);
    EXPECT_EQ(during.c_cc[VINTR], before.c_cc[VINTR]);

    // Return, Ctrl-Z, Ctrl-\ and a letter, with no line end after them.
    ASSERT_EQ(write(master, "\r\x1a\x1cq", 4), 4);
    EXPECT_EQ(ReportLine(report[0]), "13 26 28 113 ");
    EXPECT_EQ(ReportLine(report[0]), "restored");
    struct termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_TRUE(SameSettings(before, after));

    // Nothing was echoed to the terminal.
    struct pollfd p {master, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(report[0]);
    close(slave);
    close(master);
}

// Pipe bytes are keys; at the pipe's end, or from /dev/null, no key arrives
// and a wait for one sleeps until a break (SIGTERM here) ends it. The cases
// run side by side, so their waits take one wait's time.
TEST(KeyboardRaw, EndedInputGivesNoKeyAndDoesNotSpin)
{
    struct Case {
        const char* What;
        bool DevNull;
        std::string Bytes;
        std::string Keys;
    } cases[] = {
        {"a pipe that ends", false, "a\r", "97 13 "},
        {"an empty pipe", false, "", ""},
        {"/dev/null", true, "", ""},
    };
    struct Child {
        pid_t Pid = -1;
        int Report = -1; // the child's reports
    } children[std::size(cases)];
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        int input[2], report[2];
        ASSERT_EQ(pipe(input), 0);
        ASSERT_EQ(pipe(report), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(report[0]);
            close(input[1]);
            int in = c.DevNull ? open("/dev/null", O_RDONLY) : input[0];
            dup2(in, 0);
            clearenv();
            g_reportFd = report[1];
            char name[] = "keyboard";
            char* argv[] = {name, nullptr};
            DosStart(1, argv);
            DosSetBreakHandler(ReportBreak);
            std::string keys;
            for (size_t i = 0; i < c.Bytes.size(); ++i)
                keys += std::to_string(KeyboardRead()) + " ";
            Report(report[1], keys + (KeyboardPoll() ? "key" : "none"));
            KeyboardRead();
            Report(report[1], "returned");
            _exit(0);
        }
        close(input[0]);
        close(report[1]);
        ASSERT_EQ(write(input[1], c.Bytes.data(), c.Bytes.size()), static_cast<ssize_t>(c.Bytes.size()));
        close(input[1]);
        EXPECT_EQ(ReportLine(report[0]), c.Keys + "none") << c.What;
        children[i] = {pid, report[0]};
    }
    // Each child is now waiting for a key that cannot come.
    uint64_t untilMs = PosixNowMs() + 1500;
    for (size_t i = 0; i < std::size(cases); ++i) {
        struct pollfd p {children[i].Report, POLLIN, 0};
        uint64_t nowMs = PosixNowMs();
        EXPECT_EQ(poll(&p, 1, nowMs < untilMs ? static_cast<int>(untilMs - nowMs) : 0), 0) << cases[i].What << ": the wait ended without a break";
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        auto [pid, report] = children[i];
        kill(pid, SIGTERM);
        std::string line = ReportLine(report);
        double cpu = 1;
        EXPECT_EQ(std::sscanf(line.c_str(), "hangup %lf", &cpu), 1) << c.What << ": " << line;
        EXPECT_LT(cpu, 0.5) << c.What << ": CPU seconds used while waiting";
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.What;
        close(report);
    }
}
