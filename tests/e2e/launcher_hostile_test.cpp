// statdoor-run and the door against a hostile host: a private directory
// swapped for a link under a TMPDIR others can write, a launcher killed by a
// signal it cannot pass on, its sweeper killed, no inotify left, a door
// killed before it could put the caller's terminal back (alone, or with the
// launcher as one process group), signals as the host leaves them, settings the door would
// refuse, messages on the caller's line, a console stopped with Ctrl-S, a
// tree without /proc, a resolver that never answers, locales whose charset
// no terminal speaks.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <poll.h>
#include <sched.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "tests/e2e/harness.h"
#include "tests/e2e/host_files.h"
#include "tests/expected_bytes.h"
#include "tests/machine_lacks.h"
#include "tests/test_escape.h"

namespace {

constexpr int kReadMs = 30000;      // generous: CI machines are slow and loaded
constexpr int kNoNamespace = 125;   // the child could not make the namespace it needs

std::string BuildDir()
{
    std::string bin = STATDOOR_RUN_BIN;
    return bin.substr(0, bin.rfind('/'));
}

// A stand-in for the door: it reports its name and the private directory
// (by its real path: the door is given it through a descriptor it holds),
// then does what $FAKE_ACT says: "swap" moves the private directory aside
// and puts a link to $VICTIM in its place, as another user could in a
// directory without the sticky bit; "swapread" does so and then reads the
// record through KELPSTACK, reporting whether it still reached it; "read" reads the record and reports
// whether it is still there a moment later; "sweeper" kills the launcher's
// sweeper before the record is read, and reads nothing.
const char kStandIn[] = R"sh(#!/bin/sh
real=$(readlink -f "$KELPSTACK")
echo "door=${0##*/} private=$real com1=${STATDOOR_COM1-unset}"
record="$KELPSTACK/KLSDOOR.DA$1"
case "$FAKE_ACT" in
swap) mv "$real" "$real.moved" && ln -s "$VICTIM" "$real" ;;
swapread) mv "$real" "$real.moved" && ln -s "$VICTIM" "$real"
      if cat "$record" >/dev/null 2>&1; then echo "record read"; else echo "record lost"; fi ;;
read) cat "$record" >/dev/null
      i=0; while [ -e "$record" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done
      if [ -e "$record" ]; then echo "record kept"; else echo "record gone"; fi ;;
sweeper) i=0; sweeper=
      while [ -z "$sweeper" ] && [ $i -lt 200 ]; do
        for child in $(cat /proc/$PPID/task/$PPID/children); do
          [ "$(cat /proc/$child/comm)" = statdoor-sweep ] && sweeper=$child
        done
        [ -z "$sweeper" ] && sleep 0.05; i=$((i+1))
      done
      kill -KILL "$sweeper" || exit 1
      while ! grep -q '^State:.*Z' /proc/$sweeper/status; do sleep 0.01; done
      echo "sweeper killed" ;;
esac
exit 0
)sh";

// The launcher copied into a fresh directory with the stand-in beside it
// (or no door at all). Returns the launcher's path.
std::string LauncherWithStandIn(bool withDoor = true)
{
    return LauncherBeside(STATDOOR_RUN_BIN, kStandIn, withDoor ? std::vector<std::string>{"statdoor"}
                                                               : std::vector<std::string>{});
}

using Launch = CapturedRun;

// The value after "name=" in the stand-in's report, to the end of its word.
std::string Reported(const std::string& report, const std::string& name)
{
    size_t at = report.find(name + "=");
    if (at == std::string::npos)
        return "";
    at += name.size() + 1;
    return report.substr(at, report.find_first_of(" \n", at) - at);
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// ---- the private directory ----

struct PlaceCase {
    const char* Name;
    const char* TmpName;  // TMPDIR, a directory of this name in a fresh one
    mode_t TmpMode;
    const char* Act;      // $FAKE_ACT
    bool FallsBack;       // the private directory is made in /tmp instead, with a note
    const char* Expected; // in the stand-in's report
    bool Relative = false; // TMPDIR names it from the current directory
    mode_t ParentMode = 0; // for a TmpName "parent/name": the parent's mode
};

TEST(LauncherHostile, PrivateDirectoryNeverReachesAnotherDirectory)
{
    const PlaceCase kCases[] = {
        {"a link swapped in under a world-writable TMPDIR without the sticky bit", "tmp", 0777, "swap", true, ""},
        {"a link swapped in under a sticky TMPDIR", "tmp", 01777, "swap", false, ""},
        {"the record gone once the door has read it", "tmp", 0700, "read", false, "record gone"},
        {"the sweeper killed before the door reads the record", "tmp", 0700, "sweeper", false, "sweeper killed"},
        {"a TMPDIR the door would read as a DOS path", "back\\slash", 0700, "", true, ""},
        {"a TMPDIR the door would read as a drive", "C:tmp", 0700, "", false, "", true},
        // A directory above TMPDIR that anyone may write lets anyone swap
        // TMPDIR itself for a link: checked up to /, as sshd's StrictModes.
        {"a safe TMPDIR inside a directory anyone may write", "open/safe", 0700, "swap", true, "", false, 0777},
        {"a safe TMPDIR inside a sticky directory anyone may write", "sticky/safe", 0700, "", false, "", false,
         01777},
        // The door names its directory through what the launcher holds: a
        // swap after the start cannot send it elsewhere.
        {"the private directory swapped for a link before the door reads", "tmp", 01777, "swapread", false,
         "record read"},
    };
    std::string launcher = LauncherWithStandIn();
    std::string dir = TempDir();
    WriteFile(dir + "/door.sys", DoorSysFile("COM0:"));
    const std::vector<std::string> kVictimFiles = {"users.dat", "msgbase.dat", "config.ini"};
    for (const PlaceCase& c : kCases) {
        std::string base = TempDir();
        std::string tmp = base + "/" + c.TmpName;
        if (c.ParentMode != 0) {
            std::string parent = tmp.substr(0, tmp.rfind('/'));
            ASSERT_EQ(mkdir(parent.c_str(), 0700), 0);
            chmod(parent.c_str(), c.ParentMode);
        }
        ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
        chmod(tmp.c_str(), c.TmpMode);
        std::string victim = TempDir();
        for (const std::string& name : kVictimFiles)
            WriteFile(victim + "/" + name, "the host's " + name);
        std::string log = base + "/statdoor.log";
        DoorRun run;
        run.Program = launcher;
        run.Args = {dir};
        run.Cwd = base;
        run.Env = BaseEnv({"TMPDIR=" + (c.Relative ? std::string(c.TmpName) : tmp), "VICTIM=" + victim, std::string("FAKE_ACT=") + c.Act,
                           "STATDOOR_LOG=" + log});
        Launch launch = DoorRunCapturingStderr(run);
        const std::string& report = launch.Result.Stdout;
        std::string priv = Reported(report, "private");
        EXPECT_EQ(launch.Result.ExitCode, 0) << c.Name << ": " << launch.Stderr;
        ASSERT_FALSE(priv.empty()) << c.Name << ": " << report << launch.Stderr;
        EXPECT_EQ(priv[0], '/') << c.Name << ": " << priv;
        EXPECT_EQ(priv.rfind(tmp + "/", 0) != 0, c.FallsBack) << c.Name << ": " << priv;
        EXPECT_NE(report.find(c.Expected), std::string::npos) << c.Name << ": " << report;
        for (const std::string& name : kVictimFiles)
            EXPECT_EQ(ReadFile(victim + "/" + name), "the host's " + name) << c.Name << ": " << name << " was removed";
        // STATDOOR_LOG takes the launcher's line: nothing on standard error.
        EXPECT_EQ(launch.Stderr, "") << c.Name;
        if (c.FallsBack) {
            std::string note = std::string("TMPDIR=") + tmp + ": ";
            EXPECT_NE(ReadFile(log).find(note), std::string::npos) << c.Name << ": " << ReadFile(log);
            EXPECT_NE(ReadFile(log).find("statdoor-run["), std::string::npos) << c.Name << ": no log line";
            EXPECT_NE(ReadFile(log).find("the private directory is made in /tmp"), std::string::npos)
                << c.Name << ": " << ReadFile(log);
        }
        if (std::string(c.Act) == "swap" || std::string(c.Act) == "swapread") {
            // What the swap left is the other user's: a link and an empty directory.
            EXPECT_TRUE(std::filesystem::is_empty(priv + ".moved")) << c.Name << ": the record is left";
            unlink(priv.c_str());
            rmdir((priv + ".moved").c_str());
        } else {
            EXPECT_FALSE(Exists(priv)) << c.Name << ": the private directory is left";
        }
    }
}

// ---- no inotify left ----

// In the child before the exec: a user namespace of its own in which this
// user has none of `limit` (max_inotify_instances, max_inotify_watches)
// left, as on a machine where other programs have taken them all; nothing
// outside the namespace changes. Ends the child with kNoNamespace when
// the machine gives no such namespace or the limit does not hold.
void NoInotify(const char* limit, bool watch)
{
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER) != 0)
        _exit(kNoNamespace);
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << uid << " " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << gid << " " << gid << " 1";
    {
        std::ofstream set(std::string("/proc/sys/user/") + limit);
        set << 0;
        set.close();
        if (!set)
            _exit(kNoNamespace);
    }
    int fd = inotify_init1(IN_CLOEXEC);
    bool held = watch ? fd >= 0 && inotify_add_watch(fd, "/", IN_CLOSE_NOWRITE) < 0 : fd < 0;
    if (fd >= 0)
        close(fd);
    if (!held)
        _exit(kNoNamespace);
}

