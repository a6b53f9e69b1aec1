// DOOR.SYS to drop record: which form a file has (the 52-line one, the one
// without line 5, the original 31-line one) and the COM port of line 1; the
// line table is kDoorSysLines.
#include "tools/doorsys.h"

#include <cctype>

#include "tools/drop_text.h"
#include "tools/host_file.h"

namespace {

// Lines of the forms: line 1 is the COM port, line 5 the DTE rate (a Y/N
// flag for a line locked at 19200 in the original form), lines 6-9 the four
// Y/N switches (screen, printer, page bell, caller alarm).
constexpr int kLineComPort = 1;
constexpr int kLineDteRate = 5;
constexpr int kLineFirstSwitch = 6;
constexpr int kLineNode = 4;
constexpr int kFullLines = 52;
constexpr int kOriginalLines = 31;

// True for a Y/N switch line, in either letter case.
bool IsSwitch(const std::string& line)
{
    std::string s = HostTrim(line);
    return s.size() == 1 && (std::toupper(static_cast<unsigned char>(s[0])) == 'Y' ||
                             std::toupper(static_cast<unsigned char>(s[0])) == 'N');
}

// Which form the file has: *leftOut is 0 for the full numbering, 5 for the
// form without line 5 (the DTE rate), told by where the run of four Y/N
// switches lies.
bool DoorSysForm(const std::vector<std::string>& lines, int* leftOut, HostFileError* error)
{
    auto switchesFrom = [&](int first) {
        for (int line = first; line < first + 4; ++line)
            if (line > static_cast<int>(lines.size()) || !IsSwitch(lines[line - 1]))
                return false;
        return true;
    };
    bool full = switchesFrom(kLineFirstSwitch);
    bool withoutDte = switchesFrom(kLineFirstSwitch - 1);
    int count = static_cast<int>(lines.size());
    if (full && (!withoutDte || count <= kOriginalLines)) {
        // Lines 5 to 9 all Y/N in a file that ends by line 31: the original
        // form, whose line 5 is the flag for a line locked at 19200.
        *leftOut = 0;
        return true;
    }
    if (withoutDte && !full) {
        *leftOut = kLineDteRate;
        return true;
    }
    if (!full && !withoutDte && count >= kFullLines) {
        *leftOut = 0; // the switches are written some other way; a full-length file settles it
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

bool DoorSysConvert(const std::vector<std::string>& lines, const DropLayout& layout, const HostReadOptions& options,
                    DropRecord* record, HostFileError* error, std::vector<std::string>* notes, int* node)
{
    if (lines.empty()) {
        error->Line = 0;
        error->Reason = "the file is empty";
        return false;
    }
    // Blank lines at the end are fields the host left out: Synchronet pads
    // its original 31-line form with 21 of them.
    size_t filled = lines.size();
    while (filled > 0 && HostTrim(lines[filled - 1]).empty())
        --filled;
    std::vector<std::string> kept(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(filled));
    int leftOut = 0;
    if (!DoorSysForm(kept, &leftOut, error))
        return false;
    if (leftOut != 0)
        notes->push_back("line 5 (DTE rate) is left out: the lines after it are read one earlier");

    HostFileReader reader{kept, layout, options.Utf8, leftOut, error};
    reader.Notes = notes;
    // A file that ends by line 31 is the original form: the time of the last
    // call and the kilobyte totals are not in it.
    if (static_cast<int>(kept.size()) <= HostFileLine(reader, kOriginalLines)) {
        reader.LastLine = kOriginalLines;
        notes->push_back("the original 31-line form: no time of last call nor kilobyte totals (left empty and 0)");
    } else if (filled < lines.size()) {
        // Past the last line written the fields are absent, not refused.
        reader.LastLine = static_cast<int>(filled) + (leftOut != 0 && static_cast<int>(filled) >= leftOut ? 1 : 0);
    }
    if (filled < lines.size())
        notes->push_back("lines " + std::to_string(filled + 1) + " to " + std::to_string(lines.size()) +
                         " are blank: the fields there are absent");
    DropRecord r;
    if (!HostReadComPort(reader, kLineComPort, &r, notes) || !HostReadLines(reader, kDoorSysLines, &r))
        return false;
    r.ParkRow = options.ParkRow;
    if (node) {
        int64_t n = 0;
        std::string nodeText = HostTrim(lines.size() >= kLineNode ? lines[kLineNode - 1] : "");
        *node = ParseNumber(nodeText, 1, 65535, &n) == NumberResult::Ok ? static_cast<int>(n) : 0;
    }
    *record = r;
    return true;
}
