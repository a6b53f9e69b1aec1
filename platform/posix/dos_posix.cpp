// The DOS services on POSIX: program start, command tail, environment,
// files, standard output, clock, delay, break handler, the end of the run
// and exit.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos.h"
#include "platform/case_blind_path.h"
#include "platform/posix/line_setting.h"
#include "platform/posix/posix_internal.h"

extern char** environ;

namespace {

struct DosState {
    std::string CommandTail;
    std::vector<std::string> Environment;
    bool StdOutKindKnown = false;      // StdOutDevice has been looked up
    bool StdOutDevice = false;         // standard output is not a disk file
    bool RunEnded = false;             // PlatformEndRun has begun
    bool LocalKnown = false;           // Local holds the local time of LocalSecond
    time_t LocalSecond = 0;
    struct tm Local {};
} Dos;

// A DOS name as a host path: "\" becomes "/", a drive letter is dropped.
std::string HostPath(const std::string& name)
{
    std::string path = name;
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        path.erase(0, 2);
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

// A host may start the door with standard input, output or error closed.
// The first descriptors the door opens would then take their numbers: a
// line device would become the local keyboard, the drop file the local
// screen. Each closed one is held with /dev/null, read-only, so that a
// write to it still fails as on a closed descriptor.
void DosHoldClosedStandardFds()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        int held = open("/dev/null", O_RDONLY | O_NOCTTY);
        if (held >= 0 && held != fd) {
            dup2(held, fd);
            close(held);
        }
    }
}

// The door asks the local keyboard: unless a port's 04h came first, this is
// a local call by the call-order rule (platform/dos.h), and standard input
// and output are the console. Only flags are looked at once settled.
void StdioLocalCall()
{
    ConsoleSettleStdio(false);
    KeyboardSettleStdio(false);
}

} // namespace

void DosStart(int argc, char** argv)
{
    DosHoldClosedStandardFds();
    PosixHoldReports(AnyLineSettingReachesStderr());
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            Dos.CommandTail += ' ';
        Dos.CommandTail += argv[i];
    }
    if (Dos.CommandTail.size() > kCommandTailMax)
        Dos.CommandTail.resize(kCommandTailMax);
    for (char** e = environ; e && *e; ++e)
        Dos.Environment.emplace_back(*e);
    PosixTakeSignals();
    KeyboardStart();
}

DosProgramFacts DosProgram(const char* argv0)
{
    std::string name = argv0 && *argv0 ? argv0 : "statdoor";
    DosProgramFacts facts;
    facts.Name = name.substr(name.rfind('/') + 1);
    facts.LongName = "statdoor";
    facts.ShortName = "statdoor-short";
    static const std::string settings =
        std::string("  STATDOOR_COM1..4  the caller's line behind COM1-COM4; unset: /dev/ttyS0-3\n"
                    "                    ") +
        kLineFormsHelp +
        "\n"
        "                    then ,cp437 ,utf8 or ,auto for the caller's charset\n"
        "  STATDOOR_DRIVER   fossil (the default) or bios\n"
        "  STATDOOR_LOCAL    the console: auto (the default), utf8, raw or none\n"
        "  STATDOOR_LOG      a file that gets the log line of every call; the line\n"
        "                    always goes to syslog (ident statdoor, facility user)\n";
    facts.Settings = settings.c_str();
    facts.BreakKeys = "Ctrl-C";
    facts.Manual = "see statdoor(1); per-host door lines: /usr/share/doc/statdoor/hosts.md\n";
    facts.SlashHelp = false;
    return facts;
}

// Writes the answer with one write loop; a reader that is gone is reported
// like any other failure, not a silent death.
void DosAnswer(const std::string& answer)
{
    signal(SIGPIPE, SIG_IGN);
    int error = 0;
    if (PosixWriteAll(1, answer.data(), answer.size(), &error) < answer.size()) {
        errno = error != 0 ? error : ENOSPC; // a write that takes nothing: no room
        PosixReport(PosixCallError("standard output"));
        _exit(static_cast<int>(PosixErrorToDos(errno, PosixOp::Write)));
    }
    _exit(0);
}

std::string DosCommandTail()
{
    return Dos.CommandTail;
}

const std::vector<std::string>& DosEnvironment()
{
    return Dos.Environment;
}

uint16_t DosOpen(const std::string& name, uint8_t accessMode, uint16_t* handle)
{
    PosixCheckBreak();
    std::string path = CaseBlindPath(HostPath(name));
    int flags = (accessMode & 3) == kDosOpenReadWrite ? O_RDWR : (accessMode & 3) == 1 ? O_WRONLY : O_RDONLY;
    // Non-blocking, so that a FIFO in the file's place cannot hold the open.
    int fd = open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return PosixErrorToDos(errno, PosixOp::Open);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // DOS opens files only: a directory, FIFO or device is refused.
        close(fd);
        return kDosAccessDenied;
    }
    // O_NONBLOCK stays: it changes nothing for a regular file's reads and writes.
    *handle = static_cast<uint16_t>(fd);
    return 0;
}

