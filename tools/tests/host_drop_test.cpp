// Host drop files read through the library: each format and form from its
// fixture, refusals with their file and line, the year cut, how a format is
// told, and which file of a node's directory gives the account and the line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/socket.h>
#include <unistd.h>

#include "tools/host_file.h"
#include "tools/tests/host_fixtures.h"

namespace {

// Each test gets a fresh directory of its own under TMPDIR, or /tmp when that is not set. The
// lookup under test sees what a directory holds, so a file left by another test could change its
// answer.
class HostDropTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("TMPDIR");
        // mkdtemp replaces the six X in place, so Dir must be a writable string; from then on it
        // holds the real name of the directory.
        Dir = std::string(base ? base : "/tmp") + "/statdoor-host-test.XXXXXX";
        ASSERT_NE(mkdtemp(Dir.data()), nullptr);
    }
    // googletest runs this even when an ASSERT has ended the test body early, so a failed test
    // leaves no directory behind.
    void TearDown() override { std::system(("rm -rf '" + Dir + "'").c_str()); }

    // Puts the lines into the test's directory under the given name and returns the full path. An
    // existing file of that name is overwritten.
    std::string Write(const std::string& name, const std::vector<std::string>& lines)
    {
        std::string path = Dir + "/" + name;
        // Binary mode keeps the line ends as FixtureText made them. The temporary stream closes at
        // the end of this statement, so the file is complete before its path is handed to the
        // reader.
        std::ofstream(path, std::ios::binary) << FixtureText(lines);
        return path;
    }
    std::string Dir;
};

// The comparison is by exact letter case on purpose: chain.txt and CHAIN.TXT are two fixtures with
// different lines, as are door.sys and DOOR.SYS.
const HostFixture& Fixture(const char* name)
{
    for (const HostFixture& f : HostFixtures())
        if (std::string(f.Name) == name)
            return f;
    // A misspelt name in a test table lands here; the exception fails the test that asked instead
    // of letting it go on with some other fixture.
    throw "no such fixture";
}

TEST_F(HostDropTest, EachFormatGivesItsFieldsFromItsLines)
{
    for (const HostFixture& f : HostFixtures()) {
        std::string path = Write(f.Name, f.Lines);
        // Declared inside the loop so that nothing read from the previous format can stand in for
        // a field this one fails to set.
        HostDrop drop;
        HostDropError error;
        ASSERT_TRUE(HostDropRead(path, HostFormat::Auto, kLongLayout, &drop, &error)) << HostDropErrorText(error);
        EXPECT_EQ(drop.Format, f.Format) << f.Name;
        EXPECT_EQ(DescribeRecord(drop.Record), DescribeRecord(f.Expected)) << f.Name;
        EXPECT_EQ(drop.Caller.Known, f.Caller.Known) << f.Name;
        EXPECT_EQ(drop.Caller.CommType, f.Caller.CommType) << f.Name;
        EXPECT_EQ(drop.Caller.Handle, f.Caller.Handle) << f.Name;
        EXPECT_EQ(drop.Caller.Node, f.Caller.Node) << f.Name;
        // Fixture names may differ in letter case alone and files are found in any case, so each
        // file is removed to leave the next one alone in the directory.
        unlink(path.c_str());
    }
}

TEST_F(HostDropTest, NamesAreFoundInAnyLetterCase)
{
    // The host wrote door32.sys; the sysop's line names DOOR32.SYS.
    Write("door32.sys", Fixture("door32.sys").Lines);
    HostDrop drop;
    HostDropError error;
    ASSERT_TRUE(HostDropRead(Dir + "/DOOR32.SYS", HostFormat::Auto, kLongLayout, &drop, &error))
        << HostDropErrorText(error);
    // The path reported is the name as it is on disk, not the spelling that was asked for.
    EXPECT_EQ(drop.Path, Dir + "/door32.sys");
    EXPECT_EQ(drop.Caller.Handle, 7);
}

