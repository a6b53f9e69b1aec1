// The POSIX FOSSIL driver against real lines: a pty opened by path, and
// socketpairs and pipes handed over as fd:N, telnet:N and stdio.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <string_view>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>

#include "platform/dos.h"
#include "platform/posix/fossil_marks.h"
#include "platform/posix/fossil_posix.h"
#include "platform/posix/posix_internal.h"
#include "tests/expected_bytes.h"
#include "tests/machine_lacks.h"
#include "tests/test_escape.h"

namespace {

using namespace std::string_literals;

constexpr double kIoTimeoutSeconds = 20; // generous: CI machines are slow and loaded

double Now()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

uint8_t LineStatus(uint16_t port)
{
    return RegHigh(Intr14Call(0x03, port).AX);
}

bool Carrier(uint16_t port)
{
    return (RegLow(Intr14Call(0x03, port).AX) & kModemCarrier) != 0;
}

// 19h with the bytes; returns AX, the count taken.
uint16_t BlockWrite(uint16_t port, std::string_view bytes)
{
    Registers regs;
    regs.AX = RegPair(0x19, 0);
    regs.CX = static_cast<uint16_t>(bytes.size());
    regs.DX = port;
    regs.EsDi = reinterpret_cast<const uint8_t*>(bytes.data());
    Intr14(regs);
    return regs.AX;
}

// The door's drain loop: 03h until it reports the transmitter empty.
void DrainLoop(uint16_t port)
{
    double end = Now() + kIoTimeoutSeconds;
    while (!LineDrained(LineStatus(port)))
        ASSERT_LT(Now(), end) << "transmitter never drained";
}

// Sends through 19h, drains as the door does, then waits as the door does
// next (its delay, here of no length): the bytes go out by that wait.
void DoorSend(uint16_t port, std::string_view bytes)
{
    ASSERT_EQ(BlockWrite(port, bytes), bytes.size());
    DrainLoop(port);
    DosDelay(0);
}

// Receives `count` bytes the way the door's prompt does: 03h until data
// waits, then 02h; between the looks the door's delay.
std::string DoorReceive(uint16_t port, size_t count)
{
    std::string got;
    double end = Now() + kIoTimeoutSeconds;
    while (got.size() < count && Now() < end) {
        if (LineStatus(port) & kLineDataReady)
            got += static_cast<char>(RegLow(Intr14Call(0x02, port).AX));
        else
            DosDelay(1);
    }
    return got;
}

// Reads from the caller's end until `count` bytes came, the end of input or the time-out.
std::string ReadUntil(int fd, size_t count, double timeoutSeconds = kIoTimeoutSeconds)
{
    std::string got;
    double end = Now() + timeoutSeconds;
    while (got.size() < count) {
        double left = end - Now();
        if (left <= 0)
            break;
        struct pollfd p {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0)
            continue;
        char buffer[4096];
        size_t want = count - got.size() < sizeof buffer ? count - got.size() : sizeof buffer;
        ssize_t n = read(fd, buffer, want);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

// What is readable right now, without waiting.
std::string ReadNow(int fd)
{
    std::string got;
    char buffer[4096];
    for (;;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0)
            return got;
        got.append(buffer, static_cast<size_t>(n));
    }
}

void WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        ASSERT_GT(n, 0) << std::strerror(errno);
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

// DoorSend while the caller reads `count` bytes: the drain loop waits until
// the caller has received what went out before.
std::string DoorSendRead(uint16_t port, std::string_view bytes, int callerFd, size_t count)
{
    std::string got;
    std::thread caller([&] { got = ReadUntil(callerFd, count); });
    DoorSend(port, bytes);
    caller.join();
    return got;
}

// The door's next wait: its delay, which looks at the line.
void DoorWaits()
{
    DosDelay(1);
}

// Runs `body` in a child process and returns its exit status (the child's
// return value), or -1 when it had to be killed after the time-out.
int RunChild(const std::function<int()>& body, double timeoutSeconds = kIoTimeoutSeconds)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    double end = Now() + timeoutSeconds;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(5000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each case starts with a driver that has read nothing yet.
class FossilLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        FossilReset();
        Unset();
    }
    void TearDown() override
    {
        FossilReset();
        Unset();
        for (int fd : fds_)
            close(fd);
    }
    static void Unset()
    {
        for (const char* name : {"STATDOOR_COM1", "STATDOOR_COM2", "STATDOOR_COM3", "STATDOOR_COM4",
                                 "STATDOOR_DRIVER"})
            unsetenv(name);
    }
    // COM1 on a socketpair whose sending side holds little, so that a
    // caller who reads nothing soon stalls the line. sv[1] is the caller's end.
    void SmallBufferLine(int sv[2])
    {
        SocketLine(sv);
        int small = 4096;
        setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    }
    // COM1 on a socketpair as a raw fd: line. sv[1] is the caller's end.
    void SocketLine(int sv[2])
    {
        SocketPair(sv);
        setenv("STATDOOR_COM1", ("fd:" + std::to_string(sv[0])).c_str(), 1);
    }
    // A socketpair: [0] for the driver, [1] the caller's end.
    void SocketPair(int sv[2])
    {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        fds_.push_back(sv[0]);
        fds_.push_back(sv[1]);
    }
    // Closes one of the fds this fixture holds (the caller hanging up).
    void Close(int fd)
    {
        close(fd);
        std::erase(fds_, fd);
    }
    std::vector<int> fds_;
};

TEST_F(FossilLine, PtyByPathIsRawCarriesBytesAndLosesCarrierWhenTheOtherSideCloses)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string slavePath = ptsname(master);
    int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    struct termios before;
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_TRUE(before.c_lflag & ICANON) << "a new pty starts cooked";
    setenv("STATDOOR_COM2", slavePath.c_str(), 1);

