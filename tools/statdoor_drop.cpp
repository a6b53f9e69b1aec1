// statdoor-drop: shows, makes and converts the door's drop record (the
// sysop's tool; it is not the door and uses POSIX directly).
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#ifdef __DJGPP__
#include <strings.h>
#endif

#include "app/drop_record.h"
#include "tools/command_line.h"
#include "tools/drop_text.h"
#include "tools/error_text.h"
#include "tools/host_drop.h"
#include "tools/posix_gaps.h"
#include "tools/write_whole.h"

namespace {

// Exit codes, as the manual page lists them.
constexpr int kExitOk = 0;
constexpr int kExitRefused = 1; // the input was read, but its content is refused
constexpr int kExitUsage = 2;   // the command line is wrong
constexpr int kExitInput = 3;   // an input file cannot be opened or read
constexpr int kExitOutput = 4;  // the output file cannot be written


// The tool's name in its messages and usage, and where its manual is: on
// DOS it is STATDROP.EXE, documented in the package's STATDOOR.DOC.
#ifdef __DJGPP__
const std::string kTool = "STATDROP";
const char kToolIndent[] = "                ";
const char kManuals[] =
    "settings: none of its own (the door's settings are in STATDOOR.DOC)\n"
    "see STATDOOR.DOC\n";
#else
const std::string kTool = "statdoor-drop";
const char kToolIndent[] = "                     ";
const char kManuals[] =
    "settings: none of its own (the door's STATDOOR_* settings are in statdoor(1))\n"
    "see statdoor-drop(1)\n";
#endif

// The usage: the commands, then the field options from the field table, one
// line per kind; no line wider than 79 columns, for an 80-column screen.
std::string Usage()
{
    const std::string tool = "       " + kTool + " ";
    std::string usage = "usage: " + kTool + " show FILE [--short]\n" +
        tool + "make -o FILE [--short] [--FIELD VALUE]...\n" +
        tool + "from-host DROPFILE|DIR -o FILE [--format FORMAT]\n" +
        kToolIndent + "[--short] [--park-row N] [--utf8]\n" +
        tool + "from-doorsys DOOR.SYS -o FILE ...\n" +
        kToolIndent + "(the old name of from-host)\n" +
        tool + "--help | --version\n"
        "formats: doorsys, door32, chain, dorinfo, klsdoor (told from the name and\n"
        "         content when --format is not given)\n";
    const char* indent = "fields: ";
    for (FieldKind kind : {FieldKind::Text, FieldKind::Word, FieldKind::Byte, FieldKind::Integer, FieldKind::Long}) {
        usage += indent;
        for (const DropField& field : kDropFields)
            if (field.Kind == kind)
                usage += "--" + FieldOption(field) + " ";
        usage += "(" + FieldKindRange(kind) + (kind == FieldKind::Long ? ")\n" : "),\n");
        indent = "        ";
    }
    return usage + kManuals;
}

// The tool's state for one run.
struct ToolState {
    const char* Command = "";               // "show", "make", "from-host" or "from-doorsys"
    std::vector<std::string> Operands;      // non-option arguments after the command
    std::string Output;                     // -o FILE; empty when not given
    const DropLayout* Layout = &kLongLayout;
    bool Utf8 = false;                      // from-host --utf8
    HostFormat Format = HostFormat::Auto;   // from-host --format
    std::vector<std::pair<const DropField*, std::string>> Values; // make's --FIELD VALUE, in order
};

ToolState Request;


// Reports an error on standard error; returns `code` for the exit.
int Fail(int code, const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n", kTool.c_str(), SafeMessage(message).c_str());
    return code;
}

// Hands over what waits for standard output: kExitOk, or kExitOutput after
// reporting why it could not be written.
int FinishStdout()
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return kExitOk;
    return Fail(kExitOutput, "cannot write to standard output: " + ErrorText(errno));
}

// Reports a command-line error with a pointer to the usage; returns 2.
int UsageFail(const std::string& message)
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for the usage.\n", kTool.c_str(), SafeMessage(message).c_str(),
                 kTool.c_str());
    return kExitUsage;
}

// A number as the command line takes it: ParseNumber's form, and only its one
// way of writing each value (no leading zeros, no "-0").
NumberResult ParseOptionNumber(std::string_view text, int64_t min, int64_t max, int64_t* value)
{
    std::string_view digits = text.substr(!text.empty() && text[0] == '-' ? 1 : 0);
    if (text == "-0" || (digits.size() > 1 && digits[0] == '0'))
        return NumberResult::Bad;
    return ParseNumber(text, min, max, value);
}

