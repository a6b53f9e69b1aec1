// statdoor-bench: how fast, how frugal and how crowded the door runs on real
// lines, each figure next to a floor measured in the same run on the same
// kind of line. Prints one Markdown table (bench/RESULTS.md keeps the
// latest). Usage:
//   statdoor-bench [--door PATH] [--runs N] [--nodes N] [--ptys N] [--quick]
//                  [--before PATH [--before-label NAME]] [--only GROUP] ...
//   --quick  fewer runs, shorter windows, 100 doors and 200 ptys, no stalled line
//
// CPU and peak memory of a whole call come from wait4 of each child; CPU
// within a window (the prompt, a crowd of doors) from /proc/PID/schedstat,
// the nanoseconds each process ran; system calls from strace -f -c; time to
// screen is the wall time from just before the fork to the caller holding
// every byte of the first prompt frame.
#include "bench/bench.h"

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
        else if (arg == "--before" && i + 1 < argc)
            Config.Before = argv[++i];
        else if (arg == "--before-label" && i + 1 < argc)
            Config.BeforeLabel = argv[++i];
        else if (arg == "--quick")
            Config.Quick = true;
        else if (arg == "--only" && i + 1 < argc)
            Config.Only = argv[++i];
        else if (arg == "--prompt-seconds" && i + 1 < argc)
            Config.PromptSeconds = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: statdoor-bench [--door PATH] [--runs N] [--nodes N] [--ptys N] [--quick]\n"
                                 "                      [--prompt-seconds N] [--crowds N,N...] [--crowd-seconds N] [--launcher PATH]\n"
                                 "                      [--before PATH] [--before-label TEXT]\n"
                                 "                      [--only screens|syscalls|prompt|slow|marks|crowds|launcher]\n");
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
    if (Runs("marks")) {
        Progress("telnet callers by how they answer timing marks (about 20 s)...");
        MeasureMarks(results);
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
