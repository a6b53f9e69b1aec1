// Reading a host's drop file through its format's table, with the checks
// that refuse a value rather than wrap or cut it.
#include "tools/host_file.h"

#include <cctype>

#include "tools/drop_text.h"

namespace {

// A number that must fit the field's kind; refused, never wrapped. Seconds
// become whole minutes, and must fit as minutes.
bool ReadNumber(HostFileReader& reader, const HostLine& row, const DropField& field, int64_t* value)
{
    std::string text;
    if (!HostGet(reader, row.Line, row.What, &text))
        return false;
    // The number is looked up again for messages only: HostGet takes the format's full line
    // number, while a sysop needs the line as counted in the file at hand.
    int line = HostFileLine(reader, row.Line);
    std::string_view whole = text;
    int64_t min = FieldKindMin(field.Kind), max = FieldKindMax(field.Kind);
    const char* as = "";
    // Only a fraction made of digits is dropped, so "3600.00" parses as "3600" and gives 60.
    // "3600." or "3600.5x" is swapped for "x", which no number parse accepts, while the message
    // still quotes the file's own text.
    if (row.Convert == HostConvert::SecondsToMinutes) {
        // Some hosts write the seconds with a fraction ("3600.00").
        size_t point = whole.find('.');
        if (point != std::string_view::npos) {
            std::string_view fraction = whole.substr(point + 1);
            bool digits = !fraction.empty() && fraction.find_first_not_of("0123456789") == std::string_view::npos;
            whole = digits ? whole.substr(0, point) : std::string_view("x");
        }
        // The limits are widened to every count of seconds that still divides down to a minute in
        // range, as integer division truncates toward zero. With a maximum of 255 minutes, 15359
        // seconds passes and gives 255, and 15360 is out of range.
        min = min * 60 - 59;
        max = max * 60 + 59;
        as = " as minutes";
    }
    switch (ParseNumber(whole, min, max, value)) {
    case NumberResult::Ok:
        if (row.Convert == HostConvert::SecondsToMinutes)
            *value /= 60;
        return true;
    case NumberResult::Bad:
        return HostFail(reader, line, std::string(row.What) + ": \"" + ShowText(text) + "\" is not a number");
    // A number out of range does not fail the read: the nearer end of the field's range is stored
    // and, if the reader collects notes, one is added. That end comes from the field itself,
    // already in minutes, so it must not be divided by 60 again.
    case NumberResult::Range: {
        int64_t clamped = whole.substr(0, 1) == "-" ? FieldKindMin(field.Kind) : FieldKindMax(field.Kind);
        if (reader.Notes)
            reader.Notes->push_back("line " + std::to_string(line) + ": " + row.What + ": " + text +
                                    " does not fit " + field.Name + as + ", " + FieldKindText(field.Kind) +
                                    ": shown as " + std::to_string(clamped));
        *value = clamped;
        return true;
    }
    }
    return false;
}

// One line's text as the record keeps it: UTF-8 converted to CP437 when the
// file is UTF-8, else copied; a control character is refused (the door would
// send it to the terminals as it is).
bool CleanText(HostFileReader& reader, int line, const char* what, const std::string& text, std::string* value)
{
    if (reader.Utf8) {
        std::string why;
        if (!Utf8ToCp437(text, value, &why))
            return HostFail(reader, line, std::string(what) + ": " + why);
        return true;
    }
    // Tabs at either end are already gone through HostGet, so a tab found here stands inside the
    // text and is refused. Bytes from 0x80 up pass, which the unsigned cast ensures.
    for (size_t i = 0; i < text.size(); ++i) {
        uint8_t byte = static_cast<uint8_t>(text[i]);
        if (byte < 0x20 || byte == 0x7F)
            return HostFail(reader, line,
                            std::string(what) + ": character " + std::to_string(i + 1) + " is a control character");
    }
    *value = text;
    return true;
}

// A text that must fit the field's room in the record: the row's line, or
// its other line when that is empty, with the joined line after one blank.
bool ReadText(HostFileReader& reader, const HostLine& row, const DropField& field, std::string* value)
{
    int fullLine = row.Line;
    std::string raw, text;
    if (!HostGet(reader, fullLine, row.What, &raw))
        return false;
    // fullLine moves along with the fallback, so a later refusal names the line the text really
    // came from.
    if (raw.empty() && row.OrLine != 0) {
        fullLine = row.OrLine;
        if (!HostGet(reader, fullLine, row.What, &raw))
            return false;
    }
    int line = HostFileLine(reader, fullLine);
    if (!CleanText(reader, line, row.What, raw, &text))
        return false;
    if (row.JoinLine != 0) {
        std::string more;
        if (!HostGet(reader, row.JoinLine, row.What, &raw) ||
            !CleanText(reader, HostFileLine(reader, row.JoinLine), row.What, raw, &more))
            return false;
        // The blank goes in only between two non-empty parts: "JOHN" and "DOE" give "JOHN DOE",
        // while an empty first part gives plain "DOE".
        if (!more.empty())
            text += (text.empty() ? "" : " ") + more;
    }
    // The year is cut before the length check, so "12/31/1999" needs room for 8 characters, not
    // 10. The size measured is also that of the converted text, one byte per CP437 character.
    if (row.Convert == HostConvert::Date)
        text = HostCutYear(text);
    size_t room = FieldRoom(reader.Layout, field);
    if (text.size() > room)
        return HostFail(reader, line,
                        std::string(row.What) + ": " + std::to_string(text.size()) + " characters, more than the " +
                            std::to_string(room) + " that " + field.Name + " holds in the " + reader.Layout.Name +
                            " record");
    *value = std::move(text);
    return true;
}

} // namespace

