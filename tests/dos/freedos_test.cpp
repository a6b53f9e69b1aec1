// The DOS programs on FreeDOS under QEMU, as a sysop runs them on a PC: the
// door started from a batch file by COMMAND.COM, COM1 on the emulated
// 16550 UART connected to the test as the caller, keys typed at the PC's
// keyboard through QEMU's monitor, disks that fail as real ones do. Each
// test boots once and runs its cases in a row from one batch; the exit codes
// and files are read back from the disk images.
#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/dos/same_bytes.h"
#include "tests/dos/qemu.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/host_files.h"
#include "tests/expected_bytes.h"
#include "tests/test_escape.h"

namespace {

const std::string kDosBuild = STATDOOR_DOS_BUILD;

std::string LongRecord(DropRecord record) { return DropBytes(record, kLongLayout); }

// An exit code as the batch wrote it with ECHO %ERRORLEVEL%; -1 for none.
int ExitCodeOn(const QemuDisk& disk, const std::string& file)
{
    std::string text = DiskGet(disk, file);
    return text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) ? -1 : std::stoi(text);
}

// The batch lines that run `command` and write its exit code to CODEn.TXT,
// as a BBS's batch runs a door: by COMMAND.COM itself, no helper between.
std::string RunAndRecord(const std::string& command, int n)
{
    return command + "\r\nECHO %ERRORLEVEL% >CODE" + std::to_string(n) + ".TXT\r\n";
}

// Boots `run` with COM1 connected to the test; returns the caller's line,
// or -1.
int BootWithCaller(FreeDosRun& run, const QemuDisk& system, const std::string& batch,
    std::vector<std::string> drives = {})
{
    run.Machine.Dir = TempDir();
    run.Machine.System = system;
    run.Machine.Batch = batch;
    run.Machine.Drives = std::move(drives);
    int listener = LoopbackListener(&run.Machine.SerialPort);
    if (listener < 0)
        return -1;
    run.Qemu = StartFreeDos(run.Machine);
    int line = AcceptWithin(listener, 30000);
    close(listener);
    return line;
}

// Whether the caller has seen the prompt of the door's `run`-th call (0 the
// first) on a line that carries several calls in a row.
bool PromptShownInRun(const std::string& line, size_t run)
{
    size_t at = line.find(kSampleNameShown);
    for (size_t n = 0; n < run && at != std::string::npos; ++n)
        at = line.find(kSampleNameShown, at + 1);
    return at != std::string::npos && line.find(kPromptEnd, at) != std::string::npos;
}

// One door run of a break test: the key typed once its prompt runs.
struct BreakRun {
    const char* Key;   // in the monitor's names
    const char* Before; // batch lines before the run
    bool UnderRunexit; // started by RUNEXIT.EXE, a DJGPP program, not COMMAND.COM
};

