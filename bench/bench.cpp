// statdoor-bench: how fast, how frugal and how crowded the door runs on real
// lines, each figure next to a floor measured in the same run on the same
// kind of line. Prints one Markdown table (bench/RESULTS.md keeps the
// latest). Usage:
//   statdoor-bench [--door PATH] [--runs N] [--nodes N] [--ptys N] [--quick]
//   --quick  fewer runs, shorter windows, 100 doors and 200 ptys, no stalled line
//
// CPU and peak memory of a whole call come from wait4 of each child; CPU
// within a window (the prompt, a crowd of doors) from /proc/PID/schedstat,
// the nanoseconds each process ran; system calls from strace -f -c; time to
// screen is the wall time from just before the fork to the caller holding
// every byte of the first prompt frame.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/screen_values.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/host_files.h"
#include "tests/expected_bytes.h"

#ifndef STATDOOR_BIN
#define STATDOOR_BIN "statdoor"
#endif
#ifndef STATDOOR_RUN_BIN
#define STATDOOR_RUN_BIN "statdoor-run"
#endif
#ifndef STATDOOR_DROP_BIN
#define STATDOOR_DROP_BIN "statdoor-drop"
#endif

namespace {

constexpr int kStallRuns = 3;            // stalled doors at once
constexpr int kStallSocketBytes = 4096;  // send buffer of a stalled line
constexpr int kCallTimeoutMs = 30000;    // a step that takes longer fails the bench
constexpr int kStallTimeoutMs = 120000;  // the stalled door must have ended by then
constexpr int kAtOnce = 5;               // doors measured side by side for prompt CPU
constexpr int kPassMs = 50;              // the prompt's delay: the floor sends at this pace
constexpr double kOnTimeGapSeconds = 0.1; // a frame later than this after the last one is late
constexpr int kSlowCallerBytesPerTick = 24; // the slow caller: 240 bytes a second
constexpr int kSlowCallerTickMs = 100;

const char* const kCat = "/bin/cat";
const char* const kTinyFloor = TINY_FLOOR_BIN;
const char* const kStrace = "/usr/bin/strace";
const char* const kValgrind = "/usr/bin/valgrind";
// Every prompt frame starts with the move to the prompt's place.
const std::string kFrameStart = "\x1b[23;33H";

struct Options {
    std::string Door = STATDOOR_BIN;
    std::string Self;      // this program, for the floor sender
    int Runs = 9;          // sequential runs of each timed figure
    int PromptSeconds = 30; // the window of prompt CPU (within the stalled line's minute)
    int CrowdSeconds = 10;  // the window of the crowds
    int Nodes = 1000;       // doors at their prompts at once over telnet
    std::vector<int> Crowds = {4000, 8000, 16000}; // larger crowds over telnet, their CPU per 1000
    int Ptys = 2000;        // doors at their prompts at once over ptys
    bool Quick = false;
    std::string Only;       // one group of figures: screens, syscalls, prompt, slow, crowds, launcher
    std::string Launcher = STATDOOR_RUN_BIN;
};
Options Config;

bool Runs(const char* group)
{
    return Config.Only.empty() || Config.Only == group;
}

// What wait4 reports for one child.
struct Usage {
    int Status = -1;
    bool TimedOut = false;
    double CpuSeconds = 0;   // user + system
    long MaxRssKiB = 0;
    double EndedAt = 0;      // NowSeconds() when it was reaped
};

[[noreturn]] void BenchFail(const std::string& what)
{
    std::fprintf(stderr, "statdoor-bench: %s\n", what.c_str());
    std::exit(1);
}

void Progress(const std::string& what)
{
    std::fprintf(stderr, "statdoor-bench: %s\n", what.c_str());
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A median with the spread of the values around it: the quartiles.
struct Spread {
    double Median = 0;
    double Low = 0;  // first quartile
    double High = 0; // third quartile
};

double Quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    double at = q * static_cast<double>(values.size() - 1);
    size_t below = static_cast<size_t>(at);
    size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (values[above] - values[below]) * (at - static_cast<double>(below));
}

Spread SpreadOf(const std::vector<double>& values)
{
    return {Median(values), Quantile(values, 0.25), Quantile(values, 0.75)};
}

Usage UsageOf(int status, const struct rusage& ru)
{
    Usage usage;
    usage.EndedAt = NowSeconds();
    usage.Status = status;
    usage.CpuSeconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                       static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    usage.MaxRssKiB = ru.ru_maxrss;
    return usage;
}

// Waits for the child, killing it after `timeoutMs`; CPU and memory from wait4.
Usage Reap(pid_t pid, double startedAt, int timeoutMs)
{
    struct rusage ru {};
    int status = 0;
    bool timedOut = false;
    for (;;) {
        pid_t done = wait4(pid, &status, WNOHANG, &ru);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            BenchFail("wait4: " + std::string(std::strerror(errno)));
        if (NowSeconds() - startedAt > timeoutMs / 1000.0) {
            timedOut = true;
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &ru);
            break;
        }
        usleep(1000);
    }
    Usage usage = UsageOf(status, ru);
    usage.TimedOut = timedOut;
    return usage;
}

bool ExitedZero(const Usage& usage)
{
    return !usage.TimedOut && WIFEXITED(usage.Status) && WEXITSTATUS(usage.Status) == 0;
}

// The nanoseconds the process has run so far, user and system; -1 when gone.
double RanSeconds(pid_t pid)
{
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/schedstat");
    if (stat.empty())
        return -1;
    return std::strtod(stat.c_str(), nullptr) / 1e9;
}

// The process's voluntary context switches so far: how often it slept.
long SleepsOf(pid_t pid)
{
    std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("voluntary_ctxt_switches:");
    return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + 24, nullptr, 10);
}

void SocketPair(int pair[2])
{
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        BenchFail("socketpair: " + std::string(std::strerror(errno)));
}

int OpenOrFail(const std::string& path, int flags)
{
    int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        BenchFail("open " + path + ": " + std::strerror(errno));
    return fd;
}

size_t CountOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// --- What the caller must see ------------------------------------------------

std::string TelnetEscape(const std::string& bytes)
{
    std::string wire;
    for (char c : bytes) {
        wire += c;
        if (static_cast<uint8_t>(c) == 0xFF)
            wire += c;
    }
    return wire;
}

// The caller's bytes from the start of a remote call to the end of the first
// prompt frame: the template, the colour pair, each value at its place, the
// park move, then the first frame (highlight on the "P").
std::string ExpectedFirstFrame(const DropRecord& r)
{
    std::string s = ReadFile(std::string(STATDOOR_SOURCE_DIR) + "/app/screen_art/statdoor.ans");
    s += kColourPair;
    auto at = [&s](int x, int y, const std::string& text) {
        s += "\x1b[" + std::to_string(y) + ";" + std::to_string(x) + "H" + text;
    };
    for (const ScreenValue& value : kScreenValues) {
        const DropField& field = DropFieldOf(value.Field);
        at(value.X, value.Y, field.Kind == FieldKind::Text ? FieldText(r, field) : std::to_string(FieldNumber(r, field)));
    }
    at(1, r.ParkRow, "");
    s += "\x1b[34m" + kFrameStart + "\x1b[30m\x1b[1;34mP\x1b[0;30m\x1b[34m" + kPromptEnd;
    return s;
}

// A frame of the prompt as it goes out in every pass, for the floor sender.
const std::string kFloorFrame = kFrameStart + "\x1b[34mPr\x1b[30m\x1b[1;34me\x1b[0;30m\x1b[34mss Return !";

// One node's directory with its drop file.
std::string MakeNode(const DropRecord& record, const std::string& node = "1", std::string dir = "")
{
    if (dir.empty())
        dir = TempDir();
    WriteFile(dir + "/KLSDOOR.DA" + node, DropBytes(record, kLongLayout));
    return dir;
}

// --- Lines and the programs on them ----------------------------------------------

// The caller's line: a telnet socketpair, a pty opened by path, the door's
// own standard input and output on a socketpair, or no line at all (a local
// call, the console a pty, the keyboard a pipe).
enum class LineKind { Telnet, Pty, Stdio, Local };

const char* LineName(LineKind kind)
{
    switch (kind) {
    case LineKind::Telnet: return "telnet socketpair";
    case LineKind::Pty: return "pty";
    case LineKind::Stdio: return "stdio socketpair";
    case LineKind::Local: return "local call, pty console";
    }
    return "";
}

