// statdoor-drop run as a sysop runs it: exit codes, messages, the files it
// writes, and that a refused or failed run leaves no file behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "app/drop_record.h"
#include "tools/tests/host_fixtures.h"

namespace {

struct ToolResult {
    int ExitCode = -1;
    std::string Stdout;
    std::string Stderr;
};

// Runs the tool with `args`, capturing both output streams. `childSetUp`
// runs in the child before the tool starts (limits, another account).
ToolResult RunTool(const std::vector<std::string>& args, const std::string& cwd = "",
                   void (*childSetUp)() = nullptr)
{
    int out[2], err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    std::vector<std::string> all = {STATDOOR_DROP_BIN};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        if (childSetUp)
            childSetUp();
        execv(STATDOOR_DROP_BIN, argv.data());
        _exit(127);
    }
    int spawned = pid > 0 ? 0 : -1;
    close(out[1]);
    close(err[1]);
    ToolResult result;
    EXPECT_EQ(spawned, 0);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.Stdout, &result.Stderr};
    int open = 2;
    while (open > 0 && poll(fds, 2, 30000) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[4096];
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                sinks[i]->append(buffer, static_cast<size_t>(got));
            }
        }
    }
    int status = 0;
    if (spawned == 0 && waitpid(pid, &status, 0) == pid)
        result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string MakeTempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base ? base : "/tmp") + "/statdoor-drop-test.XXXXXX";
    EXPECT_NE(mkdtemp(pattern.data()), nullptr);
    return pattern;
}

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void Spit(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::set<std::string> Listing(const std::string& dir)
{
    std::set<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = d ? readdir(d) : nullptr)
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            names.insert(e->d_name);
    if (d)
        closedir(d);
    return names;
}

std::string Describe(const ToolResult& r)
{
    return "exit " + std::to_string(r.ExitCode) + "\nstdout: " + r.Stdout + "\nstderr: " + r.Stderr;
}

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override { Dir = MakeTempDir(); }
    void TearDown() override { std::system(("rm -rf '" + Dir + "'").c_str()); }
    std::string Path(const std::string& name) const { return Dir + "/" + name; }
    std::string Dir;
};

TEST_F(ToolTest, MakeWritesWhatTheDoorDecodes)
{
    for (const DropLayout* layout : {&kLongLayout, &kShortLayout}) {
        std::vector<std::string> args = {"make", "-o", Path("KLSDOOR.DA1"),
            "--user-name", "J\xC3\xBCrgen Gr\xC3\xBCn", "--last-time=07:05", "--last-date", "01-02-27",
            "--user-level", "65535", "--logon-count", "1", "--uploads", "0", "--downloads", "9",
            "--park-row", "24", "--upload-kb", "-2147483648", "--download-kb", "2147483647",
            "--com-port", "3", "--minutes-left", "-5", "--local-mode", "0"};
        if (layout == &kShortLayout)
            args.push_back("--short");
        ToolResult r = RunTool(args);
        ASSERT_EQ(r.ExitCode, 0) << layout->Name << "\n" << Describe(r);
        std::string bytes = Slurp(Path("KLSDOOR.DA1"));
        ASSERT_EQ(bytes.size(), layout->RecordSize) << layout->Name;
        DropRecord d = DropDecode(reinterpret_cast<const uint8_t*>(bytes.data()), *layout);
        EXPECT_EQ(d.UserName, "J\x81rgen Gr\x81n") << "text is written in CP437";
        EXPECT_EQ(d.LastTime, "07:05");
        EXPECT_EQ(d.LastDate, "01-02-27");
        EXPECT_EQ(d.UserLevel, 65535);
        EXPECT_EQ(d.LogonCount, 1);
        EXPECT_EQ(d.Uploads, 0);
        EXPECT_EQ(d.Downloads, 9);
        EXPECT_EQ(d.ParkRow, 24);
        EXPECT_EQ(d.UploadKB, INT32_MIN);
        EXPECT_EQ(d.DownloadKB, INT32_MAX);
        EXPECT_EQ(d.ComPort, 3);
        EXPECT_EQ(d.MinutesLeft, -5);
        EXPECT_EQ(d.LocalMode, 0);

        // And show reads the same values back by name.
        std::vector<std::string> showArgs = {"show", Path("KLSDOOR.DA1")};
        if (layout == &kShortLayout)
            showArgs.push_back("--short");
        r = RunTool(showArgs);
        ASSERT_EQ(r.ExitCode, 0) << Describe(r);
        for (const char* line : {"UserName     \"J\xC3\xBCrgen Gr\xC3\xBCn\"\n", "UploadKB     -2147483648\n",
                                 "MinutesLeft  -5\n", "ParkRow      24\n", "LocalMode    0            (remote call)\n",
                                 "ComPort      3            (COM3)\n"})
            EXPECT_NE(r.Stdout.find(line), std::string::npos) << "missing: " << line << "\n" << r.Stdout;
    }
}

