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
