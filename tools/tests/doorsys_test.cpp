// DOOR.SYS conversion: each field from its line, the variant without line 5,
// cut-short files, and values refused with their line instead of wrapped.
#include <gtest/gtest.h>

#include "tools/doorsys.h"
#include "tools/tests/host_fixtures.h"

namespace {

// A full 52-line DOOR.SYS of a remote call on COM2; lines are 1-based.
std::vector<std::string> FullDoorSys()
{
    return {
        "COM2:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y", "Mara Lindqvist",
        "Uppsala", "018 555 55", "018 555 56", "SECRET", "100", "42", "12-21-26", "3480", "58", "GR",
        "24", "N", "1,2,3", "1", "12/31/99", "17", "Z", "12", "87", "0",
        "9999", "01/01/70", "C:\\BBS\\MAIN", "C:\\BBS\\GEN", "Sysop", "mara", "00:00", "Y", "N", "Y",
        "7", "0", "12/20/26", "22:05", "21:34", "0", "0", "3450", "18230", "Tester",
        "3", "10",
    };
}

std::string Join(const std::vector<std::string>& lines, const char* end = "\r\n")
{
    std::string text;
    for (const std::string& line : lines)
        text += line + end;
    return text;
}

DropRecord Expected()
{
    DropRecord r;
    r.UserName = "Mara Lindqvist";
    r.LastTime = "21:34";
    r.LastDate = "12-21-26";
    r.UserLevel = 100;
    r.LogonCount = 42;
    r.Uploads = 12;
    r.Downloads = 87;
    r.ParkRow = 21;
    r.UploadKB = 3450;
    r.DownloadKB = 18230;
    r.ComPort = 2;
    r.MinutesLeft = 58;
    r.LocalMode = 0;
    return r;
}

struct Converted {
    bool Ok;
    DropRecord Record;
    HostFileError Error;
    std::vector<std::string> Notes;
};

Converted Convert(const std::string& text, const DropLayout& layout = kLongLayout, HostReadOptions options = {})
{
    Converted c;
    c.Ok = DoorSysConvert(HostFileLines(text), layout, options, &c.Record, &c.Error, &c.Notes);
    return c;
}

TEST(DoorSysTest, EveryFieldComesFromItsLine)
{
    for (const char* end : {"\r\n", "\n"}) {
        Converted c = Convert(Join(FullDoorSys(), end));
        ASSERT_TRUE(c.Ok) << "line " << c.Error.Line << ": " << c.Error.Reason;
        EXPECT_EQ(DescribeRecord(c.Record), DescribeRecord(Expected())) << "line end " << (end[0] == '\r' ? "CR LF" : "LF");
        EXPECT_TRUE(c.Notes.empty());
    }
}

TEST(DoorSysTest, VariantWithoutLineFiveGivesTheSameRecord)
{
    std::vector<std::string> lines = FullDoorSys();
    lines.erase(lines.begin() + 4);
    Converted c = Convert(Join(lines));
    ASSERT_TRUE(c.Ok) << "line " << c.Error.Line << ": " << c.Error.Reason;
    EXPECT_EQ(DescribeRecord(c.Record), DescribeRecord(Expected()));
    ASSERT_EQ(c.Notes.size(), 1u);
    EXPECT_NE(c.Notes[0].find("line 5"), std::string::npos) << c.Notes[0];

    // A refusal names the line of the file as it is, not of the full form.
    lines[15 - 1 - 1] = "abc";
    c = Convert(Join(lines));
    ASSERT_FALSE(c.Ok);
    EXPECT_EQ(c.Error.Line, 14) << c.Error.Reason;
}

TEST(DoorSysTest, ShortFilesAreReadWhileTheFieldsAreThere)
{
    // The last field read is KB downloaded on line 49; lines 50-52 may be missing.
    std::vector<std::string> lines = FullDoorSys();
    lines.resize(49);
    Converted c = Convert(Join(lines));
    ASSERT_TRUE(c.Ok) << c.Error.Reason;
    EXPECT_EQ(DescribeRecord(c.Record), DescribeRecord(Expected()));

    // The end-of-file mark of a DOS editor ends the text; no line end after the last line.
    c = Convert(Join(FullDoorSys()) + "\x1a" + "garbage");
    EXPECT_TRUE(c.Ok) << c.Error.Reason;
    std::string unterminated = Join(lines);
    unterminated.resize(unterminated.size() - 2);
    c = Convert(unterminated);
    EXPECT_TRUE(c.Ok) << c.Error.Reason;

    struct CutCase { size_t keep; int line; const char* what; };
    const CutCase kCuts[] = {
        {48, 49, "KB downloaded"},
        {44, 45, "time of last call"},
        {32, 45, "time of last call"},
        {27, 28, "uploads"},
        {18, 19, "minutes remaining"},
        {10, 15, "security level"},
    };
    for (const CutCase& cut : kCuts) {
        std::vector<std::string> shorter = FullDoorSys();
        shorter.resize(cut.keep);
        c = Convert(Join(shorter));
        ASSERT_FALSE(c.Ok) << "kept " << cut.keep << " lines";
        EXPECT_EQ(c.Error.Line, cut.line) << "kept " << cut.keep << " lines: " << c.Error.Reason;
        EXPECT_NE(c.Error.Reason.find(cut.what), std::string::npos) << c.Error.Reason;
        EXPECT_NE(c.Error.Reason.find("ends after line " + std::to_string(cut.keep)), std::string::npos)
            << c.Error.Reason;
    }
}

TEST(DoorSysTest, FileEndingByLine31IsTheOriginalForm)
{
    // The original form lacks the time of the last call and the kilobyte
    // totals; the rest comes from the same lines.
    DropRecord expected = Expected();
    expected.LastTime = "";
    expected.UploadKB = 0;
    expected.DownloadKB = 0;
    for (size_t keep : {31u, 29u}) {
        std::vector<std::string> lines = FullDoorSys();
        lines.resize(keep);
        Converted c = Convert(Join(lines));
        ASSERT_TRUE(c.Ok) << keep << " lines: line " << c.Error.Line << ": " << c.Error.Reason;
        EXPECT_EQ(DescribeRecord(c.Record), DescribeRecord(expected)) << keep << " lines";
        ASSERT_EQ(c.Notes.size(), 1u);
        EXPECT_NE(c.Notes[0].find("original 31-line form"), std::string::npos) << c.Notes[0];
    }
    // Its line 5 may be the Y/N flag of a line locked at 19200, so that
    // lines 5 to 9 are all switches; and it may leave out line 5 as well.
    std::vector<std::string> lines = FullDoorSys();
    lines.resize(31);
    lines[4] = "Y";
    Converted c = Convert(Join(lines));
    ASSERT_TRUE(c.Ok) << c.Error.Reason;
    EXPECT_EQ(DescribeRecord(c.Record), DescribeRecord(expected));
    lines.erase(lines.begin() + 4);
    c = Convert(Join(lines));
    ASSERT_TRUE(c.Ok) << c.Error.Reason;
    EXPECT_EQ(DescribeRecord(c.Record), DescribeRecord(expected));
    EXPECT_EQ(c.Notes.size(), 2u);
}

TEST(DoorSysTest, FormThatCannotBeToldApartIsRefused)
{
    struct FormCase { const char* name; std::vector<std::string> lines; };
    std::vector<std::string> noSwitches = FullDoorSys();
    noSwitches.resize(49);
    for (int i = 5; i < 9; ++i)
        noSwitches[i] = "1";
    std::vector<std::string> allSwitches = FullDoorSys();
    allSwitches.erase(allSwitches.begin() + 4);
    allSwitches[8] = "N"; // a user called "N" makes lines 5 to 9 all switches
    const FormCase kForms[] = {
        {"no switches where either form has them", noSwitches},
        {"switches on lines 5 to 9", allSwitches},
        {"four lines", {"COM1:", "2400", "8", "1"}},
    };
    for (const FormCase& form : kForms) {
        Converted c = Convert(Join(form.lines));
        EXPECT_FALSE(c.Ok) << form.name;
        EXPECT_EQ(c.Error.Line, 5) << form.name << ": " << c.Error.Reason;
    }
    Converted empty = Convert("");
    EXPECT_FALSE(empty.Ok);

    // With all 52 lines present the full form is taken whatever the switches say.
    std::vector<std::string> full = FullDoorSys();
    for (int i = 5; i < 9; ++i)
        full[i] = "1";
    Converted c = Convert(Join(full));
    EXPECT_TRUE(c.Ok) << c.Error.Reason;
}

struct ValueCase {
    int line;            // line of the full form to replace
    std::string value;
    int refusedLine;     // 0 = accepted
    std::string reason;  // part of the refusal
};

TEST(DoorSysTest, ValuesThatDoNotFitAreRefusedWithTheirLine)
{
    const ValueCase kCases[] = {
        {15, "65535", 0, ""},
        {15, "lots", 15, "is not a number"},
        {15, "", 15, "is not a number"},
        {19, "-32768", 0, ""},
        {29, "1.5", 29, "is not a number"},
        {48, "2147483647", 0, ""},
        {1, "COM0:", 0, ""},
        {1, "com3", 0, ""},
        {1, "COM256:", 1, "does not fit ComPort"},
        {1, "LOCAL", 1, "is not COMn:"},
        {1, "COM:", 1, "is not COMn:"},
        {10, std::string(93, 'n'), 0, ""},
        {10, std::string(94, 'n'), 10, "more than the 93"},
        {45, "21:34:56", 0, ""},
        {45, "21:34:56.7", 45, "more than the 8"},
        {17, std::string(75, '1'), 0, ""},
        {10, "Bad\x1b[2JName", 10, "control character"},
        {10, "  Padded Name  ", 0, ""},
    };
    for (const ValueCase& v : kCases) {
        std::vector<std::string> lines = FullDoorSys();
        lines[v.line - 1] = v.value;
        Converted c = Convert(Join(lines));
        std::string row = "line " + std::to_string(v.line) + " = \"" + v.value + "\"";
        if (v.refusedLine == 0) {
            EXPECT_TRUE(c.Ok) << row << ": " << c.Error.Reason;
            continue;
        }
        ASSERT_FALSE(c.Ok) << row << " accepted: " << DescribeRecord(c.Record);
        EXPECT_EQ(c.Error.Line, v.refusedLine) << row;
        EXPECT_NE(c.Error.Reason.find(v.reason), std::string::npos) << row << ": " << c.Error.Reason;
    }
}

// A figure beyond its field's range is clamped to it, with a note: a
// long-time caller's 70000 downloads show as 65535, not as no screen.
TEST(DoorSysTest, FiguresBeyondTheirFieldAreClampedWithANote)
{
    const struct {
        int line;
        std::string value;
        DropMember field;
        int64_t shown;
        std::string note;
    } kCases[] = {
        {15, "65536", &DropRecord::UserLevel, 65535,
         "line 15: security level: 65536 does not fit UserLevel, a word (0 to 65535): shown as 65535"},
        {15, "-1", &DropRecord::UserLevel, 0, "line 15: security level: -1 does not fit UserLevel"},
        {16, "70000", &DropRecord::LogonCount, 65535, "line 16: times on: 70000 does not fit LogonCount"},
        {19, "32768", &DropRecord::MinutesLeft, 32767, "does not fit MinutesLeft, an integer (-32768 to 32767): shown as 32767"},
        {28, "65536", &DropRecord::Uploads, 65535, "line 28: uploads: 65536 does not fit Uploads"},
        {29, "70000", &DropRecord::Downloads, 65535, "line 29: downloads: 70000 does not fit Downloads"},
        {48, "2147483648", &DropRecord::UploadKB, 2147483647, "does not fit UploadKB"},
        {49, "-2147483649", &DropRecord::DownloadKB, -2147483648LL, "shown as -2147483648"},
    };
    for (const auto& v : kCases) {
        std::vector<std::string> lines = FullDoorSys();
        lines[v.line - 1] = v.value;
        Converted c = Convert(Join(lines));
        std::string row = "line " + std::to_string(v.line) + " = \"" + v.value + "\"";
        ASSERT_TRUE(c.Ok) << row << ": " << c.Error.Reason;
        EXPECT_EQ(FieldNumber(c.Record, DropFieldOf(v.field)), v.shown) << row;
        ASSERT_EQ(c.Notes.size(), 1u) << row;
        EXPECT_NE(c.Notes[0].find(v.note), std::string::npos) << row << ": " << c.Notes[0];
        // The other figures stay as the file has them.
        DropRecord expected = Expected();
        SetFieldNumber(expected, DropFieldOf(v.field), v.shown);
        EXPECT_EQ(DescribeRecord(c.Record), DescribeRecord(expected)) << row;
    }
}

// Blank lines at the end are fields the host left out: Synchronet writes
// its original 31-line form padded with 21 blank lines to 52.
TEST(DoorSysTest, TrailingBlankLinesAreAbsentFields)
{
    std::vector<std::string> lines = FullDoorSys();
    lines.resize(31);
    std::vector<std::string> padded = lines;
    padded.resize(52, "");
    padded[40] = "   "; // blanks, as some hosts pad
    Converted original = Convert(Join(lines));
    Converted c = Convert(Join(padded));
    ASSERT_TRUE(c.Ok) << "line " << c.Error.Line << ": " << c.Error.Reason;
    EXPECT_EQ(DescribeRecord(c.Record), DescribeRecord(original.Record));
    std::string notes;
    for (const std::string& note : c.Notes)
        notes += note + "\n";
    EXPECT_NE(notes.find("the original 31-line form"), std::string::npos) << notes;
    EXPECT_NE(notes.find("lines 32 to 52 are blank: the fields there are absent"), std::string::npos) << notes;

    // A 52-line file whose kilobyte lines are left blank at its end.
    std::vector<std::string> full = FullDoorSys();
    for (size_t i = 47; i < full.size(); ++i)
        full[i] = "";
    Converted noKb = Convert(Join(full));
    ASSERT_TRUE(noKb.Ok) << "line " << noKb.Error.Line << ": " << noKb.Error.Reason;
    DropRecord expected = Expected();
    expected.UploadKB = 0;
    expected.DownloadKB = 0;
    EXPECT_EQ(DescribeRecord(noKb.Record), DescribeRecord(expected));

    // A blank line with lines after it is no absent field: still refused.
    full = FullDoorSys();
    full[47] = "";
    Converted blank = Convert(Join(full));
    EXPECT_FALSE(blank.Ok);
    EXPECT_EQ(blank.Error.Line, 48);
}

TEST(DoorSysTest, ComPortAndLocalCall)
{
    struct PortCase { const char* line1; uint8_t comPort; uint8_t localMode; bool note; };
    const PortCase kPorts[] = {
        {"COM0:", 0, 1, false},
        {"COM1:", 1, 0, false},
        {"COM4:", 4, 0, false},
        {"COM5:", 5, 0, true}, // kept, with a note that the door will use COM1
    };
    for (const PortCase& p : kPorts) {
        std::vector<std::string> lines = FullDoorSys();
        lines[0] = p.line1;
        Converted c = Convert(Join(lines));
        ASSERT_TRUE(c.Ok) << p.line1 << ": " << c.Error.Reason;
        EXPECT_EQ(c.Record.ComPort, p.comPort) << p.line1;
        EXPECT_EQ(c.Record.LocalMode, p.localMode) << p.line1;
        EXPECT_EQ(c.Notes.size(), p.note ? 1u : 0u) << p.line1;
    }
}

TEST(DoorSysTest, LayoutRoomAndOptions)
{
    // LastDate has 255 characters of room in the long record, 75 in the short.
    std::vector<std::string> lines = FullDoorSys();
    lines[16] = std::string(76, '1');
    EXPECT_TRUE(Convert(Join(lines), kLongLayout).Ok);
    Converted c = Convert(Join(lines), kShortLayout);
    ASSERT_FALSE(c.Ok);
    EXPECT_EQ(c.Error.Line, 17);

    // Text is copied byte for byte unless it is declared UTF-8.
    lines = FullDoorSys();
    lines[9] = "J\xC3\xBCrgen";
    HostReadOptions utf8;
    utf8.Utf8 = true;
    utf8.ParkRow = 24;
    c = Convert(Join(lines), kLongLayout, utf8);
    ASSERT_TRUE(c.Ok) << c.Error.Reason;
    EXPECT_EQ(c.Record.UserName, "J\x81rgen");
    EXPECT_EQ(c.Record.ParkRow, 24);
    c = Convert(Join(lines));
    ASSERT_TRUE(c.Ok);
    EXPECT_EQ(c.Record.UserName, "J\xC3\xBCrgen");
    lines[9] = "\xE2\x82\xAC uro";
    c = Convert(Join(lines), kLongLayout, utf8);
    EXPECT_FALSE(c.Ok);
    EXPECT_EQ(c.Error.Line, 10);
}

} // namespace
