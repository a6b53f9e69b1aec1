// The serial operations at register level against the scripted driver.
#include <gtest/gtest.h>

#include "platform/runtime.h"
#include "serial/fossil.h"
#include "tests/test_platform.h"

namespace {

class FossilTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestPlatformReset();
        RuntimeStart();
    }
};

// Answers every 03h call with the given AX.
void StatusIs(uint16_t ax)
{
    // The handler outlives this function, so it holds its own copy of ax. Calls other than 03h
    // leave the registers as they came.
    Platform.Int14 = [ax](Registers& regs) {
        if (RegHigh(regs.AX) == 0x03)
            regs.AX = ax;
    };
}

} // namespace

// The AX values are written out rather than built from the names in
// platform/dos.h, so that a wrong bit there cannot hide here.
TEST_F(FossilTest, StatusBits)
{
    // The transmitter is free only when both 40h and 20h are set in AH: 2080h and 4000h have one
    // each and count as busy, 6080h has both. Bit 01h of AH means a character waits, and bit 80h
    // of AL is the carrier.
    struct Case {
        uint16_t Ax;
        bool Busy, Ready, Carrier;
    } cases[] = {
        {0x6080, false, false, true}, {0x2080, true, false, true}, {0x4000, true, false, false},
        {0x0001 << 8, true, true, false}, {0x6180, false, true, true}, {0xFF7F, false, true, false},
    };
    for (const Case& c : cases) {
        StatusIs(c.Ax);
        EXPECT_EQ(TxBusy(1), c.Busy) << std::hex << c.Ax;
        EXPECT_EQ(RxReady(1), c.Ready) << std::hex << c.Ax;
        EXPECT_EQ(CarrierDetect(1), c.Carrier) << std::hex << c.Ax;
    }
    // Six cases with three questions each make 18, so no answer is kept from one question to the
    // next.
    ASSERT_EQ(Platform.Int14Log.size(), 18u); // one call each
    for (const Int14Call& call : Platform.Int14Log) {
        EXPECT_EQ(call.Function, 0x03);
        EXPECT_EQ(call.Dx, 1);
    }
}

// 1954h written out on purpose: it is the value every FOSSIL driver answers.
TEST_F(FossilTest, PresenceProbeAndInit)
{
    // Only the exact value counts as a driver: 1955h, one off, is refused like zero.
    for (uint16_t ax : {uint16_t{0x1954}, uint16_t{0x1955}, uint16_t{0x0400}, uint16_t{0}}) {
        Platform.Int14 = [ax](Registers& regs) { regs.AX = ax; };
        EXPECT_EQ(FossilPresent(), ax == 0x1954) << std::hex << ax;
        EXPECT_EQ(Platform.Int14Log.back().Function, 0x04);
        EXPECT_EQ(Platform.Int14Log.back().Dx, kProbePort);
    }
    // Initialising uses the same function as the probe, and DX alone tells them apart.
    InitPort(2);
    EXPECT_EQ(Platform.Int14Log.back().Function, 0x04);
    EXPECT_EQ(Platform.Int14Log.back().Dx, 2);
}

TEST_F(FossilTest, TransmitAndReceiveCharacters)
{
    Platform.Line.Fossil = false; // the character-by-character path transmits with 01h
    RemoteSend(3, "\xFF");
    ASSERT_EQ(Platform.Int14Log.size(), 3u); // 04h probe, 01h, 03h
    EXPECT_EQ(Platform.Int14Log[1].Function, 0x01);
    // FFh must arrive as an unsigned byte, although char may be signed.
    EXPECT_EQ(Platform.Int14Log[1].Al, 0xFF);
    EXPECT_EQ(Platform.Int14Log[1].Dx, 3);
    // The character is queued only after the send, whose echo would otherwise have taken it before
    // RxChar.
    Platform.Line.Received = {'q'};
    EXPECT_EQ(RxChar(3), 'q');
    EXPECT_EQ(Platform.Int14Log.back().Function, 0x02);
}

