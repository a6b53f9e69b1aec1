// HostCallerSocket: the launcher's look at an inherited handle, apart from the
// rest of the reading, which STATDROP.EXE shares on DOS, where there are no
// sockets.
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "tools/host_drop.h"

namespace {

constexpr unsigned kPtySlaveMajor = 136; // Linux's Unix98 pty slaves, /dev/pts/N
constexpr int kAncestorsMax = 32;        // how far up the process tree a relaying host is looked for

// The number N of the pty /dev/pts/N that is both standard input and
// output; -1 when they are not one pty.
int StdioPtyIndex()
{
    struct stat in {}, out {};
    if (fstat(0, &in) != 0 || fstat(1, &out) != 0 || !S_ISCHR(in.st_mode) || !S_ISCHR(out.st_mode) ||
        in.st_rdev != out.st_rdev || major(in.st_rdev) != kPtySlaveMajor || !isatty(0))
        return -1;
    return static_cast<int>(minor(in.st_rdev));
}

// A small /proc file's text; empty when it cannot be read.
std::string ProcText(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    char buffer[2048];
    ssize_t got = read(fd, buffer, sizeof buffer);
    close(fd);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
}

// The parent of process `pid`, from /proc/PID/stat (the field after the
// state, behind the command name in parentheses); 0 when not known.
pid_t ParentOf(pid_t pid)
{
    std::string stat = ProcText("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size())
        return 0;
    return static_cast<pid_t>(std::strtol(stat.c_str() + close + 4, nullptr, 10));
}

// Whether process `pid` holds both the master side of pty `index` and the
// socket `socket` (its inode): a host that relays between the two.
bool HoldsPtyAndSocket(pid_t pid, int index, ino_t socket)
{
    std::string base = "/proc/" + std::to_string(pid);
    DIR* fds = opendir((base + "/fd").c_str());
    if (!fds)
        return false;
    const std::string socketLink = "socket:[" + std::to_string(socket) + "]";
    const std::string ttyIndex = "tty-index:\t" + std::to_string(index) + "\n";
    bool master = false, relayed = false;
    while (dirent* entry = readdir(fds)) {
        char link[256];
        ssize_t length = readlinkat(dirfd(fds), entry->d_name, link, sizeof link - 1);
        if (length <= 0)
            continue;
        std::string target(link, static_cast<size_t>(length));
        if (target == socketLink)
            relayed = true;
        // A pty master's fdinfo names its pty.
        else if ((target == "/dev/ptmx" || target == "/dev/pts/ptmx") &&
                 ProcText(base + "/fdinfo/" + entry->d_name).find(ttyIndex) != std::string::npos)
            master = true;
    }
    closedir(fds);
    return master && relayed;
}

// The process among the launcher's ancestors that relays the caller
// between the socket `handle` and the pty that is standard input and
// output (Envy runs its doors so: the pty's master and the caller's socket
// are its own, and the door inherits the socket too); 0 for none. Without
// /proc, a pty that is the controlling terminal of a session made for this
// door (its leader the launcher or its parent, as a host's forkpty makes
// it) stands for one: -1.
pid_t PtyRelay(int handle)
{
    int index = StdioPtyIndex();
    struct stat socket {};
    if (index < 0 || fstat(handle, &socket) != 0)
        return 0;
    if (access("/proc/self/stat", R_OK) != 0) {
        pid_t session = getsid(0);
        return tcgetsid(0) == session && (session == getpid() || session == getppid()) ? -1 : 0;
    }
    pid_t pid = getppid();
    for (int depth = 0; depth < kAncestorsMax && pid > 1; ++depth, pid = ParentOf(pid))
        if (HoldsPtyAndSocket(pid, index, socket.st_ino))
            return pid;
    return 0;
}

} // namespace

bool HostCallerSocket(HostDrop* drop)
{
    HostCaller& caller = drop->Caller;
    if (!caller.Known || caller.CommType != 0 || caller.Handle < 0)
        return false;
    struct stat st {};
    sockaddr_storage peer {};
    socklen_t length = sizeof peer;
    if (fstat(caller.Handle, &st) != 0 || !S_ISSOCK(st.st_mode) ||
        getpeername(caller.Handle, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return false;
    drop->Record.LocalMode = 0;
    drop->Record.ComPort = 1;
    std::string handle = std::to_string(caller.Handle);
    if (pid_t relay = PtyRelay(caller.Handle); relay != 0) {
        caller.OnStdio = true;
        drop->Notes.push_back("DOOR32.SYS: comm type 0 (local) on line 1 overridden: handle " + handle +
                              " on line 2 is a connected socket, the caller's, which " +
                              (relay > 0 ? "process " + std::to_string(relay) : std::string("the host")) +
                              " relays to the pty on standard input and output: the line is stdio");
        return true;
    }
    caller.CommType = 2;
    drop->Notes.push_back("DOOR32.SYS: comm type 0 (local) on line 1 overridden: handle " + handle +
                          " on line 2 is a connected socket, the caller's; read as type 2 (telnet)");
    return true;
}