// The drop files real hosts wrote (tests/fixtures/hosts, with its README):
// each gives the figures of the host's user record that it carries.
TEST(RealHostFiles, GiveTheHostsUserRecord)
{
    // The expected values follow what each file carries: the DOOR32.SYS rows have empty last-call
    // fields and zero totals. Times in seconds become whole minutes by dropping the rest: 2994.00
    // / 60 is 49.9, so the chain.txt row expects 49, not 50.
    const struct {
        const char* path;
        DropRecord expected;
        HostCaller caller;
        const char* note; // among the reading's notes; "" for none
    } kFiles[] = {
        // WWIV: comm type 0 on the caller's socket, line 9 in seconds.
        {"wwiv/door32.sys", FixtureRecord("John Caller", "", "", 50, 0, 0, 0, 0, 0, 0, 48, 1),
         FixtureCaller(true, 0, 4, 1), "line 9 read as seconds, as WWIV (line 4) writes it: 2880 s, 48 minutes"},
        // WWIV's chain.txt: no line 20, 2994.00 seconds left when it was written.
        {"wwiv/chain.txt", FixtureRecord("John Caller", "", "12/24/26", 50, 0, 37, 215, 18450, 96312, 1, 49, 0),
         FixtureCaller(false, 1, -1, 0), ""},
        {"wwiv/door.sys", FixtureRecord("John Caller", "00:01", "12/24/26", 50, 145, 37, 215, 18450, 96312, 1, 48, 0),
         FixtureCaller(false, 1, -1, 1), ""},
        {"synchronet/DOOR.SYS",
         FixtureRecord("Ramona Keel", "21:37", "12/19/26", 60, 148, 23, 211, 3375, 5371093, 1, 374, 0),
         FixtureCaller(false, 1, -1, 1), ""},
        {"synchronet/DOOR32.SYS", FixtureRecord("Ramona Keel", "", "", 60, 0, 0, 0, 0, 0, 1, 374, 0),
         FixtureCaller(true, 2, 17, 1), ""},
        {"enigma/DOOR.SYS", FixtureRecord("Jane Q Caller", "06:48", "12/24/26", 30, 5, 0, 0, 5120, 1205, 1, 256, 0),
         FixtureCaller(false, 1, -1, 1), ""},
        // ENiGMA: handle -1, no line named.
        {"enigma/door32.sys", FixtureRecord("Jane Q Caller", "", "", 30, 0, 0, 0, 0, 0, 1, 546, 0),
         FixtureCaller(true, 2, -1, 1), ""},
    };
    for (const auto& f : kFiles) {
        // These files are read in place from the source tree and not copied, so unlike the loops
        // over Fixture lines this one must not unlink them.
        std::string path = std::string(STATDOOR_SOURCE_DIR) + "/tests/fixtures/hosts/" + f.path;
        HostDrop drop;
        HostDropError error;
        ASSERT_TRUE(HostDropRead(path, HostFormat::Auto, kLongLayout, &drop, &error)) << HostDropErrorText(error);
        EXPECT_EQ(DescribeRecord(drop.Record), DescribeRecord(f.expected)) << f.path;
        EXPECT_EQ(drop.Caller.Known, f.caller.Known) << f.path;
        // Reading alone leaves comm type 0 as the file has it, even with a handle beside it as in
        // the first row. Turning such a call into a socket call is the separate step
        // HostCallerSocket.
        EXPECT_EQ(drop.Caller.CommType, f.caller.CommType) << f.path;
        EXPECT_EQ(drop.Caller.Handle, f.caller.Handle) << f.path;
        EXPECT_EQ(drop.Caller.Node, f.caller.Node) << f.path;
        std::string notes;
        for (const std::string& note : drop.Notes)
            notes += note + "\n";
        // A named note only has to be among the notes, while an empty one demands that there are
        // no notes at all. A new note from the reader therefore fails the rows with "" first.
        if (*f.note)
            EXPECT_NE(notes.find(f.note), std::string::npos) << f.path << ": " << notes;
        else
            EXPECT_EQ(notes, "") << f.path;
    }
}

// A DOOR32.SYS that says comm type 0 while its handle is a connected socket
// names the caller's socket; any other handle leaves a local call.
TEST(HostCallerSocketTest, OnlyAConnectedSocketOverridesCommTypeZero)
{
    // These descriptors give one case for each way a handle can fall short: a pipe is open but no
    // socket, a new socket has no peer, and a closed number refers to nothing. Only an end of the
    // socketpair passes.
    int pair[2], pipeEnds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    int unconnected = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Makes a number that was valid a moment ago and is now closed. It has to come after the other
    // descriptors are opened, since the system hands out the lowest free number and a later open
    // would bring this one back to life.
    int closed = dup(pipeEnds[0]);
    close(closed);
    // The last row has a connected socket too, but its comm type is 2 already: there is nothing to
    // override, so the call returns false and adds no note.
    const struct {
        const char* what;
        int commType;
        int handle;
        bool overridden;
    } kCases[] = {
        {"a connected socket", 0, pair[1], true},
        {"a pipe", 0, pipeEnds[0], false},
        {"a socket connected to nothing", 0, unconnected, false},
        {"a closed descriptor", 0, closed, false},
        {"no handle", 0, -1, false},
        {"comm type 2 already", 2, pair[1], false},
    };
    for (const auto& c : kCases) {
        HostDrop drop;
        drop.Format = HostFormat::Door32Sys;
        drop.Caller = FixtureCaller(true, c.commType, c.handle, 1);
        // Keeps the hand-made record consistent with its comm type, since no file is read here:
        // type 0 is a local call, 1 in LocalMode, and type 2 a remote one, 0.
        drop.Record.LocalMode = c.commType == 0 ? 1 : 0;
        EXPECT_EQ(HostCallerSocket(&drop), c.overridden) << c.what;
        // The condition groups as (overridden or already 2) ? 2 : 0. The override changes the comm
        // type and LocalMode together; the refused handles must leave both as they were.
        EXPECT_EQ(drop.Caller.CommType, c.overridden || c.commType == 2 ? 2 : 0) << c.what;
        EXPECT_EQ(drop.Record.LocalMode, c.overridden || c.commType == 2 ? 0 : 1) << c.what;
        EXPECT_EQ(drop.Notes.size(), c.overridden ? 1u : 0u) << c.what;
        if (c.overridden) {
            EXPECT_NE(drop.Notes[0].find("comm type 0 (local) on line 1 overridden: handle " +
                                         std::to_string(c.handle) + " on line 2 is a connected socket"),
                      std::string::npos)
                << drop.Notes[0];
        }
    }
    // The number in `closed` is left out because it is no longer this test's: closing it again
    // could hit a descriptor opened since.
    for (int fd : {pair[0], pair[1], pipeEnds[0], pipeEnds[1], unconnected})
        close(fd);
}

