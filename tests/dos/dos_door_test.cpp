// The DOS programs run in DOSBox, headless, as a DOS BBS starts them: COM1
// is a nullmodem to a caller in the test, with the package's UFOSSIL.COM
// (carrier from DSR) resident, or for the BIOS path the tests' LINESTUB.COM
// for carrier detect. Each call
// is made again with the Linux door on the same record over a tcp: line,
// and both ends must get the same bytes and the same exit code.
#include <gtest/gtest.h>

#include <ctime>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/dos/dosbox.h"
#include "tests/dos/same_bytes.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/host_files.h"
#include "tests/expected_bytes.h"
#include "tests/test_escape.h"

namespace {

const std::string kDosBuild = STATDOOR_DOS_BUILD;

struct DosCase {
    const char* Name;
    const char* Program;    // STATDOOR.EXE or STATSHRT.EXE
    const char* Arguments;  // the command tail
    bool Fossil;            // UFOSSIL.COM is loaded (carrier from DSR), else LINESTUB for the BIOS
    Ending End;
    int ExitCode;           // what both programs end with
    std::string Record;     // KLSDOOR.DA1's bytes; empty: no drop file
    std::string Keys;       // standard input (the local keyboard); empty: the console
    // Standard output a character device, as the console is on a BBS (then
    // the door's one real-mode call a screen operation writes the local
    // bytes itself; a file takes them through the run-time's buffer): COM2,
    // a second null modem the test reads. Else the file SCREEN.TXT.
    bool DeviceScreen = false;
};

void PrintTo(const DosCase& c, std::ostream* out) { *out << c.Name; }

// Plays the caller on an accepted line: waits for the whole first prompt
// frame, lets the prompt run a moment, then ends the call as the case says
// and reads to the end of the line.
std::string PlayCaller(int line, bool nullModem, Ending end)
{
    CallerBytes bytes;
    bytes.NullModem = nullModem;
    if (nullModem)
        WriteAll(line, kLinesUp);
    // A Linux line has no DTR of its own: the caller hangs up.
    if (!nullModem && end == Ending::DropDtr)
        end = Ending::CloseLine;
    if (end == Ending::Alone) {
        CallerRead(line, bytes, 60000);
        return bytes.Data;
    }
    CallerRead(line, bytes, 60000, PromptShown);
    // A few frames of the prompt, then the ending.
    bool open = CallerRead(line, bytes, 700);
    switch (end) {
    case Ending::Return:
        // A Return that lands while a frame goes out may be taken by the
        // echo only: press it again until the line ends.
        for (double deadline = NowSeconds() + 60; open && NowSeconds() < deadline;) {
            WriteAll(line, "\r");
            open = CallerRead(line, bytes, 400);
        }
        break;
    case Ending::DropDtr:
        WriteAll(line, kDtrDropped);
        CallerRead(line, bytes, 60000);
        break;
    case Ending::CloseLine:
    case Ending::Alone:
        break;
    }
    return bytes.Data;
}

// The DOS run: DOSBox with COM1 connected to the test as the caller.
CallEnds RunInDosBox(const DosCase& c)
{
    std::string drive = DosDrive(kDosBuild);
    if (!c.Record.empty())
        WriteFile(drive + "/NODE/KLSDOOR.DA1", c.Record);
    std::string input;
    if (!c.Keys.empty()) {
        WriteFile(drive + "/KEYS.TXT", c.Keys);
        input = " <KEYS.TXT";
    }
    int port = 0;
    int listener = LoopbackListener(&port);
    EXPECT_GE(listener, 0);
    int screenPort = 0;
    int screenListener = c.DeviceScreen ? LoopbackListener(&screenPort) : -1;
    DoorProcess dosbox = StartDosBoxSerial(drive, "nullmodem server:127.0.0.1 port:" + std::to_string(port),
        std::string(c.Fossil ? "UFOSSIL.COM DSR 115200" : "LINESTUB.COM 115200") + " >NUL\n"
        "SET KELPSTACK=C:\\NODE\n"
        "RUNEXIT.EXE CODE.TXT " + c.Program + " " + c.Arguments + input + (c.DeviceScreen ? " >COM2\n" : " >SCREEN.TXT\n"),
        "max", c.DeviceScreen ? "nullmodem transparent:1 server:127.0.0.1 port:" + std::to_string(screenPort) : "dummy");
    CallEnds ends;
    int line = AcceptWithin(listener, 30000);
    close(listener);
    EXPECT_GE(line, 0) << "DOSBox did not connect COM1";
    int screen = -1;
    if (c.DeviceScreen) {
        screen = AcceptWithin(screenListener, 30000);
        close(screenListener);
        EXPECT_GE(screen, 0) << "DOSBox did not connect COM2";
    }
    if (line >= 0) {
        ends.Line = PlayCaller(line, true, c.End);
        close(line);
    }
    if (screen >= 0) {
        CallerBytes screenBytes;
        CallerRead(screen, screenBytes, 30000);
        close(screen);
        ends.Screen = screenBytes.Data;
    }
    DoorResult result = DoorWait(dosbox);
    EXPECT_FALSE(result.TimedOut) << result.Stdout;
    std::string code = ReadFile(drive + "/CODE.TXT");
    ends.ExitCode = code.empty() ? -1 : std::stoi(code);
    if (!c.DeviceScreen)
        ends.Screen = ReadFile(drive + "/SCREEN.TXT");
    return ends;
}

// The same call with the Linux door over a tcp: line, standard output a file
// as in DOSBox, the driver the DOS run had.
CallEnds RunOnLinux(const DosCase& c)
{
    DoorRun run;
    run.Program = std::string(c.Program) == "STATSHRT.EXE" ? STATDOOR_SHORT_BIN : STATDOOR_BIN;
    std::string arguments = c.Arguments;
    if (!arguments.empty())
        run.Args = {arguments};
    run.Stdin = c.Keys;
    return LinuxCall(run, c.Record, c.Fossil, c.End == Ending::Alone ? 2000 : 20000,
        [&](int line) { return PlayCaller(line, false, c.End); });
}

std::string LongRecord(DropRecord record) { return DropBytes(record, kLongLayout); }

class DosDoor : public testing::TestWithParam<DosCase> {};

TEST_P(DosDoor, BothEndsGetTheLinuxDoorsBytes)
{
    const DosCase& c = GetParam();
    CallEnds dos = RunInDosBox(c);
    CallEnds linux = RunOnLinux(c);
    EXPECT_EQ(dos.ExitCode, c.ExitCode);
    EXPECT_EQ(linux.ExitCode, c.ExitCode);
    ExpectSameBytes("the caller's bytes", dos.Line, linux.Line, c.End);
    ExpectSameBytes("the local screen's bytes", dos.Screen, linux.Screen, c.End);
    if (c.End != Ending::Alone) {
        EXPECT_NE(dos.Line.find(kPromptEnd), std::string::npos) << "the caller never saw the whole screen";
    }
}

const DosCase kDosCases[] = {
    // name, program, tail, FOSSIL, ending, exit code, record, keys
    {"LongRecordReturnFromTheCaller", "STATDOOR.EXE", "1", false, Ending::Return, 0, LongRecord(SampleRecord()), ""},
    {"ShortRecordReturnFromTheCaller", "STATSHRT.EXE", "1", false, Ending::Return, 0,
        DropBytes(SampleRecord(), kShortLayout), ""},
    {"FossilDriverReturnFromTheCaller", "STATDOOR.EXE", "1", true, Ending::Return, 0, LongRecord(SampleRecord()), ""},
    {"HangUpByDroppedDtr", "STATDOOR.EXE", "1", false, Ending::DropDtr, 0, LongRecord(SampleRecord()), ""},
    {"HangUpByClosedConnection", "STATDOOR.EXE", "1", true, Ending::CloseLine, 0, LongRecord(SampleRecord()), ""},
    {"NoNode", "STATDOOR.EXE", "", false, Ending::Alone, 0, LongRecord(SampleRecord()), ""},
    {"NoDropFile", "STATDOOR.EXE", "1", false, Ending::Alone, 0, "", ""},
    // KLSDOOR.DA10 is no 8.3 name: DOS would cut it to node 1's KLSDOOR.DA1.
    {"NodeTenDoesNotReadNodeOnesRecord", "STATDOOR.EXE", "10", false, Ending::Alone, 0,
        LongRecord(SampleRecord()), ""},
    {"ShortDropFileIsRunTimeError100", "STATDOOR.EXE", "1", false, Ending::Alone, 100,
        LongRecord(SampleRecord()).substr(0, 700), ""},
    {"LocalCallEndsOnReturnAtTheKeyboard", "STATDOOR.EXE", "1", false, Ending::Alone, 0,
        LongRecord(LocalSampleRecord()), "\r"},
    {"LocalScreenOnADeviceOverTheBios", "STATDOOR.EXE", "1", false, Ending::Return, 0, LongRecord(SampleRecord()), "",
        true},
    {"LocalScreenOnADeviceOverTheFossilDriver", "STATDOOR.EXE", "1", true, Ending::Return, 0,
        LongRecord(SampleRecord()), "", true},
};

INSTANTIATE_TEST_SUITE_P(Calls, DosDoor, testing::ValuesIn(kDosCases),
    [](const testing::TestParamInfo<DosCase>& info) { return std::string(info.param.Name); });

// DOSBox ends right after the door, as a BBS's batch file may end: the
// door's end waits for the transmitter, so the caller still gets the last
// bytes, the final colour.
TEST(DosDoorEnd, LastBytesReachTheCallerWhenTheSystemEndsRightAfter)
{
    for (bool fossil : {false, true}) {
        std::string drive = DosDrive(kDosBuild);
        WriteFile(drive + "/NODE/KLSDOOR.DA1", LongRecord(SampleRecord()));
        int port = 0;
        int listener = LoopbackListener(&port);
        ASSERT_GE(listener, 0);
        DoorProcess dosbox = StartDosBox(drive, port,
            std::string(fossil ? "UFOSSIL.COM DSR 9600" : "LINESTUB.COM 9600") +
                " >NUL\nSET KELPSTACK=C:\\NODE\nSTATDOOR.EXE 1 >NUL\n");
        int line = AcceptWithin(listener, 30000);
        close(listener);
        ASSERT_GE(line, 0);
        std::string caller = PlayCaller(line, true, Ending::Return);
        close(line);
        DoorWait(dosbox);
        ASSERT_GE(caller.size(), kFinalColour.size());
        EXPECT_EQ(Escaped(caller.substr(caller.size() - kFinalColour.size())), Escaped(kFinalColour))
            << (fossil ? "FOSSIL" : "BIOS");
    }
}

// With STATDOOR_LOG set, each call appends the Linux door's one log line
// (the programs named as on Linux), after DOS's date and time, to the file: a file made by the first call,
// the next call's line after it. A log that cannot be written is said on
// standard error and changes nothing else.
TEST(DosDoorLog, EachCallAppendsItsLineWithDosDateAndTime)
{
    std::string drive = DosDrive(kDosBuild);
    ASSERT_EQ(system(("mkdir -p '" + drive + "/BBS'").c_str()), 0);
    WriteFile(drive + "/NODE/KLSDOOR.DA2", LongRecord(LocalSampleRecord()));
    WriteFile(drive + "/KEYS.TXT", "\r");
    time_t before = time(nullptr);
    DoorProcess process = StartDosBox(drive, 0,
        "SET KELPSTACK=C:\\NODE\n"
        "SET STATDOOR_LOG=C:\\BBS\\STATDOOR.LOG\n"
        "RUNEXIT.EXE CODE1.TXT STATDOOR.EXE 1 >NUL\n"
        "RUNEXIT.EXE CODE2.TXT STATDOOR.EXE 2 <KEYS.TXT >NUL\n"
        "RUNEXIT.EXE CODE3.TXT STATSHRT.EXE >NUL\n"
        "SET STATDOOR_LOG=C:\\NOWHERE\\STATDOOR.LOG\n"
        "RUNEXIT.EXE CODE4.TXT,ERR4.TXT STATDOOR.EXE 1 >NUL\n"
        "SET STATDOOR_LOG=C:\\BBS\\NEWLOG.TEXT\n"
        "RUNEXIT.EXE CODE5.TXT,ERR5.TXT STATDOOR.EXE 1 >NUL\n");
    ASSERT_FALSE(DoorWait(process).TimedOut);
    time_t after = time(nullptr);
    for (const char* code : {"CODE1.TXT", "CODE2.TXT", "CODE3.TXT", "CODE4.TXT", "CODE5.TXT"})
        EXPECT_EQ(ReadFile(drive + "/" + code), "0\r\n") << code;
    const std::string kLines[] = {
        "statdoor node 1: no drop file (DOS error 2: file not found); drop file C:\\NODE\\KLSDOOR.DA1",
        "statdoor node 2: Return",
        "statdoor-short: no node given",
    };
    std::string log = ReadFile(drive + "/BBS/STATDOOR.LOG");
    size_t at = 0;
    for (const std::string& expected : kLines) {
        size_t end = log.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << log;
        std::string line = log.substr(at, end - at);
        at = end + 2;
        ASSERT_GT(line.size(), 20u) << line;
        EXPECT_EQ(line.substr(20), expected);
        // DOSBox takes its clock from the host's local time.
        bool dated = false;
        for (time_t t : {before, after}) {
            char stamp[16];
            struct tm local;
            localtime_r(&t, &local);
            strftime(stamp, sizeof stamp, "%Y-%m-%d ", &local);
            dated = dated || line.compare(0, 11, stamp) == 0;
        }
        EXPECT_TRUE(dated) << line;
        for (size_t i : {13u, 16u})
            EXPECT_EQ(line[i], ':') << line;
    }
    EXPECT_EQ(at, log.size()) << log;
    EXPECT_EQ(ReadFile(drive + "/ERR4.TXT"), "STATDOOR_LOG=C:\\NOWHERE\\STATDOOR.LOG: not written (DOS error 3)\r\n");
    // A name that is not 8.3 is not made under the name DOS would cut it to.
    EXPECT_EQ(ReadFile(drive + "/ERR5.TXT"), "STATDOOR_LOG=C:\\BBS\\NEWLOG.TEXT: not written (DOS error 2)\r\n");
    EXPECT_EQ(system(("ls '" + drive + "/BBS' | grep -v -x STATDOOR.LOG >&2").c_str()) >> 8, 1);
}

// A TCP connection to DOSBox's soft modem on `port`, as a telnet caller
// makes one, tried until DOSBox listens (at most `timeoutMs`); -1 if never.
int CallSoftModem(int port, int timeoutMs)
{
    for (double deadline = NowSeconds() + timeoutMs / 1000.0; NowSeconds() < deadline; usleep(100000)) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return fd;
        close(fd);
    }
    return -1;
}

