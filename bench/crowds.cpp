// Crowds of doors at their prompts at once.
#include "bench/bench.h"

namespace {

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

} // namespace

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
        heads[static_cast<size_t>(n)] = kind == LineKind::Telnet ? kTimingMark + TelnetEscape(expected) : expected;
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
