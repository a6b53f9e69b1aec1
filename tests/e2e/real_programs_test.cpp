// The guide's direct recipes through the real programs they name: socat,
// inetd and xinetd start the door for a connection, and a plain telnet
// client (inetutils telnet in a tmux pane at 80 x 25, UTF-8, and for socat
// a CP437 terminal too) calls in. The
// recipe is taken from docs/hosts.md and only its port, paths and user are
// filled in; the caller's screen must be the local console's, cell for cell.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/e2e/harness.h"
#include "tests/e2e/tmux_session.h"
#include "tests/expected_bytes.h"

namespace {

std::string ProgramDir()
{
    std::string bin = STATDOOR_RUN_BIN;
    return bin.substr(0, bin.rfind('/'));
}

// The fenced block after "<!-- door line: NAME -->" in docs/hosts.md.
std::string GuideBlock(const std::string& name)
{
    std::string doc = ReadFile(std::string(STATDOOR_SOURCE_DIR) + "/docs/hosts.md");
    size_t at = doc.find("<!-- door line: " + name + " -->");
    if (at == std::string::npos)
        return "";
    size_t start = doc.find('\n', doc.find("```", at));
    size_t end = doc.find("\n```", start);
    return start == std::string::npos || end == std::string::npos ? "" : doc.substr(start + 1, end - start);
}

// The first fenced block after `marker` in docs/hosts.md (the inetd.conf
// and xinetd blocks that follow a door line).
std::string GuideBlockAfter(const std::string& marker)
{
    std::string doc = ReadFile(std::string(STATDOOR_SOURCE_DIR) + "/docs/hosts.md");
    size_t at = doc.find(marker);
    if (at == std::string::npos)
        return "";
    size_t start = doc.find('\n', doc.find("```", at));
    size_t end = doc.find("\n```", start);
    return start == std::string::npos || end == std::string::npos ? "" : doc.substr(start + 1, end - start);
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

bool Installed(const std::string& path)
{
    return access(path.c_str(), X_OK) == 0;
}

// A loopback port free a moment ago.
int FreePort()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Waits until something listens on the loopback port.
bool Listening(int port)
{
    double end = NowSeconds() + 20;
    while (NowSeconds() < end) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (up)
            return true;
        usleep(50 * 1000);
    }
    return false;
}

// The program that listens, started in its own process group and ended
// with it.
struct Listener {
    pid_t Pid = -1;
    ~Listener()
    {
        if (Pid > 0) {
            kill(-Pid, SIGTERM);
            waitpid(Pid, nullptr, 0);
        }
    }
};

void StartListener(Listener& listener, const std::vector<std::string>& argv, const std::string& log)
{
    listener.Pid = fork();
    if (listener.Pid == 0) {
        setpgid(0, 0);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::string path = "PATH=" + ProgramDir() + ":/usr/bin:/bin:/usr/sbin:/sbin";
        char* env[] = {path.data(), const_cast<char*>("LANG=C"), nullptr};
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(out, 2);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        execve(args[0], args.data(), env);
        _exit(127);
    }
    setpgid(listener.Pid, listener.Pid);
}

bool PromptShown(const TmuxScreen& screen)
{
    return screen.At(33, 23, kPromptText.size()) == kPromptText;
}

// The cells of the pane whose background is the terminal's own (never set,
// or set back by 49 or a reset), from `capture-pane -e`: on a light theme
// the door's grey figures would stand on them nearly invisible.
int DefaultBackgroundCells(const TmuxSession& session)
{
    std::string text = TmuxCommand(session, {"capture-pane", "-p", "-e"});
    int cells = 0;
    bool defaultBackground = true;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
            size_t end = text.find_first_of("ABCDEFGHJKSTfmsu", i + 2);
            if (end == std::string::npos)
                break;
            if (text[end] == 'm') {
                std::vector<int> params;
                std::istringstream list(text.substr(i + 2, end - i - 2));
                for (std::string p; std::getline(list, p, ';');)
                    params.push_back(p.empty() ? 0 : std::atoi(p.c_str()));
                if (params.empty())
                    params.push_back(0);
                for (size_t k = 0; k < params.size(); ++k) {
                    int p = params[k];
                    if (p == 0 || p == 49)
                        defaultBackground = true;
                    else if ((p >= 40 && p <= 47) || (p >= 100 && p <= 107))
                        defaultBackground = false;
                    else if (p == 48) {
                        defaultBackground = false;
                        k += k + 1 < params.size() && params[k + 1] == 5 ? 2 : 4;
                    } else if (p == 38)
                        k += k + 1 < params.size() && params[k + 1] == 5 ? 2 : 4;
                }
            }
            i = end + 1;
            continue;
        }
        if (c == '\n') {
            ++i;
            continue;
        }
        // One cell: an ASCII byte or a UTF-8 character's lead byte.
        if ((c & 0xC0) != 0x80 && defaultBackground)
            ++cells;
        ++i;
    }
    return cells;
}