// A --FIELD value for a numeric field: 0 with *number set, or the usage
// error's exit code after reporting it.
int FieldOptionNumber(const DropField& field, const std::string& value, int64_t* number)
{
    std::string option = "--" + FieldOption(field);
    switch (ParseOptionNumber(value, FieldKindMin(field.Kind), FieldKindMax(field.Kind), number)) {
    case NumberResult::Ok:
        return kExitOk;
    case NumberResult::Bad:
        return UsageFail(option + ": \"" + ShowText(value) + "\" is not a decimal number");
    case NumberResult::Range:
        break;
    }
    return UsageFail(option + ": " + value + " does not fit " + field.Name + ", " + FieldKindText(field.Kind));
}

// What lies at `path` when it is not a regular file, for the refusal.
const char* FileKind(mode_t mode)
{
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "not a regular file";
}

// Checks what the record would replace: nothing, or a regular file the user
// may write (its owner, group and mode go to *old). A device, FIFO, socket,
// directory or symbolic link is never replaced by a regular file.
bool CheckTarget(const std::string& path, struct stat* old, bool* exists, std::string* why)
{
    *exists = false;
    if (lstat(path.c_str(), old) != 0) {
        if (errno == ENOENT)
            return true;
        *why = "cannot write " + path + ": " + ErrorText(errno);
        return false;
    }
    if (S_ISLNK(old->st_mode)) {
        char target[4096];
        ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
        std::string to = length > 0 ? " to " + std::string(target, static_cast<size_t>(length)) : "";
        *why = path + " is a symbolic link" + to + ": it is not replaced; name the file it points to with -o";
        return false;
    }
    if (!S_ISREG(old->st_mode)) {
        *why = path + " is " + FileKind(old->st_mode) + ": only a regular file is replaced";
        return false;
    }
    if (access(path.c_str(), W_OK) != 0) {
        *why = "cannot write " + path + ": " + ErrorText(errno);
        return false;
    }
    *exists = true;
    return true;
}

// Writes `bytes` over the file at `path` itself: for a file that a
// replacement would take something from (its other names, where it has
// several links) or that cannot be replaced (its directory takes no new
// file). `old` is what CheckTarget found there; a file swapped in meanwhile
// is not written.
bool WriteInPlace(const std::string& path, const std::string& bytes, const struct stat& old, std::string* why)
{
    int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    struct stat now {};
    if (fd < 0 || fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || !SameFileOpened(now, old)) {
        *why = "cannot write " + path + ": " + (fd < 0 ? ErrorText(errno) : "it changed while being written");
        if (fd >= 0)
            close(fd);
        return false;
    }
    const char* step = !WriteWhole(fd, bytes)                                  ? "write"
                       : ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 ? "truncate"
                       : fsync(fd) != 0                                        ? "fsync"
                                                                               : nullptr;
    if (step) {
        *why = std::string("cannot write ") + path + " (" + step + "): " + ErrorText(errno);
        close(fd);
        return false;
    }
    if (close(fd) != 0) {
        *why = "cannot write " + path + " (close): " + ErrorText(errno);
        return false;
    }
    return true;
}

