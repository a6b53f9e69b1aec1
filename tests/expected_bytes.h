// Bytes of the door's output that tests at every level expect: unit tests on
// the test platform, end-to-end tests, the benchmark and the fuzz targets.
// Each is written out here once, byte for byte, and not derived from the
// door's code, so that a change in the door shows up as a failed test.
#pragma once

#include <string>

// Start-up's colour reset, the first bytes on the local screen.
inline const std::string kInit = "\x1b[0;37m";
// The clear in front of either fatal message.
inline const std::string kClear = "\x1b[J\x1b[2J";
// The two fatal messages (ü is CP437 81h).
inline const std::string kNoNode = "Sie m\x81ssen die Node-Nummer beim Start angeben !!!!!\r\n";
inline const std::string kNoDropFile = "KLSDOOR.DAx nicht gefunden !!!!\r\n";
// After the template: by dark grey back to light grey, both ends in step.
inline const std::string kColourPair = "\x1b[1;30m\x1b[0;37m";
// The prompt's text, and the bytes that end its first frame (the text after
// the highlighted "P"): once they have arrived the whole screen is there.
inline const std::string kPromptText = "Press Return !";
inline const std::string kPromptEnd = "ress Return !";
// The colour change after Return, the last bytes of an ordinary end.
inline const std::string kFinalColour = "\x1b[37m";
// Return as a telnet client sends it.
inline const std::string kTelnetReturn("\r\0", 2);
// The door's timing mark on a telnet line (IAC DO TIMING-MARK, IAC DONT
// TIMING-MARK), and a caller's telnet answering it (IAC WILL TIMING-MARK).
inline const std::string kTimingMark = "\xFF\xFD\x06\xFF\xFE\x06";
inline const std::string kTimingMarkAnswer = "\xFF\xFB\x06";

// The caller's bytes without the door's timing marks.
inline std::string WithoutTimingMarks(std::string wire)
{
    for (size_t at = wire.find(kTimingMark); at != std::string::npos; at = wire.find(kTimingMark, at))
        wire.erase(at, kTimingMark.size());
    return wire;
}