// Boots with `options`, runs the door once for each of `runs` and types its
// key: each run ends with 255, every interrupt vector is as it was before
// it, its log line names the key, and the program after the last runs.
void ExpectBreaksEndTheDoor(const std::vector<BreakRun>& runs, const std::vector<std::string>& options)
{
    QemuDisk system = FreeDosSystemDisk(TempDir(), kDosBuild);
    ASSERT_FALSE(system.Image.empty());
    ASSERT_TRUE(DiskPut(system, "NODE\\KLSDOOR.DA1", LongRecord(SampleRecord())));
    std::string batch = "SET KELPSTACK=C:\\NODE\r\nSET STATDOOR_LOG=C:\\DOOR.LOG\r\n";
    for (size_t i = 0; i < runs.size(); ++i) {
        std::string n = std::to_string(i + 1);
        batch += std::string(runs[i].Before) + "IVTDUMP.COM >BEFORE" + n + ".BIN\r\n";
        batch += runs[i].UnderRunexit ? "RUNEXIT.EXE CODE" + n + ".TXT STATDOOR.EXE 1 >NUL\r\n"
                                      : RunAndRecord("STATDOOR.EXE 1 >NUL", static_cast<int>(i + 1));
        batch += "IVTDUMP.COM >AFTER" + n + ".BIN\r\n";
    }
    batch += "UFOSSIL.COM U >NUL\r\nSTATDOOR.EXE --version >VERSION.TXT\r\n";
    FreeDosRun run;
    run.Machine.Options = options;
    int line = BootWithCaller(run, system, batch);
    ASSERT_GE(line, 0) << "QEMU did not connect COM1";

    std::string seen;
    for (size_t i = 0; i < runs.size(); ++i) {
        // Each run draws the caller's name once; its prompt is running once
        // the first frame after it is through. A door that ignored the last
        // key would run on to its time limit, minutes later.
        double deadline = NowSeconds() + 30;
        while (!PromptShownInRun(seen, i) && NowSeconds() < deadline) {
            std::string more;
            ReadUntilQuiet(line, 200, 1000, &more);
            seen += more;
        }
        ASSERT_TRUE(PromptShownInRun(seen, i)) << "run " << i + 1 << " never showed its prompt";
        ASSERT_TRUE(QemuSendKey(run.Machine, runs[i].Key)) << "the monitor did not take " << runs[i].Key;
    }
    ASSERT_TRUE(FreeDosEnded(run)) << "the batch did not end";
    close(line);
    std::string log = DiskGet(system, "DOOR.LOG");
    size_t at = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        std::string n = std::to_string(i + 1);
        std::string what = "run " + n + ", " + runs[i].Key;
        EXPECT_EQ(ExitCodeOn(system, "CODE" + n + ".TXT"), 255) << what;
        std::vector<std::string> changed =
            VectorsChanged(DiskGet(system, "BEFORE" + n + ".BIN"), DiskGet(system, "AFTER" + n + ".BIN"));
        EXPECT_TRUE(changed.empty()) << what << ": vectors changed: " << testing::PrintToString(changed);
        // Each log line: DOS's date and time (20 characters), then the end.
        size_t end = log.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << log;
        std::string entry = log.substr(at, end - at);
        at = end + 2;
        std::string key = std::string(runs[i].Key) == "ctrl-c" ? "Ctrl-C" : "Ctrl-Break";
        EXPECT_EQ(entry.size() > 20 ? entry.substr(20) : entry, "statdoor node 1: " + key) << what;
    }
    EXPECT_EQ(DiskGet(system, "VERSION.TXT"), "STATDOOR " STATDOOR_VERSION_TEXT "\r\n");
}

// Ctrl-C and Ctrl-Break typed at the PC's keyboard while the prompt runs end
// the door with 255, run after run, whichever came before, over the BIOS and
// over the FOSSIL driver, the door started by COMMAND.COM from the batch as a
// BBS starts it. QEMU's keyboard controller as it is by default hands the
// next byte of a key's sequence on each read of its port, so a program that
// reads the port before the BIOS (as DJGPP's keyboard handler did) takes
// Ctrl-Break from it.
TEST(FreeDosBreak, CtrlCAndCtrlBreakEndTheDoorWith255AndPutTheVectorsBack)
{
    ExpectBreaksEndTheDoor(
        {
            {"ctrl-pause", "", false},
            {"ctrl-c", "", false},
            {"ctrl-pause", "", false},
            {"ctrl-pause", "UFOSSIL.COM COM1 115200 >NUL\r\n", false},
            {"ctrl-c", "", false},
            {"ctrl-pause", "", false},
        },
        {});
}

// The door started by a DJGPP program, whose own handlers (of the keyboard,
// of 1Bh) stay behind the door's, on a keyboard controller that gives each
// byte until the next comes, as a PC's does (QEMU's kbd-throttle): both
// breaks end it the same.
TEST(FreeDosBreak, StartedByADjgppProgramBothBreaksEndTheDoor)
{
    ExpectBreaksEndTheDoor({{"ctrl-pause", "", true}, {"ctrl-c", "", true}, {"ctrl-pause", "", true}},
        {"-global", "i8042.kbd-throttle=on"});
}

// Plays the caller of one call on a line that may carry several in a row:
// waits for the prompt after `from` in *seen, lets it run a moment, then
// presses Return until the door has ended with its final colour, which no
// frame holds. Returns the call's bytes, from `from` to that end, and moves
// `from` past them.
std::string CallerPressesReturn(int line, std::string* seen, size_t* from)
{
    auto read = [&](int quietMs, int timeoutMs) {
        std::string more;
        ReadUntilQuiet(line, quietMs, timeoutMs, &more);
        *seen += more;
    };
    for (double deadline = NowSeconds() + 30;
         seen->find(kPromptEnd, *from) == std::string::npos && NowSeconds() < deadline;)
        read(200, 1000);
    read(700, 700);
    auto end = [&] {
        size_t prompt = seen->find(kPromptEnd, *from);
        size_t colour = prompt == std::string::npos ? prompt : seen->find(kFinalColour, prompt);
        return colour == std::string::npos ? colour : colour + kFinalColour.size();
    };
    for (double deadline = NowSeconds() + 30; end() == std::string::npos && NowSeconds() < deadline;) {
        WriteAll(line, "\r");
        for (double wait = NowSeconds() + 1.5; end() == std::string::npos && NowSeconds() < wait;)
            read(100, 300);
    }
    size_t to = end() == std::string::npos ? seen->size() : end();
    std::string call = seen->substr(*from, to - *from);
    *from = to;
    return call;
}

