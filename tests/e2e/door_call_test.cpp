// Whole calls, local and remote over every kind of line, as a host runs them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/e2e/harness.h"
#include "tests/expected_bytes.h"
#include "tests/test_escape.h"

namespace {


std::string ScreenArtBytes()
{
    return ReadFile(std::string(STATDOOR_SOURCE_DIR) + "/app/screen_art/statdoor.ans");
}

// What the local screen got that the caller also gets: everything after the
// start-up colour, less the echoes of the caller's Returns (a Return typed
// while the door sends is echoed locally and never reaches the caller).
std::string WithoutEchoedReturn(std::string local, const std::string& remote)
{
    if (local.compare(0, kInit.size(), kInit) == 0)
        local.erase(0, kInit.size());
    std::string kept;
    size_t j = 0;
    for (char c : local) {
        if (c == '\r' && (j >= remote.size() || remote[j] != '\r'))
            continue;
        kept += c;
        ++j;
    }
    return kept;
}

// Runs a remote call whose line the test holds at `callerFd`; the caller
// waits for the first whole prompt frame and presses Return.
struct RemoteOutcome {
    DoorResult Result;
    std::string Caller;
};

RemoteOutcome RemoteCall(DoorRun run, int callerFd, const std::string& returnBytes = "\r")
{
    DoorProcess process = DoorStart(run);
    std::string caller = ReadUntil(callerFd, kPromptEnd, 15000);
    caller += PressReturnUntil(callerFd, returnBytes, kFinalColour, 15000);
    RemoteOutcome outcome{DoorWait(process), caller};
    return outcome;
}

} // namespace

TEST(DoorCall, LocalCallDrawsTheScreenAndEndsOnReturn)
{
    for (const DropLayout* layout : {&kLongLayout, &kShortLayout}) {
        std::string nodeDir = NodeDir(LocalSampleRecord(), *layout);
        DoorRun run;
        run.Program = layout == &kLongLayout ? STATDOOR_BIN : STATDOOR_SHORT_BIN;
        run.Args = {"1"};
        // A line that cannot be opened: a local call never tries it.
        run.Env = BaseEnv({"KELPSTACK=" + nodeDir, "STATDOOR_COM1=/nonexistent/line"});
        run.Stdin = "x\r";
        int err[2];
        ASSERT_EQ(pipe(err), 0);
        run.StderrFd = err[1];
        DoorResult r = DoorRunToEnd(run);
        close(err[1]);
        std::string stderrText = ReadAll(err[0], 1000);
        close(err[0]);
        EXPECT_EQ(r.ExitCode, 0) << layout->Name;
        EXPECT_EQ(stderrText, "") << layout->Name;
        std::string expectStart = kInit + ScreenArtBytes() + kColourPair + "\x1b[4;31H7";
        EXPECT_EQ(Escaped(r.Stdout.substr(0, expectStart.size())), Escaped(expectStart)) << layout->Name;
        EXPECT_NE(r.Stdout.find(kSampleNameShown), std::string::npos);
        EXPECT_NE(r.Stdout.find("\x1b[21;1H\x1b[34m\x1b[23;33H"), std::string::npos);
        EXPECT_EQ(r.Stdout.substr(r.Stdout.size() - kFinalColour.size()), kFinalColour);
    }
}

TEST(DoorCall, RemoteOverAPtyGivesTheCallerTheLocalBytes)
{
    DropRecord record = SampleRecord();
    record.ParkRow = 123; // two digits locally, three on the line
    std::string nodeDir = NodeDir(record);
    Pty pty = OpenPty();
    DoorRun run;
    run.Args = {"1"};
    run.Env = BaseEnv({"KELPSTACK=" + nodeDir, "STATDOOR_COM1=" + pty.SlavePath});
    RemoteOutcome call = RemoteCall(run, pty.Master);
    close(pty.Master);
    close(pty.Slave);
    EXPECT_EQ(call.Result.ExitCode, 0);
    std::string local = WithoutEchoedReturn(call.Result.Stdout, call.Caller);
    size_t cut = local.rfind("\x1b[12;1H");
    ASSERT_NE(cut, std::string::npos);
    local.replace(cut, 7, "\x1b[123;1H");
    EXPECT_EQ(Escaped(call.Caller), Escaped(local));
}

