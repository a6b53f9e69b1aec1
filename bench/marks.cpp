// Telnet callers whose telnet answers the door's timing marks in each of the
// ways met on real lines (at once, late, never, for a while, before being
// asked), over loopback TCP, each pressing Return at one of several moments:
// how soon the door ends after the Return, and the prompt's pace for one
// that never answers. With --before the same callers get that door too, in
// the same run.
#include "bench/bench.h"

namespace {

constexpr int kReturnAtSeconds[] = {1, 3, 5, 10, 17};
constexpr double kPaceFromSeconds = 2; // the pace of a caller that never answers counts from here
constexpr int kMarkCallTimeoutMs = 60000;

struct MarkCaller {
    const char* Name;
    int AnswerAfterMs = 0;     // its answer leaves this long after it read the mark; -1 never
    int Answers = -1;          // answers this many marks, then none; -1 all
    bool Wont = false;         // answers WONT TIMING-MARK
    bool AnswersFirst = false; // sends WILL TIMING-MARK before any mark reached it
};

const MarkCaller kMarkCallers[] = {
    {"answers every mark at once"},
    {"answers every mark with WONT", 0, -1, true},
    {"answers 300 ms late", 300},
    {"answers 8 s late", 8000},
    {"never answers", -1},
    {"answered the first mark, then none", 0, 1},
    {"answers before being asked, then never", -1, -1, false, true},
};

// One door and its caller.
struct MarkCall {
    const MarkCaller* Caller = nullptr;
    bool Before = false;        // the door given by --before
    int ReturnAtSeconds = 0;
    Running Door;
    double ReturnToEnd = -1;    // seconds; -1 = the door did not end
    bool FinalColour = false;   // the door's last colour came after the Return
    double PaceFrom2s = 0;      // frames a second from kPaceFromSeconds to the Return
};

// The caller's side of one call, in a thread of its own: reads everything
// at once, answers marks as its kind does, presses Return once at its time
// and waits for the door to end.
void PlayMarkCall(MarkCall& call)
{
    const MarkCaller& c = *call.Caller;
    int fd = call.Door.CallerFd;
    double start = call.Door.Process.StartedAt;
    std::vector<double> answers; // when each answer is due
    size_t sent = 0;
    int marks = 0;
    int state = 0;               // 0 data, 1 after IAC, 2 after IAC and a verb
    uint8_t verb = 0;
    std::string tail;            // the last data bytes, for a frame start cut between reads
    std::string after;           // bytes after the Return
    std::vector<double> frames;  // when each frame started
    double returnAt = 0;
    const std::string answer = c.Wont ? std::string("\xFF\xFC\x06") : kTimingMarkAnswer;
    if (c.AnswersFirst)
        WriteAll(fd, kTimingMarkAnswer);
    for (;;) {
        double now = NowSeconds();
        if (now - start > kMarkCallTimeoutMs / 1000.0)
            return;
        char buffer[8192];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
            std::string data;
            for (ssize_t i = 0; i < n; ++i) {
                uint8_t b = static_cast<uint8_t>(buffer[i]);
                if (state == 0 && b == 0xFF) {
                    state = 1;
                } else if (state == 0) {
                    data += static_cast<char>(b);
                } else if (state == 1 && b >= 0xFB && b <= 0xFE) {
                    verb = b;
                    state = 2;
                } else if (state == 1) {
                    if (b == 0xFF)
                        data += static_cast<char>(b);
                    state = 0;
                } else {
                    if (verb == 0xFD && b == 6) {
                        ++marks;
                        if (c.AnswerAfterMs >= 0 && (c.Answers < 0 || marks <= c.Answers))
                            answers.push_back(now + c.AnswerAfterMs / 1000.0);
                    }
                    state = 0;
                }
            }
            std::string seen = tail + data;
            for (size_t at = seen.find(kFrameStart); at != std::string::npos; at = seen.find(kFrameStart, at + 1))
                frames.push_back(now);
            if (returnAt > 0)
                after += data;
            tail = seen.size() >= kFrameStart.size() ? seen.substr(seen.size() - (kFrameStart.size() - 1)) : seen;
        }
        while (sent < answers.size() && answers[sent] <= now) {
            send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            ++sent;
        }
        if (returnAt == 0 && now - start >= call.ReturnAtSeconds) {
            WriteAll(fd, kTelnetReturn);
            returnAt = NowSeconds();
        }
        if (returnAt > 0) {
            struct rusage ru {};
            int status = 0;
            if (wait4(call.Door.Process.Pid, &status, WNOHANG, &ru) == call.Door.Process.Pid) {
                call.Door.Use = UsageOf(status, ru);
                call.Door.Process.Pid = -1;
                call.ReturnToEnd = call.Door.Use.EndedAt - returnAt;
                after += ReadAll(fd, 200);
                call.FinalColour = after.find(kFinalColour) != std::string::npos;
                break;
            }
        }
        struct pollfd p {fd, POLLIN, 0};
        poll(&p, 1, 1);
    }
    int paced = 0;
    for (double at : frames)
        paced += at - start >= kPaceFromSeconds && at < returnAt;
    call.PaceFrom2s = paced / (returnAt - start - kPaceFromSeconds);
}

Running StartMarkDoor(const std::string& program)
{
    int pair[2];
    TcpPair(pair);
    return StartDoorOnPair(program, MakeNode(SampleRecord()), pair, "STATDOOR_COM1=telnet:5");
}

} // namespace

void MeasureMarks(Results& results)
{
    std::vector<MarkCall> calls;
    for (bool before : {false, true}) {
        if (before && Config.Before.empty())
            continue;
        for (const MarkCaller& c : kMarkCallers)
            for (int at : kReturnAtSeconds) {
                MarkCall call;
                call.Caller = &c;
                call.Before = before;
                call.ReturnAtSeconds = at;
                calls.push_back(call);
            }
    }
    // Every door is started before any thread, so that no fork copies a
    // thread's half-held lock.
    for (MarkCall& call : calls)
        call.Door = StartMarkDoor(call.Before ? Config.Before : Config.Door);
    std::vector<std::thread> callers;
    for (MarkCall& call : calls)
        callers.emplace_back([&call] { PlayMarkCall(call); });
    for (std::thread& t : callers)
        t.join();
    for (MarkCall& call : calls) {
        if (call.Door.Process.Pid > 0) {
            kill(call.Door.Process.Pid, SIGKILL);
            waitpid(call.Door.Process.Pid, nullptr, 0);
            call.Door.Process.Pid = -1;
        }
        CloseRunning(call.Door);
    }
    for (const MarkCaller& c : kMarkCallers) {
        MarkFigure f;
        f.Caller = c.Name;
        f.NeverAnswers = c.AnswerAfterMs < 0 && !c.AnswersFirst;
        for (const MarkCall& call : calls) {
            if (call.Caller != &c)
                continue;
            MarkTimes& t = call.Before ? f.Before : f.Door;
            t.Run = true;
            t.ReturnAt.push_back(call.ReturnAtSeconds);
            t.ReturnToEnd.push_back(call.FinalColour ? call.ReturnToEnd : -1);
            if (call.ReturnAtSeconds == kReturnAtSeconds[std::size(kReturnAtSeconds) - 1])
                t.PaceFrom2s = call.PaceFrom2s;
        }
        results.Marks.push_back(f);
    }
}
