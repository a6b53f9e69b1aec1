// The door on a real terminal emulator: tmux at 80 x 25 in a UTF-8 locale
// shows the screen as the DOS console did, the keys and signals end it with
// their exit codes, and the terminal's settings come back as they were.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "app/screen_values.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/tmux_session.h"
#include "tests/expected_bytes.h"

namespace {

#define REQUIRE_TMUX() ASSERT_TRUE(TmuxInstalled()) << "tmux is not installed (scripts/setup installs it)"

bool PromptShown(const TmuxScreen& screen)
{
    return screen.At(33, 23, kPromptText.size()) == kPromptText;
}

// Starts the door on node 1 with `record` and waits for its prompt.
TmuxScreen StartAtPrompt(TmuxSession& session, const std::string& program, const DropRecord& record,
    const DropLayout& layout = kLongLayout, const std::vector<std::string>& env = {})
{
    WriteFile(session.Dir + "/KLSDOOR.DA1", DropBytes(record, layout));
    TmuxStart(session, program, {"1"}, env);
    return TmuxWaitFor(session, PromptShown);
}

// The exit code and whether `stty -g` read the same before and after.
void ExpectEnd(const TmuxSession& session, const std::string& code, const std::string& what)
{
    EXPECT_EQ(TmuxResult(session, "rc"), code) << what;
    std::string before = TmuxResult(session, "before");
    EXPECT_FALSE(before.empty()) << what;
    EXPECT_EQ(TmuxResult(session, "after"), before) << what << ": the terminal's settings changed";
}

// The pane's terminal settings while the door runs, read from outside.
struct termios PaneSettings(const TmuxSession& session)
{
    std::string tty = TmuxCommand(session, {"display-message", "-p", "#{pane_tty}"});
    tty.erase(tty.find_last_not_of('\n') + 1);
    struct termios settings {};
    int fd = open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0) << tty;
    if (fd >= 0) {
        EXPECT_EQ(tcgetattr(fd, &settings), 0);
        close(fd);
    }
    return settings;
}

// Sets the pane's terminal to line mode, as a shell does for itself.
void PaneLineMode(const TmuxSession& session)
{
    std::string tty = TmuxCommand(session, {"display-message", "-p", "#{pane_tty}"});
    tty.erase(tty.find_last_not_of('\n') + 1);
    int fd = open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << tty;
    struct termios settings;
    ASSERT_EQ(tcgetattr(fd, &settings), 0);
    settings.c_lflag |= ICANON | ECHO;
    settings.c_iflag |= ICRNL;
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &settings), 0);
    close(fd);
}

// The pane's cursor, from 0, as "x,y".
std::string PaneCursor(const TmuxSession& session)
{
    std::string at = TmuxCommand(session, {"display-message", "-p", "#{cursor_x},#{cursor_y}"});
    at.erase(at.find_last_not_of('\n') + 1);
    return at;
}

struct Cells {
    int X, Y;
    std::string Text;
};

// A box of rows y to y + 2 as the screen tables draw it.
std::vector<Cells> BoxCells(int y)
{
    std::string line;
    for (int i = 0; i < 59; ++i)
        line += "─";
    return {
        {8, y, "┌─┬" + line + "┬─┐"},
        {8, y + 1, "│"},
        {72, y + 1, "│"},
        {8, y + 2, "└─┴" + line + "┴─┘"},
    };
}

void ExpectCells(const TmuxScreen& screen, const std::vector<Cells>& cells, const std::string& what)
{
    for (const Cells& c : cells) {
        size_t length = TmuxDecode(c.Text).size();
        EXPECT_EQ(screen.At(c.X, c.Y, length), c.Text)
            << what << ": column " << c.X << " row " << c.Y << "\n"
            << screen.Text;
    }
}

} // namespace

