// What the sysop reads of the door: its --help and --version, and the log
// line every call leaves in the STATDOOR_LOG file, end to end.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/e2e/harness.h"
#include "tests/expected_bytes.h"
#include "tests/test_escape.h"

namespace {

constexpr int kReadMs = 15000;

// The log file's lines without their stamp "YYYY-MM-DD HH:MM:SS statdoor[PID]: ",
// each checked for it.
std::vector<std::string> LogLines(const std::string& path)
{
    static const std::regex kStamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d statdoor\[\d+\]: )");
    std::vector<std::string> lines;
    std::string text = ReadFile(path);
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            ADD_FAILURE() << "a line without its end: " << Escaped(text.substr(at));
            break;
        }
        std::string line = text.substr(at, end - at);
        std::smatch stamp;
        if (std::regex_search(line, stamp, kStamp))
            lines.push_back(line.substr(stamp.length()));
        else
            ADD_FAILURE() << "no stamp: " << Escaped(line);
        at = end + 1;
    }
    return lines;
}

// The settings the manual page describes in its ENVIRONMENT section.
std::set<std::string> ManPageSettings()
{
    std::string page = ReadFile(std::string(STATDOOR_SOURCE_DIR) + "/man/statdoor.1");
    size_t from = page.find(".SH ENVIRONMENT");
    size_t to = page.find(".SH ", from + 1);
    std::string section = page.substr(from, to - from);
    std::set<std::string> names;
    static const std::regex kName(R"(\b(KELPSTACK|STATDOOR_[A-Z0-9_]+)\b)");
    for (auto it = std::sregex_iterator(section.begin(), section.end(), kName); it != std::sregex_iterator(); ++it)
        names.insert(it->str());
    return names;
}

} // namespace

TEST(DoorOptions, HelpNamesEverySettingOfTheManualPageAndThePage)
{
    std::set<std::string> settings = ManPageSettings();
    ASSERT_TRUE(settings.count("STATDOOR_LOG")) << "the manual page lacks the log setting";
    for (const char* program : {STATDOOR_BIN, STATDOOR_SHORT_BIN}) {
        for (const char* option : {"--help", "-h"}) {
            DoorRun run;
            run.Program = program;
            run.Args = {option};
            run.Env = BaseEnv({"KELPSTACK=/nonexistent"});
            DoorResult r = DoorRunToEnd(run);
            EXPECT_EQ(r.ExitCode, 0) << program << " " << option;
            std::string name = std::string(program).substr(std::string(program).rfind('/') + 1);
            EXPECT_EQ(r.Stdout.rfind("usage: " + name + " NODE\n", 0), 0u) << Escaped(r.Stdout);
            EXPECT_NE(r.Stdout.find("statdoor(1)"), std::string::npos) << "the help does not name the manual page";
            for (const std::string& setting : settings) {
                // COM1 to COM4 are one entry, "STATDOOR_COM1..4".
                bool com = setting.rfind("STATDOOR_COM", 0) == 0 && setting.size() == 13;
                EXPECT_NE(r.Stdout.find(com ? "STATDOOR_COM1..4" : setting + " "), std::string::npos)
                    << name << " " << option << " lacks " << setting;
            }
            // And the help names nothing the page leaves out.
            static const std::regex kName(R"(\b(STATDOOR_[A-Z0-9_]+)\b)");
            for (auto it = std::sregex_iterator(r.Stdout.begin(), r.Stdout.end(), kName);
                 it != std::sregex_iterator(); ++it)
                EXPECT_TRUE(settings.count(it->str())) << "the manual page lacks " << it->str();
        }
        for (const char* option : {"--version", "-V"}) {
            DoorRun run;
            run.Program = program;
            run.Args = {option, "ignored"};
            run.Env = BaseEnv();
            DoorResult r = DoorRunToEnd(run);
            EXPECT_EQ(r.ExitCode, 0) << program << " " << option;
            std::string name = std::string(program).substr(std::string(program).rfind('/') + 1);
            EXPECT_EQ(r.Stdout, name + " " + STATDOOR_VERSION_TEXT + "\n");
        }
    }
}