bool MachineGivesNamespaces(void (*setup)());

void NoInotifyInstance()
{
    NoInotify("max_inotify_instances", false);
}

void NoInotifyWatch()
{
    NoInotify("max_inotify_watches", true);
}

TEST(LauncherHostile, WithoutInotifyTheRecordStillGoesAndTheLogSaysHow)
{
    if (!MachineGivesNamespaces(NoInotifyInstance) || !MachineGivesNamespaces(NoInotifyWatch)) {
        SKIP_FOR_LACK(kLacksNamespaces) << "a user namespace with its own inotify limits";
    }
    const struct {
        const char* Name;
        void (*Setup)();
        const char* Act;    // $FAKE_ACT
        const char* Failed; // the call the note names
    } kCases[] = {
        {"no inotify instance left, the record read", NoInotifyInstance, "read", "inotify_init1: "},
        {"no inotify watch left, the record read", NoInotifyWatch, "read", "inotify_add_watch: "},
        {"no inotify instance left, the record never read", NoInotifyInstance, "", "inotify_init1: "},
        {"no inotify instance left, the sweeper killed before the read", NoInotifyInstance, "sweeper",
         "inotify_init1: "},
    };
    std::string launcher = LauncherWithStandIn();
    std::string dir = TempDir();
    WriteFile(dir + "/door.sys", DoorSysFile("COM0:"));
    for (const auto& c : kCases) {
        std::string base = TempDir();
        std::string tmp = base + "/tmp";
        ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
        // A file system that keeps no access times shows no read: the
        // record then stays to the end of the call.
        struct statvfs fs {};
        ASSERT_EQ(statvfs(tmp.c_str(), &fs), 0);
        bool accessTimes = (fs.f_flag & ST_NOATIME) == 0;
        std::string log = base + "/statdoor.log";
        DoorRun run;
        run.Program = launcher;
        run.Args = {dir};
        run.Env = BaseEnv({"TMPDIR=" + tmp, std::string("FAKE_ACT=") + c.Act, "STATDOOR_LOG=" + log});
        run.ChildSetup = c.Setup;
        Launch launch = DoorRunCapturingStderr(run);
        ASSERT_NE(launch.Result.ExitCode, kNoNamespace) << c.Name << ": the namespace the probe made failed here";
        EXPECT_EQ(launch.Result.ExitCode, 0) << c.Name << ": " << launch.Stderr;
        std::string priv = Reported(launch.Result.Stdout, "private");
        ASSERT_FALSE(priv.empty()) << c.Name << ": " << launch.Result.Stdout << launch.Stderr;
        if (std::string(c.Act) == "read") {
            EXPECT_NE(launch.Result.Stdout.find(accessTimes ? "record gone" : "record kept"), std::string::npos)
                << c.Name << ": " << launch.Result.Stdout;
        }
        std::string note = std::string("no inotify watch on the record (") + c.Failed;
        std::string how = accessTimes ? "it is removed once its access time shows the door's read"
                                      : "it is removed at the end of the call";
        std::string logged = ReadFile(log);
        EXPECT_NE(logged.find(note), std::string::npos) << c.Name << ": " << logged;
        EXPECT_NE(logged.find(how), std::string::npos) << c.Name << ": " << logged;
        EXPECT_TRUE(std::filesystem::is_empty(tmp)) << c.Name << ": the private directory is left";
    }
}

// ---- another account's links in a node directory ----