// The whole screen in Unicode at its rows and columns, in either build; the
// terminal is raw while the prompt runs; Return ends with 0 and leaves the
// cursor below the prompt.
TEST(TmuxScreen, StatisticsScreenInUnicodeAndReturnEndsIt)
{
    REQUIRE_TMUX();
    struct Build {
        const char* Program;
        const DropLayout& Layout;
    } builds[] = {{STATDOOR_BIN, kLongLayout}, {STATDOOR_SHORT_BIN, kShortLayout}};
    for (const Build& build : builds) {
        TmuxSession session;
        TmuxScreen screen = StartAtPrompt(session, build.Program, LocalSampleRecord(), build.Layout);
        std::string what = build.Layout.Name;
        ASSERT_TRUE(PromptShown(screen)) << what << ": no prompt\n" << screen.Text;

        std::vector<Cells> cells = BoxCells(3);
        for (const Cells& c : BoxCells(18))
            cells.push_back(c);
        std::vector<Cells> labels = {
            {13, 4, "YOU HAVE UPLOADED"}, {32, 4, "   "}, {35, 4, "TIMES, A TOTAL OF"},
            {66, 4, "KB"},
            {47, 9, "Userlevel"},
            {45, 9, "▐"}, {45, 10, "▐"}, {45, 11, "▐"},
            {17, 11, "Hello"},
            {17, 12, "You were last online on the"}, {54, 12, "at"},
            {17, 13, "This Connect is your"}, {40, 13, "  . Logon"},
            {17, 14, "Your remaining online time is"}, {51, 14, "minutes"},
            {14, 10, "█ █"}, {65, 10, "█ █"}, {16, 15, "▀▄▄▄▄"}, {14, 16, "▀▄▄▄"},
            {12, 19, "YOU HAVE DOWNLOADED"}, {36, 19, "TIMES, A TOTAL OF"},
            {67, 19, "KB"},
            {33, 23, kPromptText},
        };
        cells.insert(cells.end(), labels.begin(), labels.end());
        // The sample's values (all ASCII) at their places.
        const DropRecord sample = LocalSampleRecord();
        for (const ScreenValue& value : kScreenValues) {
            const DropField& field = DropFieldOf(value.Field);
            cells.push_back({value.X, value.Y,
                             field.Kind == FieldKind::Text ? FieldText(sample, field)
                                                           : std::to_string(FieldNumber(sample, field))});
        }
        ExpectCells(screen, cells, what);
        // Every sequence of the template reached the terminal as a sequence.
        EXPECT_FALSE(screen.Contains("←")) << what << "\n" << screen.Text;
        // The credit line stands in row 1 over a cleared screen.
        EXPECT_FALSE(screen.Contains("shell line")) << what << "\n" << screen.Text;
        EXPECT_NE(screen.At(1, 1, 80), std::string(80, ' ')) << what;
        EXPECT_EQ(screen.At(1, 2, 80), std::string(80, ' ')) << what;
        EXPECT_EQ(screen.At(1, 17, 80), std::string(80, ' ')) << what;

        // While the prompt runs the terminal reads keys one by one, unechoed.
        struct termios during = PaneSettings(session);
        EXPECT_FALSE(during.c_lflag & (ICANON | ECHO)) << what;
        EXPECT_FALSE(during.c_iflag & ICRNL) << what;
        EXPECT_TRUE(during.c_lflag & ISIG) << what;

        TmuxCommand(session, {"send-keys", "Enter"});
        ExpectEnd(session, "0", what + ", Return");
        // The shell's prompt gets the line below the door's prompt (row 24),
        // not a place inside the screen.
        EXPECT_EQ(PaneCursor(session), "0,23") << what;
    }
}

TEST(TmuxScreen, CtrlCEndsWith255)
{
    REQUIRE_TMUX();
    TmuxSession session;
    ASSERT_TRUE(PromptShown(StartAtPrompt(session, STATDOOR_BIN, LocalSampleRecord())));
    TmuxCommand(session, {"send-keys", "C-c"});
    ExpectEnd(session, "255", "Ctrl-C");
}

