// The host guide docs/hosts.md played with the test as host and caller: each
// host's door line for statdoor-run, and the recipes without the launcher (a
// stdio host on a pty, a telnet socket handed over by number, a serial line
// with a pty standing in, a DOOR.SYS host).
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <filesystem>
#include <poll.h>
#include <sstream>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "app/screen_values.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/host_files.h"
#include "tests/expected_bytes.h"
#include "tests/test_escape.h"

namespace {

constexpr int kReadMs = 30000; // generous: CI machines are slow and loaded

// The directory the programs are built into, which the recipes find on PATH.
std::string ProgramDir()
{
    std::string bin = STATDOOR_BIN;
    return bin.substr(0, bin.rfind('/'));
}

// The recipe's script: the ```sh block of docs/hosts.md holding "# recipe: NAME".
std::string RecipeScript(const std::string& name)
{
    std::string doc = ReadFile(std::string(STATDOOR_SOURCE_DIR) + "/docs/hosts.md");
    std::string marker = "# recipe: " + name + "\n";
    size_t at = doc.find(marker);
    if (at == std::string::npos)
        return "";
    size_t start = doc.rfind("```sh\n", at);
    size_t end = doc.find("```", at);
    if (start == std::string::npos || end == std::string::npos)
        return "";
    start += 6;
    std::string path = TempDir() + "/statdoor-" + name + ".sh";
    WriteFile(path, doc.substr(start, end - start));
    chmod(path.c_str(), 0755);
    return path;
}

std::vector<std::string> HostEnv(std::vector<std::string> extra = {})
{
    std::vector<std::string> env = {"PATH=" + ProgramDir() + ":/usr/bin:/bin", "LANG=C", "LC_ALL=C"};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The host starting its script: `sh SCRIPT ARGS...` in the host's environment.
DoorRun HostRun(const std::string& script, std::vector<std::string> args, std::vector<std::string> extraEnv = {})
{
    DoorRun run;
    run.Program = "/bin/sh";
    run.Args = {script};
    run.Args.insert(run.Args.end(), args.begin(), args.end());
    run.Env = HostEnv(std::move(extraEnv));
    run.TimeoutMs = 60000;
    return run;
}

// The node directory with the host's record for node 1.
int OpenSlave(const Pty& pty)
{
    return open(pty.SlavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
}

// Waits for the whole screen and prompt at `callerFd`, presses Return there
// and waits for the door's end. Returns what the caller received.
std::string CallerPressesReturn(DoorProcess& process, int callerFd, DoorResult* result,
                                const std::string& returnBytes = "\r")
{
    std::string caller = ReadUntil(callerFd, kPromptEnd, kReadMs);
    caller += PressReturnUntil(callerFd, returnBytes, kFinalColour, kReadMs);
    *result = DoorWait(process);
    return caller;
}

// The values of SampleRecord where the door writes them.
void ExpectSampleScreen(const std::string& bytes, const std::string& what)
{
    for (const std::string& value : {kSampleNameShown, std::string("\x1b[4;31H7"), std::string("\x1b[19;54H56789"),
             std::string("\x1b[14;47H55")})
        EXPECT_NE(bytes.find(value), std::string::npos) << what << " lacks " << Escaped(value);
}

TEST(HostRecipes, StdioHostRunsTheDoorOnTheCallersTerminal)
{
    std::string script = RecipeScript("stdio");
    ASSERT_FALSE(script.empty()) << "docs/hosts.md has no stdio recipe";
    DropRecord record = SampleRecord();
    record.ComPort = 3; // any port the host writes reaches the caller
    std::string dir = NodeDir(record);

    for (bool hangUp : {false, true}) {
        Pty pty = OpenPty();
        int slave = OpenSlave(pty);
        ASSERT_GE(slave, 0);
        DoorRun run = HostRun(script, {"1", dir});
        run.StdinFd = run.StdoutFd = run.StderrFd = slave;
        DoorProcess process = DoorStart(run);
        close(slave);
        DoorResult result;
        if (!hangUp) {
            std::string caller = CallerPressesReturn(process, pty.Master, &result);
            ExpectSampleScreen(caller, "the caller's terminal");
            EXPECT_EQ(result.ExitCode, 0) << Escaped(caller.substr(0, 300));
            close(pty.Master);
        } else {
            // The caller hangs up at the prompt: the door must let the node go.
            std::string caller = ReadUntil(pty.Master, kPromptEnd, kReadMs);
            ASSERT_NE(caller.find(kPromptEnd), std::string::npos) << Escaped(caller.substr(0, 300));
            close(pty.Master);
            result = DoorWait(process);
            EXPECT_EQ(result.ExitCode, 0) << "after a hang-up";
            EXPECT_LT(result.Seconds, 50) << "the door held the node after the caller hung up";
        }
    }
}

// A TCP connection on the loopback: the host's accepted socket and the caller's.
struct TcpPair {
    int Host = -1;
    int Caller = -1;
};

TcpPair ConnectLoopback()
{
    TcpPair pair;
    int port = 0;
    int listener = LoopbackListener(&port);
    if (listener < 0)
        return pair;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    pair.Caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(pair.Caller, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        pair.Host = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    return pair;
}

TEST(HostRecipes, TelnetHostHandsOverTheSocketByNumber)
{
    std::string script = RecipeScript("telnet");
    ASSERT_FALSE(script.empty()) << "docs/hosts.md has no telnet recipe";
    std::string dir = NodeDir(SampleRecord());
    TcpPair tcp = ConnectLoopback();
    ASSERT_GE(tcp.Host, 0);
    ASSERT_GE(tcp.Caller, 0);

    DoorRun run = HostRun(script, {"1", dir, "7"});
    run.Fds = {{7, tcp.Host}};
    DoorProcess process = DoorStart(run);
    close(tcp.Host);

    // The caller's client agrees to the host's echo (DO ECHO, which needs no
    // answer) and asks for line mode, which the door refuses (WONT LINEMODE).
    const std::string kWontLinemode = "\xff\xfc\x22";
    WriteAll(tcp.Caller, "\xff\xfd\x01\xff\xfd\x22");
    std::string caller = ReadUntil(tcp.Caller, kPromptEnd, kReadMs);
    if (caller.find(kWontLinemode) == std::string::npos)
        caller += ReadUntil(tcp.Caller, kWontLinemode, 5000);
    EXPECT_NE(caller.find(kWontLinemode), std::string::npos) << "no IAC WONT LINEMODE in reply to DO LINEMODE";
    EXPECT_EQ(caller.find("\xff\xfc\x01"), std::string::npos) << "the door refused the host's echo";
    ExpectSampleScreen(caller, "the caller's socket");

    // A telnet client sends Return as CR NUL.
    caller += PressReturnUntil(tcp.Caller, kTelnetReturn, kFinalColour, kReadMs);
    DoorResult result = DoorWait(process);
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Stdout, "") << "the recipe draws no local screen";
    close(tcp.Caller);
}

TEST(HostRecipes, TelnetCallerHangingUpEndsTheDoor)
{
    std::string script = RecipeScript("telnet");
    ASSERT_FALSE(script.empty());
    std::string dir = NodeDir(SampleRecord());
    TcpPair tcp = ConnectLoopback();
    ASSERT_GE(tcp.Host, 0);
    DoorRun run = HostRun(script, {"1", dir, "4"});
    run.Fds = {{4, tcp.Host}};
    DoorProcess process = DoorStart(run);
    close(tcp.Host);
    std::string caller = ReadUntil(tcp.Caller, kPromptEnd, kReadMs);
    ASSERT_NE(caller.find(kPromptEnd), std::string::npos);
    close(tcp.Caller);
    DoorResult result = DoorWait(process);
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_LT(result.Seconds, 50) << "the door held the node after the caller hung up";
}

TEST(HostRecipes, SerialLineShowsTheCallerAndTheConsole)
{
    std::string script = RecipeScript("serial");
    ASSERT_FALSE(script.empty()) << "docs/hosts.md has no serial recipe";
    DropRecord record = SampleRecord();
    record.ComPort = 2;
    std::string dir = NodeDir(record);
    Pty pty = OpenPty(); // stands in for the serial port
    // A serial port's far side never reads as closed; a pty's master does
    // whenever no slave is open (between stty and the door's own open), so
    // the test keeps one open as the port would be.
    int keepOpen = OpenSlave(pty);
    ASSERT_GE(keepOpen, 0);

    DoorRun run = HostRun(script, {"1", dir, pty.SlavePath}, {"SPEED=19200"});
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    run.StderrFd = err[1];
    DoorProcess process = DoorStart(run);
    close(err[1]);
    DoorResult result;
    std::string caller = CallerPressesReturn(process, pty.Master, &result);
    std::string errors = ReadAll(err[0], 1000);
    close(err[0]);
    close(keepOpen);
    close(pty.Master);
    EXPECT_EQ(result.ExitCode, 0) << errors;
    EXPECT_EQ(errors, "");
    ExpectSampleScreen(caller, "the serial line");
    ExpectSampleScreen(result.Stdout, "the console");
}

TEST(HostRecipes, DoorSysHostConvertsBeforeStartingTheDoor)
{
    std::string script = RecipeScript("doorsys");
    ASSERT_FALSE(script.empty()) << "docs/hosts.md has no doorsys recipe";
    struct HostCase {
        const char* name;
        std::string doorSys;
    };
    const HostCase kCases[] = {
        {"a remote call on COM2", DoorSysFile("COM2:")},
        {"a local login (COM0:)", DoorSysFile("COM0:")},
    };
    for (const HostCase& c : kCases) {
        std::string dir = TempDir();
        WriteFile(dir + "/DOOR.SYS", c.doorSys);
        Pty pty = OpenPty();
        int slave = OpenSlave(pty);
        ASSERT_GE(slave, 0);
        DoorRun run = HostRun(script, {"1", dir});
        run.StdinFd = run.StdoutFd = run.StderrFd = slave;
        DoorProcess process = DoorStart(run);
        close(slave);
        DoorResult result;
        std::string screen = CallerPressesReturn(process, pty.Master, &result);
        close(pty.Master);
        EXPECT_EQ(result.ExitCode, 0) << c.name << ": " << Escaped(screen.substr(0, 300));
        for (const std::string& value : kDoorSysScreen)
            EXPECT_NE(screen.find(value), std::string::npos) << c.name << " lacks " << Escaped(value);
        EXPECT_EQ(ReadFile(dir + "/KLSDOOR.DA1").size(), kLongLayout.RecordSize) << c.name;
    }

    // A DOOR.SYS that does not fit is refused: the door is not started and
    // the host sees exit status 1 and the reason.
    std::string dir = TempDir();
    WriteFile(dir + "/DOOR.SYS", DoorSysFile("COM1:", "lots"));
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    DoorRun run = HostRun(script, {"1", dir});
    run.StderrFd = err[1];
    DoorResult result = DoorRunToEnd(run);
    close(err[1]);
    std::string errors = ReadAll(err[0], 1000);
    close(err[0]);
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_NE(errors.find("DOOR.SYS: line 15: security level: \"lots\" is not a number"), std::string::npos)
        << errors;
    EXPECT_EQ(result.Stdout, "") << "the door ran on a refused DOOR.SYS";
    struct stat st;
    EXPECT_NE(stat((dir + "/KLSDOOR.DA1").c_str(), &st), 0) << "a record was written from a refused DOOR.SYS";
}

} // namespace

// The host door lines of docs/hosts.md, each played as its host would:
// the host's drop files written line by line as it documents them, its
// substitution codes filled in, the caller connected as the host connects
// one, and the caller's screen checked.
namespace {

// How the host gives the door the caller.
enum class CallerLine {
    Pty,         // standard input and output are the caller's pty
    Socket,      // a telnet socket left open as the case's descriptor
    RawSocket,   // a socket of plain bytes, no telnet, left open the same way
    StdinSocket, // the telnet socket as standard input and output
    Tcp,         // the door connects to a port the host listens on
    RelayedPty,  // a pty session the host relays to the caller's telnet socket, which the door inherits too (Envy)
};

// How the door line is written in the host's configuration.
enum class LineForm {
    Command,  // a command line (run by /bin/sh -c): the block's statdoor-run line
    Inetd,    // an inetd.conf line: the program's arguments from field 7 on
    Force,    // sshd_config: what follows ForceCommand
    SocatExec, // socat: what EXEC:'...' holds
    Toml,     // Maximus: arguments = "..."
    Hjson,    // ENiGMA½: cmd and args
    Script,   // a script the host runs with arguments
};

constexpr int kSocketFd = 5;

struct HostLineCase {
    const char* Name;                                       // the door line's name in docs/hosts.md
    LineForm Form;
    CallerLine Line;
    std::vector<std::pair<std::string, std::string>> Files; // in the node directory
    std::vector<std::pair<std::string, std::string>> Codes; // substitution: {DIR}, {FD} and {PORT} filled in
    std::vector<std::string> ScriptArgs;                    // for a script
    std::vector<std::string> Screen;                        // on the caller's screen
    int SocketFd = kSocketFd;                               // the caller's socket, for Socket and RawSocket
    const char* Variant = "";                               // tells cases of one door line apart
    bool StderrCopied = false;                              // the host copies standard error to the caller
};

// gtest names a case by its door line.
void PrintTo(const HostLineCase& c, std::ostream* os)
{
    *os << c.Name << (*c.Variant ? "/" : "") << c.Variant;
}

// A drop file as a real host wrote it: tests/fixtures/hosts/HOST/NAME.
std::string RealHostFile(const std::string& path)
{
    return ReadFile(std::string(STATDOOR_SOURCE_DIR) + "/tests/fixtures/hosts/" + path);
}

// Where the door writes each of these values: the caller's screen of them.
std::vector<std::string> ScreenOf(const std::vector<std::pair<DropMember, std::string>>& values)
{
    std::vector<std::string> screen;
    for (const auto& [member, text] : values) {
        const ScreenValue* at = ScreenValueOf(member);
        screen.push_back("\x1b[" + std::to_string(at->Y) + ";" + std::to_string(at->X) + "H" + text);
    }
    return screen;
}

// The host's own user record for the fixtures' caller, as the fixtures'
// README gives it: the figures each host writes into its files.
using Figures = std::vector<std::pair<DropMember, std::string>>;
const Figures kWwivCaller = {
    {&DropRecord::UserName, "John Caller"}, {&DropRecord::UserLevel, "50"}, {&DropRecord::Uploads, "37"},
    {&DropRecord::UploadKB, "18450"},       {&DropRecord::Downloads, "215"}, {&DropRecord::DownloadKB, "96312"},
    {&DropRecord::LastDate, "12/24/26"},    {&DropRecord::LogonCount, "145"}, {&DropRecord::MinutesLeft, "48"},
    {&DropRecord::LastTime, "00:01"}};
const Figures kSynchronetCaller = {
    {&DropRecord::UserName, "Ramona Keel"}, {&DropRecord::UserLevel, "60"}, {&DropRecord::Uploads, "23"},
    {&DropRecord::UploadKB, "3375"},        {&DropRecord::Downloads, "211"}, {&DropRecord::DownloadKB, "5371093"},
    {&DropRecord::LastDate, "12/19/26"},    {&DropRecord::LastTime, "21:37"}, {&DropRecord::LogonCount, "148"},
    {&DropRecord::MinutesLeft, "374"}};
// ENiGMA's DOOR.SYS: 0 uploads and downloads, today and the login time as
// the last call, 256 minutes: what the host writes.
const Figures kEnigmaCaller = {
    {&DropRecord::UserName, "Jane Q Caller"}, {&DropRecord::UserLevel, "30"}, {&DropRecord::LogonCount, "5"},
    {&DropRecord::UploadKB, "5120"},          {&DropRecord::DownloadKB, "1205"}, {&DropRecord::Uploads, "0"},
    {&DropRecord::Downloads, "0"},            {&DropRecord::LastDate, "12/24/26"}, {&DropRecord::LastTime, "06:48"},
    {&DropRecord::MinutesLeft, "256"}};

// The text's first `count` lines.
std::string FirstLines(const std::string& text, int count)
{
    size_t end = 0;
    for (int i = 0; i < count; ++i) {
        size_t at = text.find('\n', end);
        if (at == std::string::npos)
            return text;
        end = at + 1;
    }
    return text.substr(0, end);
}

// The figures but those the file lacks.
Figures Without(const Figures& figures, const std::vector<DropMember>& lacking)
{
    Figures out;
    for (const auto& value : figures)
        if (std::find(lacking.begin(), lacking.end(), value.first) == lacking.end())
            out.push_back(value);
    return out;
}

// The figures with one shown otherwise.
Figures With(Figures figures, DropMember field, const std::string& shown)
{
    for (auto& value : figures)
        if (value.first == field)
            value.second = shown;
    return figures;
}

// The name, level and minutes: all a DOOR32.SYS carries.
Figures Door32Figures(const Figures& caller, const std::string& minutes)
{
    Figures out;
    for (const auto& value : caller)
        if (value.first == DropMember(&DropRecord::UserName) || value.first == DropMember(&DropRecord::UserLevel))
            out.push_back(value);
    out.push_back({&DropRecord::MinutesLeft, minutes});
    return out;
}

std::vector<std::string> GuestScreen()
{
    return {kSampleNameShown, "\x1b[4;31H7", "\x1b[19;54H56789", "\x1b[14;47H55"};
}

std::string Replaced(std::string text, const std::string& from, const std::string& to);

// Synchronet's own drop file, which it writes for every external program
// and names as %f for the "GAP (original)" type: the caller's name, the
// system's, the sysop's and the guru's, then its directories and more;
// no format a door reads.
const std::string kSynchronetXtrnDat = "Ramona Keel\nKelp BBS\nSysop\nThe Guru\n/sbbs/data/\n/sbbs/text/\n"
                                       "/sbbs/node1/temp/\n60\n374\n";

// Envy's drop files for node 1, line by line as its Door::createDropfiles
// writes them (CR LF ends), for a caller whose Envy record holds the full
// name "Ivy Caller" and 77 calls; the caller's socket is descriptor 5.
const std::vector<std::pair<std::string, std::string>> kEnvyFiles = {
    {"1/door32.sys", "0\r\n5\r\n38400\r\nEnvy v0.5\r\n3\r\nIvy Caller\r\nivy\r\n20\r\n255\r\n1\r\n1\r\n"},
    {"1/door.sys",
     "COM1:\r\n38400\r\n8\r\n1\r\n38400\r\nY\r\nN\r\nY\r\nY\r\nIvy Caller\r\nSomewhere, The World\r\n"
     "00-0000-0000\r\n00-0000-0000\r\nSECRET\r\n10\r\n77\r\n01-01-1971\r\n15300\r\n255\r\nGR\r\n25\r\nN\r\n"
     "\r\n\r\n\r\n3\r\n\r\n0\r\n0\r\n0\r\n99999\r\n01-01-1971\r\n\r\n\r\nsysop\r\nivy\r\nnone\r\nY\r\nN\r\n"
     "Y\r\n7\r\n0\r\n01-01-1971\r\n00:00\r\n00:00\r\n32768\r\n0\r\n0\r\n0\r\nNone.\r\n0\r\n0\r\n"},
    {"1/chain.txt", "3\r\nivy\r\nIvy Caller\r\nNONE\r\n21\r\nM\r\n0\r\n01/01/71\r\n80\r\n25\r\n0\r\n0\r\n0\r\n"
                    "1\r\n1\r\n15300\r\n/srv/envy/gfiles\r\n/srv/envy/tmp\r\nNOLOG\r\n115200\r\n1\r\nEnvy BBS\r\n"
                    "sysop\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n8N1\r\n115200\r\n0\r\n"},
    {"1/dorinfo1.def", "Envy BBS\r\nsysop\r\n \r\nCOM1\r\n115200 BAUD,N,8,1\r\n0\r\nIvy\r\nCaller\r\n"
                       "Somewhere, The World\r\n1\r\n10\r\n15300\r\n-1\r\n"},
};
// What Envy's DOOR.SYS gives: the name, level, logons and minutes of its
// record; uploads, downloads and kilobytes 0; the last call 01-01-1971 at 00:00.
const Figures kEnvyCaller = {
    {&DropRecord::UserName, "Ivy Caller"}, {&DropRecord::UserLevel, "10"},   {&DropRecord::LogonCount, "77"},
    {&DropRecord::MinutesLeft, "255"},     {&DropRecord::Uploads, "0"},      {&DropRecord::Downloads, "0"},
    {&DropRecord::UploadKB, "0"},          {&DropRecord::DownloadKB, "0"},   {&DropRecord::LastDate, "01-01-71"},
    {&DropRecord::LastTime, "00:00"}};

std::vector<HostLineCase> HostLineCases()
{
    const std::string guest = DropBytes(SampleRecord(), kLongLayout);
    const std::string door32Socket = Door32SysFile(2, kSocketFd, 1, "Grace Hopper", "55", kDoorSysMinutesLeft);
    const std::vector<std::pair<std::string, std::string>> wwiv = {
        {"door32.sys", RealHostFile("wwiv/door32.sys")},
        {"chain.txt", RealHostFile("wwiv/chain.txt")},
        {"door.sys", RealHostFile("wwiv/door.sys")}};
    // The programs are found on PATH, where the guide names /usr/bin.
    return {
        // Synchronet copies a standard-I/O door's standard error (a pipe)
        // into the caller's stream.
        {"synchronet-stdio", LineForm::Command, CallerLine::Pty, {{"DOOR.SYS", RealHostFile("synchronet/DOOR.SYS")}},
         {{"%f", "{DIR}/DOOR.SYS"}}, {}, ScreenOf(kSynchronetCaller), kSocketFd, "", true},
        // Its "GAP (original)" DOOR.SYS: 31 lines and 21 blank ones. For
        // that type Synchronet's %f is its own XTRN.DAT, not DOOR.SYS: the
        // guide's line names the node directory, %n, with its slash.
        {"synchronet-stdio-original", LineForm::Command, CallerLine::Pty,
         {{"DOOR.SYS", FirstLines(RealHostFile("synchronet/DOOR.SYS"), 31) + std::string(21, '\n')},
          {"XTRN.DAT", kSynchronetXtrnDat}},
         {{"%n", "{DIR}/"}, {"%f", "{DIR}/XTRN.DAT"}}, {}, ScreenOf(Without(kSynchronetCaller, {&DropRecord::UploadKB,
         &DropRecord::DownloadKB, &DropRecord::LastTime})), kSocketFd, "", true},
        // A long-time caller: more downloads than the record holds.
        {"synchronet-stdio", LineForm::Command, CallerLine::Pty,
         {{"DOOR.SYS", Replaced(RealHostFile("synchronet/DOOR.SYS"), "\n211\n", "\n70000\n")}},
         {{"%f", "{DIR}/DOOR.SYS"}}, {}, ScreenOf(With(kSynchronetCaller, &DropRecord::Downloads, "65535")),
         kSocketFd, "clamped", true},
        // Synchronet on Linux: a loopback socket of plain bytes, its number
        // on line 2 (17).
        {"synchronet-socket", LineForm::Command, CallerLine::RawSocket,
         {{"DOOR32.SYS", RealHostFile("synchronet/DOOR32.SYS")}}, {{"%f", "{DIR}/DOOR32.SYS"}, {"%H", "{FD}"}}, {},
         ScreenOf(Door32Figures(kSynchronetCaller, "374")), 17},
        // Mystic on Linux names handle 1 in DOOR32.SYS and runs the door on stdio.
        {"mystic", LineForm::Command, CallerLine::Pty,
         {{"DOOR32.SYS", Door32SysFile(2, 1, 1, "Grace Hopper", "55", kDoorSysMinutesLeft)},
          {"DOOR.SYS", DoorSysFile("COM1:")}},
         {{"%P", "{DIR}"}}, {},
         kDoorSysScreen},
        // WWIV writes door32.sys, chain.txt and door.sys together; its
        // door32.sys says comm type 0 for the caller's socket (4).
        {"wwiv-stdio", LineForm::Command, CallerLine::Pty, wwiv, {{"%I", "{DIR}"}}, {}, ScreenOf(kWwivCaller)},
        {"wwiv-door32", LineForm::Command, CallerLine::Socket, wwiv, {{"%I", "{DIR}"}, {"%H", "{FD}"}}, {},
         ScreenOf(kWwivCaller), 4},
        // WWIV's Listen Socket Port mode: the door connects to %Z.
        {"wwiv-socket-port", LineForm::Command, CallerLine::Tcp, wwiv, {{"%I", "{DIR}"}, {"%Z", "{PORT}"}}, {},
         ScreenOf(kWwivCaller)},
        // Each of WWIV's files alone: chain.txt's figures (its 2994.00
        // seconds are 49 minutes), door32.sys's name, level and minutes
        // from its seconds.
        {"wwiv-stdio", LineForm::Command, CallerLine::Pty, {{"chain.txt", RealHostFile("wwiv/chain.txt")}},
         {{"%I", "{DIR}"}}, {},
         ScreenOf(With(Without(kWwivCaller, {&DropRecord::LogonCount, &DropRecord::LastTime}),
                       &DropRecord::MinutesLeft, "49")),
         kSocketFd, "chain"},
        {"wwiv-door32", LineForm::Command, CallerLine::Socket, {{"door32.sys", RealHostFile("wwiv/door32.sys")}},
         {{"%I", "{DIR}"}}, {}, ScreenOf(Door32Figures(kWwivCaller, "48")), 4, "door32"},
        {"enigma-stdio", LineForm::Hjson, CallerLine::Pty, {{"DOOR.SYS", RealHostFile("enigma/DOOR.SYS")}},
         {{"{dropFilePath}", "{DIR}/DOOR.SYS"}, {"/usr/bin/", ""}}, {}, ScreenOf(kEnigmaCaller)},
        {"enigma-socket", LineForm::Hjson, CallerLine::Tcp, {{"DOOR.SYS", RealHostFile("enigma/DOOR.SYS")}},
         {{"{dropFilePath}", "{DIR}/DOOR.SYS"}, {"{srvPort}", "{PORT}"}, {"/usr/bin/", ""}}, {},
         ScreenOf(kEnigmaCaller)},
        // Its DOOR32.SYS names handle -1: --line gives the line.
        {"enigma-socket", LineForm::Hjson, CallerLine::Tcp, {{"door32.sys", RealHostFile("enigma/door32.sys")}},
         {{"{dropFilePath}", "{DIR}/door32.sys"}, {"{srvPort}", "{PORT}"}, {"/usr/bin/", ""}}, {},
         ScreenOf(Door32Figures(kEnigmaCaller, "546")), kSocketFd, "door32"},
        {"maximus", LineForm::Toml, CallerLine::Socket,
         {{"node01/Dorinfo1.Def", "MaximusNG BBS\r\n"}, {"node01/Door.Sys", DoorSysFile("COM1:")},
          {"node01/door32.sys", door32Socket}},
         {{"/opt/maximus/run/tmp", "{DIR}"}}, {}, kDoorSysScreen},
        {"node-socket", LineForm::Script, CallerLine::Socket, {{"node3/door.sys", DoorSysFile("COM1:", "100", "3")}},
         {{"/srv/bbs/node", "{DIR}/node"}}, {"3", std::to_string(kSocketFd)}, kDoorSysScreen},
        // Envy runs the wrapper with the node number alone, on a pty it
        // relays to the caller's socket.
        {"envy", LineForm::Script, CallerLine::RelayedPty, kEnvyFiles, {{"/srv/envy/tmp", "{DIR}"}}, {"1"},
         ScreenOf(kEnvyCaller)},
        {"telnetd", LineForm::Script, CallerLine::Pty, {{"KLSDOOR.DA1", guest}}, {{"/srv/bbs/guest", "{DIR}"}}, {},
         GuestScreen()},
        {"inetd", LineForm::Inetd, CallerLine::StdinSocket, {{"KLSDOOR.DA1", guest}},
         {{"/srv/bbs/guest", "{DIR}"}}, {}, GuestScreen()},
        {"ssh", LineForm::Force, CallerLine::Pty, {{"KLSDOOR.DA1", guest}}, {{"/srv/bbs/guest", "{DIR}"}}, {},
         GuestScreen()},
        {"socat", LineForm::SocatExec, CallerLine::StdinSocket, {{"KLSDOOR.DA1", guest}},
         {{"/srv/bbs/guest", "{DIR}"}}, {}, GuestScreen()},
    };
}

// The fenced block after "<!-- door line: NAME -->" in docs/hosts.md.
std::string DoorLineBlock(const std::string& name)
{
    std::string doc = ReadFile(std::string(STATDOOR_SOURCE_DIR) + "/docs/hosts.md");
    size_t at = doc.find("<!-- door line: " + name + " -->");
    if (at == std::string::npos)
        return "";
    size_t open = doc.find("```", at);
    size_t start = doc.find('\n', open);
    size_t end = doc.find("\n```", start);
    if (open == std::string::npos || start == std::string::npos || end == std::string::npos)
        return "";
    return doc.substr(start + 1, end - start);
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// The shell words of an hjson array line: [ "a", "b" ].
std::string HjsonCommand(const std::string& block)
{
    std::string command;
    std::istringstream lines(block);
    for (std::string line; std::getline(lines, line);) {
        size_t colon = line.find(':');
        std::string key = colon == std::string::npos ? "" : line.substr(line.find_first_not_of(' '), colon - line.find_first_not_of(' '));
        if (key == "cmd")
            command = line.substr(line.find_first_not_of(' ', colon + 1)) + command;
        if (key == "args")
            for (size_t at = line.find('"'); at != std::string::npos; at = line.find('"', line.find('"', at + 1) + 1))
                command += " '" + line.substr(at + 1, line.find('"', at + 1) - at - 1) + "'";
    }
    return command;
}

// The command the host runs, as one /bin/sh -c line (empty for a script).
std::string HostCommand(const HostLineCase& c, const std::string& block)
{
    std::istringstream lines(block);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("statdoor-run") == std::string::npos)
            continue;
        switch (c.Form) {
        case LineForm::Command:
            return line;
        case LineForm::Inetd: {
            std::istringstream fields(line);
            std::string field, command;
            for (int i = 0; fields >> field; ++i)
                if (i >= 6)
                    command += (command.empty() ? "" : " ") + field;
            return command;
        }
        case LineForm::Force:
            return line.substr(line.find("ForceCommand ") + 13);
        case LineForm::SocatExec: {
            size_t start = line.find("EXEC:'") + 6;
            return line.substr(start, line.find('\'', start) - start);
        }
        case LineForm::Toml: {
            size_t start = line.find('"') + 1;
            return line.substr(start, line.rfind('"') - start);
        }
        case LineForm::Hjson:
            return HjsonCommand(block);
        case LineForm::Script:
            return "";
        }
    }
    return "";
}

// The connection the door makes to `listener`; -1 when the door ended first
// (`stop`, its standard error, closed) or none came in time. What standard
// error carried meanwhile (the launcher's log line) goes to *early.
int AcceptDoor(int listener, int stop, std::string* early)
{
    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {stop, POLLIN, 0}};
        if (poll(fds, 2, kReadMs) <= 0)
            return -1;
        if (fds[0].revents & POLLIN)
            return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        char buffer[512];
        ssize_t got = read(stop, buffer, sizeof buffer);
        if (got <= 0)
            return -1;
        early->append(buffer, static_cast<size_t>(got));
    }
}