std::vector<std::string> HostFileLines(std::string_view text)
{
    // Ctrl-Z marks the end of a DOS text file; whatever follows it is dropped.
    size_t eof = text.find('\x1a');
    if (eof != std::string_view::npos)
        text = text.substr(0, eof);
    std::vector<std::string> lines;
    size_t start = 0;
    // A newline ends a line rather than starting another, so "a\r\n\r\nb\r\n" gives "a", "" and
    // "b". Empty lines inside must stay, since fields are found by line number.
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

std::string HostTrim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return std::string(s);
}

int HostFileLine(const HostFileReader& reader, int fullLine)
{
    return reader.LeftOut != 0 && fullLine > reader.LeftOut ? fullLine - 1 : fullLine;
}

bool HostFail(HostFileReader& reader, int line, std::string reason)
{
    // File is not set here, so the caller has to supply it. The constant false lets a reader
    // refuse in a single return statement.
    reader.Error->Line = line;
    reader.Error->Reason = std::move(reason);
    return false;
}

// fullLine must be 1 or more, so optional rows holding 0 are tested before the call. A line that
// exists but is blank succeeds with an empty value; only a line past the end fails.
bool HostGet(HostFileReader& reader, int fullLine, const char* what, std::string* value)
{
    int line = HostFileLine(reader, fullLine);
    if (line > static_cast<int>(reader.Lines.size()))
        return HostFail(reader, line,
                        std::string(what) + ": missing, the file ends after line " +
                            std::to_string(reader.Lines.size()));
    *value = HostTrim(reader.Lines[line - 1]);
    return true;
}

std::string HostCutYear(std::string_view date)
{
    auto fourDigits = [](std::string_view part) {
        return part.size() == 4 && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    std::string out(date);
    size_t first = date.find_first_of("-/.");
    size_t last = date.find_last_of("-/.");
    if (first == std::string_view::npos || first == last)
        return out; // not three parts
    // The two century digits go and the order of the parts stays: "12/31/1999" becomes "12/31/99",
    // and "1999-12-31" becomes "99-12-31". A year already of two digits is left alone.
    if (fourDigits(date.substr(last + 1)))
        out.erase(last + 1, 2);
    else if (fourDigits(date.substr(0, first)))
        out.erase(0, 2);
    return out;
}

bool HostReadComPort(HostFileReader& reader, int fullLine, DropRecord* record, std::vector<std::string>* notes)
{
    std::string com;
    if (!HostGet(reader, fullLine, "COM port", &com))
        return false;
    int line = HostFileLine(reader, fullLine);
    // Matching uses an upper-case copy, so messages can show the port as the file spells it.
    std::string upper = com;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!upper.empty() && upper.back() == ':')
        upper.pop_back();
    int64_t port = 0;
    // A bare "COM" is too short and counts as bad, as does a plain "1".
    NumberResult parsed = upper.size() > 3 && upper.compare(0, 3, "COM") == 0
        ? ParseNumber(std::string_view(upper).substr(3), 0, 255, &port)
        : NumberResult::Bad;
    if (parsed == NumberResult::Bad)
        return HostFail(reader, line, "COM port: \"" + ShowText(com) + "\" is not COMn: or COMn (COM0 is a local call)");
    // Unlike the numbers in ReadNumber, a port out of range is refused instead of clamped:
    // "COM300:" ends the read.
    if (parsed == NumberResult::Range)
        return HostFail(reader, line,
                        "COM port: " + ShowText(com) + " does not fit ComPort, " + FieldKindText(FieldKind::Byte));
    record->ComPort = static_cast<uint8_t>(port);
    // ComPort and LocalMode are set together so they agree: COM0 gives local mode 1, any other
    // port 0.
    record->LocalMode = port == 0 ? 1 : 0;
    if (port > 4)
        notes->push_back("line " + std::to_string(line) + ": " + com + " is not COM1 to COM4: the door will use COM1");
    return true;
}

// Rows are stored as they are read, so a refusal leaves the earlier fields already changed; a
// caller that must keep its record intact should pass a scratch one.
bool HostReadLines(HostFileReader& reader, std::span<const HostLine> table, DropRecord* record)
{
    for (const HostLine& row : table) {
        // LastLine is compared in full line numbers, before any shift for a left-out line. Skipped
        // rows keep what the record held, and since the loop goes on, the table need not be sorted
        // by line.
        if (reader.LastLine != 0 && row.Line > reader.LastLine)
            continue;
        const DropField& field = DropFieldOf(row.Field);
        if (field.Kind == FieldKind::Text) {
            if (!ReadText(reader, row, field, &FieldText(*record, field)))
                return false;
            continue;
        }
        int64_t n = 0;
        if (!ReadNumber(reader, row, field, &n))
            return false;
        SetFieldNumber(*record, field, n);
    }
    return true;
}
