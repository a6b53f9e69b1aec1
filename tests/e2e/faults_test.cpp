// Faults and bad input end to end: callers who hang up anywhere, callers who
// flood the line, standard output that cannot be written, and drop files of
// every wrong kind. Each run is a real program on a real pty or socket.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <random>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "tests/e2e/harness.h"
#include "tests/expected_bytes.h"
#include "tests/machine_lacks.h"
#include "tests/test_escape.h"

namespace {

const std::string kNoDropFileScreen = kClear + kNoDropFile; // the whole output after kInit

// A door ends within 200 ms of a hang-up; the bound asserted here is looser,
// so that a loaded machine's scheduling hiccup does not fail the test. The
// worst time seen is printed with the result.
constexpr double kHangupBoundSeconds = 0.5;
constexpr int kHangupPoints = 50;
// Each pass of the prompt is one frame and the same 50 ms rest, so hang-ups
// within five passes meet every point of a pass.
constexpr int kPromptSpanMs = 250;

// The program run by these tests; the long door.
std::string DoorProgram()
{
    return STATDOOR_BIN;
}

// A seed for the random points: STATDOOR_FAULT_SEED repeats a run.
uint32_t FaultSeed()
{
    const char* fixed = getenv("STATDOOR_FAULT_SEED");
    return fixed && *fixed ? static_cast<uint32_t>(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
}

// The child becomes a session of its own with standard input, a terminal,
// as its controlling terminal: the door then sees the sysop's console as a
// BBS host's local session gives it.
void OnConsole()
{
    setsid();
    ioctl(0, TIOCSCTTY, 0);
}

// Processes whose session is `session`: what a door would leave behind.
std::vector<pid_t> SessionMembers(pid_t session)
{
    std::vector<pid_t> members;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        std::string stat = ReadFile("/proc/" + std::string(entry->d_name) + "/stat");
        size_t paren = stat.rfind(')');
        if (paren == std::string::npos)
            continue;
        // After the name: state, ppid, pgrp, session.
        char state = 0;
        int ppid = 0, pgrp = 0, sid = 0;
        if (std::sscanf(stat.c_str() + paren + 1, " %c %d %d %d", &state, &ppid, &pgrp, &sid) == 4 && sid == session)
            members.push_back(pid);
    }
    if (proc)
        closedir(proc);
    return members;
}

std::string TermiosText(const struct termios& t)
{
    std::string text = "iflag " + std::to_string(t.c_iflag) + " oflag " + std::to_string(t.c_oflag) + " cflag " +
                       std::to_string(t.c_cflag) + " lflag " + std::to_string(t.c_lflag) + " cc";
    for (cc_t c : t.c_cc)
        text += " " + std::to_string(c);
    return text;
}

// One caller's line: the test's end, the setting, and what the child gets.
struct Line {
    int CallerFd = -1;
    int HeldFd = -1;          // the door's end as the test holds it (a pty's slave, a socket)
    std::string Setting;      // STATDOOR_COM1
    std::vector<std::pair<int, int>> Fds;
    std::string ReturnBytes;
};

Line OpenLine(const std::string& kind)
{
    Line line;
    if (kind == "pty") {
        Pty pty = OpenPty();
        line.CallerFd = pty.Master;
        line.HeldFd = pty.Slave;
        line.Setting = "STATDOOR_COM1=" + pty.SlavePath;
        line.ReturnBytes = "\r";
    } else {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            throw std::runtime_error("socketpair");
        line.CallerFd = pair[0];
        line.HeldFd = pair[1];
        line.Setting = "STATDOOR_COM1=telnet:5";
        line.Fds = {{5, pair[1]}};
        line.ReturnBytes = kTelnetReturn;
    }
    return line;
}

void CloseLine(Line& line)
{
    if (line.CallerFd >= 0)
        close(line.CallerFd);
    if (line.HeldFd >= 0)
        close(line.HeldFd);
    line.CallerFd = line.HeldFd = -1;
}

// The caller's view of telnet output: IAC IAC is one FFh, commands and
// negotiations are taken out.
std::string TelnetData(const std::string& wire)
{
    std::string data;
    for (size_t i = 0; i < wire.size(); ++i) {
        uint8_t b = static_cast<uint8_t>(wire[i]);
        if (b != 0xFF) {
            data += wire[i];
            continue;
        }
        if (i + 1 >= wire.size())
            break;
        uint8_t verb = static_cast<uint8_t>(wire[++i]);
        if (verb == 0xFF)
            data += wire[i];
        else if (verb >= 0xFB && verb <= 0xFE)
            ++i; // the option byte
        else if (verb == 0xFA)
            while (i + 1 < wire.size() && !(static_cast<uint8_t>(wire[i]) == 0xFF && wire[i + 1] == '\xF0'))
                ++i;
    }
    return data;
}

} // namespace