    EXPECT_TRUE(Carrier(1)) << "the other side of the pty is open";
    struct termios raw;
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(raw.c_oflag & OPOST);
    EXPECT_FALSE(raw.c_iflag & ICRNL);
    EXPECT_EQ(cfgetospeed(&raw), cfgetospeed(&before)) << "the speed stays";

    // No echo and no translation either way: the caller's CR stays CR, with
    // no line end needed, and the door's LF reaches the caller as LF.
    WriteAll(master, "x\ry");
    EXPECT_EQ(Escaped(DoorReceive(1, 3)), Escaped("x\ry"));
    EXPECT_EQ(Escaped(DoorSendRead(1, "a\nb\xFF", master, 4)), Escaped("a\nb\xFF"));

    FossilFinish();
    struct termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag) << "the settings are put back at the end";
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);

    close(master);
    DoorWaits();
    EXPECT_FALSE(Carrier(1)) << "the other side closed";
    EXPECT_TRUE(RegHigh(Intr14Call(0x01, 1, 'z').AX) & kLineTimedOut);
    close(slave);
}

// How the caller leaves a socket line: each ends the carrier.
struct HangupCase {
    const char* name;
    int how; // shutdown() mode, or -1 to close
};
constexpr HangupCase kHangups[] = {
    {"caller closes", -1},
    {"caller shuts down its sending side", SHUT_WR},
};

TEST_F(FossilLine, SocketCarrierUntilTheCallerLeavesThenTransmitTimesOut)
{
    for (const HangupCase& c : kHangups) {
        SCOPED_TRACE(c.name);
        FossilReset();
        int sv[2];
        SocketLine(sv);
        EXPECT_TRUE(Carrier(0));
        // fd: is raw: FFh goes out alone, CR LF comes in as it is.
        EXPECT_EQ(Escaped(DoorSendRead(0, "\xFF\r\n", sv[1], 3)), Escaped("\xFF\r\n"));
        WriteAll(sv[1], "\r\n");
        EXPECT_EQ(Escaped(DoorReceive(0, 2)), Escaped("\r\n"));

        if (c.how < 0)
            Close(sv[1]);
        else
            shutdown(sv[1], c.how);
        DoorWaits();
        EXPECT_FALSE(Carrier(0));
        Registers tx = Intr14Call(0x01, 0, 'z');
        EXPECT_TRUE(RegHigh(tx.AX) & kLineTimedOut) << "01h gives up on a dead line";
        EXPECT_FALSE(RegLow(tx.AX) & kModemCarrier);
        Registers rx = Intr14Call(0x02, 0);
        EXPECT_TRUE(RegHigh(rx.AX) & kLineTimedOut) << "02h gives up on a dead line";
        // A dead line swallows output without complaint and reports it sent.
        EXPECT_EQ(BlockWrite(0, "gone"), 4);
        EXPECT_EQ(LineStatus(0) & (kLineTxRoom | kLineTxEmpty), kLineTxRoom | kLineTxEmpty);
    }
}

TEST_F(FossilLine, WriteToAClosedSocketIsALostCarrierNotASignal)
{
    int sv[2];
    SocketLine(sv);
    ASSERT_TRUE(Carrier(0));
    // The test process has SIGPIPE at its default: a plain write would kill it.
    shutdown(sv[1], SHUT_RD);
    EXPECT_EQ(BlockWrite(0, "hello"), 5);
    DoorWaits(); // which sends
    EXPECT_FALSE(Carrier(0));
}

TEST_F(FossilLine, TelnetConsumesCommandsRefusesRequestsAndEscapesIac)
{
    int sv[2];
    SocketPair(sv);
    setenv("STATDOOR_COM3", ("telnet:" + std::to_string(sv[0])).c_str(), 1);
    ASSERT_TRUE(Carrier(2));
    DoorWaits();
    EXPECT_EQ(Escaped(ReadUntil(sv[1], kTimingMark.size())), Escaped(kTimingMark)) << "the line's first bytes";

    // A request to enable, another, an answer to the host (DO ECHO), a
    // subnegotiation, a NOP, CR NUL and an escaped FFh, among data.
    WriteAll(sv[1], "A\xFF\xFD\x05" "B\xFF\xFB\x27\xFF\xFD\x01"
                    "\xFF\xFA\x18\x00VT100\xFF\xF0\xFF\xF1" "C\r\0D\xFF\xFF"s);
    EXPECT_EQ(Escaped(DoorReceive(2, 6)), Escaped("ABC\rD\xFF"));
    EXPECT_FALSE(LineStatus(2) & kLineDataReady) << "nothing of the commands reaches the door";

    // The refusals come first, then the door's FFh doubled; nothing else.
    EXPECT_EQ(Escaped(DoorSendRead(2, "\xFFz", sv[1], 9)), Escaped("\xFF\xFC\x05\xFF\xFE\x27\xFF\xFF" "z"));
    EXPECT_EQ(Escaped(ReadNow(sv[1])), "");

    // CR LF cut between two reads still arrives as one CR.
    WriteAll(sv[1], "E\r");
    EXPECT_EQ(Escaped(DoorReceive(2, 2)), Escaped("E\r"));
    WriteAll(sv[1], "\nF");
    EXPECT_EQ(Escaped(DoorReceive(2, 1)), Escaped("F"));
}