// The door's screen as the local console draws it: the reference.
TmuxScreen LocalScreen(int* defaultBackground = nullptr)
{
    TmuxSession session;
    WriteFile(session.Dir + "/KLSDOOR.DA1", DropBytes(LocalSampleRecord(), kLongLayout));
    TmuxStart(session, STATDOOR_BIN, {"1"});
    TmuxScreen screen = TmuxWaitFor(session, PromptShown);
    if (defaultBackground)
        *defaultBackground = DefaultBackgroundCells(session);
    TmuxCommand(session, {"send-keys", "Enter"});
    return screen;
}

// The caller's terminal: UTF-8, or CP437 (the telnet client under
// tests/e2e/cp437_terminal.py, which shows each byte as its CP437 character
// on the UTF-8 pane, as a DOS terminal program or SyncTERM would).
enum class Charset { Utf8, Cp437 };

// A plain telnet client calling the port: its screen at the prompt, after
// which it presses Return and the door must end the connection.
void ExpectTelnetCallerScreen(int port, const std::string& what, const std::string& log,
                              Charset charset = Charset::Utf8)
{
    TmuxScreen local = LocalScreen();
    ASSERT_TRUE(PromptShown(local)) << "the local console drew no prompt\n" << local.Text;
    TmuxSession session;
    if (charset == Charset::Cp437)
        TmuxStart(session, "/usr/bin/python3",
                  {std::string(STATDOOR_SOURCE_DIR) + "/tests/e2e/cp437_terminal.py", "/usr/bin/telnet", "127.0.0.1",
                   std::to_string(port)});
    else
        TmuxStart(session, "/usr/bin/telnet", {"127.0.0.1", std::to_string(port)});
    TmuxScreen remote = TmuxWaitFor(session, PromptShown);
    ASSERT_TRUE(PromptShown(remote)) << what << ": the caller got no prompt\n"
                                     << remote.Text << "\n" << ReadFile(log);
    int differ = 0;
    std::string rows;
    for (int y = 1; y <= 25; ++y) {
        if (y == 23)
            continue; // the prompt's animation runs on its own clock
        for (int x = 1; x <= 80; ++x)
            if (remote.At(x, y, 1) != local.At(x, y, 1))
                ++differ;
        if (remote.At(1, y, 80) != local.At(1, y, 80))
            rows += "row " + std::to_string(y) + ":\n  caller: " + remote.At(1, y, 80) + "\n  local:  " +
                    local.At(1, y, 80) + "\n";
    }
    EXPECT_EQ(differ, 0) << what << ": cells unlike the local console's\n" << rows;
    // The door translated its screen for this UTF-8 terminal: a reset there
    // is DOS's light grey on black, not the terminal's own colours. A CP437
    // terminal gets the bytes as they stand.
    if (charset == Charset::Utf8) {
        EXPECT_EQ(DefaultBackgroundCells(session), 0) << what << ": cells on the terminal's own background";
    }
    // Character mode: Return goes at once, and the door ends the call.
    TmuxCommand(session, {"send-keys", "Enter"});
    TmuxScreen after = TmuxWaitFor(session, [](const TmuxScreen& s) { return s.Contains("Connection closed"); });
    EXPECT_TRUE(after.Contains("Connection closed")) << what << ": Return did not end the call\n" << after.Text;
}

