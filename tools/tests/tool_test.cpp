// statdoor-drop run as a sysop runs it: exit codes, messages, the files it
// writes, and that a refused or failed run leaves no file behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "app/drop_record.h"

extern char** environ;

namespace {

struct ToolResult {
    int ExitCode = -1;
    std::string Stdout;
    std::string Stderr;
};

// Runs the tool with `args`, capturing both output streams.
ToolResult RunTool(const std::vector<std::string>& args, const std::string& cwd = "")
{
    int out[2], err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<std::string> all = {STATDOOR_DROP_BIN};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, STATDOOR_DROP_BIN, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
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
    if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.ExitCode = WEXITSTATUS(status);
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
    bool root = geteuid() == 0;
    const BadCase kCases[] = {
        {{}, 2, "usage:"},
        {{"frobnicate"}, 2, "unknown command: frobnicate"},
        {{"show"}, 2, "show takes one FILE"},
        {{"show", "@/short.dat", "@/empty.dat"}, 2, "show takes one FILE"},
        {{"show", "@/short.dat", "--bogus"}, 2, "unknown option for show: --bogus"},
        {{"show", "@/nothere"}, 3, "cannot open @/nothere: No such file or directory"},
        {{"show", "@/subdir"}, 3, "is not a regular file"},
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
        {{"make", "-o", "@/out", "--user-name", "\xE2\x82\xAC"}, 2, "has no CP437 form"},
        {{"make", "-o", "@/out", "--short=yes"}, 2, "--short takes no value"},
        {{"make", "-o", "@/out", "--utf8"}, 2, "unknown option for make: --utf8"},
        {{"make", "-o", "@/out", "stray"}, 2, "make takes no operand"},
        {{"make", "-o", "@/nodir/out"}, 4, "cannot create a temporary file beside @/nodir/out"},
        {{"make", "-o", "@/subdir"}, 4, "(rename)"},
        {{"from-doorsys", "@/bad.sys"}, 2, "from-doorsys needs -o FILE"},
        {{"from-doorsys", "@/nothere", "-o", "@/out"}, 3, "cannot open @/nothere"},
        {{"from-doorsys", "@/bad.sys", "-o", "@/out"}, 1, "bad.sys line 5: "},
        {{"from-doorsys", "@/bad.sys", "-o", "@/out", "--uploads", "3"}, 2, "--uploads is not for from-doorsys"},
        {{"from-doorsys", "@/bad.sys", "-o", "@/out", "--park-row", "300"}, 2, "does not fit ParkRow"},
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
        doorSys += (line == 1 ? "COM1:" : line >= 6 && line <= 9 ? "Y" : line == 15 ? "99999" : "1") + std::string("\r\n");
    Spit(Path("DOOR.SYS"), doorSys);
    ToolResult r = RunTool({"from-doorsys", Path("DOOR.SYS"), "-o", Path("KLSDOOR.DA1")});
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    EXPECT_NE(r.Stderr.find("line 15: security level: 99999 does not fit UserLevel"), std::string::npos) << r.Stderr;
    EXPECT_EQ(Slurp(Path("KLSDOOR.DA1")), old);
    EXPECT_EQ(Listing(Dir), (std::set<std::string>{"DOOR.SYS", "KLSDOOR.DA1"}));

    // A good conversion replaces it whole, readable by others as the umask allows.
    doorSys.replace(doorSys.find("99999"), 5, "20");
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

} // namespace