// The same call with the Linux door on the same record and the same kind of
// driver, over a tcp: line, the local screen a file as on DOS.
CallEnds LinuxCall(const std::string& record, bool fossil)
{
    DoorRun run;
    run.Program = STATDOOR_BIN;
    run.Args = {"1"};
    return LinuxCall(run, record, fossil, 20000, [](int line) {
        std::string seen;
        size_t from = 0;
        CallerPressesReturn(line, &seen, &from);
        return seen + ReadAll(line, 10000);
    });
}

// The door on FreeDOS's COM1, the emulated 16550, first over the BIOS's
// serial services and then over the package's FOSSIL driver: the caller and
// the local screen get the Linux door's bytes, and Return ends each call
// with 0.
TEST(FreeDosDoor, OverTheBiosAndTheFossilDriverBothEndsGetTheLinuxDoorsBytes)
{
    std::string record = LongRecord(SampleRecord());
    QemuDisk system = FreeDosSystemDisk(TempDir(), kDosBuild);
    ASSERT_FALSE(system.Image.empty());
    ASSERT_TRUE(DiskPut(system, "NODE\\KLSDOOR.DA1", record));
    const bool kFossil[] = {false, true};
    std::string batch = "SET KELPSTACK=C:\\NODE\r\n" + RunAndRecord("STATDOOR.EXE 1 >SCREEN1.TXT", 1) +
                        "UFOSSIL.COM COM1 115200 >NUL\r\n" + RunAndRecord("STATDOOR.EXE 1 >SCREEN2.TXT", 2) +
                        "UFOSSIL.COM S >FOSSIL.TXT\r\nUFOSSIL.COM U >NUL\r\n";
    FreeDosRun run;
    int line = BootWithCaller(run, system, batch);
    ASSERT_GE(line, 0) << "QEMU did not connect COM1";
    std::string seen;
    size_t from = 0;
    std::vector<std::string> calls;
    for (size_t i = 0; i < std::size(kFossil); ++i)
        calls.push_back(CallerPressesReturn(line, &seen, &from));
    ASSERT_TRUE(FreeDosEnded(run)) << "the batch did not end";
    close(line);
    // The second call's Return came through the driver, on the UART itself.
    std::string fossil = DiskGet(system, "FOSSIL.TXT");
    EXPECT_EQ(fossil.rfind("FOSSIL driver: COM1 at 03F8h, IRQ 4, 16550A,", 0), 0u) << fossil;
    EXPECT_EQ(fossil.find("received 0 bytes"), std::string::npos) << fossil;
    for (size_t i = 0; i < std::size(kFossil); ++i) {
        std::string n = std::to_string(i + 1);
        std::string what = kFossil[i] ? " over UFOSSIL" : " over the BIOS";
        CallEnds linux = LinuxCall(record, kFossil[i]);
        EXPECT_EQ(ExitCodeOn(system, "CODE" + n + ".TXT"), 0) << what;
        EXPECT_EQ(linux.ExitCode, 0) << what;
        EXPECT_NE(calls[i].find(kPromptEnd), std::string::npos) << "the caller never saw the whole screen" << what;
        ExpectSameBytes("the caller's bytes" + what, calls[i], linux.Line, Ending::Return);
        ExpectSameBytes(
            "the local screen's bytes" + what, DiskGet(system, "SCREEN" + n + ".TXT"), linux.Screen, Ending::Return);
    }
}

