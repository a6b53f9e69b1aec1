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
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/drop_record.h"
#include "tools/command_line.h"
#include "tools/drop_text.h"
#include "tools/host_drop.h"

namespace {

// Exit codes of the launcher's own failures, as the manual page lists them;
// every other code is the door's.
constexpr int kExitRefused = 1;   // no usable drop file, or a value in it refused
constexpr int kExitUsage = 2;     // the command line is wrong
constexpr int kExitWrite = 4;     // the private directory, the record or an option's answer cannot be written
constexpr int kExitNoDoor = 127;  // the door cannot be started
constexpr int kExitSignalBase = 128; // the door was killed by signal N: 128 + N

const char kUsage[] =
    "usage: statdoor-run [--short] [--node N] [--line LINE] [--charset cp437|utf8|auto] PATH\n"
    "PATH: a host's drop file (DOOR.SYS, DOOR32.SYS, CHAIN.TXT, DORINFOn.DEF),\n"
    "      a KLSDOOR record, or a node directory holding them\n"
    "  --short            the short record: start statdoor-short instead of statdoor\n"
    "  --node N           the node (1-65535); else the drop file's, else 1\n"
    "  --line LINE        the caller's line, as STATDOOR_COMn takes it: /dev/ttyS0,\n"
    "                     fd:N, telnet:N, stdio, tcp:HOST:PORT[,telnet]\n"
    "  --charset CHARSET  the caller's terminal: cp437, utf8 or auto (probe it)\n"
    "settings: STATDOOR_COM1 STATDOOR_COM2 STATDOOR_COM3 STATDOOR_COM4 (the caller's\n"
    "  line when neither --line nor DOOR32.SYS names it), TMPDIR (where the private\n"
    "  directory goes; /tmp when unset); the door's own STATDOOR_DRIVER,\n"
    "  STATDOOR_LOCAL and STATDOOR_LOG pass through\n"
    "see statdoor-run(1); per-host door lines: /usr/share/doc/statdoor/hosts.md\n";

// Every signal the door ends by through its own ending steps: a hang-up,
// a termination and an interrupt, and the ones it ends by after putting its
// terminals and lines back. Left at their default here, any of them would
// kill the launcher alone: the door would run on beside the host and the
// private directory would stay.
constexpr int kForwardedSignals[] = {SIGHUP,  SIGTERM, SIGINT,  SIGQUIT,   SIGUSR1, SIGUSR2,
                                     SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};

// The launcher's state for one run.
struct RunState {
    const DropLayout* Layout = &kLongLayout;
    int Node = 0;                 // --node; 0 = not given
    std::string Line;             // --line; empty = not given
    std::string Charset;          // --charset; empty = not given
    std::string Path;             // the drop file or directory
    std::string PrivateDir;       // the directory made for the door's record; empty = none yet
    std::string RecordPath;       // the record in it
} Launch;

// The door's pid while it runs, for the signal handler; 0 before and after.
volatile pid_t DoorPid = 0;

int Fail(int code, const std::string& message)
{
    std::fprintf(stderr, "statdoor-run: %s\n", SafeMessage(message).c_str());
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
    return Fail(kExitWrite, std::string("cannot write to standard output: ") + std::strerror(errno));
}

// Hands a signal on to the door, which ends through its own ending steps;
// the launcher then sees it end.
void ForwardSignal(int signal)
{
    pid_t pid = DoorPid;
    if (pid > 0)
        kill(pid, signal);
}

// The setting's head, before its options: "telnet:3" of "telnet:3,utf8".
std::string LineHead(const std::string& line)
{
    return line.substr(0, line.find(','));
}

bool AllDigits(std::string_view text)
{
    return !text.empty() && text.size() <= 9 &&
           text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Whether the head of a line setting is one of the forms STATDOOR_COMn
// takes; the options after it are the door's to judge.
bool LineFormKnown(const std::string& line, std::string* why)
{
    std::string head = LineHead(line);
    if (head == "stdio" || (!head.empty() && head[0] == '/'))
        return true;
    if (head.rfind("fd:", 0) == 0 || head.rfind("telnet:", 0) == 0) {
        if (AllDigits(std::string_view(head).substr(head.find(':') + 1)))
            return true;
        *why = "not a descriptor number";
        return false;
    }
    if (head.rfind("tcp:", 0) == 0) {
        size_t colon = head.rfind(':');
        int64_t port = 0;
        if (colon > 4 && ParseNumber(std::string_view(head).substr(colon + 1), 1, 65535, &port) == NumberResult::Ok)
            return true;
        *why = "not tcp:HOST:PORT";
        return false;
    }
    *why = "not an absolute device path, fd:N, telnet:N, stdio or tcp:HOST:PORT";
    return false;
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
            return Answer(kUsage);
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
            std::string why;
            if (!takeValue())
                return UsageFail("--line needs a LINE");
            if (!LineFormKnown(value, &why))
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

// The directory of the launcher's own executable, where the door lies.
std::string OwnDirectory()
{
    char buffer[4096];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return ".";
    std::string self(buffer, static_cast<size_t>(length));
    size_t slash = self.rfind('/');
    return slash == 0 ? "/" : self.substr(0, slash);
}

// Removes the private directory and what lies in it (only the record does).
void RemovePrivateDir()
{
    if (Launch.PrivateDir.empty())
        return;
    if (DIR* d = opendir(Launch.PrivateDir.c_str())) {
        while (dirent* entry = readdir(d))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                unlink((Launch.PrivateDir + "/" + entry->d_name).c_str());
        closedir(d);
    }
    rmdir(Launch.PrivateDir.c_str());
    Launch.PrivateDir.clear();
}

// Makes the private directory under $TMPDIR (mode 0700) and writes the
// record there as KLSDOOR.DA<node>.
bool WritePrivateRecord(const DropRecord& record, std::string* why)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    std::string pattern = base + "/statdoor-run.XXXXXX";
    if (!mkdtemp(pattern.data())) {
        *why = "cannot make a private directory in " + base + ": " + std::strerror(errno);
        return false;
    }
    Launch.PrivateDir = pattern;
    Launch.RecordPath = pattern + "/KLSDOOR.DA" + std::to_string(Launch.Node);
    std::string bytes(Launch.Layout->RecordSize, '\0');
    DropEncode(record, *Launch.Layout, reinterpret_cast<uint8_t*>(bytes.data()));
    int fd = open(Launch.RecordPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    size_t done = 0;
    while (fd >= 0 && done < bytes.size()) {
        ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            break;
        done += static_cast<size_t>(put);
    }
    if (fd < 0 || done < bytes.size() || close(fd) != 0) {
        *why = "cannot write " + Launch.RecordPath + ": " + std::strerror(errno);
        if (fd >= 0 && done < bytes.size())
            close(fd);
        return false;
    }
    return true;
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
// with the line's descriptor as it now is.
std::string DetachLineFromStdio(const std::string& setting)
{
    std::string head = LineHead(setting);
    size_t colon = head.find(':');
    if ((head.rfind("fd:", 0) != 0 && head.rfind("telnet:", 0) != 0) || !AllDigits(head.substr(colon + 1)))
        return setting;
    int line = std::atoi(head.c_str() + colon + 1);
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
    return head.substr(0, colon + 1) + std::to_string(line) + setting.substr(head.size());
}

// Starts the door and waits for it. Returns the launcher's exit code: the
// door's own, or 128 + N when signal N killed it.
int RunDoor(const std::string& comVariable, const std::string& comSetting)
{
    std::string door = OwnDirectory() + (Launch.Layout == &kShortLayout ? "/statdoor-short" : "/statdoor");
    std::string nodeText = std::to_string(Launch.Node);

    // The signals wait until the door's pid is known, so none is lost.
    sigset_t forwarded, saved;
    sigemptyset(&forwarded);
    for (int signal : kForwardedSignals)
        sigaddset(&forwarded, signal);
    sigprocmask(SIG_BLOCK, &forwarded, &saved);
    struct sigaction action {};
    action.sa_handler = ForwardSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : kForwardedSignals)
        sigaction(signal, &action, nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        for (int signal : kForwardedSignals)
            sigaction(signal, &standard, nullptr);
        sigprocmask(SIG_SETMASK, &saved, nullptr);
        setenv("KELPSTACK", Launch.PrivateDir.c_str(), 1);
        if (!comVariable.empty() && !comSetting.empty())
            setenv(comVariable.c_str(), DetachLineFromStdio(comSetting).c_str(), 1);
        char* args[] = {door.data(), nodeText.data(), nullptr};
        execv(door.c_str(), args);
        std::fprintf(stderr, "statdoor-run: %s\n",
                     SafeMessage("cannot start " + door + ": " + std::strerror(errno)).c_str());
        _exit(kExitNoDoor);
    }
    if (pid < 0) {
        int saved_errno = errno;
        sigprocmask(SIG_SETMASK, &saved, nullptr);
        return Fail(kExitNoDoor, "cannot start " + door + ": " + std::strerror(saved_errno));
    }
    DoorPid = pid;
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    DoorPid = 0;
    if (WIFSIGNALED(status))
        return kExitSignalBase + WTERMSIG(status);
    return WEXITSTATUS(status);
}

} // namespace

int main(int argc, char** argv)
{
    if (int code = ParseArguments(argc, argv); code != 0)
        return code < 0 ? 0 : code;

    HostDrop drop;
    HostDropError error;
    struct stat st {};
    bool read = stat(Launch.Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)
                    ? HostDropReadDirectory(Launch.Path, Launch.Node, *Launch.Layout, &drop, &error)
                    : HostDropRead(Launch.Path, HostFormat::Auto, *Launch.Layout, &drop, &error);
    if (!read)
        return Fail(kExitRefused, HostDropErrorText(error));
    if (Launch.Node == 0)
        Launch.Node = drop.Caller.Node > 0 ? drop.Caller.Node : 1;

    std::string comSetting = ChooseLine(drop.Record, drop.Caller);
    std::string comVariable =
        drop.Record.LocalMode == 0 ? "STATDOOR_COM" + std::to_string(drop.Record.ComPort) : "";

    std::string why;
    if (!WritePrivateRecord(drop.Record, &why)) {
        RemovePrivateDir();
        return Fail(kExitWrite, why);
    }
    int code = RunDoor(comVariable, comSetting);
    RemovePrivateDir();
    return code;
}