TEST_F(FossilTest, FossilPathIsOneBlockWriteThenTheEcho)
{
    std::string s(255, 'x');
    // The Return in the middle shows that the echo neither stops at it nor changes it.
    Platform.Line.Received = {'a', 13, 'b'};
    RemoteSend(1, s);
    ASSERT_EQ(Int14Count(0x19), 1);
    const Int14Call& block = Platform.Int14Log[1];
    EXPECT_EQ(Platform.Int14Log[0].Function, 0x04);
    EXPECT_EQ(block.Function, 0x19);
    EXPECT_EQ(block.Cx, 255);
    EXPECT_EQ(block.Dx, 1);
    EXPECT_EQ(block.Block, s);
    EXPECT_EQ(Int14Count(0x13), 3);
    EXPECT_EQ(Escaped(Platform.Screen), Escaped("a\rb")); // through 13h, not standard output
    EXPECT_EQ(Platform.StdOut, "");
    EXPECT_TRUE(Platform.Line.Received.empty());
    EXPECT_EQ(Platform.Line.Sent, s);
}

TEST_F(FossilTest, EmptyStringStillMakesTheBlockWriteAndEchoes)
{
    Platform.Line.Received = {'z'};
    RemoteSend(0, "");
    ASSERT_EQ(Int14Count(0x19), 1);
    EXPECT_EQ(Platform.Int14Log[1].Cx, 0);
    EXPECT_EQ(Platform.Screen, "z");
}

namespace {

// The lengths of the 19h calls in the log, in order.
std::vector<uint16_t> BlockWriteLengths()
{
    std::vector<uint16_t> lengths;
    for (const Int14Call& call : Platform.Int14Log)
        if (call.Function == 0x19)
            lengths.push_back(call.Cx);
    return lengths;
}

// How the run's log line names the end.
std::string EndLogged()
{
    return Platform.Log.empty() ? "" : Platform.Log.back().first;
}

} // namespace

TEST_F(FossilTest, BlockWriteRemainderIsResentUntilAllIsTaken)
{
    Platform.Line.BlockRoom = 100;
    int room = 0;
    Platform.Line.OnStatus = [&room] { Platform.Line.BlockRoom = room += 60; };
    std::string s;
    for (int i = 0; i < 255; ++i)
        s += static_cast<char>(i);
    RemoteSend(1, s);
    EXPECT_EQ(Escaped(Platform.Line.Sent), Escaped(s));
    EXPECT_EQ(BlockWriteLengths(), (std::vector<uint16_t>{255, 155, 95}));
}

// A driver whose buffer is full gets a short pause and the rest as one block
// again, never a character at a time through 01h; between the tries a 03h
// looks at the carrier.
TEST_F(FossilTest, FullDriverBufferWaitsForRoomForABlock)
{
    Platform.Line.BlockRoom = 0;
    int pauses = 0;
    Platform.OnDelay = [&pauses] {
        if (++pauses == 3)
            Platform.Line.BlockRoom = 2;
        if (pauses == 5)
            Platform.Line.BlockRoom = SIZE_MAX;
    };
    RemoteSend(1, "abc");
    EXPECT_EQ(Platform.Line.Sent, "abc");
    EXPECT_EQ(Int14Count(0x01), 0);
    EXPECT_EQ(BlockWriteLengths(), (std::vector<uint16_t>{3, 3, 3, 3, 1, 1}));
    EXPECT_EQ(Platform.Delays, std::vector<uint16_t>(5, kRoomPauseMs));
    std::vector<uint8_t> functions;
    for (const Int14Call& call : Platform.Int14Log)
        functions.push_back(call.Function);
    EXPECT_EQ(functions, (std::vector<uint8_t>{0x04, 0x19, 0x03, 0x19, 0x03, 0x19, 0x03, 0x19, 0x03, 0x19, 0x03,
                             0x19, 0x03})); // the last 03h is the echo's look
}

// While the buffer stays full: a carrier that goes is a hang-up at the next
// look; a line that takes nothing for kStallLimitSeconds is drained out, and
// one that takes a little now and then is not.
TEST_F(FossilTest, FullDriverBufferEndsOnHangUpOrStall)
{
    Platform.Line.BlockRoom = 0;
    Platform.OnDelay = [] {
        if (Platform.ElapsedMs >= 1000)
            Platform.Line.Carrier = false;
    };
    EXPECT_EQ(RunToExit([] { RemoteSend(1, "abc"); }), 0);
    EXPECT_NE(EndLogged().find("hang-up"), std::string::npos) << EndLogged();
    EXPECT_LE(Platform.ElapsedMs, 1000u + kRoomPauseMs);

    TestPlatformReset();
    RuntimeStart();
    Platform.Line.BlockRoom = 0;
    EXPECT_EQ(RunToExit([] { RemoteSend(1, "abc"); }), 0);
    EXPECT_NE(EndLogged().find("drained-out"), std::string::npos) << EndLogged();
    EXPECT_GE(Platform.ElapsedMs, kStallLimitSeconds * 1000u - 100);
    EXPECT_LE(Platform.ElapsedMs, kStallLimitSeconds * 1000u + 100);

    TestPlatformReset();
    RuntimeStart();
    Platform.Line.BlockRoom = 0;
    // One character every 50 s: slow, but never a minute without one.
    Platform.OnDelay = [] {
        if (Platform.ElapsedMs % 50000 < kRoomPauseMs)
            Platform.Line.BlockRoom = 1;
    };
    RemoteSend(1, "ab");
    EXPECT_EQ(Platform.Line.Sent, "ab");
}