// The launcher run as root on a node directory that the BBS's account
// (nobody here) owns and writes: that account's links, or hard links, to
// files it could not read itself are not read, and no file that is not the
// account's has its text quoted in a refusal, neither on standard error nor
// in the log.
TEST(LauncherHostile, NodeDirectoryLinksReadNothingTheHostsAccountCouldNot)
{
    if (geteuid() != 0)
        SKIP_FOR_LACK(kLacksRoot) << "the node directory would be the launcher's own";
    constexpr uid_t kAccount = 65534;
    const std::string kShadow = "root:*:20228:0:99999:7:::\n";
    const std::string kPasswd = "root:x:0:0:root:/root:/bin/bash\n";
    std::string base = TempDir();
    chmod(base.c_str(), 0755); // the account reaches its node directory
    WriteFile(base + "/shadow", kShadow);
    chmod((base + "/shadow").c_str(), 0640);
    WriteFile(base + "/passwd", kPasswd);
    chmod((base + "/passwd").c_str(), 0644);
    std::string vault = TempDir(); // root's, 0700: the account cannot search it
    WriteFile(vault + "/readable", kShadow);
    chmod((vault + "/readable").c_str(), 0644);
    std::string own = base + "/own"; // the account's own files elsewhere
    ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
    WriteFile(own + "/door.sys", DoorSysFile("COM0:"));
    ASSERT_EQ(chown(own.c_str(), kAccount, kAccount), 0);
    ASSERT_EQ(chown((own + "/door.sys").c_str(), kAccount, kAccount), 0);
    const struct {
        const char* Name;
        const char* File;  // in the node directory
        std::string Target;
        bool Hard;         // a hard link, not a symbolic one
        int ExitCode;
        const char* Logged; // after the node directory's path and the file's name
        bool ByName = false; // the door line names the file (Synchronet's %f), not the directory
    } kCases[] = {
        {"DORINFO1.DEF linked to a file the account may not read", "DORINFO1.DEF", base + "/shadow", false, 1,
         ": not read: its directory's owner (uid 65534) may not read it"},
        {"DOOR32.SYS linked into a directory the account cannot search", "DOOR32.SYS", vault + "/readable", false, 1,
         ": not read: its directory's owner (uid 65534) may not reach it"},
        {"DOOR.SYS hard-linked to a file the account may not read", "DOOR.SYS", base + "/shadow", true, 1,
         ": not read: its directory's owner (uid 65534) may not read it"},
        {"DOOR32.SYS linked to another account's file anyone may read: its text not quoted", "DOOR32.SYS",
         base + "/passwd", false, 1,
         ": line 1: comm type: the line's text is not 0 (local), 1 (serial) or 2 (telnet) (not shown: the file is "
         "not its directory's owner's)"},
        {"door.sys linked to the account's own file elsewhere: read", "door.sys", own + "/door.sys", false, 0, ""},
        {"the door line naming DOOR.SYS, linked to a file the account may not read", "DOOR.SYS", base + "/shadow",
         false, 1, ": not read: its directory's owner (uid 65534) may not read it", true},
    };
    std::string launcher = LauncherWithStandIn();
    for (const auto& c : kCases) {
        std::string node = TempDir();
        chmod(node.c_str(), 0755);
        std::string name = node + "/" + c.File;
        ASSERT_EQ(c.Hard ? link(c.Target.c_str(), name.c_str()) : symlink(c.Target.c_str(), name.c_str()), 0)
            << c.Name << ": " << std::strerror(errno);
        if (!c.Hard)
            lchown(name.c_str(), kAccount, kAccount); // the link is the account's (a hard link is the file itself)
        ASSERT_EQ(chown(node.c_str(), kAccount, kAccount), 0);
        std::string log = TempDir() + "/statdoor.log";
        DoorRun run;
        run.Program = launcher;
        run.Args = {c.ByName ? name : node};
        run.Env = BaseEnv({"TMPDIR=" + TempDir(), "STATDOOR_LOG=" + log});
        Launch launch = DoorRunCapturingStderr(run);
        std::string logged = ReadFile(log);
        EXPECT_EQ(launch.Result.ExitCode, c.ExitCode) << c.Name << ": " << logged;
        EXPECT_NE(logged.find(name + c.Logged), std::string::npos) << c.Name << ": " << logged;
        for (const std::string& secret : {kShadow.substr(0, 12), kPasswd.substr(0, 10)})
            EXPECT_EQ((logged + launch.Stderr + launch.Result.Stdout).find(secret), std::string::npos)
                << c.Name << ": the file's text was shown: " << logged << launch.Stderr;
        // The hard link shares the file: it goes with the test's own.
        unlink(name.c_str());
    }
}

// ---- a line setting the door would refuse ----

TEST(LauncherHostile, RefusesEveryLineSettingTheDoorWouldRefuse)
{
    const struct {
        const char* Name;
        std::vector<std::string> Args; // before PATH
        std::string Env;
        const char* Message; // in the launcher's log line
    } kCases[] = {
        {"a port with a leading zero", {"--line", "tcp:bbs.example:023"}, "", "not a port number 1-65535"},
        {"an IPv6 address without brackets", {"--line", "tcp:::1:23"}, "", "an IPv6 address goes in brackets"},
        {"a host with a colon", {"--line", "tcp:a:b:80"}, "", "an IPv6 address goes in brackets"},
        {"an unknown option", {"--line", "stdio,junk"}, "", "unknown option \"junk\""},
        {"an unknown option after a descriptor", {"--line", "fd:3,bogus"}, "", "unknown option \"bogus\""},
        {"two charsets", {"--line", "fd:3,utf8,cp437"}, "", "more than one charset option"},
        {"telnet on a descriptor", {"--line", "fd:3,telnet"}, "", "the telnet option is for tcp: lines"},
        {"the environment's setting for the port", {}, "STATDOOR_COM1=stdio,junk",
         "STATDOOR_COM1=stdio,junk: unknown option \"junk\""},
        {"the environment's setting with --charset", {"--charset", "utf8"}, "STATDOOR_COM1=tcp:::1:23",
         "STATDOOR_COM1=tcp:::1:23,utf8: an IPv6 address goes in brackets"},
    };
    std::string launcher = LauncherWithStandIn();
    std::string dir = TempDir();
    WriteFile(dir + "/door.sys", DoorSysFile("COM1:"));
    for (const auto& c : kCases) {
        std::string tmp = TempDir();
        DoorRun run;
        run.Program = launcher;
        run.Args = c.Args;
        run.Args.push_back(dir);
        // Standard error is a pipe, which beside a stdio line may be the
        // caller's: the log file is where the refusal is read.
        std::string log = tmp + ".log";
        run.Env = BaseEnv({"TMPDIR=" + tmp, "STATDOOR_LOG=" + log});
        if (!c.Env.empty())
            run.Env.push_back(c.Env);
        Launch launch = DoorRunCapturingStderr(run);
        std::string logged = ReadFile(log);
        EXPECT_EQ(launch.Result.ExitCode, 2) << c.Name << ": " << logged;
        EXPECT_EQ(launch.Result.Stdout, "") << c.Name << ": the door was started";
        EXPECT_NE(logged.find(c.Message), std::string::npos) << c.Name << ": " << logged;
        EXPECT_EQ(launch.Stderr, "") << c.Name;
        EXPECT_TRUE(std::filesystem::is_empty(tmp)) << c.Name << ": the private directory is left";
    }
}

// ---- messages where the caller reads them ----

void OpenUmask()
{
    umask(0);
}