// Writes `bytes` as `path` so that the file is either the old one or the whole
// new one: a temporary in the same directory, written, synced, then renamed.
// A replaced file keeps its owner, group and mode; a new one gets 0644,
// whatever the umask, so the door under another account can read it. A file
// with other names, or in a directory that takes no new file, is written
// in place instead.
bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string* why)
{
    struct stat old {};
    bool exists = false;
    if (!CheckTarget(path, &old, &exists, why))
        return false;
    // A short name of its own, so that an output name near the longest a
    // directory entry may have still leaves room for the temporary's; on a
    // file system of 8.3 names (DOS) an 8-character one.
    size_t slash = path.find_last_of(kPathSeparators);
    std::string dir = slash == std::string::npos ? "."
                      : slash == 0 || path[slash] == ':' ? path.substr(0, slash + 1)
                                                         : path.substr(0, slash);
    if (exists && (old.st_nlink > 1 || access(dir.c_str(), W_OK) != 0))
        return WriteInPlace(path, bytes, old, why);
    long nameMax = pathconf(dir.c_str(), _PC_NAME_MAX);
    std::string leaf = nameMax >= 0 && nameMax < 20 ? "SDXXXXXX" : "statdoor-drop.XXXXXX";
    std::string temp = (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + leaf;
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        *why = "cannot create a temporary file beside " + path + ": " + ErrorText(errno);
        return false;
    }
    auto failed = [&](const char* step) {
        *why = std::string("cannot write ") + path + " (" + step + "): " + ErrorText(errno);
        close(fd);
        unlink(temp.c_str());
        return false;
    };
    // A system without owners and modes (DOS) answers ENOSYS: there is
    // nothing to keep.
    if (exists) {
        // The owner first: changing it may clear the set-id bits of the mode.
        if (fchown(fd, old.st_uid, old.st_gid) != 0 && errno != ENOSYS) {
            if (errno != EPERM)
                return failed("keeping its owner and group");
            *why = "cannot write " + path + ": it belongs to user " + std::to_string(old.st_uid) + ", group " +
                   std::to_string(old.st_gid) + ", which a new file of this account cannot keep; run as its owner";
            close(fd);
            unlink(temp.c_str());
            return false;
        }
        if (fchmod(fd, old.st_mode & 07777) != 0 && errno != ENOSYS)
            return failed("keeping its mode");
    } else if (fchmod(fd, 0644) != 0 && errno != ENOSYS) {
        return failed("chmod");
    }
    if (!WriteWhole(fd, bytes))
        return failed("write");
    if (fsync(fd) != 0)
        return failed("fsync");
    if (close(fd) != 0) {
        *why = "cannot write " + path + " (close): " + ErrorText(errno);
        unlink(temp.c_str());
        return false;
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        *why = "cannot write " + path + " (rename): " + ErrorText(errno);
        unlink(temp.c_str());
        return false;
    }
    // The rename itself is made durable by syncing the directory.
    int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return true;
}

// Whether an output path names an existing file that is `input`: by device
// and inode, so another spelling of the path, a link to the file or a hard
// link to it is found too. On DOS, where the C library makes inode numbers
// up, by both names' true names (INT 21h 60h), which DOS compares without
// regard to letter case.
bool SameFile(const std::string& output, const std::string& input)
{
    struct stat out {}, in {};
    if (stat(output.c_str(), &out) != 0 || stat(input.c_str(), &in) != 0)
        return false;
#ifdef __DJGPP__
    char outName[FILENAME_MAX], inName[FILENAME_MAX];
    if (!_truename(output.c_str(), outName) || !_truename(input.c_str(), inName))
        return false;
    return strcasecmp(outName, inName) == 0;
#else
    return out.st_dev == in.st_dev && out.st_ino == in.st_ino;
#endif
}

// The notes `show` adds after a value: text that runs past its room in the
// record, and values wider than their gap on the door's screen.
std::string ShowNotes(const DropRecord& record, const DropField& field, size_t cells)
{
    std::vector<std::string> notes;
    if (field.Kind == FieldKind::Text) {
        size_t length = FieldText(record, field).size();
        size_t room = FieldRoom(*Request.Layout, field);
        if (length > room)
            notes.push_back("! length " + std::to_string(length) + " runs " + std::to_string(length - room) +
                            " bytes past its room of " + std::to_string(room) + ": the door shows the bytes after it");
    }
    int screenCells = FieldScreenCells(field);
    if (screenCells > 0 && cells > static_cast<size_t>(screenCells))
        notes.push_back(std::to_string(cells) + " characters, wider than its " + std::to_string(screenCells) +
                        "-cell gap on the screen: runs on over what follows");
    int64_t value = FieldNumber(record, field);
    if (&field == &DropFieldOf(&DropRecord::ComPort))
        notes.push_back(value >= 1 && value <= 4 ? "COM" + std::to_string(value)
                                                 : "not 1 to 4: a remote call uses COM1");
    if (&field == &DropFieldOf(&DropRecord::LocalMode))
        notes.push_back(value == 0 ? "remote call" : "local call");
    if (&field == &DropFieldOf(&DropRecord::ParkRow) && (value < 1 || value > 25))
        notes.push_back("not a screen row (1 to 25)");
    std::string out;
    for (const std::string& note : notes)
        out += (out.empty() ? "" : "; ") + note;
    return out;
}

