// Start-up, command line, drop file and port selection against the test platform.
#include <gtest/gtest.h>

#include "app/drop_file.h"
#include "app/flow.h"
#include "platform/runtime.h"
#include "terminal/ansi.h"
#include "tests/expected_bytes.h"
#include "tests/test_escape.h"
#include "tests/test_platform.h"

namespace {


// Each test scripts the in-memory platform (environment, files, error codes), runs one piece of
// the door's start-up, then reads back what the platform recorded: names opened, bytes written,
// interrupt calls. Flows that may end the program go through RunToExit, where -1 means the body
// returned and any other number is the exit code. The platform and the door's variables are
// global, so a case that needs a clean start must reset them before it sets anything up. Drop
// files are made with the door's own encoder, except where a test lays out the bytes by hand to
// check the layout itself.
std::string RecordBytes(const DropRecord& record)
{
    // DropEncode gets a bare pointer and no length, so the string must already have the full
    // record size. The zero fill gives the bytes between fields a known value.
    std::string bytes(kDropLayout.RecordSize, '\0');
    DropEncode(record, kDropLayout, reinterpret_cast<uint8_t*>(bytes.data()));
    return bytes;
}

// SetUp leaves the start colour, kInit, in Platform.StdOut. Tests that compare the whole output
// therefore expect kInit first, unless they reset the platform again without calling TerminalInit.
class DropFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestPlatformReset();
        RuntimeStart();
        TerminalInit();
    }
};

} // namespace

