// The line settings STATDOOR_COM1..4: which line stands behind each FOSSIL
// port. The forms:
//   /absolute/path   a serial tty or a pty, opened by the driver
//   fd:N             an inherited descriptor carrying raw bytes
//   telnet:N         an inherited socket carrying telnet
//   stdio            the door's own standard input and output
//   tcp:HOST:PORT    a connection the driver makes (tcp:[ADDRESS]:PORT for
//                    IPv6), raw bytes, or telnet with ",telnet"
//   (unset or empty) the port's COM device, /dev/ttyS0 for COM1
// each optionally followed by the caller's charset: ",cp437" (the default,
// the door's bytes as they stand), ",utf8" (output through the CP437-to-UTF-8
// translator) or ",auto" (the terminal asked at set-up); and for a telnet
// line ",server" when the door is the first telnet party on the connection
// (socat, inetd), which then opens the session as a telnet server does.
#include <string>
#include <sys/stat.h>

#include "platform/posix/posix_internal.h"

namespace {

// The setting that names the line behind a port: STATDOOR_COM1 for port 0.
std::string LineSettingVariable(int port)
{
    return "STATDOOR_COM" + std::to_string(port + 1);
}

// The Linux name of COM1-COM4, the line of an unset setting.
std::string LineSettingDefaultPath(int port)
{
    return "/dev/ttyS" + std::to_string(port);
}

// A decimal number of up to nine digits (a descriptor, a port), or -1.
int LineSettingParseNumber(const std::string& text)
{
    if (text.empty() || text.size() > 9)
        return -1;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The head of a setting before its options: "telnet:3" of "telnet:3,utf8".
std::string LineSettingHead(const std::string& text)
{
    return text.substr(0, text.find(','));
}

// HOST:PORT or [ADDRESS]:PORT of a tcp: setting into Host and Service.
// Returns the fault; empty when the text is usable.
std::string LineSettingParseTcp(const std::string& text, LineSetting& setting)
{
    size_t colon;
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return "not tcp:[ADDRESS]:PORT";
        setting.Host = text.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = text.rfind(':');
        if (colon == std::string::npos)
            return "not tcp:HOST:PORT";
        setting.Host = text.substr(0, colon);
        if (setting.Host.find(':') != std::string::npos)
            return "an IPv6 address goes in brackets: tcp:[ADDRESS]:PORT";
    }
    if (setting.Host.empty())
        return "no host in tcp:HOST:PORT";
    setting.Service = text.substr(colon + 1);
    int number = LineSettingParseNumber(setting.Service);
    if (number < 1 || number > 65535 || setting.Service[0] == '0')
        return "not a port number 1-65535";
    return "";
}

} // namespace

std::string LineSettingText(int port)
{
    return PosixSetting(LineSettingVariable(port).c_str());
}

LineSetting LineSettingParse(const std::string& text, int port)
{
    LineSetting setting;
    std::string head = LineSettingHead(text);
    bool charsetNamed = false;
    for (size_t at = text.find(','); at != std::string::npos;) {
        size_t next = text.find(',', at + 1);
        std::string option = text.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        at = next;
        if (option == "telnet") {
            setting.Telnet = true;
        } else if (option == "server") {
            setting.Server = true;
        } else if (option == "cp437" || option == "utf8" || option == "auto") {
            if (charsetNamed && setting.Error.empty())
                setting.Error = "more than one charset option (cp437, utf8 or auto: one only)";
            charsetNamed = true;
            setting.Charset = option == "utf8"   ? LineCharset::Utf8
                              : option == "auto" ? LineCharset::Auto
                                                 : LineCharset::Cp437;
        } else if (setting.Error.empty()) {
            setting.Error = "unknown option \"" + option + "\" (known: cp437, utf8, auto, telnet, server)";
        }
    }
    if (head.empty()) {
        setting.Path = LineSettingDefaultPath(port);
    } else if (head[0] == '/') {
        setting.Path = head;
    } else if (head == "stdio") {
        setting.Kind = LineKind::Stdio;
    } else if (head.rfind("fd:", 0) == 0 || head.rfind("telnet:", 0) == 0) {
        bool telnet = head[0] == 't';
        setting.Kind = telnet ? LineKind::Telnet : LineKind::Descriptor;
        setting.Fd = LineSettingParseNumber(head.substr(telnet ? 7 : 3));
        if (setting.Fd < 0 && setting.Error.empty())
            setting.Error = "not a descriptor number";
    } else if (head.rfind("tcp:", 0) == 0) {
        setting.Kind = LineKind::Tcp;
        std::string fault = LineSettingParseTcp(head.substr(4), setting);
        if (!fault.empty() && setting.Error.empty())
            setting.Error = fault;
    } else if (setting.Error.empty()) {
        setting.Error = "not an absolute device path, fd:N, telnet:N, tcp:HOST:PORT or stdio";
    }
    if (setting.Kind == LineKind::Telnet)
        setting.Telnet = true;
    else if (setting.Telnet && setting.Kind != LineKind::Tcp && setting.Error.empty())
        setting.Error = "the telnet option is for tcp: lines (a telnet socket handed over is telnet:N)";
    if (setting.Server && !setting.Telnet && setting.Error.empty())
        setting.Error = "the server option is for telnet lines (telnet:N, or tcp: with telnet)";
    return setting;
}

void LineSettingReport(int port, const std::string& text, const std::string& reason)
{
    std::string line = LineSettingVariable(port);
    if (text.empty())
        line += " (unset, so " + LineSettingDefaultPath(port) + ")";
    else
        line += "=" + text;
    PosixLogNote(line + ": " + reason);
}

bool LineSettingReachesStderr(const LineSetting& line)
{
    struct stat err;
    if (fstat(2, &err) != 0)
        return false;
    auto isStderr = [&err](int fd) {
        struct stat st;
        return fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == err.st_dev && st.st_ino == err.st_ino;
    };
    struct stat st;
    switch (line.Kind) {
    case LineKind::Descriptor:
    case LineKind::Telnet:
        return isStderr(line.Fd);
    case LineKind::Stdio:
        // A host that runs its door on standard input and output may copy
        // a pipe or socket on standard error into the caller's stream as
        // well (Synchronet's standard I/O doors): no place for the sysop's
        // messages.
        return isStderr(0) || isStderr(1) || S_ISFIFO(err.st_mode) || S_ISSOCK(err.st_mode);
    case LineKind::Device:
        return stat(line.Path.c_str(), &st) == 0 && st.st_dev == err.st_dev && st.st_ino == err.st_ino;
    case LineKind::Tcp:
        break;
    }
    return false;
}

bool AnyLineSettingReachesStderr()
{
    for (int port = 0; port < kPortCount; ++port) {
        // An unset setting names the port's COM device: no host's line.
        std::string text = LineSettingText(port);
        if (!text.empty() && LineSettingReachesStderr(LineSettingParse(text, port)))
            return true;
    }
    return false;
}

bool LineSettingIsStdio(int port)
{
    return port >= 0 && port < kPortCount && LineSettingHead(LineSettingText(port)) == "stdio";
}

bool AnyLineSettingIsStdio()
{
    for (int port = 0; port < kPortCount; ++port)
        if (LineSettingIsStdio(port))
            return true;
    return false;
}