std::string GuestDir()
{
    std::string dir = TempDir();
    WriteFile(dir + "/KLSDOOR.DA1", DropBytes(SampleRecord(), kLongLayout));
    return dir;
}

// The programs a recipe is played through, all there; scripts/setup installs
// every one, so a missing one fails the test.
::testing::AssertionResult HavePrograms(const std::vector<std::string>& programs)
{
    for (const std::string& program : programs)
        if (!Installed(program))
            return ::testing::AssertionFailure() << program << " is not installed (scripts/setup installs it)";
    return ::testing::AssertionSuccess();
}

// openbsd-inetd's inetd: installed, or where scripts/setup takes it from its
// package beside xinetd, which the package conflicts with.
std::string InetdProgram()
{
    if (Installed("/usr/sbin/inetd"))
        return "/usr/sbin/inetd";
    const char* cache = getenv("XDG_CACHE_HOME");
    const char* home = getenv("HOME");
    std::string base = cache && *cache ? cache : std::string(home ? home : "") + "/.cache";
    return base + "/statdoor/openbsd-inetd/inetd";
}

// The local console translated for a modern terminal: every cell on the
// console's black, none on the terminal's own background.
TEST(RealPrograms, LocalConsoleResetIsLightGreyOnBlack)
{
    int defaultBackground = -1;
    TmuxScreen local = LocalScreen(&defaultBackground);
    ASSERT_TRUE(PromptShown(local)) << local.Text;
    EXPECT_EQ(defaultBackground, 0) << "cells on the terminal's own background";
}

TEST(RealPrograms, SocatRecipeServesAPlainTelnetClient)
{
    ASSERT_TRUE(HavePrograms({"/usr/bin/socat", "/usr/bin/telnet"}));
    std::string line = GuideBlock("socat");
    ASSERT_NE(line.find("socat "), std::string::npos) << "docs/hosts.md has no socat line";
    int port = FreePort();
    std::string dir = GuestDir();
    std::string command = Replaced(Replaced(line, "2323", std::to_string(port)), "/srv/bbs/guest", dir);
    std::string log = TempDir() + "/socat.log";
    Listener socat;
    StartListener(socat, {"/bin/sh", "-c", command}, log);
    ASSERT_TRUE(Listening(port)) << command << "\n" << ReadFile(log);
    ExpectTelnetCallerScreen(port, "socat, a UTF-8 terminal", log);
    ExpectTelnetCallerScreen(port, "socat, a CP437 terminal", log, Charset::Cp437);
}

std::string UserName()
{
    passwd* pw = getpwuid(getuid());
    return pw ? pw->pw_name : "root";
}

TEST(RealPrograms, InetdRecipeServesAPlainTelnetClient)
{
    std::string inetdProgram = InetdProgram();
    ASSERT_TRUE(HavePrograms({inetdProgram, "/usr/bin/telnet"}));
    std::string line = GuideBlock("inetd");
    ASSERT_NE(line.find("nowait"), std::string::npos) << "docs/hosts.md has no inetd.conf line";
    int port = FreePort();
    std::string dir = GuestDir();
    // The service by its port on the loopback, the account the test's own.
    std::istringstream fields(line);
    std::string service, rest;
    fields >> service;
    std::getline(fields, rest);
    std::string conf = "127.0.0.1:" + std::to_string(port) + rest;
    conf = Replaced(Replaced(Replaced(conf, " bbs ", " " + UserName() + " "), "/usr/bin/statdoor-run",
                             STATDOOR_RUN_BIN),
                    "/srv/bbs/guest", dir);
    std::string confPath = TempDir() + "/inetd.conf";
    WriteFile(confPath, conf);
    std::string log = TempDir() + "/inetd.log";
    Listener inetd;
    StartListener(inetd, {inetdProgram, "-i", confPath}, log);
    ASSERT_TRUE(Listening(port)) << conf << "\n" << ReadFile(log);
    ExpectTelnetCallerScreen(port, "inetd", log);
}