TEST_F(FossilLine, Utf8LineGetsCp437AsUtf8AndSequencesUnchanged)
{
    int sv[2];
    SocketPair(sv);
    setenv("STATDOOR_COM4", ("telnet:" + std::to_string(sv[0]) + ",utf8").c_str(), 1);
    // CP437 81h is u with diaeresis, FFh a no-break space: neither leaves as
    // a bare FFh, so nothing is doubled.
    DoorSend(3, "\x1b[1;30mGr\x81\xFF");
    std::string expected = kTimingMark + "\x1b[1;30mGr\xC3\xBC\xC2\xA0";
    EXPECT_EQ(Escaped(ReadUntil(sv[1], expected.size())), Escaped(expected));
}

// Fills the line until 19h takes less than asked even after the door's
// wait has handed the buffer to the kernel: then the kernel and the
// driver's buffer are both full. Returns every byte taken.
std::string FillUntilShortTake(uint16_t port, uint16_t* lastTaken)
{
    std::string taken;
    std::string piece(255, '\0');
    bool waited = false;
    for (int round = 0; round < 100000; ++round) {
        for (size_t i = 0; i < piece.size(); ++i)
            piece[i] = static_cast<char>((taken.size() + i) % 251);
        uint16_t n = BlockWrite(port, piece);
        taken += piece.substr(0, n);
        if (n == piece.size()) {
            waited = false;
            continue;
        }
        if (waited) {
            *lastTaken = n;
            return taken;
        }
        DoorWaits();
        waited = true;
    }
    *lastTaken = 255;
    return taken;
}

TEST_F(FossilLine, BlockWriteTakesWhatFitsAndTransmitWaitsForRoom)
{
    int sv[2];
    SmallBufferLine(sv);

    uint16_t last = 0;
    std::string taken = FillUntilShortTake(0, &last);
    ASSERT_LT(last, 255) << "the caller reads nothing, so the line must fill";
    EXPECT_EQ(BlockWrite(0, "more"), 0) << "a full buffer takes nothing";
    uint8_t status = LineStatus(0);
    EXPECT_FALSE(status & kLineTxRoom);
    EXPECT_FALSE(status & kLineTxEmpty);

    // 01h waits until the caller reads and makes room; every byte taken
    // arrives once and in order, the one of 01h last.
    std::string received;
    std::thread caller([&] { received = ReadUntil(sv[1], taken.size() + 1); });
    Registers tx = Intr14Call(0x01, 0, '!');
    EXPECT_FALSE(RegHigh(tx.AX) & kLineTimedOut);
    EXPECT_TRUE(RegLow(tx.AX) & kModemCarrier);
    double end = Now() + kIoTimeoutSeconds;
    while (!(LineStatus(0) & kLineTxEmpty) && Now() < end) {
    }
    caller.join();
    ASSERT_EQ(received.size(), taken.size() + 1);
    EXPECT_TRUE(received == taken + "!") << "bytes lost, doubled or out of order";
}

TEST_F(FossilLine, EmptyOnlyWhenTheCallerHasReceivedEverything)
{
    int sv[2];
    SmallBufferLine(sv);
    uint16_t last = 0;
    std::string taken = FillUntilShortTake(0, &last);
    ASSERT_LT(last, 255);

    // The caller reads a little at a time. When 40h shows, everything the
    // driver took has reached the caller: nothing is left on its way.
    std::string received;
    std::atomic<bool> stop = false;
    std::thread caller([&] {
        while (!stop && received.size() < taken.size()) {
            char buffer[512];
            ssize_t n = recv(sv[1], buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                received.append(buffer, static_cast<size_t>(n));
            usleep(2000);
        }
    });
    double end = Now() + kIoTimeoutSeconds;
    bool emptySeen = false;
    int unread = -1;
    while (!emptySeen && Now() < end) {
        uint8_t status = LineStatus(0);
        if (status & kLineTxEmpty) {
            EXPECT_TRUE(status & kLineTxRoom);
            emptySeen = true;
            ioctl(sv[1], FIONREAD, &unread);
        }
    }
    stop = true;
    caller.join();
    EXPECT_TRUE(emptySeen);
    EXPECT_EQ(unread, 0) << "40h while bytes were still on their way";
    received += ReadNow(sv[1]);
    EXPECT_EQ(received.size(), taken.size());
    EXPECT_TRUE(received == taken);
}

// The caller's first read once something arrives: a whole send comes in one.
std::string FirstRead(int fd)
{
    struct pollfd p {fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(kIoTimeoutSeconds * 1000)) <= 0)
        return "";
    char buffer[4096];
    ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

// A kind of wait after which the door's bytes must have gone out; returns
// the caller's first read.
struct WaitCase {
    const char* name;
    std::function<std::string(int callerFd)> waitAndRead;
};

TEST_F(FossilLine, BytesWaitForTheDoorsNextWaitThenGoOutInOnePiece)
{
    const WaitCase cases[] = {
        {"the delay", [](int fd) {
             DosDelay(0);
             return FirstRead(fd);
         }},
        {"a receive that waits", [](int fd) {
             // The caller answers once the screen has reached it.
             std::string got;
             std::thread caller([&] {
                 got = FirstRead(fd);
                 WriteAll(fd, "k");
             });
             EXPECT_EQ(RegLow(Intr14Call(0x02, 0).AX), 'k');
             caller.join();
             return got;
         }},
        {"the end of the run", [](int fd) {
             FossilFinish();
             return FirstRead(fd);
         }},
    };
    // Screen operations as the door makes them: pieces, a cursor move, a
    // colour, each followed by its drain loop.
    const std::string pieces[] = {"\x1b[2J", std::string(255, '#'), "\x1b[23;33H", "\x1b[1;34m", "P"};
    std::string whole;
    for (const std::string& piece : pieces)
        whole += piece;
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(c.name);
        FossilReset();
        int sv[2];
        SocketLine(sv);
        ASSERT_TRUE(Carrier(0));
        for (const std::string& piece : pieces) {
            ASSERT_EQ(BlockWrite(0, piece), piece.size());
            DrainLoop(0);
        }
        EXPECT_EQ(Escaped(ReadNow(sv[1])), "") << "sent before the door waited";
        EXPECT_EQ(Escaped(c.waitAndRead(sv[1])), Escaped(whole));
    }
}

