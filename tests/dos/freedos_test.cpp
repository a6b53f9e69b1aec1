// The DOS programs on FreeDOS under QEMU, as a sysop runs them on a PC: the
// door started from a batch file by COMMAND.COM, COM1 on the emulated
// 16550 UART connected to the test as the caller, keys typed at the PC's
// keyboard through QEMU's monitor, disks that fail as real ones do. Each
// test boots once and runs its cases in a row from one batch; the exit codes
// and files are read back from the disk images.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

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

// Ctrl-C and Ctrl-Break typed at the PC's keyboard while the prompt runs end
// the door with 255, run after run, whichever came before; every interrupt
// vector is as it was before the door ran, and the next program runs.
TEST(FreeDosBreak, CtrlCAndCtrlBreakEndTheDoorWith255AndPutTheVectorsBack)
{
    const std::vector<std::string> keys = {"ctrl-pause", "ctrl-c", "ctrl-pause", "ctrl-pause", "ctrl-c", "ctrl-pause"};
    QemuDisk system = FreeDosSystemDisk(TempDir(), kDosBuild);
    ASSERT_FALSE(system.Image.empty());
    ASSERT_TRUE(DiskPut(system, "NODE\\KLSDOOR.DA1", LongRecord(SampleRecord())));
    std::string batch = "SET KELPSTACK=C:\\NODE\r\nIVTDUMP.COM >IVT0.BIN\r\n";
    for (size_t i = 1; i <= keys.size(); ++i)
        batch += RunAndRecord("STATDOOR.EXE 1 >NUL", static_cast<int>(i)) + "IVTDUMP.COM >IVT" + std::to_string(i) +
                 ".BIN\r\n";
    batch += "STATDOOR.EXE --version >AFTER.TXT\r\n";
    FreeDosRun run;
    int line = BootWithCaller(run, system, batch);
    ASSERT_GE(line, 0) << "QEMU did not connect COM1";

    std::string seen;
    for (size_t i = 0; i < keys.size(); ++i) {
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
        ASSERT_TRUE(QemuSendKey(run.Machine, keys[i])) << "the monitor did not take " << keys[i];
    }
    ASSERT_TRUE(FreeDosEnded(run)) << "the batch did not end";
    close(line);
    for (size_t i = 1; i <= keys.size(); ++i) {
        std::string n = std::to_string(i);
        EXPECT_EQ(ExitCodeOn(system, "CODE" + n + ".TXT"), 255) << "run " << n << ", " << keys[i - 1];
        std::vector<std::string> changed =
            VectorsChanged(DiskGet(system, "IVT" + std::to_string(i - 1) + ".BIN"), DiskGet(system, "IVT" + n + ".BIN"));
        EXPECT_TRUE(changed.empty()) << "run " << n << " (" << keys[i - 1] << ") left vectors changed: "
                                     << testing::PrintToString(changed);
    }
    EXPECT_EQ(DiskGet(system, "AFTER.TXT"), "STATDOOR " STATDOOR_VERSION_TEXT "\r\n");
}

} // namespace