std::string ReturnBytes(LineKind kind)
{
    return kind == LineKind::Telnet ? kTelnetReturn : std::string("\r");
}

// The locale a program runs in.
std::vector<std::string> LocaleEnv(bool utf8, std::vector<std::string> extra = {})
{
    std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
    if (utf8)
        env.insert(env.end(), {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"});
    else
        env.insert(env.end(), {"LANG=C", "LC_ALL=C"});
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// A started program and the descriptors the bench holds for it.
struct Running {
    DoorProcess Process;
    LineKind Kind = LineKind::Telnet;
    int CallerFd = -1;      // the caller's end (the console's master in a local call)
    int KeysFd = -1;        // a local call's keyboard
    int KeepFd = -1;        // held for the child (a pty's slave), closed at the end
    Usage Use;
};

void CloseRunning(Running& r)
{
    for (int* fd : {&r.CallerFd, &r.KeysFd, &r.KeepFd})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
}

// Starts `program` with `args` on a new line of `kind`. Doors get the node
// directory and the line setting; the local screen of a remote call is
// /dev/null. `lineSetup` may adjust a socketpair's ends (caller, program).
Running StartOn(LineKind kind, const std::string& program, std::vector<std::string> args,
                std::vector<std::string> env, bool door, std::function<void(int, int)> lineSetup = {},
                int consoleFd = -1)
{
    Running r;
    r.Kind = kind;
    DoorRun run;
    run.Program = program;
    run.Args = std::move(args);
    run.Env = std::move(env);
    run.TimeoutMs = 0;
    int devNull = OpenOrFail("/dev/null", O_WRONLY);
    int closeAfter = -1;
    switch (kind) {
    case LineKind::Telnet:
    case LineKind::Stdio: {
        int pair[2];
        SocketPair(pair);
        if (lineSetup)
            lineSetup(pair[0], pair[1]);
        r.CallerFd = pair[0];
        closeAfter = pair[1];
        if (!door || kind == LineKind::Stdio) {
            run.StdoutFd = pair[1];
            if (kind == LineKind::Stdio)
                run.StdinFd = pair[1];
        } else {
            run.StdoutFd = consoleFd >= 0 ? consoleFd : devNull;
            run.Fds = {{5, pair[1]}};
        }
        if (door)
            run.Env.push_back(kind == LineKind::Telnet ? "STATDOOR_COM1=telnet:5" : "STATDOOR_COM1=stdio");
        break;
    }
    case LineKind::Pty: {
        Pty pty = OpenPty();
        r.CallerFd = pty.Master;
        r.KeepFd = pty.Slave; // so the master reads no hang-up before the door opens its side
        if (door) {
            run.StdoutFd = devNull;
            run.Env.push_back("STATDOOR_COM1=" + pty.SlavePath);
        } else {
            run.StdoutFd = pty.Slave; // set up raw, like the door's line
        }
        break;
    }
    case LineKind::Local: {
        Pty console = OpenPty();
        int keys[2];
        if (pipe2(keys, O_CLOEXEC) != 0)
            BenchFail("pipe");
        run.StdinFd = keys[0];
        run.StdoutFd = console.Slave;
        r.CallerFd = console.Master;
        r.KeysFd = keys[1];
        closeAfter = keys[0];
        r.KeepFd = console.Slave;
        break;
    }
    }
    r.Process = DoorStart(run);
    close(devNull);
    if (closeAfter >= 0)
        close(closeAfter);
    return r;
}

// A door with node 1 of `dir` on a new line.
Running StartDoor(LineKind kind, const std::string& dir, bool utf8 = false, const std::string& node = "1",
                  std::function<void(int, int)> lineSetup = {})
{
    return StartOn(kind, Config.Door, {node}, LocaleEnv(utf8, {"KELPSTACK=" + dir}), true, std::move(lineSetup));
}

// The floor of a prompt: a program that sends one frame every 50 ms over the
// same kind of line and does nothing else.
Running StartFloor(LineKind kind)
{
    return StartOn(kind == LineKind::Stdio ? LineKind::Telnet : kind, Config.Self, {"--floor-sender"}, LocaleEnv(false),
                   false);
}

// The floor sender's loop (statdoor-bench --floor-sender): standard output
// is the line.
[[noreturn]] void FloorSender()
{
    for (;;) {
        ssize_t n = write(1, kFloorFrame.data(), kFloorFrame.size());
        if (n <= 0 && errno != EINTR && errno != EAGAIN)
            _exit(0);
        struct timespec pause {0, kPassMs * 1000000L};
        nanosleep(&pause, nullptr);
    }
}

// Presses Return until the door's last colour change arrives (a local call:
// one Return on its keyboard), then reaps it.
bool EndOnReturn(Running& r, int timeoutMs = kCallTimeoutMs)
{
    bool ended = true;
    if (r.Kind == LineKind::Local)
        WriteAll(r.KeysFd, "\r");
    else
        ended = PressReturnUntil(r.CallerFd, ReturnBytes(r.Kind), kFinalColour, timeoutMs).find(kFinalColour) !=
                std::string::npos;
    r.Use = Reap(r.Process.Pid, r.Process.StartedAt, timeoutMs + 60000);
    return ended && ExitedZero(r.Use);
}

// Reads what arrives on many descriptors at once, in a thread of its own:
// bytes, frames and the time of each frame's start, and when the first
// prompt frame was whole. The table is filled before the thread starts.
struct Watched {
    int Fd = -1;
    std::string Head;         // the first bytes, up to the end of the first frame
    bool PromptSeen = false;  // the first frame has arrived whole
    size_t HeadLimit = 0;     // how many bytes Head keeps
    size_t Frames = 0;        // frame starts seen
    double LastFrameAt = 0;
    double WorstGap = 0;      // longest time between two frame starts within the window
    std::vector<float> Gaps;  // every time between two frame starts within the window
    size_t WindowFrames = 0;  // frame starts within the window
    std::string Tail;         // the last bytes, for a frame start cut between reads
    std::string MarkTail;     // the last two bytes, for a timing mark cut between reads
    bool Ended = false;       // end of input or an error
};

// The caller's telnet answers each timing mark it reads (IAC DO
// TIMING-MARK): `tail` carries a mark cut between two reads.
void AnswerMarks(int fd, const std::string& chunk, std::string& tail)
{
    static const std::string kAsk = kTimingMark.substr(0, 3);
    std::string seen = tail + chunk;
    for (size_t at = seen.find(kAsk); at != std::string::npos; at = seen.find(kAsk, at + kAsk.size()))
        if (send(fd, kTimingMarkAnswer.data(), kTimingMarkAnswer.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0)
            break;
    tail = seen.size() > 2 ? seen.substr(seen.size() - 2) : seen;
}

struct Crowd {
    std::vector<Watched> Lines;
    std::atomic<bool> Stop = false;
    std::atomic<double> WindowFrom = 1e18;
    std::atomic<double> WindowTo = 1e18;
    std::vector<std::thread> Readers;
};

// One reader thread per this many lines (at most kMostReaders): a single
// thread falls behind tens of thousands of frames a second, and then its
// own lateness shows as late frames.
constexpr size_t kLinesPerReader = 2000;
constexpr size_t kMostReaders = 8;

// Reads the lines whose index is `shard` modulo `shards`.
void CrowdRead(Crowd* crowd, size_t shard, size_t shards)
{
    int ep = epoll_create1(EPOLL_CLOEXEC);
    for (size_t i = shard; i < crowd->Lines.size(); i += shards) {
        struct epoll_event e {};
        e.events = EPOLLIN;
        e.data.u64 = i;
        epoll_ctl(ep, EPOLL_CTL_ADD, crowd->Lines[i].Fd, &e);
    }
    std::vector<struct epoll_event> events(256);
    char buffer[65536];
    while (!crowd->Stop) {
        int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 50);
        double now = NowSeconds();
        for (int k = 0; k < n; ++k) {
            Watched& w = crowd->Lines[events[k].data.u64];
            ssize_t got = read(w.Fd, buffer, sizeof buffer);
            if (got <= 0) {
                if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                    w.Ended = true;
                    epoll_ctl(ep, EPOLL_CTL_DEL, w.Fd, nullptr);
                }
                continue;
            }
            std::string chunk(buffer, static_cast<size_t>(got));
            AnswerMarks(w.Fd, chunk, w.MarkTail);
            if (!w.PromptSeen) {
                w.Head += chunk.substr(0, w.HeadLimit > w.Head.size() ? w.HeadLimit - w.Head.size() : 0);
                w.PromptSeen = w.Head.size() >= w.HeadLimit;
            }
            std::string seen = w.Tail + chunk;
            size_t starts = CountOf(seen, kFrameStart);
            if (starts > 0) {
                bool inWindow = now >= crowd->WindowFrom && now <= crowd->WindowTo;
                if (inWindow && w.LastFrameAt >= crowd->WindowFrom) {
                    w.WorstGap = std::max(w.WorstGap, now - w.LastFrameAt);
                    w.Gaps.push_back(static_cast<float>(now - w.LastFrameAt));
                }
                if (inWindow)
                    w.WindowFrames += starts;
                w.Frames += starts;
                w.LastFrameAt = now;
            }
            w.Tail = seen.size() > kFrameStart.size() ? seen.substr(seen.size() - kFrameStart.size() + 1) : seen;
        }
    }
    close(ep);
}

void CrowdStart(Crowd& crowd)
{
    size_t shards = std::clamp<size_t>(crowd.Lines.size() / kLinesPerReader, 1, kMostReaders);
    for (size_t shard = 0; shard < shards; ++shard)
        crowd.Readers.emplace_back(CrowdRead, &crowd, shard, shards);
}

void CrowdStop(Crowd& crowd)
{
    crowd.Stop = true;
    for (std::thread& reader : crowd.Readers)
        reader.join();
    crowd.Readers.clear();
}

// Waits until every line has shown its first frame whole; false after the time-out.
bool CrowdPromptsShown(const Crowd& crowd, int timeoutMs)
{
    double end = NowSeconds() + timeoutMs / 1000.0;
    while (NowSeconds() < end) {
        bool all = true;
        for (const Watched& w : crowd.Lines)
            all = all && w.PromptSeen;
        if (all)
            return true;
        usleep(20000);
    }
    return false;
}

// --- The figures ----------------------------------------------------------

struct PairFigure {
    double Door = 0;
    double Floor = 0;
};

struct ScreenFigure {
    LineKind Kind;
    bool Utf8;
    bool Console = false;   // the local screen a terminal (translated in UTF-8), not /dev/null
    Spread Door, Tiny, Cat; // seconds to the caller's whole first frame
    Spread Ratio;           // door over the tiny C floor, run by run
};

struct SyscallFigure {
    LineKind Kind;
    double PerPass = 0;
    std::string Breakdown; // the calls of a pass, by name
};

struct CrowdFigure {
    bool Run = false;
    int Count = 0;
    int Exact = 0;          // first screens byte for byte
    int OnTime = 0;         // no gap between frames longer than kOnTimeGapSeconds in the window
    int Ended = 0;          // ended on Return with exit code 0
    double WorstGap = 0;    // over all lines
    double GapP99 = 0;      // the 99th percentile of the times between frames, over all lines
    double FloorWorstGap = 0, FloorGapP99 = 0; // the same of the floor senders
    double FramesPerSecond = 0; // median
    PairFigure Cores;       // CPU in the window over its length
    std::string Limit;      // why the crowd was smaller, when it was
};

// statdoor-run for one host drop file, beside the door started directly on
// the same line with the record made from that file.
struct LauncherFigure {
    std::string Format;       // DOOR.SYS or DOOR32.SYS
    Spread Door, Launched;    // seconds to the caller's whole first frame
    Spread Ratio;             // launched over direct, run by run
    double ExtraCpu = 0;      // seconds of CPU the launcher adds to a whole call (median)
    long ResidentKiB = 0;     // the launcher's resident size while the door runs (median)
};

// A caller who reads slowly, on one kind of line.
struct SlowFigure {
    std::string Line;          // the line, as the table names it
    int BytesPerSecond = 0;    // how fast the caller reads
    bool AnswersMarks = true;  // its telnet answers the door's timing marks
    bool Telnet = true;        // the line carries telnet
    int Seconds = 0;           // the window watched at the prompt
    int MostQueued = 0;        // most bytes received by the caller's kernel, unread, within the window
    int AfterEnd = 0;          // bytes still unread when the door had ended
    double FramesPerSecond = 0; // frames the caller read within the window
    double ReturnToEnd = 0;    // seconds from the caller's Return to the door's end
};

struct Results {
    std::vector<ScreenFigure> Screens;
    PairFigure MemoryKiB;                   // peak RSS of a whole telnet call
    bool SyscallsRun = false;
    std::vector<SyscallFigure> Syscalls;
    std::map<int, double> Instructions;     // by LineKind: the door's instructions per prompt pass
    std::map<int, PairFigure> PromptCpu;    // by LineKind: share of one core
    bool StallRun = false;
    PairFigure Stall;                       // CPU share while stalled
    double StallSleepsPerMinute = 0;        // wake-ups of a stalled door
    double StallEndSeconds = 0;             // median time from start to the door's own end
    int StallEnded = 0;
    std::vector<SlowFigure> Slow;           // slow callers
    CrowdFigure Nodes, Ptys;
    std::vector<CrowdFigure> Crowds;        // the larger crowds over telnet
    std::vector<LauncherFigure> Launcher;   // statdoor-run beside the door started directly
};


// One remote call: start, the caller holds the first frame, presses Return.
struct Sample {
    double Seconds = 0;
    Usage Use;
};

Sample DoorScreen(LineKind kind, const std::string& dir, const std::string& wire, bool utf8, int consoleFd = -1)
{
    Running r = StartOn(kind, Config.Door, {"1"}, LocaleEnv(utf8, {"KELPSTACK=" + dir}), true, {}, consoleFd);
    std::string got = ReadCount(r.CallerFd, wire.size(), kCallTimeoutMs);
    Sample sample;
    sample.Seconds = NowSeconds() - r.Process.StartedAt;
    if (got != wire)
        BenchFail(std::string("the caller's first screen over the ") + LineName(kind) + " differs (" +
                  std::to_string(got.size()) + " of " + std::to_string(wire.size()) + " bytes arrived)");
    if (!EndOnReturn(r))
        BenchFail("the door did not end on Return");
    sample.Use = r.Use;
    CloseRunning(r);
    return sample;
}

// A floor program (`cat` or the tiny C one) sends the same bytes through a
// new line of the same kind.
Sample FloorScreen(const char* program, LineKind kind, const std::string& file, size_t size, bool utf8)
{
    Running r = StartOn(kind == LineKind::Stdio ? LineKind::Telnet : kind, program, {file}, LocaleEnv(utf8), false);
    std::string got = ReadCount(r.CallerFd, size, kCallTimeoutMs);
    Sample sample;
    sample.Seconds = NowSeconds() - r.Process.StartedAt;
    if (got.size() != size)
        BenchFail(std::string(program) + "'s bytes did not arrive");
    sample.Use = Reap(r.Process.Pid, r.Process.StartedAt, kCallTimeoutMs);
    CloseRunning(r);
    return sample;
}

// Time to the caller's whole first frame: the door, the tiny C floor and
// `cat`, run by turns (each run in another order) so that the machine's
// moods fall on all three alike.
void MeasureScreens(Results& results)
{
    DropRecord record = SampleRecord();
    std::string dir = MakeNode(record);
    std::string expected = ExpectedFirstFrame(record);
    struct Case {
        LineKind Kind;
        bool Utf8;
        bool Console;
    } cases[] = {
        {LineKind::Telnet, false, false}, {LineKind::Telnet, true, false}, {LineKind::Pty, false, false},
        {LineKind::Pty, true, false},     {LineKind::Stdio, false, false}, {LineKind::Stdio, true, false},
        {LineKind::Telnet, true, true},
    };
    for (const Case& c : cases) {
        std::string wire = c.Kind == LineKind::Telnet ? TelnetEscape(expected) : expected;
        std::string file = dir + "/first-frame.bin";
        WriteFile(file, wire);
        // The local screen of the console case: a terminal whose output
        // piles up unread (a call's screen fits its buffer).
        Pty console;
        if (c.Console)
            console = OpenPty();
        int consoleFd = c.Console ? console.Slave : -1;
        auto drain = [&] {
            if (c.Console)
                ReadAll(console.Master, 10);
        };
        std::vector<double> door, tiny, cat, ratio, doorRss, catRss;
        DoorScreen(c.Kind, dir, wire, c.Utf8, consoleFd); // warm the page cache for all
        drain();
        FloorScreen(kTinyFloor, c.Kind, file, wire.size(), c.Utf8);
        FloorScreen(kCat, c.Kind, file, wire.size(), c.Utf8);
        for (int i = 0; i < Config.Runs; ++i) {
            Sample d, t, k;
            for (int turn = 0; turn < 3; ++turn) {
                switch ((turn + i) % 3) {
                case 0:
                    d = DoorScreen(c.Kind, dir, wire, c.Utf8, consoleFd);
                    drain();
                    break;
                case 1: t = FloorScreen(kTinyFloor, c.Kind, file, wire.size(), c.Utf8); break;
                case 2: k = FloorScreen(kCat, c.Kind, file, wire.size(), c.Utf8); break;
                }
            }
            door.push_back(d.Seconds);
            tiny.push_back(t.Seconds);
            cat.push_back(k.Seconds);
            ratio.push_back(d.Seconds / t.Seconds);
            doorRss.push_back(static_cast<double>(d.Use.MaxRssKiB));
            catRss.push_back(static_cast<double>(k.Use.MaxRssKiB));
        }
        if (c.Console) {
            close(console.Master);
            close(console.Slave);
        }
        results.Screens.push_back(
            {c.Kind, c.Utf8, c.Console, SpreadOf(door), SpreadOf(tiny), SpreadOf(cat), SpreadOf(ratio)});
        if (c.Kind == LineKind::Telnet && !c.Utf8 && !c.Console)
            results.MemoryKiB = {Median(doorRss), Median(catRss)};
    }
}

// strace -c's summary: calls by name.
std::map<std::string, long> StraceCounts(const std::string& file)
{
    std::map<std::string, long> calls;
    std::string text = ReadFile(file);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        // % time, seconds, usecs/call, calls, [errors,] syscall
        std::vector<std::string> words;
        for (size_t i = 0; i < line.size();) {
            while (i < line.size() && line[i] == ' ')
                ++i;
            size_t j = i;
            while (j < line.size() && line[j] != ' ')
                ++j;
            if (j > i)
                words.push_back(line.substr(i, j - i));
            i = j;
        }
        if (words.size() < 5 || words[0].empty() || !(std::isdigit(static_cast<unsigned char>(words[0][0]))))
            continue;
        std::string name = words.back();
        if (name == "total")
            continue;
        calls[name] = std::strtol(words[3].c_str(), nullptr, 10);
    }
    return calls;
}

// One call under strace with the prompt held `promptMs`: the calls by name
// and the passes the caller saw.
// One call with the door run by `tool` (its arguments before the door's),
// the prompt held `promptMs`; returns the passes the caller saw.
size_t WatchedCall(LineKind kind, const std::string& dir, int promptMs, const char* tool,
                   std::vector<std::string> toolArgs)
{
    std::vector<std::string> env = LocaleEnv(false, {"KELPSTACK=" + dir});
    toolArgs.push_back(Config.Door);
    toolArgs.push_back("1");
    Running r = StartOn(kind, tool, toolArgs, env, true);
    std::string seen = ReadUntil(r.CallerFd, kPromptEnd, kCallTimeoutMs);
    if (seen.find(kPromptEnd) == std::string::npos)
        BenchFail(std::string("no prompt under ") + tool + " over the " + LineName(kind));
    std::string markTail;
    AnswerMarks(r.CallerFd, seen, markTail);
    double until = NowSeconds() + promptMs / 1000.0;
    while (NowSeconds() < until) {
        std::string chunk = ReadUntil(r.CallerFd, "\x01never", 50);
        AnswerMarks(r.CallerFd, chunk, markTail);
        seen += chunk;
    }
    if (kind == LineKind::Local)
        WriteAll(r.KeysFd, "\r");
    else
        WriteAll(r.CallerFd, ReturnBytes(kind));
    seen += PressReturnUntil(r.CallerFd, ReturnBytes(kind), kFinalColour, kCallTimeoutMs);
    r.Use = Reap(r.Process.Pid, r.Process.StartedAt, kCallTimeoutMs + promptMs);
    CloseRunning(r);
    return CountOf(seen, kFrameStart);
}

// One call under strace with the prompt held `promptMs`: the calls by name
// and the passes the caller saw.
std::map<std::string, long> TracedCall(LineKind kind, const std::string& dir, int promptMs, size_t* passes)
{
    std::string file = dir + "/strace.txt";
    unlink(file.c_str());
    *passes = WatchedCall(kind, dir, promptMs, kStrace, {"-f", "-c", "-o", file});
    return StraceCounts(file);
}

// One call under callgrind with the prompt held `promptMs`: the door's
// instructions in all (its "totals:" line), and the passes the caller saw.
double CountedCall(LineKind kind, const std::string& dir, int promptMs, size_t* passes)
{
    std::string file = dir + "/callgrind.out";
    unlink(file.c_str());
    *passes = WatchedCall(kind, dir, promptMs, kValgrind, {"-q", "--tool=callgrind", "--callgrind-out-file=" + file});
    std::string text = ReadFile(file);
    size_t at = text.find("\ntotals: ");
    if (at == std::string::npos)
        at = text.find("\nsummary: ");
    if (at == std::string::npos)
        BenchFail("callgrind wrote no totals for the door over the " + std::string(LineName(kind)));
    return std::strtod(text.c_str() + text.find(' ', at) + 1, nullptr);
}

void MeasureSyscalls(Results& results)
{
    if (access(kStrace, X_OK) != 0) {
        Progress("no strace: system calls per pass not counted");
        return;
    }
    results.SyscallsRun = true;
    std::string remoteDir = MakeNode(SampleRecord());
    std::string localDir = MakeNode(LocalSampleRecord());
    int shortMs = Config.Quick ? 500 : 1000, longMs = Config.Quick ? 1500 : 4000;
    for (LineKind kind : {LineKind::Telnet, LineKind::Pty, LineKind::Stdio, LineKind::Local}) {
        const std::string& dir = kind == LineKind::Local ? localDir : remoteDir;
        size_t shortPasses = 0, longPasses = 0;
        std::map<std::string, long> a = TracedCall(kind, dir, shortMs, &shortPasses);
        std::map<std::string, long> b = TracedCall(kind, dir, longMs, &longPasses);
        if (longPasses <= shortPasses)
            BenchFail("no more passes in the longer traced call");
        double passes = static_cast<double>(longPasses - shortPasses);
        SyscallFigure figure{kind, 0, ""};
        for (const auto& [name, count] : b) {
            double per = (count - (a.count(name) ? a[name] : 0)) / passes;
            if (per < 0.05)
                continue;
            figure.PerPass += per;
            char text[64];
            std::snprintf(text, sizeof text, "%s%s %.2f", figure.Breakdown.empty() ? "" : ", ", name.c_str(), per);
            figure.Breakdown += text;
        }
        results.Syscalls.push_back(figure);
    }
    // The door's own work in a pass, in instructions: what callgrind counts
    // is the same for the same binary on any machine, busy or not, where
    // the CPU figures below move with the machine's mood.
    if (access(kValgrind, X_OK) != 0) {
        Progress("no valgrind: instructions per pass not counted");
        return;
    }
    for (LineKind kind : {LineKind::Telnet, LineKind::Pty, LineKind::Local}) {
        const std::string& dir = kind == LineKind::Local ? localDir : remoteDir;
        size_t shortPasses = 0, longPasses = 0;
        double a = CountedCall(kind, dir, shortMs, &shortPasses);
        double b = CountedCall(kind, dir, 2 * longMs, &longPasses);
        if (longPasses <= shortPasses)
            BenchFail("no more passes in the longer counted call");
        results.Instructions[static_cast<int>(kind)] = (b - a) / static_cast<double>(longPasses - shortPasses);
    }
}

// Holds `doors` (and the floors) at their prompts, drains their lines, and
// measures the CPU each runs within a window of `seconds`.
void MeasurePromptCpu(Results& results, std::vector<Running>* stalled)
{
    std::string remoteDir = MakeNode(SampleRecord());
    std::string localDir = MakeNode(LocalSampleRecord());
    const LineKind kinds[] = {LineKind::Telnet, LineKind::Pty, LineKind::Local};
    std::vector<Running> doors, floors;
    // Every child is started before any thread, so that no fork copies a
    // thread's half-held lock.
    for (LineKind kind : kinds)
        for (int i = 0; i < kAtOnce; ++i) {
            doors.push_back(StartDoor(kind, kind == LineKind::Local ? localDir : remoteDir));
            floors.push_back(StartFloor(kind));
        }
    if (stalled && !Config.Quick) {
        results.StallRun = true;
        std::string dir = MakeNode(SampleRecord());
        for (int i = 0; i < kStallRuns; ++i) {
            auto small = [](int, int door) {
                int bytes = kStallSocketBytes;
                setsockopt(door, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
            };
            stalled->push_back(StartDoor(LineKind::Telnet, dir, false, "1", small)); // its caller reads nothing
        }
    }
    Crowd crowd;
    for (std::vector<Running>* group : {&doors, &floors})
        for (Running& r : *group) {
            Watched w;
            w.Fd = r.CallerFd;
            w.HeadLimit = group == &doors ? 1 : 0;
            crowd.Lines.push_back(w);
        }
    CrowdStart(crowd);
    // The doors' prompts: frames arriving on every line.
    double end = NowSeconds() + kCallTimeoutMs / 1000.0;
    for (;;) {
        bool all = true;
        for (const Watched& w : crowd.Lines)
            all = all && w.Frames >= 2;
        if (all)
            break;
        if (NowSeconds() > end)
            BenchFail("a prompt or floor sender showed no frames");
        usleep(20000);
    }
    usleep(500000);
    std::vector<double> doorStart, floorStart;
    for (Running& r : doors)
        doorStart.push_back(RanSeconds(r.Process.Pid));
    for (Running& r : floors)
        floorStart.push_back(RanSeconds(r.Process.Pid));
    double from = NowSeconds();
    usleep(static_cast<useconds_t>(Config.PromptSeconds) * 1000000);
    double span = NowSeconds() - from;
    std::map<int, std::vector<double>> doorShare, floorShare;
    for (size_t i = 0; i < doors.size(); ++i) {
        doorShare[static_cast<int>(doors[i].Kind)].push_back((RanSeconds(doors[i].Process.Pid) - doorStart[i]) / span);
        floorShare[static_cast<int>(doors[i].Kind)].push_back((RanSeconds(floors[i].Process.Pid) - floorStart[i]) /
                                                              span);
    }
    CrowdStop(crowd);
    for (Running& r : floors) {
        kill(r.Process.Pid, SIGTERM);
        Reap(r.Process.Pid, r.Process.StartedAt, kCallTimeoutMs + Config.PromptSeconds * 1000);
        CloseRunning(r);
    }
    for (Running& r : doors) {
        if (!EndOnReturn(r))
            BenchFail("a door at its prompt did not end on Return");
        CloseRunning(r);
    }
    for (LineKind kind : kinds)
        results.PromptCpu[static_cast<int>(kind)] = {Median(doorShare[static_cast<int>(kind)]),
                                                     Median(floorShare[static_cast<int>(kind)])};
}

// The stalled doors started with the prompt CPU figure end by themselves;
// their floor, cat writing into a line nobody reads, runs as long.
void MeasureStall(Results& results, std::vector<Running>& doors)
{
    if (doors.empty())
        return;
    std::vector<Running> cats;
    for (int i = 0; i < kStallRuns; ++i) {
        auto small = [](int, int line) {
            int bytes = kStallSocketBytes;
            setsockopt(line, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
        };
        cats.push_back(StartOn(LineKind::Telnet, kCat, {"/dev/zero"}, LocaleEnv(false), false, small));
    }
    // Wake-ups from 10 s to 50 s into the stall, per minute.
    std::vector<double> sleeps;
    double firstStart = doors.front().Process.StartedAt;
    while (NowSeconds() < firstStart + 10)
        usleep(100000);
    std::vector<long> at10;
    for (Running& r : doors)
        at10.push_back(SleepsOf(r.Process.Pid));
    double t10 = NowSeconds();
    while (NowSeconds() < firstStart + 50)
        usleep(100000);
    for (size_t i = 0; i < doors.size(); ++i)
        sleeps.push_back((SleepsOf(doors[i].Process.Pid) - at10[i]) / (NowSeconds() - t10) * 60);
    results.StallSleepsPerMinute = Median(sleeps);
    std::vector<double> doorShare, endSeconds, catShare;
    for (Running& r : doors) {
        r.Use = Reap(r.Process.Pid, r.Process.StartedAt, kStallTimeoutMs);
        if (ExitedZero(r.Use))
            ++results.StallEnded;
        doorShare.push_back(r.Use.CpuSeconds / (r.Use.EndedAt - r.Process.StartedAt));
        endSeconds.push_back(r.Use.EndedAt - r.Process.StartedAt);
        CloseRunning(r);
    }
    for (Running& r : cats) {
        kill(r.Process.Pid, SIGTERM);
        r.Use = Reap(r.Process.Pid, r.Process.StartedAt, kCallTimeoutMs);
        catShare.push_back(r.Use.CpuSeconds / (r.Use.EndedAt - r.Process.StartedAt));
        CloseRunning(r);
    }
    results.Stall = {Median(doorShare), Median(catShare)};
    results.StallEndSeconds = Median(endSeconds);
}

// The caller's telnet as it reads: data bytes kept, the door's timing marks
// answered the moment they are read (or never, for a client that does not),
// a command cut between two reads taken whole.
struct TelnetReader {
    bool AnswersMarks = true;
    int State = 0;      // 0 data, 1 after IAC, 2 after IAC and a verb
    uint8_t Verb = 0;
    std::string Data;   // what the caller's terminal gets
    int Marks = 0;      // marks seen
};

void TelnetRead(TelnetReader& t, const char* bytes, size_t count, int fd)
{
    for (size_t i = 0; i < count; ++i) {
        uint8_t b = static_cast<uint8_t>(bytes[i]);
        if (t.State == 0) {
            if (b == 0xFF)
                t.State = 1;
            else
                t.Data += static_cast<char>(b);
        } else if (t.State == 1) {
            if (b == 0xFF) {
                t.Data += static_cast<char>(b);
                t.State = 0;
            } else if (b >= 0xFB && b <= 0xFE) {
                t.Verb = b;
                t.State = 2;
            } else {
                t.State = 0;
            }
        } else {
            if (b == 6 && t.Verb == 0xFD) {
                ++t.Marks;
                if (t.AnswersMarks)
                    WriteAll(fd, kTimingMarkAnswer);
            }
            t.State = 0;
        }
    }
}

// Two ends of a loopback TCP connection: [0] the caller's, [1] the door's.
void TcpPair(int pair[2])
{
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        BenchFail("loopback listener: " + std::string(std::strerror(errno)));
    pair[0] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (pair[0] < 0 || connect(pair[0], reinterpret_cast<sockaddr*>(&address), size) != 0)
        BenchFail("loopback connect: " + std::string(std::strerror(errno)));
    pair[1] = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (pair[1] < 0)
        BenchFail("loopback accept: " + std::string(std::strerror(errno)));
    close(listener);
}

// A caller who reads `f.BytesPerSecond` in ticks of kSlowCallerTickMs: how
// much the caller's kernel holds for it unread at most, how many frames it
// reads, how much is still unread once the door has ended, and how soon the
// door ends after Return. `tcp` puts the call on loopback TCP.
// Starts the slow caller's door; its caller is read by MeasureSlowCaller.
Running StartSlowCaller(const SlowFigure& f, bool tcp)
{
    bool telnet = f.Telnet;
    std::string dir = MakeNode(SampleRecord());
    Running r;
    r.Kind = LineKind::Telnet;
    int pair[2];
    if (tcp)
        TcpPair(pair);
    else
        SocketPair(pair);
    int devNull = OpenOrFail("/dev/null", O_WRONLY);
    DoorRun run;
    run.Program = Config.Door;
    run.Args = {"1"};
    run.Env = LocaleEnv(false, {"KELPSTACK=" + dir, telnet ? "STATDOOR_COM1=telnet:5" : "STATDOOR_COM1=fd:5"});
    run.TimeoutMs = 0;
    run.StdoutFd = devNull;
    run.Fds = {{5, pair[1]}};
    r.Process = DoorStart(run);
    close(devNull);
    close(pair[1]);
    r.CallerFd = pair[0];
    return r;
}

void MeasureSlowCaller(SlowFigure& f, Running& r)
{
    bool telnet = f.Telnet;
    TelnetReader reader;
    reader.AnswersMarks = f.AnswersMarks;
    int chunk = f.BytesPerSecond * kSlowCallerTickMs / 1000;
    auto read = [&](size_t most) {
        std::vector<char> buffer(most);
        ssize_t n = recv(r.CallerFd, buffer.data(), most, MSG_DONTWAIT);
        if (n <= 0)
            return;
        if (telnet)
            TelnetRead(reader, buffer.data(), static_cast<size_t>(n), r.CallerFd);
        else
            reader.Data.append(buffer.data(), static_cast<size_t>(n));
    };
    // The screen arrives at the caller's pace too.
    double deadline = NowSeconds() + kStallTimeoutMs / 1000.0;
    while (reader.Data.find(kPromptEnd) == std::string::npos) {
        if (NowSeconds() > deadline)
            BenchFail("the slow caller saw no prompt");
        read(static_cast<size_t>(chunk));
        usleep(kSlowCallerTickMs * 1000);
    }
    auto tick = [&](bool count) {
        int queued = 0;
        ioctl(r.CallerFd, FIONREAD, &queued);
        if (count)
            f.MostQueued = std::max(f.MostQueued, queued);
        read(static_cast<size_t>(chunk));
        usleep(kSlowCallerTickMs * 1000);
    };
    // A second to settle into the slow pace, then what is on its way is watched.
    size_t framesBefore = 0;
    double watchFrom = 0;
    for (int i = 0; i < (1 + f.Seconds) * 1000 / kSlowCallerTickMs; ++i) {
        if (i == 1000 / kSlowCallerTickMs) {
            framesBefore = CountOf(reader.Data, kFrameStart);
            watchFrom = NowSeconds();
        }
        tick(i >= 1000 / kSlowCallerTickMs);
    }
    f.FramesPerSecond = static_cast<double>(CountOf(reader.Data, kFrameStart) - framesBefore) / (NowSeconds() - watchFrom);
    WriteAll(r.CallerFd, telnet ? kTelnetReturn : std::string("\r"));
    double returnAt = NowSeconds();
    // The caller goes on at its pace until the door has ended.
    for (;;) {
        struct rusage ru {};
        int status = 0;
        if (wait4(r.Process.Pid, &status, WNOHANG, &ru) == r.Process.Pid) {
            r.Use = UsageOf(status, ru);
            break;
        }
        if (NowSeconds() - r.Process.StartedAt > kStallTimeoutMs / 1000.0 + f.Seconds)
            BenchFail("the slow caller's door did not end");
        tick(false);
    }
    f.ReturnToEnd = r.Use.EndedAt - returnAt;
    std::string after = ReadAll(r.CallerFd, 500);
    f.AfterEnd = static_cast<int>(after.size());
    CloseRunning(r);
}

// The slow callers, side by side: a telnet caller on a socketpair; telnet
// callers over loopback TCP reading at 2400 and 240 bytes a second, and one
// whose telnet never answers the door's marks; a caller on a TCP line
// without telnet.
void MeasureSlowCallers(Results& results)
{
    int seconds = Config.Quick ? 3 : 20;
    struct Case {
        SlowFigure Figure;
        bool Tcp;
    } cases[] = {
        {{"telnet socketpair", 240, true, true, seconds}, false},
        {{"telnet over loopback TCP", 240, true, true, seconds}, true},
        {{"telnet over loopback TCP", 2400, true, true, seconds}, true},
        {{"telnet over loopback TCP, marks never answered", 240, false, true, seconds}, true},
        {{"loopback TCP without telnet", 240, true, false, seconds}, true},
    };
    // Every door is started before any thread, so that no fork copies a
    // thread's half-held lock; each caller then reads in a thread of its own.
    std::vector<Running> doors;
    for (Case& c : cases)
        doors.push_back(StartSlowCaller(c.Figure, c.Tcp));
    std::vector<std::thread> callers;
    for (size_t i = 0; i < std::size(cases); ++i)
        callers.emplace_back([&cases, &doors, i] { MeasureSlowCaller(cases[i].Figure, doors[i]); });
    for (std::thread& t : callers)
        t.join();
    for (Case& c : cases)
        results.Slow.push_back(c.Figure);
}

// The resident size of a process now (VmRSS), in KiB; 0 when gone.
long ResidentKiB(pid_t pid)
{
    std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : std::strtol(status.c_str() + at + 6, nullptr, 10);
}

// One call over a telnet socketpair (descriptor 5, also STATDOOR_COM1) of
// `program` with `args` and `env`: the
// seconds to the caller's whole first frame, the CPU of the whole call (the
// program and what it waited for), and its resident size at the prompt.
struct LaunchSample {
    double Seconds = 0;
    double Cpu = 0;
    long ResidentKiB = 0;
};

LaunchSample LaunchCall(const std::string& program, std::vector<std::string> args, std::vector<std::string> env,
                        size_t firstFrameBytes)
{
    Running r = StartOn(LineKind::Telnet, program, std::move(args), std::move(env), true);
    std::string got = ReadCount(r.CallerFd, firstFrameBytes, kCallTimeoutMs);
    LaunchSample sample;
    sample.Seconds = NowSeconds() - r.Process.StartedAt;
    if (got.size() != firstFrameBytes || got.find(kPromptEnd) == std::string::npos)
        BenchFail(program + ": the caller's first frame did not arrive whole");
    sample.ResidentKiB = ResidentKiB(r.Process.Pid);
    if (!EndOnReturn(r))
        BenchFail(program + ": the call did not end on Return");
    sample.Cpu = r.Use.CpuSeconds;
    CloseRunning(r);
    return sample;
}

// statdoor-run started as a host starts it, for DOOR.SYS (the line named by
// --line) and DOOR32.SYS (the socket named in the file), beside the door
// started directly with the record statdoor-drop makes of the same file;
// by turns, as the screens are.
void MeasureLauncher(Results& results)
{
    std::string dir = TempDir();
    struct Case {
        const char* Format;
        std::string File;
        std::vector<std::string> Args;
    } cases[] = {
        {"DOOR.SYS", DoorSysFile("COM1:"), {"--line", "telnet:5"}},
        {"DOOR32.SYS", Door32SysFile(2, 5, 1), {}},
    };
    for (const Case& c : cases) {
        std::string host = dir + "/" + c.Format;
        WriteFile(host, c.File);
        std::string node = dir + "/" + std::string(c.Format) + ".node";
        mkdir(node.c_str(), 0700);
        DoorRun make;
        make.Program = STATDOOR_DROP_BIN;
        make.Args = {"from-host", host, "-o", node + "/KLSDOOR.DA1"};
        make.Env = LocaleEnv(false);
        if (DoorRunToEnd(make).ExitCode != 0)
            BenchFail(std::string("statdoor-drop could not read the bench's ") + c.Format);
        std::vector<std::string> launchArgs = c.Args;
        launchArgs.push_back(host);
        // The first frame's length, from a direct call.
        Running probe = StartOn(LineKind::Telnet, Config.Door, {"1"}, LocaleEnv(false, {"KELPSTACK=" + node}), true);
        std::string first = ReadUntil(probe.CallerFd, kPromptEnd, kCallTimeoutMs);
        if (first.find(kPromptEnd) == std::string::npos || !EndOnReturn(probe))
            BenchFail("the door showed no prompt for the bench's " + std::string(c.Format));
        CloseRunning(probe);
        size_t bytes = first.find(kPromptEnd) + kPromptEnd.size();
        auto direct = [&] {
            return LaunchCall(Config.Door, {"1"}, LocaleEnv(false, {"KELPSTACK=" + node}), bytes);
        };
        auto launched = [&] { return LaunchCall(Config.Launcher, launchArgs, LocaleEnv(false), bytes); };
        direct();
        launched();
        std::vector<double> d, l, ratio, cpu;
        std::vector<double> rss;
        for (int i = 0; i < Config.Runs; ++i) {
            LaunchSample a, b;
            if (i % 2) {
                b = launched();
                a = direct();
            } else {
                a = direct();
                b = launched();
            }
            d.push_back(a.Seconds);
            l.push_back(b.Seconds);
            ratio.push_back(b.Seconds / a.Seconds);
            cpu.push_back(b.Cpu - a.Cpu);
            rss.push_back(static_cast<double>(b.ResidentKiB));
        }
        results.Launcher.push_back(
            {c.Format, SpreadOf(d), SpreadOf(l), SpreadOf(ratio), Median(cpu), static_cast<long>(Median(rss))});
    }
}

// Raises the descriptor limit as far as allowed; returns how many doors of
// `fdsEach` descriptors in the bench fit, and in *why what limits them.
int CrowdRoom(int wanted, int fdsEach, bool ptys, std::string* why)
{
    struct rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    int room = static_cast<int>((limit.rlim_cur - 64) / static_cast<rlim_t>(fdsEach));
    if (room < wanted)
        *why = "descriptors (ulimit -n " + std::to_string(limit.rlim_cur) + ")";
    if (ptys) {
        int max = std::atoi(ReadFile("/proc/sys/kernel/pty/max").c_str());
        int used = std::atoi(ReadFile("/proc/sys/kernel/pty/nr").c_str());
        if (max > 0 && max - used - 16 < room) {
            room = max - used - 16;
            *why = "ptys (/proc/sys/kernel/pty/max " + std::to_string(max) + ", in use " + std::to_string(used) + ")";
        }
    }
    if (room >= wanted)
        why->clear();
    return std::min(wanted, room);
}

// `count` doors at their prompts at once, each with its own node and drop
// file; their callers read every byte. The first screens are checked, the
// frames timed and the CPU taken over a window; then each gets Return. The
// floor: as many floor senders on the same kind of line.
void MeasureCrowd(CrowdFigure& figure, LineKind kind, int wanted)
{
    figure.Run = true;
    figure.Count = CrowdRoom(wanted, kind == LineKind::Pty ? 2 : 1, kind == LineKind::Pty, &figure.Limit);
    std::string dir = TempDir();
    std::vector<std::string> heads(static_cast<size_t>(figure.Count));
    for (int n = 0; n < figure.Count; ++n) {
        DropRecord r = SampleRecord();
        r.UserName = "Caller on node " + std::to_string(n + 1);
        r.Uploads = static_cast<uint16_t>(n * 3);
        r.DownloadKB = 1000 * n;
        r.MinutesLeft = static_cast<int16_t>(60 - n % 60);
        MakeNode(r, std::to_string(n + 1), dir);
        std::string expected = ExpectedFirstFrame(r);
        heads[static_cast<size_t>(n)] = kind == LineKind::Telnet ? TelnetEscape(expected) : expected;
    }
    for (bool floor : {false, true}) {
        std::vector<Running> runs;
        Crowd crowd;
        for (int n = 0; n < figure.Count; ++n) {
            runs.push_back(floor ? StartFloor(kind) : StartDoor(kind, dir, false, std::to_string(n + 1)));
            Watched w;
            w.Fd = runs.back().CallerFd;
            w.HeadLimit = floor ? 0 : heads[static_cast<size_t>(n)].size();
            crowd.Lines.push_back(w);
        }
        CrowdStart(crowd);
        if (!floor && !CrowdPromptsShown(crowd, kCallTimeoutMs * 4))
            BenchFail(std::string("not every door of the crowd showed its prompt over the ") + LineName(kind));
        usleep(1000000);
        std::vector<double> ran;
        for (Running& r : runs)
            ran.push_back(RanSeconds(r.Process.Pid));
        double from = NowSeconds();
        crowd.WindowFrom = from;
        crowd.WindowTo = from + Config.CrowdSeconds;
        usleep(static_cast<useconds_t>(Config.CrowdSeconds) * 1000000);
        double cpu = 0;
        for (size_t i = 0; i < runs.size(); ++i)
            cpu += RanSeconds(runs[i].Process.Pid) - ran[i];
        double span = NowSeconds() - from;
        (floor ? figure.Cores.Floor : figure.Cores.Door) = cpu / span;
        std::vector<double> gaps;
        double worst = 0;
        for (const Watched& w : crowd.Lines) {
            gaps.insert(gaps.end(), w.Gaps.begin(), w.Gaps.end());
            worst = std::max(worst, w.WorstGap);
        }
        (floor ? figure.FloorGapP99 : figure.GapP99) = Quantile(gaps, 0.99);
        if (floor)
            figure.FloorWorstGap = worst;
        if (!floor) {
            std::vector<double> rates;
            for (size_t i = 0; i < crowd.Lines.size(); ++i) {
                const Watched& w = crowd.Lines[i];
                figure.Exact += w.Head == heads[i];
                figure.OnTime += w.WorstGap <= kOnTimeGapSeconds && w.WindowFrames > 0;
                figure.WorstGap = std::max(figure.WorstGap, w.WorstGap);
                rates.push_back(static_cast<double>(w.WindowFrames) / Config.CrowdSeconds);
            }
            figure.FramesPerSecond = Median(rates);
        }
        // Return for every door, all at once; the reader drains on.
        crowd.WindowTo = 0;
        for (Running& r : runs) {
            if (floor)
                kill(r.Process.Pid, SIGTERM);
            else
                WriteAll(r.CallerFd, ReturnBytes(kind));
        }
        for (Running& r : runs) {
            r.Use = Reap(r.Process.Pid, r.Process.StartedAt, kCallTimeoutMs * 4 + Config.CrowdSeconds * 1000);
            if (!floor)
                figure.Ended += ExitedZero(r.Use);
        }
        CrowdStop(crowd);
        for (Running& r : runs)
            CloseRunning(r);
    }
}

// --- The table ----------------------------------------------------------------

std::string Format(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Ms(double seconds) { return Format("%.2f ms", seconds * 1000); }
// A median with its quartiles: "1.49 ms (1.41–1.62)".
std::string MsSpread(const Spread& s)
{
    return Ms(s.Median) + Format(" (%.2f–", s.Low * 1000) + Format("%.2f)", s.High * 1000);
}
std::string Percent(double share) { return Format("%.3f %%", share * 100); }
std::string MiB(double kib) { return Format("%.2f MiB", kib / 1024); }
std::string Ratio(const PairFigure& f) { return f.Floor > 0 ? Format("%.2f ×", f.Door / f.Floor) : "–"; }
const char* Verdict(bool met) { return met ? "met" : "**missed**"; }

void PrintTable(const Results& r)
{
    char date[32];
    time_t now = time(nullptr);
    strftime(date, sizeof date, "%Y-%m-%d", localtime(&now));
    std::printf("statdoor benchmark, %s, %ld cores, medians of %d runs; prompt CPU %d at once over %d s\n\n", date,
                sysconf(_SC_NPROCESSORS_ONLN), Config.Runs, kAtOnce, Config.PromptSeconds);
    std::printf("| Figure | statdoor | Floor, same line | Ratio | Target | |\n");
    std::printf("|---|---|---|---|---|---|\n");
    auto row = [](const std::string& name, const std::string& door, const std::string& floor, const std::string& ratio,
                  const std::string& target, const char* verdict) {
        std::printf("| %s | %s | %s | %s | %s | %s |\n", name.c_str(), door.c_str(), floor.c_str(), ratio.c_str(),
                    target.c_str(), verdict);
    };
    for (const ScreenFigure& s : r.Screens) {
        // A console that translates for a UTF-8 terminal does the work of a
        // second screen; the rest are held to the tiny floor itself.
        double target = s.Console ? 1.2 : 1.1;
        row(std::string("Time to the whole first frame, ") + LineName(s.Kind) + (s.Utf8 ? ", UTF-8 locale" : ", C locale") +
                (s.Console ? ", the console a UTF-8 terminal" : ""),
            MsSpread(s.Door), MsSpread(s.Tiny) + " (tiny C); " + MsSpread(s.Cat) + " (`cat`)",
            Format("%.2f ×", s.Ratio.Median) + Format(" (%.2f–", s.Ratio.Low) + Format("%.2f)", s.Ratio.High),
            Format("≤ %.2f × the tiny C floor", target), Verdict(s.Ratio.Median <= target));
    }
    if (r.MemoryKiB.Floor > 0)
        row("Peak memory of a whole telnet call (wait4 of each child)", MiB(r.MemoryKiB.Door),
            MiB(r.MemoryKiB.Floor) + " (`cat`)", Ratio(r.MemoryKiB), "reported", "–");
    for (const SyscallFigure& s : r.Syscalls)
        row(std::string("System calls per prompt pass, ") + LineName(s.Kind), Format("%.2f", s.PerPass) + " (" +
            s.Breakdown + ")", "2 (write, nanosleep)", "–", "≤ 4", Verdict(s.PerPass <= 4.05));
    for (const auto& [kind, n] : r.Instructions)
        row(std::string("Instructions per prompt pass (callgrind), ") + LineName(static_cast<LineKind>(kind)),
            Format("%.0f", n), "–", "–", "reported", "–");
    for (const auto& [kind, f] : r.PromptCpu)
        row(std::string("Prompt CPU, ") + LineName(static_cast<LineKind>(kind)), Percent(f.Door),
            Percent(f.Floor) + " (a frame every 50 ms)", Ratio(f), "≤ 1.2 × floor", Verdict(f.Door <= 1.2 * f.Floor));
    if (r.StallRun) {
        row("Stalled line: CPU of the whole call", Percent(r.Stall.Door), Percent(r.Stall.Floor) + " (`cat`, blocked write)",
            "–", "≤ 0.05 %", Verdict(r.Stall.Door <= 0.0005));
        row("Stalled line: wake-ups", Format("%.0f a minute", r.StallSleepsPerMinute), "0 (blocked write)", "–",
            "reported", "–");
        row("Stalled line: door ended by itself, exit 0",
            std::to_string(r.StallEnded) + " of " + std::to_string(kStallRuns) + ", after " +
                Format("%.1f s", r.StallEndSeconds),
            "never (stopped)", "–", "all, by the 60 s drain bound", Verdict(r.StallEnded == kStallRuns));
    }
    for (const SlowFigure& f : r.Slow) {
        // A caller whose telnet answers is paced by what it has read; the
        // others by what the kernel tells, which the manual page states.
        bool paced = f.AnswersMarks && f.Telnet;
        std::string who = "Slow caller (" + std::to_string(f.BytesPerSecond) + " B/s), " + f.Line;
        row(who + ": most bytes unread at the caller, " + std::to_string(f.Seconds) + " s at the prompt",
            std::to_string(f.MostQueued) + " B, " + Format("%.1f frames a second", f.FramesPerSecond), "–", "–",
            paced ? "≤ 1 KiB" : "reported", paced ? Verdict(f.MostQueued <= 1024) : "–");
        row(who + ": bytes unread when the door ended, and Return to the end",
            std::to_string(f.AfterEnd) + " B (" + Format("%.1f s", f.AfterEnd / static_cast<double>(f.BytesPerSecond)) +
                " of reading), Return to end " + Ms(f.ReturnToEnd),
            "–", "–", paced ? "≤ 1 KiB" : "reported", paced ? Verdict(f.AfterEnd <= 1024) : "–");
    }
    std::vector<const CrowdFigure*> crowds = {&r.Nodes};
    for (const CrowdFigure& c : r.Crowds)
        crowds.push_back(&c);
    crowds.push_back(&r.Ptys);
    for (const CrowdFigure* c : crowds) {
        if (!c->Run)
            continue;
        std::string what = std::to_string(c->Count) + (c == &r.Ptys ? " doors at their prompts, ptys"
                                                                     : " doors at their prompts, telnet socketpairs");
        if (!c->Limit.empty())
            what += " (fewer than asked: " + c->Limit + ")";
        // The CPU target is for a thousand doors; a larger crowd is there
        // for its frames and says what it costs per thousand.
        bool thousand = c == &r.Nodes;
        double perThousand = 1000.0 / std::max(c->Count, 1);
        row(what + ": CPU in all, and per 1000", Format("%.2f cores", c->Cores.Door) +
                Format(" (%.2f per 1000)", c->Cores.Door * perThousand),
            Format("%.2f cores", c->Cores.Floor) + Format(" (%.2f per 1000; as many floor senders)", c->Cores.Floor * perThousand),
            Ratio(c->Cores), thousand ? "≤ 1 core per 1000" : "reported", thousand ? Verdict(c->Cores.Door <= 1.0 * c->Count / 1000) : "–");
        row(what + ": screens exact, frames on time, ended on Return",
            std::to_string(c->Exact) + " exact, " + std::to_string(c->OnTime) + " on time (worst gap " +
                Ms(c->WorstGap) + ", 99th percentile " + Ms(c->GapP99) + ", median " +
                Format("%.1f", c->FramesPerSecond) + " frames a second), " + std::to_string(c->Ended) + " ended",
            "worst gap " + Ms(c->FloorWorstGap) + ", 99th percentile " + Ms(c->FloorGapP99), "–",
            "all; no gap over 100 ms", Verdict(c->Exact == c->Count && c->OnTime == c->Count && c->Ended == c->Count));
    }
    for (const LauncherFigure& f : r.Launcher) {
        row(std::string("statdoor-run, ") + f.Format + ": time to the whole first frame", MsSpread(f.Launched),
            MsSpread(f.Door) + " (the door started directly)",
            Format("%.2f ×", f.Ratio.Median) + Format(" (%.2f–", f.Ratio.Low) + Format("%.2f)", f.Ratio.High),
            "≤ 1.5 × the door started directly", Verdict(f.Ratio.Median <= 1.5));
        row(std::string("statdoor-run, ") + f.Format + ": CPU it adds to a call, its resident size while the door runs",
            Ms(f.ExtraCpu) + " CPU, " + std::to_string(f.ResidentKiB) + " KiB resident", "–", "–", "reported", "–");
    }
}

} // namespace

int main(int argc, char** argv)
{
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    Config.Self = n > 0 ? std::string(self, static_cast<size_t>(n)) : argv[0];
    bool nodesGiven = false, ptysGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--floor-sender")
            FloorSender();
        else if (arg == "--door" && i + 1 < argc)
            Config.Door = argv[++i];
        else if (arg == "--runs" && i + 1 < argc)
            Config.Runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--nodes" && i + 1 < argc)
            Config.Nodes = std::max(0, std::atoi(argv[++i])), nodesGiven = true;
        else if (arg == "--ptys" && i + 1 < argc)
            Config.Ptys = std::max(0, std::atoi(argv[++i])), ptysGiven = true;
        else if (arg == "--crowds" && i + 1 < argc) {
            Config.Crowds.clear();
            for (const char* p = argv[++i]; *p;) {
                int n = std::atoi(p);
                if (n > 0)
                    Config.Crowds.push_back(n);
                const char* comma = std::strchr(p, ',');
                p = comma ? comma + 1 : p + std::strlen(p);
            }
        } else if (arg == "--crowd-seconds" && i + 1 < argc)
            Config.CrowdSeconds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--launcher" && i + 1 < argc)
            Config.Launcher = argv[++i];
        else if (arg == "--quick")
            Config.Quick = true;
        else if (arg == "--only" && i + 1 < argc)
            Config.Only = argv[++i];
        else if (arg == "--prompt-seconds" && i + 1 < argc)
            Config.PromptSeconds = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: statdoor-bench [--door PATH] [--runs N] [--nodes N] [--ptys N] [--quick]\n"
                                 "                      [--prompt-seconds N] [--crowds N,N...] [--crowd-seconds N] [--launcher PATH]\n"
                                 "                      [--only screens|syscalls|prompt|slow|crowds|launcher]\n");
            return 2;
        }
    }
    if (Config.Quick) {
        Config.Runs = std::min(Config.Runs, 3);
        Config.PromptSeconds = 4;
        Config.CrowdSeconds = 3;
        if (!nodesGiven)
            Config.Nodes = 100;
        if (!ptysGiven)
            Config.Ptys = 200;
        Config.Crowds = {400};
    }
    signal(SIGPIPE, SIG_IGN);
    Results results;
    if (Runs("screens")) {
        Progress("time to screen and memory...");
        MeasureScreens(results);
    }
    if (Runs("syscalls")) {
        Progress("system calls per pass...");
        MeasureSyscalls(results);
    }
    if (Runs("prompt")) {
        Progress(Config.Quick ? "prompt CPU..." : "prompt CPU, and a stalled line (about a minute)...");
        std::vector<Running> stalled;
        MeasurePromptCpu(results, &stalled);
        MeasureStall(results, stalled);
    }
    if (Runs("slow")) {
        Progress("slow callers...");
        MeasureSlowCallers(results);
    }
    if (Runs("crowds") && Config.Nodes > 0) {
        Progress(std::to_string(Config.Nodes) + " doors over telnet...");
        MeasureCrowd(results.Nodes, LineKind::Telnet, Config.Nodes);
    }
    if (Runs("launcher")) {
        Progress("the launcher...");
        MeasureLauncher(results);
    }
    for (int count : Config.Crowds) {
        if (!Runs("crowds"))
            break;
        Progress(std::to_string(count) + " doors over telnet...");
        results.Crowds.emplace_back();
        MeasureCrowd(results.Crowds.back(), LineKind::Telnet, count);
    }
    if (Runs("crowds") && Config.Ptys > 0) {
        Progress(std::to_string(Config.Ptys) + " doors over ptys...");
        MeasureCrowd(results.Ptys, LineKind::Pty, Config.Ptys);
    }
    PrintTable(results);
    return 0;
}