TEST_F(FossilLine, CallerWhoHasNotReceivedTheLastFrameHoldsTheNextOne)
{
    int sv[2];
    SocketLine(sv);
    const std::string frame1 = "\x1b[23;33HPress Return !";
    const std::string move = "\x1b[23;33H";
    const std::string rest = "Press Return !";
    DoorSend(0, frame1);

    // The next frame starts; its drain loop waits while the caller has not
    // received the first: the empty bit stays off however often it is asked.
    ASSERT_EQ(BlockWrite(0, move), move.size());
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(LineStatus(0) & kLineTxEmpty) << "a second frame would be on its way";
    EXPECT_EQ(Escaped(ReadUntil(sv[1], frame1.size() + move.size())), Escaped(frame1 + move))
        << "what waited went out with the drain loop's first pause";
    DrainLoop(0);

    // Received: the rest of the frame collects again until the door waits.
    ASSERT_EQ(BlockWrite(0, rest), rest.size());
    DrainLoop(0);
    EXPECT_EQ(Escaped(ReadNow(sv[1])), "");
    DosDelay(0);
    EXPECT_EQ(Escaped(ReadUntil(sv[1], rest.size())), Escaped(rest));
}

// A telnet line on COM1 whose first bytes, the door's first timing mark,
// the caller has read; `answer` is what its telnet says to it.
void MarkLine(int sv[2], const std::string& answer)
{
    setenv("STATDOOR_COM1", ("telnet:" + std::to_string(sv[0])).c_str(), 1);
    ASSERT_TRUE(Carrier(0));
    FossilSendHeld(); // as the door's first wait does, not its delay: no frame ended yet
    ASSERT_EQ(Escaped(ReadUntil(sv[1], kTimingMark.size())), Escaped(kTimingMark)) << "the line's first bytes";
    if (!answer.empty())
        WriteAll(sv[1], answer);
    DoorWaits();
}

// What the caller's telnet does about the door's timing mark while the
// next frame waits behind it.
struct MarkCase {
    const char* name;
    std::string caller; // what the caller sends
    std::string key;    // what of it reaches the door
};

TEST_F(FossilLine, TelnetCallerWhoHasNotAnsweredTheTimingMarkHoldsTheNextFrame)
{
    const MarkCase cases[] = {
        {"answered with WILL", kTimingMarkAnswer, ""},
        {"answered with WONT", "\xFF\xFC\x06", ""},
        // Return must not wait behind the mark.
        {"not answered, but a key typed", "\r", "\r"},
    };
    // A screen: a mark is asked after it at once, not a second later.
    const std::string screen = "\x1b[2J" + std::string(1200, 'x');
    const std::string move = "\x1b[23;33H";
    for (const MarkCase& c : cases) {
        SCOPED_TRACE(c.name);
        FossilReset(0, 0); // a mark not answered at once is late
        int sv[2];
        SocketPair(sv);
        MarkLine(sv, kTimingMarkAnswer);
        DoorSend(0, screen);
        // The mark follows the screen, at the door's delay.
        EXPECT_EQ(Escaped(ReadUntil(sv[1], screen.size() + kTimingMark.size())), Escaped(screen + kTimingMark));

        // The next frame starts; what waited goes out with the drain loop's
        // first pause. Everything is read, but the caller's telnet has not
        // said so yet: the drain loop waits however often it asks.
        ASSERT_EQ(BlockWrite(0, move), move.size());
        EXPECT_FALSE(LineStatus(0) & kLineTxEmpty);
        EXPECT_EQ(Escaped(ReadUntil(sv[1], move.size())), Escaped(move));
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(LineStatus(0) & kLineTxEmpty) << "a frame would go out before the mark was answered";
        WriteAll(sv[1], c.caller);
        DrainLoop(0);
        EXPECT_EQ(Escaped(DoorReceive(0, c.key.size())), Escaped(c.key));
        EXPECT_FALSE(LineStatus(0) & kLineDataReady) << "the answer reached the door as data";
        EXPECT_EQ(Escaped(WithoutTimingMarks(ReadNow(sv[1]))), "") << "the door answered the caller's answer";
    }
}

// Once the caller's Return has come, no mark holds anything: the frames the
// door sends after it and its last bytes go as soon as the kernel takes
// them, though the caller's telnet answered before and now says nothing
// (it would be held as a slow reader for the time 6 KiB take at 240 bytes a
// second, longer than the drain loop here waits).
TEST_F(FossilLine, NoMarkHoldsAnythingOnceTheCallersReturnHasCome)
{
    FossilReset(0, 0);
    int sv[2];
    SocketPair(sv);
    MarkLine(sv, kTimingMarkAnswer);
    const std::string screen = std::string(6000, 'x');
    const std::string frame = "\x1b[23;33HPress Return !";
    DoorSend(0, screen);
    EXPECT_EQ(ReadUntil(sv[1], screen.size() + kTimingMark.size()), screen + kTimingMark);
    ASSERT_EQ(BlockWrite(0, frame), frame.size());
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(LineStatus(0) & kLineTxEmpty) << "the unanswered mark held nothing";

    WriteAll(sv[1], "\r");
    EXPECT_EQ(Escaped(DoorReceive(0, 1)), "\\r");
    // The door reads the key, then finishes its pass and the next.
    std::string later;
    for (int i = 0; i < 3; ++i)
        later += DoorSendRead(0, frame, sv[1], frame.size() + (i == 0 ? frame.size() : 0));
    EXPECT_EQ(Escaped(WithoutTimingMarks(later + ReadNow(sv[1]))), Escaped(frame + frame + frame + frame))
        << "no further marks once the call is ending";
}

