// A signal that lands between a wait's break check and its poll(): each case
// raises it there, through the platform's hook, in a child process that then
// waits a minute; the signal must end the wait at once.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/dos.h"
#include "platform/posix/posix_internal.h"

namespace {

constexpr int kWaitMs = 60000;         // far longer than the parent waits
constexpr double kBoundSeconds = 10.0; // the parent's patience

int SignalToRaise = 0;

void RaiseOnce()
{
    if (int signal = SignalToRaise) {
        SignalToRaise = 0;
        raise(signal);
    }
}

void EndOnBreak(DosBreak what)
{
    _exit(what == DosBreak::Hangup ? 42 : what == DosBreak::CtrlC ? 43 : 44);
}

double Now()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST(SignalWait, ASignalBetweenTheCheckAndThePollEndsTheWait)
{
    struct Case {
        const char* What;
        int Signal;
        bool OnADescriptor; // a pipe that never gets a byte, or no descriptor at all
        int Exit;           // the child's exit code
    };
    // SIGCONT runs no break: the wait returns as an interrupted poll does
    // (-1, EINTR), so a terminal's modes can be applied again at once.
    const Case kCases[] = {
        {"SIGTERM during the delay", SIGTERM, false, 42},
        {"SIGHUP while waiting for the line", SIGHUP, true, 42},
        {"SIGINT while waiting for the line", SIGINT, true, 43},
        {"SIGQUIT during the delay", SIGQUIT, false, 44},
        {"SIGCONT while waiting for the line", SIGCONT, true, 10},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.What);
        int never[2];
        ASSERT_EQ(pipe(never), 0);
        pid_t child = fork();
        if (child == 0) {
            char name[] = "statdoor";
            char* argv[] = {name, nullptr};
            DosStart(1, argv);
            DosSetBreakHandler(EndOnBreak);
            SignalToRaise = c.Signal;
            PosixBeforeWait = RaiseOnce;
            struct pollfd p {never[0], POLLIN, 0};
            int ready = PosixWaitAny(&p, c.OnADescriptor ? 1 : 0, kWaitMs);
            _exit(ready == -1 && errno == EINTR && PosixContinuedCount() == 1 ? 10 : 1);
        }
        close(never[0]);
        int status = 0;
        double end = Now() + kBoundSeconds;
        while (waitpid(child, &status, WNOHANG) == 0 && Now() < end)
            usleep(5000);
        close(never[1]);
        if (Now() >= end) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "the wait went on past the signal";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.Exit) << "status " << status;
    }
}

} // namespace
