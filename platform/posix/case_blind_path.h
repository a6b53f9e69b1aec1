// DOS names are case-blind, Linux file systems are not: the one lookup of a
// name regardless of letter case, for the POSIX stand-in's file services and
// the kit's drop-file readers alike.
#pragma once

#include <string>

// The path as it stands when it names an entry; else the entry of its
// directory whose name differs from its last part only in ASCII letter case
// (the first in byte order when several do); else the path as it stands.
std::string CaseBlindPath(const std::string& path);