// An answer to --help or --version that standard output does not take is
// a failure: each program says why on standard error and exits non-zero,
// the door with the run-time error number of that failure, the kit with
// its "output not written".
TEST(DoorOptions, AnswerThatCannotBeWrittenFailsInEveryProgram)
{
    std::string bin = STATDOOR_RUN_BIN;
    bin = bin.substr(0, bin.rfind('/') + 1);
    enum class Out { Full, Closed, ReaderGone };
    struct Case {
        std::string Program;
        Out How;
        int ExitCode;
        std::string Error; // standard error, whole
    } const cases[] = {
        {STATDOOR_BIN, Out::Full, 101, "statdoor: standard output: No space left on device\n"},
        {STATDOOR_BIN, Out::Closed, 6, "statdoor: standard output: Bad file descriptor\n"},
        {STATDOOR_BIN, Out::ReaderGone, 160, "statdoor: standard output: Broken pipe\n"},
        {STATDOOR_SHORT_BIN, Out::Full, 101, "statdoor: standard output: No space left on device\n"},
        {bin + "statdoor-drop", Out::Full, 4, "statdoor-drop: cannot write to standard output: No space left on device\n"},
        {bin + "statdoor-drop", Out::Closed, 4, "statdoor-drop: cannot write to standard output: Bad file descriptor\n"},
        {bin + "statdoor-run", Out::Full, 4, "statdoor-run: cannot write to standard output: No space left on device\n"},
        {bin + "statdoor-run", Out::Closed, 4, "statdoor-run: cannot write to standard output: Bad file descriptor\n"},
    };
    std::string dir = TempDir();
    for (const Case& c : cases) {
        for (const char* option : {"--help", "--version"}) {
            std::string what = c.Program + " " + option + " to " +
                               (c.How == Out::Full ? "/dev/full" : c.How == Out::Closed ? "a closed descriptor"
                                                                                         : "a pipe nobody reads");
            SCOPED_TRACE(what);
            std::string errors = dir + "/stderr";
            int errorFd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(errorFd, 0);
            DoorRun run;
            run.Program = c.Program;
            run.Args = {option};
            run.Env = BaseEnv();
            run.StderrFd = errorFd;
            int pipeFds[2] = {-1, -1};
            if (c.How == Out::Full) {
                run.StdoutFd = open("/dev/full", O_WRONLY | O_CLOEXEC);
            } else if (c.How == Out::Closed) {
                // The shell closes descriptor 1 and execs the program.
                run.Program = "/bin/sh";
                run.Args = {"-c", "exec \"$0\" \"$@\" >&-", c.Program, option};
                run.StdoutFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
            } else {
                ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
                close(pipeFds[0]);
                run.StdoutFd = pipeFds[1];
            }
            DoorProcess process = DoorStart(run);
            close(run.StdoutFd);
            close(errorFd);
            DoorResult r = DoorWait(process);
            EXPECT_EQ(r.Signal, 0);
            EXPECT_EQ(r.ExitCode, c.ExitCode);
            EXPECT_EQ(ReadFile(errors), c.Error);
        }
    }
}

// Only the exact options are options: anything else first is the node
// text, as a host passes it, and an option after the node is ignored.
TEST(DoorOptions, OtherFirstArgumentsAreTheNodeText)
{
    std::string dir = TempDir();
    for (std::string node : {"--helpx", "-H", "---help", "--", "-"})
        WriteFile(dir + "/KLSDOOR.DA" + node, DropBytes(LocalSampleRecord(), kLongLayout));
    WriteFile(dir + "/KLSDOOR.DA1", DropBytes(LocalSampleRecord(), kLongLayout));
    struct Case {
        std::vector<std::string> Args;
    } cases[] = {{{"--helpx"}}, {{"-H"}}, {{"---help"}}, {{"--"}}, {{"-"}}, {{"1", "--help"}}, {{"1", "-V"}}};
    for (const Case& c : cases) {
        DoorRun run;
        run.Args = c.Args;
        run.Env = BaseEnv({"KELPSTACK=" + dir});
        run.Stdin = "\r";
        DoorResult r = DoorRunToEnd(run);
        EXPECT_EQ(r.ExitCode, 0) << c.Args[0];
        EXPECT_NE(r.Stdout.find(kSampleNameShown), std::string::npos) << c.Args[0] << ": " << Escaped(r.Stdout);
    }
}

namespace {

struct LogCase {
    const char* Name;
    std::vector<std::string> Args;
    std::string File;          // the node's drop file bytes; none when empty
    std::vector<std::string> Env;
    int Signal;                // sent once the prompt is drawn; 0 for none
    int ExitCode;              // -1: ended by that signal
    std::string Line;          // $DIR stands for the drop file's directory
};

} // namespace