// The sysop stops the console with Ctrl-S in a remote call: the door goes on
// until its screen holds too much, then waits for the screen; the caller's
// hang-up ends the call at once all the same, and the terminal stays as it
// was found. The caller's keys, echoed on the console, fill it in a moment
// where the prompt's frames alone take some ten seconds.
TEST(TmuxScreen, ConsoleStoppedWithCtrlSHoldsNoCallerWhoHangsUp)
{
    REQUIRE_TMUX();
    TmuxSession session;
    Pty line = OpenPty();
    TmuxScreen screen = StartAtPrompt(session, STATDOOR_BIN, SampleRecord(), kLongLayout,
                                      {"STATDOOR_COM1=" + line.SlavePath});
    ASSERT_TRUE(PromptShown(screen)) << screen.Text;
    TmuxCommand(session, {"send-keys", "C-s"});
    TypeKeys(line.Master, 'x', 3 * 4096, 1000); // more than the 8 KiB the door holds for its screen
    std::string frames;
    ASSERT_TRUE(ReadUntilQuiet(line.Master, 1500, 40000, &frames)) << "the frames never stopped";
    double hungUpAt = NowSeconds();
    close(line.Master);
    close(line.Slave);
    std::string code = TmuxResult(session, "rc");
    double took = NowSeconds() - hungUpAt;
    TmuxCommand(session, {"send-keys", "C-q"});
    EXPECT_LT(took, 2.0) << "the hang-up waited for the console";
    ExpectEnd(session, "0", "Ctrl-S, then a hang-up");
    EXPECT_EQ(code, "0");
}

// SIGTERM and SIGHUP end the door like a lost carrier.
TEST(TmuxScreen, TermAndHangupEndWithZero)
{
    REQUIRE_TMUX();
    for (int signal : {SIGTERM, SIGHUP}) {
        TmuxSession session;
        ASSERT_TRUE(PromptShown(StartAtPrompt(session, STATDOOR_BIN, LocalSampleRecord())));
        pid_t pid = std::stoi(TmuxResult(session, "pid"));
        ASSERT_EQ(kill(pid, signal), 0);
        ExpectEnd(session, "0", strsignal(signal));
    }
}

// The fatal messages clear the screen and, as "ESC[2J" homed the DOS
// console's cursor, stand at the top left, not where the shell left it.
TEST(TmuxScreen, FatalMessagesStandAtTheTopLeft)
{
    REQUIRE_TMUX();
    struct Case {
        std::vector<std::string> Args;
        std::string Message;
    } cases[] = {
        {{}, "Sie müssen die Node-Nummer beim Start angeben !!!!!"},
        {{"7"}, "KLSDOOR.DAx nicht gefunden !!!!"},
    };
    for (const Case& c : cases) {
        TmuxSession session;
        TmuxStart(session, STATDOOR_BIN, c.Args);
        ExpectEnd(session, "0", c.Message);
        TmuxScreen screen = TmuxWaitFor(session, [&](const TmuxScreen& s) { return s.Contains(c.Message); });
        EXPECT_EQ(screen.At(1, 1, TmuxDecode(c.Message).size()), c.Message) << screen.Text;
        EXPECT_FALSE(screen.Contains("shell line")) << "not cleared\n" << screen.Text;
    }
}

TEST(TmuxScreen, RunTimeErrorRestoresTheTerminal)
{
    REQUIRE_TMUX();
    TmuxSession session;
    WriteFile(session.Dir + "/KLSDOOR.DA1", std::string(100, 'x'));
    TmuxStart(session, STATDOOR_BIN, {"1"});
    ExpectEnd(session, "100", "short drop file");
    TmuxScreen screen = TmuxWaitFor(session, [](const TmuxScreen& s) { return s.Contains("Runtime error 100 at "); });
    EXPECT_TRUE(screen.Contains("Runtime error 100 at ")) << screen.Text;
}

