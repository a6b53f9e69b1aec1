// statdoor-bench's shared harness: options, child processes and their
// usage, lines of every kind, crowds read by threads, the figures, and the
// measures that bench.cpp runs (one file each).
#pragma once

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

inline constexpr int kStallRuns = 3;            // stalled doors at once
inline constexpr int kStallSocketBytes = 4096;  // send buffer of a stalled line
inline constexpr int kCallTimeoutMs = 30000;    // a step that takes longer fails the bench
inline constexpr int kStallTimeoutMs = 120000;  // the stalled door must have ended by then
inline constexpr int kAtOnce = 5;               // doors measured side by side for prompt CPU
inline constexpr int kPassMs = 50;              // the prompt's delay: the floor sends at this pace
inline constexpr double kOnTimeGapSeconds = 0.1; // a frame later than this after the last one is late
inline constexpr int kSlowCallerBytesPerTick = 24; // the slow caller: 240 bytes a second
inline constexpr int kSlowCallerTickMs = 100;

inline const char* const kCat = "/bin/cat";
inline const char* const kTinyFloor = TINY_FLOOR_BIN;
inline const char* const kStrace = "/usr/bin/strace";
inline const char* const kValgrind = "/usr/bin/valgrind";
// Every prompt frame starts with the move to the prompt's place.
inline const std::string kFrameStart = "\x1b[23;33H";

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
    std::string Before;     // another door measured beside this one for the timing marks (--before)
    std::string BeforeLabel = "before"; // its name in the table (--before-label)
};
extern Options Config;

// What wait4 reports for one child.
struct Usage {
    int Status = -1;
    bool TimedOut = false;
    double CpuSeconds = 0;   // user + system
    long MaxRssKiB = 0;
    double EndedAt = 0;      // NowSeconds() when it was reaped
};

// A median with the spread of the values around it: the quartiles.
struct Spread {
    double Median = 0;
    double Low = 0;  // first quartile
    double High = 0; // third quartile
};

// A frame of the prompt as it goes out in every pass, for the floor sender.
inline const std::string kFloorFrame = kFrameStart + "\x1b[34mPr\x1b[30m\x1b[1;34me\x1b[0;30m\x1b[34mss Return !";

// --- Lines and the programs on them ----------------------------------------------

// The caller's line: a telnet socketpair, a pty opened by path, the door's
// own standard input and output on a socketpair, or no line at all (a local
// call, the console a pty, the keyboard a pipe).
enum class LineKind { Telnet, Pty, Stdio, Local };

// A started program and the descriptors the bench holds for it.
struct Running {
    DoorProcess Process;
    LineKind Kind = LineKind::Telnet;
    int CallerFd = -1;      // the caller's end (the console's master in a local call)
    int KeysFd = -1;        // a local call's keyboard
    int KeepFd = -1;        // held for the child (a pty's slave), closed at the end
    Usage Use;
};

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

struct Crowd {
    std::vector<Watched> Lines;
    std::atomic<bool> Stop = false;
    std::atomic<double> WindowFrom = 1e18;
    std::atomic<double> WindowTo = 1e18;
    std::vector<std::thread> Readers;
};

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

// One door's calls for one kind of caller: Return at each moment.
struct MarkTimes {
    bool Run = false;
    std::vector<int> ReturnAt;         // seconds into the call
    std::vector<double> ReturnToEnd;   // seconds from the Return to the door's end; -1 = it did not end with its colour
    double PaceFrom2s = 0;             // frames a second from 2 s to the last Return
};

// A kind of telnet caller, as its telnet answers the door's timing marks.
struct MarkFigure {
    std::string Caller;
    bool NeverAnswers = false;
    MarkTimes Door, Before;            // this door, and the one given by --before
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
    std::vector<MarkFigure> Marks;          // telnet callers by how they answer timing marks
    CrowdFigure Nodes, Ptys;
    std::vector<CrowdFigure> Crowds;        // the larger crowds over telnet
    std::vector<LauncherFigure> Launcher;   // statdoor-run beside the door started directly
};

// ---- harness.cpp ----

bool Runs(const char* group);

[[noreturn]] void BenchFail(const std::string& what);

void Progress(const std::string& what);

double Median(std::vector<double> values);

double Quantile(std::vector<double> values, double q);

Spread SpreadOf(const std::vector<double>& values);

Usage UsageOf(int status, const struct rusage& ru);

// Waits for the child, killing it after `timeoutMs`; CPU and memory from wait4.
Usage Reap(pid_t pid, double startedAt, int timeoutMs);

bool ExitedZero(const Usage& usage);

// The seconds the process has run so far, user and system; -1 when gone.
double RanSeconds(pid_t pid);

// The process's voluntary context switches so far: how often it slept.
long SleepsOf(pid_t pid);

void SocketPair(int pair[2]);

size_t CountOf(const std::string& text, const std::string& what);

std::string TelnetEscape(const std::string& bytes);

