// DOOR.SYS to drop record: which line holds which field, how the variant
// without line 5 is recognised, and the checks that refuse rather than wrap.
#include "tools/doorsys.h"

#include <algorithm>
#include <cctype>

#include "tools/drop_text.h"

namespace {

// Where each field the door needs lies in the full 52-line file. Lines 6-9
// are the four Y/N switches (screen, printer, page bell, caller alarm).
constexpr int kLineComPort = 1;
constexpr int kLineDteRate = 5;
constexpr int kLineFirstSwitch = 6;
constexpr int kLineUserName = 10;
constexpr int kLineSecurity = 15;
constexpr int kLineTimesOn = 16;
constexpr int kLineLastDate = 17;
constexpr int kLineMinutesLeft = 19;
constexpr int kLineUploads = 28;
constexpr int kLineDownloads = 29;
constexpr int kLineLastTime = 45;
constexpr int kLineUploadKB = 48;
constexpr int kLineDownloadKB = 49;
constexpr int kFullLines = 52;

// The fields after line 1, in line order: the line of the full file, the
// name in messages, the record field it fills.
struct DoorSysField {
    int FullLine;
    const char* What;
    const char* Field;
};
constexpr DoorSysField kDoorSysFields[] = {
    {kLineUserName, "user name", "UserName"},
    {kLineSecurity, "security level", "UserLevel"},
    {kLineTimesOn, "times on", "LogonCount"},
    {kLineLastDate, "last date called", "LastDate"},
    {kLineMinutesLeft, "minutes remaining", "MinutesLeft"},
    {kLineUploads, "uploads", "Uploads"},
    {kLineDownloads, "downloads", "Downloads"},
    {kLineLastTime, "time of last call", "LastTime"},
    {kLineUploadKB, "KB uploaded", "UploadKB"},
    {kLineDownloadKB, "KB downloaded", "DownloadKB"},
};

// The file's lines: LF or CR LF ends a line, a DOS end-of-file mark (1Ah)
// ends the text, and a last line without its end still counts.
std::vector<std::string> DoorSysLines(std::string_view text)
{
    size_t eof = text.find('\x1a');
    if (eof != std::string_view::npos)
        text = text.substr(0, eof);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return lines;
}

// The text without blanks and tabs at either end.
std::string Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return std::string(s);
}

// True for a Y/N switch line, in either letter case.
bool IsSwitch(const std::string& line)
{
    std::string s = Trim(line);
    return s.size() == 1 && (std::toupper(static_cast<unsigned char>(s[0])) == 'Y' ||
                             std::toupper(static_cast<unsigned char>(s[0])) == 'N');
}

// What reading the fields needs to know of the file and the run.
struct DoorSysReader {
    const std::vector<std::string>& Lines;
    const DropLayout& Layout;
    const DoorSysOptions& Options;
    int Shift;           // 0 for the full file, -1 when line 5 is left out
    DoorSysError* Error; // filled by the first refusal
};

// The line of the file that holds what the full file has on `fullLine`.
int ReaderLine(const DoorSysReader& reader, int fullLine)
{
    return fullLine + (fullLine > kLineDteRate ? reader.Shift : 0);
}

// Records a refusal of `line`; returns false for the caller to pass on.
bool ReaderFail(DoorSysReader& reader, int line, std::string reason)
{
    reader.Error->Line = line;
    reader.Error->Reason = std::move(reason);
    return false;
}

// The trimmed text of the field the full file has on `fullLine`; false when
// the file ends before it.
bool ReaderGet(DoorSysReader& reader, int fullLine, const char* what, std::string* value)
{
    int line = ReaderLine(reader, fullLine);
    if (line > static_cast<int>(reader.Lines.size()))
        return ReaderFail(reader, line,
                          std::string(what) + ": missing, the file ends after line " +
                              std::to_string(reader.Lines.size()));
    *value = Trim(reader.Lines[line - 1]);
    return true;
}

// A number that must fit the field's type; refused, never wrapped.
bool ReaderNumber(DoorSysReader& reader, int fullLine, const char* what, const DropField& field, int64_t* value)
{
    std::string text;
    if (!ReaderGet(reader, fullLine, what, &text))
        return false;
    int line = ReaderLine(reader, fullLine);
    switch (ParseNumber(text, FieldKindMin(field.Kind), FieldKindMax(field.Kind), value)) {
    case NumberResult::Ok:
        return true;
    case NumberResult::Bad:
        return ReaderFail(reader, line, std::string(what) + ": \"" + ShowText(text) + "\" is not a number");
    case NumberResult::Range:
        return ReaderFail(reader, line,
                          std::string(what) + ": " + text + " does not fit " + field.Name + ", a " +
                              FieldKindText(field.Kind));
    }
    return false;
}