TEST_F(ToolTest, MakeDefaultsAreALocalCall)
{
    ToolResult r = RunTool({"make", "-o", Path("d")});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    std::string bytes = Slurp(Path("d"));
    ASSERT_EQ(bytes.size(), kLongLayout.RecordSize);
    DropRecord d = DropDecode(reinterpret_cast<const uint8_t*>(bytes.data()), kLongLayout);
    EXPECT_EQ(d.LocalMode, 1);
    EXPECT_EQ(d.ComPort, 1);
    EXPECT_EQ(d.ParkRow, 21);
    EXPECT_EQ(d.UserName, "");
    EXPECT_EQ(d.UserLevel, 0);
    // Every byte outside the fields is zero.
    size_t nonzero = 0;
    for (char c : bytes)
        nonzero += c != 0;
    EXPECT_EQ(nonzero, 3u);
}

struct BadCase {
    std::vector<std::string> args; // "@" stands for the test's directory
    int exitCode;
    std::string message;            // part of the message on standard error
};

TEST_F(ToolTest, BadInputIsRefusedWithItsExitCodeAndNoFileLeft)
{
    Spit(Path("short.dat"), std::string(1703, '\0'));
    Spit(Path("empty.dat"), "");
    Spit(Path("bad.sys"), "COM1:\r\n");
    mkdir(Path("subdir").c_str(), 0755);
    Spit(Path("locked.dat"), std::string(1704, '\0'));
    chmod(Path("locked.dat").c_str(), 0);
    // Named as a host's drop file but not one: refused, never taken as a
    // record for being a record's size or larger.
    std::string garbage;
    for (uint32_t seed = 1; garbage.size() < 4096;) {
        seed = seed * 1103515245 + 12345;
        garbage += static_cast<char>(seed >> 16);
    }
    mkdir(Path("node").c_str(), 0755);
    Spit(Path("node/DOOR.SYS"), garbage);
    Spit(Path("node/door32.sys"), std::string(kLongLayout.RecordSize, 'x'));
    bool root = geteuid() == 0;
    const BadCase kCases[] = {
        {{}, 2, "usage:"},
        {{"frobnicate"}, 2, "unknown command: frobnicate"},
        {{"show"}, 2, "show takes one FILE"},
        {{"show", "@/short.dat", "@/empty.dat"}, 2, "show takes one FILE"},
        {{"show", "@/short.dat", "--bogus"}, 2, "unknown option for show: --bogus"},
        {{"show", "@/nothere"}, 3, "@/nothere: cannot open: No such file or directory"},
        {{"show", "@/subdir"}, 3, "@/subdir: a directory, not a regular file"},
        {{"show", "@/short.dat"}, 1, "1703 bytes, shorter than one long record (1704 bytes): the door stops with run-time error 100"},
        {{"show", "@/empty.dat", "--short"}, 1, "0 bytes, shorter than one short record (742 bytes)"},
        {{"make"}, 2, "make needs -o FILE"},
        {{"make", "-o"}, 2, "-o needs a FILE"},
        {{"make", "-o", "@/out", "--uploads"}, 2, "--uploads needs a value"},
        {{"make", "-o", "@/out", "--uploads", "65536"}, 2, "--uploads: 65536 does not fit Uploads, a word (0 to 65535)"},
        {{"make", "-o", "@/out", "--minutes-left", "-32769"}, 2, "does not fit MinutesLeft"},
        {{"make", "-o", "@/out", "--local-mode", "256"}, 2, "does not fit LocalMode, a byte"},
        {{"make", "-o", "@/out", "--upload-kb", "2147483648"}, 2, "does not fit UploadKB"},
        {{"make", "-o", "@/out", "--uploads", "12x"}, 2, "--uploads: \"12x\" is not a decimal number"},
        {{"make", "-o", "@/out", "--uploads="}, 2, "is not a decimal number"},
        {{"make", "-o", "@/out", "--user-name", std::string(94, 'x')}, 2, "94 characters, more than the 93"},
        {{"make", "-o", "@/out", "--last-time", "123456789"}, 2, "more than the 8 that LastTime holds"},
        {{"make", "-o", "@/out", "--short", "--last-date", std::string(76, '1')}, 2, "more than the 75"},
        // A length byte counts to 255, though the long record leaves 1039 bytes.
        {{"make", "-o", "@/out", "--last-date", std::string(256, '1')}, 2, "256 characters, more than the 255"},
        // Names and values the sysop typed come back with their controls escaped.
        {{"make", "-o", "@/out", "--user-name", "\xC2\x9B" "2J"}, 2, "character 1 (\\xC2\\x9B) has no CP437 form"},
        {{"fr\x1B[2Job"}, 2, "unknown command: fr\\x1B[2Job"},
        {{"make", "-o", "@/no\x9B" "dir/out"}, 4, "beside @/no\\x9Bdir/out"},
        {{"make", "-o", "@/out", "--user-name", "\xE2\x82\xAC"}, 2, "has no CP437 form"},
        {{"make", "-o", "@/out", "--short=yes"}, 2, "--short takes no value"},
        {{"make", "-o", "@/out", "--utf8"}, 2, "unknown option for make: --utf8"},
        {{"make", "-o", "@/out", "stray"}, 2, "make takes no operand"},
        {{"make", "-o", "@/nodir/out"}, 4, "cannot create a temporary file beside @/nodir/out"},
        {{"make", "-o", "@/subdir"}, 4, "@/subdir is a directory: only a regular file is replaced"},
        {{"from-doorsys", "@/bad.sys"}, 2, "from-doorsys needs -o FILE"},
        {{"from-doorsys", "@/nothere", "-o", "@/out"}, 3, "@/nothere: cannot open"},
        {{"from-doorsys", "@/bad.sys", "-o", "@/out"}, 1, "bad.sys: line 5: "},
        {{"from-doorsys", "@/bad.sys", "-o", "@/out", "--uploads", "3"}, 2, "--uploads is not for from-doorsys"},
        {{"from-doorsys", "@/bad.sys", "-o", "@/out", "--park-row", "300"}, 2, "does not fit ParkRow"},
        {{"from-host", "@/node/DOOR.SYS", "-o", "@/out"}, 1, "@/node/DOOR.SYS: line "},
        {{"from-host", "@/node/door32.sys", "-o", "@/out"}, 1, "@/node/door32.sys: line "},
    };
    std::set<std::string> before = Listing(Dir);
    for (const BadCase& c : kCases) {
        std::vector<std::string> args;
        for (std::string a : c.args) {
            if (a.compare(0, 1, "@") == 0)
                a = Dir + a.substr(1);
            args.push_back(a);
        }
        std::string message = c.message;
        if (size_t at = message.find('@'); at != std::string::npos)
            message.replace(at, 1, Dir);
        ToolResult r = RunTool(args);
        std::string row;
        for (const std::string& a : c.args)
            row += " " + a.substr(0, 40);
        EXPECT_EQ(r.ExitCode, c.exitCode) << "statdoor-drop" << row << "\n" << Describe(r);
        EXPECT_NE(r.Stderr.find(message), std::string::npos) << "statdoor-drop" << row << "\n" << Describe(r);
        EXPECT_EQ(r.Stdout, "") << "statdoor-drop" << row;
        EXPECT_EQ(Listing(Dir), before) << "statdoor-drop" << row << " left a file behind";
    }
    if (!root) {
        ToolResult r = RunTool({"show", Path("locked.dat")});
        EXPECT_EQ(r.ExitCode, 3) << Describe(r);
        EXPECT_NE(r.Stderr.find("Permission denied"), std::string::npos) << Describe(r);
    }
}

