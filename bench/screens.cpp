// Time to the first frame over each kind of line, and memory, beside `cat`
// and a tiny C floor.
#include "bench/bench.h"

namespace {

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

} // namespace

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
        // A telnet line starts with the door's first timing mark.
        std::string wire = c.Kind == LineKind::Telnet ? kTimingMark + TelnetEscape(expected) : expected;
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