// The door's delay ends once a Return waits for it, or was read since the
// last delay (the pass that read it ends the call): the call's end does not
// wait out a pause. Other keys leave the delay its length.
TEST_F(FossilLine, DelayEndsOnceAReturnWaitsForTheDoor)
{
    int sv[2];
    SocketLine(sv);
    ASSERT_TRUE(Carrier(0));
    WriteAll(sv[1], "x");
    DoorWaits();
    double start = Now();
    DosDelay(300);
    EXPECT_GE(Now() - start, 0.25) << "a key that is not Return cut the delay";
    EXPECT_EQ(Escaped(DoorReceive(0, 1)), "x");

    WriteAll(sv[1], "\r");
    start = Now();
    DosDelay(10000);
    EXPECT_LT(Now() - start, 5.0) << "the delay waited out its length with a Return there";
    EXPECT_EQ(Escaped(DoorReceive(0, 1)), "\\r");
    start = Now();
    DosDelay(10000);
    EXPECT_LT(Now() - start, 5.0) << "the delay after the pass that read the Return waited";
    start = Now();
    DosDelay(300);
    EXPECT_GE(Now() - start, 0.25) << "a Return already acted on cut a later delay";
}

// A caller whose telnet never answers is held for at most a bound after
// the line's first mark, then gets its frames as on any line; it is asked
// again later, and an answer that comes at last still counts.
TEST_F(FossilLine, TelnetCallerWhoNeverAnswersIsHeldOnlyAtTheStartAndAskedAgain)
{
    FossilReset(0, 0);
    int sv[2];
    SocketPair(sv);
    MarkLine(sv, "");
    const std::string frame = "\x1b[23;33HPress Return !";
    double start = Now();
    DoorSend(0, frame);
    EXPECT_EQ(Escaped(ReadUntil(sv[1], frame.size())), Escaped(frame));
    ASSERT_EQ(BlockWrite(0, frame), frame.size());
    EXPECT_FALSE(LineStatus(0) & kLineTxEmpty) << "a frame went with the first mark late and unanswered";

    // The drain loop gives up waiting for the answer after its bound.
    EXPECT_EQ(Escaped(DoorSendRead(0, "", sv[1], frame.size())), Escaped(frame));
    EXPECT_GE(Now() - start, kMarkFindMs / 1000.0 - 0.2);
    // Asked again at the next delay, but not held: frames go as on any line.
    EXPECT_EQ(Escaped(DoorSendRead(0, frame, sv[1], frame.size() + kTimingMark.size())), Escaped(frame + kTimingMark))
        << "never asked again";
    std::string later;
    for (int i = 0; i < 3; ++i)
        later += DoorSendRead(0, frame, sv[1], frame.size());
    EXPECT_EQ(Escaped(later), Escaped(frame + frame + frame));
    WriteAll(sv[1], kTimingMarkAnswer);
    DoorWaits();
    // Answered: the caller speaks timing marks after all, and a screen's
    // worth of bytes gets the next mark at once.
    const std::string screen(1100, 'y');
    EXPECT_EQ(DoorSendRead(0, screen, sv[1], screen.size() + kTimingMark.size()), screen + kTimingMark);
}

// The registers as given, to compare after a call the driver must not answer.
bool SameRegisters(const Registers& a, const Registers& b)
{
    return a.AX == b.AX && a.CX == b.CX && a.DX == b.DX && a.EsDi == b.EsDi;
}

TEST_F(FossilLine, BiosModeAnswersOnlyTransmitReceiveAndStatus)
{
    int sv[2];
    SocketLine(sv);

    // By default the presence probe and the port initialisation answer 1954h.
    // Port 00FFh and 1954h are written out on purpose: they are the values
    // every FOSSIL client sends and expects, whatever platform/dos.h says.
    EXPECT_EQ(Intr14Call(0x04, 0x00FF).AX, 0x1954);
    EXPECT_EQ(Intr14Call(0x04, 0).AX, 0x1954);
    FossilReset();
    setenv("STATDOOR_DRIVER", "bios", 1);

    static const uint8_t kBlock[] = {'n', 'o'};
    struct Unanswered {
        const char* name;
        Registers regs;
    };
    Unanswered calls[] = {
        {"04h probe", {RegPair(0x04, 0), 0, 0x00FF, nullptr}},
        {"04h init", {RegPair(0x04, 0), 0, 0, nullptr}},
        {"13h echo", {RegPair(0x13, 'e'), 0, 0, nullptr}},
        {"19h block write", {RegPair(0x19, 0), 2, 0, kBlock}},
    };
    for (Unanswered& c : calls) {
        Registers regs = c.regs;
        Intr14(regs);
        EXPECT_TRUE(SameRegisters(regs, c.regs)) << c.name << ": AX " << std::hex << regs.AX;
    }
    Registers tx = Intr14Call(0x01, 0, 'z');
    EXPECT_EQ(RegHigh(tx.AX) & kLineTimedOut, 0);
    DoorWaits();
    EXPECT_EQ(Escaped(ReadUntil(sv[1], 1)), "z") << "the block write sent nothing";
    WriteAll(sv[1], "q");
    EXPECT_EQ(DoorReceive(0, 1), "q");
    EXPECT_TRUE(Carrier(0));
}