TEST(RunLog, EveryEndLeavesItsLineInTheLogFile)
{
    std::string local = DropBytes(LocalSampleRecord(), kLongLayout);
    std::string remote = DropBytes(SampleRecord(), kLongLayout);
    const LogCase cases[] = {
        {"Return", {"1"}, local, {}, 0, 0, "statdoor node 1: Return"},
        {"no node", {}, "", {}, 0, 0, "statdoor: no node given"},
        {"no drop file", {"10"}, "", {}, 0, 0,
         "statdoor node 10: no drop file (DOS error 2: file not found); drop file $DIR/KLSDOOR.DA10"},
        {"short drop file", {"1"}, local.substr(1), {}, 0, 100,
         "statdoor node 1: run-time error 100 at 0001:0010 (a read delivered less than one record); drop file "
         "$DIR/KLSDOOR.DA1"},
        {"bad line setting", {"1"}, remote, {"STATDOOR_COM1=fd:x"}, 0, 0,
         "statdoor node 1: hang-up (carrier lost); STATDOOR_COM1=fd:x: not a descriptor number"},
        {"bad driver setting", {"1"}, remote, {"STATDOOR_DRIVER=fosil", "STATDOOR_COM1=fd:x"}, 0, 0,
         "statdoor node 1: hang-up (carrier lost); STATDOOR_DRIVER=fosil: not fossil or bios; using fossil; "
         "STATDOOR_COM1=fd:x: not a descriptor number"},
        {"Ctrl-C", {"1"}, local, {}, SIGINT, 255, "statdoor node 1: Ctrl-C"},
        {"SIGTERM", {"1"}, local, {}, SIGTERM, 0, "statdoor node 1: signal 15 (SIGTERM)"},
        {"SIGHUP", {"1"}, local, {}, SIGHUP, 0, "statdoor node 1: hang-up (signal 1, SIGHUP: the caller's terminal was closed)"},
        {"SIGUSR1", {"1"}, local, {}, SIGUSR1, -1, "statdoor node 1: signal 10 (SIGUSR1)"},
        {"SIGALRM", {"1"}, local, {}, SIGALRM, -1, "statdoor node 1: signal 14 (SIGALRM)"},
        {"node text of CP437 and DEL bytes", {"\x81\x7f"}, "", {}, 0, 0,
         "statdoor node \\x81\\x7F: no drop file (DOS error 2: file not found); drop file "
         "$DIR/KLSDOOR.DA\\x81\\x7F"},
    };
    for (const LogCase& c : cases) {
        std::string dir = TempDir();
        std::string log = dir + "/statdoor.log";
        if (!c.File.empty())
            WriteFile(dir + "/KLSDOOR.DA" + c.Args[0], c.File);
        DoorRun run;
        run.Args = c.Args;
        run.Env = BaseEnv({"KELPSTACK=" + dir, "STATDOOR_LOG=" + log});
        run.Env.insert(run.Env.end(), c.Env.begin(), c.Env.end());
        int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        run.StderrFd = devNull;
        run.Stdin = c.Signal == 0 ? "\r" : ""; // else no key ever comes
        DoorProcess process = DoorStart(run);
        close(devNull);
        if (c.Signal != 0) {
            std::string screen = ReadUntil(process.StdoutPipe, kPromptEnd, kReadMs);
            EXPECT_NE(screen.find(kPromptEnd), std::string::npos) << c.Name;
            kill(process.Pid, c.Signal);
        }
        DoorResult r = DoorWait(process);
        EXPECT_EQ(r.ExitCode, c.ExitCode) << c.Name;
        if (c.ExitCode == -1) {
            EXPECT_EQ(r.Signal, c.Signal) << c.Name;
        }
        std::string expected = c.Line;
        if (size_t at = expected.find("$DIR"); at != std::string::npos)
            expected.replace(at, 4, dir);
        std::vector<std::string> lines = LogLines(log);
        EXPECT_EQ(lines, std::vector<std::string>{expected}) << c.Name;
    }
}

// Nodes share one log file: every run appends its own whole line.
TEST(RunLog, RunsAppendToOneFile)
{
    std::string dir = TempDir();
    std::string log = dir + "/shared.log";
    WriteFile(log, "kept\n");
    WriteFile(dir + "/KLSDOOR.DA1", DropBytes(LocalSampleRecord(), kLongLayout));
    std::vector<DoorProcess> processes;
    for (int i = 0; i < 8; ++i) {
        DoorRun run;
        run.Program = i % 2 ? STATDOOR_SHORT_BIN : STATDOOR_BIN;
        run.Args = {i % 2 ? "7" : "1"};
        run.Env = BaseEnv({"KELPSTACK=" + dir, "STATDOOR_LOG=" + log});
        run.Stdin = "\r";
        processes.push_back(DoorStart(run));
    }
    for (DoorProcess& process : processes)
        EXPECT_EQ(DoorWait(process).ExitCode, 0);
    std::string text = ReadFile(log);
    ASSERT_EQ(text.rfind("kept\n", 0), 0u);
    WriteFile(log, text.substr(5));
    std::multiset<std::string> lines;
    for (const std::string& line : LogLines(log))
        lines.insert(line);
    std::multiset<std::string> expected;
    for (int i = 0; i < 4; ++i) {
        expected.insert("statdoor node 1: Return");
        expected.insert("statdoor-short node 7: no drop file (DOS error 2: file not found); drop file " + dir +
            "/KLSDOOR.DA7");
    }
    EXPECT_EQ(lines, expected);
}

// A log file that cannot be written is said on standard error; the call, its
// screen and its exit status stay as they are.
TEST(RunLog, UnwritableLogFileChangesNothingElse)
{
    std::string dir = TempDir();
    WriteFile(dir + "/KLSDOOR.DA1", DropBytes(LocalSampleRecord(), kLongLayout));
    std::string errPath = dir + "/stderr";
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    DoorRun run;
    run.Args = {"1"};
    run.Env = BaseEnv({"KELPSTACK=" + dir, "STATDOOR_LOG=" + dir});
    run.Stdin = "\r";
    run.StderrFd = err;
    DoorResult r = DoorRunToEnd(run);
    close(err);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_NE(r.Stdout.find(kFinalColour), std::string::npos);
    EXPECT_EQ(ReadFile(errPath), "statdoor: STATDOOR_LOG=" + dir + ": open: Is a directory\n");
}