// DOSBox's soft modem answered, then the door over the BIOS, which gives up
// on every byte there with carrier up: the door ends at once with exit 0,
// as it ends an ordinary call, and says why on the local screen and in the
// log, naming the port and the FOSSIL driver it needs. The caller gets
// none of the door's bytes.
TEST(DosDoorLog, BiosThatTakesNothingOnTheSoftModemIsSaidOnTheScreenAndInTheLog)
{
    std::string drive = DosDrive(kDosBuild);
    WriteFile(drive + "/NODE/KLSDOOR.DA1", LongRecord(SampleRecord()));
    // A free port for DOSBox to listen on: the loopback's choice, given back.
    int port = 0;
    int probe = LoopbackListener(&port);
    ASSERT_GE(probe, 0);
    close(probe);
    DoorProcess dosbox = StartDosBoxSerial(drive, "modem listenport:" + std::to_string(port),
        "UFOSSIL.COM COM1 57600 >NUL\n"
        "ANSWER.COM 60 >ANSWER.TXT\n"
        "UFOSSIL.COM U >NUL\n"
        "SET KELPSTACK=C:\\NODE\n"
        "SET STATDOOR_LOG=C:\\STATDOOR.LOG\n"
        "RUNEXIT.EXE CODE.TXT STATDOOR.EXE 1 >SCREEN.TXT\n");
    int caller = CallSoftModem(port, 30000);
    ASSERT_GE(caller, 0) << "DOSBox's modem never listened";
    CallerBytes bytes;
    CallerRead(caller, bytes, 120000);
    close(caller);
    ASSERT_FALSE(DoorWait(dosbox).TimedOut);
    EXPECT_NE(ReadFile(drive + "/ANSWER.TXT").find("CONNECT"), std::string::npos) << ReadFile(drive + "/ANSWER.TXT");
    EXPECT_EQ(ReadFile(drive + "/CODE.TXT"), "0\r\n");
    EXPECT_EQ(bytes.Data.find("\x1b["), std::string::npos) << "the caller got the door's bytes: " << Escaped(bytes.Data);
    std::string screen = ReadFile(drive + "/SCREEN.TXT");
    const std::string note = "\r\nstatdoor: the BIOS serial service timed out on COM1 with carrier up;\r\n"
                             "the line takes nothing through it. Load a FOSSIL driver (see STATDOOR.DOC).\r\n";
    ASSERT_GE(screen.size(), note.size()) << Escaped(screen);
    EXPECT_EQ(Escaped(screen.substr(screen.size() - note.size())), Escaped(note));
    std::string log = ReadFile(drive + "/STATDOOR.LOG");
    ASSERT_GT(log.size(), 20u);
    EXPECT_EQ(log.substr(20),
        "statdoor node 1: line took nothing (the BIOS serial service timed out on COM1 with carrier up: a FOSSIL "
        "driver is needed)\r\n");
}

