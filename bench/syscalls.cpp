// System calls (strace) and the door's instructions (callgrind) per prompt
// pass.
#include "bench/bench.h"

namespace {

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

} // namespace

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
