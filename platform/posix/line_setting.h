// A line setting STATDOOR_COMn as read: one reading for the door and for
// the kit's launcher, which refuses what the door would refuse.
#pragma once

#include <cstdint>
#include <string>

// The forms of a line setting STATDOOR_COMn.
enum class LineKind : uint8_t {
    Device,     // an absolute path: a serial tty or a pty, opened by the driver
    Descriptor, // fd:N, raw bytes
    Telnet,     // telnet:N, a socket carrying telnet
    Stdio,      // the door's standard input and output
    Tcp,        // tcp:HOST:PORT, a connection the driver makes
};

// The line forms a setting takes, as one line of a usage text (the door's
// and the launcher's); the manual pages give each in full.
inline constexpr char kLineFormsHelp[] = "/dev/PATH, fd:N, telnet:N, tcp:HOST:PORT[,telnet] or stdio";

// The charset of the caller's terminal, as a line's option names it.
enum class LineCharset : uint8_t {
    Cp437, // ",cp437" or none: the door's bytes as they stand
    Utf8,  // ",utf8": output through the CP437-to-UTF-8 translator
    Auto,  // ",auto": the terminal is asked once at set-up which of the two it is
};

// A line setting as parsed.
struct LineSetting {
    LineKind Kind = LineKind::Device;
    std::string Path;    // Device: the absolute path
    int Fd = -1;         // Descriptor and Telnet: the inherited descriptor
    std::string Host;    // Tcp: a name or an address, without brackets
    std::string Service; // Tcp: the port number
    bool Telnet = false; // the line carries telnet: telnet:N, or tcp: with ",telnet"
    bool Server = false; // ",server": the door is the first telnet party and opens the session
    LineCharset Charset = LineCharset::Cp437;
    std::string Error;   // why the setting cannot be used; empty when it can
};

// Parses the text of port's setting; the first fault found goes into Error.
// An empty text names the port's COM device, /dev/ttyS0 for port 0.
LineSetting LineSettingParse(const std::string& text, int port);

// True when standard error is the line a setting names (its descriptor,
// standard input or output for stdio, or its device): the caller's. For
// stdio, a pipe or socket as standard error counts as the caller's too: the
// host that relays the door's standard I/O may relay it along.
bool LineSettingReachesStderr(const LineSetting& line);