// --- Callers who hang up -----------------------------------------------------

class HangUp : public ::testing::TestWithParam<const char*> {};

TEST_P(HangUp, AtRandomPointsEndsPromptlyCleanlyAndGivesTheConsoleBack)
{
    std::string kind = GetParam();
    uint32_t seed = FaultSeed();
    SCOPED_TRACE("STATDOOR_FAULT_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    std::string dir = NodeDir(SampleRecord());

    // The sysop's console: the door's standard input and controlling
    // terminal, in the settings an interactive shell leaves.
    Pty console = OpenPty();
    int consoleFd = console.Slave;
    ASSERT_GE(consoleFd, 0);
    struct termios sane;
    ASSERT_EQ(tcgetattr(consoleFd, &sane), 0);
    sane.c_iflag |= ICRNL;
    sane.c_oflag |= OPOST | ONLCR;
    sane.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    ASSERT_EQ(tcsetattr(consoleFd, TCSANOW, &sane), 0);
    struct termios before;
    ASSERT_EQ(tcgetattr(consoleFd, &before), 0);

    double worst = 0;
    for (int point = 0; point < kHangupPoints; ++point) {
        // Half the points mid-screen after a random number of bytes, half
        // in the prompt after a random time.
        bool midScreen = rng() % 2 == 0;
        size_t bytes = 1 + rng() % 2900;
        int promptMs = static_cast<int>(rng() % kPromptSpanMs);
        std::string where = kind + (midScreen ? " after " + std::to_string(bytes) + " bytes"
                                              : " " + std::to_string(promptMs) + " ms into the prompt");
        SCOPED_TRACE(where);

        Line line = OpenLine(kind);
        DoorRun run;
        run.Args = {"1"};
        run.Env = BaseEnv({"KELPSTACK=" + dir, line.Setting});
        run.StdinFd = consoleFd;
        run.Fds = line.Fds;
        run.ChildSetup = OnConsole;
        DoorProcess process = DoorStart(run);
        if (kind != "pty") {
            close(line.HeldFd);
            line.HeldFd = -1;
        }
        std::string got;
        if (midScreen) {
            got = ReadCount(line.CallerFd, bytes, 15000);
            EXPECT_EQ(got.size(), bytes);
        } else {
            got = ReadUntil(line.CallerFd, kPromptEnd, 15000);
            EXPECT_NE(got.find(kPromptEnd), std::string::npos);
            usleep(static_cast<useconds_t>(promptMs) * 1000);
        }
        double hungUpAt = NowSeconds();
        close(line.CallerFd);
        line.CallerFd = -1;
        DoorResult r = DoorWait(process);
        double took = process.StartedAt + r.Seconds - hungUpAt;
        worst = std::max(worst, took);
        CloseLine(line);

        EXPECT_FALSE(r.TimedOut);
        EXPECT_EQ(r.Signal, 0);
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_LE(took, kHangupBoundSeconds);
        EXPECT_TRUE(SessionMembers(process.Pid).empty()) << "a process of the door's session outlived it";
        struct termios after;
        ASSERT_EQ(tcgetattr(consoleFd, &after), 0);
        EXPECT_EQ(TermiosText(after), TermiosText(before));
        if (HasFailure())
            break;
    }
    close(consoleFd);
    close(console.Master);
    std::printf("[ hang-up  ] %s: worst %.1f ms from hang-up to exit over %d calls (seed %u)\n", kind.c_str(),
                worst * 1000, kHangupPoints, seed);
    RecordProperty("worst_hangup_ms", static_cast<int>(worst * 1000 + 0.5));
}

INSTANTIATE_TEST_SUITE_P(Lines, HangUp, ::testing::Values("pty", "telnet"));

// --- A caller who floods the line ----------------------------------------------

TEST(Flood, MebibyteOfInputWithTelnetCommandsLeavesTheScreenWholeAndReturnStillEnds)
{
    std::string dir = NodeDir(SampleRecord());
    auto start = [&](Line& line, int stdoutFd) {
        DoorRun run;
        run.Args = {"1"};
        run.Env = BaseEnv({"KELPSTACK=" + dir, line.Setting});
        run.StdoutFd = stdoutFd;
        run.Fds = line.Fds;
        run.TimeoutMs = 150000;
        DoorProcess process = DoorStart(run);
        close(line.HeldFd);
        line.HeldFd = -1;
        return process;
    };

    // What the caller sees of a quiet call, up to the first prompt frame.
    Line quiet = OpenLine("telnet");
    int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    DoorProcess quietDoor = start(quiet, devNull);
    std::string screen = TelnetData(ReadUntil(quiet.CallerFd, kPromptEnd, 15000));
    ASSERT_NE(screen.find(kPromptEnd), std::string::npos);
    screen.resize(screen.find(kPromptEnd) + kPromptEnd.size());
    PressReturnUntil(quiet.CallerFd, kTelnetReturn, kFinalColour, 15000);
    EXPECT_EQ(DoorWait(quietDoor).ExitCode, 0);
    CloseLine(quiet);

    // A mebibyte of typing without Return, with every kind of telnet
    // command mixed in: negotiations, subnegotiations, NOPs, IAC IAC.
    uint32_t seed = FaultSeed();
    SCOPED_TRACE("STATDOOR_FAULT_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    std::string flood;
    while (flood.size() < (1u << 20)) {
        switch (rng() % 8) {
        case 0:
            flood += "\xFF";
            flood += static_cast<char>(0xFB + rng() % 4);
            flood += static_cast<char>(rng() % 255);
            break;
        case 1:
            flood += "\xFF\xFA";
            flood += static_cast<char>(rng() % 255);
            flood += "sub\xFF\xFFnegotiation\xFF\xF0";
            break;
        case 2:
            flood += "\xFF\xF1\xFF\xFF";
            break;
        default:
            for (int i = 0; i < 16; ++i) {
                char c = static_cast<char>(rng() % 255);
                flood += c == '\r' ? 'x' : c;
            }
        }
    }

    Line line = OpenLine("telnet");
    std::string local = TempDir() + "/local.out";
    int localFd = open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    DoorProcess door = start(line, localFd);
    close(localFd);
    close(devNull);
    std::atomic<bool> flooded = false;
    std::thread writer([&] {
        WriteAll(line.CallerFd, flood);
        flooded = true;
    });
    // The caller reads everything while the flood goes out.
    std::string wire;
    double deadline = NowSeconds() + 120;
    while (!flooded && NowSeconds() < deadline)
        wire += ReadUntil(line.CallerFd, "\x01never", 200);
    writer.join();
    ASSERT_TRUE(flooded) << "the door stopped taking the caller's input";
    std::string data = TelnetData(wire);
    EXPECT_EQ(Escaped(data.substr(0, screen.size())), Escaped(screen));

    // The flood is taken; the next Return ends the call. The door works off
    // what the kernel still holds first, which under the sanitizers on a
    // busy machine has taken over a minute.
    wire += PressReturnUntil(line.CallerFd, kTelnetReturn, kFinalColour, 120000);
    DoorResult r = DoorWait(door);
    CloseLine(line);
    EXPECT_EQ(r.Signal, 0);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_NE(wire.find(kFinalColour), std::string::npos);
    std::printf("[ flood    ] 1 MiB taken and the call ended %.1f s after it started\n", r.Seconds);
}

// --- Standard output that cannot be written --------------------------------------

TEST(BrokenStdout, EveryCallEndsWithItsRunTimeErrorNeverASignalNorAHang)
{
    std::string localDir = NodeDir(LocalSampleRecord());
    std::string remoteDir = NodeDir(SampleRecord());
    std::string dropBytes = ReadFile(localDir + "/KLSDOOR.DA1");

    enum class Out { Full, Closed, ReaderGone, ReaderLeavesMidway };
    struct Case {
        Out How;
        int ExitCode;
        const char* What;
    } cases[] = {
        {Out::Full, 101, "/dev/full"},
        {Out::Closed, 6, "a closed descriptor"},
        {Out::ReaderGone, 160, "a pipe whose reader went away"},
        {Out::ReaderLeavesMidway, 160, "a pipe whose reader leaves mid-screen"},
    };
    enum class Call { NoNode, Local, Remote };
    for (const Case& c : cases) {
        for (Call call : {Call::NoNode, Call::Local, Call::Remote}) {
            // The no-node message is written before a reader could leave.
            if (c.How == Out::ReaderLeavesMidway && call == Call::NoNode)
                continue;
            std::string what = std::string(c.What) +
                               (call == Call::NoNode ? ", no node" : call == Call::Local ? ", local call" : ", remote call");
            SCOPED_TRACE(what);
            Line line = OpenLine("pty");
            DoorRun run;
            run.Args = call == Call::NoNode ? std::vector<std::string>{} : std::vector<std::string>{"1"};
            run.Env = BaseEnv({"KELPSTACK=" + (call == Call::Remote ? remoteDir : localDir), line.Setting});
            run.TimeoutMs = 20000;
            int pipeFds[2] = {-1, -1};
            if (c.How == Out::Full) {
                run.StdoutFd = open("/dev/full", O_WRONLY | O_CLOEXEC);
            } else if (c.How == Out::Closed) {
                // The shell closes descriptor 1 and execs the door.
                run.Program = "/bin/sh";
                run.Args.insert(run.Args.begin(), {"-c", "exec \"$0\" \"$@\" >&-", DoorProgram()});
                run.StdoutFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
            } else {
                ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
                run.StdoutFd = pipeFds[1];
                if (c.How == Out::ReaderGone) {
                    close(pipeFds[0]);
                    pipeFds[0] = -1;
                }
            }
            DoorProcess process = DoorStart(run);
            close(run.StdoutFd);
            if (c.How == Out::ReaderLeavesMidway) {
                // The local screen is read up to a point where the door
                // still has more to write, then the reader goes.
                ReadCount(pipeFds[0], 1000, 15000);
                close(pipeFds[0]);
                pipeFds[0] = -1;
            }
            DoorResult r = DoorWait(process);
            CloseLine(line);
            EXPECT_FALSE(r.TimedOut);
            EXPECT_EQ(r.Signal, 0);
            EXPECT_EQ(r.ExitCode, c.ExitCode);
            // With descriptor 1 closed the drop file may become descriptor 1:
            // the door must still never write into it.
            EXPECT_EQ(ReadFile(localDir + "/KLSDOOR.DA1"), dropBytes);
        }
    }
}

// --- Standard descriptors closed by the host -------------------------------------

namespace {

int gCloseAtStart = -1; // the standard descriptor the child closes before the exec

void CloseOneStandardFd()
{
    close(gCloseAtStart);
}

// What descriptor `fd` of process `pid` names; empty when it is not open.
std::string FdTarget(pid_t pid, int fd)
{
    char target[4096];
    std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    ssize_t n = readlink(link.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

} // namespace

TEST(ClosedStandardFds, EachIsHeldSoNeitherTheLineNorTheDropFileTakesItsNumber)
{
    std::string dir = NodeDir(SampleRecord());
    std::string dropBytes = ReadFile(dir + "/KLSDOOR.DA1");
    struct Case {
        int Fd;
        int ExitCode;
        const char* What;
    } cases[] = {
        {0, 0, "standard input closed: the line must not become the local keyboard"},
        {1, 6, "standard output closed: the screen fails as before, never into the drop file"},
        {2, 0, "standard error closed: the line must not take the reports"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Line line = OpenLine("pty");
        std::string linePath = line.Setting.substr(line.Setting.find('=') + 1);
        DoorRun run;
        run.Args = {"1"};
        run.Env = BaseEnv({"KELPSTACK=" + dir, line.Setting});
        gCloseAtStart = c.Fd;
        run.ChildSetup = CloseOneStandardFd;
        DoorProcess process = DoorStart(run);
        std::string caller;
        if (c.ExitCode == 0) {
            caller = ReadUntil(line.CallerFd, kPromptEnd, 15000);
            EXPECT_EQ(FdTarget(process.Pid, c.Fd), "/dev/null");
            for (int fd = 0; fd <= 2; ++fd)
                EXPECT_NE(FdTarget(process.Pid, fd), linePath) << "descriptor " << fd;
            caller += PressReturnUntil(line.CallerFd, line.ReturnBytes, kFinalColour, 15000);
        }
        DoorResult r = DoorWait(process);
        CloseLine(line);
        EXPECT_FALSE(r.TimedOut);
        EXPECT_EQ(r.Signal, 0);
        EXPECT_EQ(r.ExitCode, c.ExitCode);
        EXPECT_EQ(ReadFile(dir + "/KLSDOOR.DA1"), dropBytes);
        if (c.ExitCode == 0) {
            EXPECT_NE(caller.find(kFinalColour), std::string::npos) << "the caller's Return ended the call";
        }
    }
}

// --- A local screen that takes nothing, or takes it slowly -------------------------

namespace {

// A remote call on `line` whose local screen is a pipe of one page;
// screen[0] is the test's end of it.
// Keys that, echoed, are more than a one-page screen and the 8 KiB the door
// holds for its screen together.
constexpr size_t kScreenFillKeys = 3 * 4096;

DoorRun OnePageScreen(const std::string& dir, const Line& line, int screen[2])
{
    if (pipe2(screen, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    fcntl(screen[1], F_SETPIPE_SZ, 4096);
    DoorRun run;
    run.Args = {"1"};
    run.Env = BaseEnv({"KELPSTACK=" + dir, line.Setting});
    run.StdoutFd = screen[1];
    run.TimeoutMs = 60000;
    return run;
}

} // namespace

TEST(StuckLocalScreen, CallerWhoHangsUpWhileTheScreenTakesNothingEndsTheCallAtOnce)
{
    // Standard output a pipe of one page that nobody reads: the first
    // screen nearly fills it, the caller's keys (which the door echoes on
    // its screen) fill it and the door's hold beyond it, and the door then
    // waits for its screen, sending the caller nothing more. The prompt's
    // frames alone would take some ten seconds to fill them.
    std::string dir = NodeDir(SampleRecord());
    Line line = OpenLine("pty");
    int screen[2];
    DoorProcess process = DoorStart(OnePageScreen(dir, line, screen));
    close(screen[1]);
    std::string got = ReadUntil(line.CallerFd, kPromptEnd, 15000);
    ASSERT_NE(got.find(kPromptEnd), std::string::npos);
    TypeKeys(line.CallerFd, 'x', kScreenFillKeys, 1000);
    ASSERT_TRUE(ReadUntilQuiet(line.CallerFd, 1500, 40000, &got)) << "the frames never stopped";

    double hungUpAt = NowSeconds();
    close(line.CallerFd);
    line.CallerFd = -1;
    DoorResult r = DoorWait(process);
    double took = process.StartedAt + r.Seconds - hungUpAt;
    CloseLine(line);
    close(screen[0]);
    EXPECT_FALSE(r.TimedOut);
    EXPECT_EQ(r.Signal, 0);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_LE(took, kHangupBoundSeconds);
    std::printf("[ stuck    ] hang-up to exit with the screen stuck: %.1f ms\n", took * 1000);
}

TEST(SlowLocalScreen, TakesEveryByteTheCallerGetsInTheSameOrder)
{
    // The screen takes 256 bytes every 100 ms through a one-page pipe: the
    // first screen needs about a second to go through while the prompt runs
    // on, and what is still held at the end goes out before the door ends.
    // The local Return ends the call, so nothing is echoed and both ends get
    // the same bytes, the local screen the start-up colour first.
    std::string dir = NodeDir(SampleRecord());
    Line line = OpenLine("pty");
    int screen[2], keys[2];
    ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
    DoorRun run = OnePageScreen(dir, line, screen);
    run.StdinFd = keys[0];
    DoorProcess process = DoorStart(run);
    close(screen[1]);
    close(keys[0]);
    std::string local;
    std::thread slowScreen([&] {
        char buffer[256];
        ssize_t n;
        while ((n = read(screen[0], buffer, sizeof buffer)) > 0) {
            local.append(buffer, static_cast<size_t>(n));
            usleep(100000);
        }
    });
    std::string remote = ReadUntil(line.CallerFd, kPromptEnd, 15000);
    ASSERT_NE(remote.find(kPromptEnd), std::string::npos);
    ReadUntilQuiet(line.CallerFd, 3000, 3000, &remote);
    WriteAll(keys[1], "\r");
    DoorResult r = DoorWait(process);
    close(line.HeldFd);
    line.HeldFd = -1;
    ReadUntilQuiet(line.CallerFd, 200, 5000, &remote);
    slowScreen.join();
    CloseLine(line);
    close(screen[0]);
    close(keys[1]);
    EXPECT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_NE(remote.find(kFinalColour), std::string::npos);
    EXPECT_GT(local.size(), 4096u) << "the screen took less than the pipe holds";
    EXPECT_TRUE(local == kInit + remote) << local.size() << " bytes on the screen, " << remote.size()
                                         << " on the line";
}

// --- Drop files of every wrong kind -----------------------------------------------

namespace {

struct FileState {
    bool Exists = false;
    struct stat Stat {};
    std::string Head; // the first 64 KiB
};

FileState StateOf(const std::string& path)
{
    FileState state;
    state.Exists = lstat(path.c_str(), &state.Stat) == 0;
    if (state.Exists && S_ISREG(state.Stat.st_mode) && (state.Stat.st_mode & 0444)) {
        int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            state.Head = ReadCount(fd, 65536, 2000);
            close(fd);
        }
    }
    return state;
}

// What changes when a program writes, truncates, renames or chmods a file;
// the access time is the kernel's to keep, not the door's.
std::string StateText(const FileState& s)
{
    if (!s.Exists)
        return "missing";
    char text[256];
    std::snprintf(text, sizeof text, "mode %o size %lld mtime %lld.%09ld ctime %lld.%09ld head %zu bytes",
                  static_cast<unsigned>(s.Stat.st_mode), static_cast<long long>(s.Stat.st_size),
                  static_cast<long long>(s.Stat.st_mtim.tv_sec), s.Stat.st_mtim.tv_nsec,
                  static_cast<long long>(s.Stat.st_ctim.tv_sec), s.Stat.st_ctim.tv_nsec, s.Head.size());
    return text;
}

// Runs as the unprivileged "nobody" in the child.
void AsNobody()
{
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
        _exit(125);
}

// True when nobody may run the door (a build tree under a private home
// directory is out of its reach).
bool NobodyCanRunTheDoor()
{
    pid_t pid = fork();
    if (pid == 0) {
        AsNobody();
        _exit(access(STATDOOR_BIN, X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

TEST(DropFileFaults, EachEndsWithItsResultAndTheFileIsNeverChanged)
{
    DropRecord local = LocalSampleRecord();
    std::string record = DropBytes(local, kLongLayout);
    std::string shortRecord = DropBytes(local, kShortLayout);
    uint32_t seed = FaultSeed();
    SCOPED_TRACE("STATDOOR_FAULT_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    bool root = geteuid() == 0;

    // Every text field's length byte at 255: each runs on into the bytes
    // after it, and all of them still lie inside the record.
    auto allTexts255 = [](std::string bytes) {
        for (size_t offset : {size_t{0}, size_t{94}, size_t{103}})
            bytes[offset] = '\xFF';
        return bytes;
    };

    enum class Kind { Bytes, Huge, Directory, Fifo, Unreadable, ReadableByNobody };
    struct Case {
        std::string What;
        Kind How;
        std::string Bytes;
        const char* Program;
        int ExitCode;
        std::string Shows; // expected in the local screen; kNoDropFileScreen is the whole output after kInit
    };
    std::vector<Case> cases = {
        {"empty", Kind::Bytes, "", STATDOOR_BIN, 100, "Runtime error 100 at "},
        {"short by one", Kind::Bytes, record.substr(0, record.size() - 1), STATDOOR_BIN, 100, "Runtime error 100 at "},
        {"one byte", Kind::Bytes, "\x05", STATDOOR_BIN, 100, "Runtime error 100 at "},
        {"huge (4 GiB, sparse)", Kind::Huge, record, STATDOOR_BIN, 0, kSampleNameShown},
        {"a directory", Kind::Directory, "", STATDOOR_BIN, 0, kNoDropFileScreen},
        {"a FIFO", Kind::Fifo, "", STATDOOR_BIN, 0, kNoDropFileScreen},
        {"text lengths 255, long", Kind::Bytes, allTexts255(record), STATDOOR_BIN, 0,
         "\x1b[11;23H" + allTexts255(record).substr(1, 255)},
        {"text lengths 255, short", Kind::Bytes, allTexts255(shortRecord), STATDOOR_SHORT_BIN, 0,
         "\x1b[12;45H" + allTexts255(shortRecord).substr(104, 255)},
    };
    bool nobodyLeftOut = root && !NobodyCanRunTheDoor(); // a skip, once the other cases have run
    if (root && !nobodyLeftOut) {
        // Root reads any file: the door drops to nobody to meet one it
        // may not read, next to a readable one to show the rest works.
        cases.push_back({"unreadable, as nobody", Kind::Unreadable, record, STATDOOR_BIN, 0, kNoDropFileScreen});
        cases.push_back({"readable, as nobody", Kind::ReadableByNobody, record, STATDOOR_BIN, 0, "Ada Lovelace"});
    } else if (!root) {
        cases.push_back({"unreadable", Kind::Unreadable, record, STATDOOR_BIN, 0, kNoDropFileScreen});
    }
    for (int i = 0; i < 12; ++i) {
        std::string bytes(rng() % 2 ? kLongLayout.RecordSize : kShortLayout.RecordSize, '\0');
        for (char& b : bytes)
            b = static_cast<char>(rng());
        bool isLong = bytes.size() == kLongLayout.RecordSize;
        const DropLayout& layout = isLong ? kLongLayout : kShortLayout;
        // A local call shows the name; a remote one ends at its dead line.
        std::string shows = bytes[layout.LocalMode] != 0
                                ? "\x1b[11;23H" + bytes.substr(1, static_cast<uint8_t>(bytes[0]))
                                : "";
        cases.push_back({"random bytes " + std::to_string(i), Kind::Bytes, bytes,
                         isLong ? STATDOOR_BIN : STATDOOR_SHORT_BIN, 0, shows});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        std::string dir = TempDir();
        chmod(dir.c_str(), 0755); // open to nobody as well
        std::string path = dir + "/KLSDOOR.DA1";
        switch (c.How) {
        case Kind::Directory:
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
            break;
        case Kind::Fifo:
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
            break;
        case Kind::Huge:
            WriteFile(path, c.Bytes);
            ASSERT_EQ(truncate(path.c_str(), 4LL << 30), 0);
            break;
        case Kind::Unreadable:
            WriteFile(path, c.Bytes);
            chmod(path.c_str(), 0);
            break;
        default:
            WriteFile(path, c.Bytes);
            chmod(path.c_str(), 0644);
        }
        // Times from the past, so that any change shows.
        struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
        utimensat(AT_FDCWD, path.c_str(), past, AT_SYMLINK_NOFOLLOW);
        FileState before = StateOf(path);

        DoorRun run;
        run.Program = c.Program;
        run.Args = {"1"};
        // A remote record finds every line dead: no real serial port is touched.
        run.Env = BaseEnv({"KELPSTACK=" + dir, "STATDOOR_COM1=/nonexistent/line", "STATDOOR_COM2=/nonexistent/line",
                           "STATDOOR_COM3=/nonexistent/line", "STATDOOR_COM4=/nonexistent/line"});
        int keys[2];
        ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
        WriteAll(keys[1], "\r");
        close(keys[1]);
        run.StdinFd = keys[0];
        run.StderrFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        run.TimeoutMs = 20000;
        bool nobody = c.How == Kind::Unreadable || c.How == Kind::ReadableByNobody;
        if (nobody && root)
            run.ChildSetup = AsNobody;
        DoorProcess process = DoorStart(run);
        close(keys[0]);
        close(run.StderrFd);
        DoorResult r = DoorWait(process);

        EXPECT_FALSE(r.TimedOut);
        EXPECT_EQ(r.Signal, 0);
        EXPECT_EQ(r.ExitCode, c.ExitCode);
        ASSERT_EQ(r.Stdout.substr(0, kInit.size()), kInit) << Escaped(r.Stdout.substr(0, 80));
        if (c.Shows == kNoDropFileScreen)
            EXPECT_EQ(Escaped(r.Stdout.substr(kInit.size())), Escaped(kNoDropFileScreen));
        else
            EXPECT_NE(r.Stdout.find(c.Shows), std::string::npos) << Escaped(r.Stdout.substr(0, 200));
        EXPECT_EQ(StateText(StateOf(path)), StateText(before));
        EXPECT_TRUE(StateOf(path).Head == before.Head) << "the file's bytes changed";
    }
    if (nobodyLeftOut)
        SKIP_FOR_LACK(kLacksNobodyReach) << "the unreadable drop file is left out (" << STATDOOR_BIN << ")";
}