// The caller's terminal: one reaching a pty (through ssh or telnetd) is a
// terminal emulator speaking UTF-8; one on a socket is a BBS client showing
// CP437. Both answer the door's charset question.
CallerTerminal TerminalOf(CallerLine line)
{
    return line == CallerLine::Pty ? CallerTerminal::Utf8 : CallerTerminal::Cp437;
}

// With `auto` the door asks the terminal first and then sends the screen in
// the charset the answer showed: the frame's line, CP437 C4h, as U+2500 to a
// UTF-8 terminal and as it is to a CP437 one.
void ExpectCharsetAnswered(const std::string& screen, CallerTerminal terminal, const std::string& name)
{
    const std::string kAsk = "\r\xE2\x94\x80\x1b[6n";
    size_t at = screen.find(kAsk);
    ASSERT_NE(at, std::string::npos) << name << ": the door did not ask the terminal";
    std::string after = screen.substr(at + kAsk.size());
    bool utf8 = terminal == CallerTerminal::Utf8;
    EXPECT_EQ(after.find("\xE2\x94\x80") != std::string::npos, utf8) << name << ": " << Escaped(after.substr(0, 300));
    EXPECT_EQ(after.find('\xC4') != std::string::npos, !utf8) << name << ": " << Escaped(after.substr(0, 300));
}