TEST(DoorCall, RemoteOverTelnetAndRawSocketsGivesTheCallerTheLocalBytes)
{
    struct SocketCase {
        const char* What;
        std::string Kind;  // the line setting's form
        uint8_t ComPort;   // the record's port, 1 = COM1
        std::vector<std::string> Env; // beside KELPSTACK and the call's line
    };
    const SocketCase kCases[] = {
        {"telnet", "telnet", 1, {}},
        {"fd", "fd", 1, {}},
        // A stdio setting on another port is not this call's line: the
        // sysop's screen shows the call as without it.
        {"fd on COM2 beside a stdio COM1", "fd", 2, {"STATDOOR_COM1=stdio"}},
    };
    for (const SocketCase& c : kCases) {
        DropRecord record = SampleRecord();
        record.ComPort = c.ComPort;
        std::string nodeDir = NodeDir(record);
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        DoorRun run;
        run.Args = {"1"};
        std::vector<std::string> env = c.Env;
        env.push_back("KELPSTACK=" + nodeDir);
        env.push_back("STATDOOR_COM" + std::to_string(c.ComPort) + "=" + c.Kind + ":5");
        run.Env = BaseEnv(env);
        run.Fds = {{5, pair[1]}};
        // Over telnet the caller's terminal sends CR NUL for Return.
        RemoteOutcome call = RemoteCall(run, pair[0], c.Kind == "telnet" ? kTelnetReturn : "\r");
        close(pair[0]);
        close(pair[1]);
        EXPECT_EQ(call.Result.ExitCode, 0) << c.What;
        EXPECT_EQ(call.Result.Stdout.compare(0, kInit.size(), kInit), 0) << c.What << ": no start-up colour locally";
        // Over telnet the caller also gets the door's timing marks, now and then.
        std::string caller = WithoutTimingMarks(call.Caller);
        EXPECT_EQ(Escaped(caller), Escaped(WithoutEchoedReturn(call.Result.Stdout, caller))) << c.What;
    }
}

// True when `bytes` is well-formed UTF-8.
bool WellFormedUtf8(const std::string& bytes)
{
    for (size_t i = 0; i < bytes.size();) {
        unsigned char lead = static_cast<unsigned char>(bytes[i]);
        size_t more = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : 9;
        if (more > 3 || i + more >= bytes.size())
            return false;
        for (size_t k = 1; k <= more; ++k)
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80)
                return false;
        i += more + 1;
    }
    return true;
}

TEST(DoorCall, TcpLineConnectsToTheHostAndAutoCharsetFollowsTheCallersAnswer)
{
    // The door connects to a host listening on loopback; the host's caller
    // answers the probe as a UTF-8 terminal or as a CP437 one.
    for (bool utf8 : {true, false}) {
        SCOPED_TRACE(utf8 ? "UTF-8 terminal" : "CP437 terminal");
        std::string nodeDir = NodeDir(SampleRecord());
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
        ASSERT_EQ(listen(listener, 1), 0);
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
        std::string port = std::to_string(ntohs(address.sin_port));
        DoorRun run;
        run.Args = {"1"};
        run.Env = BaseEnv({"KELPSTACK=" + nodeDir, "STATDOOR_COM1=tcp:127.0.0.1:" + port + ",telnet,auto"});
        DoorProcess process = DoorStart(run);
        struct pollfd p {listener, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 15000), 1) << "the door did not connect";
        int host = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        close(listener);
        ASSERT_GE(host, 0);
        // The line's first timing mark, then the probe.
        const std::string ask = kTimingMark + "\r\xE2\x94\x80\x1b[6n";
        EXPECT_EQ(Escaped(ReadCount(host, ask.size(), 15000)), Escaped(ask));
        WriteAll(host, utf8 ? "\x1b[1;2R" : "\x1b[1;4R");
        std::string caller = ReadUntil(host, kPromptEnd, 15000);
        caller += PressReturnUntil(host, std::string("\r\0", 2), kFinalColour, 15000);
        DoorResult r = DoorWait(process);
        close(host);
        EXPECT_EQ(r.ExitCode, 0);
        caller = WithoutTimingMarks(caller);
        const std::string erase = "\r\x1b[K";
        ASSERT_EQ(Escaped(caller.substr(0, erase.size())), Escaped(erase));
        std::string screen = caller.substr(erase.size());
        EXPECT_NE(screen.find("\x1b[11;23HAda Lovelace"), std::string::npos);
        if (utf8) {
            EXPECT_TRUE(WellFormedUtf8(screen)) << "the CP437 screen goes out as UTF-8";
            EXPECT_NE(screen.find("\xE2\x94\x80"), std::string::npos) << "CP437 C4h, the frame's line, as U+2500";
        } else {
            EXPECT_EQ(Escaped(screen), Escaped(WithoutEchoedReturn(r.Stdout, screen)))
                << "the caller gets the local bytes";
        }
    }
}