// A read of the drop record that meets a disk error: D: is an IDE disk whose
// record's first data sector fails every read (QEMU's blkdebug, the error
// reported to the guest). DOS raises a critical error; the door fails it, so
// there is no Abort, Retry, Fail? prompt for nobody to answer, and ends with
// 150 + the error's code, which the log line names.
TEST(FreeDosCriticalError, ReadOfTheRecordThatFailsEndsWith150PlusTheCode)
{
    std::string dir = TempDir();
    QemuDisk system = FreeDosSystemDisk(dir, kDosBuild);
    QemuDisk failing = MakeQemuDisk(dir, "D.IMG", 8);
    ASSERT_FALSE(system.Image.empty());
    ASSERT_FALSE(failing.Image.empty());
    ASSERT_TRUE(DiskPut(failing, "NODE\\KLSDOOR.DA1", LongRecord(SampleRecord())));
    uint64_t offset = DiskFileOffset(failing, "NODE\\KLSDOOR.DA1");
    ASSERT_GT(offset, 0u);
    std::string rules = dir + "/blkdebug.conf";
    WriteFile(rules, "[inject-error]\nevent = \"read_aio\"\nerrno = \"5\"\nsector = \"" +
                         std::to_string(offset / 512) + "\"\n");
    FreeDosRun run;
    run.Machine.Dir = dir;
    run.Machine.System = system;
    run.Machine.Drives = {"file=blkdebug:" + rules + ":" + failing.Image + ",format=raw,if=ide,index=1,rerror=report"};
    run.Machine.Batch = "SET KELPSTACK=D:\\NODE\r\nSET STATDOOR_LOG=C:\\DOOR.LOG\r\n" +
                        RunAndRecord("STATDOOR.EXE 1 >SCREEN.TXT", 1) +
                        "RUNEXIT.EXE CODE2.TXT,SHOW.TXT STATDROP.EXE show D:\\NODE\\KLSDOOR.DA1\r\n";
    run.Qemu = StartFreeDos(run.Machine);
    ASSERT_TRUE(FreeDosEnded(run)) << "the batch did not end";
    // 8: sector not found, as the BIOS reports an IDE disk's failed read.
    EXPECT_EQ(ExitCodeOn(system, "CODE1.TXT"), 158);
    EXPECT_EQ(DiskGet(system, "SCREEN.TXT"), kInit + "Runtime error 158 at 0001:0010.\r\n");
    std::string log = DiskGet(system, "DOOR.LOG");
    // After DOS's date and time (20 characters), the log line names it.
    EXPECT_EQ(log.size() > 20 ? log.substr(20) : log,
        "statdoor node 1: run-time error 158 at 0001:0010 (sector not found); drop file D:\\NODE\\KLSDOOR.DA1\r\n");
    // STATDROP names what DOS said.
    EXPECT_EQ(DiskGet(system, "CODE2.TXT"), "3\r\n");
    EXPECT_EQ(DiskGet(system, "SHOW.TXT"), "STATDROP: D:\\NODE\\KLSDOOR.DA1: cannot read: sector not found\r\n");
}