std::string DosTrueName(const std::string& name)
{
    std::string path = CaseBlindPath(HostPath(name));
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return path;
    return std::string(cwd) + (std::string(cwd) == "/" ? "" : "/") + path;
}

uint16_t DosRead(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t* transferred)
{
    size_t done = 0;
    while (done < count) {
        PosixCheckBreak();
        ssize_t n = read(handle, buffer + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *transferred = static_cast<uint16_t>(done);
            return PosixErrorToDos(errno, PosixOp::Read);
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    *transferred = static_cast<uint16_t>(done);
    return 0;
}

uint16_t DosWrite(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t* transferred)
{
    PosixCheckBreak();
    if (handle == kStdOutput && ConsoleTakesAll) {
        *transferred = count;
        return 0;
    }
    if (handle == kStdOutput) {
        uint16_t error = ConsoleWrite(buffer, count, transferred);
        // The screen's bytes wait for the door's next wait; this many wait
        // for the screen now.
        if (ScreenBacklogged())
            FossilWait(PosixNowMs(), DoorWaitKind::Driver);
        return error;
    }
    int error = 0;
    *transferred = static_cast<uint16_t>(PosixWriteAll(handle, buffer, count, &error));
    return error != 0 ? PosixErrorToDos(error, PosixOp::Write) : 0;
}

uint16_t DosClose(uint16_t handle)
{
    if (close(handle) != 0 && errno != EINTR)
        return PosixErrorToDos(errno, PosixOp::Close);
    return 0;
}

bool DosIsCharacterDevice(uint16_t handle)
{
    if (handle == kStdOutput && ConsoleDiscards())
        return true;
    // Standard output does not change its kind during a run, and the serial
    // echo asks at every send: look it up once.
    if (handle == kStdOutput && Dos.StdOutKindKnown)
        return Dos.StdOutDevice;
    struct stat st;
    bool device = fstat(handle, &st) != 0 || !S_ISREG(st.st_mode);
    if (handle == kStdOutput) {
        Dos.StdOutKindKnown = true;
        Dos.StdOutDevice = device;
    }
    return device;
}

void MsDos(Registers& regs)
{
    PosixCheckBreak();
    switch (RegHigh(regs.AX)) {
    case 0x0B: // standard input status
        StdioLocalCall();
        regs.AX = RegPair(0x0B, KeyboardPoll() ? 0xFF : 0x00);
        break;
    case 0x07: // character input without echo
        StdioLocalCall();
        FossilSendHeld(); // the door may wait here
        regs.AX = RegPair(0x07, KeyboardRead());
        break;
    case 0x2C: { // time of day
        // The prompt asks every pass; the local time is worked out once a second.
        struct timespec now;
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec != Dos.LocalSecond || !Dos.LocalKnown) {
            localtime_r(&now.tv_sec, &Dos.Local);
            Dos.LocalSecond = now.tv_sec;
            Dos.LocalKnown = true;
        }
        regs.CX = RegPair(static_cast<uint8_t>(Dos.Local.tm_hour), static_cast<uint8_t>(Dos.Local.tm_min));
        regs.DX = RegPair(static_cast<uint8_t>(Dos.Local.tm_sec), static_cast<uint8_t>(now.tv_nsec / 10000000));
        break;
    }
    default:
        break;
    }
}

uint32_t BiosTickCount()
{
    // A tick is 55 ms: the coarse clock is fine enough.
    return static_cast<uint32_t>(PosixCoarseMs() * 182065 / 10000000 % kBiosTicksPerDay);
}

void DosDelay(uint16_t milliseconds)
{
    // The door's delay is when its output goes out, and the one look at the
    // lines and the keyboard of a prompt pass.
    FossilAskMarks();
    FossilWait(PosixDeadlineMs(milliseconds), DoorWaitKind::Delay);
}

std::string DosBreakName(DosBreak what)
{
    return what == DosBreak::CtrlC ? "Ctrl-C" : PosixBreakSignalName();
}

void DosSetBreakHandler(DosBreakHandler handler)
{
    PosixSetBreakHandler(handler);
}

// The lines, the screen and the keyboard are handed back as they were found.
void PlatformEndRun()
{
    if (Dos.RunEnded)
        return;
    Dos.RunEnded = true;
    PosixEndBreaks();
    FossilFinish();
    // A caller who hung up gets the local screen only a moment more.
    ScreenDrain(FossilLineLost());
    ConsoleFinish();
    KeyboardRestore();
}

void DosRestoreVectors()
{
    PosixRestoreSignals();
}

void DosExit(uint8_t exitCode)
{
    // An end that did not pass the ending steps (a break that struck while
    // they flushed the output) still puts the lines and the terminal back.
    PlatformEndRun();
    DosRestoreVectors();
    PosixEndBySignal();
    _exit(exitCode);
}