// A caller over loopback TCP whose telnet never answers the door's timing
// marks, or answered the first and no other, presses Return while the
// door would hold its next frame: the door ends at once and sends its last
// colour. The second would be held as a slow reader for the time the first
// screen takes at 240 bytes a second, over ten seconds.
TEST(DoorCall, TelnetCallerWhoseTelnetStopsAnsweringMarksEndsTheDoorAtItsReturn)
{
    struct {
        const char* name;
        bool answersFirst; // answers the line's first mark, then none
        bool local;        // the Return comes from the local keyboard
    } cases[] = {{"never answers", false, false},
                 {"answered the first mark only", true, false},
                 {"answered the first mark only, Return on the local keyboard", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string nodeDir = NodeDir(SampleRecord());
        int keyboard[2];
        ASSERT_EQ(pipe2(keyboard, O_CLOEXEC), 0);
        int port = 0;
        int listener = LoopbackListener(&port);
        ASSERT_GE(listener, 0);
        DoorRun run;
        run.Args = {"1"};
        run.Env = BaseEnv({"KELPSTACK=" + nodeDir, "STATDOOR_COM1=tcp:127.0.0.1:" + std::to_string(port) + ",telnet"});
        run.StdinFd = keyboard[0];
        DoorProcess process = DoorStart(run);
        close(keyboard[0]);
        int host = AcceptWithin(listener, 15000);
        close(listener);
        ASSERT_GE(host, 0) << "the door did not connect";
        EXPECT_EQ(Escaped(ReadCount(host, kTimingMark.size(), 15000)), Escaped(kTimingMark));
        if (c.answersFirst)
            WriteAll(host, kTimingMarkAnswer);
        std::string caller = ReadUntil(host, kPromptEnd, 15000);
        // Into the hold: the first mark is late after half a second.
        usleep(1000000);
        double pressed = NowSeconds();
        // Pressed once: a Return pressed again would be a key waiting, which
        // no hold stands in front of either.
        WriteAll(c.local ? keyboard[1] : host, c.local ? std::string("\r") : std::string("\r\0", 2));
        caller += ReadUntil(host, kFinalColour, 15000);
        double ended = NowSeconds();
        DoorResult r = DoorWait(process);
        close(host);
        close(keyboard[1]);
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_NE(caller.find(kFinalColour), std::string::npos) << "the door's last colour never came";
        // Not a measure of speed (bench/ has that): only that no hold of
        // seconds came between the Return and the end.
        EXPECT_LT(ended - pressed, 6.0);
    }
}

TEST(DoorCall, StdioLineCarriesTheScreenAndTheLocalScreenIsGone)
{
    std::string nodeDir = NodeDir(SampleRecord());
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    DoorRun run;
    run.Args = {"1"};
    run.Env = BaseEnv({"KELPSTACK=" + nodeDir, "STATDOOR_COM1=stdio"});
    run.StdinFd = pair[1];
    run.StdoutFd = pair[1];
    DoorProcess process = DoorStart(run);
    close(pair[1]);
    std::string caller = ReadUntil(pair[0], kPromptEnd, 15000);
    caller += PressReturnUntil(pair[0], "\r", kFinalColour, 15000);
    DoorResult r = DoorWait(process);
    close(pair[0]);
    EXPECT_EQ(r.ExitCode, 0);
    // The caller gets the screen once: the local copy is discarded.
    std::string art = ScreenArtBytes();
    ASSERT_NE(caller.find(art), std::string::npos);
    EXPECT_EQ(caller.find(art, caller.find(art) + 1), std::string::npos);
    EXPECT_EQ(caller.find(art), 0u); // the start-up colour went to the local screen only
    EXPECT_NE(caller.find(kSampleNameShown), std::string::npos);
}

TEST(DoorCall, CallerHangingUpEndsTheDoorAtOnce)
{
    // Mid-screen and at the prompt, on a pty and on a telnet socket.
    for (bool atPrompt : {false, true}) {
        for (std::string kind : {"pty", "telnet"}) {
            std::string nodeDir = NodeDir(SampleRecord());
            DoorRun run;
            run.Args = {"1"};
            run.Env = BaseEnv({"KELPSTACK=" + nodeDir});
            int callerFd = -1;
            int doorFd = -1;
            int holdFd = -1; // the test's own hold on a pty's door side
            if (kind == "pty") {
                Pty pty = OpenPty();
                callerFd = pty.Master;
                holdFd = pty.Slave;
                run.Env.push_back("STATDOOR_COM1=" + pty.SlavePath);
            } else {
                int pair[2];
                ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
                callerFd = pair[0];
                doorFd = pair[1];
                run.Fds = {{5, doorFd}};
                run.Env.push_back("STATDOOR_COM1=telnet:5");
            }
            DoorProcess process = DoorStart(run);
            if (doorFd >= 0)
                close(doorFd);
            std::string got = atPrompt ? ReadUntil(callerFd, kPromptEnd, 15000) : ReadUntil(callerFd, "\x1b[12;1H", 15000);
            double hungUpAt = NowSeconds();
            close(callerFd);
            DoorResult r = DoorWait(process);
            if (holdFd >= 0)
                close(holdFd);
            std::string what = kind + (atPrompt ? " at the prompt" : " mid-screen");
            EXPECT_FALSE(got.empty()) << what;
            EXPECT_EQ(r.ExitCode, 0) << what;
            EXPECT_LT(NowSeconds() - hungUpAt, 3.0) << what << " took " << NowSeconds() - hungUpAt;
        }
    }
}
