// The DOS door's bytes against the Linux door's for the same call, as the
// DOS tests compare them.
#pragma once

#include <functional>
#include <string>

#include "tests/e2e/harness.h"

// How the caller ends a call; Alone: the door ends by itself.
enum class Ending { Return, DropDtr, CloseLine, Alone };

// True once the first prompt frame has come whole.
bool PromptShown(const std::string& data);

// Up to the end of the first prompt frame the bytes are the same at once;
// after it, the prompt's frames go on for as long as each run took, so the
// shorter run's frames must be the start of the longer one's. An ordinary
// end (Return) closes both with the final colour. Echoed Returns (CR on the
// local screen while a frame went out) are timing and left out. Alone:
// every byte the same.
void ExpectSameBytes(const std::string& what, std::string dos, std::string linux, Ending end);

// What one call left at both ends.
struct CallEnds {
    std::string Line;   // what the caller received
    std::string Screen; // the local screen (standard output)
    int ExitCode = -1;
};

// The call on the Linux door as the DOS run has it: `record` (none when
// empty) as the node's KLSDOOR.DA1, COM1 a tcp: line to a listener on the
// loopback, the FOSSIL or the BIOS driver, standard output a file as on DOS.
// `run` gives the program, its arguments and keys; `caller` plays the line
// once the door connects within `connectMs` and returns what it received.
CallEnds LinuxCall(DoorRun run, const std::string& record, bool fossil, int connectMs,
    const std::function<std::string(int line)>& caller);
