// Host drop files into the door's record: the format told from the name and
// content, each format's reader, and a node directory's richest file.
#include "tools/host_drop.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/case_blind_path.h"
#include "tools/doorsys.h"
#include "tools/drop_text.h"
#include "tools/error_text.h"
#include "tools/host_file.h"
#include "tools/posix_gaps.h"

namespace {

constexpr size_t kTextMaxBytes = 1 << 20; // a text drop file is a few hundred bytes

bool Fail(HostDropError* error, const std::string& file, int line, std::string reason, bool unreadable = false)
{
    error->File = file;
    error->Line = line;
    error->Reason = std::move(reason);
    error->Unreadable = unreadable;
    return false;
}

std::string Upper(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
}

// A path's last name: after its last separator, which on DOS is a "\" or
// a drive's ":" as well as a "/" (C:\NODE\DOOR.SYS is a DOOR.SYS).
std::string BaseName(std::string_view path)
{
    size_t slash = path.find_last_of(kPathSeparators);
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The decimal number that ends `text` after `prefix` ("KLSDOOR.DA12" → 12);
// 0 when there is none or it is not 1-65535.
int NodeSuffix(const std::string& text, size_t prefix)
{
    int64_t node = 0;
    if (text.size() <= prefix || ParseNumber(std::string_view(text).substr(prefix), 1, 65535, &node) != NumberResult::Ok)
        return 0;
    return static_cast<int>(node);
}

// The node a DORINFOn.DEF's name gives: n is one hexadecimal digit; 0 for
// DORINFO1.DEF, which many hosts write on every node.
int DorInfoNode(const std::string& upperName)
{
    if (upperName.size() != 12)
        return 0;
    char digit = upperName[7];
    int node = digit >= '0' && digit <= '9' ? digit - '0' : digit >= 'A' && digit <= 'F' ? digit - 'A' + 10 : 0;
    return node > 1 ? node : 0;
}

// The format a file's name gives, Auto when the name says nothing.
HostFormat FormatFromName(std::string_view path)
{
    std::string name = Upper(BaseName(path));
    if (name == "DOOR.SYS")
        return HostFormat::DoorSys;
    if (name == "DOOR32.SYS")
        return HostFormat::Door32Sys;
    if (name == "CHAIN.TXT")
        return HostFormat::ChainTxt;
    if (name.size() > 11 && name.compare(0, 7, "DORINFO") == 0 && name.compare(name.size() - 4, 4, ".DEF") == 0)
        return HostFormat::DorInfo;
    if (name.compare(0, 10, "KLSDOOR.DA") == 0)
        return HostFormat::Klsdoor;
    return HostFormat::Auto;
}

// "COMn" or "COMn:" in any letter case.
bool IsComPortText(const std::string& text)
{
    std::string upper = Upper(HostTrim(text));
    if (!upper.empty() && upper.back() == ':')
        upper.pop_back();
    return upper.size() > 3 && upper.compare(0, 3, "COM") == 0 &&
           upper.find_first_not_of("0123456789", 3) == std::string::npos;
}

bool IsNumberText(const std::string& text, int64_t min, int64_t max)
{
    int64_t value = 0;
    return ParseNumber(HostTrim(text), min, max, &value) == NumberResult::Ok;
}

// The door's own record: at least one record's bytes (the door reads the
// first RecordSize of a longer file).
bool ReadKlsdoor(const std::string& path, const std::string& bytes, const DropLayout& layout, HostDrop* drop,
                 HostDropError* error)
{
    if (bytes.size() < layout.RecordSize)
        return Fail(error, path, 0,
                    std::to_string(bytes.size()) + " bytes, shorter than one " + layout.Name + " record (" +
                        std::to_string(layout.RecordSize) + " bytes)");
    drop->Record = DropDecode(reinterpret_cast<const uint8_t*>(bytes.data()), layout);
    drop->Caller.Node = NodeSuffix(Upper(BaseName(path)), 10);
    return true;
}

// DOOR32.SYS: line 1 the comm type, line 2 the comm handle, line 11 the
// node; the account from kDoor32SysLines. A handle of -1, or none at all in a
// local call, names no line; WWIV (its name on line 4) writes the time left
// on line 9 in seconds.
bool ReadDoor32Sys(const std::vector<std::string>& lines, const DropLayout& layout, const HostReadOptions& options,
                   HostDrop* drop, HostFileError* why)
{
    HostFileReader reader{lines, layout, options.Utf8, 0, why};
    reader.Notes = &drop->Notes;
    std::string text;
    int64_t commType = 0, handle = -1, node = 0;
    if (!HostGet(reader, 1, "comm type", &text))
        return false;
    if (ParseNumber(text, 0, 2, &commType) != NumberResult::Ok)
        return HostFail(reader, 1, "comm type: \"" + ShowText(text) + "\" is not 0 (local), 1 (serial) or 2 (telnet)");
    if (!HostGet(reader, 2, "comm handle", &text))
        return false;
    // Whatever a local call has there is kept: some hosts write type 0 for
    // the caller's socket (see HostCallerSocket).
    if (text == "-1" || ParseNumber(text, 0, 2147483647, &handle) != NumberResult::Ok) {
        handle = -1;
        if (commType != 0 && text != "-1")
            return HostFail(reader, 2,
                            "comm handle: \"" + ShowText(text) + "\" is not a descriptor number (0 or more, or -1 for none)");
    }
    std::string host;
    bool wwiv = HostGet(reader, 4, "BBS name", &host) && Upper(host).find("WWIV") != std::string::npos;
    DropRecord r;
    if (!HostReadLines(reader, wwiv ? std::span<const HostLine>(kDoor32SysWwivLines) : kDoor32SysLines, &r))
        return false;
    if (wwiv)
        drop->Notes.push_back("line 9 read as seconds, as WWIV (line 4) writes it: " + HostTrim(lines[8]) + " s, " +
                              std::to_string(r.MinutesLeft) + " minutes");
    // Line 11 is the last; a file that stops before it names no node.
    if (lines.size() >= 11) {
        text = HostTrim(lines[10]);
        if (ParseNumber(text, 0, 65535, &node) != NumberResult::Ok)
            return HostFail(reader, 11, "node: \"" + ShowText(text) + "\" is not a node number (0 to 65535)");
    }
    r.LocalMode = commType == 0 ? 1 : 0;
    r.ComPort = commType == 0 ? 0 : 1;
    drop->Record = r;
    drop->Caller.Known = true;
    drop->Caller.CommType = static_cast<int>(commType);
    drop->Caller.Handle = static_cast<int>(handle);
    drop->Caller.Node = static_cast<int>(node);
    return true;
}

// Data bits, parity and stop bits as CHAIN.TXT writes them ("8N1").
bool IsFraming(const std::string& line)
{
    std::string s = Upper(HostTrim(line));
    return s.size() == 3 && s[0] >= '5' && s[0] <= '8' && std::string_view("NEOMS").find(s[1]) != std::string::npos &&
           (s[2] == '1' || s[2] == '2');
}

// CHAIN.TXT: the documented form ends with the framing ("8N1") on line 31;
// hosts that write one log-file name, not two, leave line 20 out and end it
// on line 30. Line 15 is 1 for a remote call, line 22 the COM port.
bool ReadChainTxt(const std::vector<std::string>& lines, const DropLayout& layout, const HostReadOptions& options,
                  HostDrop* drop, HostFileError* why)
{
    constexpr int kLineRemote = 15, kLineSecondLog = 20, kLineComPort = 22, kLineFraming = 31;
    auto framingAt = [&](int line) { return static_cast<int>(lines.size()) >= line && IsFraming(lines[line - 1]); };
    int leftOut = 0;
    if (framingAt(kLineFraming)) {
        leftOut = 0;
    } else if (framingAt(kLineFraming - 1)) {
        leftOut = kLineSecondLog;
    } else {
        why->Line = kLineFraming - 1;
        why->Reason = "neither line 30 nor line 31 holds the data bits, parity and stop bits (such as 8N1) that "
                      "end the file: cannot tell the lines apart";
        return false;
    }
    HostFileReader reader{lines, layout, options.Utf8, leftOut, why};
    reader.Notes = &drop->Notes;
    DropRecord r;
    std::string text;
    int64_t remote = 0, port = 0;
    if (!HostGet(reader, kLineRemote, "remote", &text))
        return false;
    if (ParseNumber(text, 0, 1, &remote) != NumberResult::Ok)
        return HostFail(reader, kLineRemote, "remote: \"" + ShowText(text) + "\" is not 1 (remote) or 0 (local)");
    if (!HostGet(reader, kLineComPort, "COM port", &text))
        return false;
    if (ParseNumber(text, 0, 255, &port) != NumberResult::Ok)
        return HostFail(reader, HostFileLine(reader, kLineComPort),
                        "COM port: \"" + ShowText(text) + "\" is not a port number (0 to 255)");
    if (!HostReadLines(reader, kChainTxtLines, &r))
        return false;
    r.LocalMode = remote == 0 ? 1 : 0;
    r.ComPort = static_cast<uint8_t>(port);
    drop->Record = r;
    return true;
}

// DORINFOn.DEF: line 4 the COM port, the account from kDorInfoLines.
bool ReadDorInfo(const std::vector<std::string>& lines, const DropLayout& layout, const HostReadOptions& options,
                 HostDrop* drop, HostFileError* why)
{
    HostFileReader reader{lines, layout, options.Utf8, 0, why};
    reader.Notes = &drop->Notes;
    DropRecord r;
    if (!HostReadComPort(reader, 4, &r, &drop->Notes) || !HostReadLines(reader, kDorInfoLines, &r))
        return false;
    drop->Record = r;
    return true;
}

// The entries of a directory by their names in capitals.
bool DirectoryNames(const std::string& directory, std::vector<std::pair<std::string, std::string>>* names,
                    HostDropError* error)
{
    DIR* d = opendir(directory.c_str());
    if (!d)
        return Fail(error, directory, 0, "cannot read the directory: " + ErrorText(errno), true);
    while (dirent* entry = readdir(d))
        names->emplace_back(Upper(entry->d_name), entry->d_name);
    closedir(d);
    std::sort(names->begin(), names->end());
    return true;
}

} // namespace

namespace {

#ifndef __DJGPP__
// Whether the account `owner`, with `group` as its group, may `access` (4
// read, 1 search) what `st` describes, by its mode bits.
bool AccountMay(uid_t owner, gid_t group, const struct stat& st, mode_t access)
{
    if (st.st_uid == owner)
        return (st.st_mode & (access << 6)) != 0;
    if (st.st_gid == group)
        return (st.st_mode & (access << 3)) != 0;
    return (st.st_mode & access) != 0;
}
#endif

// Why the account that owns the directory `path` was named in could not
// have opened the regular file `fd` (its `st`), reached through that name:
// a launcher run as root reads the directory the host's account writes, and
// a link there (or a hard link) to a file that account may not read
// (/etc/shadow) must not be read for it. The file and every directory of
// its real path are taken by their mode bits for that owner, with the
// directory's group as its group. Empty when it could, or when the reader
// is that account or the directory is root's (the system checked the open
// then). *ownersFile: the file is that account's own, whose text a refusal
// may quote.
std::string OwnerCannotOpen(const std::string& path, int fd, const struct stat& st, bool* ownersFile)
{
    *ownersFile = true;
#ifdef __DJGPP__
    (void)path, (void)fd, (void)st;
    return "";
#else
    size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat place {};
    if (stat(directory.c_str(), &place) != 0)
        return "";
    uid_t owner = place.st_uid;
    *ownersFile = st.st_uid == owner;
    if (owner == geteuid() || owner == 0)
        return "";
    std::string account = "its directory's owner (uid " + std::to_string(owner) + ")";
    if (!AccountMay(owner, place.st_gid, st, 4))
        return account + " may not read it";
    // What was opened, by its real path: the kernel's name for the
    // descriptor, else the name resolved.
    std::string real;
    char link[4096];
    ssize_t length = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
    if (length > 0 && link[0] == '/') {
        real.assign(link, static_cast<size_t>(length));
    } else if (char* resolved = realpath(path.c_str(), nullptr)) {
        real = resolved;
        std::free(resolved);
    } else {
        return account + " may not reach it (its real path is not known)";
    }
    for (size_t at = real.rfind('/'); at != std::string::npos && at > 0; at = real.rfind('/', at - 1)) {
        struct stat above {};
        if (stat(real.substr(0, at).c_str(), &above) != 0 || !AccountMay(owner, place.st_gid, above, 1))
            return account + " may not reach it";
    }
    struct stat root {};
    if (stat("/", &root) != 0 || !AccountMay(owner, place.st_gid, root, 1))
        return account + " may not reach it";
    return "";
#endif
}

// A refusal's reason with every quoted text of the file ("...", as
// ShowText writes it) left out: for a file that is not its directory
// owner's, whose text is not the launcher's to show.
std::string WithoutFileText(const std::string& reason)
{
    std::string out;
    bool left = false;
    for (size_t at = 0; at < reason.size(); ++at) {
        if (reason[at] != '"') {
            out += reason[at];
            continue;
        }
        size_t end = at + 1;
        while (end < reason.size() && reason[end] != '"')
            end += reason[end] == '\\' ? 2 : 1;
        out += "the line's text";
        left = true;
        at = end;
    }
    return left ? out + " (not shown: the file is not its directory's owner's)" : out;
}

} // namespace

bool HostReadFile(const std::string& path, size_t limit, std::string* bytes, HostDropError* error, size_t* fileSize,
                  bool* ownersFile)
{
    // What the name leads to is looked at before it is opened: a device or
    // a FIFO a link names is never opened at all.
    struct stat named {};
    if (stat(path.c_str(), &named) != 0)
        return Fail(error, path, 0, "cannot open: " + ErrorText(errno), true);
    if (!S_ISREG(named.st_mode))
        return Fail(error, path, 0, S_ISDIR(named.st_mode) ? "a directory, not a regular file" : "not a regular file",
                    true);
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return Fail(error, path, 0, "cannot open: " + ErrorText(errno), true);
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !SameFileOpened(st, named)) {
        close(fd);
        // On DOS the C library reads a file's first bytes for its stat (to
        // tell an executable by its signature): a disk that fails that read
        // is said as DOS said it.
        if (std::string critical = CriticalErrorText(); !critical.empty())
            return Fail(error, path, 0, "cannot read: " + critical, true);
        return Fail(error, path, 0, "not a regular file (it changed while it was opened)", true);
    }
    bool owners = true;
    if (std::string why = OwnerCannotOpen(path, fd, st, &owners); !why.empty()) {
        close(fd);
        return Fail(error, path, 0, "not read: " + why, true);
    }
    if (ownersFile)
        *ownersFile = owners;
    if (fileSize)
        *fileSize = static_cast<size_t>(st.st_size);
    std::string out;
    char buffer[4096];
    while (out.size() <= limit) {
        ssize_t got = read(fd, buffer, std::min(sizeof buffer, limit + 1 - out.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            int saved = errno;
            close(fd);
            return Fail(error, path, 0, "cannot read: " + ErrorText(saved), true);
        }
        if (got == 0)
            break;
        out.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    if (out.size() > limit) {
        if (!fileSize)
            return Fail(error, path, 0, "larger than " + std::to_string(limit) + " bytes: not a drop file", true);
        out.resize(limit);
    }
    *bytes = std::move(out);
    return true;
}

namespace {

// HostFormatOf with the bytes' lines already split.
HostFormat FormatOf(std::string_view name, std::string_view bytes, const std::vector<std::string>& lines,
                    const DropLayout& layout)
{
    HostFormat format = FormatFromName(name);
    if (format != HostFormat::Auto)
        return format;
    // A record is binary: its numbers and length bytes, and the zeros it
    // leaves unread, are control bytes no text drop file holds.
    for (char c : bytes)
        if (static_cast<uint8_t>(c) < 0x20 && c != '\r' && c != '\n' && c != '\t' && c != '\x1a')
            return HostFormat::Klsdoor;
    auto line = [&](size_t n) { return n <= lines.size() ? lines[n - 1] : std::string(); };
    if (IsComPortText(line(1)))
        return HostFormat::DoorSys;
    if (IsComPortText(line(4)))
        return HostFormat::DorInfo;
    if (IsNumberText(line(1), 0, 2) && IsNumberText(line(2), -1, 2147483647) && lines.size() >= 9 &&
        lines.size() <= 12)
        return HostFormat::Door32Sys;
    if (IsNumberText(line(1), 0, 2147483647) && lines.size() >= 29)
        return HostFormat::ChainTxt;
    // Text of no format here, but of a record's size: taken as a record.
    return bytes.size() >= layout.RecordSize ? HostFormat::Klsdoor : HostFormat::Auto;
}

} // namespace

HostFormat HostFormatOf(std::string_view name, std::string_view bytes, const DropLayout& layout)
{
    return FormatOf(name, bytes, HostFileLines(bytes), layout);
}

std::string HostDropErrorText(const HostDropError& error)
{
    if (error.Line > 0)
        return error.File + ": line " + std::to_string(error.Line) + ": " + error.Reason;
    return error.File + ": " + error.Reason;
}

const char* HostFormatName(HostFormat format)
{
    switch (format) {
    case HostFormat::Auto:
        return "auto";
    case HostFormat::Klsdoor:
        return "KLSDOOR";
    case HostFormat::DoorSys:
        return "DOOR.SYS";
    case HostFormat::Door32Sys:
        return "DOOR32.SYS";
    case HostFormat::ChainTxt:
        return "CHAIN.TXT";
    case HostFormat::DorInfo:
        return "DORINFO";
    }
    return "auto";
}

bool HostFormatByOption(std::string_view option, HostFormat* format)
{
    const std::pair<const char*, HostFormat> kOptions[] = {
        {"DOORSYS", HostFormat::DoorSys}, {"DOOR32", HostFormat::Door32Sys}, {"CHAIN", HostFormat::ChainTxt},
        {"DORINFO", HostFormat::DorInfo}, {"KLSDOOR", HostFormat::Klsdoor},
    };
    for (const auto& [name, value] : kOptions)
        if (Upper(option) == name) {
            *format = value;
            return true;
        }
    return false;
}

namespace {

// HostDropRead of the entry at `path` as it stands: a node directory's
// listing names each of its entries exactly, whatever their case.
bool HostDropReadAt(const std::string& path, HostFormat format, const DropLayout& layout, HostDrop* out,
                    HostDropError* error, const HostReadOptions& options)
{
    std::string bytes;
    size_t fileSize = 0;
    bool ownersFile = true;
    if (!HostReadFile(path, std::max(kTextMaxBytes, layout.RecordSize), &bytes, error, &fileSize, &ownersFile))
        return false;
    // Split once: the format's test and the text formats' readers take them.
    std::vector<std::string> lines = HostFileLines(bytes);
    if (format == HostFormat::Auto)
        format = FormatOf(path, bytes, lines, layout);
    if (format == HostFormat::Auto)
        return Fail(error, path, 0,
                    "not a drop file this reads (DOOR.SYS, DOOR32.SYS, CHAIN.TXT, DORINFOn.DEF or a KLSDOOR "
                    "record); name its format with --format");
    if (format != HostFormat::Klsdoor && fileSize > kTextMaxBytes)
        return Fail(error, path, 0, "larger than " + std::to_string(kTextMaxBytes) + " bytes: not a drop file");

    HostDrop drop;
    if (format == HostFormat::Klsdoor) {
        if (!ReadKlsdoor(path, bytes, layout, &drop, error))
            return false;
    } else {
        HostFileError why;
        bool read = false;
        if (lines.empty()) {
            why.Reason = "the file is empty";
        } else if (format == HostFormat::DoorSys) {
            read = DoorSysConvert(lines, layout, options, &drop.Record, &why, &drop.Notes, &drop.Caller.Node);
        } else if (format == HostFormat::Door32Sys) {
            read = ReadDoor32Sys(lines, layout, options, &drop, &why);
        } else if (format == HostFormat::ChainTxt) {
            read = ReadChainTxt(lines, layout, options, &drop, &why);
        } else {
            read = ReadDorInfo(lines, layout, options, &drop, &why);
            drop.Caller.Node = DorInfoNode(Upper(BaseName(path)));
        }
        if (!read)
            return Fail(error, path, why.Line, ownersFile ? why.Reason : WithoutFileText(why.Reason));
        // The caller's other name: DOOR32.SYS line 7, CHAIN.TXT line 2,
        // DOOR.SYS line 36 (its alias line in the 52-line form).
        size_t aliasLine = format == HostFormat::Door32Sys ? 7 : format == HostFormat::ChainTxt ? 2
                           : format == HostFormat::DoorSys  ? 36 : 0;
        if (aliasLine != 0 && lines.size() >= aliasLine)
            drop.Alias = HostTrim(lines[aliasLine - 1]);
        drop.Record.ParkRow = options.ParkRow; // no host's text file has it
    }
    // Only DOOR32.SYS names the line; any other file says local or not.
    if (!drop.Caller.Known)
        drop.Caller.CommType = drop.Record.LocalMode != 0 ? 0 : 1;
    drop.Format = format;
    drop.Path = path;
    drop.Sources = {path};
    *out = std::move(drop);
    return true;
}

} // namespace

bool HostDropRead(const std::string& named, HostFormat format, const DropLayout& layout, HostDrop* out,
                  HostDropError* error, const HostReadOptions& options)
{
    return HostDropReadAt(CaseBlindPath(named), format, layout, out, error, options);
}

namespace {

// One drop file found in a node's directory.
struct Candidate {
    std::string Path;
    HostFormat Format;
    int Rank;          // 0 = the richest
    int64_t WrittenNs; // its modification time
    bool Read = false;
    HostDrop Drop;
    HostDropError Error;
};

bool SameName(const std::string& a, const std::string& b)
{
    return !a.empty() && Upper(HostTrim(a)) == Upper(HostTrim(b));
}

// Whether two files name the same caller: by name or by the other name
// either has.
bool SameCaller(const HostDrop& a, const HostDrop& b)
{
    return SameName(a.Record.UserName, b.Record.UserName) || SameName(a.Record.UserName, b.Alias) ||
           SameName(a.Alias, b.Record.UserName) || SameName(a.Alias, b.Alias);
}

// Whether a file of `format` gives `member`: the door's own record gives
// every field, a host's file those of its format's table.
template <size_t N>
bool TableGives(const HostLine (&table)[N], DropMember member)
{
    for (const HostLine& row : table)
        if (row.Field == member)
            return true;
    return false;
}
bool FormatGives(HostFormat format, DropMember member)
{
    switch (format) {
    case HostFormat::Klsdoor:
        return true;
    case HostFormat::DoorSys:
        return TableGives(kDoorSysLines, member);
    case HostFormat::Door32Sys:
        return TableGives(kDoor32SysLines, member);
    case HostFormat::ChainTxt:
        return TableGives(kChainTxtLines, member);
    case HostFormat::DorInfo:
        return TableGives(kDorInfoLines, member);
    default:
        return false;
    }
}

// How far apart two files of one call may put the time left: each host
// turns its seconds into minutes its own way, and a second file may be
// written moments after the first.
constexpr int kSameCallMinutesApart = 2;

// Whether a file of `format` gives the host's one figure of the time left.
// CHAIN.TXT and DORINFOn.DEF are filled each host's own way: WWIV's
// chain.txt counts 114 s more than the door.sys of the same call, and Envy
// writes seconds on DORINFO1.DEF's minutes line.
bool FormatGivesTimeLeft(HostFormat format)
{
    return format == HostFormat::Klsdoor || format == HostFormat::DoorSys || format == HostFormat::Door32Sys;
}

// Why a file of the same caller, written within moments of `other`, is of
// another call all the same: a number the host changes from call to call
// that both give, the logon count or the time left (DOOR.SYS, DOOR32.SYS
// and the record), disagrees. Empty when
// nothing tells them apart. (A quick second call finds the first call's
// files still there.)
std::string OtherCallWhy(const Candidate& c, const Candidate& other)
{
    const DropRecord& a = c.Drop.Record;
    const DropRecord& b = other.Drop.Record;
    std::string in = " as in " + BaseName(other.Path);
    if (FormatGives(c.Format, &DropRecord::LogonCount) && FormatGives(other.Format, &DropRecord::LogonCount) &&
        a.LogonCount != b.LogonCount)
        return "logon count " + std::to_string(a.LogonCount) + ", not " + std::to_string(b.LogonCount) + in;
    if (FormatGivesTimeLeft(c.Format) && FormatGivesTimeLeft(other.Format) &&
        std::abs(a.MinutesLeft - b.MinutesLeft) > kSameCallMinutesApart)
        return std::to_string(a.MinutesLeft) + " minutes left, not " + std::to_string(b.MinutesLeft) + in;
    return "";
}

std::string SecondsText(int64_t ns)
{
    return std::to_string((ns + 500000000) / 1000000000) + " s";
}

// A node directory's candidates, found and read.
struct DirectoryScan {
    std::string NodeText;          // the node the record and DORINFO names are for, in decimal
    std::vector<Candidate> Found;  // the newest first; of files written together, the richest
};

int64_t WrittenNsOf(const std::string& path, bool* exists)
{
    struct stat st {};
    *exists = stat(path.c_str(), &st) == 0;
    return *exists ? FileWrittenNs(st) : 0;
}

// Lists the directory and finds every drop file in it, whatever the letter
// case of its name, and reads each. The node names the record and DORINFO
// files: given, else the newest DOOR32.SYS's, which is then read once for
// both. False with *error when the directory cannot be listed or holds none.
bool DirectoryFind(const std::string& directory, int node, const DropLayout& layout, const HostReadOptions& options,
    DirectoryScan* scan, HostDropError* error)
{
    std::vector<std::pair<std::string, std::string>> names;
    if (!DirectoryNames(directory, &names, error))
        return false;
    // Every entry of a name, whatever its letter case: WWIV empties a node's
    // directory only at logon and logoff, so an earlier door's DOOR.SYS may
    // stay beside the door.sys WWIV has just written. Each is a candidate.
    // A directory named with its slash (a host's %n) gets no second one.
    std::string prefix = directory;
    while (prefix.size() > 1 && prefix.back() == '/')
        prefix.pop_back();
    if (prefix != "/")
        prefix += '/';
    auto findAll = [&](const std::string& upper) {
        std::vector<std::string> paths;
        for (const auto& [key, name] : names)
            if (key == upper)
                paths.push_back(prefix + name);
        return paths;
    };
    std::string door32;
    int64_t door32Ns = 0;
    for (const std::string& path : findAll("DOOR32.SYS")) {
        bool exists = false;
        int64_t written = WrittenNsOf(path, &exists);
        if (exists && (door32.empty() || written > door32Ns)) {
            door32 = path;
            door32Ns = written;
        }
    }
    HostDrop door32Drop;
    bool door32Read = false;
    if (node == 0 && !door32.empty()) {
        HostDropError ignored;
        door32Read = HostDropReadAt(door32, HostFormat::Door32Sys, layout, &door32Drop, &ignored, options);
        if (door32Read)
            node = door32Drop.Caller.Node;
    }
    scan->NodeText = std::to_string(node == 0 ? 1 : node);
    char hex[8];
    std::snprintf(hex, sizeof hex, "%X", node == 0 ? 1 : node);
    // The richest first: the door's own record, then the formats by how
    // many of the record's fields they give.
    const std::pair<std::string, HostFormat> kOrder[] = {
        {"KLSDOOR.DA" + scan->NodeText, HostFormat::Klsdoor},
        {"DOOR.SYS", HostFormat::DoorSys},
        {"CHAIN.TXT", HostFormat::ChainTxt},
        {"DOOR32.SYS", HostFormat::Door32Sys},
        {"DORINFO" + std::string(hex) + ".DEF", HostFormat::DorInfo},
        {"DORINFO" + scan->NodeText + ".DEF", HostFormat::DorInfo},
        {"DORINFO1.DEF", HostFormat::DorInfo},
    };
    std::vector<Candidate>& found = scan->Found;
    for (size_t rank = 0; rank < std::size(kOrder); ++rank) {
        for (const std::string& path : findAll(kOrder[rank].first)) {
            bool seen = false;
            for (const Candidate& c : found)
                seen = seen || c.Path == path;
            bool exists = false;
            int64_t written = WrittenNsOf(path, &exists);
            if (seen || !exists)
                continue;
            Candidate c;
            c.Path = path;
            c.Format = kOrder[rank].second;
            c.Rank = static_cast<int>(rank); // one name's entries rank alike: the newest of them wins
            c.WrittenNs = written;
            found.push_back(std::move(c));
        }
    }
    if (found.empty())
        return Fail(error, directory, 0,
                    "no drop file here (KLSDOOR.DA" + scan->NodeText + ", DOOR.SYS, CHAIN.TXT, DOOR32.SYS or DORINFO" +
                        scan->NodeText + ".DEF, in any letter case)");
    std::stable_sort(found.begin(), found.end(),
                     [](const Candidate& a, const Candidate& b) { return a.WrittenNs > b.WrittenNs; });
    for (Candidate& c : found) {
        if (door32Read && c.Path == door32) {
            c.Read = true;
            c.Drop = door32Drop;
        } else {
            c.Read = HostDropReadAt(c.Path, c.Format, layout, &c.Drop, &c.Error, options);
        }
    }
    return true;
}

// Whether a candidate was written within moments of the newest: of this call.
bool OfThisCall(const DirectoryScan& scan, const Candidate& c)
{
    constexpr int64_t kMomentsNs = int64_t{kSameCallSeconds} * 1000000000;
    return scan.Found.front().WrittenNs - c.WrittenNs <= kMomentsNs;
}

// Chooses this call's files: written within moments of the newest, read,
// of the same caller as the newest read, and not told apart from the others
// by the host's own numbers. *passed names every other file and why. False
// with *error when this call's DOOR32.SYS, or every file, was refused.
bool DirectoryChooseCall(const DirectoryScan& scan, std::vector<const Candidate*>* call, std::string* passed,
    HostDropError* error)
{
    // This call's DOOR32.SYS refused: its line cannot be guessed.
    for (const Candidate& c : scan.Found)
        if (!c.Read && OfThisCall(scan, c) && c.Format == HostFormat::Door32Sys) {
            *error = c.Error;
            return false;
        }
    const Candidate* first = nullptr; // the newest file read
    for (const Candidate& c : scan.Found)
        if (!first && c.Read && OfThisCall(scan, c))
            first = &c;
    if (!first) {
        *error = scan.Found.front().Error;
        return false;
    }
    const Candidate& newest = scan.Found.front();
    for (const Candidate& c : scan.Found) {
        std::string why;
        if (!OfThisCall(scan, c))
            why = "written " + SecondsText(newest.WrittenNs - c.WrittenNs) + " before " + BaseName(newest.Path) +
                  (c.Read ? "" : ", and refused: " + HostDropErrorText(c.Error));
        else if (!c.Read)
            why = "refused: " + HostDropErrorText(c.Error);
        else if (!SameCaller(c.Drop, first->Drop))
            why = "names \"" + c.Drop.Record.UserName + "\", not \"" + first->Drop.Record.UserName + "\"";
        for (const Candidate* taken : *call)
            if (why.empty())
                why = OtherCallWhy(c, *taken);
        if (why.empty())
            call->push_back(&c);
        else
            *passed += std::string(passed->empty() ? "" : ", ") + BaseName(c.Path) + " (" + why + ")";
    }
    return true;
}

// The record of one call's files: the account from the richest, the line
// from the newest DOOR32.SYS. False with *error when this call's richest
// file was refused: a poorer one would show less than the host wrote.
bool DirectoryMerge(const DirectoryScan& scan, const std::vector<const Candidate*>& call, HostDrop* drop,
    const Candidate** account, const Candidate** line, HostDropError* error)
{
    *account = call.front();
    *line = nullptr;
    for (const Candidate* c : call) {
        if (c->Rank < (*account)->Rank)
            *account = c;
        if (!*line && c->Format == HostFormat::Door32Sys)
            *line = c; // the newest
    }
    for (const Candidate& c : scan.Found)
        if (!c.Read && OfThisCall(scan, c) && c.Rank < (*account)->Rank) {
            *error = c.Error;
            return false;
        }
    *drop = (*account)->Drop;
    if (*line && *line != *account) {
        drop->Sources.push_back((*line)->Path);
        int fileNode = drop->Caller.Node;
        drop->Caller = (*line)->Drop.Caller;
        if (drop->Caller.Node == 0)
            drop->Caller.Node = fileNode;
        for (const std::string& note : (*line)->Drop.Notes)
            drop->Notes.push_back(BaseName((*line)->Path) + ": " + note);
    }
    return true;
}

// What the choice was, for the log: the files used and the ones passed over.
std::string DirectoryDescribe(const std::string& directory, const std::vector<const Candidate*>& call,
    const Candidate* account, const Candidate* line, const std::string& passed, const HostReadOptions& options)
{
    std::string used = "node directory " + directory + ": the account from " + BaseName(account->Path);
    if (line && !options.LineGiven)
        used += ", the line from " + BaseName(line->Path);
    for (const Candidate* c : call)
        if (c != account && c != line)
            used += ", " + BaseName(c->Path) + " of the same call not needed";
    if (!passed.empty())
        used += "; passed over: " + passed;
    return used;
}

} // namespace

// A node directory: its drop files found and read, this call's chosen, their
// record merged, and the choice described.
bool HostDropReadDirectory(const std::string& directory, int node, const DropLayout& layout, HostDrop* out,
                           HostDropError* error, const HostReadOptions& options)
{
    DirectoryScan scan;
    if (!DirectoryFind(directory, node, layout, options, &scan, error))
        return false;
    std::vector<const Candidate*> call;
    std::string passed;
    if (!DirectoryChooseCall(scan, &call, &passed, error))
        return false;
    HostDrop drop;
    const Candidate* account = nullptr;
    const Candidate* line = nullptr;
    if (!DirectoryMerge(scan, call, &drop, &account, &line, error))
        return false;
    drop.Chosen = DirectoryDescribe(directory, call, account, line, passed, options);
    *out = std::move(drop);
    return true;
}