TEST_F(ToolTest, RefusedConversionKeepsTheOldFile)
{
    // A host that converts at every call must never be left with half a record.
    std::string old(1704, 'o');
    Spit(Path("KLSDOOR.DA1"), old);
    std::string doorSys;
    for (int line = 1; line <= 52; ++line)
        doorSys += (line == 1 ? "COM1:" : line >= 6 && line <= 9 ? "Y" : line == 15 ? "lots" : "1") + std::string("\r\n");
    Spit(Path("DOOR.SYS"), doorSys);
    ToolResult r = RunTool({"from-doorsys", Path("DOOR.SYS"), "-o", Path("KLSDOOR.DA1")});
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    EXPECT_NE(r.Stderr.find("line 15: security level: \"lots\" is not a number"), std::string::npos) << r.Stderr;
    EXPECT_EQ(Slurp(Path("KLSDOOR.DA1")), old);
    EXPECT_EQ(Listing(Dir), (std::set<std::string>{"DOOR.SYS", "KLSDOOR.DA1"}));

    // A good conversion replaces it whole, readable by others as the umask allows.
    doorSys.replace(doorSys.find("lots"), 4, "20");
    Spit(Path("DOOR.SYS"), doorSys);
    r = RunTool({"from-doorsys", Path("DOOR.SYS"), "-o", "KLSDOOR.DA1", "--short"}, Dir);
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    std::string bytes = Slurp(Path("KLSDOOR.DA1"));
    ASSERT_EQ(bytes.size(), kShortLayout.RecordSize);
    EXPECT_EQ(DropDecode(reinterpret_cast<const uint8_t*>(bytes.data()), kShortLayout).UserLevel, 20);
    EXPECT_EQ(Listing(Dir), (std::set<std::string>{"DOOR.SYS", "KLSDOOR.DA1"}));
    struct stat st {};
    ASSERT_EQ(stat(Path("KLSDOOR.DA1").c_str(), &st), 0);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(ToolTest, FromHostWritesEachHostFilesRecord)
{
    for (const HostFixture& f : HostFixtures()) {
        Spit(Path(f.Name), FixtureText(f.Lines));
        for (const DropLayout* layout : {&kLongLayout, &kShortLayout}) {
            std::vector<std::string> args = {"from-host", Path(f.Name), "-o", Path("KLSDOOR.DA1")};
            if (layout == &kShortLayout)
                args.push_back("--short");
            ToolResult r = RunTool(args);
            ASSERT_EQ(r.ExitCode, 0) << f.Name << "\n" << Describe(r);
            std::string bytes = Slurp(Path("KLSDOOR.DA1"));
            ASSERT_EQ(bytes.size(), layout->RecordSize) << f.Name;
            EXPECT_EQ(DescribeRecord(DropDecode(reinterpret_cast<const uint8_t*>(bytes.data()), *layout)),
                      DescribeRecord(f.Expected))
                << f.Name << " " << layout->Name;
        }
        unlink(Path(f.Name).c_str());
    }

    // The old name converts alike; a file of no telling name takes --format.
    const HostFixture& door32 = HostFixtures()[2];
    Spit(Path("dropfile"), FixtureText(door32.Lines));
    ToolResult r = RunTool({"from-doorsys", Path("dropfile"), "-o", Path("KLSDOOR.DA1"), "--format=door32"});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    std::string bytes = Slurp(Path("KLSDOOR.DA1"));
    EXPECT_EQ(DescribeRecord(DropDecode(reinterpret_cast<const uint8_t*>(bytes.data()), kLongLayout)),
              DescribeRecord(door32.Expected));
    // Forced to the wrong format, the file is refused, not misread.
    r = RunTool({"from-host", Path("dropfile"), "-o", Path("out"), "--format", "dorinfo"});
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    EXPECT_NE(r.Stderr.find("dropfile: line 4: COM port"), std::string::npos) << r.Stderr;
    EXPECT_NE(r.Stderr.find("; nothing written"), std::string::npos) << r.Stderr;
    r = RunTool({"from-host", Path("dropfile"), "-o", Path("out"), "--format", "door.sys"});
    EXPECT_EQ(r.ExitCode, 2) << Describe(r);
    r = RunTool({"from-host", Dir, "-o", Path("out"), "--format", "chain"});
    EXPECT_EQ(r.ExitCode, 2) << Describe(r);
    EXPECT_EQ(Listing(Dir), (std::set<std::string>{"dropfile", "KLSDOOR.DA1"}));

    // A node's directory: the richest file of the call, here the 31-line
    // DOOR.SYS beside a DOOR32.SYS naming the same caller (whichever the
    // clock calls the newer, both are of this call).
    std::string node = Path("node");
    mkdir(node.c_str(), 0700);
    Spit(node + "/DOOR.SYS", FixtureText(HostFixtures()[1].Lines));
    std::vector<std::string> sameCaller = door32.Lines;
    sameCaller[5] = HostFixtures()[1].Expected.UserName;
    // One call's files give the same time left (line 9, minutes): files that
    // disagree are another call's, whichever the clock calls the newer.
    sameCaller[8] = std::to_string(HostFixtures()[1].Expected.MinutesLeft);
    Spit(node + "/door32.sys", FixtureText(sameCaller));
    r = RunTool({"from-host", node, "-o", Path("KLSDOOR.DA1")});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_NE(r.Stderr.find("DOOR.SYS: the original 31-line form"), std::string::npos) << r.Stderr;
    bytes = Slurp(Path("KLSDOOR.DA1"));
    EXPECT_EQ(DescribeRecord(DropDecode(reinterpret_cast<const uint8_t*>(bytes.data()), kLongLayout)),
              DescribeRecord(HostFixtures()[1].Expected));
    // Named with its slash, as a host's %n names it: no path gets a second.
    Spit(node + "/DORINFO1.DEF", "");
    r = RunTool({"from-host", node + "/", "-o", Path("KLSDOOR.DA1")});
    EXPECT_NE(r.Stderr.find(node + "/DORINFO1.DEF"), std::string::npos) << r.Stderr;
    EXPECT_EQ(r.Stderr.find("//"), std::string::npos) << r.Stderr;
}

TEST_F(ToolTest, FromHostNeverWritesOverTheDropFileItReads)
{
    // A node directory as a host leaves it: DOOR.SYS, a DOOR32.SYS of the
    // same call (the caller's line), and other names for DOOR.SYS.
    std::string node = Path("node1");
    mkdir(node.c_str(), 0755);
    const std::string doorSys = FixtureText(HostFixtures()[1].Lines);
    std::vector<std::string> door32Lines = HostFixtures()[2].Lines;
    door32Lines[5] = HostFixtures()[1].Expected.UserName;
    door32Lines[8] = std::to_string(HostFixtures()[1].Expected.MinutesLeft); // the call's one time left
    const std::string door32 = FixtureText(door32Lines);
    Spit(node + "/DOOR.SYS", doorSys);
    Spit(node + "/door32.sys", door32);
    ASSERT_EQ(link((node + "/DOOR.SYS").c_str(), (node + "/HARD.SYS").c_str()), 0);
    ASSERT_EQ(symlink("DOOR.SYS", (node + "/LINK.SYS").c_str()), 0);
    const struct {
        const char* Name;
        const char* Input;  // from the test's directory, where the tool runs
        const char* Output;
        const char* Source; // the file named in the refusal
    } kCases[] = {
        {"the same path", "node1/DOOR.SYS", "node1/DOOR.SYS", "node1/DOOR.SYS"},
        {"the same file through ./", "node1/DOOR.SYS", "./node1/DOOR.SYS", "node1/DOOR.SYS"},
        {"the same file through its directory's parent", "node1/DOOR.SYS", "../" "%/node1/DOOR.SYS", "node1/DOOR.SYS"},
        {"the same file by its whole path", "node1/DOOR.SYS", "%/node1/DOOR.SYS", "node1/DOOR.SYS"},
        {"the input named in another case, found regardless of it", "node1/door.sys", "node1/DOOR.SYS",
         "node1/DOOR.SYS"},
        {"a hard link to the input", "node1/DOOR.SYS", "node1/HARD.SYS", "node1/DOOR.SYS"},
        {"the input through a symbolic link", "node1/LINK.SYS", "node1/DOOR.SYS", "node1/LINK.SYS"},
        {"a symbolic link to the input", "node1/DOOR.SYS", "node1/LINK.SYS", "node1/DOOR.SYS"},
        {"the node directory's file the account comes from", "node1", "node1/DOOR.SYS", "node1/DOOR.SYS"},
        {"the node directory's file the line comes from", "node1", "node1/door32.sys", "node1/door32.sys"},
    };
    const std::set<std::string> before = Listing(node);
    std::string base = Dir.substr(Dir.rfind('/') + 1);
    for (const auto& c : kCases) {
        std::string output = c.Output;
        if (size_t at = output.find('%'); at != std::string::npos)
            output.replace(at, 1, output[0] == '%' ? Dir : base);
        ToolResult r = RunTool({"from-host", c.Input, "-o", output}, Dir);
        EXPECT_EQ(r.ExitCode, 2) << c.Name << "\n" << Describe(r);
        EXPECT_NE(r.Stderr.find("-o " + output + " names " + c.Source + ", the drop file read"), std::string::npos)
            << c.Name << "\n" << Describe(r);
        EXPECT_NE(r.Stderr.find("nothing written"), std::string::npos) << c.Name << "\n" << Describe(r);
        EXPECT_EQ(Slurp(node + "/DOOR.SYS"), doorSys) << c.Name << ": the host's DOOR.SYS was written over";
        EXPECT_EQ(Slurp(node + "/door32.sys"), door32) << c.Name << ": the host's DOOR32.SYS was written over";
        EXPECT_EQ(Listing(node), before) << c.Name << ": a file was left or taken";
    }
    // Beside them, into the same directory, the record is written as ever;
    // make reads no drop file and writes where it is told, a host's file too.
    ToolResult r = RunTool({"from-host", "node1", "-o", "node1/KLSDOOR.DA1"}, Dir);
    EXPECT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_EQ(Slurp(node + "/KLSDOOR.DA1").size(), kLongLayout.RecordSize);
    r = RunTool({"make", "-o", "node1/DOOR.SYS"}, Dir);
    EXPECT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_EQ(Slurp(node + "/DOOR.SYS").size(), kLongLayout.RecordSize);
}

TEST_F(ToolTest, HelpAndVersionExitZero)
{
    for (const char* help : {"--help", "-h"}) {
        ToolResult r = RunTool({help});
        EXPECT_EQ(r.ExitCode, 0) << Describe(r);
        for (const char* word : {"from-host", "--format", "doorsys", "door32", "chain", "dorinfo", "klsdoor",
                                 "statdoor-drop(1)"})
            EXPECT_NE(r.Stdout.find(word), std::string::npos) << help << " lacks " << word;
        EXPECT_EQ(r.Stderr, "");
        // Asked for after a command too.
        EXPECT_EQ(RunTool({"from-host", help}).ExitCode, 0);
    }
    for (const char* version : {"--version", "-V"}) {
        ToolResult r = RunTool({version});
        EXPECT_EQ(r.ExitCode, 0) << Describe(r);
        EXPECT_EQ(r.Stdout.compare(0, 14, "statdoor-drop "), 0) << r.Stdout;
    }
}

TEST_F(ToolTest, ShowFlagsTextPastItsRoomAndEscapesControls)
{
    std::string bytes(kShortLayout.RecordSize + 10, '\0');
    DropRecord r;
    r.UserName = std::string("Evil\x1b[2J\x07", 9) + std::string(20, 'n'); // 29: wider than its 22-cell gap
    r.LastTime = "21:34";
    r.ParkRow = 0;
    r.ComPort = 9;
    r.Uploads = 65535;
    DropEncode(r, kShortLayout, reinterpret_cast<uint8_t*>(bytes.data()));
    bytes[kShortLayout.LastTime] = 12; // runs 4 bytes into LastDate's place
    Spit(Path("d"), bytes);
    ToolResult t = RunTool({"show", "--short", Path("d")});
    ASSERT_EQ(t.ExitCode, 0) << Describe(t);
    EXPECT_EQ(t.Stdout.find('\x1b'), std::string::npos) << "an escape byte reached the terminal";
    EXPECT_EQ(t.Stdout.find('\x07'), std::string::npos);
    for (const char* want : {
             "UserName     \"Evil\\x1B[2J\\x07nnnnnnnnnnnnnnnnnnnn\" (29 characters, wider than its 22-cell gap",
             "LastTime     \"21:34\\x00\\x00\\x00\\x00\\x00\\x00\\x00\" (! length 12 runs 4 bytes past its room of 8",
             "(the file has 752: the door reads the first 742)",
             "ParkRow      0            (not a screen row (1 to 25))",
             "ComPort      9            (not 1 to 4: a remote call uses COM1)",
             "Uploads      65535        (5 characters, wider than its 4-cell gap"})
        EXPECT_NE(t.Stdout.find(want), std::string::npos) << "missing: " << want << "\n" << t.Stdout;
}

// The committed samples are exactly what their script makes.
TEST_F(ToolTest, SamplesAreTheScriptsOutput)
{
    std::string copy = Path("examples");
    ASSERT_EQ(mkdir(copy.c_str(), 0755), 0);
    std::string script = Slurp(STATDOOR_SOURCE_DIR "/examples/make-samples.sh");
    ASSERT_FALSE(script.empty());
    Spit(copy + "/make-samples.sh", script);
    std::string command = "sh '" + copy + "/make-samples.sh' '" STATDOOR_DROP_BIN "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    for (const char* layout : {"long", "short"}) {
        std::string made = Slurp(copy + "/" + layout + "/KLSDOOR.DA1");
        std::string committed = Slurp(std::string(STATDOOR_SOURCE_DIR "/examples/") + layout + "/KLSDOOR.DA1");
        EXPECT_FALSE(made.empty()) << layout;
        EXPECT_EQ(made, committed) << "examples/" << layout << "/KLSDOOR.DA1 differs from make-samples.sh's output";
    }
}

