// Runs the real door programs as a host starts them: a fresh directory, an
// environment of the test's choosing, pipes, sockets or a pty for the lines.
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "app/drop_record.h"

struct DoorRun {
    std::string Program;                  // path of the program; the long door when empty
    std::vector<std::string> Args;        // arguments after the program name
    std::vector<std::string> Env;         // the whole environment, "NAME=value"
    std::string Cwd;                      // working directory; inherited when empty
    std::string Stdin;                    // bytes on a pipe as standard input, then its end
    int StdinFd = -1;                     // or this descriptor as standard input
    int StdoutFd = -1;                    // or this descriptor as standard output (no capture)
    int StderrFd = -1;                    // this descriptor as standard error; inherited when -1
    std::vector<std::pair<int, int>> Fds; // child descriptor number, parent descriptor
    int TimeoutMs = 20000;                // killed with SIGKILL after this
    void (*ChildSetup)() = nullptr;       // runs in the child just before the exec, descriptors in place
};

struct DoorResult {
    int ExitCode = -1;     // -1 when it died of a signal or timed out
    int Signal = 0;        // the signal that ended it, 0 for none
    bool TimedOut = false;
    std::string Stdout;    // what it wrote to the captured standard output
    double Seconds = 0;    // wall time from start to end
};

// A started program: its pid and the read end of its captured output (-1
// when StdoutFd was given).
struct DoorProcess {
    pid_t Pid = -1;
    int StdoutPipe = -1;
    double StartedAt = 0;
    int TimeoutMs = 0;
};

DoorProcess DoorStart(const DoorRun& run);
// Reads the captured output to its end and waits for the program.
DoorResult DoorWait(DoorProcess& process);
DoorResult DoorRunToEnd(const DoorRun& run);

// A run to its end, its standard error read from a pipe of its own.
struct CapturedRun {
    DoorResult Result;
    std::string Stderr;
};
CapturedRun DoorRunCapturingStderr(DoorRun run);

// `launcher` (statdoor-run) copied into a fresh directory with the shell
// script `door` beside it under each of `doorNames` (none: no door at all), as
// an installed launcher finds its door. Returns the copy's path.
std::string LauncherBeside(const std::string& launcher, const std::string& door,
    const std::vector<std::string>& doorNames);

// A fresh directory under the test temp directory, removed at exit.
std::string TempDir();
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

// A drop record in the given layout.
std::string DropBytes(const DropRecord& record, const DropLayout& layout);
// A remote-call sample record (LocalMode 0, ComPort 1) with every field set.
DropRecord SampleRecord();
// The same record as a local call's (LocalMode 1).
DropRecord LocalSampleRecord();
// A fresh node directory holding `record` as KLSDOOR.DA1.
std::string NodeDir(const DropRecord& record, const DropLayout& layout = kLongLayout);
// Its UserName as the door writes it: the move to the name's gap, the name.
inline const std::string kSampleNameShown = "\x1b[11;23HAda Lovelace";

// Reads from fd until `needle` has been seen or `timeoutMs` passed; returns
// everything read. Appends to *sink when given.
std::string ReadUntil(int fd, const std::string& needle, int timeoutMs);
// What a caller's terminal makes of the door's bytes: a UTF-8 one shows a
// character in one column, a CP437 one shows each byte.
enum class CallerTerminal { Utf8, Cp437 };
// ReadUntil as the caller's terminal reads: each cursor position question
// (ESC [ 6 n) is answered with where that terminal has its cursor, as
// ESC [ row ; column R.
std::string ReadUntilAnswering(int fd, const std::string& needle, CallerTerminal terminal, int timeoutMs);
// Reads from fd until end of file, error, or `timeoutMs` passed.
std::string ReadAll(int fd, int timeoutMs);
// Reads exactly up to `count` bytes (never past them), or what came before
// end of file, an error or `timeoutMs`.
std::string ReadCount(int fd, size_t count, int timeoutMs);
void WriteAll(int fd, const std::string& bytes);
// The caller types `count` keys `key` as fast as the line takes them, giving
// up when it has taken none for `timeoutMs`. Returns how many it took.
size_t TypeKeys(int fd, char key, size_t count, int timeoutMs);
// Reads and keeps what arrives until nothing has come for `quietMs`, or the
// end; false when the bytes kept coming for `timeoutMs`.
bool ReadUntilQuiet(int fd, int quietMs, int timeoutMs, std::string* got);

// The caller presses Return (`returnBytes`) and, since a Return that lands
// while the door is sending is only echoed, presses it again every 300 ms
// until `endMarker` arrives or `timeoutMs` passed. Returns what was read.
std::string PressReturnUntil(int fd, const std::string& returnBytes, const std::string& endMarker, int timeoutMs);

// A pty pair: master for the test (the caller's side), slave path for the door.
struct Pty {
    int Master = -1;
    std::string SlavePath;
    int Slave = -1; // held open by the test, so the master reads no hang-up before the door opens its side
};
Pty OpenPty();
// For DoorRun::ChildSetup: the pty on standard input becomes the controlling
// terminal of a session of the child's own, as a forkpty child has it.
void PtySession();

double NowSeconds();

// A listening socket on 127.0.0.1 with a port of the system's choice, or -1.
int LoopbackListener(int* port);
// The first connection to `listener` within `timeoutMs`, or -1.
int AcceptWithin(int listener, int timeoutMs);

// Environment with PATH and a C locale; extra entries appended.
std::vector<std::string> BaseEnv(std::vector<std::string> extra = {});