struct Refusal {
    const char* fixture;
    int line;            // 1-based line of the fixture to replace; 0 = cut the file to `keep` lines
    std::string value;
    int refusedLine;
    const char* reason;
    size_t keep = 0;
};

TEST_F(HostDropTest, ValuesThatDoNotFitAreRefusedWithFileAndLine)
{
    // The lengths are chosen around the room of a field: 94 characters are one more than
    // UserName's 93. In the last row 72 digits and "/2026" make 77, two more than the 75 of
    // LastDate in the short layout. The 90-letter last name plus the 5 characters before it gives
    // 95.
    const Refusal kRefusals[] = {
        {"door32.sys", 1, "3", 1, "is not 0 (local), 1 (serial) or 2 (telnet)"},
        {"door32.sys", 2, "sock", 2, "comm handle: \"sock\" is not a descriptor number"},
        {"door32.sys", 2, "-2", 2, "is not a descriptor number (0 or more, or -1 for none)"},
        {"door32.sys", 6, std::string(94, 'n'), 6, "more than the 93 that UserName holds"},
        {"door32.sys", 11, "three", 11, "node: \"three\" is not a node number"},
        {"door32.sys", 0, "", 9, "minutes left: missing, the file ends after line 8", 8},
        {"CHAIN.TXT", 16, "lots", 16, "seconds left: \"lots\" is not a number"},
        {"CHAIN.TXT", 16, "3600.5x", 16, "is not a number"},
        {"CHAIN.TXT", 15, "2", 15, "is not 1 (remote) or 0 (local)"},
        {"CHAIN.TXT", 31, "", 30, "cannot tell the lines apart"},
        {"chain.txt", 21, "COM1", 21, "COM port: \"COM1\" is not a port number"},
        {"DORINFO1.DEF", 4, "LOCAL", 4, "is not COMn"},
        // First and last name are one name, refused at its first line.
        {"DORINFO1.DEF", 8, std::string(90, 'l'), 7, "95 characters, more than the 93"},
        {"DORINFO1.DEF", 8, "Can\x1bseco", 8, "character 4 is a control character"},
        {"DORINFO1.DEF", 0, "", 12, "minutes left: missing, the file ends after line 11", 11},
        {"DOOR.SYS", 17, std::string(72, '1') + "/2026", 17, "77 characters, more than the 75"},
    };
    for (const Refusal& r : kRefusals) {
        std::vector<std::string> lines = Fixture(r.fixture).Lines;
        if (r.line == 0)
            lines.resize(r.keep);
        else
            lines[r.line - 1] = r.value;
        std::string path = Write(r.fixture, lines);
        std::string row = std::string(r.fixture) + " line " + std::to_string(r.line) + " = \"" + r.value + "\"";
        HostDrop drop;
        // A marker to show that a refused read leaves the caller's result alone; it must still be
        // there afterwards.
        drop.Path = "untouched";
        HostDropError error;
        // The short layout matters for the last row: LastDate has far more room in the long one,
        // where 77 characters would fit.
        ASSERT_FALSE(HostDropRead(path, HostFormat::Auto, kShortLayout, &drop, &error))
            << row << " accepted: " << DescribeRecord(drop.Record);
        EXPECT_EQ(drop.Path, "untouched") << row;
        // Tells a file that was read but refused from one that could not be read, so a wrong path
        // in the test cannot pass as a refusal.
        EXPECT_FALSE(error.Unreadable) << row;
        std::string text = HostDropErrorText(error);
        std::string where = path + ": line " + std::to_string(r.refusedLine) + ": ";
        // Compares from position 0, so the message has to begin with the path and line, not merely
        // mention them somewhere.
        EXPECT_EQ(text.compare(0, where.size(), where), 0) << row << ": " << text;
        EXPECT_NE(text.find(r.reason), std::string::npos) << row << ": " << text;
        unlink(path.c_str());
    }
}