TEST(RealPrograms, XinetdRecipeServesAPlainTelnetClient)
{
    ASSERT_TRUE(HavePrograms({"/usr/sbin/xinetd", "/usr/bin/telnet"}));
    std::string block = GuideBlockAfter("Or in xinetd:");
    ASSERT_NE(block.find("service statdoor"), std::string::npos) << "docs/hosts.md has no xinetd block";
    int port = FreePort();
    std::string dir = GuestDir();
    std::string conf = Replaced(Replaced(Replaced(Replaced(block, "2323", std::to_string(port)),
                                                  "= bbs", "= " + UserName()),
                                         "/usr/bin/statdoor-run", STATDOOR_RUN_BIN),
                                "/srv/bbs/guest", dir);
    std::string confPath = TempDir() + "/xinetd.conf";
    WriteFile(confPath, conf);
    std::string log = TempDir() + "/xinetd.log";
    Listener xinetd;
    StartListener(xinetd, {"/usr/sbin/xinetd", "-dontfork", "-f", confPath, "-pidfile", TempDir() + "/pid"}, log);
    ASSERT_TRUE(Listening(port)) << conf << "\n" << ReadFile(log);
    ExpectTelnetCallerScreen(port, "xinetd", log);
}

// sshd on a loopback port with the guide's Match block as its config (the
// account the test's own), a key made for the test; ssh -t calls in from a
// tmux pane.
TEST(RealPrograms, SshForceCommandServesTheCallersTerminal)
{
    ASSERT_TRUE(HavePrograms({"/usr/sbin/sshd", "/usr/bin/ssh", "/usr/bin/ssh-keygen"}));
    std::string block = GuideBlock("ssh");
    ASSERT_NE(block.find("ForceCommand"), std::string::npos) << "docs/hosts.md has no ssh block";
    std::string work = TempDir();
    for (const char* key : {"host", "caller"})
        ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -f " + work + "/" + key + " >/dev/null").c_str()), 0);
    std::filesystem::copy_file(work + "/caller.pub", work + "/authorized_keys");
    mkdir("/run/sshd", 0755); // sshd's privilege separation directory
    int port = FreePort();
    std::string dir = GuestDir();
    std::string user = UserName();
    std::string conf = "Port " + std::to_string(port) + "\nListenAddress 127.0.0.1\nHostKey " + work +
                       "/host\nAuthorizedKeysFile " + work + "/authorized_keys\nStrictModes no\n"
                       "PasswordAuthentication no\nPermitRootLogin yes\nUsePAM no\n"
                       "SetEnv PATH=" + ProgramDir() + ":/usr/bin:/bin TMPDIR=" + TempDir() + "\n" +
                       Replaced(Replaced(block, "User guest", "User " + user), "/srv/bbs/guest", dir);
    std::string confPath = work + "/sshd_config";
    WriteFile(confPath, conf);
    std::string log = work + "/sshd.log";
    Listener sshd;
    StartListener(sshd, {"/usr/sbin/sshd", "-D", "-e", "-f", confPath}, log);
    ASSERT_TRUE(Listening(port)) << conf << "\n" << ReadFile(log);

    TmuxScreen local = LocalScreen();
    ASSERT_TRUE(PromptShown(local)) << local.Text;
    TmuxSession session;
    TmuxStart(session, "/usr/bin/ssh",
              {"-t", "-p", std::to_string(port), "-i", work + "/caller", "-o", "StrictHostKeyChecking=no",
               "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", user + "@127.0.0.1"});
    TmuxScreen remote = TmuxWaitFor(session, PromptShown);
    ASSERT_TRUE(PromptShown(remote)) << "the caller got no prompt\n" << remote.Text << "\n" << ReadFile(log);
    int differ = 0;
    for (int y = 1; y <= 25; ++y)
        for (int x = 1; x <= 80 && y != 23; ++x)
            differ += remote.At(x, y, 1) != local.At(x, y, 1);
    EXPECT_EQ(differ, 0) << "cells unlike the local console's\n" << remote.Text;
    TmuxCommand(session, {"send-keys", "Enter"});
    EXPECT_EQ(TmuxResult(session, "rc"), "0") << "ssh did not end with the door";
}

} // namespace
