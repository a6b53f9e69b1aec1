// Prompt CPU beside a floor sender, and a stalled line.
#include "bench/bench.h"

// Holds kAtOnce doors on each kind of line (and as many floors) at their
// prompts, drains their lines, and measures the CPU each runs within a
// window of Config.PromptSeconds. Unless --quick, it also starts the
// stalled telnet doors, whose callers read nothing, into `stalled`.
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
