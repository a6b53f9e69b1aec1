// The launcher's log line where the sysop will find it: the log the door
// writes to, and standard error when nothing else took it.
#pragma once

#include <string>

// Whether a log line goes to standard error beside the log.
enum class RunLogStderr {
    Never,    // standard error may reach the caller (it is the line, or a host copies it there)
    Unlogged, // only where neither STATDOOR_LOG nor a system logger took the line
    Refusal,  // a refusal, which may be all the sysop sees: there unless STATDOOR_LOG took it
};

// Writes `text` as the launcher's log line (PosixLogLine: STATDOOR_LOG and
// the system logger; a warning when `warning`). A line STATDOOR_LOG took
// never goes to standard error; otherwise `copy` says whether it does, with
// the reason STATDOOR_LOG could not take it.
void RunLog(const std::string& text, bool warning, RunLogStderr copy);