// A figure beyond its field's range, in every format, is clamped to the
// range and noted with its line.
TEST_F(HostDropTest, FiguresBeyondTheirFieldAreClampedWithTheirLine)
{
    // `value` goes into the file and `shown` is what the record must hold. For CHAIN.TXT the range
    // is checked after the change to minutes: 1966140 / 60 is 32769, two over 32767, so 32767 is
    // shown though the file's own figure was in seconds.
    const struct {
        const char* fixture;
        int line;
        std::string value;
        // The member the line ends up in. DropFieldOf turns it into the field that SetFieldNumber
        // changes, so one loop can serve fields of different kinds.
        DropMember field;
        int64_t shown;
        std::string note;
    } kCases[] = {
        {"door32.sys", 8, "70000", &DropRecord::UserLevel, 65535,
         "line 8: security level: 70000 does not fit UserLevel, a word (0 to 65535): shown as 65535"},
        {"door32.sys", 9, "32768", &DropRecord::MinutesLeft, 32767, "does not fit MinutesLeft"},
        // The kind once read "a integer".
        {"door32.sys", 9, "-32769", &DropRecord::MinutesLeft, -32768,
         "does not fit MinutesLeft, an integer (-32768 to 32767): shown as -32768"},
        {"CHAIN.TXT", 16, "1966140", &DropRecord::MinutesLeft, 32767,
         "line 16: seconds left: 1966140 does not fit MinutesLeft as minutes"},
        // Without line 20 the uploads stand on line 27 of the file.
        {"chain.txt", 27, "70000", &DropRecord::Uploads, 65535, "line 27: uploads: 70000 does not fit Uploads"},
        {"DORINFO1.DEF", 11, "-5", &DropRecord::UserLevel, 0, "line 11: security level: -5 does not fit UserLevel"},
    };
    for (const auto& c : kCases) {
        std::vector<std::string> lines = Fixture(c.fixture).Lines;
        lines[c.line - 1] = c.value;
        std::string path = Write(c.fixture, lines);
        std::string row = std::string(c.fixture) + " line " + std::to_string(c.line) + " = \"" + c.value + "\"";
        HostDrop drop;
        HostDropError error;
        ASSERT_TRUE(HostDropRead(path, HostFormat::Auto, kShortLayout, &drop, &error))
            << row << ": " << HostDropErrorText(error);
        // Starts from the fixture's full record and changes the one field, so the comparison below
        // also catches a clamp that disturbs a neighbouring field.
        DropRecord expected = Fixture(c.fixture).Expected;
        SetFieldNumber(expected, DropFieldOf(c.field), c.shown);
        EXPECT_EQ(DescribeRecord(drop.Record), DescribeRecord(expected)) << row;
        // The notes are joined before the search because a reading may carry other notes as well;
        // the position of the clamp's note is not tested.
        std::string notes;
        for (const std::string& note : drop.Notes)
            notes += note + "\n";
        EXPECT_NE(notes.find(c.note), std::string::npos) << row << ": " << notes;
        unlink(path.c_str());
    }
}

TEST(HostFileTest, FourDigitYearsBecomeTwo)
{
    // A year is cut only in a date of three parts with exactly four digits at its start or end:
    // 2026-12-22 becomes 26-12-22. Five digits, a date of two parts, an empty string and plain
    // text come back unchanged.
    const std::pair<const char*, const char*> kDates[] = {
        {"12-22-2026", "12-22-26"}, {"10/14/1991", "10/14/91"}, {"1/2/2026", "1/2/26"},
        {"01.02.2026", "01.02.26"}, {"2026-12-22", "26-12-22"}, {"12-22-26", "12-22-26"},
        {"12-22-20266", "12-22-20266"}, {"12-2026", "12-2026"}, {"", ""}, {"N/A", "N/A"},
    };
    for (const auto& [written, kept] : kDates)
        EXPECT_EQ(HostCutYear(written), kept) << written;
}

