// statdoor-run as a host starts it: which line and record it gives the door
// (against a stand-in door that reports them), its refusals, and whole calls
// with the real door on a socket, ending every way a call ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/e2e/harness.h"
#include "tests/e2e/host_files.h"
#include "tests/expected_bytes.h"
#include "tests/test_escape.h"

namespace {

constexpr int kReadMs = 30000; // generous: CI machines are slow and loaded

std::string BuildDir()
{
    std::string bin = STATDOOR_RUN_BIN;
    return bin.substr(0, bin.rfind('/'));
}

// A stand-in for the door: it prints its name and node, the four line
// settings, the private directory's mode and the record's mode, size and
// line fields, then exits with $FAKE_EXIT (or is killed, with $FAKE_KILL).
const char kFakeDoor[] = R"sh(#!/bin/sh
echo "door=${0##*/} node=$1"
echo "com1=${STATDOOR_COM1-unset} com2=${STATDOOR_COM2-unset} com3=${STATDOOR_COM3-unset} com4=${STATDOOR_COM4-unset}"
short=; [ "${0##*/}" = statdoor-short ] && short=--short
echo "dir=$(stat -L -c %a "$KELPSTACK") record=$(cd "$KELPSTACK" && stat -c %n:%a:%s *)"
statdoor-drop show $short "$KELPSTACK"/* | awk '$1=="UserName"||$1=="ComPort"||$1=="LocalMode"{printf "%s=%s ", $1, $2} END{print ""}'
[ -n "$FAKE_KILL" ] && kill -9 $$
exit ${FAKE_EXIT:-0}
)sh";

// The launcher copied into a fresh directory, with the stand-in beside it as
// statdoor and statdoor-short (or no door at all). Returns the launcher's path.
std::string LauncherWithFakeDoor(bool withDoor = true)
{
    return LauncherBeside(STATDOOR_RUN_BIN, kFakeDoor,
        withDoor ? std::vector<std::string>{"statdoor", "statdoor-short"} : std::vector<std::string>{});
}

using Launch = CapturedRun;

// Runs `launcher ARGS` with TMPDIR=tmp and the extra environment; captures
// standard output and error.
Launch RunLauncher(const std::string& launcher, const std::vector<std::string>& args, const std::string& tmp,
                   std::vector<std::string> env = {})
{
    DoorRun run;
    run.Program = launcher;
    run.Args = args;
    env.push_back("TMPDIR=" + tmp);
    env.push_back("PATH=" + BuildDir() + ":/usr/bin:/bin");
    run.Env = {"LANG=C", "LC_ALL=C"};
    run.Env.insert(run.Env.end(), env.begin(), env.end());
    return DoorRunCapturingStderr(run);
}

bool DirectoryEmpty(const std::string& dir)
{
    return std::filesystem::is_empty(dir);
}

// A node directory holding the given files.
std::string NodeDir(const std::vector<std::pair<std::string, std::string>>& files)
{
    std::string dir = TempDir();
    for (const auto& [name, bytes] : files)
        WriteFile(dir + "/" + name, bytes);
    return dir;
}

std::string RecordBytes(uint8_t comPort, uint8_t localMode, const DropLayout& layout = kLongLayout)
{
    DropRecord record = SampleRecord();
    record.ComPort = comPort;
    record.LocalMode = localMode;
    return DropBytes(record, layout);
}

// A record of DoorSysFile's caller, as a host writes it beside that DOOR.SYS
// for the same call.
std::string GraceRecordBytes(uint8_t comPort)
{
    DropRecord record = SampleRecord();
    record.UserName = "Grace Hopper";
    record.LogonCount = 77; // DoorSysFile's
    record.MinutesLeft = 33;
    record.ComPort = comPort;
    record.LocalMode = 0;
    return DropBytes(record, kLongLayout);
}

struct LineCase {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Files; // the node directory
    std::string Path;                                       // a file in it; the directory when empty
    std::vector<std::string> Args;                          // before PATH
    std::vector<std::string> Env;
    std::vector<std::string> Expected;                      // in the stand-in's report
};

TEST(Launcher, GivesTheDoorTheCallersLineAndTheRecord)
{
    const LineCase kCases[] = {
        {"DOOR.SYS on COM2: the environment's STATDOOR_COM2, the node of line 4",
         {{"door.sys", DoorSysFile("COM2:", "100", "3")}}, "door.sys", {}, {"STATDOOR_COM2=telnet:7"},
         {"door=statdoor node=3", "com1=unset com2=telnet:7 com3=unset", "record=KLSDOOR.DA3:600:1704",
          "UserName=\"Grace ComPort=2 LocalMode=0"}},
        {"a directory with DOOR.SYS in capitals", {{"DOOR.SYS", DoorSysFile("COM1:")}}, "", {}, {},
         {"node=1", "com1=unset", "UserName=\"Grace ComPort=1 LocalMode=0"}},
        {"a local call (COM0:) stays local and sets no line", {{"door.sys", DoorSysFile("COM0:")}}, "", {},
         {}, {"com1=unset com2=unset com3=unset com4=unset", "LocalMode=1"}},
        {"--line wins over a local call", {{"door.sys", DoorSysFile("COM0:")}}, "", {"--line", "fd:5"}, {},
         {"com1=fd:5 com2=unset", "LocalMode=0"}},
        {"--line wins over the environment", {{"DOOR.SYS", DoorSysFile("COM4:")}}, "",
         {"--line=telnet:6,utf8"}, {"STATDOOR_COM4=/dev/ttyS3"}, {"com4=telnet:6,utf8", "ComPort=4"}},
        {"--charset takes the place of the setting's charset",
         {{"door.sys", DoorSysFile("COM1:")}}, "", {"--charset", "cp437"}, {"STATDOOR_COM1=telnet:4,utf8"},
         {"com1=telnet:4,cp437"}},
        {"--charset on an unset setting keeps the port's device", {{"door.sys", DoorSysFile("COM3:")}}, "",
         {"--charset=utf8"}, {}, {"com3=,utf8"}},
        {"--charset auto on --line", {{"door.sys", DoorSysFile("COM1:")}}, "",
         {"--line", "stdio", "--charset", "auto"}, {}, {"com1=stdio,auto"}},
        {"a port the door does not know is COM1", {{"door.sys", DoorSysFile("COM9:")}}, "", {"--line", "fd:3"},
         {}, {"com1=fd:3", "ComPort=1"}},
        {"--node names the record and the door's argument", {{"door.sys", DoorSysFile("COM1:", "100", "3")}},
         "door.sys", {"--node", "12"}, {}, {"node=12", "record=KLSDOOR.DA12:600:1704"}},
        {"a KLSDOOR record: its node from the name, its port from the record",
         {{"KLSDOOR.DA7", RecordBytes(4, 0)}}, "KLSDOOR.DA7", {}, {"STATDOOR_COM4=fd:9"},
         {"node=7", "com4=fd:9", "UserName=\"Ada ComPort=4 LocalMode=0"}},
        {"a file named in other letters than the host wrote", {{"door.sys", DoorSysFile("COM2:")}}, "DOOR.SYS",
         {}, {}, {"ComPort=2"}},
        {"a KLSDOOR record in a directory, lower case", {{"klsdoor.da1", RecordBytes(1, 1)}}, "", {}, {},
         {"node=1", "UserName=\"Ada", "LocalMode=1"}},
        // Both name one caller, so whichever the clock calls the newer, both
        // are of this call and the richer is read.
        {"the richest file of the call: the record before DOOR.SYS",
         {{"KLSDOOR.DA2", GraceRecordBytes(2)}, {"DOOR.SYS", DoorSysFile("COM1:")}}, "", {"--node", "2"}, {},
         {"UserName=\"Grace ComPort=2"}},
        {"--short: statdoor-short and the short record", {{"klsdoor.da2", RecordBytes(1, 0, kShortLayout)}},
         "klsdoor.da2", {"--short"}, {},
         {"door=statdoor-short node=2", "record=KLSDOOR.DA2:600:742", "UserName=\"Ada"}},
    };
    std::string launcher = LauncherWithFakeDoor();
    for (const LineCase& c : kCases) {
        std::string dir = NodeDir(c.Files);
        std::string tmp = TempDir();
        std::vector<std::string> args = c.Args;
        args.push_back(c.Path.empty() ? dir : dir + "/" + c.Path);
        Launch launch = RunLauncher(launcher, args, tmp, c.Env);
        const std::string& report = launch.Result.Stdout;
        EXPECT_EQ(launch.Result.ExitCode, 0) << c.Name << ": " << launch.Stderr;
        EXPECT_NE(report.find("dir=700 "), std::string::npos) << c.Name << ": " << report;
        for (const std::string& expected : c.Expected)
            EXPECT_NE(report.find(expected), std::string::npos) << c.Name << ": lacks " << expected << "\n" << report;
        EXPECT_TRUE(DirectoryEmpty(tmp)) << c.Name << ": the private directory is left";
    }
}

TEST(Launcher, ExitsWithTheDoorsStatus)
{
    struct ExitCase {
        const char* Name;
        std::string Env;
        int ExitCode;
    };
    const ExitCase kCases[] = {
        {"an ordinary end", "FAKE_EXIT=0", 0},
        {"a run-time error", "FAKE_EXIT=100", 100},
        {"Ctrl-C", "FAKE_EXIT=255", 255},
        {"a door killed by SIGKILL", "FAKE_KILL=1", 128 + SIGKILL},
    };
    std::string launcher = LauncherWithFakeDoor();
    std::string dir = NodeDir({{"door.sys", DoorSysFile("COM1:")}});
    for (const ExitCase& c : kCases) {
        std::string tmp = TempDir();
        Launch launch = RunLauncher(launcher, {dir}, tmp, {c.Env});
        EXPECT_EQ(launch.Result.ExitCode, c.ExitCode) << c.Name << ": " << launch.Stderr;
        EXPECT_EQ(launch.Result.Signal, 0) << c.Name;
        EXPECT_TRUE(DirectoryEmpty(tmp)) << c.Name << ": the private directory is left";
    }
}

TEST(Launcher, RefusesWithOneLineNamingTheFileAndTheReason)
{
    std::string dir = NodeDir({{"door.sys", DoorSysFile("COM1:", "lots")},
                               {"KLSDOOR.DA1", std::string(100, 'x')},
                               {"notes.txt", "hello\r\n"}});
    std::string empty = TempDir();
    struct RefusalCase {
        const char* Name;
        std::vector<std::string> Args;
        int ExitCode;
        std::string Message; // in the one line on standard error
    };
    const RefusalCase kCases[] = {
        {"a missing file", {dir + "/nothere.sys"}, 1, dir + "/nothere.sys: cannot open: No such file or directory"},
        {"a file name with a terminal escape, printed raw to the sysop's terminal",
         {dir + "/no\x1b]0;x\x07.sys"}, 1, dir + "/no\\x1B]0;x\\x07.sys: cannot open"},
        {"a value that does not fit", {dir + "/door.sys"}, 1,
         dir + "/door.sys: line 15: security level: \"lots\" is not a number"},
        {"a short record", {dir + "/KLSDOOR.DA1"}, 1,
         dir + "/KLSDOOR.DA1: 100 bytes, shorter than one long record (1704 bytes)"},
        {"a directory without a drop file", {empty}, 1, empty + ": no drop file here"},
        {"no PATH", {"--node", "2"}, 2, "no PATH"},
        {"two PATHs", {dir, dir}, 2, "one PATH only"},
        {"an unknown option", {"--colour", dir}, 2, "unknown option: --colour"},
        {"node 0", {"--node", "0", dir}, 2, "--node: \"0\" is not a node number (1-65535)"},
        {"a node that is no number", {"--node=two", dir}, 2, "--node: \"two\" is not a node number"},
        {"a charset the door does not know", {"--charset", "latin1", dir}, 2,
         "--charset: \"latin1\" is not cp437, utf8 or auto"},
        {"a line that is no form", {"--line", "ttyS0", dir}, 2, "--line: \"ttyS0\": not an absolute device path"},
        {"a descriptor that is no number", {"--line", "telnet:x", dir}, 2,
         "--line: \"telnet:x\": not a descriptor number"},
        {"a tcp line without a port", {"--line", "tcp:localhost", dir}, 2, "not tcp:HOST:PORT"},
        {"an option without its value", {dir, "--line"}, 2, "--line needs a LINE"},
    };
    std::string launcher = LauncherWithFakeDoor();
    for (const RefusalCase& c : kCases) {
        std::string tmp = TempDir();
        Launch launch = RunLauncher(launcher, c.Args, tmp);
        EXPECT_EQ(launch.Result.ExitCode, c.ExitCode) << c.Name << ": " << launch.Stderr;
        EXPECT_EQ(launch.Stderr.rfind("statdoor-run: ", 0), 0u) << c.Name << ": " << launch.Stderr;
        EXPECT_NE(launch.Stderr.find(c.Message), std::string::npos) << c.Name << ": " << launch.Stderr;
        EXPECT_EQ(std::count(launch.Stderr.begin(), launch.Stderr.end(), '\n'), 1) << c.Name << ": " << launch.Stderr;
        EXPECT_EQ(launch.Result.Stdout, "") << c.Name << ": the door was started";
        EXPECT_TRUE(DirectoryEmpty(tmp)) << c.Name << ": the private directory is left";
    }

    // Its own failures after the drop file was read.
    std::string good = NodeDir({{"door.sys", DoorSysFile("COM1:")}});
    Launch noTmp = RunLauncher(launcher, {good}, good + "/missing");
    EXPECT_EQ(noTmp.Result.ExitCode, 4) << noTmp.Stderr;
    EXPECT_NE(noTmp.Stderr.find("cannot make a private directory in " + good + "/missing"), std::string::npos)
        << noTmp.Stderr;
    std::string tmp = TempDir();
    Launch noDoor = RunLauncher(LauncherWithFakeDoor(false), {good}, tmp);
    EXPECT_EQ(noDoor.Result.ExitCode, 127) << noDoor.Stderr;
    EXPECT_NE(noDoor.Stderr.find("statdoor: No such file or directory"), std::string::npos) << noDoor.Stderr;
    EXPECT_TRUE(DirectoryEmpty(tmp)) << "the private directory is left when the door cannot start";
}

// The settings the manual page lists under ENVIRONMENT: the names in capitals
// on the .B or .BR line after each .TP.
std::vector<std::string> ManPageSettings()
{
    std::ifstream page(std::string(STATDOOR_SOURCE_DIR) + "/man/statdoor-run.1");
    std::vector<std::string> settings;
    bool inSection = false, afterTp = false;
    for (std::string line; std::getline(page, line);) {
        if (line.rfind(".SH", 0) == 0)
            inSection = line == ".SH ENVIRONMENT";
        else if (inSection && afterTp && line.rfind(".B", 0) == 0) {
            for (size_t at = line.find(' '); (at = line.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ", at)) != std::string::npos;) {
                size_t end = line.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_", at);
                settings.push_back(line.substr(at, end - at));
                at = end;
            }
        }
        afterTp = line == ".TP";
    }
    return settings;
}

TEST(Launcher, HelpAndVersionAnswerAndExitZero)
{
    std::vector<std::string> settings = ManPageSettings();
    EXPECT_GE(settings.size(), 6u) << "the manual page's ENVIRONMENT list was not found";
    std::string tmp = TempDir();
    for (const char* option : {"--help", "-h"}) {
        Launch launch = RunLauncher(STATDOOR_RUN_BIN, {option}, tmp);
        EXPECT_EQ(launch.Result.ExitCode, 0) << option;
        const std::string& help = launch.Result.Stdout;
        EXPECT_EQ(help.rfind("usage: statdoor-run [--short] [--node N] [--line LINE] [--charset cp437|utf8|auto] PATH\n", 0), 0u)
            << help;
        EXPECT_NE(help.find("statdoor-run(1)"), std::string::npos) << "the help does not name the manual page";
        EXPECT_NE(help.find("hosts.md"), std::string::npos) << "the help does not name the host guide";
        for (const std::string& setting : settings)
            EXPECT_NE(help.find(setting), std::string::npos) << option << " lacks the setting " << setting;
    }
    for (const char* option : {"--version", "-V"}) {
        Launch launch = RunLauncher(STATDOOR_RUN_BIN, {option}, tmp);
        EXPECT_EQ(launch.Result.ExitCode, 0) << option;
        EXPECT_EQ(launch.Result.Stdout, std::string("statdoor-run ") + STATDOOR_VERSION_TEXT + "\n");
    }
}

// A whole call of the real door through the launcher, on a socketpair as the
// caller's line, ended one of the ways a call ends.
enum class Ending { Return, HangUp, Signal };

struct EndingCase {
    const char* Name;
    Ending How;
    int ExitCode;
    int Signal = 0; // sent to the launcher, for Ending::Signal
};

TEST(Launcher, RemovesItsDirectoryAndLeavesTheHostsFilesInEveryEnding)
{
    const EndingCase kCases[] = {
        {"Return", Ending::Return, 0},        {"the caller hangs up", Ending::HangUp, 0},
        {"SIGTERM", Ending::Signal, 0, SIGTERM},
        {"SIGHUP", Ending::Signal, 0, SIGHUP},
        {"SIGINT, as Ctrl-C", Ending::Signal, 255, SIGINT},
        // Left at their default in the launcher, these killed it alone: the
        // door ran on with the caller and the private directory stayed.
        {"SIGQUIT killed only the launcher", Ending::Signal, 128 + SIGQUIT, SIGQUIT},
        {"SIGUSR1 killed only the launcher", Ending::Signal, 128 + SIGUSR1, SIGUSR1},
        {"SIGALRM killed only the launcher", Ending::Signal, 128 + SIGALRM, SIGALRM},
    };
    std::string doorSys = DoorSysFile("COM1:");
    for (const EndingCase& c : kCases) {
        std::string dir = NodeDir({{"door.sys", doorSys}});
        struct stat before {};
        stat((dir + "/door.sys").c_str(), &before);
        std::string tmp = TempDir();
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        DoorRun run;
        run.Program = STATDOOR_RUN_BIN;
        run.Args = {"--line", "fd:5", dir};
        run.Env = BaseEnv({"TMPDIR=" + tmp, "STATDOOR_LOCAL=none"});
        run.Fds = {{5, pair[1]}};
        DoorProcess process = DoorStart(run);
        close(pair[1]);
        std::string caller = ReadUntil(pair[0], kPromptEnd, kReadMs);
        ASSERT_NE(caller.find(kPromptEnd), std::string::npos) << c.Name << ": " << Escaped(caller.substr(0, 300));
        // The door has read its record: the record and the private
        // directory go at once, not at the end of the call.
        for (double until = NowSeconds() + kReadMs / 1000.0; !DirectoryEmpty(tmp) && NowSeconds() < until;)
            usleep(10000);
        EXPECT_TRUE(DirectoryEmpty(tmp)) << c.Name << ": the private directory stays after the door's read";
        switch (c.How) {
        case Ending::Return:
            caller += PressReturnUntil(pair[0], "\r", kFinalColour, kReadMs);
            for (const std::string& value : kDoorSysScreen)
                EXPECT_NE(caller.find(value), std::string::npos) << c.Name << ": lacks " << Escaped(value);
            break;
        case Ending::HangUp:
            close(pair[0]);
            pair[0] = -1;
            break;
        case Ending::Signal:
            kill(process.Pid, c.Signal);
            break;
        }
        DoorResult result = DoorWait(process);
        if (pair[0] >= 0)
            close(pair[0]);
        EXPECT_EQ(result.ExitCode, c.ExitCode) << c.Name << (result.TimedOut ? ": timed out" : "");
        EXPECT_LT(result.Seconds, 50) << c.Name << ": the node was held";
        EXPECT_TRUE(DirectoryEmpty(tmp)) << c.Name << ": the private directory is left";
        struct stat after {};
        stat((dir + "/door.sys").c_str(), &after);
        EXPECT_EQ(ReadFile(dir + "/door.sys"), doorSys) << c.Name << ": the host's file was changed";
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << c.Name;
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << c.Name;
    }
}

// A whole call through the launcher, `run` giving its arguments and
// settings: the caller's end of a socket pair is descriptor `lineFd` (-1:
// standard input and output), the caller reads to the prompt, presses
// Return with `returnBytes` and reads on to the final colour.
struct WholeCall {
    std::string Caller; // what the caller received
    DoorResult Result;  // how the launcher ended
};
WholeCall CallThroughLauncher(DoorRun run, int lineFd, const std::string& returnBytes)
{
    WholeCall call;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        ADD_FAILURE() << "socketpair: " << std::strerror(errno);
        return call;
    }
    run.Program = STATDOOR_RUN_BIN;
    if (lineFd >= 0)
        run.Fds = {{lineFd, pair[1]}};
    else
        run.StdinFd = run.StdoutFd = pair[1];
    DoorProcess process = DoorStart(run);
    close(pair[1]);
    call.Caller = ReadUntil(pair[0], kPromptEnd, kReadMs);
    call.Caller += PressReturnUntil(pair[0], returnBytes, kFinalColour, kReadMs);
    call.Result = DoorWait(process);
    close(pair[0]);
    return call;
}

TEST(Launcher, Utf8CharsetReachesTheCaller)
{
    std::string dir = NodeDir({{"DOOR.SYS", DoorSysFile("COM2:")}});
    DoorRun run;
    run.Args = {"--charset", "utf8", dir};
    run.Env = BaseEnv({"TMPDIR=" + TempDir(), "STATDOOR_LOCAL=none", "STATDOOR_COM2=fd:4"});
    auto [caller, result] = CallThroughLauncher(run, 4, "\r");
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_NE(caller.find("\xe2\x96\x84"), std::string::npos) << "no UTF-8 half block: " << Escaped(caller.substr(0, 200));
    EXPECT_EQ(caller.find('\xdc'), std::string::npos) << "a CP437 byte reached a UTF-8 caller";
}

// inetd and socat hand the connection over as standard input and output:
// the door's local screen must not reach the caller beside its line.
TEST(Launcher, LineOnStandardInputGivesTheCallerTheScreenOnce)
{
    std::string dir = NodeDir({{"KLSDOOR.DA1", RecordBytes(1, 0)}});
    DoorRun run;
    run.Args = {"--line", "telnet:0", dir + "/KLSDOOR.DA1"};
    run.Env = BaseEnv({"TMPDIR=" + TempDir()});
    auto [caller, result] = CallThroughLauncher(run, -1, kTelnetReturn);
    EXPECT_EQ(result.ExitCode, 0);
    size_t first = caller.find(kSampleNameShown);
    ASSERT_NE(first, std::string::npos) << Escaped(caller.substr(0, 300));
    EXPECT_EQ(caller.find(kSampleNameShown, first + 1), std::string::npos) << "the local screen reached the caller too";
}

// The host's node directory: the line from door32.sys (a socket pair's
// handle), the figures from door.sys beside it.
TEST(Launcher, DirectoryTakesTheLineFromDoor32SysAndTheFiguresFromDoorSys)
{
    constexpr int kHandle = 6;
    std::string dir = NodeDir({{"door32.sys", Door32SysFile(2, kHandle, 1, "Grace Hopper", "55", kDoorSysMinutesLeft)},
                               {"door.sys", DoorSysFile("COM2:")}});
    int pair[2], err[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    std::string tmp = TempDir();
    DoorRun run;
    run.Program = STATDOOR_RUN_BIN;
    run.Args = {dir};
    run.Env = BaseEnv({"TMPDIR=" + tmp, "STATDOOR_LOCAL=none", "STATDOOR_COM2=/dev/null/not-this"});
    run.Fds = {{kHandle, pair[1]}};
    run.StderrFd = err[1];
    DoorProcess process = DoorStart(run);
    close(pair[1]);
    close(err[1]);
    std::string caller = ReadUntil(pair[0], kPromptEnd, kReadMs);
    if (caller.find(kPromptEnd) != std::string::npos)
        caller += PressReturnUntil(pair[0], kTelnetReturn, kFinalColour, kReadMs);
    close(pair[0]);
    DoorResult result = DoorWait(process);
    std::string errors = ReadAll(err[0], 1000);
    close(err[0]);
    EXPECT_EQ(result.ExitCode, 0) << errors;
    for (const std::string& value : kDoorSysScreen)
        EXPECT_NE(caller.find(value), std::string::npos) << "lacks " << Escaped(value) << "\n" << errors;
    EXPECT_TRUE(DirectoryEmpty(tmp)) << "the private directory is left";
}

// WWIV and Envy both write comm type 0 on DOOR32.SYS line 1 with the
// caller's socket on line 2, and both leave that socket open for the door.
// WWIV's DOOR32 mode gives the door no terminal: the socket is the line.
// Envy runs its doors on a pty that it relays to the socket itself (its
// process holds the pty's master and the socket): there the pty on
// standard input and output is the line, and the socket taken as well sent
// the screen twice and lost the caller's Return.
TEST(Launcher, Door32TypeZeroSocketIsTheLineUnlessTheHostRelaysItToThePty)
{
    enum class Host {
        WwivNoTerminal,   // standard input and output pipes; the BBS (a shell here) holds the socket
        WwivSysopsTerminal, // a pty the test holds the master of, the socket held by the BBS only
        EnvyRelay,        // a pty session whose master the test holds beside the socket, as Envy does
    };
    const struct {
        const char* Name;
        Host How;
        const char* Expected; // in the stand-in's report
    } kCases[] = {
        {"WWIV's DOOR32 mode, no terminal", Host::WwivNoTerminal, "com1=telnet:5 "},
        {"WWIV started from the sysop's terminal", Host::WwivSysopsTerminal, "com1=telnet:5 "},
        {"Envy's relayed pty", Host::EnvyRelay, "com1=stdio "},
    };
    std::string launcher = LauncherWithFakeDoor();
    for (const auto& c : kCases) {
        std::string dir = NodeDir({{"door32.sys", Door32SysFile(0, 5, 1, "Grace Hopper")}});
        std::string tmp = TempDir();
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        DoorRun run;
        run.Env = BaseEnv({"TMPDIR=" + tmp, "PATH=" + BuildDir() + ":/usr/bin:/bin"});
        run.Fds = {{5, pair[1]}};
        if (c.How == Host::EnvyRelay) {
            run.Program = launcher;
            run.Args = {dir};
        } else {
            // The BBS process between: it keeps the socket open while the
            // door runs, as WWIV's does.
            run.Program = "/bin/sh";
            run.Args = {"-c", "'" + launcher + "' '" + dir + "'; exit $?"};
        }
        Pty pty;
        if (c.How != Host::WwivNoTerminal) {
            pty = OpenPty();
            run.StdinFd = run.StdoutFd = pty.Slave;
            if (c.How == Host::EnvyRelay)
                run.ChildSetup = PtySession;
        }
        DoorProcess process = DoorStart(run);
        if (c.How != Host::EnvyRelay)
            close(pair[1]); // only Envy keeps the caller's socket in the process that holds the pty
        std::string report;
        if (pty.Master >= 0) {
            close(pty.Slave);
            report = ReadAll(pty.Master, 10000);
        }
        DoorResult result = DoorWait(process);
        report += result.Stdout;
        if (c.How == Host::EnvyRelay)
            close(pair[1]);
        if (pty.Master >= 0)
            close(pty.Master);
        close(pair[0]);
        EXPECT_EQ(result.ExitCode, 0) << c.Name << ": " << report;
        EXPECT_NE(report.find(c.Expected), std::string::npos) << c.Name << ": " << report;
        EXPECT_TRUE(DirectoryEmpty(tmp)) << c.Name << ": the private directory is left";
    }
}

} // namespace

namespace {

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

std::string RealHostFile(const std::string& path)
{
    return ReadFile(std::string(STATDOOR_SOURCE_DIR) + "/tests/fixtures/hosts/" + path);
}

// Synchronet leaves earlier calls' drop files in the node directory: a
// socket door given the directory shows this call's caller only, and the
// launcher's log line names the file it used and the one it passed over.
TEST(Launcher, NodeDirectoryShowsThisCallOnlyAndLogsWhatItPassedOver)
{
    std::string dir = NodeDir({{"DOOR32.SYS", RealHostFile("synchronet/DOOR32.SYS")},
                               {"DOOR.SYS", RealHostFile("enigma/DOOR.SYS")}});
    timespec hourAgo {};
    clock_gettime(CLOCK_REALTIME, &hourAgo);
    hourAgo.tv_sec -= 3600;
    const timespec times[2] = {hourAgo, hourAgo};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/DOOR.SYS").c_str(), times, 0), 0);
    std::string log = TempDir() + "/statdoor.log";
    DoorRun run;
    run.Args = {"--line", "fd:17", dir};
    run.Env = BaseEnv({"TMPDIR=" + TempDir(), "STATDOOR_LOCAL=none", "STATDOOR_LOG=" + log});
    auto [caller, result] = CallThroughLauncher(run, 17, "\r");
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_NE(caller.find("\x1b[11;23HRamona Keel"), std::string::npos) << Escaped(caller.substr(0, 400));
    EXPECT_NE(caller.find("\x1b[14;47H374"), std::string::npos) << "not this call's minutes";
    EXPECT_EQ(caller.find("Jane"), std::string::npos) << "the earlier caller's name reached this caller";
    EXPECT_EQ(caller.find("5120"), std::string::npos) << "the earlier caller's figures reached this caller";
    std::string lines = ReadFile(log);
    EXPECT_NE(lines.find("statdoor-run["), std::string::npos) << lines;
    EXPECT_NE(lines.find("node 1: \"Ramona Keel\" from " + dir + "/DOOR32.SYS (DOOR32.SYS), STATDOOR_COM1=fd:17 "
                         "from --line; "),
              std::string::npos)
        << lines;
    // --line gave the line: DOOR32.SYS is named for the account only.
    EXPECT_NE(lines.find("the account from DOOR32.SYS; passed over: DOOR.SYS (written 3600 s before DOOR32.SYS)"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("statdoor["), std::string::npos) << "the door's own line is missing: " << lines;
}

} // namespace

namespace {

// Whether a system logger takes datagrams at /dev/log here.
bool SystemLoggerListens()
{
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    bool listens = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        close(fd);
    return listens;
}

// The sysop sees why a call failed and what the launcher read: its own log
// line in STATDOOR_LOG, and on standard error where no logger listens,
// unless standard error is the caller's line.
TEST(Launcher, WritesItsOwnLogLineWhereTheSysopLooks)
{
    std::string launcher = LauncherWithFakeDoor();
    std::string refused = NodeDir({{"DOOR.SYS", DoorSysFile("COM1:", "lots")}});
    // A call it starts, with a note of the reading: the long-time caller's
    // downloads clamped.
    std::string dir = NodeDir({{"DOOR.SYS", Replaced(RealHostFile("synchronet/DOOR.SYS"), "\n211\n", "\n70000\n")}});
    std::string enigma = NodeDir({{"door32.sys", RealHostFile("enigma/door32.sys")}});
    const struct {
        const char* Name;
        std::vector<std::string> Args;
        std::vector<std::string> Env;
        int ExitCode;
        std::string Line; // the whole log line after "statdoor-run[PID]: "
        bool Refusal;     // on standard error even where a logger took it
    } kCases[] = {
        {"a refusal", {refused + "/DOOR.SYS"}, {}, 1,
         refused + "/DOOR.SYS: line 15: security level: \"lots\" is not a number; the door was not started: "
                   "exit code 1",
         true},
        {"a call it starts", {"--line", "fd:9", dir + "/DOOR.SYS"}, {"FAKE_EXIT=0"}, 0,
         "node 1: \"Ramona Keel\" from " + dir + "/DOOR.SYS (DOOR.SYS), STATDOOR_COM1=fd:9 from --line; line 29: "
         "downloads: 70000 does not fit Downloads, a word (0 to 65535): shown as 65535; the door ended with exit "
         "code 0",
         false},
        // Synchronet's %n ends in a slash: the paths in the line have no
        // double one.
        {"a node directory named with its slash", {"--line", "fd:9", dir + "/"}, {}, 0,
         "from " + dir + "/DOOR.SYS (DOOR.SYS), STATDOOR_COM1=fd:9 from --line; node directory " + dir +
         ": the account from DOOR.SYS; line 29: downloads: 70000 does not fit Downloads, a word (0 to 65535): "
         "shown as 65535; the door ended with exit code 0",
         false},
        // ENiGMA's DOOR32.SYS names handle -1: the line is --line's.
        {"a DOOR32.SYS handle of -1 beside --line", {"--line", "fd:9", enigma + "/door32.sys"}, {}, 0,
         "STATDOOR_COM1=fd:9 from --line, DOOR32.SYS's comm handle -1 (no line) passed over; the door ended with "
         "exit code 0",
         false},
        {"a door's run-time error", {"--line", "fd:9", dir + "/DOOR.SYS"}, {"FAKE_EXIT=100"}, 100,
         "; the door ended with exit code 100", false},
        {"a door killed", {"--line", "fd:9", dir + "/DOOR.SYS"}, {"FAKE_KILL=1"}, 128 + SIGKILL,
         "; the door was killed by SIGKILL: exit code 137", false},
        {"no door beside the launcher", {"--line", "fd:9", dir + "/DOOR.SYS"}, {}, 127,
         "statdoor: No such file or directory; the door was not started: exit code 127", true},
    };
    bool logger = SystemLoggerListens();
    for (const auto& c : kCases) {
        std::string used = std::string(c.Name) == "no door beside the launcher" ? LauncherWithFakeDoor(false) : launcher;
        // With STATDOOR_LOG the line is there and nothing is on standard
        // error; without it, the line is on standard error once, where no
        // logger took it (and a refusal even where one did).
        std::string log = TempDir() + "/statdoor.log";
        std::vector<std::string> env = c.Env;
        env.push_back("STATDOOR_LOG=" + log);
        Launch logged = RunLauncher(used, c.Args, TempDir(), env);
        EXPECT_EQ(logged.Result.ExitCode, c.ExitCode) << c.Name << ": " << logged.Stderr;
        std::string lines = ReadFile(log);
        EXPECT_NE(lines.find("statdoor-run["), std::string::npos) << c.Name << ": " << lines;
        EXPECT_NE(lines.find(c.Line + "\n"), std::string::npos) << c.Name << ": " << lines;
        EXPECT_EQ(logged.Stderr, "") << c.Name << ": STATDOOR_LOG took the line, yet standard error has it";

        Launch unlogged = RunLauncher(used, c.Args, TempDir(), c.Env);
        EXPECT_EQ(unlogged.Result.ExitCode, c.ExitCode) << c.Name << ": " << unlogged.Stderr;
        bool onStderr = c.Refusal || !logger;
        EXPECT_EQ(unlogged.Stderr.find(c.Line + "\n") != std::string::npos, onStderr)
            << c.Name << (logger ? ": a logger listens: " : ": no logger: ") << unlogged.Stderr;
        EXPECT_EQ(std::count(unlogged.Stderr.begin(), unlogged.Stderr.end(), '\n'), onStderr ? 1 : 0)
            << c.Name << ": " << unlogged.Stderr;
    }

    // Standard error is the caller's terminal (a stdio line): the log line
    // never reaches the caller's screen.
    Pty pty = OpenPty();
    int slave = open(pty.SlavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    DoorRun run;
    run.Program = launcher;
    run.Args = {"--line", "stdio", dir + "/DOOR.SYS"};
    run.Env = BaseEnv({"TMPDIR=" + TempDir(), "PATH=" + BuildDir() + ":/usr/bin:/bin"});
    run.StdinFd = run.StdoutFd = run.StderrFd = slave;
    DoorProcess process = DoorStart(run);
    close(slave);
    if (pty.Slave >= 0)
        close(pty.Slave);
    std::string screen = ReadAll(pty.Master, 5000);
    DoorResult result = DoorWait(process);
    close(pty.Master);
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_NE(screen.find("door=statdoor"), std::string::npos) << Escaped(screen);
    EXPECT_EQ(screen.find("Ramona Keel\" from"), std::string::npos) << "the log line reached the caller: "
                                                                     << Escaped(screen);
}

} // namespace