struct BadSetting {
    const char* value;
    const char* message; // the whole line on standard error
};
const BadSetting kBadSettings[] = {
    {"fd:x", "statdoor: STATDOOR_COM2=fd:x: not a descriptor number\n"},
    {"telnet:", "statdoor: STATDOOR_COM2=telnet:: not a descriptor number\n"},
    {"fd:987", "statdoor: STATDOOR_COM2=fd:987: fcntl: Bad file descriptor\n"},
    {"/nonexistent/ttyS9", "statdoor: STATDOOR_COM2=/nonexistent/ttyS9: open: No such file or directory\n"},
    {"/dev/null", "statdoor: STATDOOR_COM2=/dev/null: tcgetattr: Inappropriate ioctl for device\n"},
    {"ttyS1", "statdoor: STATDOOR_COM2=ttyS1: not an absolute device path, fd:N, telnet:N, tcp:HOST:PORT or stdio\n"},
    {"stdio,utf9", "statdoor: STATDOOR_COM2=stdio,utf9: unknown option \"utf9\" (known: cp437, utf8, auto, telnet, server)\n"},
    {"stdio,utf8,auto", "statdoor: STATDOOR_COM2=stdio,utf8,auto: more than one charset option (cp437, utf8 or auto: one only)\n"},
    {"fd:3,telnet", "statdoor: STATDOOR_COM2=fd:3,telnet: the telnet option is for tcp: lines (a telnet socket handed over is telnet:N)\n"},
    {"fd:3,server", "statdoor: STATDOOR_COM2=fd:3,server: the server option is for telnet lines (telnet:N, or tcp: with telnet)\n"},
    {"tcp:host:23,server", "statdoor: STATDOOR_COM2=tcp:host:23,server: the server option is for telnet lines (telnet:N, or tcp: with telnet)\n"},
    {"stdio,server", "statdoor: STATDOOR_COM2=stdio,server: the server option is for telnet lines (telnet:N, or tcp: with telnet)\n"},
    {"tcp:localhost", "statdoor: STATDOOR_COM2=tcp:localhost: not tcp:HOST:PORT\n"},
    {"tcp::23", "statdoor: STATDOOR_COM2=tcp::23: no host in tcp:HOST:PORT\n"},
    {"tcp:::1:23", "statdoor: STATDOOR_COM2=tcp:::1:23: an IPv6 address goes in brackets: tcp:[ADDRESS]:PORT\n"},
    {"tcp:[::1:23", "statdoor: STATDOOR_COM2=tcp:[::1:23: not tcp:[ADDRESS]:PORT\n"},
    {"tcp:[::1]23", "statdoor: STATDOOR_COM2=tcp:[::1]23: not tcp:[ADDRESS]:PORT\n"},
    {"tcp:host:0", "statdoor: STATDOOR_COM2=tcp:host:0: not a port number 1-65535\n"},
    {"tcp:host:65536", "statdoor: STATDOOR_COM2=tcp:host:65536: not a port number 1-65535\n"},
    {"tcp:host:023", "statdoor: STATDOOR_COM2=tcp:host:023: not a port number 1-65535\n"},
    {"tcp:host:telnet", "statdoor: STATDOOR_COM2=tcp:host:telnet: not a port number 1-65535\n"},
};

// Runs `body` with standard error going to a file; returns what it wrote.
std::string CaptureStderr(const std::function<void()>& body)
{
    fflush(stderr);
    FILE* capture = tmpfile();
    if (!capture)
        return "(no temporary file)";
    int saved = dup(2);
    dup2(fileno(capture), 2);
    body();
    dup2(saved, 2);
    close(saved);
    std::string message(4096, '\0');
    rewind(capture);
    message.resize(fread(message.data(), 1, message.size(), capture));
    fclose(capture);
    return message;
}

TEST_F(FossilLine, BadSettingSaysWhyOnceAndGivesNoCarrier)
{
    for (const BadSetting& c : kBadSettings) {
        FossilReset();
        setenv("STATDOOR_COM2", c.value, 1);
        bool carrier = true;
        Registers tx;
        std::string message = CaptureStderr([&] {
            carrier = Carrier(1);
            tx = Intr14Call(0x01, 1, 'z');
            Carrier(1);
        });
        EXPECT_FALSE(carrier) << c.value;
        EXPECT_TRUE(RegHigh(tx.AX) & kLineTimedOut) << c.value;
        EXPECT_EQ(message, c.message) << c.value;
    }
}

// A listening TCP socket on a loopback address ("127.0.0.1" or "::1") and
// a free port; -1 when the address cannot be bound (no IPv6 here).
int Listener(const char* address, int backlog, int* port)
{
    bool v6 = std::strchr(address, ':') != nullptr;
    int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_storage storage {};
    socklen_t size;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        inet_pton(AF_INET6, address, &a->sin6_addr);
        size = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        inet_pton(AF_INET, address, &a->sin_addr);
        size = sizeof *a;
    }
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&storage), size) != 0 || listen(fd, backlog) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &size);
    *port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    return fd;
}

// Accepts one connection, waiting at most the I/O time-out; -1 for none.
int AcceptOne(int listener)
{
    struct pollfd p {listener, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(kIoTimeoutSeconds * 1000)) <= 0)
        return -1;
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

