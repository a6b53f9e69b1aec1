// The terminals and lines a door shares with its host: a signal that ends
// the door puts every setting and descriptor flag back first; a console that
// is not the controlling terminal is the door's own; a door in the
// background never reads its terminal and is never stopped by it.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "tests/e2e/harness.h"
#include "tests/expected_bytes.h"

namespace {

const int kEndingSignals[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};

// A pty whose door side is in line mode, as a host's terminal is.
Pty LineModePty()
{
    Pty pty = OpenPty();
    struct termios t;
    tcgetattr(pty.Slave, &t);
    t.c_iflag |= ICRNL;
    t.c_oflag |= OPOST | ONLCR;
    t.c_lflag |= ICANON | ECHO | ISIG;
    tcsetattr(pty.Slave, TCSANOW, &t);
    return pty;
}

bool SameSettings(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
        std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

// Signals whose default action dumps core leave none behind.
void NoCoreFiles()
{
    struct rlimit none {0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

// The door in a session of its own, with no controlling terminal: a host
// daemon that hands it a tty it never made controlling.
void NoControllingTerminal()
{
    setsid();
}

// The door as a background job of a shell: a session whose leader (standing
// in for the shell, in front on the pty at descriptor 0) forks the door into
// a process group of its own, waits for it and ends as it ended. SIGTERM to
// the leader is passed on to the door; SIGUSR1 to the leader gives the
// door's group the terminal, as `fg` does for a job that is running (no
// SIGCONT comes with it).
pid_t g_backgroundDoor = -1;
void PassOnTerm(int)
{
    kill(g_backgroundDoor, SIGTERM);
}
void BringToFront(int)
{
    tcsetpgrp(0, g_backgroundDoor);
}
void BackgroundJob()
{
    setsid();
    ioctl(0, TIOCSCTTY, 0);
    pid_t door = fork();
    if (door == 0) {
        setpgid(0, 0);
        return; // on to the exec
    }
    g_backgroundDoor = door;
    setpgid(door, door);
    signal(SIGTERM, PassOnTerm);
    signal(SIGUSR1, BringToFront);
    int status = 0;
    while (waitpid(door, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// Starts the door with a local-call record on the pty's door side as its
// standard input and output, `setup` run in it before the exec; waits for
// the prompt.
DoorProcess StartLocalOnPty(const Pty& pty, void (*setup)(), std::string* screen)
{
    std::string nodeDir = NodeDir(LocalSampleRecord());
    DoorRun run;
    run.Args = {"1"};
    run.Env = BaseEnv({"KELPSTACK=" + nodeDir});
    run.StdinFd = run.StdoutFd = pty.Slave;
    run.ChildSetup = setup;
    DoorProcess process = DoorStart(run);
    *screen = ReadUntil(pty.Master, kPromptEnd, 15000);
    return process;
}

} // namespace

// A line shared with the host (stdio or fd:N on a tty) is raw and
// non-blocking during the call; each signal that ends the door puts both
// back before the door ends by that signal.
TEST(SharedLine, SignalsThatEndTheDoorPutTheLineBackFirst)
{
    for (std::string kind : {"stdio", "fd:5"}) {
        for (int signal : kEndingSignals) {
            std::string what = kind + ", " + strsignal(signal);
            std::string nodeDir = NodeDir(SampleRecord());
            Pty pty = LineModePty();
            struct termios before;
            ASSERT_EQ(tcgetattr(pty.Slave, &before), 0);
            int flagsBefore = fcntl(pty.Slave, F_GETFL);
            ASSERT_FALSE(flagsBefore & O_NONBLOCK);
            DoorRun run;
            run.Args = {"1"};
            run.Cwd = nodeDir;
            run.Env = BaseEnv({"KELPSTACK=" + nodeDir, "STATDOOR_COM1=" + kind});
            if (kind == "stdio")
                run.StdinFd = run.StdoutFd = pty.Slave;
            else
                run.Fds = {{5, pty.Slave}};
            run.ChildSetup = NoCoreFiles;
            DoorProcess process = DoorStart(run);
            std::string caller = ReadUntil(pty.Master, kPromptEnd, 15000);
            ASSERT_NE(caller.find(kPromptEnd), std::string::npos) << what;
            // Raw and non-blocking now: the driver's settings on the host's
            // own descriptor.
            struct termios during;
            ASSERT_EQ(tcgetattr(pty.Slave, &during), 0);
            EXPECT_FALSE(during.c_lflag & ICANON) << what;
            EXPECT_TRUE(fcntl(pty.Slave, F_GETFL) & O_NONBLOCK) << what;
            ASSERT_EQ(kill(process.Pid, signal), 0);
            DoorResult r = DoorWait(process);
            EXPECT_EQ(r.Signal, signal) << what << " (exit code " << r.ExitCode << ")";
            struct termios after;
            ASSERT_EQ(tcgetattr(pty.Slave, &after), 0);
            EXPECT_TRUE(SameSettings(before, after)) << what << ": the line stays raw";
            EXPECT_EQ(fcntl(pty.Slave, F_GETFL), flagsBefore) << what << ": O_NONBLOCK stays on";
            close(pty.Master);
            close(pty.Slave);
        }
    }
}

// A console that is not the controlling terminal has no foreground group
// for the door: it is the door's own, raw for the call, and Return ends it.
TEST(LocalConsole, TerminalThatIsNotTheControllingOneIsTheDoorsOwn)
{
    Pty pty = LineModePty();
    struct termios before;
    ASSERT_EQ(tcgetattr(pty.Slave, &before), 0);
    std::string screen;
    DoorProcess process = StartLocalOnPty(pty, NoControllingTerminal, &screen);
    ASSERT_NE(screen.find(kPromptEnd), std::string::npos);
    struct termios during;
    ASSERT_EQ(tcgetattr(pty.Slave, &during), 0);
    EXPECT_FALSE(during.c_lflag & (ICANON | ECHO));
    EXPECT_FALSE(during.c_iflag & ICRNL);
    PressReturnUntil(pty.Master, "\r", kFinalColour, 15000);
    DoorResult r = DoorWait(process);
    EXPECT_EQ(r.ExitCode, 0) << "Return was not taken";
    struct termios after;
    ASSERT_EQ(tcgetattr(pty.Slave, &after), 0);
    EXPECT_TRUE(SameSettings(before, after));
    close(pty.Master);
    close(pty.Slave);
}

// A door in the background of its controlling terminal draws its screen
// (SIGTTOU does not stop it, with tostop set or not), leaves what is typed
// there to the job in front (SIGTTIN does not stop it either: it never
// reads) and leaves the terminal's settings alone.
TEST(LocalConsole, DoorInTheBackgroundNeverReadsOrStops)
{
    // One door with tostop and one without, side by side on terminals of
    // their own, so that one wait serves both.
    struct Console {
        std::string What;
        Pty Terminal;
        struct termios Settings {};
        DoorProcess Process;
    } consoles[2];
    for (bool tostop : {false, true}) {
        Console& console = consoles[tostop];
        console.What = tostop ? "tostop" : "-tostop";
        console.Terminal = LineModePty();
        struct termios& t = console.Settings;
        ASSERT_EQ(tcgetattr(console.Terminal.Slave, &t), 0);
        if (tostop)
            t.c_lflag |= TOSTOP;
        ASSERT_EQ(tcsetattr(console.Terminal.Slave, TCSANOW, &t), 0);
        std::string screen;
        console.Process = StartLocalOnPty(console.Terminal, BackgroundJob, &screen);
        EXPECT_NE(screen.find(kPromptEnd), std::string::npos) << console.What << ": stopped before its screen";
        WriteAll(console.Terminal.Master, "x\r");
    }
    // Time for a door that reads to take the line, or to be stopped by it.
    usleep(1500 * 1000);
    for (Console& console : consoles) {
        const std::string& what = console.What;
        int waiting = 0;
        ASSERT_EQ(ioctl(console.Terminal.Slave, FIONREAD, &waiting), 0);
        EXPECT_EQ(waiting, 2) << what << ": the door read the terminal";
        struct termios during;
        ASSERT_EQ(tcgetattr(console.Terminal.Slave, &during), 0);
        EXPECT_TRUE(SameSettings(console.Settings, during)) << what << ": the door changed the terminal";
        // Still running and answering: SIGTERM ends it at once with 0.
        ASSERT_EQ(kill(console.Process.Pid, SIGTERM), 0);
        DoorResult r = DoorWait(console.Process);
        EXPECT_EQ(r.ExitCode, 0) << what;
        close(console.Terminal.Master);
        close(console.Terminal.Slave);
    }
}

// `fg` of a background door that is running gives it the terminal without a
// SIGCONT. The door took its keyboard only after a SIGCONT, so there it stayed
// in line mode: Return read as a line feed, and the sysop could not end the
// call.
TEST(LocalConsole, KeyboardDeadAfterFgOfARunningBackgroundDoor)
{
    Pty pty = LineModePty();
    struct termios before;
    ASSERT_EQ(tcgetattr(pty.Slave, &before), 0);
    std::string screen;
    DoorProcess process = StartLocalOnPty(pty, BackgroundJob, &screen);
    ASSERT_NE(screen.find(kPromptEnd), std::string::npos) << "stopped before its screen";
    ASSERT_EQ(kill(process.Pid, SIGUSR1), 0); // fg
    // Raw once the door has seen it is in front (it looks twice a second).
    bool raw = false;
    for (int i = 0; i < 150 && !raw; ++i) {
        usleep(100 * 1000);
        struct termios now;
        raw = tcgetattr(pty.Slave, &now) == 0 && !(now.c_lflag & ICANON);
    }
    EXPECT_TRUE(raw) << "the door in front left the terminal in line mode";
    WriteAll(pty.Master, "\r");
    DoorResult r = DoorWait(process);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_LT(r.Seconds, 60) << "Return did not end the call";
    struct termios after;
    ASSERT_EQ(tcgetattr(pty.Slave, &after), 0);
    EXPECT_TRUE(SameSettings(before, after)) << "the terminal was not put back";
    close(pty.Master);
    close(pty.Slave);
}