// The package a sysop unpacks: its own name 8.3 from the version
// (STATD100.ZIP for 1.0.0), every text in it CR LF lines of at most 79
// columns in plain ASCII (the same in CP437), CWSDPMI and its licence as
// published, and no driver without its source.
TEST(DosPackage, ZipNameAndTextsAreAsDosReadsThem)
{
    std::string digits;
    for (char c : std::string(STATDOOR_VERSION_TEXT))
        if (c != '.')
            digits += c;
    std::string zip = kDosBuild + "/STATD" + digits + ".ZIP";
    ASSERT_FALSE(ReadFile(zip).empty()) << zip;
    std::string dir = TempDir();
    ASSERT_EQ(system(("cd '" + dir + "' && cmake -E tar xf '" + zip + "'").c_str()), 0);
    for (const char* text : {"STATDOOR.DOC", "CWSDPMI.TXT", "LICENSE.TXT", "FILE_ID.DIZ"}) {
        std::string bytes = ReadFile(dir + "/" + text);
        ASSERT_FALSE(bytes.empty()) << text;
        EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n") << text;
        size_t start = 0;
        int number = 1;
        for (size_t i = 0; i < bytes.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(bytes[i]);
            EXPECT_TRUE(c == '\r' || c == '\n' || (c >= 0x20 && c < 0x7F)) << text << " line " << number;
            if (c == '\n') {
                EXPECT_TRUE(i > 0 && bytes[i - 1] == '\r') << text << " line " << number << ": a bare LF";
                EXPECT_LE(i - 1 - start, 79u) << text << " line " << number;
                start = i + 1;
                ++number;
            }
        }
    }
    for (const char* kept : {"CWSDPMI.EXE", "COPYING.CWS"})
        EXPECT_EQ(ReadFile(dir + "/" + kept), ReadFile(std::string(STATDOOR_SOURCE_DIR) + "/third_party/cwsdpmi/" + kept))
            << kept;
    EXPECT_EQ(system(("ls -R '" + dir + "' | grep -i -q bnu").c_str()) >> 8, 1) << "BNU is not ours to ship";
    // The guide names every exit code the programs end with.
    std::string guide = ReadFile(dir + "/STATDOOR.DOC");
    for (const char* code : {"\r\n    0 ", "\r\n    255 ", "\r\n    100 ", "\r\n    101 ", "\r\n    150-162 ",
             "\r\n    110 "})
        EXPECT_NE(guide.find(code), std::string::npos) << "exit code" << code + 5;
}