// show FILE: the record's fields by name, as the door will show them.
int Show()
{
    if (Request.Operands.size() != 1)
        return UsageFail("show takes one FILE");
    if (!Request.Output.empty())
        return UsageFail("show writes no file: -o is not for show");
    const std::string& path = Request.Operands[0];
    const DropLayout& layout = *Request.Layout;
    std::string bytes;
    size_t fileSize = 0;
    HostDropError error;
    if (!HostReadFile(path, layout.RecordSize, &bytes, &error, &fileSize))
        return Fail(kExitInput, HostDropErrorText(error));
    if (bytes.size() < layout.RecordSize) {
        std::string hint;
        if (&layout == &kLongLayout && bytes.size() >= kShortLayout.RecordSize)
            hint = " (a short record? try --short)";
        return Fail(kExitRefused, path + ": " + std::to_string(bytes.size()) + " bytes, shorter than one " +
                                      layout.Name + " record (" + std::to_string(layout.RecordSize) +
                                      " bytes): the door stops with run-time error 100" + hint);
    }
    DropRecord record = DropDecode(reinterpret_cast<const uint8_t*>(bytes.data()), layout);
    std::printf("%s: %s record, %zu bytes", SafeMessage(path).c_str(), layout.Name, layout.RecordSize);
    if (fileSize > layout.RecordSize)
        std::printf(" (the file has %zu: the door reads the first %zu)", fileSize, layout.RecordSize);
    std::printf("\n");
    for (const DropField& field : kDropFields) {
        std::string shown;
        size_t cells = 0;
        if (field.Kind == FieldKind::Text) {
            const std::string& text = FieldText(record, field);
            shown = "\"" + ShowText(text) + "\"";
            cells = text.size();
        } else {
            shown = std::to_string(FieldNumber(record, field));
            cells = shown.size();
        }
        std::string notes = ShowNotes(record, field, cells);
        if (notes.empty())
            std::printf("%-12s %s\n", field.Name, shown.c_str());
        else
            std::printf("%-12s %-12s (%s)\n", field.Name, shown.c_str(), notes.c_str());
    }
    return FinishStdout();
}

// Writes the record in the chosen layout; the bytes the door never reads are 0.
int WriteRecord(const DropRecord& record)
{
    std::string bytes(Request.Layout->RecordSize, '\0');
    DropEncode(record, *Request.Layout, reinterpret_cast<uint8_t*>(bytes.data()));
    std::string why;
    if (!WriteWholeFile(Request.Output, bytes, &why))
        return Fail(kExitOutput, why);
    return kExitOk;
}

// make -o FILE: a record from the field options, the rest defaults.
int Make()
{
    if (!Request.Operands.empty())
        return UsageFail("make takes no operand: \"" + Request.Operands[0] + "\"");
    if (Request.Output.empty())
        return UsageFail("make needs -o FILE");
    DropRecord record;
    record.ParkRow = kDefaultParkRow;
    record.ComPort = 1;
    record.LocalMode = 1;
    for (const auto& [field, value] : Request.Values) {
        std::string option = "--" + FieldOption(*field);
        if (field->Kind == FieldKind::Text) {
            std::string cp437, why;
            if (!Utf8ToCp437(value, &cp437, &why))
                return UsageFail(option + ": " + why);
            size_t room = FieldRoom(*Request.Layout, *field);
            if (cp437.size() > room)
                return UsageFail(option + ": " + std::to_string(cp437.size()) + " characters, more than the " +
                                 std::to_string(room) + " that " + field->Name + " holds in the " + Request.Layout->Name +
                                 " record");
            FieldText(record, *field) = cp437;
            continue;
        }
        int64_t number = 0;
        if (int code = FieldOptionNumber(*field, value, &number); code != kExitOk)
            return code;
        SetFieldNumber(record, *field, number);
    }
    return WriteRecord(record);
}