// Envy's relay between the caller's socket and the door's pty (its
// Door::runExternal): the caller's telnet commands, and the LF or NUL after
// a CR, taken out; the door's bytes sent with FFh doubled. It ends when
// the pty's last holder has gone or the caller hangs up.
void EnvyRelay(int master, int socket)
{
    int iac = 0; // 0 none, 1 after IAC, 2 after IAC WILL/WONT/DO/DONT, 3 in a subnegotiation
    for (;;) {
        pollfd fds[2] = {{master, POLLIN, 0}, {socket, POLLIN, 0}};
        if (poll(fds, 2, kReadMs) <= 0)
            return;
        unsigned char buffer[512];
        std::string out;
        if (fds[1].revents != 0) {
            ssize_t got = read(socket, buffer, sizeof buffer);
            if (got <= 0)
                return;
            for (ssize_t i = 0; i < got; ++i) {
                unsigned char c = buffer[i];
                if (iac == 0 && c == 255)
                    iac = 1;
                else if (iac == 0 && c != '\n' && c != '\0')
                    out += static_cast<char>(c);
                else if (iac == 1)
                    iac = c == 255 ? (out += static_cast<char>(c), 0) : c >= 251 && c <= 254 ? 2 : c == 250 ? 3 : 0;
                else if (iac == 2 || (iac == 3 && c == 240))
                    iac = 0;
            }
            WriteAll(master, out);
        } else {
            ssize_t got = read(master, buffer, sizeof buffer);
            if (got <= 0)
                return;
            for (ssize_t i = 0; i < got; ++i) {
                if (buffer[i] == 255)
                    out += '\xff';
                out += static_cast<char>(buffer[i]);
            }
            WriteAll(socket, out);
        }
    }
}

