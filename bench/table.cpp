// The figures as one Markdown table.
#include "bench/bench.h"

// --- The table ----------------------------------------------------------------

namespace {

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

} // namespace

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
    // One prompt pass: the frame period of a caller whose telnet answers at once.
    double pass = kPassMs / 1000.0;
    for (const MarkFigure& f : r.Marks)
        if (f.Caller == "answers every mark at once" && f.Door.PaceFrom2s > 0)
            pass = 1 / f.Door.PaceFrom2s;
    auto returns = [](const MarkTimes& t, double* worst) {
        std::string list;
        *worst = 0;
        for (size_t i = 0; i < t.ReturnAt.size(); ++i) {
            double s = t.ReturnToEnd[i];
            *worst = s < 0 || *worst < 0 ? -1 : std::max(*worst, s);
            list += (i ? ", " : "") + std::to_string(t.ReturnAt[i]) + " s: " +
                    (s < 0 ? std::string("no end") : Format("%.0f ms", s * 1000));
        }
        return (*worst < 0 ? std::string("worst: no end") : "worst " + Format("%.0f ms", *worst * 1000)) + " (" + list +
               ")";
    };
    for (const MarkFigure& f : r.Marks) {
        double worst = 0, worstBefore = 0;
        std::string door = returns(f.Door, &worst);
        std::string before = f.Before.Run ? Config.BeforeLabel + ": " + returns(f.Before, &worstBefore) : "–";
        double target = pass + 0.050;
        row("Return to end, telnet caller that " + f.Caller + " (loopback TCP, Return at 1, 3, 5, 10 and 17 s)", door,
            before, "–", "≤ 1 prompt pass + 50 ms (" + Format("%.0f ms", target * 1000) + ")",
            Verdict(worst >= 0 && worst <= target));
        if (f.NeverAnswers)
            row("Prompt pace from 2 s on, telnet caller that " + f.Caller,
                Format("%.1f frames a second", f.Door.PaceFrom2s),
                f.Before.Run ? Config.BeforeLabel + ": " + Format("%.1f frames a second", f.Before.PaceFrom2s) : "–",
                "–", "≥ 18 frames a second", Verdict(f.Door.PaceFrom2s >= 18));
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
