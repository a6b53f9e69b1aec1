// statdoor-run: the one command a host's door line names. Reads the host's
// drop file (or a node directory), writes the door's record into a private
// directory, starts the door on the caller's line and cleans up after it.
// A tool of the sysop's kit: it is not the door and uses POSIX directly.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/auxv.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "app/drop_record.h"
#include "platform/posix/line_setting.h"
#include "tools/command_line.h"
#include "tools/drop_text.h"
#include "tools/host_drop.h"
#include "tools/run_log.h"
#include "tools/write_whole.h"

namespace {

// Exit codes of the launcher's own failures, as the manual page lists them;
// every other code is the door's.
constexpr int kExitRefused = 1;   // no usable drop file, or a value in it refused
constexpr int kExitUsage = 2;     // the command line is wrong
constexpr int kExitWrite = 4;     // the private directory, the record or an option's answer cannot be written
constexpr int kExitNoDoor = 127;  // the door cannot be started
constexpr int kExitSignalBase = 128; // the door was killed by signal N: 128 + N

// The usage text; the line forms are the door's own summary of them.
std::string RunUsage()
{
    return std::string(
    "usage: statdoor-run [--short] [--node N] [--line LINE] [--charset cp437|utf8|auto] PATH\n"
    "PATH: a host's drop file (DOOR.SYS, DOOR32.SYS, CHAIN.TXT, DORINFOn.DEF),\n"
    "      a KLSDOOR record, or a node directory holding them\n"
    "  --short            the short record: start statdoor-short instead of statdoor\n"
    "  --node N           the node (1-65535); else the drop file's, else 1\n"
    "  --line LINE        the caller's line, as STATDOOR_COMn takes it:\n"
    "                     ") + kLineFormsHelp + "\n" +
    std::string(
    "  --charset CHARSET  the caller's terminal: cp437, utf8 or auto (probe it)\n"
    "settings: STATDOOR_COM1 STATDOOR_COM2 STATDOOR_COM3 STATDOOR_COM4 (the caller's\n"
    "  line when neither --line nor DOOR32.SYS names it), TMPDIR (where the private\n"
    "  directory goes; /tmp when unset); the door's own STATDOOR_DRIVER,\n"
    "  STATDOOR_LOCAL and STATDOOR_LOG pass through\n"
    "see statdoor-run(1); per-host door lines: /usr/share/doc/statdoor/hosts.md\n");
}

// Every signal the door ends by through its own ending steps: a hang-up,
// a termination and an interrupt, and the ones it ends by after putting its
// terminals and lines back. Left at their default here, any of them would
// kill the launcher alone: the door would run on beside the host and the
// private directory would stay.
constexpr int kForwardedSignals[] = {SIGHUP,  SIGTERM, SIGINT,  SIGQUIT,   SIGUSR1, SIGUSR2,
                                     SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};

// Where the private directory goes when TMPDIR is unset, or no safe place.
const char kFallbackPlace[] = "/tmp";

// A descriptor's flags and, for a terminal, its settings, as the host left
// them.
struct SavedFd {
    int Fd = -1;
    int Flags = -1;       // -1: the flags are the launcher's own (a device it opened), not the host's
    bool HasTermios = false;
    bool Own = false;     // a descriptor the launcher opened for this, closed at the end
    struct termios Termios {};
};

// The launcher's state for one run.
struct RunState {
    const DropLayout* Layout = &kLongLayout;
    int Node = 0;                 // --node; 0 = not given
    std::string Line;             // --line; empty = not given
    std::string Charset;          // --charset; empty = not given
    std::string Path;             // the drop file or directory
    std::string CallerLine;       // the caller's line setting, once named; empty = none yet
    // The private directory, held by descriptors opened without following
    // links: the directory it lies in and itself. What is removed at the end
    // is removed through them, so a name swapped meanwhile for a link to
    // some other directory is never followed.
    int PlaceFd = -1;             // the directory it lies in; -1 = none made yet
    int PrivateFd = -1;           // the private directory
    std::string PrivateName;      // its name in that directory: statdoor-run.XXXXXX
    std::string PrivateDir;       // its whole path, for the door
    std::string RecordName;       // the record in it: KLSDOOR.DA<node>
    int Watch = -1;               // inotify: the door's read of the record
    std::string WatchFailed;      // why there is no watch: "inotify_init1: ..."; empty = none tried yet
    bool PollRead = false;        // no watch: the door's read is seen on the record's access time
    pid_t Sweeper = 0;            // the process that removes the directory; 0 = none
    int SweeperPipe = -1;         // the launcher's end of a socket pair, closed when it is gone
    int DoorPidFd = -1;           // the door's pidfd, for the sweeper to see it end; -1 = none
    std::vector<SavedFd> Saved;   // the caller's line and the console as found
    std::vector<std::string> Notes; // for the run's log line, in the order found
} Launch;

// The door's pid while it runs, for the signal handler; 0 before and after.
volatile pid_t DoorPid = 0;

bool StderrIsCallersLine(const std::string& setting);
void RestoreLineState();

// How often the sweeper looks at the record's access time when no inotify
// watch reports the door's read.
constexpr int kReadPollMs = 50;

// Whether standard error is the caller's line (inetd hands the connection
// over as all three standard descriptors) or may be copied to the caller
// (a pipe beside a stdio line): the launcher's messages, with
// the sysop's paths and settings, then go to the log only. Known once a
// line is named.
bool StderrToCaller()
{
    return !Launch.CallerLine.empty() && StderrIsCallersLine(Launch.CallerLine);
}

// The start of the launcher's log line once the node is known: "node 3: ".
std::string LogHead()
{
    return Launch.Node > 0 ? "node " + std::to_string(Launch.Node) + ": " : std::string();
}

// The launcher's one log line, at the end of its run: `what` (the call it
// started, or why it started none), the notes of the run and how it ended,
// so that a host without a logger still keeps why a call ended as it did.
// Standard error gets it only where no host can show it to the caller.
void LogEnd(const std::string& what, const std::string& ended, bool warning, RunLogStderr copy)
{
    std::string text = LogHead() + what;
    for (const std::string& note : Launch.Notes)
        text += "; " + note;
    if (!ended.empty())
        text += "; " + ended;
    RunLog(text, warning || !Launch.Notes.empty(), StderrToCaller() ? RunLogStderr::Never : copy);
}

// A note for the sysop that is no failure: in the run's log line, which it
// makes a warning.
void Note(const std::string& message)
{
    Launch.Notes.push_back(message);
}

// How a call ended whose door was never started: the launcher's exit code.
std::string NotStartedText(int code)
{
    return "the door was not started: exit code " + std::to_string(code);
}

// A refusal before the door starts: the run's log line, on standard error
// too (unless STATDOOR_LOG took it or the caller may read it there), which
// may be all the sysop sees of it.
int Fail(int code, const std::string& message)
{
    LogEnd(message, NotStartedText(code), true, RunLogStderr::Refusal);
    return code;
}

int UsageFail(const std::string& message)
{
    return Fail(kExitUsage, message + " (try statdoor-run --help)");
}

// Writes the answer to --help or --version: -1 when it was written whole,
// else kExitWrite after reporting why not.
int Answer(const std::string& text)
{
    std::fputs(text.c_str(), stdout);
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return -1;
    // No call was asked for: the line says what failed, and no door's end.
    LogEnd(std::string("cannot write to standard output: ") + std::strerror(errno), "", true, RunLogStderr::Refusal);
    return kExitWrite;
}

// Hands a signal on to the door, which ends through its own ending steps;
// the launcher then sees it end.
void ForwardSignal(int signal)
{
    pid_t pid = DoorPid;
    if (pid > 0) {
        kill(pid, signal);
        // A stopped door would take it only when continued.
        kill(pid, SIGCONT);
    }
}

// The setting's head, before its options: "telnet:3" of "telnet:3,utf8".
std::string LineHead(const std::string& line)
{
    return line.substr(0, line.find(','));
}

// The line setting with its charset option set to `charset`: any charset
// option it had is taken out, the others kept.
std::string WithCharset(const std::string& line, const std::string& charset)
{
    if (charset.empty())
        return line;
    std::string out = LineHead(line);
    for (size_t at = line.find(','); at != std::string::npos;) {
        size_t next = line.find(',', at + 1);
        std::string option = line.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        if (option != "cp437" && option != "utf8" && option != "auto")
            out += "," + option;
        at = next;
    }
    return out + "," + charset;
}

// Splits the command line into Launch. Returns 0, or the exit code of a usage
// error or of an answer that could not be written, after reporting it; -1
// when --help or --version was answered.
int ParseArguments(int argc, char** argv)
{
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (optionsDone || arg.size() < 2 || arg[0] != '-') {
            if (!Launch.Path.empty())
                return UsageFail("one PATH only: \"" + ShowText(arg) + "\" after \"" + ShowText(Launch.Path) + "\"");
            Launch.Path = arg;
            continue;
        }
        if (arg == "--") {
            optionsDone = true;
            continue;
        }
        if (arg == "--help" || arg == "-h")
            return Answer(RunUsage());
        if (arg == "--version" || arg == "-V")
            return Answer(std::string("statdoor-run ") + STATDOOR_VERSION + "\n");
        CommandOption option = CommandOptionSplit(arg);
        const std::string& name = option.Name;
        const std::string& value = option.Value;
        bool inlineValue = option.Inline;
        auto takeValue = [&]() { return CommandOptionValue(option, argc, argv, &i); };
        if (name == "--short") {
            if (inlineValue)
                return UsageFail("--short takes no value");
            Launch.Layout = &kShortLayout;
        } else if (name == "--node") {
            int64_t node = 0;
            if (!takeValue())
                return UsageFail("--node needs a number");
            if (ParseNumber(value, 1, 65535, &node) != NumberResult::Ok)
                return UsageFail("--node: \"" + ShowText(value) + "\" is not a node number (1-65535)");
            Launch.Node = static_cast<int>(node);
        } else if (name == "--line") {
            if (!takeValue())
                return UsageFail("--line needs a LINE");
            Launch.CallerLine = value;
            // Read as the door reads it: what the door would refuse is
            // refused here, before anything starts.
            if (std::string why = LineSettingParse(value, 0).Error; !why.empty())
                return UsageFail("--line: \"" + ShowText(value) + "\": " + why);
            Launch.Line = value;
        } else if (name == "--charset") {
            if (!takeValue())
                return UsageFail("--charset needs cp437, utf8 or auto");
            if (value != "cp437" && value != "utf8" && value != "auto")
                return UsageFail("--charset: \"" + ShowText(value) + "\" is not cp437, utf8 or auto");
            Launch.Charset = value;
        } else {
            return UsageFail("unknown option: " + ShowText(arg));
        }
    }
    if (Launch.Path.empty())
        return UsageFail("no PATH: name the host's drop file or the node's directory");
    return 0;
}

