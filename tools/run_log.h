// The launcher's log line where the sysop will find it: the log the door
// writes to, and standard error when no system logger listens.
#pragma once

#include <string>

// Writes `text` as the launcher's log line (PosixLogLine: STATDOOR_LOG and
// the system logger; a warning when `warning`). Where no system logger took
// it, or STATDOOR_LOG did not, it goes to standard error as well when
// `toStderr` (standard error is not the caller's line and does not hold
// the text already).
void RunLog(const std::string& text, bool warning, bool toStderr);

// Whether standard error is the same file as descriptor `fd`; false for a
// closed one.
bool StderrIs(int fd);

// Whether standard error is the file at `path` (a caller's device).
bool StderrIsPath(const std::string& path);