// Any byte up to 20h separates arguments, control characters included, and bytes from 80h up
// belong to the argument, so the comparison has to be unsigned. Quotes have no meaning and stay in
// the result. The literal for 12, 01h, 34 is split because a hex escape would otherwise take the
// digits after it.
TEST(FirstArgument, TakesTheFirstRunAboveBlank)
{
    struct Case {
        std::string Tail, Node;
    } cases[] = {
        {"", ""},
        {"   ", ""},
        {"\t\x01\x1f", ""},
        {" 3  7", "3"},
        {"\t2", "2"},
        {"\"1\"", "\"1\""},
        {"C:\\x.y/z", "C:\\x.y/z"},
        {"\x80\xff", "\x80\xff"},
        {"12\x01" "34", "12"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FirstArgument(c.Tail), c.Node) << Escaped(c.Tail);
}

// A backslash is added unless the value already ends in one; a slash, a colon or a trailing blank
// does not count as an ending. An unset and an empty variable both give the root, "\". The name
// must match whole and in upper case, and the first of two entries wins. The values of 254, 255
// and 300 characters show that the result is not held to the length of a 255-byte string.
TEST_F(DropFileTest, HostDirEndsInBackslash)
{
    struct Case {
        std::vector<std::string> Env;
        std::string Dir;
    } cases[] = {
        {{}, "\\"},
        {{"KELPSTACK="}, "\\"},
        {{"KELPSTACK=C:\\BBS"}, "C:\\BBS\\"},
        {{"KELPSTACK=C:\\BBS\\"}, "C:\\BBS\\"},
        {{"KELPSTACK=D:"}, "D:\\"},
        {{"KELPSTACK=/srv/bbs/"}, "/srv/bbs/\\"},
        {{"KELPSTACK=C:\\BBS "}, "C:\\BBS \\"},
        {{"kelpstack=C:\\BBS"}, "\\"},
        {{"KELPSTACKX=C:\\BBS"}, "\\"},
        {{"PATH=x", "KELPSTACK=A", "KELPSTACK=B"}, "A\\"},
        {{"KELPSTACK=" + std::string(254, 'a')}, std::string(254, 'a') + "\\"},
        {{"KELPSTACK=" + std::string(255, 'a')}, std::string(255, 'a') + "\\"},
        {{"KELPSTACK=" + std::string(300, 'a')}, std::string(300, 'a') + "\\"},
    };
    for (const Case& c : cases) {
        Platform.Environment = c.Env;
        // back() on an empty vector is undefined, hence the separate text for the case without an
        // environment.
        EXPECT_EQ(HostDir(), c.Dir) << (c.Env.empty() ? "(none)" : c.Env.back());
    }
}

TEST_F(DropFileTest, EmptyNodeConsultsNothing)
{
    Platform.Environment = {"KELPSTACK=C:\\BBS"};
    EXPECT_EQ(RunToExit([] { LoadDropFile(""); }), 0);
    EXPECT_TRUE(Platform.Opens.empty());
    EXPECT_EQ(Escaped(Platform.StdOut), Escaped(kInit + kClear + kNoNode));
}

TEST_F(DropFileTest, NameIsDirThenKlsdoorThenNodeOpenedForReading)
{
    Platform.Environment = {"KELPSTACK=C:\\BBS"};
    // The node is appended as it was typed, dot included: node "12.x" gives KLSDOOR.DA12.x.
    Platform.Files["C:\\BBS\\KLSDOOR.DA12.x"] = {RecordBytes(DropRecord{})};
    EXPECT_EQ(RunToExit([] { LoadDropFile("12.x"); }), -1);
    ASSERT_EQ(Platform.Opens.size(), 1u);
    EXPECT_EQ(Platform.Opens[0].first, "C:\\BBS\\KLSDOOR.DA12.x");
    EXPECT_EQ(Platform.Opens[0].second, kDosOpenRead);
    EXPECT_EQ(Platform.OpenHandles, 0); // closed again
}

// A name cut to 79 characters made node 10 read node 1's file KLSDOOR.DA1
// beside it, or made every node's name miss. The name now goes whole.
TEST_F(DropFileTest, NameCutShortReadNodeOnesFileForNodeTen)
{
    DropRecord decoy, real;
    decoy.UserName = "node 1's caller";
    real.UserName = "node 10's caller";
    // Lengths of the whole name dir + "\KLSDOOR.DA10" around the old cut,
    // past the 255 of a text string, and with node 10's file missing.
    struct Case {
        // Length of the whole name for node 10, directory included. At 80, a cut to 79 characters
        // drops just the final 0 and lands on the decoy, KLSDOOR.DA1.
        size_t NameLength;
        bool RealThere;
    } cases[] = {{78, true}, {79, true}, {80, true}, {81, true}, {300, true}, {80, false}, {300, false}};
    for (const Case& c : cases) {
        // Called again for each case so that Opens, StdOut and Drop hold nothing from the case
        // before, and so that kInit is again at the front of the output.
        SetUp();
        // "\KLSDOOR.DA10" takes 13 characters and "C:\" takes 3; the d's fill the rest. For a
        // length of 80 that is 64 d's, a directory of 67 and a name of 67 + 13 = 80.
        std::string dir = "C:\\" + std::string(c.NameLength - 13 - 3, 'd');
        Platform.Environment = {"KELPSTACK=" + dir};
        Platform.Files[dir + "\\KLSDOOR.DA1"] = {RecordBytes(decoy)};
        if (c.RealThere)
            Platform.Files[dir + "\\KLSDOOR.DA10"] = {RecordBytes(real)};
        int exit = RunToExit([] { LoadDropFile("10"); });
        ASSERT_EQ(Platform.Opens.size(), 1u) << c.NameLength;
        EXPECT_EQ(Platform.Opens[0].first, dir + "\\KLSDOOR.DA10") << c.NameLength;
        EXPECT_EQ(Platform.Opens[0].first.size(), c.NameLength);
        if (c.RealThere) {
            EXPECT_EQ(exit, -1) << c.NameLength;
            EXPECT_EQ(Drop.UserName, real.UserName) << c.NameLength;
        } else {
            // With only the decoy present the door must end with its not-found message; a return
            // of -1 would mean it had read node 1's record.
            EXPECT_EQ(exit, 0) << c.NameLength;
            EXPECT_EQ(Escaped(Platform.StdOut), Escaped(kInit + kClear + kNoDropFile)) << c.NameLength;
        }
    }
}

// Whatever the error code, a failed open ends with exit code 0 and the same message, never as a
// run-time error. The file holds a good record, so the open error alone decides the outcome.
TEST_F(DropFileTest, OpenFailuresAreNotFound)
{
    for (uint16_t error : {uint16_t{2}, uint16_t{3}, uint16_t{4}, uint16_t{5}, uint16_t{152}}) {
        TestPlatformReset();
        RuntimeStart();
        Platform.Files["\\KLSDOOR.DA1"] = {RecordBytes(DropRecord{}), error};
        EXPECT_EQ(RunToExit([] { LoadDropFile("1"); }), 0) << error;
        // No kInit here: the loop resets the platform and does not run TerminalInit again.
        EXPECT_EQ(Escaped(Platform.StdOut), Escaped(kClear + kNoDropFile)) << error;
    }
}

// Once the file is open, a failure ends the program with its own code. A record even one byte
// short, or an empty file, gives 100; read and close errors keep the number DOS returned. The
// initialisers after the bytes are the open, read and close errors, in that order.
TEST_F(DropFileTest, ReadAndCloseFailuresAreRunTimeErrors)
{
    struct Case {
        TestFile File;
        int ExitCode;
    } cases[] = {
        {{std::string(kDropLayout.RecordSize - 1, '\0')}, 100},
        {{""}, 100},
        {{std::string(kDropLayout.RecordSize, '\0'), 0, 161}, 161},
        {{std::string(kDropLayout.RecordSize, '\0'), 0, 5}, 5},
        {{std::string(kDropLayout.RecordSize, '\0'), 0, 0, 6}, 6},
    };
    for (const Case& c : cases) {
        TestPlatformReset();
        RuntimeStart();
        Platform.Files["\\KLSDOOR.DA1"] = c.File;
        EXPECT_EQ(RunToExit([] { LoadDropFile("1"); }), c.ExitCode);
        char expected[8];
        std::snprintf(expected, sizeof expected, "%03d at ", c.ExitCode);
        // "Runtime error " is 14 characters and the three-digit code with " at " is 7, so 21 are
        // compared, for example "Runtime error 005 at ". The address that follows is left out of
        // the comparison.
        EXPECT_EQ(Platform.StdOut.substr(0, 21), std::string("Runtime error ") + expected) << Escaped(Platform.StdOut);
        EXPECT_TRUE(Platform.RunEnded);
        EXPECT_TRUE(Platform.VectorsRestored);
    }
}

// The failed write leaves its error pending. The open neither reports it nor is stopped by it, and
// the next checked operation, the read, ends the run with 29.
TEST_F(DropFileTest, EarlierWriteErrorDoesNotFailTheOpenButEndsAtTheRead)
{
    Platform.Files["\\KLSDOOR.DA1"] = {RecordBytes(DropRecord{})};
    Platform.StdOutError = 29;
    LocalWrite("x"); // untested: recorded
    // The platform works again from here, so the 29 can only come from the error the runtime kept.
    Platform.StdOutError = 0;
    EXPECT_EQ(RunToExit([] { LoadDropFile("1"); }), 29);
    EXPECT_EQ(Platform.Opens.size(), 1u);
}

// The exit code is that of the failed write, 160, and not the 0 with which the missing-node
// message normally ends.
TEST_F(DropFileTest, FatalMessageWriteFailureIsARunTimeError)
{
    Platform.StdOutError = 160;
    EXPECT_EQ(RunToExit([] { LoadDropFile(""); }), 160);
}

// Sets raw bytes at the layout's offsets and checks how they decode: numbers are little-endian and
// the two negative ones signed, so FBh FFh is -5 minutes. Text keeps bytes above 7Fh unchanged.
TEST_F(DropFileTest, FieldsComeFromTheBuildsLayout)
{
    std::string bytes(kDropLayout.RecordSize, '\0');
    auto at = [&](size_t offset) -> char& { return bytes[offset]; };
    at(kDropLayout.UserName) = 3;
    at(kDropLayout.UserName + 1) = 'A';
    at(kDropLayout.UserName + 2) = '\x81';
    at(kDropLayout.UserName + 3) = 'z';
    at(kDropLayout.UserLevel) = '\x34';
    at(kDropLayout.UserLevel + 1) = '\x12';
    at(kDropLayout.UploadKB) = '\xff';
    at(kDropLayout.UploadKB + 1) = '\xff';
    at(kDropLayout.UploadKB + 2) = '\xff';
    at(kDropLayout.UploadKB + 3) = '\xff';
    at(kDropLayout.MinutesLeft) = '\xfb';
    at(kDropLayout.MinutesLeft + 1) = '\xff';
    at(kDropLayout.ComPort) = 2;
    at(kDropLayout.LocalMode) = 0;
    // LastTime with a length byte of 12 runs on into LastDate's length byte.
    at(kDropLayout.LastTime) = 12;
    for (int i = 1; i <= 8; ++i)
        at(kDropLayout.LastTime + i) = static_cast<char>('0' + i);
    at(kDropLayout.LastDate) = 2;
    at(kDropLayout.LastDate + 1) = 'Q';
    at(kDropLayout.LastDate + 2) = 'R';
    at(kDropLayout.LastDate + 3) = 'S';
    Platform.Files["\\KLSDOOR.DA1"] = {bytes};
    ASSERT_EQ(RunToExit([] { LoadDropFile("1"); }), -1);
    EXPECT_EQ(Drop.UserName, "A\x81z");
    EXPECT_EQ(Drop.UserLevel, 0x1234);
    EXPECT_EQ(Drop.UploadKB, -1);
    EXPECT_EQ(Drop.MinutesLeft, -5);
    EXPECT_EQ(Drop.ComPort, 2);
    // The explicit count of 11 covers the eight digits, the 02h byte, Q and R; S makes it 12.
    EXPECT_EQ(Drop.LastTime, std::string("12345678\x02QR", 11) + "S");
    EXPECT_EQ(Drop.LastDate, "QR");
}

// UserLevel is 964 bytes apart in the two layouts and everything checked after it 962, because the
// short layout has two more bytes between UserLevel and LogonCount.
TEST(DropLayouts, ShortAndLongDifferBy962FromLogonCount)
{
    EXPECT_EQ(kLongLayout.RecordSize - kShortLayout.RecordSize, 962u);
    EXPECT_EQ(kLongLayout.UserLevel - kShortLayout.UserLevel, 964u);
    for (auto field : {&DropLayout::LogonCount, &DropLayout::Uploads, &DropLayout::Downloads, &DropLayout::ParkRow,
             &DropLayout::UploadKB, &DropLayout::DownloadKB, &DropLayout::ComPort, &DropLayout::MinutesLeft,
             &DropLayout::LocalMode})
        EXPECT_EQ(kLongLayout.*field - kShortLayout.*field, 962u);
    // Room is the distance to the next field less the length byte, at most 255. LastDate has 1143
    // - 103 - 1 = 1039 in the long layout, cut to 255, and 179 - 103 - 1 = 75 in the short one.
    EXPECT_EQ(FieldRoom(kLongLayout, DropFieldOf(&DropRecord::LastDate)), 255u) << "a 1039-byte gap, but one length byte";
    EXPECT_EQ(FieldRoom(kShortLayout, DropFieldOf(&DropRecord::LastDate)), 75u);
    EXPECT_EQ(FieldRoom(kShortLayout, DropFieldOf(&DropRecord::UserName)), 93u);
    EXPECT_EQ(FieldRoom(kShortLayout, DropFieldOf(&DropRecord::LastTime)), 8u);
}

// The record's bytes as the host writes them, typed out: each field's offset
// in both layouts and its width, with a value whose every byte differs. The
// encoder and the decoder must agree with these literals, not only with each
// other, so a field moved in the layout table fails here.
TEST(DropLayouts, EveryFieldAtItsTypedOffsetAndWidth)
{
    DropRecord record;
    record.UserName = "Nm";
    record.LastTime = "12:34";
    record.LastDate = "01-02-93";
    record.UserLevel = 0x0102;
    record.LogonCount = 0x0304;
    record.Uploads = 0x0506;
    record.Downloads = 0x0708;
    record.ParkRow = 0x09;
    record.UploadKB = 0x0D0C0B0A;
    record.DownloadKB = 0x11100F0E;
    record.ComPort = 0x12;
    record.MinutesLeft = 0x1413;
    record.LocalMode = 0x15;
    struct Expected {
        size_t LongOffset, ShortOffset;
        std::string Bytes; // little-endian numbers, or a length byte and text
    };
    const Expected fields[] = {
        {0, 0, std::string("\x02Nm")},
        {94, 94, std::string("\x05" "12:34")},
        {103, 103, std::string("\x08" "01-02-93")},
        {1143, 179, std::string("\x02\x01")},
        {1147, 185, std::string("\x04\x03")},
        {1149, 187, std::string("\x06\x05")},
        {1151, 189, std::string("\x08\x07")},
        {1157, 195, std::string("\x09")},
        {1173, 211, std::string("\x0A\x0B\x0C\x0D")},
        {1177, 215, std::string("\x0E\x0F\x10\x11")},
        {1306, 344, std::string("\x12")},
        {1317, 355, std::string("\x13\x14")},
        {1383, 421, std::string("\x15")},
    };
    for (const DropLayout* layout : {&kLongLayout, &kShortLayout}) {
        // The sizes are typed out as well, and the ASSERT stops the test before DropEncode could
        // write to a buffer of the wrong size.
        const size_t size = layout == &kLongLayout ? 1704 : 742;
        ASSERT_EQ(layout->RecordSize, size) << layout->Name;
        std::string bytes(size, '\0');
        DropEncode(record, *layout, reinterpret_cast<uint8_t*>(bytes.data()));
        // Zero everywhere but in the fields, so the comparison of whole records also catches a
        // byte written into a gap.
        std::string typed(size, '\0');
        for (const Expected& field : fields) {
            size_t offset = layout == &kLongLayout ? field.LongOffset : field.ShortOffset;
            typed.replace(offset, field.Bytes.size(), field.Bytes);
        }
        EXPECT_EQ(Escaped(bytes), Escaped(typed)) << layout->Name;
        // Decodes the typed bytes rather than the encoder's output, so a mistake shared by both
        // directions cannot cancel out.
        DropRecord decoded = DropDecode(reinterpret_cast<const uint8_t*>(typed.data()), *layout);
        EXPECT_EQ(decoded.UserName, record.UserName) << layout->Name;
        EXPECT_EQ(decoded.LastTime, record.LastTime) << layout->Name;
        EXPECT_EQ(decoded.LastDate, record.LastDate) << layout->Name;
        EXPECT_EQ(decoded.UserLevel, record.UserLevel) << layout->Name;
        EXPECT_EQ(decoded.LogonCount, record.LogonCount) << layout->Name;
        EXPECT_EQ(decoded.Uploads, record.Uploads) << layout->Name;
        EXPECT_EQ(decoded.Downloads, record.Downloads) << layout->Name;
        EXPECT_EQ(decoded.ParkRow, record.ParkRow) << layout->Name;
        EXPECT_EQ(decoded.UploadKB, record.UploadKB) << layout->Name;
        EXPECT_EQ(decoded.DownloadKB, record.DownloadKB) << layout->Name;
        EXPECT_EQ(decoded.ComPort, record.ComPort) << layout->Name;
        EXPECT_EQ(decoded.MinutesLeft, record.MinutesLeft) << layout->Name;
        EXPECT_EQ(decoded.LocalMode, record.LocalMode) << layout->Name;
    }
}

// ComPort counts from 1 and Port from 0, so 2 becomes port 1; the values 0, 7 and 255 fall back to
// port 0. Any nonzero LocalMode means a local call, which gets port 0 and makes no interrupt call
// at all. A remote call makes exactly one, function 04h with the port in DX.
TEST(SelectPort, MapsComPortAndInitialisesOnlyRemoteCalls)
{
    struct Case {
        uint8_t LocalMode, ComPort;
        uint16_t Port;
        bool Init;
    } cases[] = {
        {1, 2, 0, false}, {255, 3, 0, false}, {0, 1, 0, true}, {0, 2, 1, true},
        {0, 4, 3, true},  {0, 0, 0, true},    {0, 7, 0, true}, {0, 255, 0, true},
    };
    for (const Case& c : cases) {
        TestPlatformReset();
        Drop.LocalMode = c.LocalMode;
        Drop.ComPort = c.ComPort;
        SelectPort();
        // The casts make the stream print numbers; a uint8_t would come out as a character.
        EXPECT_EQ(Port, c.Port) << int(c.LocalMode) << "/" << int(c.ComPort);
        ASSERT_EQ(Platform.Int14Log.size(), c.Init ? 1u : 0u);
        if (c.Init) {
            EXPECT_EQ(Platform.Int14Log[0].Function, 0x04);
            EXPECT_EQ(Platform.Int14Log[0].Dx, c.Port);
        }
    }
}

TEST(Startup, InitWritesOnlyTheStartColour)
{
    TestPlatformReset();
    RuntimeStart();
    TerminalInit();
    EXPECT_EQ(CurrentColor, 7);
    EXPECT_EQ(Escaped(Platform.StdOut), Escaped(kInit));
    EXPECT_NE(Platform.BreakHandler, nullptr);
}

// Only RuntimeStart runs here, so it is what installs the break handler. Both endings still run
// the end-of-run steps and restore the vectors, but write nothing, not even a message.
TEST(Startup, CtrlCEndsWith255AndHangupWith0)
{
    for (auto [what, code] : {std::pair{DosBreak::CtrlC, 255}, std::pair{DosBreak::Hangup, 0}}) {
        TestPlatformReset();
        RuntimeStart();
        EXPECT_EQ(RunToExit([what = what] { Platform.BreakHandler(what); }), code);
        EXPECT_TRUE(Platform.RunEnded);
        EXPECT_TRUE(Platform.VectorsRestored);
        EXPECT_EQ(Platform.StdOut, "");
    }
}

// When output goes to a file, a piece is written only once 128 bytes are gathered. Of 200 bytes,
// 128 go out at once and 72 stay in the buffer until Halt flushes them.
TEST(Runtime, FileOutputIsBufferedIn128BytePiecesAndFlushedAtTheEnd)
{
    TestPlatformReset();
    Platform.StdOutDevice = false;
    RuntimeStart();
    StdOutWrite(std::string(200, 'a'));
    ASSERT_EQ(Platform.StdOutWrites.size(), 1u);
    EXPECT_EQ(Platform.StdOutWrites[0].size(), 128u);
    EXPECT_EQ(RunToExit([] { Halt(0); }), 0);
    ASSERT_EQ(Platform.StdOutWrites.size(), 2u);
    EXPECT_EQ(Platform.StdOutWrites[1].size(), 72u);
}

// The first 128-byte piece meets a disk with room for 100, and the short count is recorded as
// error 101. While that error is pending, further output never reaches DosWrite, and IoCheck ends
// the run with it.
TEST(Runtime, ShortFileWriteRecords101AndLaterWritesDoNothing)
{
    TestPlatformReset();
    Platform.StdOutDevice = false;
    Platform.StdOutRoom = 100;
    RuntimeStart();
    StdOutWrite(std::string(130, 'a'));
    EXPECT_EQ(InOutRes, 101);
    // Taken after the failure, so the check does not depend on how many writes the first call
    // made.
    size_t writes = Platform.StdOutWrites.size();
    StdOutWrite(std::string(300, 'b'));
    EXPECT_EQ(Platform.StdOutWrites.size(), writes);
    EXPECT_EQ(RunToExit([] { IoCheck({0x0001, 0x0002}); }), 101);
}

// On a device the buffer is emptied at the end of each call, so "abc" goes out alone instead of
// sharing a piece with the text after it. Longer text is still cut every 128 bytes.
TEST(Runtime, DeviceOutputGoesOutAtTheEndOfEachWrite)
{
    TestPlatformReset();
    RuntimeStart();
    StdOutWrite("abc");
    StdOutWrite(std::string(300, 'x'));
    ASSERT_EQ(Platform.StdOutWrites.size(), 4u); // 3, then 128 + 128 + 44
    EXPECT_EQ(Platform.StdOutWrites[0], "abc");
    EXPECT_EQ(Platform.StdOutWrites[3].size(), 44u);
}
