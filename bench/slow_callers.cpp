// Callers that read slowly, over socketpairs and loopback TCP.
#include "bench/bench.h"

// Two ends of a loopback TCP connection: [0] the caller's, [1] the door's.
void TcpPair(int pair[2])
{
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        BenchFail("loopback listener: " + std::string(std::strerror(errno)));
    pair[0] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (pair[0] < 0 || connect(pair[0], reinterpret_cast<sockaddr*>(&address), size) != 0)
        BenchFail("loopback connect: " + std::string(std::strerror(errno)));
    pair[1] = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (pair[1] < 0)
        BenchFail("loopback accept: " + std::string(std::strerror(errno)));
    close(listener);
}


namespace {

// The caller's telnet as it reads: data bytes kept, the door's timing marks
// answered the moment they are read (or never, for a client that does not),
// a command cut between two reads taken whole.
struct TelnetReader {
    bool AnswersMarks = true;
    int State = 0;      // 0 data, 1 after IAC, 2 after IAC and a verb
    uint8_t Verb = 0;
    std::string Data;   // what the caller's terminal gets
    int Marks = 0;      // marks seen
};

void TelnetRead(TelnetReader& t, const char* bytes, size_t count, int fd)
{
    for (size_t i = 0; i < count; ++i) {
        uint8_t b = static_cast<uint8_t>(bytes[i]);
        if (t.State == 0) {
            if (b == 0xFF)
                t.State = 1;
            else
                t.Data += static_cast<char>(b);
        } else if (t.State == 1) {
            if (b == 0xFF) {
                t.Data += static_cast<char>(b);
                t.State = 0;
            } else if (b >= 0xFB && b <= 0xFE) {
                t.Verb = b;
                t.State = 2;
            } else {
                t.State = 0;
            }
        } else {
            if (b == 6 && t.Verb == 0xFD) {
                ++t.Marks;
                if (t.AnswersMarks)
                    WriteAll(fd, kTimingMarkAnswer);
            }
            t.State = 0;
        }
    }
}


// Starts the slow caller's door; its caller is read by MeasureSlowCaller.
Running StartSlowCaller(const SlowFigure& f, bool tcp)
{
    int pair[2];
    if (tcp)
        TcpPair(pair);
    else
        SocketPair(pair);
    return StartDoorOnPair(Config.Door, MakeNode(SampleRecord()), pair,
        f.Telnet ? "STATDOOR_COM1=telnet:5" : "STATDOOR_COM1=fd:5");
}

// A caller who reads `f.BytesPerSecond` in ticks of kSlowCallerTickMs: how
// much the caller's kernel holds for it unread at most, how many frames it
// reads, how much is still unread once the door has ended, and how soon the
// door ends after Return. `tcp` puts the call on loopback TCP.
void MeasureSlowCaller(SlowFigure& f, Running& r)
{
    bool telnet = f.Telnet;
    TelnetReader reader;
    reader.AnswersMarks = f.AnswersMarks;
    int chunk = f.BytesPerSecond * kSlowCallerTickMs / 1000;
    auto read = [&](size_t most) {
        std::vector<char> buffer(most);
        ssize_t n = recv(r.CallerFd, buffer.data(), most, MSG_DONTWAIT);
        if (n <= 0)
            return;
        if (telnet)
            TelnetRead(reader, buffer.data(), static_cast<size_t>(n), r.CallerFd);
        else
            reader.Data.append(buffer.data(), static_cast<size_t>(n));
    };
    // The screen arrives at the caller's pace too.
    double deadline = NowSeconds() + kStallTimeoutMs / 1000.0;
    while (reader.Data.find(kPromptEnd) == std::string::npos) {
        if (NowSeconds() > deadline)
            BenchFail("the slow caller saw no prompt");
        read(static_cast<size_t>(chunk));
        usleep(kSlowCallerTickMs * 1000);
    }
    auto tick = [&](bool count) {
        int queued = 0;
        ioctl(r.CallerFd, FIONREAD, &queued);
        if (count)
            f.MostQueued = std::max(f.MostQueued, queued);
        read(static_cast<size_t>(chunk));
        usleep(kSlowCallerTickMs * 1000);
    };
    // A second to settle into the slow pace, then what is on its way is watched.
    size_t framesBefore = 0;
    double watchFrom = 0;
    for (int i = 0; i < (1 + f.Seconds) * 1000 / kSlowCallerTickMs; ++i) {
        if (i == 1000 / kSlowCallerTickMs) {
            framesBefore = CountOf(reader.Data, kFrameStart);
            watchFrom = NowSeconds();
        }
        tick(i >= 1000 / kSlowCallerTickMs);
    }
    f.FramesPerSecond = static_cast<double>(CountOf(reader.Data, kFrameStart) - framesBefore) / (NowSeconds() - watchFrom);
    WriteAll(r.CallerFd, telnet ? kTelnetReturn : std::string("\r"));
    double returnAt = NowSeconds();
    // The caller goes on at its pace until the door has ended.
    for (;;) {
        struct rusage ru {};
        int status = 0;
        if (wait4(r.Process.Pid, &status, WNOHANG, &ru) == r.Process.Pid) {
            r.Use = UsageOf(status, ru);
            break;
        }
        if (NowSeconds() - r.Process.StartedAt > kStallTimeoutMs / 1000.0 + f.Seconds)
            BenchFail("the slow caller's door did not end");
        tick(false);
    }
    f.ReturnToEnd = r.Use.EndedAt - returnAt;
    std::string after = ReadAll(r.CallerFd, 500);
    f.AfterEnd = static_cast<int>(after.size());
    CloseRunning(r);
}

} // namespace

// The slow callers, side by side: a telnet caller on a socketpair; telnet
// callers over loopback TCP reading at 2400 and 240 bytes a second, and one
// whose telnet never answers the door's marks; a caller on a TCP line
// without telnet.
void MeasureSlowCallers(Results& results)
{
    int seconds = Config.Quick ? 3 : 20;
    struct Case {
        SlowFigure Figure;
        bool Tcp;
    } cases[] = {
        {{"telnet socketpair", 240, true, true, seconds}, false},
        {{"telnet over loopback TCP", 240, true, true, seconds}, true},
        {{"telnet over loopback TCP", 2400, true, true, seconds}, true},
        {{"telnet over loopback TCP, marks never answered", 240, false, true, seconds}, true},
        {{"loopback TCP without telnet", 240, true, false, seconds}, true},
    };
    // Every door is started before any thread, so that no fork copies a
    // thread's half-held lock; each caller then reads in a thread of its own.
    std::vector<Running> doors;
    for (Case& c : cases)
        doors.push_back(StartSlowCaller(c.Figure, c.Tcp));
    std::vector<std::thread> callers;
    for (size_t i = 0; i < std::size(cases); ++i)
        callers.emplace_back([&cases, &doors, i] { MeasureSlowCaller(cases[i].Figure, doors[i]); });
    for (std::thread& t : callers)
        t.join();
    for (Case& c : cases)
        results.Slow.push_back(c.Figure);
}