// The caller's bytes from the start of a remote call to the end of the first
// prompt frame: the template, the colour pair, each value at its place, the
// park move, then the first frame (highlight on the "P").
std::string ExpectedFirstFrame(const DropRecord& r);

// One node's directory with its drop file.
std::string MakeNode(const DropRecord& record, const std::string& node = "1", std::string dir = "");

const char* LineName(LineKind kind);

std::string ReturnBytes(LineKind kind);

// The locale a program runs in.
std::vector<std::string> LocaleEnv(bool utf8, std::vector<std::string> extra = {});

void CloseRunning(Running& r);

// Starts `program` with `args` on a new line of `kind`. Doors get the node
// directory and the line setting; the local screen of a remote call is
// /dev/null. `lineSetup` may adjust a socketpair's ends (caller, program).
Running StartOn(LineKind kind, const std::string& program, std::vector<std::string> args,
                std::vector<std::string> env, bool door, std::function<void(int, int)> lineSetup = {},
                int consoleFd = -1);

// A door with node 1 of `dir` on a new line.
Running StartDoor(LineKind kind, const std::string& dir, bool utf8 = false, const std::string& node = "1",
                  std::function<void(int, int)> lineSetup = {});

// The floor of a prompt: a program that sends one frame every 50 ms over the
// same kind of line and does nothing else.
Running StartFloor(LineKind kind);

// The floor sender's loop (statdoor-bench --floor-sender): standard output
// is the line.
[[noreturn]] void FloorSender();

// Presses Return until the door's last colour change arrives (a local call:
// one Return on its keyboard), then reaps it.
bool EndOnReturn(Running& r, int timeoutMs = kCallTimeoutMs);

// The caller's telnet answers each timing mark it reads (IAC DO
// TIMING-MARK): `tail` carries a mark cut between two reads.
void AnswerMarks(int fd, const std::string& chunk, std::string& tail);

void CrowdStart(Crowd& crowd);

void CrowdStop(Crowd& crowd);

// Waits until every line has shown its first frame whole; false after the time-out.
bool CrowdPromptsShown(const Crowd& crowd, int timeoutMs);

// The resident size of a process now (VmRSS), in KiB; 0 when gone.
long ResidentKiB(pid_t pid);

// A door on node 1 of `dir` whose line `line` (STATDOOR_COM1=...) is
// descriptor 5, the door's end `pair[1]` (closed here); the caller holds
// `pair[0]`, the local screen is /dev/null.
Running StartDoorOnPair(const std::string& program, const std::string& dir, int pair[2], const std::string& line);

// ---- screens.cpp ----
// Time to the caller's whole first frame: the door, the tiny C floor and
// `cat`, run by turns (each run in another order) so that the machine's
// moods fall on all three alike.
void MeasureScreens(Results& results);

// ---- syscalls.cpp ----
void MeasureSyscalls(Results& results);

// ---- prompt_cpu.cpp ----
// Holds kAtOnce doors on each kind of line (and as many floors) at their
// prompts, drains their lines, and measures the CPU each runs within a
// window of Config.PromptSeconds. Unless --quick, it also starts the
// stalled telnet doors, whose callers read nothing, into `stalled`.
void MeasurePromptCpu(Results& results, std::vector<Running>* stalled);
// The stalled doors started with the prompt CPU figure end by themselves;
// their floor, cat writing into a line nobody reads, runs as long.
void MeasureStall(Results& results, std::vector<Running>& doors);

// ---- slow_callers.cpp ----
// The slow callers, side by side: a telnet caller on a socketpair; telnet
// callers over loopback TCP reading at 2400 and 240 bytes a second, and one
// whose telnet never answers the door's marks; a caller on a TCP line
// without telnet.
void MeasureSlowCallers(Results& results);
// Two ends of a loopback TCP connection: [0] the caller's, [1] the door's.
void TcpPair(int pair[2]);

// ---- marks.cpp ----
// Telnet callers over loopback TCP whose telnet answers the door's timing
// marks at once, late, never, for a while or before being asked, each
// pressing Return at 1, 3, 5, 10 and 17 s: Return to the door's end, and
// the prompt's pace for one that never answers; beside Config.Before.
void MeasureMarks(Results& results);

// ---- launcher.cpp ----
// statdoor-run started as a host starts it, for DOOR.SYS (the line named by
// --line) and DOOR32.SYS (the socket named in the file), beside the door
// started directly with the record statdoor-drop makes of the same file;
// by turns, as the screens are.
void MeasureLauncher(Results& results);

// ---- crowds.cpp ----
// `count` doors at their prompts at once, each with its own node and drop
// file; their callers read every byte. The first screens are checked, the
// frames timed and the CPU taken over a window; then each gets Return. The
// floor: as many floor senders on the same kind of line.
void MeasureCrowd(CrowdFigure& figure, LineKind kind, int wanted);

// ---- table.cpp ----
void PrintTable(const Results& r);