// The programs' own options answer on standard output and end with 0; the
// version is the project's.
TEST(DosDoorOptions, VersionAndHelpAnswer)
{
    std::string drive = DosDrive(kDosBuild);
    DoorProcess process = StartDosBox(drive, 0,
        "RUNEXIT.EXE CODE1.TXT STATDOOR.EXE --version >VERSION.TXT\n"
        "RUNEXIT.EXE CODE2.TXT STATSHRT.EXE /? >HELP.TXT\n");
    ASSERT_FALSE(DoorWait(process).TimedOut);
    EXPECT_EQ(ReadFile(drive + "/CODE1.TXT"), "0\r\n");
    EXPECT_EQ(ReadFile(drive + "/VERSION.TXT"), "STATDOOR " STATDOOR_VERSION_TEXT "\r\n");
    EXPECT_EQ(ReadFile(drive + "/CODE2.TXT"), "0\r\n");
    std::string help = ReadFile(drive + "/HELP.TXT");
    EXPECT_EQ(help.rfind("usage: STATSHRT NODE\r\n", 0), 0u) << help;
    EXPECT_NE(help.find("see STATDOOR.DOC\r\n"), std::string::npos) << help;
    // Text lines for DOS, none wider than a DOS screen leaves room for.
    size_t start = 0;
    for (size_t end; (end = help.find("\r\n", start)) != std::string::npos; start = end + 2) {
        EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
        EXPECT_EQ(help.substr(start, end - start).find('\n'), std::string::npos) << "a bare LF";
    }
    EXPECT_EQ(start, help.size()) << "the last line ends in CR LF";
    // One usage text on both systems: the door's description is the Linux
    // door's word for word.
    DoorRun linuxDoor;
    linuxDoor.Program = STATDOOR_BIN;
    linuxDoor.Args = {"--help"};
    linuxDoor.Env = BaseEnv();
    std::string linuxHelp = DoorRunToEnd(linuxDoor).Stdout;
    const std::string shared = "The BBS door that shows a caller's account statistics. The BBS starts it\n";
    ASSERT_NE(linuxHelp.find(shared), std::string::npos) << linuxHelp;
    std::string dosText;
    for (char c : help)
        if (c != '\r')
            dosText += c;
    EXPECT_NE(dosText.find(linuxHelp.substr(linuxHelp.find(shared), linuxHelp.find("Return.") - linuxHelp.find(shared))),
        std::string::npos) << dosText;
}