// STATDROP writing a record where DOS cannot take it: B: a write-protected
// floppy, D: a disk with no cluster free. Each refusal names DOS's
// condition, ends with the output error's code, and leaves the old record as
// it was and no temporary file beside it; the same DOOR.SYS written to C:
// gives the Linux kit's record.
TEST(FreeDosDropTool, WriteProtectedAndFullDisksKeepTheOldRecord)
{
    std::string dir = TempDir();
    QemuDisk system = FreeDosSystemDisk(dir, kDosBuild);
    QemuDisk floppy = MakeQemuFloppy(dir, "B.IMG");
    QemuDisk full = MakeQemuDisk(dir, "D.IMG", 8);
    ASSERT_FALSE(system.Image.empty() || floppy.Image.empty() || full.Image.empty());
    const std::string old = "an old record";
    const std::string doorSys = DoorSysFile("COM1:", "250", "3");
    ASSERT_TRUE(DiskPut(system, "NODE\\DOOR.SYS", doorSys));
    ASSERT_TRUE(DiskPut(floppy, "KLSDOOR.DA1", old));
    ASSERT_TRUE(DiskPut(full, "KLSDOOR.DA1", old));
    ASSERT_TRUE(DiskPut(full, "FILL.BIN", std::string(DiskFree(full), 'x')));
    ASSERT_EQ(DiskFree(full), 0u);
    struct Case {
        const char* Arguments;
        const char* Code;
        const char* Said;
    };
    const Case kCases[] = {
        {"make -o B:\\KLSDOOR.DA1 --user-name Ada", "4\r\n",
            "STATDROP: cannot create a temporary file beside B:\\KLSDOOR.DA1: write-protected\r\n"},
        {"from-host C:\\NODE\\DOOR.SYS -o B:\\KLSDOOR.DA1", "4\r\n",
            "STATDROP: cannot create a temporary file beside B:\\KLSDOOR.DA1: write-protected\r\n"},
        {"make -o D:\\KLSDOOR.DA1 --user-name Ada", "4\r\n", "STATDROP: cannot write D:\\KLSDOOR.DA1 (write): disk full\r\n"},
        {"from-host C:\\NODE\\DOOR.SYS -o D:\\KLSDOOR.DA1", "4\r\n",
            "STATDROP: cannot write D:\\KLSDOOR.DA1 (write): disk full\r\n"},
        {"from-host C:\\NODE\\DOOR.SYS -o C:\\NODE\\KLSDOOR.DA3", "0\r\n", ""},
    };
    FreeDosRun run;
    run.Machine.Dir = dir;
    run.Machine.System = system;
    run.Machine.Drives = {"file=" + floppy.Image + ",format=raw,if=floppy,index=1,readonly=on",
        "file=" + full.Image + ",format=raw,if=ide,index=1"};
    for (size_t i = 0; i < std::size(kCases); ++i) {
        std::string n = std::to_string(i + 1);
        run.Machine.Batch +=
            "RUNEXIT.EXE CODE" + n + ".TXT,ERR" + n + ".TXT STATDROP.EXE " + kCases[i].Arguments + "\r\n";
    }
    run.Qemu = StartFreeDos(run.Machine);
    ASSERT_TRUE(FreeDosEnded(run)) << "the batch did not end";
    for (size_t i = 0; i < std::size(kCases); ++i) {
        std::string n = std::to_string(i + 1);
        EXPECT_EQ(DiskGet(system, "CODE" + n + ".TXT"), kCases[i].Code) << kCases[i].Arguments;
        EXPECT_EQ(DiskGet(system, "ERR" + n + ".TXT"), kCases[i].Said) << kCases[i].Arguments;
    }
    EXPECT_EQ(DiskGet(floppy, "KLSDOOR.DA1"), old);
    EXPECT_EQ(DiskGet(full, "KLSDOOR.DA1"), old);
    EXPECT_EQ(DiskList(floppy, ""), (std::vector<std::string>{"KLSDOOR.DA1"}));
    EXPECT_EQ(DiskList(full, ""), (std::vector<std::string>{"KLSDOOR.DA1", "FILL.BIN"}));

    std::string node = TempDir();
    WriteFile(node + "/DOOR.SYS", doorSys);
    DoorRun kit;
    kit.Program = STATDOOR_DROP_BIN;
    kit.Args = {"from-host", node + "/DOOR.SYS", "-o", node + "/KLSDOOR.DA3"};
    kit.Env = BaseEnv();
    ASSERT_EQ(DoorRunToEnd(kit).ExitCode, 0);
    EXPECT_EQ(Escaped(DiskGet(system, "NODE\\KLSDOOR.DA3")), Escaped(ReadFile(node + "/KLSDOOR.DA3")));
}

// A drive with no disk in it: STATDROP says what DOS said (FreeDOS on
// QEMU's floppy controller: a general failure; MS-DOS on a PC: drive not
// ready), and the door, whose open of the drop file meets that critical
// error, takes it as no drop file (exit 0, its message), with no prompt for
// nobody to answer.
TEST(FreeDosDropTool, DriveWithNoDiskIsSaidAsDosSaysIt)
{
    std::string dir = TempDir();
    FreeDosRun run;
    run.Machine.Dir = dir;
    run.Machine.System = FreeDosSystemDisk(dir, kDosBuild);
    ASSERT_FALSE(run.Machine.System.Image.empty());
    run.Machine.Drives = {"if=floppy,index=1"};
    run.Machine.Batch = "RUNEXIT.EXE CODE1.TXT,ERR1.TXT STATDROP.EXE show B:\\KLSDOOR.DA1\r\n"
                        "RUNEXIT.EXE CODE2.TXT,ERR2.TXT STATDROP.EXE make -o B:\\KLSDOOR.DA1\r\n"
                        "SET KELPSTACK=B:\\\r\n" +
                        RunAndRecord("STATDOOR.EXE 1 >SCREEN.TXT", 3);
    run.Qemu = StartFreeDos(run.Machine);
    ASSERT_TRUE(FreeDosEnded(run)) << "the batch did not end";
    const QemuDisk& system = run.Machine.System;
    EXPECT_EQ(DiskGet(system, "CODE1.TXT"), "3\r\n");
    EXPECT_EQ(DiskGet(system, "ERR1.TXT"), "STATDROP: B:\\KLSDOOR.DA1: cannot open: general failure\r\n");
    EXPECT_EQ(DiskGet(system, "CODE2.TXT"), "4\r\n");
    EXPECT_EQ(DiskGet(system, "ERR2.TXT"), "STATDROP: cannot create a temporary file beside B:\\KLSDOOR.DA1: general failure\r\n");
    EXPECT_EQ(ExitCodeOn(system, "CODE3.TXT"), 0);
    EXPECT_EQ(DiskGet(system, "SCREEN.TXT"), kInit + kClear + kNoDropFile);
}

} // namespace