TEST(HostFormatTest, FormatIsToldFromNameThenContent)
{
    auto text = [](const char* fixture) { return FixtureText(Fixture(fixture).Lines); };
    // A record of the long size, while the loop below asks with the short layout: it must still be
    // told as Klsdoor.
    std::string record(kLongLayout.RecordSize, '\0');
    // Rows with empty bytes show that a known name is enough. Rows named "drop" have a name that
    // tells nothing, so the content decides, and Auto is the answer when neither does. The "Grace"
    // row gives its length, 8, because the zero bytes at its end would otherwise be lost.
    const struct {
        const char* name;
        std::string bytes;
        HostFormat format;
    } kCases[] = {
        {"door.sys", "", HostFormat::DoorSys},
        {"Door32.Sys", "", HostFormat::Door32Sys},
        {"chain.txt", "", HostFormat::ChainTxt},
        {"dorinfo1.def", "", HostFormat::DorInfo},
        {"DORINFOA.DEF", "", HostFormat::DorInfo},
        {"klsdoor.da12", "", HostFormat::Klsdoor},
        {"/node1/DOOR.SYS", text("CHAIN.TXT"), HostFormat::DoorSys}, // the name wins
        {"drop", text("door.sys"), HostFormat::DoorSys},
        {"drop", text("DOOR.SYS"), HostFormat::DoorSys},
        {"drop", text("door32.sys"), HostFormat::Door32Sys},
        {"drop", text("CHAIN.TXT"), HostFormat::ChainTxt},
        {"drop", text("chain.txt"), HostFormat::ChainTxt},
        {"drop", text("DORINFO1.DEF"), HostFormat::DorInfo},
        {"drop", record, HostFormat::Klsdoor},
        {"drop", std::string("\x05Grace\0\0", 8), HostFormat::Klsdoor},
        {"drop", "\x0c" + text("door.sys"), HostFormat::Klsdoor},
        {"drop", text("door.sys") + "\x1a\t", HostFormat::DoorSys},
        {"drop", "hello\r\nworld\r\n", HostFormat::Auto},
        {"drop", std::string(kShortLayout.RecordSize, 'o'), HostFormat::Klsdoor},
        // A DOOR.SYS longer than a short record is still a DOOR.SYS.
        {"drop", text("door.sys") + std::string(kShortLayout.RecordSize, ' '), HostFormat::DoorSys},
        {"DORINFO.DEF", "hello\r\n", HostFormat::Auto},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(HostFormatOf(c.name, c.bytes, kShortLayout), c.format) << c.name << ": " << c.bytes.substr(0, 20);

    // Starts as Auto so that the check after the loop proves the option was written through the
    // pointer; the last option, klsdoor, is what remains. Options match in any letter case, as
    // DOOR32 shows, but a file name is not an option.
    HostFormat format = HostFormat::Auto;
    for (const char* option : {"doorsys", "DOOR32", "chain", "dorinfo", "klsdoor"})
        EXPECT_TRUE(HostFormatByOption(option, &format)) << option;
    EXPECT_EQ(format, HostFormat::Klsdoor);
    EXPECT_FALSE(HostFormatByOption("door.sys", &format));
}

// The time left that LinesNaming gives every file: one host writes one
// figure into all of a call's files.
constexpr int kCallMinutesLeft = 59;

// A fixture's lines with the caller's name set to `name` and the time left
// to kCallMinutesLeft, so that files of several formats are of one call of
// one caller.
std::vector<std::string> LinesNaming(const char* fixture, const std::string& name)
{
    // Works on a copy, because the same fixture is used again with other names and must keep its
    // own lines.
    std::vector<std::string> lines = Fixture(fixture).Lines;
    std::string upper;
    // Upper case sends door.sys and DOOR.SYS to the same branch below. The cast to unsigned char
    // is needed because toupper is undefined for negative values.
    for (const char* c = fixture; *c; ++c)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    const std::string minutes = std::to_string(kCallMinutesLeft);
    // CHAIN.TXT counts the time in seconds and DOOR.SYS has both forms, so 59 minutes is also
    // written as 3540. A whole number of minutes comes back as the same 59 from either.
    const std::string seconds = std::to_string(kCallMinutesLeft * 60);
    if (upper == "DOOR.SYS") {
        lines[9] = name;
        lines[17] = seconds;
        lines[18] = minutes;
    } else if (upper == "DOOR32.SYS") {
        lines[5] = name;
        lines[8] = minutes;
    } else if (upper == "CHAIN.TXT") {
        lines[2] = name;
        lines[15] = seconds;
    } else {
        size_t space = name.find(' ');
        lines[6] = name.substr(0, space);
        lines[7] = space == std::string::npos ? "" : name.substr(space + 1);
        lines[11] = minutes;
    }
    return lines;
}

// A fixture's record as LinesNaming's lines give it.
DropRecord RecordNaming(const char* fixture, const std::string& name)
{
    // Only the name and the time left differ from the fixture, matching what LinesNaming replaces;
    // if that function comes to change another line, this record has to follow.
    DropRecord r = Fixture(fixture).Expected;
    r.UserName = name;
    r.MinutesLeft = kCallMinutesLeft;
    return r;
}

TEST_F(HostDropTest, DirectoryTakesTheRichestFileAndTheLineFromDoor32)
{
    struct DirectoryCase {
        std::vector<const char*> files;
        int node;
        const char* source; // the file the account comes from
        bool lineFromDoor32;
    };
    // Together the rows fix the order in which files give the account: door.sys, then CHAIN.TXT,
    // door32.sys and DORINFO1.DEF. The node number picks between DORINFO files: node 3 takes
    // dorinfo3.def over DORINFO1.DEF, but node 5 still accepts DORINFO1.DEF when it is the only
    // one.
    const DirectoryCase kCases[] = {
        {{"door32.sys", "door.sys"}, 0, "door.sys", true},
        {{"door32.sys", "CHAIN.TXT", "DORINFO1.DEF"}, 0, "CHAIN.TXT", true},
        {{"DORINFO1.DEF", "door32.sys"}, 0, "door32.sys", true},
        {{"door.sys", "chain.txt", "DORINFO1.DEF"}, 0, "door.sys", false},
        {{"dorinfo3.def", "DORINFO1.DEF"}, 3, "dorinfo3.def", false},
        {{"DORINFO1.DEF"}, 5, "DORINFO1.DEF", false},
    };
    const std::string kCaller = "Ada Lovelace";
    for (const DirectoryCase& c : kCases) {
        std::string dir = Dir + "/node";
        // The directory is made anew for each case, since a file left from the case before would
        // be one more candidate.
        std::system(("rm -rf '" + dir + "' && mkdir '" + dir + "'").c_str());
        std::string row;
        for (const char* file : c.files) {
            // The files are written one straight after the other and name the same caller, so they
            // count as one call without setting their times.
            std::ofstream(dir + "/" + file, std::ios::binary) << FixtureText(LinesNaming(file, kCaller));
            row += std::string(" ") + file;
        }
        HostDrop drop;
        HostDropError error;
        ASSERT_TRUE(HostDropReadDirectory(dir, c.node, kLongLayout, &drop, &error)) << row << ": "
                                                                                     << HostDropErrorText(error);
        EXPECT_EQ(drop.Path, dir + "/" + c.source) << row;
        EXPECT_EQ(DescribeRecord(drop.Record), DescribeRecord(RecordNaming(c.source, kCaller))) << row;
        EXPECT_EQ(drop.Caller.Known, c.lineFromDoor32) << row;
        if (c.lineFromDoor32) {
            // These are the values of the door32.sys fixture. They are expected even where the
            // account comes from another file, and node 3 comes from the file although the call
            // passed 0.
            EXPECT_EQ(drop.Caller.CommType, 2) << row;
            EXPECT_EQ(drop.Caller.Handle, 7) << row;
            EXPECT_EQ(drop.Caller.Node, 3) << row;
        }
        EXPECT_NE(drop.Chosen.find(std::string("the account from ") + c.source), std::string::npos) << drop.Chosen;
        // Each file here belongs to the call. Those that are merely poorer than the source must
        // not be reported as passed over.
        EXPECT_EQ(drop.Chosen.find("passed over"), std::string::npos) << drop.Chosen;
    }

    // A refused DOOR32.SYS refuses the directory: its line cannot be guessed.
    std::string dir = Dir + "/node";
    std::system(("rm -rf '" + dir + "' && mkdir '" + dir + "'").c_str());
    std::vector<std::string> bad = LinesNaming("door32.sys", kCaller);
    bad[0] = "9";
    std::ofstream(dir + "/door32.sys", std::ios::binary) << FixtureText(bad);
    std::ofstream(dir + "/door.sys", std::ios::binary) << FixtureText(LinesNaming("door.sys", kCaller));
    HostDrop drop;
    HostDropError error;
    EXPECT_FALSE(HostDropReadDirectory(dir, 0, kLongLayout, &drop, &error));
    std::string where = dir + "/door32.sys: line 1: ";
    EXPECT_EQ(HostDropErrorText(error).compare(0, where.size(), where), 0) << HostDropErrorText(error);
}

// Sets a file's modification time `secondsAgo` seconds back.
void Age(const std::string& path, int secondsAgo)
{
    timespec now {};
    // The wall clock is the one file times are kept in, so the ages set here compare correctly
    // with files written by the test itself.
    clock_gettime(CLOCK_REALTIME, &now);
    now.tv_sec -= secondsAgo;
    // utimensat takes the access time first and the modification time second; both get the same
    // value.
    const timespec times[2] = {now, now};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// A node directory where the host left earlier callers' files: only this
// call's (the newest file and those of the same caller written with it) are
// read together; the others are passed over and named.
TEST_F(HostDropTest, DirectoryNeverMergesAnotherCallersFiles)
{
    struct File {
        const char* fixture;
        std::string caller;
        int secondsAgo;
        // Replaces the security level by a word, so the file is there and has a date but cannot be
        // read as a record.
        bool broken = false; // its security level refused
    };
    struct StaleCase {
        const char* what;
        std::vector<File> files;
        const char* source;  // the account's file
        bool line;           // the line from door32.sys
        std::string caller;  // the account's name
        std::vector<std::string> passedOver; // in Chosen
    };
    // The rows vary age and caller separately: 5 s apart with the same name is one call, 600 s
    // with the same name is not, and 2 s with another name is not either. Ages are counted from
    // the newest file, not from now: 90 s against 1 s is reported as 89 s.
    const StaleCase kCases[] = {
        {"a socket door's DOOR32.SYS beside a stale DOOR.SYS of another caller",
         {{"door32.sys", "Ramona Keel", 0}, {"door.sys", "Earlier Caller", 3600}}, "door32.sys", true, "Ramona Keel",
         {"door.sys (written 3600 s before door32.sys)"}},
        {"the same caller's DOOR.SYS from an earlier call",
         {{"door32.sys", "Ramona Keel", 0}, {"door.sys", "Ramona Keel", 600}}, "door32.sys", true, "Ramona Keel",
         {"door.sys (written 600 s before door32.sys)"}},
        {"another caller's file written within moments",
         {{"door.sys", "Ramona Keel", 0}, {"CHAIN.TXT", "Someone Else", 2}}, "door.sys", false, "Ramona Keel",
         {"CHAIN.TXT (names \"Someone Else\", not \"Ramona Keel\")"}},
        {"the newest file wins over a richer stale one",
         {{"DORINFO1.DEF", "Ramona Keel", 1}, {"door.sys", "Earlier Caller", 90}}, "DORINFO1.DEF", false,
         "Ramona Keel", {"door.sys (written 89 s before DORINFO1.DEF)"}},
        {"this call's files written a few seconds apart",
         {{"door32.sys", "Ramona Keel", 0}, {"door.sys", "Ramona Keel", 5}}, "door.sys", true, "Ramona Keel", {}},
        {"a stale file that is refused is passed over",
         {{"door.sys", "Ramona Keel", 0}, {"CHAIN.TXT", "Earlier Caller", 3600, true}}, "door.sys", false,
         "Ramona Keel", {"CHAIN.TXT (written 3600 s before door.sys, and refused: "}},
        {"this call's poorer file refused is passed over",
         {{"door.sys", "Ramona Keel", 0}, {"CHAIN.TXT", "Ramona Keel", 0, true}}, "door.sys", false, "Ramona Keel",
         {"CHAIN.TXT (refused: "}},
    };
    for (const StaleCase& c : kCases) {
        std::string dir = Dir + "/node";
        std::system(("rm -rf '" + dir + "' && mkdir '" + dir + "'").c_str());
        for (const File& f : c.files) {
            std::vector<std::string> lines = LinesNaming(f.fixture, f.caller);
            if (f.broken)
                lines[std::string(f.fixture) == "door.sys" ? 14 : 10] = "nonsense";
            std::ofstream(dir + "/" + f.fixture, std::ios::binary) << FixtureText(lines);
            // The age is set after the file has been written and closed, because writing sets the
            // modification time to the present.
            Age(dir + "/" + f.fixture, f.secondsAgo);
        }
        HostDrop drop;
        HostDropError error;
        ASSERT_TRUE(HostDropReadDirectory(dir, 0, kLongLayout, &drop, &error)) << c.what << ": "
                                                                                << HostDropErrorText(error);
        EXPECT_EQ(drop.Path, dir + "/" + c.source) << c.what;
        EXPECT_EQ(drop.Record.UserName, c.caller) << c.what;
        EXPECT_EQ(drop.Caller.Known, c.line) << c.what;
        EXPECT_NE(drop.Chosen.find(std::string("the account from ") + c.source), std::string::npos)
            << c.what << ": " << drop.Chosen;
        for (const std::string& passed : c.passedOver) {
            EXPECT_NE(drop.Chosen.find(passed), std::string::npos) << c.what << ": " << drop.Chosen;
        }
        if (c.passedOver.empty()) {
            EXPECT_EQ(drop.Chosen.find("passed over"), std::string::npos) << c.what << ": " << drop.Chosen;
        }
        // What the stale file held is nowhere in the record.
        if (c.source == std::string("door32.sys")) {
            // DOOR32.SYS has no transfer counts or last-call date, so a value taken from the stale
            // DOOR.SYS would show up in this comparison of the whole record.
            EXPECT_EQ(DescribeRecord(drop.Record), DescribeRecord(RecordNaming("door32.sys", c.caller))) << c.what;
        }
    }

    // This call's richest file refused refuses the directory: the poorer
    // one would show less than the host wrote.
    std::string dir = Dir + "/node";
    std::system(("rm -rf '" + dir + "' && mkdir '" + dir + "'").c_str());
    std::vector<std::string> broken = LinesNaming("door.sys", "Ramona Keel");
    broken[14] = "nonsense";
    std::ofstream(dir + "/door.sys", std::ios::binary) << FixtureText(broken);
    std::ofstream(dir + "/DORINFO1.DEF", std::ios::binary) << FixtureText(LinesNaming("DORINFO1.DEF", "Ramona Keel"));
    HostDrop drop;
    HostDropError error;
    EXPECT_FALSE(HostDropReadDirectory(dir, 0, kLongLayout, &drop, &error));
    std::string where = dir + "/door.sys: line 15: ";
    EXPECT_EQ(HostDropErrorText(error).compare(0, where.size(), where), 0) << HostDropErrorText(error);
}

// This call's files as the hosts leave them: names that differ only in
// letter case (WWIV empties a node's directory only at logon and logoff, so
// an earlier door's upper-case DOOR.SYS stays beside WWIV's fresh door.sys),
// and the same caller's previous call moments before, told apart by the
// host's own numbers where both files give them.
TEST_F(HostDropTest, DirectoryTellsThisCallsFilesWhateverTheirCaseAndNumbers)
{
    // Name and fixture are separate here so that two files of one format can lie side by side
    // under names that differ in letter case.
    struct File {
        const char* name;
        const char* fixture; // whose lines, named and timed by LinesNaming
        std::string caller;
        int secondsAgo;
        int logons = -1;  // DOOR.SYS line 16; -1 for the fixture's
        int minutes = -1; // the time left; -1 for LinesNaming's
    };
    struct CallCase {
        const char* what;
        std::vector<File> files;
        const char* source; // the account's file
        // Also says whether the line is known at all: with -1 the loop expects Caller.Known to be
        // false and does not look at the handle.
        int handle;         // the line's, from this call's DOOR32.SYS; -1 for none
        int logons;         // the record's; -1 for the source fixture's
        int minutes;        // the record's
        std::vector<std::string> passedOver; // in Chosen; none when empty
    };
    // Files seconds apart are parted by their numbers: logon 41 against 42, or 59 minutes against
    // 52. One minute of difference, 59 against 58, is taken as rounding and keeps them together.
    // In the DORINFO row 15300 is 255 minutes in seconds, and the account still shows door.sys's
    // 255.
    const CallCase kCases[] = {
        {"WWIV's fresh lower-case files beside an earlier door's DOOR.SYS of another caller",
         {{"DOOR.SYS", "door.sys", "Earlier Caller", 600},
          {"door.sys", "door.sys", "Ramona Keel", 0},
          {"door32.sys", "door32.sys", "Ramona Keel", 0},
          {"chain.txt", "chain.txt", "Ramona Keel", 0}},
         "door.sys", 7, -1, kCallMinutesLeft, {"DOOR.SYS (written 600 s before "}},
        {"an earlier call's upper-case DOOR32.SYS beside this call's door32.sys",
         {{"DOOR32.SYS", "DOOR32.SYS", "Ramona Keel", 900}, {"door32.sys", "door32.sys", "Ramona Keel", 0}},
         "door32.sys", 7, -1, kCallMinutesLeft, {"DOOR32.SYS (written 900 s before door32.sys)"}},
        {"of two names in other cases written together, either is the call's",
         {{"Door.Sys", "door.sys", "Ramona Keel", 0}, {"DOOR.SYS", "door.sys", "Ramona Keel", 0}},
         "DOOR.SYS", -1, -1, kCallMinutesLeft, {}},
        {"the same caller's first call moments before: its DOOR.SYS one logon behind",
         {{"DOOR.SYS", "door.sys", "Ramona Keel", 20, 41}, {"door.sys", "door.sys", "Ramona Keel", 0, 42}},
         "door.sys", -1, 42, kCallMinutesLeft, {"DOOR.SYS (logon count 41, not 42 as in door.sys)"}},
        {"the same caller's first call moments before: its richer door.sys with more time left",
         {{"door.sys", "door.sys", "Ramona Keel", 20, -1, 59}, {"door32.sys", "door32.sys", "Ramona Keel", 0, -1, 52}},
         "door32.sys", 7, 0, 52, {"door.sys (59 minutes left, not 52 as in door32.sys)"}},
        // Hosts fill these two their own way: WWIV's chain.txt counts more
        // time than its door.sys, Envy writes seconds on DORINFO1.DEF's
        // minutes line. They tell no call apart.
        {"one call's chain.txt and dorinfo1.def with times left of their own",
         {{"door.sys", "door.sys", "Ramona Keel", 2, -1, 255},
          {"chain.txt", "chain.txt", "Ramona Keel", 1, -1, 257},
          {"dorinfo1.def", "DORINFO1.DEF", "Ramona Keel", 0, -1, 15300}},
         "door.sys", -1, -1, 255, {}},
        {"one call's files a minute apart in their rounding, nothing else to tell",
         {{"door.sys", "door.sys", "Ramona Keel", 3, -1, 59},
          {"chain.txt", "chain.txt", "Ramona Keel", 2, -1, 58},
          {"door32.sys", "door32.sys", "Ramona Keel", 0, -1, 58}},
         "door.sys", 7, -1, 59, {}},
    };
    for (const CallCase& c : kCases) {
        std::string dir = Dir + "/node";
        std::system(("rm -rf '" + dir + "' && mkdir '" + dir + "'").c_str());
        for (const File& f : c.files) {
            std::vector<std::string> lines = LinesNaming(f.fixture, f.caller);
            std::string upper = f.fixture;
            for (char& ch : upper)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            if (f.logons >= 0)
                lines[15] = std::to_string(f.logons);
            // Overwrites the time that LinesNaming put in, on the same lines it uses for each
            // format, so the two sets of indices have to be changed together.
            if (f.minutes >= 0) {
                const std::string minutes = std::to_string(f.minutes), seconds = std::to_string(f.minutes * 60);
                if (upper == "DOOR.SYS") {
                    lines[17] = seconds;
                    lines[18] = minutes;
                } else if (upper == "DOOR32.SYS") {
                    lines[8] = minutes;
                } else if (upper == "CHAIN.TXT") {
                    lines[15] = seconds;
                } else {
                    lines[11] = minutes;
                }
            }
            // Cases with both DOOR.SYS and door.sys need a file system that tells letter case
            // apart; elsewhere the second write would replace the first file.
            std::ofstream(dir + "/" + f.name, std::ios::binary) << FixtureText(lines);
            Age(dir + "/" + f.name, f.secondsAgo);
        }
        HostDrop drop;
        HostDropError error;
        ASSERT_TRUE(HostDropReadDirectory(dir, 0, kLongLayout, &drop, &error)) << c.what << ": "
                                                                                << HostDropErrorText(error);
        EXPECT_EQ(drop.Path, dir + "/" + c.source) << c.what << ": " << drop.Chosen;
        EXPECT_EQ(drop.Record.UserName, "Ramona Keel") << c.what;
        const char* sourceFixture = "";
        // Finds the fixture behind the expected source by its exact name on disk. A source that is
        // not among the case's files leaves the name empty, and Fixture then throws if the logon
        // count has to be looked up.
        for (const File& f : c.files)
            if (std::string(f.name) == c.source)
                sourceFixture = f.fixture;
        // The row with a door32.sys source expects 0 logons: that format has no such count, so
        // another figure would mean the passed-over door.sys was merged in.
        EXPECT_EQ(drop.Record.LogonCount, c.logons >= 0 ? c.logons : Fixture(sourceFixture).Expected.LogonCount)
            << c.what;
        EXPECT_EQ(drop.Record.MinutesLeft, c.minutes) << c.what;
        EXPECT_EQ(drop.Caller.Known, c.handle >= 0) << c.what;
        if (c.handle >= 0) {
            EXPECT_EQ(drop.Caller.Handle, c.handle) << c.what;
        }
        for (const std::string& passed : c.passedOver) {
            EXPECT_NE(drop.Chosen.find(passed), std::string::npos) << c.what << ": " << drop.Chosen;
        }
        if (c.passedOver.empty()) {
            EXPECT_EQ(drop.Chosen.find("passed over"), std::string::npos) << c.what << ": " << drop.Chosen;
        }
    }
}


} // namespace