// STATDROP.EXE turns a BBS's DOOR.SYS into the door's record as the Linux
// kit does, byte for byte, shows it and makes one from options; replacing a record leaves no
// temporary file behind on a file system of 8.3 names.
TEST(DosDropTool, FromHostGivesTheLinuxKitsRecord)
{
    std::string doorSys = DoorSysFile("COM2:", "250", "3");
    std::string drive = DosDrive(kDosBuild);
    WriteFile(drive + "/NODE/DOOR.SYS", doorSys);
    WriteFile(drive + "/NODE/KLSDOOR.DA3", "an old record");
    DoorProcess process = StartDosBox(drive, 0,
        "RUNEXIT.EXE CODE1.TXT,ERR1.TXT STATDROP.EXE from-host C:\\NODE\\DOOR.SYS -o C:\\NODE\\KLSDOOR.DA3\n"
        "RUNEXIT.EXE CODE2.TXT STATDROP.EXE show C:\\NODE\\KLSDOOR.DA3 >SHOW.TXT\n"
        "RUNEXIT.EXE CODE3.TXT,ERR3.TXT STATDROP.EXE make -o MADE.DA1 --user-name \"Ada Byron\" --com-port 3\n");
    DoorResult dosbox = DoorWait(process);
    ASSERT_FALSE(dosbox.TimedOut);
    EXPECT_EQ(ReadFile(drive + "/CODE1.TXT"), "0\r\n") << ReadFile(drive + "/ERR1.TXT");
    EXPECT_EQ(ReadFile(drive + "/CODE2.TXT"), "0\r\n");
    EXPECT_EQ(ReadFile(drive + "/CODE3.TXT"), "0\r\n") << ReadFile(drive + "/ERR3.TXT");

    std::string node = TempDir();
    WriteFile(node + "/DOOR.SYS", doorSys);
    DoorRun kit;
    kit.Program = STATDOOR_DROP_BIN;
    kit.Args = {"from-host", node + "/DOOR.SYS", "-o", node + "/KLSDOOR.DA3"};
    kit.Env = BaseEnv();
    ASSERT_EQ(DoorRunToEnd(kit).ExitCode, 0);
    std::string record = ReadFile(node + "/KLSDOOR.DA3");
    ASSERT_EQ(record.size(), kLongLayout.RecordSize);
    EXPECT_EQ(Escaped(ReadFile(drive + "/NODE/KLSDOOR.DA3")), Escaped(record));

    kit.Args = {"show", node + "/KLSDOOR.DA3"};
    std::string shown = DoorRunToEnd(kit).Stdout;
    std::string shownOnDos;
    for (char c : ReadFile(drive + "/SHOW.TXT"))
        if (c != '\r')
            shownOnDos += c;
    // The first line names the file as each system spells it.
    EXPECT_EQ(shownOnDos.substr(0, shownOnDos.find(':', 2)), "C:\\NODE\\KLSDOOR.DA3");
    EXPECT_EQ(shownOnDos.substr(shownOnDos.find('\n')), shown.substr(shown.find('\n')));
    EXPECT_NE(shown.find("Grace Hopper"), std::string::npos);

    kit.Args = {"make", "-o", node + "/MADE.DA1", "--user-name", "Ada Byron", "--com-port", "3"};
    ASSERT_EQ(DoorRunToEnd(kit).ExitCode, 0);
    EXPECT_EQ(Escaped(ReadFile(drive + "/MADE.DA1")), Escaped(ReadFile(node + "/MADE.DA1")));
    EXPECT_EQ(system(("ls " + drive + "/NODE | grep -v -x -e DOOR.SYS -e KLSDOOR.DA3 >&2").c_str()) >> 8, 1)
        << "files beside the record";
}

