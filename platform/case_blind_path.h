// DOS names are case-blind, Linux file systems are not: the one lookup of a
// name regardless of letter case, for the POSIX stand-in's file services and
// the kit's drop-file readers alike. Built on the C library's directory
// calls only, so STATDROP.EXE links it on DOS too.
#pragma once

#include <string>

// The entry of the path's directory whose name is its last part in any
// ASCII letter case, the name as it stands included: of several, the one
// written last (of those written at the same moment, the first in byte
// order). The path as it stands when none is found or the directory cannot
// be read.
std::string CaseBlindPath(const std::string& path);
