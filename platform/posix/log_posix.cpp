// The run's log line: one line at the end of every run, to syslog (ident
// statdoor, facility user) and, when STATDOOR_LOG names a file, appended
// to that file. Several nodes may share the file: each line is one write
// to a descriptor opened with O_APPEND, so lines never interleave.
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include "platform/posix/log_posix.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/log_line.h"

namespace {

constexpr const char* kSyslogSocket = "/dev/log"; // the system logger's datagram socket

struct LogState {
    std::string Notes; // "; " and each note, in the order found
    bool Written = false;
    const char* SyslogSocket = kSyslogSocket;
} Log;

// The text with every byte that is not printable ASCII as \xHH: node texts
// and names come from the host and may hold anything, a log line must not
// carry a terminal's control sequences or a second line.
std::string LogSafe(const std::string& text)
{
    return PosixSafeText(text);
}

// "2025-01-31 10:17:03 statdoor[1234]: " for a line in the file of
// `program`; syslog stamps its own.
std::string LogFileStamp(const char* program)
{
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char stamp[64];
    size_t n = strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(stamp, n) + " " + program + "[" + std::to_string(getpid()) + "]: ";
}

// Appends `line` to the file; returns why it could not, or "".
std::string LogAppend(const std::string& path, const std::string& line)
{
    // Non-blocking, so that a FIFO nobody reads cannot hold the end. A new
    // log is the sysop's and the group's to read (0640), whatever the umask.
    constexpr int kFlags = O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
    int fd = open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0640);
    if (fd >= 0)
        fchmod(fd, 0640);
    else if (errno == EEXIST)
        fd = open(path.c_str(), kFlags);
    if (fd < 0)
        return PosixCallError("open");
    std::string fault;
    ssize_t n;
    do
        n = write(fd, line.data(), line.size());
    while (n < 0 && errno == EINTR);
    if (n < 0)
        fault = PosixCallError("write");
    else if (static_cast<size_t>(n) < line.size())
        fault = "write: only " + std::to_string(n) + " of " + std::to_string(line.size()) + " bytes taken";
    close(fd);
    return fault;
}

} // namespace

// The C library's syslog() waits when the logger's queue is full, which
// would hold the end of the run (and the node) for as long as the logger
// is stuck. This sends the same message without waiting: a full queue or no
// logger drops it, the STATDOOR_LOG file still has the line.
bool PosixSyslogSend(const char* socketPath, int priority, const std::string& text, const char* program)
{
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (std::strlen(socketPath) >= sizeof address.sun_path)
        return false;
    std::strcpy(address.sun_path, socketPath);
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // RFC 3164 form: "<PRI>Mmm dd hh:mm:ss ident[pid]: text", the month in English.
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char head[96];
    std::snprintf(head, sizeof head, "<%d>%s %2d %02d:%02d:%02d %.32s[%d]: ", LOG_USER | priority,
                  kMonths[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, program,
                  static_cast<int>(getpid()));
    std::string message = head + text;
    bool sent = false;
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        int fd = socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        if (connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) == 0) {
            // A stream logger takes NUL-ended messages.
            size_t size = message.size() + (type == SOCK_STREAM ? 1 : 0);
            ssize_t n;
            do
                n = send(fd, message.c_str(), size, MSG_DONTWAIT | MSG_NOSIGNAL);
            while (n < 0 && errno == EINTR);
            sent = n == static_cast<ssize_t>(size);
            close(fd);
            return sent;
        }
        bool wrongType = errno == EPROTOTYPE;
        close(fd);
        if (!wrongType)
            return false;
    }
    return sent;
}

void PosixLogNote(const std::string& text)
{
    if (!PosixReportsHeld())
        PosixReport(text);
    Log.Notes += "; " + text;
}

void DosLogEnd(const std::string& text, bool fault)
{
    if (Log.Written)
        return;
    Log.Written = true;
    std::string held = PosixTakeHeldReports();
    std::string line = LogSafe(text + Log.Notes + held);
    bool noted = !Log.Notes.empty() || !held.empty();
    std::string path = PosixSetting("STATDOOR_LOG");
    std::string logFault;
    if (!path.empty())
        logFault = LogAppend(path, LogFileStamp("statdoor") + line + "\n");
    if (!logFault.empty()) {
        logFault = "STATDOOR_LOG=" + path + ": " + logFault;
        PosixReport(logFault);
        line += "; " + LogSafe(logFault);
    }
    // What the platform found wrong is a fault, however the call ended.
    PosixSyslogSend(Log.SyslogSocket, fault || noted || !logFault.empty() ? LOG_WARNING : LOG_INFO, line);
}

void LogReset(const char* syslogSocket)
{
    Log = LogState{};
    if (syslogSocket)
        Log.SyslogSocket = syslogSocket;
}

std::string PosixLogLine(const char* program, const std::string& text, bool warning, bool* logged)
{
    std::string line = LogSafe(text);
    std::string path = PosixSetting("STATDOOR_LOG");
    std::string fault;
    if (!path.empty())
        fault = LogAppend(path, LogFileStamp(program) + line + "\n");
    bool sent = PosixSyslogSend(Log.SyslogSocket, warning ? LOG_WARNING : LOG_INFO, line, program);
    if (logged)
        *logged = sent;
    return fault.empty() ? "" : "STATDOOR_LOG=" + path + ": " + fault;
}