// A host's drop file named in a DOS path is read as the format its name
// says, whatever comes before the name: one that does not parse is refused
// with exit 1 and the old record kept, never taken as a record for being
// at least a record's size.
TEST(DosDropTool, FileNamedAsAHostFormatThatDoesNotParseIsRefused)
{
    std::string random;
    for (uint32_t seed = 7; random.size() < 4096;) {
        seed = seed * 1103515245 + 12345;
        random += static_cast<char>(seed >> 16);
    }
    std::string longLines = DoorSysFile("COM2:", "250", "3");
    longLines.insert(longLines.find("\r\n"), std::string(65536, 'A'));
    const struct {
        const char* Dir;  // under C:\ ; the file is C:\DIR\NAME
        const char* Name;
        std::string Bytes;
        const char* Named; // how the batch names it
    } kCases[] = {
        {"RANDOM", "DOOR.SYS", random, "C:\\RANDOM\\DOOR.SYS"},
        {"LONG", "DOOR.SYS", longLines, "C:\\LONG\\DOOR.SYS"},
        {"TEXT", "DOOR32.SYS", std::string(2000, 'x'), "C:\\TEXT\\DOOR32.SYS"},
        {"TEXT2", "CHAIN.TXT", std::string(1800, 'y') + "\r\n", "C:\\TEXT2\\CHAIN.TXT"},
    };
    std::string drive = DosDrive(kDosBuild);
    std::string batch;
    int n = 0;
    for (const auto& c : kCases) {
        ASSERT_EQ(system(("mkdir -p '" + drive + "/" + c.Dir + "'").c_str()), 0);
        WriteFile(drive + "/" + c.Dir + "/" + c.Name, c.Bytes);
        WriteFile(drive + "/" + c.Dir + "/KLSDOOR.DA1", "an old record");
        ++n;
        batch += "RUNEXIT.EXE CODE" + std::to_string(n) + ".TXT,ERR" + std::to_string(n) + ".TXT STATDROP.EXE from-host " +
                 c.Named + " -o C:\\" + c.Dir + "\\KLSDOOR.DA1\n";
    }
    DoorProcess process = StartDosBox(drive, 0, batch);
    ASSERT_FALSE(DoorWait(process).TimedOut);
    n = 0;
    for (const auto& c : kCases) {
        ++n;
        std::string err = ReadFile(drive + "/ERR" + std::to_string(n) + ".TXT");
        EXPECT_EQ(ReadFile(drive + "/CODE" + std::to_string(n) + ".TXT"), "1\r\n") << c.Named << ": " << err;
        EXPECT_EQ(err.rfind(std::string("STATDROP: ") + c.Named + ": ", 0), 0u) << err;
        EXPECT_NE(err.find("nothing written"), std::string::npos) << err;
        EXPECT_EQ(ReadFile(drive + "/" + c.Dir + "/KLSDOOR.DA1"), "an old record") << c.Named;
        EXPECT_EQ(system(("ls '" + drive + "/" + c.Dir + "' | grep -v -x -e " + c.Name + " -e KLSDOOR.DA1 >&2").c_str()) >> 8, 1)
            << c.Named << ": files beside the record";
    }
}