TEST_F(FossilLine, TcpLineConnectsAtInitCarriesBytesAndLosesCarrierWhenTheHostCloses)
{
    struct TcpCase {
        const char* name;
        const char* address;
        const char* hostText; // as the setting writes the host
        const char* options;
    } cases[] = {
        {"raw over IPv4", "127.0.0.1", "127.0.0.1", ""},
        {"telnet over IPv4, by name", "127.0.0.1", "localhost", ",telnet"},
        {"raw over IPv6", "::1", "[::1]", ""},
    };
    std::string unbound; // the cases whose address this machine cannot bind
    for (const TcpCase& c : cases) {
        SCOPED_TRACE(c.name);
        FossilReset();
        int port = 0;
        int listener = Listener(c.address, 4, &port);
        if (listener < 0) {
            ASSERT_EQ(std::string(c.address), "::1") << "the IPv4 loopback cannot be bound";
            unbound += std::string(" ") + c.name;
            continue;
        }
        fds_.push_back(listener);
        std::string setting = "tcp:" + std::string(c.hostText) + ":" + std::to_string(port) + c.options;
        setenv("STATDOOR_COM1", setting.c_str(), 1);
        // 04h makes the connection; the host then has it waiting.
        std::string errors = CaptureStderr([] { Intr14Call(0x04, 0); });
        EXPECT_EQ(errors, "");
        int host = AcceptOne(listener);
        ASSERT_GE(host, 0) << "the driver did not connect at 04h";
        fds_.push_back(host);
        EXPECT_TRUE(Carrier(0));
        bool telnet = *c.options != '\0';
        // Over telnet the line's first timing mark goes before anything else.
        std::string wire = telnet ? kTimingMark + "a\xFF\xFF\r\n" : "a\xFF\r\n";
        EXPECT_EQ(Escaped(DoorSendRead(0, "a\xFF\r\n", host, wire.size())), Escaped(wire));
        WriteAll(host, telnet ? "\xFF\xF1x\r\0"s : "x\r\0"s);
        EXPECT_EQ(Escaped(DoorReceive(0, telnet ? 2 : 3)), Escaped(telnet ? "x\r"s : "x\r\0"s));
        Close(host);
        DoorWaits();
        EXPECT_FALSE(Carrier(0)) << "the host closed the connection";
        EXPECT_TRUE(RegHigh(Intr14Call(0x01, 0, 'z').AX) & kLineTimedOut);
    }
    if (!unbound.empty())
        SKIP_FOR_LACK(kLacksIpv6Loopback) << "left out:" << unbound;
}

TEST_F(FossilLine, TcpLineRefusedOrUnansweredIsNoCarrierWithItsReason)
{
    // Refused: a port that was just free and has no listener.
    int port = 0;
    int listener = Listener("127.0.0.1", 1, &port);
    ASSERT_GE(listener, 0);
    close(listener);
    std::string setting = "tcp:127.0.0.1:" + std::to_string(port);
    setenv("STATDOOR_COM1", setting.c_str(), 1);
    bool carrier = true;
    std::string message = CaptureStderr([&] { carrier = Carrier(0); });
    EXPECT_FALSE(carrier);
    EXPECT_EQ(message, "statdoor: STATDOOR_COM1=" + setting + ": connect: Connection refused\n");

    // Unanswered: a listener whose queue is full drops the door's SYN, as a
    // host behind a black hole would. The driver gives up at its bound,
    // shortened here as the run's own would be waited out in full.
    constexpr int kShortConnectLimitMs = 500;
    FossilReset(kShortConnectLimitMs);
    listener = Listener("127.0.0.1", 0, &port);
    ASSERT_GE(listener, 0);
    fds_.push_back(listener);
    int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    fds_.push_back(filler);
    struct sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    setting = "tcp:127.0.0.1:" + std::to_string(port);
    setenv("STATDOOR_COM1", setting.c_str(), 1);
    double start = Now();
    message = CaptureStderr([&] { carrier = Carrier(0); });
    double took = Now() - start;
    EXPECT_FALSE(carrier);
    EXPECT_EQ(message, "statdoor: STATDOOR_COM1=" + setting + ": connect: no answer within 500 ms\n");
    EXPECT_GE(took, kShortConnectLimitMs / 1000.0 * 0.95);
    EXPECT_LT(took, kShortConnectLimitMs / 1000.0 + kIoTimeoutSeconds) << "the connect time is bounded";
}

// What the caller's terminal does with the charset probe.
struct ProbeCase {
    const char* name;
    bool telnet;
    std::string before;  // typed before the answer
    std::string answer;  // the answer, empty for none
    std::string after;   // typed after it
    bool utf8;           // the line then goes out as UTF-8
    std::string keys;    // what the door then reads
};