// The directory the launcher's own executable lies in, by its real path:
// where the door is installed. The kernel's link for it first; without
// /proc (a chroot, a small container), the path it was started by as the
// kernel took it, with every link in it resolved. Empty when neither is
// known: the door is then looked for nowhere else, least of all in the
// current directory.
std::string OwnDirectory()
{
    std::string self;
    char buffer[4096];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length > 0 && buffer[0] == '/') {
        self.assign(buffer, static_cast<size_t>(length));
    } else if (const char* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN))) {
        if (char* real = realpath(started, nullptr)) {
            self = real;
            std::free(real);
        }
    }
    size_t slash = self.rfind('/');
    if (self.empty() || self[0] != '/' || slash == std::string::npos)
        return "";
    return slash == 0 ? "/" : self.substr(0, slash);
}

// Removes every entry of the private directory through its descriptor (the
// record is the only one), then the directory itself, if its name still
// names it.
void RemovePrivateDir()
{
    if (Launch.PlaceFd < 0)
        return;
    int listing = dup(Launch.PrivateFd);
    if (DIR* d = listing >= 0 ? fdopendir(listing) : nullptr) {
        while (dirent* entry = readdir(d))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                unlinkat(Launch.PrivateFd, entry->d_name, 0);
        closedir(d);
    } else if (listing >= 0) {
        close(listing);
    }
    struct stat held {}, named {};
    if (fstat(Launch.PrivateFd, &held) == 0 &&
        fstatat(Launch.PlaceFd, Launch.PrivateName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        unlinkat(Launch.PlaceFd, Launch.PrivateName.c_str(), AT_REMOVEDIR);
    close(Launch.PrivateFd);
    close(Launch.PlaceFd);
    Launch.PrivateFd = Launch.PlaceFd = -1;
}

// Why a directory is no place for the private directory; empty when it is
// one. Anyone but its owner who may write there without the sticky bit may
// rename the private directory and put a link in its place; an owner other
// than the launcher's user or root may do so anyway. The door reads a
// backslash in its directory as a DOS path's separator, so a path holding
// one would not reach it as written.
std::string PlaceUnsafe(const std::string& real, const struct stat& st)
{
    if (!S_ISDIR(st.st_mode))
        return "not a directory";
    if (st.st_uid != geteuid() && st.st_uid != 0)
        return "owned by another user";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
        return "writable by others without the sticky bit";
    if (real.find('\\') != std::string::npos)
        return "a backslash in the path, which the door reads as a separator";
    return "";
}

// Opens `path` as the place for the private directory, by its real path,
// checking every directory of that path as sshd's StrictModes checks a
// home: each is opened through the one above it without following a link,
// and each must be one PlaceUnsafe passes, since whoever may rename an
// entry anywhere above (a directory others may write without the sticky
// bit, one of another user's) can put a link in place of what lies below.
// Returns the descriptor, or -1 with *why set: *unsafe too when the place
// is there but no safe one.
int OpenPlace(const std::string& path, std::string* real, bool* unsafe, std::string* why)
{
    *unsafe = false;
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) {
        *why = std::strerror(errno);
        return -1;
    }
    *real = resolved;
    std::free(resolved);
    int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string walked = "/";
    for (size_t at = 1; fd >= 0;) {
        struct stat st {};
        if (fstat(fd, &st) != 0) {
            *why = std::strerror(errno);
            break;
        }
        bool leaf = at >= real->size();
        std::string unsafeWhy = PlaceUnsafe(leaf ? *real : walked, st);
        if (!unsafeWhy.empty()) {
            *unsafe = true;
            *why = leaf ? unsafeWhy : walked + ", a directory above it: " + unsafeWhy;
            break;
        }
        if (leaf)
            return fd;
        size_t end = real->find('/', at);
        std::string name = real->substr(at, end == std::string::npos ? std::string::npos : end - at);
        int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // Its real path was all directories a moment ago: a link or
            // something else there now was put in by someone.
            *unsafe = errno == ELOOP || errno == ENOTDIR;
            *why = walked + (walked == "/" ? "" : "/") + name + ": " + std::strerror(errno);
            break;
        }
        close(fd);
        fd = next;
        walked = real->substr(0, end);
        at = end == std::string::npos ? real->size() : end + 1;
    }
    if (fd >= 0)
        close(fd);
    else
        *why = std::strerror(errno);
    return -1;
}