// from-host FILE -o OUT: the record converted from a host's drop file, or
// from the richest one in a node's directory (from-doorsys is its old name).
int FromHost()
{
    std::string command = Request.Command;
    if (Request.Operands.size() != 1)
        return UsageFail(command + " takes one drop file or directory");
    if (Request.Output.empty())
        return UsageFail(command + " needs -o FILE");
    HostReadOptions options;
    options.Utf8 = Request.Utf8;
    for (const auto& [field, value] : Request.Values) {
        if (field != &DropFieldOf(&DropRecord::ParkRow))
            return UsageFail("--" + FieldOption(*field) + " is not for " + command + " (only --park-row)");
        int64_t number = 0;
        if (int code = FieldOptionNumber(*field, value, &number); code != kExitOk)
            return code;
        options.ParkRow = static_cast<uint8_t>(number);
    }
    const std::string& path = Request.Operands[0];
    struct stat st {};
    bool directory = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (directory && Request.Format != HostFormat::Auto)
        return UsageFail("--format names a file's format, not a directory's");
    HostDrop drop;
    HostDropError error;
    bool read = directory ? HostDropReadDirectory(path, 0, *Request.Layout, &drop, &error, options)
                          : HostDropRead(path, Request.Format, *Request.Layout, &drop, &error, options);
    if (!read)
        return Fail(error.Unreadable ? kExitInput : kExitRefused, HostDropErrorText(error) + "; nothing written");
    // The host's own file is never written over: -o naming it is a slip of
    // the command line.
    for (const std::string& source : drop.Sources)
        if (SameFile(Request.Output, source))
            return UsageFail("-o " + Request.Output + " names " + source +
                             ", the drop file read: the host's file is never written over; nothing written");
    if (!drop.Chosen.empty())
        std::fprintf(stderr, "%s: %s\n", kTool.c_str(), SafeMessage(drop.Chosen).c_str());
    for (const std::string& note : drop.Notes)
        std::fprintf(stderr, "%s: %s\n", kTool.c_str(), SafeMessage(drop.Path + ": " + note).c_str());
    return WriteRecord(drop.Record);
}

// Splits the command line into Request. Returns kExitOk, or the exit code of a
// usage error after reporting it.
int ParseArguments(int argc, char** argv)
{
    bool optionsDone = false;
    bool fromHost = std::string_view(Request.Command) == "from-host" || std::string_view(Request.Command) == "from-doorsys";
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (optionsDone || arg.size() < 2 || arg[0] != '-') {
            Request.Operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsDone = true;
            continue;
        }
        CommandOption option = CommandOptionSplit(arg);
        const std::string& name = option.Name;
        const std::string& value = option.Value;
        bool inlineValue = option.Inline;
        auto takeValue = [&]() { return CommandOptionValue(option, argc, argv, &i); };
        if (name == "--short" || name == "--long") {
            if (inlineValue)
                return UsageFail(name + " takes no value");
            Request.Layout = name == "--short" ? &kShortLayout : &kLongLayout;
        } else if (name == "--utf8" && fromHost) {
            if (inlineValue)
                return UsageFail(name + " takes no value");
            Request.Utf8 = true;
        } else if (name == "--format" && fromHost) {
            if (!takeValue())
                return UsageFail(name + " needs a FORMAT");
            if (!HostFormatByOption(value, &Request.Format))
                return UsageFail("--format: \"" + value + "\" is not doorsys, door32, chain, dorinfo or klsdoor");
        } else if (name == "-o" || name == "--output") {
            if (!takeValue())
                return UsageFail(name + " needs a FILE");
            if (value.empty())
                return UsageFail(name + " needs a FILE, not an empty name");
            Request.Output = value;
        } else if (const DropField* field = name.compare(0, 2, "--") == 0 ? DropFieldByOption(name.substr(2)) : nullptr;
                   field != nullptr && std::string_view(Request.Command) != "show") {
            if (!takeValue())
                return UsageFail(name + " needs a value");
            Request.Values.emplace_back(field, value);
        } else {
            return UsageFail("unknown option for " + std::string(Request.Command) + ": " + arg);
        }
    }
    return kExitOk;
}

} // namespace

// Picks the command; every path out returns one of the kExit codes.
int main(int argc, char** argv)
{
    // Past the file-size limit a write fails with EFBIG, which is reported
    // and cleaned up like any other failed write, instead of killing the run.
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    if (argc < 2) {
        std::fputs(Usage().c_str(), stderr);
        return kExitUsage;
    }
    std::string command = argv[1];
    for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            std::fputs(Usage().c_str(), stdout);
            return FinishStdout();
        }
    }
    if (command == "--version" || command == "-V") {
        std::printf("%s %s\n", kTool.c_str(), STATDOOR_VERSION);
        return FinishStdout();
    }
    if (command != "show" && command != "make" && command != "from-host" && command != "from-doorsys")
        return UsageFail("unknown command: " + command);
    Request.Command = argv[1];
    if (int code = ParseArguments(argc, argv); code != kExitOk)
        return code;
    if (command == "show")
        return Show();
    if (command == "make")
        return Make();
    return FromHost();
}
