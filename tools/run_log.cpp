// The launcher's log line, and whether standard error may carry it.
#include "tools/run_log.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/log_line.h"
#include "tools/drop_text.h"

namespace {

void WriteStderr(const std::string& text)
{
    std::string line = "statdoor-run: " + SafeMessage(text) + "\n";
    ssize_t n;
    do
        n = write(2, line.data(), line.size());
    while (n < 0 && errno == EINTR);
}

} // namespace

void RunLog(const std::string& text, bool warning, bool toStderr)
{
    bool logged = false;
    std::string fault = PosixLogLine("statdoor-run", text, warning, &logged);
    if (!toStderr)
        return;
    if (!logged)
        WriteStderr(text);
    if (!fault.empty())
        WriteStderr(fault);
}

bool StderrIs(int fd)
{
    struct stat err {}, other {};
    return fstat(2, &err) == 0 && fstat(fd, &other) == 0 && err.st_dev == other.st_dev && err.st_ino == other.st_ino;
}

bool StderrIsPath(const std::string& path)
{
    struct stat err {}, other {};
    return fstat(2, &err) == 0 && stat(path.c_str(), &other) == 0 && err.st_dev == other.st_dev &&
           err.st_ino == other.st_ino;
}