// STATDROP's help is its own on DOS: its DOS name, the package's manual,
// and no line wider than an 80-column screen takes without wrapping.
TEST(DosDropTool, HelpNamesStatdropAndItsManual)
{
    std::string drive = DosDrive(kDosBuild);
    DoorProcess process = StartDosBox(drive, 0,
        "RUNEXIT.EXE CODE1.TXT STATDROP.EXE --help >HELP.TXT\n"
        "RUNEXIT.EXE CODE2.TXT,ERR2.TXT STATDROP.EXE frobnicate\n");
    ASSERT_FALSE(DoorWait(process).TimedOut);
    EXPECT_EQ(ReadFile(drive + "/CODE1.TXT"), "0\r\n");
    std::string help = ReadFile(drive + "/HELP.TXT");
    EXPECT_EQ(help.rfind("usage: STATDROP show FILE", 0), 0u) << help;
    EXPECT_NE(help.find("see STATDOOR.DOC\r\n"), std::string::npos) << help;
    EXPECT_EQ(help.find("statdoor-drop"), std::string::npos) << help;
    EXPECT_EQ(help.find("(1)"), std::string::npos) << "a manual page a DOS user does not have: " << help;
    for (size_t start = 0, end; (end = help.find("\r\n", start)) != std::string::npos; start = end + 2)
        EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
    EXPECT_EQ(ReadFile(drive + "/CODE2.TXT"), "2\r\n");
    EXPECT_EQ(ReadFile(drive + "/ERR2.TXT"),
        "STATDROP: unknown command: frobnicate\r\nTry 'STATDROP --help' for the usage.\r\n");
}