TEST_F(ToolTest, NumbersAreTakenInTheirOneWrittenForm)
{
    struct NumberCase {
        const char* option;
        const char* value;
        bool taken;
    };
    const NumberCase kCases[] = {
        {"--uploads", "0", true},        {"--uploads", "10", true},       {"--minutes-left", "-1", true},
        {"--minutes-left", "-32768", true}, {"--uploads", "-0", false},   {"--minutes-left", "-0", false},
        {"--uploads", "00", false},      {"--uploads", "007", false},     {"--minutes-left", "-07", false},
        {"--upload-kb", "02147483647", false}, {"--park-row", "+5", false}, {"--park-row", " 5", false},
    };
    for (const NumberCase& c : kCases) {
        ToolResult r = RunTool({"make", "-o", Path("out"), c.option, c.value});
        EXPECT_EQ(r.ExitCode, c.taken ? 0 : 2) << c.option << " " << c.value << "\n" << Describe(r);
        if (!c.taken) {
            EXPECT_NE(r.Stderr.find(std::string("\"") + c.value + "\" is not a decimal number"), std::string::npos)
                << Describe(r);
        }
    }
    ToolResult r = RunTool({"from-doorsys", Path("none"), "-o", Path("out"), "--park-row", "021"});
    EXPECT_EQ(r.ExitCode, 2) << Describe(r);
}

