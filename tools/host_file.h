// A host's drop file read line by line through a table per format: which
// line of the file gives which field of the drop record.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/drop_record.h"
#include "app/screen_values.h"

// How a line's text becomes its field's value, beyond the checks every line
// gets.
enum class HostConvert {
    None,
    Date,             // a four-digit year becomes two digits, so the date fits its place
    SecondsToMinutes, // whole minutes of a count of seconds (a fraction such as ".00" allowed)
};

// One line of a host's drop file and the record field it fills. A format is
// one table of these in line order; a column added later takes a default
// member initialiser, so that the tables already written stay as they are.
struct HostLine {
    int Line;         // 1-based line in the format's full form
    const char* What; // what the line holds, for messages
    DropMember Field; // the record field it fills
    HostConvert Convert = HostConvert::None;
    int JoinLine = 0; // a text line whose text follows after one blank (a first name's last name)
    int OrLine = 0;   // the line read instead when `Line` is empty (a real name's alias)
};

// DOOR.SYS, the 52-line form. The original 31-line form is the same up to
// its line 31 and lacks the rows after it.
inline constexpr HostLine kDoorSysLines[] = {
    {10, "user name", &DropRecord::UserName},
    {15, "security level", &DropRecord::UserLevel},
    {16, "times on", &DropRecord::LogonCount},
    {17, "last date called", &DropRecord::LastDate, HostConvert::Date},
    {19, "minutes remaining", &DropRecord::MinutesLeft},
    {28, "uploads", &DropRecord::Uploads},
    {29, "downloads", &DropRecord::Downloads},
    {45, "time of last call", &DropRecord::LastTime},
    {48, "KB uploaded", &DropRecord::UploadKB},
    {49, "KB downloaded", &DropRecord::DownloadKB},
};

// DOOR32.SYS (11 lines); its lines 1, 2 and 11 name the caller's line and
// node, not a record field.
inline constexpr HostLine kDoor32SysLines[] = {
    {.Line = 6, .What = "real name", .Field = &DropRecord::UserName, .OrLine = 7},
    {8, "security level", &DropRecord::UserLevel},
    {9, "minutes left", &DropRecord::MinutesLeft},
};

// DOOR32.SYS as WWIV writes it: line 9 holds seconds, not minutes.
inline constexpr HostLine kDoor32SysWwivLines[] = {
    {.Line = 6, .What = "real name", .Field = &DropRecord::UserName, .OrLine = 7},
    {8, "security level", &DropRecord::UserLevel},
    {9, "seconds left", &DropRecord::MinutesLeft, HostConvert::SecondsToMinutes},
};

// CHAIN.TXT in its documented 31-line form, with two log-file names on lines
// 19 and 20; the hosts that write one name leave line 20 out.
inline constexpr HostLine kChainTxtLines[] = {
    {3, "real name", &DropRecord::UserName},
    {8, "last login date", &DropRecord::LastDate, HostConvert::Date},
    {11, "security level", &DropRecord::UserLevel},
    {16, "seconds left", &DropRecord::MinutesLeft, HostConvert::SecondsToMinutes},
    {27, "KB uploaded", &DropRecord::UploadKB},
    {28, "uploads", &DropRecord::Uploads},
    {29, "KB downloaded", &DropRecord::DownloadKB},
    {30, "downloads", &DropRecord::Downloads},
};

// DORINFOn.DEF (13 lines); line 4, the COM port, is read beside the table.
inline constexpr HostLine kDorInfoLines[] = {
    {.Line = 7, .What = "user name", .Field = &DropRecord::UserName, .JoinLine = 8},
    {11, "security level", &DropRecord::UserLevel},
    {12, "minutes left", &DropRecord::MinutesLeft},
};

// What a read takes beyond the file: the record's ParkRow, which no host
// file gives, whether the file's text is UTF-8 (converted to CP437)
// rather than the DOS hosts' CP437, copied as it is, and whether the
// caller's line is given apart from the files (the launcher's --line), so
// that a node directory's account of what it used names no file for it.
struct HostReadOptions {
    uint8_t ParkRow = kDefaultParkRow;
    bool Utf8 = false;
    bool LineGiven = false;
};

// Why a host's file was refused: the line of the file and what is wrong there.
struct HostFileError {
    int Line = 0; // 1-based line of the file; 0 when no one line is to blame
    std::string Reason;
};

// The file's lines: LF or CR LF ends a line, a DOS end-of-file mark (1Ah)
// ends the text, and a last line without its end still counts.
std::vector<std::string> HostFileLines(std::string_view text);

// The text without blanks and tabs at either end.
std::string HostTrim(std::string_view text);

// What reading a file's lines needs to know of the file and the run.
struct HostFileReader {
    const std::vector<std::string>& Lines;
    const DropLayout& Layout; // text rooms differ between the layouts
    bool Utf8;                // text lines are UTF-8 and become CP437; else copied as they are
    int LeftOut;              // a line of the full form the file leaves out, 0 for none
    HostFileError* Error;     // filled by the first refusal
    int LastLine = 0;         // the form's last line: rows past it are lacking (0 or empty); 0 = none lacking
    std::vector<std::string>* Notes = nullptr; // a figure out of its field's range, clamped
};

// The line of the file that holds what the full form has on `fullLine`.
int HostFileLine(const HostFileReader& reader, int fullLine);

// Records a refusal of `line`; returns false for the caller to pass on.
bool HostFail(HostFileReader& reader, int line, std::string reason);

// The trimmed text the full form has on `fullLine`; false when the file ends
// before it.
bool HostGet(HostFileReader& reader, int fullLine, const char* what, std::string* value);

// The date as the host wrote it, with a four-digit year at either end cut
// to its last two digits ("12-22-2026" gives "12-22-26"); any other text as
// it stands.
std::string HostCutYear(std::string_view date);

// Reads a COM port line, "COM0" to "COM255" with or without a colon in any
// letter case, into record->ComPort and LocalMode (COM0 is a local call); a
// port above 4 adds a note. False with the refusal when it is not one.
bool HostReadComPort(HostFileReader& reader, int fullLine, DropRecord* record, std::vector<std::string>* notes);

// Reads each line of `table` into its field of *record: a number beyond
// its field's range is clamped to it, with a note (a long-time caller's
// 70000 downloads show as 65535, not as no screen at all); a text must fit
// its room in the layout, with no control character; nothing is wrapped or
// cut. Rows past reader.LastLine are left
// as they are. False at the first refusal.
bool HostReadLines(HostFileReader& reader, std::span<const HostLine> table, DropRecord* record);