// Control sequences in a drop file's text are drawn, not obeyed: the pane
// keeps its title and its normal screen.
TEST(TmuxScreen, DropFileTextCannotDriveTheTerminal)
{
    REQUIRE_TMUX();
    DropRecord record = LocalSampleRecord();
    record.UserName = "\x1b]2;pwned\x07\x1b[?1049h\x1b[3J";
    TmuxSession session;
    TmuxScreen screen = StartAtPrompt(session, STATDOOR_BIN, record);
    ASSERT_TRUE(PromptShown(screen)) << screen.Text;
    EXPECT_EQ(screen.At(23, 11, 21), "←]2;pwned←[?1049h←[3J") << screen.Text;
    std::string state = TmuxCommand(session, {"display-message", "-p", "#{pane_title}|#{alternate_on}"});
    EXPECT_EQ(state.find("pwned"), std::string::npos) << state;
    EXPECT_NE(state.find("|0"), std::string::npos) << state;
    TmuxCommand(session, {"send-keys", "Enter"});
    ExpectEnd(session, "0", "Return");
}

// STATDOOR_COM1=stdio with a local-call record (as both samples are): no
// line is used, so standard input and output are the console: the screen
// is drawn, the keyboard is raw and Return ends the call.
TEST(TmuxScreen, StdioLineWithALocalCallRecordIsALocalCall)
{
    REQUIRE_TMUX();
    TmuxSession session;
    TmuxScreen screen = StartAtPrompt(session, STATDOOR_BIN, LocalSampleRecord(), kLongLayout, {"STATDOOR_COM1=stdio"});
    ASSERT_TRUE(PromptShown(screen)) << screen.Text;
    EXPECT_EQ(screen.At(23, 11, 12), "Ada Lovelace") << screen.Text;
    EXPECT_FALSE(screen.Contains("←")) << screen.Text;
    struct termios during = PaneSettings(session);
    EXPECT_FALSE(during.c_lflag & (ICANON | ECHO));
    EXPECT_FALSE(during.c_iflag & ICRNL);
    TmuxCommand(session, {"send-keys", "Enter"});
    ExpectEnd(session, "0", "Return");
    EXPECT_EQ(PaneCursor(session), "0,23");
}

// Every signal that would end the door puts the terminal back first, then
// ends it by that same signal: the shell sees 128 + N.
TEST(TmuxScreen, SignalsThatEndTheDoorRestoreTheTerminalFirst)
{
    REQUIRE_TMUX();
    for (int signal : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF}) {
        TmuxSession session;
        ASSERT_TRUE(PromptShown(StartAtPrompt(session, STATDOOR_BIN, LocalSampleRecord()))) << strsignal(signal);
        pid_t pid = std::stoi(TmuxResult(session, "pid"));
        ASSERT_EQ(kill(pid, signal), 0);
        ExpectEnd(session, std::to_string(128 + signal), strsignal(signal));
    }
}

// Stopped and continued, the door applies its settings again: the shell
// puts its own line mode back while a job is stopped (done here from
// outside), and Return must still read as 13. SIGSTOP stands for SIGTSTP,
// which the kernel does not act on in the pane's orphaned process group.
TEST(TmuxScreen, ContinuedDoorIsRawAgainAndReturnEndsIt)
{
    REQUIRE_TMUX();
    TmuxSession session;
    ASSERT_TRUE(PromptShown(StartAtPrompt(session, STATDOOR_BIN, LocalSampleRecord())));
    pid_t pid = std::stoi(TmuxResult(session, "pid"));
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    usleep(200 * 1000);
    PaneLineMode(session);
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    // Raw again once the door has run a pass after the continue.
    struct termios during {};
    for (int i = 0; i < 100; ++i) {
        during = PaneSettings(session);
        if (!(during.c_lflag & ICANON))
            break;
        usleep(100 * 1000);
    }
    EXPECT_FALSE(during.c_lflag & (ICANON | ECHO));
    EXPECT_FALSE(during.c_iflag & ICRNL);
    TmuxCommand(session, {"send-keys", "Enter"});
    ExpectEnd(session, "0", "Return after SIGCONT");
}