TEST(LauncherHostile, MessagesNeverReachTheCallerAndEchoNoControls)
{
    const struct {
        const char* Name;
        bool Launcher;      // through the launcher, else the door alone
        bool StderrIsLine;  // standard error is the caller's socket, as under inetd
        const char* Line;   // the caller's line setting
        const char* Logged; // in the STATDOOR_LOG file
        bool Copied = false; // standard error is a pipe the host copies to the caller (Synchronet's stdio doors)
    } kCases[] = {
        {"the door under inetd, a setting it cannot use", false, true, "telnet:0,\x1b]2;owned\x07",
         "statdoor["},
        {"the door on a stdio line, standard error a pipe the host copies to the caller", false, false,
         "stdio,\x1b]2;owned\x07", "statdoor[", true},
        {"the launcher under inetd, a setting it refuses", true, true, "telnet:0,\x1b]2;owned\x07",
         "statdoor-run["},
        {"the door on the sysop's terminal: the setting's controls escaped", false, false, "fd:9,\x1b]2;owned\x07",
         "statdoor["},
        {"the launcher on the sysop's terminal: the same", true, false, "fd:9,\x1b]2;owned\x07", "statdoor-run["},
    };
    std::string node = NodeDir(SampleRecord());
    WriteFile(node + "/door.sys", DoorSysFile("COM1:"));
    for (const auto& c : kCases) {
        std::string log = TempDir() + "/statdoor.log";
        int pair[2], err[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
        DoorRun run;
        if (c.Launcher) {
            run.Program = STATDOOR_RUN_BIN;
            run.Args = {"--line", c.Line, node + "/door.sys"};
            run.Env = BaseEnv({"TMPDIR=" + TempDir(), "STATDOOR_LOG=" + log});
        } else {
            run.Args = {"1"};
            run.Env = BaseEnv({"KELPSTACK=" + node, "STATDOOR_LOG=" + log, std::string("STATDOOR_COM1=") + c.Line});
        }
        run.StdinFd = run.StdoutFd = pair[1];
        run.StderrFd = c.StderrIsLine ? pair[1] : err[1];
        // A new log is 0640, whatever the umask.
        run.ChildSetup = OpenUmask;
        DoorProcess process = DoorStart(run);
        close(pair[1]);
        close(err[1]);
        DoorResult result = DoorWait(process);
        std::string caller = ReadAll(pair[0], 2000);
        std::string errors = ReadAll(err[0], 2000);
        close(pair[0]);
        close(err[0]);
        EXPECT_FALSE(result.TimedOut) << c.Name;
        std::string logged = ReadFile(log);
        struct stat logStat {};
        EXPECT_EQ(stat(log.c_str(), &logStat) == 0 ? logStat.st_mode & 07777 : 0, 0640u) << c.Name;
        EXPECT_NE(logged.find(c.Logged), std::string::npos) << c.Name << ": " << logged;
        EXPECT_NE(logged.find("unknown option"), std::string::npos) << c.Name << ": " << logged;
        if (c.StderrIsLine) {
            EXPECT_EQ(caller.find("statdoor"), std::string::npos) << c.Name << ": " << Escaped(caller);
            EXPECT_EQ(caller.find("STATDOOR_"), std::string::npos) << c.Name << ": " << Escaped(caller);
        } else if (c.Copied) {
            EXPECT_EQ(errors, "") << c.Name << ": the host would show the caller " << Escaped(errors);
        } else if (c.Launcher) {
            // STATDOOR_LOG took the launcher's line: standard error has nothing.
            EXPECT_EQ(errors, "") << c.Name;
            EXPECT_NE(logged.find("\\x1B]2;owned\\x07"), std::string::npos) << c.Name << ": " << Escaped(logged);
        } else {
            EXPECT_NE(errors.find("unknown option"), std::string::npos) << c.Name << ": " << Escaped(errors);
            EXPECT_NE(errors.find("\\x1B]2;owned\\x07"), std::string::npos) << c.Name << ": " << Escaped(errors);
        }
        EXPECT_EQ((caller + errors).find("\x1b]2;"), std::string::npos) << c.Name << ": a control reached a terminal";
    }
}

// ---- the launcher killed ----

// A child of `parent` whose command name is `name`; 0 when none is.
pid_t ChildNamed(pid_t parent, const std::string& name)
{
    std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    for (pid_t child; children >> child;) {
        std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
        std::string command;
        std::getline(comm, command);
        if (command == name)
            return child;
    }
    return 0;
}

bool DescendantsGoneWithin(double seconds)
{
    double deadline = NowSeconds() + seconds;
    for (;;) {
        int status = 0;
        pid_t done = waitpid(-1, &status, WNOHANG);
        if (done < 0 && errno == ECHILD)
            return true;
        if (done == 0 && NowSeconds() > deadline)
            return false;
        if (done == 0)
            usleep(10000);
    }
}

// Whether the line's other end was let go by every process: end of file
// after what was still on the way.
bool LineLetGo(int fd, int timeoutMs)
{
    double deadline = NowSeconds() + timeoutMs / 1000.0;
    char buffer[4096];
    while (NowSeconds() < deadline) {
        struct pollfd p {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        if (read(fd, buffer, sizeof buffer) <= 0)
            return true;
    }
    return false;
}

void OwnProcessGroup()
{
    setpgid(0, 0);
}

TEST(LauncherHostile, DoorEndsWithItsLauncherAndNothingStays)
{
    // Orphans come to the test, which can then tell when they are gone.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const struct {
        const char* Name;
        int Signal;
        bool AllThree; // the sweeper, the launcher and the door, SIGKILLed once the record is read
    } kCases[] = {
        {"SIGKILL, as WWIV ends its doors at a hang-up", SIGKILL, false},
        {"SIGSEGV", SIGSEGV, false},
        {"SIGABRT", SIGABRT, false},
        {"every process of the call SIGKILLed once the door has read the record", SIGKILL, true},
    };
    for (const auto& c : kCases) {
        std::string dir = TempDir();
        WriteFile(dir + "/door.sys", DoorSysFile("COM1:"));
        std::string tmp = TempDir();
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        DoorRun run;
        run.Program = STATDOOR_RUN_BIN;
        run.Args = {"--line", "fd:5", dir};
        // Under the sanitizers the signal stands for a crash as it does
        // without them: their own handlers must not take it.
        run.Env = BaseEnv({"TMPDIR=" + tmp, "STATDOOR_LOCAL=none", "ASAN_OPTIONS=handle_segv=0:handle_abort=0"});
        run.Fds = {{5, pair[1]}};
        run.StdoutFd = null;
        run.ChildSetup = OwnProcessGroup;
        DoorProcess process = DoorStart(run);
        close(pair[1]);
        close(null);
        std::string caller = ReadUntil(pair[0], kPromptEnd, kReadMs);
        ASSERT_NE(caller.find(kPromptEnd), std::string::npos) << c.Name << ": " << Escaped(caller.substr(0, 300));
        if (c.AllThree) {
            // The record and the private directory go with the door's read.
            double deadline = NowSeconds() + kReadMs / 1000.0;
            while (!std::filesystem::is_empty(tmp) && NowSeconds() < deadline)
                usleep(10000);
            EXPECT_TRUE(std::filesystem::is_empty(tmp)) << c.Name << ": the private directory stays after the read";
            pid_t sweeper = ChildNamed(process.Pid, "statdoor-sweep");
            EXPECT_GT(sweeper, 0) << c.Name;
            if (sweeper > 0)
                kill(sweeper, SIGKILL);
            killpg(process.Pid, c.Signal);
        } else {
            kill(process.Pid, c.Signal);
        }
        DoorResult result = DoorWait(process);
        EXPECT_EQ(result.Signal, c.Signal) << c.Name;
        // The door ends at once; the bound is for a loaded machine. Left
        // alone it would wait out its three-minute prompt.
        bool gone = DescendantsGoneWithin(5);
        EXPECT_TRUE(gone) << c.Name << ": the door runs on without its launcher";
        if (!gone) {
            killpg(process.Pid, SIGKILL);
            DescendantsGoneWithin(5);
        }
        EXPECT_TRUE(LineLetGo(pair[0], 2000)) << c.Name << ": a process still holds the caller's line";
        close(pair[0]);
        EXPECT_TRUE(std::filesystem::is_empty(tmp)) << c.Name << ": the private directory is left";
    }
}

// ---- the door killed ----

// A terminal as a host's menu leaves it: lines, echo, signals, output
// translation.
void CookedTerminal(int fd)
{
    struct termios t {};
    tcgetattr(fd, &t);
    t.c_iflag |= ICRNL | IXON;
    t.c_oflag |= OPOST | ONLCR;
    t.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    t.c_cc[VMIN] = 1;
    tcsetattr(fd, TCSANOW, &t);
}

bool SameTerminal(const struct termios& a, const struct termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

TEST(LauncherHostile, DoorKilledLeavesTheCallersTerminalAsTheHostHadIt)
{
    // Orphans come to the test, which can then tell when they are gone.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    enum class On { Stdio, Descriptor, Device, Console };
    const struct {
        const char* Name;
        On Where;
        const char* ComPort; // the drop file's port: COM0: for a local call
        std::vector<std::string> Args;
        bool Group = false;  // the launcher and the door SIGKILLed as one process group, else the door alone
    } kCases[] = {
        {"a stdio line on the host's terminal, as a shell menu runs its doors", On::Stdio, "COM1:",
         {"--line", "stdio"}},
        {"an fd: line on a pty", On::Descriptor, "COM1:", {"--line", "fd:5"}},
        {"a device line, the pty by its path", On::Device, "COM1:", {}},
        {"the console's keyboard in a local call", On::Console, "COM0:", {}},
        {"launcher and door killed as one group: a stdio line on a pty", On::Stdio, "COM1:", {"--line", "stdio"},
         true},
        {"launcher and door killed as one group: an fd: line on a pty", On::Descriptor, "COM1:", {"--line", "fd:5"},
         true},
        {"launcher and door killed as one group: a device line", On::Device, "COM1:", {}, true},
    };
    for (const auto& c : kCases) {
        std::string dir = TempDir();
        WriteFile(dir + "/door.sys", DoorSysFile(c.ComPort));
        Pty pty = OpenPty();
        CookedTerminal(pty.Slave);
        struct termios before {};
        ASSERT_EQ(tcgetattr(pty.Slave, &before), 0);
        int flagsBefore = fcntl(pty.Slave, F_GETFL);
        DoorRun run;
        run.Program = STATDOOR_RUN_BIN;
        run.Args = c.Args;
        if (c.Where == On::Device)
            run.Args = {"--line", pty.SlavePath};
        run.Args.push_back(dir);
        run.Env = BaseEnv({"TMPDIR=" + TempDir(), c.Where == On::Console ? "STATDOOR_LOCAL=cp437" : "STATDOOR_LOCAL=none"});
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        run.StdoutFd = null;
        if (c.Where == On::Descriptor) {
            run.Fds = {{5, pty.Slave}};
            run.StdinFd = null;
        } else if (c.Where == On::Device) {
            run.StdinFd = null;
        } else {
            run.StdinFd = run.StdoutFd = pty.Slave;
        }
        if (c.Group)
            run.ChildSetup = OwnProcessGroup;
        DoorProcess process = DoorStart(run);
        close(null);
        // The door has the terminal once it is raw; what it writes there is
        // taken meanwhile.
        fcntl(pty.Master, F_SETFL, O_NONBLOCK);
        struct termios during = before;
        double deadline = NowSeconds() + kReadMs / 1000.0;
        char drain[4096];
        while ((during.c_lflag & ICANON) && NowSeconds() < deadline) {
            usleep(20000);
            while (read(pty.Master, drain, sizeof drain) > 0) {
            }
            tcgetattr(pty.Slave, &during);
        }
        ASSERT_FALSE(during.c_lflag & ICANON) << c.Name << ": the door never took the terminal";
        usleep(200000);
        pid_t door = ChildNamed(process.Pid, "statdoor");
        ASSERT_GT(door, 0) << c.Name;
        if (c.Group) {
            killpg(process.Pid, SIGKILL);
        } else {
            kill(door, SIGKILL);
        }
        DoorResult result = DoorWait(process);
        if (c.Group) {
            EXPECT_EQ(result.Signal, SIGKILL) << c.Name;
            // Only the sweeper is left to put the terminal back, and it ends
            // once it has; the bound is for a loaded machine.
            EXPECT_TRUE(DescendantsGoneWithin(5)) << c.Name << ": a process of the call stays";
        } else {
            EXPECT_EQ(result.ExitCode, 128 + SIGKILL) << c.Name;
        }
        struct termios after {};
        ASSERT_EQ(tcgetattr(pty.Slave, &after), 0);
        EXPECT_TRUE(SameTerminal(before, after)) << c.Name << ": the terminal is left as the door set it";
        if (c.Where != On::Device) {
            EXPECT_EQ(fcntl(pty.Slave, F_GETFL), flagsBefore) << c.Name << ": the descriptor's flags are changed";
        }
        close(pty.Slave);
        close(pty.Master);
    }
}

// ---- signals as the host leaves them ----

void BlockEndingSignals()
{
    setpgid(0, 0);
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGTERM, SIGHUP, SIGINT})
        sigaddset(&set, signal);
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void IgnoreSigchld()
{
    setpgid(0, 0);
    signal(SIGCHLD, SIG_IGN);
}

void IgnoreSigusr1()
{
    setpgid(0, 0);
    signal(SIGUSR1, SIG_IGN);
}

TEST(LauncherHostile, SignalsReachTheDoorWhateverTheHostLeft)
{
    enum class Act {
        Term,             // SIGTERM to the program started
        TermWhileStopped, // the door stopped, then SIGTERM to the launcher
        Interrupt,        // SIGINT to the launcher: Ctrl-C, 255
        Usr1ThenReturn,   // SIGUSR1 to the launcher and the door, then the caller's Return
    };
    const struct {
        const char* Name;
        void (*Setup)();
        bool Alone; // the door started without the launcher
        Act What;
        int ExitCode;
    } kCases[] = {
        {"SIGTERM, SIGHUP and SIGINT blocked: the launcher and the door", BlockEndingSignals, false, Act::Term, 0},
        {"SIGTERM, SIGHUP and SIGINT blocked: the door alone", BlockEndingSignals, true, Act::Term, 0},
        {"SIGCHLD ignored: the door's status still reported", IgnoreSigchld, false, Act::Interrupt, 255},
        {"SIGUSR1 ignored: the door lives on through it, as it does alone", IgnoreSigusr1, false,
         Act::Usr1ThenReturn, 0},
        {"a stopped door: the passed-on SIGTERM takes without a SIGCONT", OwnProcessGroup, false, Act::TermWhileStopped, 0},
    };
    for (const auto& c : kCases) {
        std::string dir = TempDir();
        WriteFile(dir + "/door.sys", DoorSysFile("COM1:"));
        WriteFile(dir + "/KLSDOOR.DA1", DropBytes(SampleRecord(), kLongLayout));
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        DoorRun run;
        if (c.Alone) {
            run.Args = {"1"};
            run.Env = BaseEnv({"KELPSTACK=" + dir, "STATDOOR_LOCAL=none", "STATDOOR_COM1=fd:5"});
        } else {
            run.Program = STATDOOR_RUN_BIN;
            run.Args = {"--line", "fd:5", dir + "/door.sys"};
            run.Env = BaseEnv({"TMPDIR=" + TempDir(), "STATDOOR_LOCAL=none"});
        }
        run.Fds = {{5, pair[1]}};
        run.StdinFd = run.StdoutFd = null;
        run.ChildSetup = c.Setup;
        DoorProcess process = DoorStart(run);
        close(pair[1]);
        close(null);
        std::string caller = ReadUntil(pair[0], kPromptEnd, kReadMs);
        ASSERT_NE(caller.find(kPromptEnd), std::string::npos) << c.Name << ": " << Escaped(caller.substr(0, 300));
        switch (c.What) {
        case Act::Term:
            kill(process.Pid, SIGTERM);
            break;
        case Act::TermWhileStopped: {
            pid_t door = ChildNamed(process.Pid, "statdoor");
            ASSERT_GT(door, 0) << c.Name;
            kill(door, SIGSTOP);
            usleep(100000);
            kill(process.Pid, SIGTERM);
            break;
        }
        case Act::Interrupt:
            kill(process.Pid, SIGINT);
            break;
        case Act::Usr1ThenReturn: {
            pid_t door = ChildNamed(process.Pid, "statdoor");
            kill(process.Pid, SIGUSR1);
            if (door > 0)
                kill(door, SIGUSR1);
            usleep(100000);
            PressReturnUntil(pair[0], "\r", kFinalColour, kReadMs);
            break;
        }
        }
        // Left blocked, or held by a stopped door, the signal would leave the
        // door waiting out its three-minute prompt.
        process.TimeoutMs = static_cast<int>((NowSeconds() - process.StartedAt) * 1000) + 10000;
        DoorResult result = DoorWait(process);
        close(pair[0]);
        if (result.TimedOut)
            killpg(process.Pid, SIGKILL);
        EXPECT_FALSE(result.TimedOut) << c.Name << ": the signal did not end the call";
        EXPECT_EQ(result.ExitCode, c.ExitCode) << c.Name;
    }
}

// ---- a console stopped with Ctrl-S ----

TEST(LauncherHostile, ConsoleStoppedWithCtrlSHoldsNeitherAReturnNorASignal)
{
    enum class Ending { Return, Term };
    const struct {
        const char* Name;
        Ending How;
    } kCases[] = {
        {"the caller's Return", Ending::Return},
        {"SIGTERM", Ending::Term},
    };
    for (const auto& c : kCases) {
        std::string node = NodeDir(SampleRecord());
        Pty console = OpenPty();
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        DoorRun run;
        run.Args = {"1"};
        run.Env = BaseEnv({"KELPSTACK=" + node, "STATDOOR_COM1=fd:5", "STATDOOR_LOCAL=cp437"});
        run.StdoutFd = console.Slave;
        int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        run.StdinFd = null;
        run.Fds = {{5, pair[1]}};
        run.TimeoutMs = 120000;
        DoorProcess process = DoorStart(run);
        close(pair[1]);
        close(null);
        std::string caller = ReadUntil(pair[0], kPromptEnd, kReadMs);
        ASSERT_NE(caller.find(kPromptEnd), std::string::npos) << c.Name;
        // The console stops, as Ctrl-S stops a terminal, and the caller's
        // keys, echoed there, fill what the door holds for it.
        ASSERT_EQ(tcflow(console.Slave, TCOOFF), 0);
        fcntl(console.Master, F_SETFL, O_NONBLOCK);
        char drain[4096];
        while (read(console.Master, drain, sizeof drain) > 0) {
        }
        WriteAll(pair[0], std::string(3 * 4096, 'x')); // more than the 8 KiB held for the screen
        std::string more;
        ReadUntilQuiet(pair[0], 1500, 40000, &more);
        double endedAt = NowSeconds();
        if (c.How == Ending::Return)
            WriteAll(pair[0], "\r");
        else
            kill(process.Pid, SIGTERM);
        // The caller reads on to the end of the line.
        ReadAll(pair[0], kReadMs);
        DoorResult result = DoorWait(process);
        double took = NowSeconds() - endedAt;
        tcflow(console.Slave, TCOON);
        close(pair[0]);
        close(console.Master);
        close(console.Slave);
        EXPECT_EQ(result.ExitCode, 0) << c.Name;
        // Half a second of grace for the console; the bound is for a loaded
        // machine. Before, the end waited out the 60 s stall limit.
        EXPECT_LT(took, 2.0) << c.Name << ": the end waited for the stopped console";
    }
}

// ---- the line's input while the door answers it ----

// The processor time `pid` has used so far, in seconds.
double CpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t end = text.rfind(')');
    if (end == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14)
            ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

TEST(LauncherHostile, InputFloodsNeitherSpinNorStarveThePrompt)
{
    const std::string kNop = "\xFF\xF1";
    const std::string kDoAuthentication = "\xFF\xFD\x25"; // DO AUTHENTICATION, which the door refuses
    const struct {
        const char* Name;
        const char* Line;
        std::string Before; // from the caller before the door starts
        std::string During; // sent over and over for a while at the prompt
    } kCases[] = {
        {"8 KiB of keys before the charset probe's answer", "telnet:5,auto", std::string(8192, 'x'), ""},
        {"a flood of telnet NOPs", "telnet:5", "", kNop + kNop + kNop + kNop},
        {"a flood of one option request", "telnet:5", "", kDoAuthentication + kDoAuthentication + kDoAuthentication + kDoAuthentication},
    };
    constexpr double kFloodSeconds = 1.5;
    for (const auto& c : kCases) {
        std::string node = NodeDir(SampleRecord());
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        DoorRun run;
        run.Args = {"1"};
        run.Env = BaseEnv({"KELPSTACK=" + node, std::string("STATDOOR_COM1=") + c.Line, "STATDOOR_LOCAL=none"});
        run.StdinFd = run.StdoutFd = null;
        run.Fds = {{5, pair[1]}};
        WriteAll(pair[0], c.Before);
        DoorProcess process = DoorStart(run);
        close(pair[1]);
        close(null);
        std::string caller = ReadUntil(pair[0], kPromptEnd, kReadMs);
        ASSERT_NE(caller.find(kPromptEnd), std::string::npos) << c.Name;
        // The caller floods what it may, reading what the door sends.
        std::string flood;
        while (!c.During.empty() && flood.size() < 65536)
            flood += c.During;
        double until = NowSeconds() + (c.During.empty() ? 0 : kFloodSeconds);
        size_t sent = 0;
        while (NowSeconds() < until) {
            struct pollfd p {pair[0], static_cast<short>(POLLIN | POLLOUT), 0};
            poll(&p, 1, 50);
            if (p.revents & POLLIN) {
                char buffer[65536];
                ssize_t n = recv(pair[0], buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0)
                    caller.append(buffer, static_cast<size_t>(n));
            }
            if (p.revents & POLLOUT) {
                ssize_t n = send(pair[0], flood.data() + sent % c.During.size(), flood.size() - c.During.size(),
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n > 0)
                    sent += static_cast<size_t>(n);
            }
        }
        // The door's own work to here is a few milliseconds; a wait that
        // spins, or that takes every byte of a flood, takes a second or more.
        double cpu = CpuSeconds(process.Pid);
        // The prompt still answers a Return.
        caller += PressReturnUntil(pair[0], "\r", kFinalColour, kReadMs);
        DoorResult result = DoorWait(process);
        close(pair[0]);
        EXPECT_EQ(result.ExitCode, 0) << c.Name;
        EXPECT_NE(caller.find(kFinalColour), std::string::npos) << c.Name << ": the prompt took no Return";
        EXPECT_LT(cpu, 0.5) << c.Name << ": the door spun";
        size_t refusals = 0;
        for (size_t at = caller.find("\xFF\xFC\x25"); at != std::string::npos; at = caller.find("\xFF\xFC\x25", at + 1))
            ++refusals;
        EXPECT_LE(refusals, 1u) << c.Name << ": an option refused more than once";
    }
}

// ---- a tree without /proc ----

// In the child before the exec: a mount namespace of its own with /proc
// covered by an empty file system, as in a chroot or a small container.
// A user namespace too when the test is not root.
void HideProc()
{
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (uid != 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            _exit(kNoNamespace);
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    } else if (unshare(CLONE_NEWNS) != 0) {
        _exit(kNoNamespace);
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", "/proc", "tmpfs", 0, "size=16k") != 0)
        _exit(kNoNamespace);
}

// Whether this machine lets `setup` (HideProc, LonelyResolver) make its
// namespaces: tried in a child of its own, before any case runs, so that a
// skip follows from the machine alone and never from what a program under
// test did. A machine that gives them then gives them to every case.
bool MachineGivesNamespaces(void (*setup)())
{
    pid_t pid = fork();
    if (pid == 0) {
        setup();
        _exit(0);
    }
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(LauncherHostile, WithoutProcFindsTheDoorOnlyBesideItself)
{
    if (!MachineGivesNamespaces(HideProc))
        SKIP_FOR_LACK(kLacksNamespaces) << "a mount namespace without /proc";
    const struct {
        const char* Name;
        bool DoorBeside;
        bool ThroughLink; // started through a link in the current directory
        int ExitCode;
        const char* Expected; // in standard output, or standard error for 127
    } kCases[] = {
        {"the door beside the launcher", true, false, 0, "door=statdoor "},
        {"no door beside the launcher", false, false, 127, "cannot start "},
        {"started through a link: the door beside the launcher's real file", true, true, 0, "door=statdoor "},
    };
    for (const auto& c : kCases) {
        std::string launcher = LauncherWithStandIn(c.DoorBeside);
        // The current directory holds a door of someone else's.
        std::string planted = TempDir();
        WriteFile(planted + "/statdoor", "#!/bin/sh\necho planted\nexit 99\n");
        chmod((planted + "/statdoor").c_str(), 0755);
        std::string dir = TempDir();
        WriteFile(dir + "/door.sys", DoorSysFile("COM0:"));
        DoorRun run;
        run.Program = launcher;
        if (c.ThroughLink) {
            run.Program = planted + "/statdoor-run";
            ASSERT_EQ(symlink(launcher.c_str(), run.Program.c_str()), 0);
        }
        run.Args = {dir};
        run.Cwd = planted;
        run.Env = BaseEnv({"TMPDIR=" + TempDir(), "PATH=" + BuildDir() + ":/usr/bin:/bin"});
        run.ChildSetup = HideProc;
        Launch launch = DoorRunCapturingStderr(run);
        ASSERT_NE(launch.Result.ExitCode, kNoNamespace) << c.Name << ": the namespace the probe made failed here";
        EXPECT_EQ(launch.Result.ExitCode, c.ExitCode) << c.Name << ": " << launch.Result.Stdout << launch.Stderr;
        EXPECT_EQ(launch.Result.Stdout.find("planted"), std::string::npos) << c.Name << ": the planted door ran";
        const std::string& where = c.ExitCode == 127 ? launch.Stderr : launch.Result.Stdout;
        EXPECT_NE(where.find(c.Expected), std::string::npos) << c.Name << ": " << where;
        if (c.ExitCode == 127) {
            std::string beside = launcher.substr(0, launcher.rfind('/')) + "/statdoor";
            EXPECT_NE(launch.Stderr.find(beside), std::string::npos) << c.Name << ": " << launch.Stderr;
        }
    }
}

// In the child before the exec: the pty on standard input and output as
// Envy's door child has it (the controlling terminal of a session of its
// own), in a tree without /proc.
void PtySessionWithoutProc()
{
    PtySession();
    HideProc();
}

// DOOR32.SYS comm type 0 with the caller's socket, where /proc cannot show
// who holds the pty's master: a pty that is the controlling terminal of a
// session made for the door (Envy's forkpty) is the line; a terminal of the
// sysop's session, beside the BBS holding the socket (WWIV), is not.
TEST(LauncherHostile, WithoutProcARelayedPtyIsStillToldFromWwivsSocket)
{
    if (!MachineGivesNamespaces(HideProc))
        SKIP_FOR_LACK(kLacksNamespaces) << "a mount namespace without /proc";
    const struct {
        const char* Name;
        bool Envy;
        const char* Expected;
    } kCases[] = {
        {"Envy's pty session", true, "com1=stdio"},
        {"WWIV beside the sysop's terminal", false, "com1=telnet:5"},
    };
    std::string launcher = LauncherWithStandIn();
    for (const auto& c : kCases) {
        std::string dir = TempDir();
        WriteFile(dir + "/door32.sys", Door32SysFile(0, 5, 1, "Grace Hopper"));
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        Pty pty = OpenPty();
        DoorRun run;
        run.Env = BaseEnv({"TMPDIR=" + TempDir(), "PATH=" + BuildDir() + ":/usr/bin:/bin"});
        run.Fds = {{5, pair[1]}};
        run.StdinFd = run.StdoutFd = pty.Slave;
        if (c.Envy) {
            run.Program = launcher;
            run.Args = {dir};
            run.ChildSetup = PtySessionWithoutProc;
        } else {
            run.Program = "/bin/sh";
            run.Args = {"-c", "'" + launcher + "' '" + dir + "'; exit $?"};
            run.ChildSetup = HideProc;
        }
        DoorProcess process = DoorStart(run);
        close(pty.Slave);
        if (!c.Envy)
            close(pair[1]);
        std::string report = ReadAll(pty.Master, 10000);
        DoorResult result = DoorWait(process);
        if (c.Envy)
            close(pair[1]);
        close(pair[0]);
        close(pty.Master);
        ASSERT_NE(result.ExitCode, kNoNamespace) << c.Name << ": the namespace the probe made failed here";
        EXPECT_EQ(result.ExitCode, 0) << c.Name << ": " << report;
        EXPECT_NE(report.find(c.Expected), std::string::npos) << c.Name << ": " << report;
    }
}

// ---- a tcp: name that no resolver answers ----

// Set by the test for LonelyResolver: the files to put in place of the
// system's, and the socket the resolver's socket is handed back on.
std::string gResolvConf, gNsswitchConf;
int gHandBack = -1;

// Hands `fd` to the process at the other end of `channel`.
bool HandOver(int channel, int fd)
{
    char byte = 0;
    struct iovec io {&byte, 1};
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr message {};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    struct cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    return sendmsg(channel, &message, 0) == 1;
}

int TakeOver(int channel, int timeoutMs)
{
    struct pollfd p {channel, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0)
        return -1;
    char byte = 0;
    struct iovec io {&byte, 1};
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr message {};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (recvmsg(channel, &message, 0) != 1)
        return -1;
    struct cmsghdr* c = CMSG_FIRSTHDR(&message);
    int fd = -1;
    if (c && c->cmsg_type == SCM_RIGHTS)
        std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    return fd;
}

// In the child before the exec: a network of its own with only loopback,
// the name service asking DNS alone, at 127.0.0.1, where a socket takes the
// questions and never answers; the socket goes to the test.
void LonelyResolver()
{
    setpgid(0, 0);
    uid_t uid = geteuid();
    gid_t gid = getegid();
    int flags = CLONE_NEWNS | CLONE_NEWNET | (uid != 0 ? CLONE_NEWUSER : 0);
    if (unshare(flags) != 0)
        _exit(kNoNamespace);
    if (uid != 0) {
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(gResolvConf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0 ||
        mount(gNsswitchConf.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0)
        _exit(kNoNamespace);
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct ifreq loopback {};
    std::strcpy(loopback.ifr_name, "lo");
    if (ioctl(s, SIOCGIFFLAGS, &loopback) != 0)
        _exit(kNoNamespace);
    loopback.ifr_flags |= IFF_UP;
    struct sockaddr_in at {};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (ioctl(s, SIOCSIFFLAGS, &loopback) != 0 || bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        !HandOver(gHandBack, s))
        _exit(kNoNamespace);
    close(s);
    close(gHandBack);
}

TEST(LauncherHostile, TcpNameLookupEndsWithTheSignalOrTheConnectLimit)
{
    const struct {
        const char* Name;
        int Signal;           // sent once the resolver has the question; 0: none
        double WithinSeconds; // from then to the end; the door takes far less for a signal
        const char* Reason;   // in standard error
    } kCases[] = {
        {"SIGTERM", SIGTERM, 3, ""},
        {"SIGHUP", SIGHUP, 3, ""},
        {"no signal: the connect limit", 0, 10 + 5, "getaddrinfo: no answer within 10 s"},
    };
    std::string etc = TempDir();
    gResolvConf = etc + "/resolv.conf";
    gNsswitchConf = etc + "/nsswitch.conf";
    // The C library would wait up to 30 s for each of 5 tries.
    WriteFile(gResolvConf, "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n");
    WriteFile(gNsswitchConf, "hosts: dns\n");
    int probe[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, probe), 0);
    gHandBack = probe[1];
    bool gives = MachineGivesNamespaces(LonelyResolver);
    close(probe[0]);
    close(probe[1]);
    if (!gives)
        SKIP_FOR_LACK(kLacksNamespaces) << "a network namespace with a silent resolver";
    for (const auto& c : kCases) {
        std::string dir = TempDir();
        WriteFile(dir + "/door.sys", DoorSysFile("COM1:"));
        int channel[2], err[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, channel), 0);
        ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
        gHandBack = channel[1];
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        DoorRun run;
        run.Program = STATDOOR_RUN_BIN;
        run.Args = {"--line", "tcp:statdoor-bbs.example:23", dir};
        run.Env = BaseEnv({"TMPDIR=" + TempDir(), "STATDOOR_LOCAL=none"});
        run.StdinFd = run.StdoutFd = null;
        run.StderrFd = err[1];
        run.TimeoutMs = 30000;
        run.ChildSetup = LonelyResolver;
        DoorProcess process = DoorStart(run);
        close(channel[1]);
        close(err[1]);
        close(null);
        int resolver = TakeOver(channel[0], kReadMs);
        close(channel[0]);
        if (resolver < 0) {
            DoorWait(process);
            close(err[0]);
        }
        ASSERT_GE(resolver, 0) << c.Name << ": the namespace the probe made failed here";
        // The door is in the lookup once the question has come.
        struct pollfd question {resolver, POLLIN, 0};
        ASSERT_EQ(poll(&question, 1, kReadMs), 1) << c.Name << ": no question came";
        double asked = NowSeconds();
        if (c.Signal != 0)
            kill(process.Pid, c.Signal);
        DoorResult result = DoorWait(process);
        double took = NowSeconds() - asked;
        if (result.TimedOut)
            killpg(process.Pid, SIGKILL);
        std::string errors = ReadAll(err[0], 1000);
        close(err[0]);
        close(resolver);
        EXPECT_FALSE(result.TimedOut) << c.Name;
        EXPECT_LT(took, c.WithinSeconds) << c.Name << ": the lookup held the node";
        EXPECT_NE(errors.find(c.Reason), std::string::npos) << c.Name << ": " << errors;
    }
}

// ---- the console's locale ----

// A host's locale whose charset no terminal speaks for the console's
// sequences (UTF-16, UTF-32, UTF-7, EBCDIC), or one that is not installed:
// the door behind the launcher draws its local screen as under C.UTF-8,
// every escape sequence its ASCII bytes, no NUL anywhere.
TEST(LauncherHostile, LocalesNoTerminalSpeaksGiveTheConsoleUtf8)
{
    std::string node = TempDir();
    WriteFile(node + "/door.sys", DoorSysFile("COM0:")); // a local call: the console is the screen
    struct Console {
        int ExitCode;
        std::string Screen;
    };
    auto call = [&](const std::string& locale) {
        Pty console = OpenPty();
        DoorRun run;
        run.Program = STATDOOR_RUN_BIN;
        run.Args = {node};
        run.Env = {"PATH=/usr/bin:/bin", "TMPDIR=" + TempDir(), "STATDOOR_LOG=" + TempDir() + "/log", locale};
        run.Stdin = "\r";
        run.StdoutFd = console.Slave;
        DoorProcess process = DoorStart(run);
        close(console.Slave);
        std::string screen = ReadAll(console.Master, kReadMs); // to the end: EIO once the door is gone
        DoorResult result = DoorWait(process);
        close(console.Master);
        return Console{result.ExitCode, screen};
    };
    const Console reference = call("LANG=C.UTF-8");
    ASSERT_EQ(reference.ExitCode, 0);
    size_t prompt = reference.Screen.find("\x1b[23;33H");
    ASSERT_NE(prompt, std::string::npos) << Escaped(reference.Screen);
    ASSERT_NE(reference.Screen.find("\xe2\x94\x8c"), std::string::npos) << "no box corner in UTF-8";
    for (const char* locale : {"LANG=en_US.UTF-16", "LC_ALL=xx_YY.UTF-32", "LC_CTYPE=xx_YY.UCS-2",
                               "LANG=xx_YY.UTF-7", "LANG=xx_YY.IBM037", "LANG=xx_YY.EBCDIC-US",
                               "LANG=xx_YY.ISO-8859-1", "LANG=xx_YY.NO-SUCH-CHARSET"}) {
        Console got = call(locale);
        EXPECT_EQ(got.ExitCode, 0) << locale;
        EXPECT_EQ(got.Screen.find('\0'), std::string::npos) << locale << ": a NUL on the console";
        EXPECT_EQ(Escaped(got.Screen.substr(0, prompt)), Escaped(reference.Screen.substr(0, prompt))) << locale;
    }
}

} // namespace
