// The sysop's log, for the door and for the kit's launcher beside it: one
// line appended to STATDOOR_LOG when that names a file, and sent to syslog
// (facility user) without waiting.
#pragma once

#include <string>

// Writes `text` as one log line of `program` ("statdoor-run"), every byte
// that is not printable ASCII as \xHH; at warning level when `warning`.
// Returns why the STATDOOR_LOG file did not take it; empty when it did or
// none is set. *logged, when given, says whether a system logger took it.
std::string PosixLogLine(const char* program, const std::string& text, bool warning, bool* logged = nullptr);