// In the tool's child: run as the account "nobody", which owns nothing here.
void BecomeNobody()
{
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
        _exit(125);
}

// Only a regular file the user may write is replaced, and it keeps its
// owner, group and mode; anything else at the name is refused and left as it is.
TEST_F(ToolTest, OutputReplacesOnlyAWritableRegularFileAndKeepsItsOwnerAndMode)
{
    bool root = geteuid() == 0;
    std::string old(kLongLayout.RecordSize, 'o');
    Spit(Path("kept"), old);
    ASSERT_EQ(chmod(Path("kept").c_str(), 0640), 0);
    if (root) {
        ASSERT_EQ(chown(Path("kept").c_str(), 1, 2), 0);
    }
    struct stat before {};
    ASSERT_EQ(stat(Path("kept").c_str(), &before), 0);
    ToolResult r = RunTool({"make", "-o", Path("kept"), "--uploads", "7"});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    struct stat after {};
    ASSERT_EQ(stat(Path("kept").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    std::string bytes = Slurp(Path("kept"));
    ASSERT_EQ(bytes.size(), kLongLayout.RecordSize);
    EXPECT_EQ(DropDecode(reinterpret_cast<const uint8_t*>(bytes.data()), kLongLayout).Uploads, 7);

    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("kept", Path("link").c_str()), 0);
    ASSERT_EQ(mkdir(Path("dir").c_str(), 0755), 0);
    {
        // A socket's name must fit sun_path: bind it from inside the directory.
        int sock = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, "sock");
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        ASSERT_EQ(chdir(Dir.c_str()), 0);
        int bound = bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ASSERT_EQ(chdir(cwd), 0);
        ASSERT_EQ(bound, 0);
        close(sock);
    }
    // As root a private node stands in for /dev/null, so that a fault here
    // cannot take the machine's own.
    std::string device = root ? Path("null") : "/dev/null";
    if (root) {
        ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    }
    Spit(Path("readonly"), old);
    ASSERT_EQ(chmod(Path("readonly").c_str(), root ? 0644 : 0444), 0);

    struct TargetCase {
        std::string path;
        std::string message;
        bool asOther; // run as another account (root's file is not that account's)
    };
    const TargetCase kCases[] = {
        {Path("fifo"), "fifo is a FIFO: only a regular file is replaced", false},
        {Path("link"), "link is a symbolic link to kept: it is not replaced; name the file it points to", false},
        {Path("sock"), "sock is a socket", false},
        {Path("dir"), "dir is a directory", false},
        {device, device + " is a character device", false},
        {Path("readonly"), "cannot write " + Path("readonly") + ": Permission denied", root},
    };
    if (root) {
        // The other account can reach the directory and make a new file there.
        ASSERT_EQ(chmod(Dir.c_str(), 0777), 0);
        r = RunTool({"make", "-o", Path("new")}, "", BecomeNobody);
        ASSERT_EQ(r.ExitCode, 0) << "control: another account makes a new file\n" << Describe(r);
        ASSERT_EQ(unlink(Path("new").c_str()), 0);
    }
    for (const TargetCase& c : kCases) {
        struct stat was {};
        ASSERT_EQ(lstat(c.path.c_str(), &was), 0) << c.path;
        std::set<std::string> listing = Listing(Dir);
        r = c.asOther ? RunTool({"make", "-o", c.path}, "", BecomeNobody)
                      : RunTool({"make", "-o", c.path});
        EXPECT_EQ(r.ExitCode, 4) << c.path << "\n" << Describe(r);
        EXPECT_NE(r.Stderr.find(c.message), std::string::npos) << c.path << "\n" << Describe(r);
        struct stat now {};
        ASSERT_EQ(lstat(c.path.c_str(), &now), 0) << c.path;
        EXPECT_EQ(now.st_mode, was.st_mode) << c.path << " changed its kind or mode";
        EXPECT_EQ(now.st_ino, was.st_ino) << c.path << " was replaced";
        EXPECT_EQ(now.st_rdev, was.st_rdev) << c.path;
        EXPECT_EQ(Listing(Dir), listing) << c.path << ": a temporary was left behind";
    }
    EXPECT_EQ(Slurp(Path("readonly")), old);
}