TEST_F(FossilTest, TransmitTimeOutIsALostCaller)
{
    Platform.Line.Fossil = false;
    Platform.Line.TxTimesOut = true;
    EXPECT_EQ(RunToExit([] { RemoteSend(1, "abc"); }), 0);
    EXPECT_NE(EndLogged().find("took nothing"), std::string::npos) << EndLogged();
    EXPECT_EQ(Int14Count(0x01), 1);
}

TEST_F(FossilTest, EchoTakesAtMost255CharactersPerCall)
{
    Platform.Line.Received.assign(1000, 'k');
    RemoteSend(1, "x");
    // The limit keeps a caller who types without pause from holding up the send; the other 745
    // characters stay queued.
    EXPECT_EQ(Int14Count(0x13), kEchoLimit);
    EXPECT_EQ(Platform.Line.Received.size(), 1000u - kEchoLimit);
}

TEST_F(FossilTest, BiosPathSendsCharacterByCharacterWithOneEchoEach)
{
    Platform.Line.Fossil = false;
    Platform.Line.Received = {'1', '2', '3', '4'};
    RemoteSend(2, "ab");
    std::vector<uint8_t> functions;
    for (const Int14Call& call : Platform.Int14Log)
        functions.push_back(call.Function);
    // After one probe, each character takes a send, a status query and a read. Two characters sent
    // therefore echo two of the four waiting.
    EXPECT_EQ(functions, (std::vector<uint8_t>{0x04, 0x01, 0x03, 0x02, 0x01, 0x03, 0x02}));
    EXPECT_EQ(Platform.StdOut, "12"); // echoed through standard output
    EXPECT_EQ(Platform.Line.Received.size(), 2u);
    EXPECT_EQ(Int14Count(0x13) + Int14Count(0x19), 0);
}

TEST_F(FossilTest, BiosPath255CharactersIsATransmitAndAStatusEach)
{
    Platform.Line.Fossil = false;
    // Of the 300 characters only 255 are sent. Nothing has been received, so no 02h read follows
    // the status queries.
    RemoteSend(1, std::string(300, 'y'));
    EXPECT_EQ(Int14Count(0x01), 255);
    EXPECT_EQ(Int14Count(0x03), 255);
    EXPECT_EQ(Platform.Line.Sent.size(), 255u);
}

TEST_F(FossilTest, BiosPathEmptyStringSendsAndReadsNothing)
{
    Platform.Line.Fossil = false;
    Platform.Line.Received = {'q'};
    RemoteSend(1, "");
    // The echo belongs to a sent character on this path, so the waiting q stays unread, unlike on
    // the block-write path.
    ASSERT_EQ(Platform.Int14Log.size(), 1u);
    EXPECT_EQ(Platform.Int14Log[0].Function, 0x04);
}

TEST_F(FossilTest, EchoWriteFailureIsARunTimeError)
{
    Platform.Line.Fossil = false;
    Platform.Line.Received = {'q'};
    // Without a FOSSIL driver the echo goes through standard output, where this error meets it.
    Platform.StdOutError = 29;
    EXPECT_EQ(RunToExit([] { RemoteSend(1, "a"); }), 29);
}

TEST_F(FossilTest, RemoteGotoXYWritesNumbersInFull)
{
    struct Case {
        uint8_t X, Y;
        // The sequence puts the row before the column, so X 80 and Y 25 become 25;80. Row 0 is
        // sent as it is.
        const char* Bytes;
    } cases[] = {{1, 1, "\x1b[1;1H"}, {80, 25, "\x1b[25;80H"}, {5, 0, "\x1b[0;5H"}, {1, 123, "\x1b[123;1H"}};
    for (const Case& c : cases) {
        Platform.Line.Sent.clear();
        RemoteGotoXY(1, c.X, c.Y);
        EXPECT_EQ(Escaped(Platform.Line.Sent), Escaped(c.Bytes));
    }
}