// Makes the private directory (mode 0700) in $TMPDIR, or in /tmp when
// TMPDIR is unset or no safe place (which the log then says), and holds it.
bool MakePrivateDir(std::string* why)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string wanted = tmp && *tmp ? tmp : kFallbackPlace;
    std::string real, reason;
    bool unsafe = false;
    int place = OpenPlace(wanted, &real, &unsafe, &reason);
    if (place < 0 && unsafe && wanted != kFallbackPlace) {
        std::string first = reason;
        place = OpenPlace(kFallbackPlace, &real, &unsafe, &reason);
        if (place >= 0)
            Note("TMPDIR=" + wanted + ": " + first + "; the private directory is made in " + kFallbackPlace);
        else
            wanted = "TMPDIR=" + wanted + " (" + first + ") nor " + kFallbackPlace;
    }
    if (place < 0) {
        *why = "cannot make a private directory in " + wanted + ": " + reason;
        return false;
    }
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name;
    int made = -1;
    for (int attempt = 0; attempt < 100 && made != 0; ++attempt) {
        unsigned char random[6];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            break;
        name = "statdoor-run.";
        for (unsigned char r : random)
            name += kLetters[r % (sizeof kLetters - 1)];
        made = mkdirat(place, name.c_str(), 0700);
        if (made != 0 && errno != EEXIST)
            break;
    }
    int fd = made == 0 ? openat(place, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
        *why = "cannot make a private directory in " + real + ": " + std::strerror(errno ? errno : EEXIST);
        if (fd >= 0)
            close(fd);
        if (made == 0)
            unlinkat(place, name.c_str(), AT_REMOVEDIR);
        close(place);
        return false;
    }
    Launch.PlaceFd = place;
    Launch.PrivateFd = fd;
    Launch.PrivateName = name;
    Launch.PrivateDir = (real == "/" ? "" : real) + "/" + name;
    Launch.RecordName = "KLSDOOR.DA" + std::to_string(Launch.Node);
    return true;
}