void ClosedUmask()
{
    umask(077);
}

void NobodyInALockedDirectory()
{
    umask(077);
    BecomeNobody();
}

// What a replacement would lose is kept: a record with other names is
// written in place, as is one in a directory the tool may not add to; a
// new record is 0644 whatever the umask, so a door under another account
// can read it.
TEST_F(ToolTest, RecordKeepsItsOtherNamesItsPlaceAndAReadableMode)
{
    bool root = geteuid() == 0;
    std::string old(kLongLayout.RecordSize, 'o');
    Spit(Path("linked"), old);
    ASSERT_EQ(link(Path("linked").c_str(), Path("other-name").c_str()), 0);
    ASSERT_EQ(mkdir(Path("locked").c_str(), 0755), 0);
    Spit(Path("locked/KLSDOOR.DA1"), old);
    ASSERT_EQ(chmod(Path("locked/KLSDOOR.DA1").c_str(), 0666), 0);
    // Root may add to any directory: the tool runs as another account then.
    if (root) {
        ASSERT_EQ(chmod(Dir.c_str(), 0755), 0);
    } else {
        ASSERT_EQ(chmod(Path("locked").c_str(), 0555), 0);
    }
    const struct {
        const char* Name;
        std::string Target;
        std::string AlsoReads; // another name that must show the new record
        void (*SetUp)();
        mode_t Mode; // of the record afterwards
    } kCases[] = {
        {"a record with two names", Path("linked"), Path("other-name"), ClosedUmask, 0644},
        {"a writable record in a directory the tool cannot write", Path("locked/KLSDOOR.DA1"), "",
         root ? NobodyInALockedDirectory : ClosedUmask, 0666},
        {"a new record under umask 077", Path("new"), "", ClosedUmask, 0644},
    };
    for (const auto& c : kCases) {
        struct stat before {};
        bool existed = stat(c.Target.c_str(), &before) == 0;
        ToolResult r = RunTool({"make", "-o", c.Target, "--uploads", "7"}, "", c.SetUp);
        EXPECT_EQ(r.ExitCode, 0) << c.Name << "\n" << Describe(r);
        if (r.ExitCode != 0)
            continue;
        for (const std::string& name : {c.Target, c.AlsoReads}) {
            if (name.empty())
                continue;
            std::string bytes = Slurp(name);
            ASSERT_EQ(bytes.size(), kLongLayout.RecordSize) << c.Name << ": " << name;
            EXPECT_EQ(DropDecode(reinterpret_cast<const uint8_t*>(bytes.data()), kLongLayout).Uploads, 7)
                << c.Name << ": " << name;
        }
        struct stat after {};
        ASSERT_EQ(stat(c.Target.c_str(), &after), 0);
        if (existed) {
            EXPECT_EQ(after.st_ino, before.st_ino) << c.Name << ": replaced, not written in place";
        }
        EXPECT_EQ(after.st_mode & 07777, c.Mode) << c.Name;
    }
    chmod(Path("locked").c_str(), 0755);
}

