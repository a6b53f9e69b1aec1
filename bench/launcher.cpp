// The launcher beside the door started directly.
#include "bench/bench.h"

namespace {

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

} // namespace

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