// A text that must fit the field's room in the record and hold no control
// character (the door would send it to the terminals as it is).
bool ReaderText(DoorSysReader& reader, int fullLine, const char* what, const DropField& field, std::string* value)
{
    std::string text;
    if (!ReaderGet(reader, fullLine, what, &text))
        return false;
    int line = ReaderLine(reader, fullLine);
    if (reader.Options.Utf8) {
        std::string why;
        if (!Utf8ToCp437(text, value, &why))
            return ReaderFail(reader, line, std::string(what) + ": " + why);
    } else {
        for (size_t i = 0; i < text.size(); ++i) {
            uint8_t byte = static_cast<uint8_t>(text[i]);
            if (byte < 0x20 || byte == 0x7F)
                return ReaderFail(reader, line,
                                  std::string(what) + ": character " + std::to_string(i + 1) +
                                      " is a control character");
        }
        *value = text;
    }
    size_t room = FieldRoom(reader.Layout, field);
    if (value->size() > room)
        return ReaderFail(reader, line,
                          std::string(what) + ": " + std::to_string(value->size()) + " characters, more than the " +
                              std::to_string(room) + " that " + field.Name + " holds in the " + reader.Layout.Name +
                              " record");
    return true;
}

// Which form the file has: 0 for the full one, -1 for the one without line 5
// (the DTE rate), told by where the run of four Y/N switches lies.
bool DoorSysShift(const std::vector<std::string>& lines, int* shift, DoorSysError* error)
{
    auto switchesFrom = [&](int first) {
        for (int line = first; line < first + 4; ++line)
            if (line > static_cast<int>(lines.size()) || !IsSwitch(lines[line - 1]))
                return false;
        return true;
    };
    bool full = switchesFrom(kLineFirstSwitch);
    bool withoutDte = switchesFrom(kLineFirstSwitch - 1);
    if (full && !withoutDte) {
        *shift = 0;
        return true;
    }
    if (withoutDte && !full) {
        *shift = -1;
        return true;
    }
    if (!full && !withoutDte && static_cast<int>(lines.size()) >= kFullLines) {
        *shift = 0; // the switches are written some other way; a full-length file settles it
        return true;
    }
    error->Line = kLineDteRate;
    if (full)
        error->Reason = "lines 5 to 9 are all Y/N switches: cannot tell whether line 5 (DTE rate) is left out";
    else
        error->Reason = "no Y/N switches on lines 6 to 9 (screen, printer, page bell, caller alarm), nor on lines "
                        "5 to 8 as when line 5 (DTE rate) is left out: cannot tell the lines apart";
    return false;
}

} // namespace

bool DoorSysConvert(std::string_view text, const DropLayout& layout, const DoorSysOptions& options,
                    DropRecord* record, DoorSysError* error, std::vector<std::string>* notes)
{
    std::vector<std::string> lines = DoorSysLines(text);
    if (lines.empty()) {
        error->Line = 0;
        error->Reason = "the file is empty";
        return false;
    }
    int shift = 0;
    if (!DoorSysShift(lines, &shift, error))
        return false;
    if (shift != 0)
        notes->push_back("line 5 (DTE rate) is left out: the lines after it are read one earlier");

    DoorSysReader reader{lines, layout, options, shift, error};
    DropRecord r;

    // Line 1: "COM1:" to "COM4:" for a serial line, "COM0:" for a local call.
    std::string com;
    if (!ReaderGet(reader, kLineComPort, "COM port", &com))
        return false;
    std::string upper = com;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    if (!upper.empty() && upper.back() == ':')
        upper.pop_back();
    int64_t port = 0;
    NumberResult parsed = upper.size() > 3 && upper.compare(0, 3, "COM") == 0
        ? ParseNumber(std::string_view(upper).substr(3), 0, 255, &port)
        : NumberResult::Bad;
    if (parsed == NumberResult::Bad)
        return ReaderFail(reader, kLineComPort, "COM port: \"" + ShowText(com) + "\" is not COMn: (COM0: for a local call)");
    if (parsed == NumberResult::Range)
        return ReaderFail(reader, kLineComPort,
                          "COM port: " + ShowText(com) + " does not fit ComPort, a " + FieldKindText(FieldKind::Byte));
    r.ComPort = static_cast<uint8_t>(port);
    r.LocalMode = port == 0 ? 1 : 0;
    if (port > 4)
        notes->push_back("line 1: " + com + " is not COM1 to COM4: the door will use COM1");

    for (const DoorSysField& f : kDoorSysFields) {
        const DropField& field = DropFieldNamed(f.Field);
        if (field.Kind == FieldKind::Text) {
            if (!ReaderText(reader, f.FullLine, f.What, field, &FieldText(r, field)))
                return false;
            continue;
        }
        int64_t n = 0;
        if (!ReaderNumber(reader, f.FullLine, f.What, field, &n))
            return false;
        SetFieldNumber(r, field, n);
    }
    r.ParkRow = options.ParkRow;
    *record = r;
    return true;
}