// The temporary's name is short, so the longest name a directory entry may
// have (255) is written as well as any other.
TEST_F(ToolTest, LongOutputNameFitsItsTemporary)
{
    for (size_t length : {250u, 255u}) {
        std::string name(length, 'n');
        ToolResult r = RunTool({"make", "-o", name}, Dir);
        EXPECT_EQ(r.ExitCode, 0) << length << "\n" << Describe(r);
        EXPECT_EQ(Slurp(Path(name)).size(), kLongLayout.RecordSize) << length;
        EXPECT_EQ(Listing(Dir), std::set<std::string>{name}) << length;
        unlink(Path(name).c_str());
    }
}

// Past the file size limit the write fails: exit 4 and no temporary, not a
// death by SIGXFSZ that leaves the temporary behind.
TEST_F(ToolTest, FileSizeLimitIsAFailedWriteNotADeath)
{
    Spit(Path("KLSDOOR.DA1"), "old");
    ToolResult r = RunTool({"make", "-o", Path("KLSDOOR.DA1")}, "", [] {
        rlimit limit {1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(r.ExitCode, 4) << Describe(r);
    EXPECT_NE(r.Stderr.find("(write): File too large"), std::string::npos) << Describe(r);
    EXPECT_EQ(Slurp(Path("KLSDOOR.DA1")), "old");
    EXPECT_EQ(Listing(Dir), std::set<std::string>{"KLSDOOR.DA1"});
}

} // namespace
