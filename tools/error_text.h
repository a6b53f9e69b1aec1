// The words for why a file step failed, for the kit's messages.
#pragma once

#include <cstring>
#include <string>

#ifdef __DJGPP__
// On DOS: a critical error DOS raised during the failed step (a disk
// write-protected, a drive not ready, a sector it cannot read) in DOS's own
// words, "write-protected" or "drive not ready"; else "disk full" for ENOSPC,
// else the C library's text for `error`. DJGPP's C library would have said
// "No such file or directory (ENOENT)" for a write-protected disk: it knows
// only the DOS error code the failed call returned.
std::string ErrorText(int error);
// The critical error DOS raised since the last ErrorText or
// CriticalErrorText, in DOS's words; empty for none. Each is told once.
std::string CriticalErrorText();
#else
inline std::string ErrorText(int error) { return std::strerror(error); }
inline std::string CriticalErrorText() { return ""; }
#endif