// STATDROP.EXE refuses an output that is the drop file it reads, however
// the sysop spells it: DOS's true name tells, letter case and "..", and
// a relative name from the current directory alike.
TEST(DosDropTool, FromHostNeverWritesOverTheDropFileItReads)
{
    const std::string doorSys = DoorSysFile("COM2:", "250", "3");
    std::string drive = DosDrive(kDosBuild);
    WriteFile(drive + "/NODE/DOOR.SYS", doorSys);
    const struct {
        const char* Name;
        const char* Output;
    } kCases[] = {
        {"the same name in another case", "c:\\node\\door.sys"},
        {"through the directory's parent", "C:\\NODE\\..\\NODE\\DOOR.SYS"},
        {"from the current directory", "NODE\\DOOR.SYS"},
    };
    std::string script;
    for (size_t i = 0; i < std::size(kCases); ++i)
        script += "RUNEXIT.EXE CODE" + std::to_string(i) + ".TXT,ERR" + std::to_string(i) +
                  ".TXT STATDROP.EXE from-host C:\\NODE\\DOOR.SYS -o " + kCases[i].Output + "\n";
    DoorProcess process = StartDosBox(drive, 0, script);
    ASSERT_FALSE(DoorWait(process).TimedOut);
    for (size_t i = 0; i < std::size(kCases); ++i) {
        std::string errors = ReadFile(drive + "/ERR" + std::to_string(i) + ".TXT");
        EXPECT_EQ(ReadFile(drive + "/CODE" + std::to_string(i) + ".TXT"), "2\r\n") << kCases[i].Name << ": " << errors;
        EXPECT_NE(errors.find("the drop file read"), std::string::npos) << kCases[i].Name << ": " << errors;
    }
    EXPECT_EQ(Escaped(ReadFile(drive + "/NODE/DOOR.SYS")), Escaped(doorSys)) << "the host's DOOR.SYS was written over";
    EXPECT_EQ(system(("ls " + drive + "/NODE | grep -v -x -e DOOR.SYS >&2").c_str()) >> 8, 1)
        << "files beside the drop file";
}

} // namespace
