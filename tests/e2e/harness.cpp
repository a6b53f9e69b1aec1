// The end-to-end harness: spawning the door and talking to its lines.
#include "tests/e2e/harness.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#ifndef STATDOOR_BIN
#define STATDOOR_BIN "statdoor"
#endif

namespace {

std::vector<std::string>& TempDirs()
{
    static std::vector<std::string> dirs;
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit([] {
            for (const std::string& d : TempDirs()) {
                std::error_code ec;
                std::filesystem::remove_all(d, ec);
            }
        });
    }
    return dirs;
}

} // namespace

double NowSeconds()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::vector<std::string> BaseEnv(std::vector<std::string> extra)
{
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LANG=C", "LC_ALL=C"};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

DoorProcess DoorStart(const DoorRun& run)
{
    signal(SIGPIPE, SIG_IGN);
    int out[2] = {-1, -1};
    int in[2] = {-1, -1};
    if (run.StdoutFd < 0 && pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    if (run.StdinFd < 0 && pipe2(in, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    std::string program = run.Program.empty() ? STATDOOR_BIN : run.Program;
    std::vector<std::string> args = {program};
    args.insert(args.end(), run.Args.begin(), run.Args.end());
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : run.Env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    DoorProcess process;
    process.StartedAt = NowSeconds();
    process.TimeoutMs = run.TimeoutMs;
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0) {
        // Descriptors to place: stdin, stdout, then the extra ones. Dup all
        // sources out of the way first so that no target clobbers a source.
        std::vector<std::pair<int, int>> placements;
        placements.push_back({0, run.StdinFd >= 0 ? run.StdinFd : in[0]});
        placements.push_back({1, run.StdoutFd >= 0 ? run.StdoutFd : out[1]});
        if (run.StderrFd >= 0)
            placements.push_back({2, run.StderrFd});
        for (auto& fd : run.Fds)
            placements.push_back(fd);
        for (auto& p : placements)
            p.second = fcntl(p.second, F_DUPFD_CLOEXEC, 100);
        for (auto& p : placements)
            dup2(p.second, p.first);
        if (!run.Cwd.empty() && chdir(run.Cwd.c_str()) != 0)
            _exit(126);
        if (run.ChildSetup)
            run.ChildSetup();
        signal(SIGPIPE, SIG_DFL);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    process.Pid = pid;
    if (run.StdinFd < 0) {
        close(in[0]);
        if (!run.Stdin.empty())
            WriteAll(in[1], run.Stdin);
        close(in[1]);
    }
    if (run.StdoutFd < 0) {
        close(out[1]);
        process.StdoutPipe = out[0];
    }
    return process;
}

DoorResult DoorWait(DoorProcess& process)
{
    DoorResult result;
    double deadline = process.StartedAt + process.TimeoutMs / 1000.0;
    if (process.StdoutPipe >= 0) {
        int remaining = static_cast<int>((deadline - NowSeconds()) * 1000);
        result.Stdout = ReadAll(process.StdoutPipe, remaining > 0 ? remaining : 0);
        close(process.StdoutPipe);
        process.StdoutPipe = -1;
    }
    int status = 0;
    for (;;) {
        pid_t done = waitpid(process.Pid, &status, WNOHANG);
        if (done == process.Pid)
            break;
        if (NowSeconds() > deadline) {
            result.TimedOut = true;
            kill(process.Pid, SIGKILL);
            waitpid(process.Pid, &status, 0);
            break;
        }
        usleep(2000);
    }
    result.Seconds = NowSeconds() - process.StartedAt;
    if (WIFEXITED(status) && !result.TimedOut)
        result.ExitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.Signal = WTERMSIG(status);
    return result;
}

DoorResult DoorRunToEnd(const DoorRun& run)
{
    DoorProcess process = DoorStart(run);
    return DoorWait(process);
}

std::string TempDir()
{
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/statdoor-e2e-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp");
    TempDirs().push_back(pattern);
    return pattern;
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string DropBytes(const DropRecord& record, const DropLayout& layout)
{
    std::string bytes(layout.RecordSize, '\0');
    DropEncode(record, layout, reinterpret_cast<uint8_t*>(bytes.data()));
    return bytes;
}

DropRecord SampleRecord()
{
    DropRecord r;
    r.UserName = "Ada Lovelace";
    r.LastTime = "21:34";
    r.LastDate = "12-21-26";
    r.UserLevel = 100;
    r.LogonCount = 42;
    r.Uploads = 7;
    r.Downloads = 19;
    r.ParkRow = 21;
    r.UploadKB = 1234;
    r.DownloadKB = 56789;
    r.ComPort = 1;
    r.MinutesLeft = 55;
    r.LocalMode = 0;
    return r;
}

DropRecord LocalSampleRecord()
{
    DropRecord r = SampleRecord();
    r.LocalMode = 1;
    return r;
}

std::string NodeDir(const DropRecord& record, const DropLayout& layout)
{
    std::string dir = TempDir();
    WriteFile(dir + "/KLSDOOR.DA1", DropBytes(record, layout));
    return dir;
}

namespace {

// One read of what is there within `milliseconds`; false at end or error.
bool ReadSome(int fd, std::string& into, int milliseconds)
{
    struct pollfd p {fd, POLLIN, 0};
    int rc = poll(&p, 1, milliseconds < 0 ? 0 : milliseconds);
    if (rc <= 0)
        return rc == 0 || errno == EINTR;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    if (n <= 0)
        return false;
    into.append(buffer, static_cast<size_t>(n));
    return true;
}

} // namespace

std::string ReadUntil(int fd, const std::string& needle, int timeoutMs)
{
    std::string got;
    double deadline = NowSeconds() + timeoutMs / 1000.0;
    while (got.find(needle) == std::string::npos) {
        int remaining = static_cast<int>((deadline - NowSeconds()) * 1000);
        if (remaining <= 0 || !ReadSome(fd, got, remaining < 100 ? remaining : 100))
            break;
    }
    return got;
}

namespace {

// Where `terminal` has its cursor after showing `bytes` from the top left:
// the row counts line feeds, the column the characters shown since the last
// carriage return or line feed; control sequences take no room.
std::string CursorReport(const std::string& bytes, CallerTerminal terminal)
{
    int row = 1, column = 1;
    for (size_t i = 0; i < bytes.size(); ++i) {
        unsigned char byte = static_cast<unsigned char>(bytes[i]);
        if (byte == '\n') {
            ++row;
            column = 1;
        } else if (byte == '\r') {
            column = 1;
        } else if (byte == 0x1b && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            for (i += 2; i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7e); ++i) {
            }
        } else if (byte >= 0x20 && !(terminal == CallerTerminal::Utf8 && (byte & 0xC0) == 0x80)) {
            ++column;
        }
    }
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "R";
}

} // namespace

std::string ReadUntilAnswering(int fd, const std::string& needle, CallerTerminal terminal, int timeoutMs)
{
    const std::string kQuestion = "\x1b[6n";
    std::string got;
    size_t asked = 0; // where the search for the next question starts
    double deadline = NowSeconds() + timeoutMs / 1000.0;
    for (;;) {
        for (size_t at; (at = got.find(kQuestion, asked)) != std::string::npos;) {
            asked = at + kQuestion.size();
            WriteAll(fd, CursorReport(got.substr(0, asked), terminal));
        }
        if (got.find(needle) != std::string::npos)
            break;
        int remaining = static_cast<int>((deadline - NowSeconds()) * 1000);
        if (remaining <= 0 || !ReadSome(fd, got, remaining < 100 ? remaining : 100))
            break;
    }
    return got;
}

std::string ReadAll(int fd, int timeoutMs)
{
    std::string got;
    double deadline = NowSeconds() + timeoutMs / 1000.0;
    for (;;) {
        int remaining = static_cast<int>((deadline - NowSeconds()) * 1000);
        if (remaining <= 0 || !ReadSome(fd, got, remaining < 100 ? remaining : 100))
            break;
    }
    return got;
}

std::string ReadCount(int fd, size_t count, int timeoutMs)
{
    std::string got;
    double deadline = NowSeconds() + timeoutMs / 1000.0;
    char buffer[4096];
    while (got.size() < count) {
        int remaining = static_cast<int>((deadline - NowSeconds()) * 1000);
        if (remaining <= 0)
            break;
        struct pollfd p {fd, POLLIN, 0};
        if (poll(&p, 1, remaining) <= 0)
            continue;
        ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - got.size()));
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

void WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            struct pollfd p {fd, POLLOUT, 0};
            poll(&p, 1, 100);
            continue;
        }
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

size_t TypeKeys(int fd, char key, size_t count, int timeoutMs)
{
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const std::string keys(256, key);
    size_t typed = 0;
    while (typed < count) {
        struct pollfd p {fd, POLLOUT, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            break;
        ssize_t n = write(fd, keys.data(), std::min(keys.size(), count - typed));
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        typed += static_cast<size_t>(n);
    }
    fcntl(fd, F_SETFL, flags);
    return typed;
}

bool ReadUntilQuiet(int fd, int quietMs, int timeoutMs, std::string* got)
{
    double end = NowSeconds() + timeoutMs / 1000.0;
    while (NowSeconds() < end) {
        struct pollfd p {fd, POLLIN, 0};
        if (poll(&p, 1, quietMs) == 0)
            return true;
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return true;
        got->append(buffer, static_cast<size_t>(n));
    }
    return false;
}

std::string PressReturnUntil(int fd, const std::string& returnBytes, const std::string& endMarker, int timeoutMs)
{
    std::string got;
    double deadline = NowSeconds() + timeoutMs / 1000.0;
    while (got.find(endMarker) == std::string::npos && NowSeconds() < deadline) {
        // The caller goes on reading while its Return waits for room on the
        // line, as a terminal does: one that stopped reading until its
        // typing was taken would wait on a door that waits, in its turn, for
        // the caller to read the frame it sent (on a socket pair the kernel
        // counts those bytes as queued until they are read).
        size_t typed = 0;
        while (typed < returnBytes.size() && NowSeconds() < deadline) {
            struct pollfd p {fd, POLLIN | POLLOUT, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            if ((p.revents & POLLIN) && !ReadSome(fd, got, 0))
                break;
            if (p.revents & POLLOUT) {
                ssize_t n = write(fd, returnBytes.data() + typed, returnBytes.size() - typed);
                if (n > 0)
                    typed += static_cast<size_t>(n);
                else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                    break;
            } else if ((p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN)) {
                break;
            }
        }
        got += ReadUntil(fd, endMarker, 300);
    }
    return got;
}

Pty OpenPty()
{
    Pty pty;
    pty.Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.Master < 0 || grantpt(pty.Master) != 0 || unlockpt(pty.Master) != 0)
        throw std::runtime_error("posix_openpt");
    pty.SlavePath = ptsname(pty.Master);
    // The caller's side sees bytes exactly as sent.
    pty.Slave = open(pty.SlavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.Slave >= 0) {
        struct termios t;
        tcgetattr(pty.Slave, &t);
        cfmakeraw(&t);
        tcsetattr(pty.Slave, TCSANOW, &t);
    }
    return pty;
}

void PtySession()
{
    setsid();
    ioctl(0, TIOCSCTTY, 1);
}

int LoopbackListener(int* port)
{
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(listener);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return listener;
}

int AcceptWithin(int listener, int timeoutMs)
{
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1)
        return -1;
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

CapturedRun DoorRunCapturingStderr(DoorRun run)
{
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0)
        return {};
    run.StderrFd = err[1];
    CapturedRun captured;
    captured.Result = DoorRunToEnd(run);
    close(err[1]);
    captured.Stderr = ReadAll(err[0], 2000);
    close(err[0]);
    return captured;
}

std::string LauncherBeside(const std::string& launcher, const std::string& door,
    const std::vector<std::string>& doorNames)
{
    std::string dir = TempDir();
    std::string copy = dir + "/statdoor-run";
    std::filesystem::copy_file(launcher, copy);
    chmod(copy.c_str(), 0755);
    for (const std::string& name : doorNames) {
        WriteFile(dir + "/" + name, door);
        chmod((dir + "/" + name).c_str(), 0755);
    }
    return copy;
}