TEST_F(FossilLine, AutoCharsetAsksTheTerminalOnceAndKeepsTheKeysTypedMeanwhile)
{
    const ProbeCase cases[] = {
        {"UTF-8 terminal", false, "", "\x1b[24;2R", "", true, ""},
        {"CP437 terminal", false, "", "\x1b[24;4R", "", false, ""},
        {"terminal that counts some other column", false, "", "\x1b[1;3R", "", false, ""},
        {"terminal that never answers", false, "", "", "", false, ""},
        {"keys around the answer stay for the door", false, "a\x1b[A", "\x1b[7;2R", "b\r", true, "a\x1b[Ab\r"},
        {"keys typed while no answer comes", false, "q\r", "", "", false, "q\r"},
        {"over telnet, commands around the answer", true, "k\xFF\xF1", "\x1b[24;2R", "\xFF\xFD\x05\r\0"s, true,
         "k\r"},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.name);
        FossilReset();
        int sv[2];
        SocketPair(sv);
        std::string kind = c.telnet ? "telnet:" : "fd:";
        setenv("STATDOOR_COM1", (kind + std::to_string(sv[0]) + ",auto").c_str(), 1);
        const std::string ask = (c.telnet ? kTimingMark : "") + "\r\xE2\x94\x80\x1b[6n";
        const std::string erase = "\r\x1b[K";
        std::string asked;
        std::thread terminal([&] {
            asked = ReadUntil(sv[1], ask.size());
            WriteAll(sv[1], c.before + c.answer + c.after);
        });
        double start = Now();
        Intr14Call(0x04, 0);
        double took = Now() - start;
        terminal.join();
        EXPECT_EQ(Escaped(asked), Escaped(ask));
        if (c.answer.empty()) {
            EXPECT_GE(took, 0.9) << "the probe waits a second for an answer";
        }
        EXPECT_LT(took, kIoTimeoutSeconds);
        // The probe is erased, then the door's bytes go out in the charset found.
        std::string screen = erase + (c.utf8 ? "\xC3\xBC" : "\x81");
        std::string reply = c.telnet ? "\xFF\xFC\x05" : "";
        std::string wire = DoorSendRead(0, "\x81", sv[1], reply.size() + screen.size());
        EXPECT_EQ(Escaped(wire), Escaped(c.telnet ? reply + screen : screen));
        EXPECT_EQ(Escaped(DoorReceive(0, c.keys.size())), Escaped(c.keys));
        EXPECT_FALSE(LineStatus(0) & kLineDataReady) << "only the position report is taken out";
        // Once per run: a second 04h asks nothing.
        Intr14Call(0x04, 0);
        EXPECT_EQ(Escaped(ReadNow(sv[1])), "");
    }
}

// The door's standard input and output as the line, in a child process
// whose fd 0 and 1 are the given ends. Returns 0, or the number of the
// step that failed.
int StdioDoor(int in, int out)
{
    dup2(in, 0);
    dup2(out, 1);
    setenv("STATDOOR_COM1", "stdio", 1);
    int flags0 = fcntl(0, F_GETFL), flags1 = fcntl(1, F_GETFL);
    if (!AnyLineSettingIsStdio())
        return 1;
    if (BlockWrite(0, "hello") != 5)
        return 2;
    std::string got = DoorReceive(0, 1);
    if (got != "R")
        return 3;
    if (BlockWrite(0, got) != 1)
        return 4;
    while (!(LineStatus(0) & kLineTxEmpty)) {
    }
    FossilFinish();
    if (fcntl(0, F_GETFL) != flags0 || fcntl(1, F_GETFL) != flags1)
        return 5; // the host's descriptor flags were not put back
    // The caller hangs up after reading the echo.
    double end = Now() + kIoTimeoutSeconds;
    while (Carrier(0))
        if (Now() > end)
            return 6;
    return 0;
}

TEST_F(FossilLine, StdioIsTheDoorsOwnInputAndOutput)
{
    struct Ends {
        const char* name;
        bool pipes;
    };
    for (Ends ends : {Ends{"socketpair", false}, Ends{"two pipes", true}}) {
        SCOPED_TRACE(ends.name);
        int doorIn, doorOut, callerIn, callerOut;
        if (ends.pipes) {
            int toDoor[2], fromDoor[2];
            ASSERT_EQ(pipe(toDoor), 0);
            ASSERT_EQ(pipe(fromDoor), 0);
            doorIn = toDoor[0];
            callerOut = toDoor[1];
            doorOut = fromDoor[1];
            callerIn = fromDoor[0];
        } else {
            int sv[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
            doorIn = doorOut = sv[0];
            callerIn = callerOut = sv[1];
        }
        std::thread caller([&] {
            std::string hello = ReadUntil(callerIn, 5);
            if (hello == "hello")
                WriteAll(callerOut, "R");
            ReadUntil(callerIn, 1);
            close(callerOut);
            if (callerIn != callerOut)
                close(callerIn);
        });
        int result = RunChild([&] {
            close(callerIn);
            if (callerOut != callerIn)
                close(callerOut);
            return StdioDoor(doorIn, doorOut);
        });
        close(doorIn);
        if (doorOut != doorIn)
            close(doorOut);
        caller.join();
        EXPECT_EQ(result, 0);
    }
}

void EndOnBreak(DosBreak what)
{
    _exit(what == DosBreak::Hangup ? 42 : 43);
}

TEST_F(FossilLine, TerminationSignalEndsAWaitingReceive)
{
    int sv[2];
    SocketPair(sv);
    std::string setting = "fd:" + std::to_string(sv[0]);
    pid_t child = fork();
    if (child == 0) {
        char name[] = "statdoor";
        char* argv[] = {name, nullptr};
        DosStart(1, argv);
        DosSetBreakHandler(EndOnBreak);
        setenv("STATDOOR_COM1", setting.c_str(), 1);
        BlockWrite(0, "waiting");
        Intr14Call(0x02, 0); // no character will come
        _exit(1);
    }
    EXPECT_EQ(ReadUntil(sv[1], 7), "waiting");
    kill(child, SIGTERM);
    int status = 0;
    double end = Now() + kIoTimeoutSeconds;
    while (waitpid(child, &status, WNOHANG) == 0 && Now() < end)
        usleep(5000);
    if (Now() >= end) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "02h kept waiting through SIGTERM";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42);
}

} // namespace