// Without an inotify watch (no instance or watch left to this user): the
// door's read is seen on the record's access time, which is set to the
// epoch here, before the record's writing, so that the read moves it under
// strictatime and relatime alike. On a file system that keeps no access
// times the record stays until the end of the call. Either way the log
// says so.
void WatchReadByAccessTime()
{
    const struct timespec times[2] = {{0, 0}, {0, UTIME_OMIT}};
    struct statvfs fs {};
    Launch.PollRead = utimensat(Launch.PrivateFd, Launch.RecordName.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 &&
                      fstatvfs(Launch.PrivateFd, &fs) == 0 && (fs.f_flag & ST_NOATIME) == 0;
    Note("no inotify watch on the record (" + Launch.WatchFailed + "): it is removed " +
         (Launch.PollRead ? "once its access time shows the door's read, else at the end of the call"
                          : "at the end of the call"));
}

// Whether the door has read the record, as its access time shows (or the
// record is gone).
bool RecordAccessed()
{
    struct stat st {};
    if (fstatat(Launch.PrivateFd, Launch.RecordName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    return st.st_atim.tv_sec != 0 || st.st_atim.tv_nsec != 0;
}

// Writes the record into the private directory as KLSDOOR.DA<node> (mode
// 0600) and watches for the door's read of it.
bool WritePrivateRecord(const DropRecord& record, std::string* why)
{
    std::string recordPath = Launch.PrivateDir + "/" + Launch.RecordName;
    std::string bytes(Launch.Layout->RecordSize, '\0');
    DropEncode(record, *Launch.Layout, reinterpret_cast<uint8_t*>(bytes.data()));
    int fd = openat(Launch.PrivateFd, Launch.RecordName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool written = fd >= 0 && WriteWhole(fd, bytes);
    if (!written || close(fd) != 0) {
        *why = "cannot write " + recordPath + ": " + std::strerror(errno);
        if (fd >= 0 && !written)
            close(fd);
        return false;
    }
    // The door opens the record once, reads it and closes it again: from
    // then on no copy of the caller's record is needed.
    if (Launch.Watch >= 0 && inotify_add_watch(Launch.Watch, recordPath.c_str(), IN_CLOSE_NOWRITE | IN_ONESHOT | IN_DONT_FOLLOW) < 0) {
        Launch.WatchFailed = std::string("inotify_add_watch: ") + std::strerror(errno);
        close(Launch.Watch);
        Launch.Watch = -1;
    }
    if (Launch.Watch < 0)
        WatchReadByAccessTime();
    return true;
}

// Waits until the door has ended (a zombie too): its pidfd says so;
// without one, its pid is looked at until no process has it. A launcher
// killed before it could name the door had started none that lives on: its
// door, if forked, ends by the launcher's death.
void SweepAwaitDoor()
{
    if (Launch.DoorPidFd >= 0) {
        struct pollfd door {Launch.DoorPidFd, POLLIN, 0};
        while (poll(&door, 1, -1) < 0 && errno == EINTR) {
        }
        return;
    }
    while (DoorPid > 0 && kill(DoorPid, 0) == 0)
        usleep(kReadPollMs * 1000);
}

// The sweeper's life: waits until the launcher is gone (its end of the
// socket pair closed, however it ended), removing the record and the private
// directory meanwhile as soon as the door has read the record, so that a
// kill of every process of the call after that leaves nothing; else
// removes them once the launcher is gone. A launcher that ends as it
// should first says that the door has ended and the caller's line is as
// the host had it. One gone without saying so was killed, with the door
// or before it could put the line back (a host that kills the process
// group of its door kills both at once): once the door has ended too, the
// sweeper puts the line and the console back as the host left them.
[[noreturn]] void Sweep(int launcherGone)
{
    bool doorEnded = false; // the launcher said so
    for (;;) {
        bool polling = Launch.Watch < 0 && Launch.PollRead && Launch.PlaceFd >= 0;
        struct pollfd wait[2] = {{launcherGone, POLLIN, 0}, {Launch.Watch, POLLIN, 0}};
        int ready = poll(wait, Launch.Watch >= 0 ? 2 : 1, polling ? kReadPollMs : -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (Launch.Watch >= 0 && wait[1].revents != 0) {
            alignas(struct inotify_event) char events[4096];
            if (read(Launch.Watch, events, sizeof events) > 0)
                RemovePrivateDir();
            close(Launch.Watch);
            Launch.Watch = -1;
        }
        if (polling && RecordAccessed())
            RemovePrivateDir();
        if (wait[0].revents != 0) {
            // The launcher's words: 'p' and the door's pid once the door is
            // forked, 'e' when the door has ended and the line is put back.
            char words[64];
            ssize_t got = read(launcherGone, words, sizeof words);
            if (got <= 0)
                break;
            for (ssize_t i = 0; i < got; ++i) {
                if (words[i] == 'e') {
                    doorEnded = true;
                } else if (words[i] == 'p' && got - i > static_cast<ssize_t>(sizeof(pid_t))) {
                    pid_t door = 0;
                    std::memcpy(&door, words + i + 1, sizeof door);
                    DoorPid = door;
                    i += sizeof door;
#ifdef SYS_pidfd_open
                    Launch.DoorPidFd = static_cast<int>(syscall(SYS_pidfd_open, door, 0));
#endif
                }
            }
        }
    }
    RemovePrivateDir();
    if (!doorEnded) {
        SweepAwaitDoor();
        RestoreLineState();
    }
    _exit(0);
}

// Starts the sweeper: a process of its own, in a process group of its own,
// that outlives a launcher killed by a signal it cannot catch (SIGKILL, a
// crash, a host that kills its doors' groups) and then leaves nothing of
// the call behind and the caller's terminal as the host had it. Beside the
// directory's descriptors, its end of the socket pair and the door's pidfd
// it holds copies of the caller's line and the console, for their settings
// alone; it never reads or writes them, and lives no longer than the
// launcher or, after the launcher was killed, the door: a hang-up reaches
// the host as before.
// Without it (no process to spare) the launcher removes the directory
// itself.
void StartSweeper()
{
    // A socket pair, not a pipe: the launcher's word to a sweeper that was
    // killed fails without a SIGPIPE.
    int gone[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gone) != 0)
        return;
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        prctl(PR_SET_NAME, "statdoor-sweep");
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        for (int signal : kForwardedSignals)
            sigaction(signal, &ignore, nullptr);
        sigaction(SIGPIPE, &ignore, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Its own descriptors from 3 on, every other one closed: moved out
        // of the way first, then down in order.
        std::vector<int*> own = {&gone[0], &Launch.Watch, &Launch.PlaceFd, &Launch.PrivateFd};
        for (SavedFd& saved : Launch.Saved)
            own.push_back(&saved.Fd);
        for (int* fd : own)
            if (*fd >= 0)
                *fd = fcntl(*fd, F_DUPFD_CLOEXEC, 64);
        int next = 3;
        for (int* fd : own)
            if (*fd >= 0)
                *fd = dup3(*fd, next, O_CLOEXEC) >= 0 ? next++ : -1;
        close_range(next, ~0U, 0);
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        for (int fd = 0; fd < 3 && null >= 0; ++fd)
            dup2(null, fd);
        Sweep(gone[0]);
    }
    close(gone[0]);
    if (pid < 0) {
        close(gone[1]);
        return;
    }
    Launch.Sweeper = pid;
    Launch.SweeperPipe = gone[1];
}

// The end of the call: the sweeper is told and waited for, so the private
// directory is gone when the launcher exits. The launcher then removes
// whatever is left itself: all of it without a sweeper, or after one that
// was killed; after one that removed it, nothing is found.
void EndPrivateDir()
{
    if (Launch.Sweeper > 0) {
        // The door has ended and its line is put back: nothing for the
        // sweeper to put back. Should the word not go, the sweeper puts the
        // line back once more, as the host had it.
        ssize_t said = send(Launch.SweeperPipe, "e", 1, MSG_NOSIGNAL);
        (void)said;
        close(Launch.SweeperPipe);
        int status = 0;
        while (waitpid(Launch.Sweeper, &status, 0) < 0 && errno == EINTR) {
        }
        Launch.Sweeper = 0;
    }
    RemovePrivateDir();
    if (Launch.Watch >= 0)
        close(Launch.Watch);
    Launch.Watch = -1;
}

// Chooses the caller's line: sets the record's LocalMode and ComPort and
// returns the STATDOOR_COMn setting for that port (empty for a local call).
// --line wins, then the line DOOR32.SYS names, then the drop file's COM
// port with the environment's setting for it.
std::string ChooseLine(DropRecord& record, const HostCaller& caller)
{
    std::string line;
    if (!Launch.Line.empty()) {
        line = Launch.Line;
    } else if (caller.Known && caller.OnStdio) {
        line = "stdio";
    } else if (caller.Known && caller.CommType != 0) {
        line = (caller.CommType == 2 ? "telnet:" : "fd:") + std::to_string(caller.Handle);
    } else if (caller.Known) {
        record.LocalMode = 1;
        return "";
    } else if (record.LocalMode != 0) {
        return "";
    }
    // The door uses COM1 for a port it does not know.
    if (record.ComPort < 1 || record.ComPort > 4)
        record.ComPort = 1;
    record.LocalMode = 0;
    if (line.empty()) {
        const char* set = std::getenv(("STATDOOR_COM" + std::to_string(record.ComPort)).c_str());
        line = set ? set : "";
    }
    return WithCharset(line, Launch.Charset);
}

// In the door's process before the exec: a standard input or output that is
// the caller's line itself (inetd and socat hand the connection over as
// both) is no console, or the door's local screen and keyboard would write
// to and read from the caller. Those get /dev/null, and a line on
// descriptor 0 or 1 moves to a descriptor of its own. Returns the setting
// with the line's descriptor as it now is, a telnet line marked ",server".
std::string DetachLineFromStdio(const std::string& setting)
{
    LineSetting parsed = LineSettingParse(setting, 0);
    bool inherited = parsed.Kind == LineKind::Descriptor || parsed.Kind == LineKind::Telnet;
    if (!inherited || !parsed.Error.empty())
        return setting;
    int line = parsed.Fd;
    struct stat lineStat {};
    if (fstat(line, &lineStat) != 0)
        return setting;
    bool shared[2] = {false, false};
    for (int fd = 0; fd < 2; ++fd) {
        struct stat st {};
        shared[fd] = fstat(fd, &st) == 0 && st.st_dev == lineStat.st_dev && st.st_ino == lineStat.st_ino;
    }
    if (!shared[0] && !shared[1])
        return setting;
    if (line < 3)
        line = fcntl(line, F_DUPFD, 3);
    int null = open("/dev/null", O_RDWR);
    if (line < 0 || null < 0)
        return setting;
    for (int fd = 0; fd < 2; ++fd)
        if (shared[fd])
            dup2(null, fd);
    close(null);
    // A telnet connection handed over as standard input and output (inetd,
    // xinetd, socat) has had no telnet server before the door: the door
    // opens the session as one.
    std::string head = LineHead(setting);
    std::string options = setting.substr(head.size());
    if (parsed.Kind == LineKind::Telnet && !parsed.Server)
        options += ",server";
    return head.substr(0, head.find(':') + 1) + std::to_string(line) + options;
}

// In the door's process before the exec: the private directory as the
// door is to name it. The directory the launcher holds, handed to the door
// as a descriptor of its own and named through it (/proc/self/fd/N), so
// that the door reaches the record in it whatever is renamed or linked
// meanwhile; its path where /proc does not show that descriptor.
std::string DoorPrivatePath()
{
    int held = fcntl(Launch.PrivateFd, F_DUPFD, 3); // without close-on-exec: the door's
    if (held < 0)
        return Launch.PrivateDir;
    std::string through = "/proc/self/fd/" + std::to_string(held);
    struct stat named {}, own {};
    if (stat(through.c_str(), &named) == 0 && fstat(held, &own) == 0 && named.st_dev == own.st_dev &&
        named.st_ino == own.st_ino)
        return through;
    close(held);
    return Launch.PrivateDir;
}

// The dispositions the host left the forwarded signals with, taken at the
// start.
struct sigaction Found[std::size(kForwardedSignals)];

// Whether the host's disposition of forwarded signal `i` is kept: one it
// set to be ignored, other than a hang-up, SIGTERM or SIGINT (which the door
// takes whatever the host did with them), would not have ended the door
// alone, so it stays ignored in the launcher and the door.
bool KeptIgnored(size_t i)
{
    int signal = kForwardedSignals[i];
    return Found[i].sa_handler == SIG_IGN && signal != SIGHUP && signal != SIGTERM && signal != SIGINT;
}

// The descriptor of an fd:N or telnet:N setting; -1 for the other forms.
int LineDescriptor(const std::string& setting)
{
    LineSetting line = LineSettingParse(setting, 0);
    bool inherited = line.Kind == LineKind::Descriptor || line.Kind == LineKind::Telnet;
    return inherited ? line.Fd : -1;
}

// Notes the flags and terminal settings of the console (standard input,
// output and error) and of the caller's line as the host left them: a door
// killed before it could put them back (SIGKILL, a crash) leaves a raw,
// non-blocking terminal, and the host's next read on it would fail.
void SaveLineState(const std::string& comSetting)
{
    int fds[] = {0, 1, 2, LineDescriptor(comSetting)};
    for (int fd : fds) {
        SavedFd saved;
        saved.Fd = fd;
        saved.Flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
        if (saved.Flags < 0)
            continue;
        saved.HasTermios = tcgetattr(fd, &saved.Termios) == 0;
        Launch.Saved.push_back(saved);
    }
    // A device line the door opens itself: its settings are the device's,
    // kept through a descriptor of the launcher's own.
    LineSetting line = LineSettingParse(comSetting, 0);
    if (!comSetting.empty() && line.Kind == LineKind::Device) {
        SavedFd saved;
        saved.Fd = open(line.Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        saved.Own = true;
        saved.HasTermios = saved.Fd >= 0 && tcgetattr(saved.Fd, &saved.Termios) == 0;
        if (saved.HasTermios)
            Launch.Saved.push_back(saved);
        else if (saved.Fd >= 0)
            close(saved.Fd);
    }
}

// Puts back what SaveLineState noted, last first. From the background as
// well: SIGTTOU is held meanwhile. A terminal the caller hung up has no
// settings left to keep.
void RestoreLineState()
{
    sigset_t ttou, saved;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &saved);
    for (auto it = Launch.Saved.rbegin(); it != Launch.Saved.rend(); ++it) {
        if (it->HasTermios)
            while (tcsetattr(it->Fd, TCSANOW, &it->Termios) != 0 && errno == EINTR) {
            }
        if (it->Flags >= 0)
            fcntl(it->Fd, F_SETFL, it->Flags);
    }
    sigprocmask(SIG_SETMASK, &saved, nullptr);
}

// Whether standard error is the caller's line, which a log line must not
// reach: the same file as the line's descriptor or device.
bool StderrIsCallersLine(const std::string& setting)
{
    return !setting.empty() && LineSettingReachesStderr(LineSettingParse(setting, 0));
}

// What the run's log line says of a call the launcher starts: whose record
// from which file, on which line and where that came from, which files of a
// node directory it used, and the notes of the reading.
std::string StartedText(const HostDrop& drop, const std::string& comVariable, const std::string& comSetting)
{
    std::string text = "\"" + drop.Record.UserName + "\" from " + drop.Path + " (" +
                       HostFormatName(drop.Format) + "), ";
    text += comVariable.empty() ? std::string("a local call") : comVariable + "=" + comSetting;
    const HostCaller& caller = drop.Caller;
    if (!Launch.Line.empty()) {
        text += " from --line";
        if (caller.Known && caller.CommType != 0 && caller.Handle < 0)
            text += ", DOOR32.SYS's comm handle -1 (no line) passed over";
    }
    if (!drop.Chosen.empty())
        text += "; " + drop.Chosen;
    for (const std::string& note : drop.Notes)
        text += "; " + note;
    return text;
}

// The words for a signal's number: "SIGKILL" for 9.
std::string SignalName(int signal)
{
    const char* name = sigabbrev_np(signal);
    return name ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

// Starts the door and waits for it. Returns the launcher's exit code: the
// door's own, or 128 + N when signal N killed it; *ended says how the call
// ended, *fault whether that is worth a warning. The forwarded signals are
// blocked on entry, so none is lost before the door's pid is known.
int RunDoor(const std::string& comVariable, const std::string& comSetting, std::string* ended, bool* fault)
{
    // A door that cannot be started: why, and the launcher's exit for it.
    auto notStarted = [&](const std::string& why) {
        *ended = why + "; " + NotStartedText(kExitNoDoor);
        *fault = true;
        return kExitNoDoor;
    };
    std::string own = OwnDirectory();
    if (own.empty())
        return notStarted("cannot find the door: the launcher's own path is not known (no /proc/self/exe, no path "
                          "it was started by)");
    std::string door = own + (Launch.Layout == &kShortLayout ? "/statdoor-short" : "/statdoor");
    std::string nodeText = std::to_string(Launch.Node);

    sigset_t forwarded;
    sigemptyset(&forwarded);
    for (int signal : kForwardedSignals)
        sigaddset(&forwarded, signal);
    struct sigaction action {};
    action.sa_handler = ForwardSignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kForwardedSignals); ++i)
        if (!KeptIgnored(i))
            sigaction(kForwardedSignals[i], &action, nullptr);
    SaveLineState(comSetting);
    // The sweeper before the door: a launcher killed at any moment after the
    // door's start (a host ending a call that has only begun) leaves it
    // behind to remove the directory. It learns the door's pid once the door
    // is forked.
    StartSweeper();

    // The door's exec, when it fails, says why through this pipe: the
    // launcher's log line then gives the reason, and nothing goes to a
    // standard error the caller may read.
    int started[2];
    if (pipe2(started, O_CLOEXEC) != 0)
        started[0] = started[1] = -1;
    pid_t launcher = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // The door ends, as after a hang-up, when the launcher dies: even
        // by a signal it could not pass on. If it died before this took,
        // the door is not started at all.
        prctl(PR_SET_PDEATHSIG, SIGHUP);
        if (getppid() != launcher)
            _exit(kExitNoDoor);
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        for (size_t i = 0; i < std::size(kForwardedSignals); ++i)
            sigaction(kForwardedSignals[i], KeptIgnored(i) ? &Found[i] : &standard, nullptr);
        sigprocmask(SIG_UNBLOCK, &forwarded, nullptr);
        if (!comVariable.empty() && !comSetting.empty())
            setenv(comVariable.c_str(), DetachLineFromStdio(comSetting).c_str(), 1);
        setenv("KELPSTACK", DoorPrivatePath().c_str(), 1);
        char* args[] = {door.data(), nodeText.data(), nullptr};
        execv(door.c_str(), args);
        int why = errno;
        if (started[1] >= 0)
            WriteWhole(started[1], std::string(reinterpret_cast<const char*>(&why), sizeof why));
        _exit(kExitNoDoor);
    }
    if (started[1] >= 0)
        close(started[1]);
    if (pid < 0) {
        int saved_errno = errno;
        sigprocmask(SIG_UNBLOCK, &forwarded, nullptr);
        if (started[0] >= 0)
            close(started[0]);
        return notStarted("cannot start " + door + ": " + std::strerror(saved_errno));
    }
    DoorPid = pid;
    // The sweeper is told the door's pid, to see the door end should the
    // launcher be killed.
    if (Launch.Sweeper > 0) {
        char word[1 + sizeof pid] = {'p'};
        std::memcpy(word + 1, &pid, sizeof pid);
        ssize_t said = send(Launch.SweeperPipe, word, sizeof word, MSG_NOSIGNAL);
        (void)said;
    }
    sigprocmask(SIG_UNBLOCK, &forwarded, nullptr);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    DoorPid = 0;
    if (WIFSIGNALED(status))
        RestoreLineState();
    for (const SavedFd& saved : Launch.Saved)
        if (saved.Own)
            close(saved.Fd);
    Launch.Saved.clear();
    int execError = 0;
    bool execFailed = started[0] >= 0 && read(started[0], &execError, sizeof execError) == sizeof execError;
    if (started[0] >= 0)
        close(started[0]);
    if (execFailed)
        return notStarted("cannot start " + door + ": " + std::strerror(execError));
    if (WIFSIGNALED(status)) {
        int code = kExitSignalBase + WTERMSIG(status);
        *ended = "the door was killed by " + SignalName(WTERMSIG(status)) + ": exit code " + std::to_string(code);
        *fault = true;
        return code;
    }
    *ended = "the door ended with exit code " + std::to_string(WEXITSTATUS(status));
    *fault = WEXITSTATUS(status) != 0;
    return WEXITSTATUS(status);
}

} // namespace

int main(int argc, char** argv)
{
    // A SIGCHLD the host left ignored would take the door's status away.
    signal(SIGCHLD, SIG_DFL);
    for (size_t i = 0; i < std::size(kForwardedSignals); ++i)
        sigaction(kForwardedSignals[i], nullptr, &Found[i]);
    if (int code = ParseArguments(argc, argv); code != 0)
        return code < 0 ? 0 : code;

    // A directory named with a slash at its end (Synchronet's %n) is the
    // same directory: its files' paths get no double slash.
    while (Launch.Path.size() > 1 && Launch.Path.back() == '/')
        Launch.Path.pop_back();
    HostDrop drop;
    HostDropError error;
    HostReadOptions options;
    options.LineGiven = !Launch.Line.empty();
    struct stat st {};
    bool read = stat(Launch.Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)
                    ? HostDropReadDirectory(Launch.Path, Launch.Node, *Launch.Layout, &drop, &error, options)
                    : HostDropRead(Launch.Path, HostFormat::Auto, *Launch.Layout, &drop, &error, options);
    if (!read)
        return Fail(kExitRefused, HostDropErrorText(error));
    if (Launch.Node == 0)
        Launch.Node = drop.Caller.Node > 0 ? drop.Caller.Node : 1;
    if (Launch.Line.empty()) {
        HostCallerSocket(&drop);
        if (drop.Caller.Known && drop.Caller.CommType != 0 && drop.Caller.Handle < 0)
            return Fail(kExitRefused, "DOOR32.SYS: line 2: comm handle -1 names no line: give the caller's line "
                                      "with --line");
    }

    std::string comSetting = ChooseLine(drop.Record, drop.Caller);
    std::string comVariable =
        drop.Record.LocalMode == 0 ? "STATDOOR_COM" + std::to_string(drop.Record.ComPort) : "";
    // The line as the door will read it, from the environment or DOOR32.SYS
    // as from --line: a setting it would refuse ends here, as a usage error,
    // not as a hang-up the host cannot tell from an ordinary end.
    if (!comVariable.empty()) {
        Launch.CallerLine = comSetting;
        if (std::string why = LineSettingParse(comSetting, drop.Record.ComPort - 1).Error; !why.empty())
            return Fail(kExitUsage, comVariable + "=" + ShowText(comSetting) + ": " + why);
    }
    // From the private directory's making on, the forwarded signals wait
    // for the door. The record's read is watched from its writing on; the
    // sweeper starts with the door.
    sigset_t forwarded;
    sigemptyset(&forwarded);
    for (int signal : kForwardedSignals)
        sigaddset(&forwarded, signal);
    sigprocmask(SIG_BLOCK, &forwarded, nullptr);
    std::string why;
    if (!MakePrivateDir(&why))
        return Fail(kExitWrite, why);
    Launch.Watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (Launch.Watch < 0)
        Launch.WatchFailed = std::string("inotify_init1: ") + std::strerror(errno);
    if (!WritePrivateRecord(drop.Record, &why)) {
        EndPrivateDir();
        return Fail(kExitWrite, why);
    }
    std::string ended;
    bool fault = false;
    int code = RunDoor(comVariable, comSetting, &ended, &fault);
    EndPrivateDir();
    LogEnd(StartedText(drop, comVariable, comSetting), ended, fault || !drop.Notes.empty(),
           code == kExitNoDoor && fault ? RunLogStderr::Refusal : RunLogStderr::Unlogged);
    return code;
}
