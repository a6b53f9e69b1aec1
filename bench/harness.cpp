// statdoor-bench's harness: child processes and their usage, the lines of
// every kind and the programs on them, crowds read by threads.
#include "bench/bench.h"

Options Config;

// One reader thread per this many lines (at most kMostReaders): a single
// thread falls behind tens of thousands of frames a second, and then its
// own lateness shows as late frames.
constexpr size_t kLinesPerReader = 2000;
constexpr size_t kMostReaders = 8;

bool Runs(const char* group)
{
    return Config.Only.empty() || Config.Only == group;
}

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

// The seconds the process has run so far, user and system; -1 when gone.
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

namespace {

int OpenOrFail(const std::string& path, int flags)
{
    int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        BenchFail("open " + path + ": " + std::strerror(errno));
    return fd;
}

} // namespace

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

// One node's directory with its drop file.
std::string MakeNode(const DropRecord& record, const std::string& node, std::string dir)
{
    if (dir.empty())
        dir = TempDir();
    WriteFile(dir + "/KLSDOOR.DA" + node, DropBytes(record, kLongLayout));
    return dir;
}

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
std::vector<std::string> LocaleEnv(bool utf8, std::vector<std::string> extra)
{
    std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
    if (utf8)
        env.insert(env.end(), {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"});
    else
        env.insert(env.end(), {"LANG=C", "LC_ALL=C"});
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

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
                std::vector<std::string> env, bool door, std::function<void(int, int)> lineSetup,
                int consoleFd)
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
Running StartDoor(LineKind kind, const std::string& dir, bool utf8, const std::string& node,
                  std::function<void(int, int)> lineSetup)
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
bool EndOnReturn(Running& r, int timeoutMs)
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

namespace {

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

} // namespace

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

// The resident size of a process now (VmRSS), in KiB; 0 when gone.
long ResidentKiB(pid_t pid)
{
    std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : std::strtol(status.c_str() + at + 6, nullptr, 10);
}

Running StartDoorOnPair(const std::string& program, const std::string& dir, int pair[2], const std::string& line)
{
    Running r;
    r.Kind = LineKind::Telnet;
    int devNull = OpenOrFail("/dev/null", O_WRONLY);
    DoorRun run;
    run.Program = program;
    run.Args = {"1"};
    run.Env = LocaleEnv(false, {"KELPSTACK=" + dir, line});
    run.TimeoutMs = 0;
    run.StdoutFd = devNull;
    run.Fds = {{5, pair[1]}};
    r.Process = DoorStart(run);
    close(devNull);
    close(pair[1]);
    r.CallerFd = pair[0];
    return r;
}
