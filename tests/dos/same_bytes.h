// The DOS door's bytes against the Linux door's for the same call, as the
// DOS tests compare them.
#pragma once

#include <string>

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