class HostDoorLine : public ::testing::TestWithParam<HostLineCase> {};

TEST_P(HostDoorLine, DrawsTheHostsFiguresOnTheCallersLine)
{
    const HostLineCase& c = GetParam();
    std::string block = DoorLineBlock(c.Name);
    ASSERT_FALSE(block.empty()) << "docs/hosts.md has no door line " << c.Name;
    std::string dir = TempDir();
    for (const auto& [name, bytes] : c.Files) {
        if (size_t slash = name.find('/'); slash != std::string::npos)
            mkdir((dir + "/" + name.substr(0, slash)).c_str(), 0755);
        WriteFile(dir + "/" + name, bytes);
    }
    int port = 0;
    int listener = c.Line == CallerLine::Tcp ? LoopbackListener(&port) : -1;
    auto fill = [&](std::string text) {
        for (const auto& [code, value] : c.Codes)
            text = Replaced(text, code,
                            Replaced(Replaced(Replaced(value, "{DIR}", dir), "{FD}", std::to_string(c.SocketFd)),
                                     "{PORT}", std::to_string(port)));
        return text;
    };

    std::string tmp = TempDir();
    DoorRun run;
    run.Program = "/bin/sh";
    if (c.Form == LineForm::Script) {
        std::string script = TempDir() + "/" + c.Name + ".sh";
        WriteFile(script, fill(block));
        run.Args = {script};
        run.Args.insert(run.Args.end(), c.ScriptArgs.begin(), c.ScriptArgs.end());
    } else {
        std::string command = fill(HostCommand(c, block));
        ASSERT_NE(command.find("statdoor-run"), std::string::npos) << c.Name << ": no command in\n" << block;
        run.Args = {"-c", command};
    }
    run.Env = HostEnv({"TMPDIR=" + tmp});
    run.TimeoutMs = 60000;
    int err[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    run.StderrFd = err[1];

    int caller = -1, doorSide = -1;
    std::string early; // standard error before the door connected
    std::string returnBytes = "\r";
    Pty pty;
    int relaySocket = -1; // the host's end of the caller's socket, which a relaying host keeps
    if (c.Line == CallerLine::Pty) {
        pty = OpenPty();
        doorSide = OpenSlave(pty);
        caller = pty.Master;
        run.StdinFd = run.StdoutFd = doorSide;
    } else if (c.Line == CallerLine::RelayedPty) {
        pty = OpenPty();
        doorSide = OpenSlave(pty);
        run.StdinFd = run.StdoutFd = doorSide;
        run.ChildSetup = PtySession;
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        caller = pair[0];
        relaySocket = pair[1];
        run.Fds = {{c.SocketFd, relaySocket}};
        returnBytes = kTelnetReturn;
    } else if (c.Line != CallerLine::Tcp) {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        caller = pair[0];
        doorSide = pair[1];
        if (c.Line != CallerLine::RawSocket)
            returnBytes = kTelnetReturn;
        if (c.Line == CallerLine::Socket || c.Line == CallerLine::RawSocket)
            run.Fds = {{c.SocketFd, doorSide}};
        else
            run.StdinFd = run.StdoutFd = doorSide;
    }
    DoorProcess process = DoorStart(run);
    close(err[1]);
    if (doorSide >= 0)
        close(doorSide);
    if (pty.Slave >= 0)
        close(pty.Slave); // the door holds its side now: its end reads as the caller's hang-up
    if (c.Line == CallerLine::Tcp) {
        caller = AcceptDoor(listener, err[0], &early);
        close(listener);
    }
    std::thread relay;
    if (c.Line == CallerLine::RelayedPty)
        relay = std::thread(EnvyRelay, pty.Master, relaySocket);
    std::string screen = caller >= 0 ? ReadUntilAnswering(caller, kPromptEnd, TerminalOf(c.Line), kReadMs) : "";
    if (screen.find(kPromptEnd) != std::string::npos)
        screen += PressReturnUntil(caller, returnBytes, kFinalColour, kReadMs);
    if (caller >= 0)
        close(caller);
    DoorResult result = DoorWait(process);
    if (relay.joinable()) {
        relay.join();
        close(relaySocket);
        close(pty.Master);
    }
    std::string errors = early + ReadAll(err[0], 1000);
    close(err[0]);
    EXPECT_EQ(result.ExitCode, 0) << c.Name << ": " << errors << "\n" << Escaped(run.Args.back());
    // A host whose standard output is its journal gets no local screen there.
    if (std::string(c.Name) == "node-socket") {
        EXPECT_EQ(result.Stdout, "") << c.Name << ": the door drew its local screen on the host's output";
    }
    // What the host copies from standard error the caller reads: nothing of
    // the launcher's or the door's may be there.
    if (c.StderrCopied) {
        EXPECT_EQ(errors, "") << c.Name << ": the host showed the caller " << Escaped(errors);
    }
    for (const std::string& value : c.Screen)
        EXPECT_NE(screen.find(value), std::string::npos)
            << c.Name << ": the caller lacks " << Escaped(value) << "\n" << errors << Escaped(screen.substr(0, 300));
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << c.Name << ": the private directory is left";
    if (block.find("--charset auto") != std::string::npos)
        ExpectCharsetAnswered(screen, TerminalOf(c.Line), c.Name);
    // A BBS client gets the door's CP437 bytes as they stand, its resets
    // too; only a screen translated for a UTF-8 terminal has them mean
    // light grey on black there.
    if (block.find("--charset auto") != std::string::npos) {
        EXPECT_EQ(screen.find("\x1b[0;37;40") != std::string::npos, TerminalOf(c.Line) == CallerTerminal::Utf8)
            << c.Name << ": " << Escaped(screen.substr(0, 300));
    }
    // The door opens the telnet session only where it is the first telnet
    // party (the connection as its standard input); behind a host that
    // negotiated, it offers nothing.
    const std::string kOpening = "\xFF\xFB\x01\xFF\xFB\x03";
    if (c.Line == CallerLine::StdinSocket)
        EXPECT_EQ(screen.rfind(kOpening, 0), 0u) << c.Name << ": no IAC WILL ECHO, IAC WILL SGA first: "
                                                 << Escaped(screen.substr(0, 40));
    else
        EXPECT_EQ(screen.find("\xFF\xFB"), std::string::npos) << c.Name << ": the door offered an option";
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostDoorLine, ::testing::ValuesIn(HostLineCases()),
                         [](const ::testing::TestParamInfo<HostLineCase>& info) {
                             std::string name = info.param.Name;
                             if (*info.param.Variant)
                                 name += std::string("_") + info.param.Variant;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace

// Where a guide's line depends on how its host behaves, that behaviour
// played: WWIV's Listen Socket Port relay for two callers at once,
// ENiGMA½'s pty held open after a hang-up on a board of several nodes, and
// a node-and-socket host (Magicka) whose standard output is its journal
// and whose keyboard is the sysop's.
namespace {

struct CallerPair {
    int Caller = -1; // the caller's end of the connection
    int Host = -1;   // the host's end, which it relays or hands over
};

CallerPair CallerConnection()
{
    CallerPair pair;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
        pair.Caller = fds[0];
        pair.Host = fds[1];
    }
    return pair;
}

// The host's files in `dir`, a name's directory made first.
void WriteHostFiles(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& files)
{
    for (const auto& [name, bytes] : files) {
        if (size_t slash = name.find('/'); slash != std::string::npos)
            mkdir((dir + "/" + name.substr(0, slash)).c_str(), 0755);
        WriteFile(dir + "/" + name, bytes);
    }
}

// The door line's command as the host runs it (one /bin/sh -c line), its
// codes filled in.
std::string DoorLineCommand(const char* name, LineForm form,
                            const std::vector<std::pair<std::string, std::string>>& codes)
{
    HostLineCase c{name, form, CallerLine::Tcp, {}, {}, {}, {}};
    std::string command = HostCommand(c, DoorLineBlock(name));
    for (const auto& [code, value] : codes)
        command = Replaced(command, code, value);
    return command;
}

DoorRun HostShell(const std::string& command, const std::string& tmp)
{
    DoorRun run;
    run.Program = "/bin/sh";
    run.Args = {"-c", command};
    run.Env = HostEnv({"TMPDIR=" + tmp});
    run.TimeoutMs = 60000;
    return run;
}

// WWIV and ENiGMA½ relay between the caller's telnet socket and the door's
// connection or pty as Envy does: the telnet work on the caller's side,
// plain bytes on the door's.
void HostRelay(int door, int callerSocket)
{
    EnvyRelay(door, callerSocket);
}

// What a telnet client shows of the bytes: FFh doubled by the host once.
std::string TelnetUndoubled(const std::string& wire)
{
    return Replaced(wire, "\xff\xff", "\xff");
}

// True while `pid` runs (it is not reaped here).
bool StillRunning(pid_t pid)
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// The screen up to the prompt's first frame.
std::string UpToPrompt(const std::string& screen)
{
    size_t at = screen.find(kPromptEnd);
    return at == std::string::npos ? screen : screen.substr(0, at + kPromptEnd.size());
}

// WWIV's files for the caller of one instance: the fixtures' caller on the
// first, another caller on the second.
std::vector<std::pair<std::string, std::string>> WwivInstanceFiles(int instance)
{
    std::vector<std::pair<std::string, std::string>> files;
    for (const char* name : {"door32.sys", "chain.txt", "door.sys"}) {
        std::string text = RealHostFile(std::string("wwiv/") + name);
        if (instance == 2)
            text = Replaced(Replaced(text, "John Caller", "Mary Second"), "JOHNNY CALLER", "MARY SECOND");
        files.push_back({name, text});
    }
    return files;
}

// The screen the door draws for the call in `dir` on a plain socket of its
// own, answered as a CP437 terminal answers: what a caller must get.
std::string DirectScreen(const std::string& dir)
{
    CallerPair line = CallerConnection();
    DoorRun run = HostShell("statdoor-run --line fd:5 --charset auto " + dir, TempDir());
    run.Fds = {{5, line.Host}};
    DoorProcess process = DoorStart(run);
    close(line.Host);
    std::string screen = ReadUntilAnswering(line.Caller, kPromptEnd, CallerTerminal::Cp437, kReadMs);
    screen += PressReturnUntil(line.Caller, "\r", kFinalColour, kReadMs);
    close(line.Caller);
    DoorWait(process);
    return UpToPrompt(screen);
}

// WWIV with "Multi user: Yes", two callers at once, each chain run in the
// Listen Socket Port mode: each instance listens on a loopback port of its
// own, fills %Z with it, and relays between its caller's telnet socket and
// the connection the door makes. Each caller's bytes are their own door's
// screen, byte for byte the one the door draws on a plain line: nothing of
// telnet from the door (WWIV would pass it on doubled, as text), nothing of
// the other call.
TEST(HostBehaviour, WwivListenSocketPortGivesEachCallerTheDoorsScreen)
{
    struct Instance {
        std::string Dir;
        int Listener = -1;
        int Port = 0;
        int Err[2] = {-1, -1};
        CallerPair Line;
        DoorProcess Process;
        int Door = -1;
        std::thread Relay;
        std::string Early;
    };
    Instance instances[2];
    for (int i = 0; i < 2; ++i) {
        Instance& in = instances[i];
        in.Dir = TempDir();
        WriteHostFiles(in.Dir, WwivInstanceFiles(i + 1));
        in.Listener = LoopbackListener(&in.Port);
        ASSERT_GE(in.Listener, 0);
        in.Line = CallerConnection();
        ASSERT_GE(in.Line.Caller, 0);
        DoorRun run = HostShell(DoorLineCommand("wwiv-socket-port", LineForm::Command,
                                                {{"%I", in.Dir}, {"%Z", std::to_string(in.Port)}}),
                                TempDir());
        ASSERT_EQ(pipe2(in.Err, O_CLOEXEC), 0);
        run.StderrFd = in.Err[1];
        in.Process = DoorStart(run);
        close(in.Err[1]);
    }
    for (Instance& in : instances) {
        in.Door = AcceptDoor(in.Listener, in.Err[0], &in.Early);
        close(in.Listener);
        ASSERT_GE(in.Door, 0) << "the door did not connect to WWIV's port: " << in.Early;
    }
    for (Instance& in : instances)
        in.Relay = std::thread(HostRelay, in.Door, in.Line.Host);
    std::string screens[2];
    for (int i = 0; i < 2; ++i)
        screens[i] = ReadUntilAnswering(instances[i].Line.Caller, kPromptEnd, CallerTerminal::Cp437, kReadMs);
    for (int i = 0; i < 2; ++i) {
        Instance& in = instances[i];
        std::string ended = PressReturnUntil(in.Line.Caller, kTelnetReturn, kFinalColour, kReadMs);
        DoorResult result = DoorWait(in.Process);
        in.Relay.join();
        close(in.Door);
        close(in.Line.Host);
        close(in.Line.Caller);
        std::string errors = in.Early + ReadAll(in.Err[0], 1000);
        close(in.Err[0]);
        EXPECT_EQ(result.ExitCode, 0) << "instance " << i + 1 << ": " << errors;
        EXPECT_NE(ended.find(kFinalColour), std::string::npos) << "instance " << i + 1 << ": Return was lost";
        std::string expected = DirectScreen(in.Dir);
        EXPECT_NE(expected.find(kPromptEnd), std::string::npos) << Escaped(expected.substr(0, 300));
        EXPECT_EQ(Escaped(UpToPrompt(TelnetUndoubled(screens[i]))), Escaped(expected)) << "instance " << i + 1;
    }
    EXPECT_NE(screens[0].find("John Caller"), std::string::npos);
    EXPECT_NE(screens[1].find("Mary Second"), std::string::npos);
}

// ENiGMA½ on a board of several nodes: its one-shot disconnect listener is
// used up by the first node whose caller leaves, so after a later hang-up
// it goes on holding (and reading) an io: stdio door's pty, and the door
// sees no hang-up: it runs on to its prompt's time limit, holding the node
// (the test waits a few seconds of that, then lets the pty go). With io:
// socket ENiGMA½'s relay ends the door's connection with the caller's,
// and the door ends at once.
TEST(HostBehaviour, EnigmaMultiNodeHangUpEndsOnlyASocketDoor)
{
    const double kHeldSeconds = 5;
    for (bool socketIo : {false, true}) {
        const char* name = socketIo ? "enigma-socket" : "enigma-stdio";
        std::string dir = TempDir();
        WriteHostFiles(dir, {{"DOOR.SYS", RealHostFile("enigma/DOOR.SYS")}});
        int port = 0;
        int listener = socketIo ? LoopbackListener(&port) : -1;
        // node-pty starts the command itself, no shell between.
        DoorRun run = HostShell("exec " + DoorLineCommand(name, LineForm::Hjson,
                                                {{"{dropFilePath}", dir + "/DOOR.SYS"},
                                                 {"{srvPort}", std::to_string(port)},
                                                 {"/usr/bin/", ""}}),
                                TempDir());
        int err[2];
        ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
        run.StderrFd = err[1];
        Pty pty;
        int slave = -1;
        if (!socketIo) {
            // node-pty's door: the pty is the controlling terminal of a
            // session of its own.
            pty = OpenPty();
            slave = OpenSlave(pty);
            run.StdinFd = run.StdoutFd = slave;
            run.ChildSetup = PtySession;
        }
        DoorProcess process = DoorStart(run);
        close(err[1]);
        if (!socketIo) {
            close(slave);
            close(pty.Slave);
        }
        std::string early;
        int door = socketIo ? AcceptDoor(listener, err[0], &early) : pty.Master;
        if (socketIo)
            close(listener);
        ASSERT_GE(door, 0) << name << ": the door did not connect: " << early;
        CallerPair line = CallerConnection();
        std::thread relay(HostRelay, door, line.Host);
        std::string screen = ReadUntilAnswering(line.Caller, kPromptEnd, CallerTerminal::Cp437, kReadMs);
        EXPECT_NE(screen.find(kPromptEnd), std::string::npos) << name << ": " << Escaped(screen.substr(0, 300));

        // The caller hangs up at the prompt; the relay sees it and stops.
        close(line.Caller);
        double hungUp = NowSeconds();
        relay.join();
        close(line.Host);
        if (socketIo) {
            // Node's pipe ends the door's connection with the caller's.
            shutdown(door, SHUT_WR);
        } else {
            // The listener is gone: ENiGMA½ keeps the pty and reads what
            // the door writes, passing it to no one.
            std::string discarded;
            ReadUntilQuiet(door, static_cast<int>(kHeldSeconds * 1000), static_cast<int>(kHeldSeconds * 1000),
                           &discarded);
            EXPECT_TRUE(StillRunning(process.Pid)) << name << ": the door saw a hang-up through a pty held open";
            close(door); // the test lets the node go
        }
        DoorResult result = DoorWait(process);
        double ended = NowSeconds() - hungUp;
        if (socketIo)
            close(door);
        std::string errors = early + ReadAll(err[0], 1000);
        close(err[0]);
        EXPECT_EQ(result.ExitCode, 0) << name << ": " << errors;
        // The prompt's time limit is three minutes on the clock's face: at
        // least two.
        EXPECT_LT(ended, socketIo ? 60 : kHeldSeconds + 60) << name << ": the door held the node after the hang-up";
    }
}

// A node-and-socket host (Magicka) runs the door with its own standard
// input and output: under systemd, /dev/null and the journal's socket;
// started from the sysop's terminal, that terminal, its controlling one.
// With the guide's script as printed the door draws nothing there, leaves
// the sysop's keys where they are and the terminal's modes as they were.
TEST(HostBehaviour, NodeSocketHostsOutputAndKeyboardAreLeftAlone)
{
    std::string block = DoorLineBlock("node-socket");
    ASSERT_FALSE(block.empty()) << "docs/hosts.md has no door line node-socket";
    for (bool fromTerminal : {false, true}) {
        const char* name = fromTerminal ? "from the sysop's terminal" : "under systemd";
        std::string dir = TempDir();
        WriteHostFiles(dir, {{"node3/door.sys", DoorSysFile("COM1:", "100", "3")}});
        std::string script = TempDir() + "/statdoor-node.sh";
        WriteFile(script, Replaced(block, "/srv/bbs/node", dir + "/node"));
        DoorRun run;
        run.Program = "/bin/sh";
        run.Args = {script, "3", std::to_string(kSocketFd)};
        run.Env = HostEnv({"TMPDIR=" + TempDir()});
        run.TimeoutMs = 60000;
        CallerPair line = CallerConnection();
        run.Fds = {{kSocketFd, line.Host}};

        int journal[2] = {-1, -1};
        int devNull = -1;
        Pty pty;
        termios before{};
        if (fromTerminal) {
            // A terminal as a shell leaves it: lines, echo, signals.
            pty = OpenPty();
            ASSERT_EQ(tcgetattr(pty.Slave, &before), 0);
            before.c_lflag |= ICANON | ECHO | ISIG;
            before.c_iflag |= ICRNL;
            before.c_oflag |= OPOST | ONLCR;
            ASSERT_EQ(tcsetattr(pty.Slave, TCSANOW, &before), 0);
            run.StdinFd = run.StdoutFd = pty.Slave;
            run.ChildSetup = PtySession;
            // The sysop has typed a line the host has not read yet.
            WriteAll(pty.Master, "q\r");
            std::string echo;
            ReadUntilQuiet(pty.Master, 300, 5000, &echo);
        } else {
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, journal), 0);
            devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
            run.StdinFd = devNull;
            run.StdoutFd = journal[1];
        }
        DoorProcess process = DoorStart(run);
        close(line.Host);
        if (!fromTerminal) {
            close(journal[1]);
            close(devNull);
        }
        std::string screen = ReadUntilAnswering(line.Caller, kPromptEnd, CallerTerminal::Cp437, kReadMs);
        ASSERT_NE(screen.find(kPromptEnd), std::string::npos) << name << ": " << Escaped(screen.substr(0, 300));
        if (fromTerminal) {
            termios during{};
            ASSERT_EQ(tcgetattr(pty.Slave, &during), 0);
            EXPECT_EQ(during.c_lflag, before.c_lflag) << name << ": the door took the sysop's terminal";
            EXPECT_EQ(during.c_iflag, before.c_iflag) << name << ": the door took the sysop's terminal";
        }
        screen += PressReturnUntil(line.Caller, kTelnetReturn, kFinalColour, kReadMs);
        close(line.Caller);
        DoorResult result = DoorWait(process);
        EXPECT_EQ(result.ExitCode, 0) << name;
        for (const std::string& value : kDoorSysScreen)
            EXPECT_NE(screen.find(value), std::string::npos) << name << ": the caller lacks " << Escaped(value);
        std::string hostOutput;
        if (fromTerminal) {
            ReadUntilQuiet(pty.Master, 300, 5000, &hostOutput);
            int unread = 0;
            ASSERT_EQ(ioctl(pty.Slave, FIONREAD, &unread), 0);
            EXPECT_EQ(unread, 2) << name << ": the door read the sysop's keys";
            close(pty.Master);
            close(pty.Slave);
        } else {
            hostOutput = ReadAll(journal[0], 1000);
            close(journal[0]);
        }
        EXPECT_TRUE(hostOutput.empty()) << name << ": the door drew " << hostOutput.size()
                                        << " bytes on the host's output: " << Escaped(hostOutput.substr(0, 80));
    }
}

} // namespace
