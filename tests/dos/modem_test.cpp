// The DOS door where DOS sysops run it: DOSBox's soft modem on COM1, a
// caller that telnets to it as a client does (no DOSBox line-state bytes),
// a node batch that answers the modem (ANSWER.COM: RING, ATA, CONNECT) and
// runs the door over a FOSSIL driver, the package's UFOSSIL or BNU, then
// hangs up by DTR. Each caller's bytes are the Linux door's for the same
// record, and the log says how each call ended.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "tests/dos/dosbox.h"
#include "tests/dos/same_bytes.h"
#include "tests/e2e/harness.h"
#include "tests/expected_bytes.h"
#include "tests/machine_lacks.h"
#include "tests/test_escape.h"

namespace {

const std::string kDosBuild = STATDOOR_DOS_BUILD;

// BNU.COM where this machine has it: STATDOOR_BNU, else the shared folder
// beside the source tree; empty when neither is there.
std::string BnuPath()
{
    const char* set = std::getenv("STATDOOR_BNU");
    std::string path = set && *set ? set : STATDOOR_BNU_DEFAULT;
    return access(path.c_str(), R_OK) == 0 ? path : "";
}

// The FOSSIL drivers a node loads for its modem, at 57600 bit/s.
struct Driver {
    const char* Name;
    const char* Load; // the batch line
};
void PrintTo(const Driver& d, std::ostream* out) { *out << d.Name; }

const Driver kUfossil{"UFOSSIL", "UFOSSIL.COM COM1 57600"};
const Driver kBnu{"BNU", "BNU.COM /L0:57600,8N1 /F"};

// A caller and how they end the call; the log line the door writes for it.
struct Caller {
    Ending End;
    const char* Logged;
};

// What the caller does once the door's first bytes came: waits for the
// whole first prompt frame, lets the prompt run a moment, then ends as it
// says and reads to the end of the line, which comes when the node's batch
// hangs up (or, for the caller's own hang-up, at once).
std::string PlayCall(int fd, CallerBytes& bytes, Ending end)
{
    CallerRead(fd, bytes, 60000, PromptShown);
    bool open = CallerRead(fd, bytes, 700);
    switch (end) {
    case Ending::Return:
        // A Return that lands while a frame goes out may be taken by the
        // echo only: press it again until the line ends.
        for (double deadline = NowSeconds() + 60; open && NowSeconds() < deadline;) {
            WriteAll(fd, kTelnetReturn);
            open = CallerRead(fd, bytes, 400);
        }
        break;
    case Ending::Alone:
        CallerRead(fd, bytes, 230000);
        break;
    case Ending::CloseLine:
    case Ending::DropDtr:
        break;
    }
    close(fd);
    return bytes.Data;
}

// One DOSBox node on its soft modem taking `callers` one after another
// through a looping batch: what each caller received, the exit codes and
// the log's lines (the part after DOS's date and time).
struct NodeRun {
    std::vector<std::string> Lines;
    std::vector<std::string> Codes;
    std::vector<std::string> Logged;
    std::string Answers; // what the modem said to the answer step
};

NodeRun RunNode(const Driver& driver, const std::vector<Caller>& callers, const std::string& cycles = "max")
{
    NodeRun run;
    std::string drive = DosDrive(kDosBuild);
    if (std::string(driver.Name) == kBnu.Name)
        WriteFile(drive + "/BNU.COM", ReadFile(BnuPath()));
    WriteFile(drive + "/NODE/KLSDOOR.DA1", DropBytes(SampleRecord(), kLongLayout));
    // The node's batch answers, runs the door and hangs up for each caller;
    // the test's ends after the last one.
    std::string batch = std::string(driver.Load) + " >NUL\nSET KELPSTACK=C:\\NODE\nSET STATDOOR_LOG=C:\\NODE.LOG\n";
    batch += ":NEXT\nANSWER.COM 60 >>ANSWERS.TXT\nIF ERRORLEVEL 1 GOTO END\n"
             "RUNEXIT.EXE CODE.TXT STATDOOR.EXE 1 >NUL\nTYPE CODE.TXT >>CODES.TXT\nANSWER.COM H >>ANSWERS.TXT\n";
    for (size_t i = 1; i < callers.size(); ++i)
        batch += "IF NOT EXIST CALL" + std::to_string(i) + ".TXT GOTO CALL" + std::to_string(i) + "\n";
    batch += "GOTO END\n";
    for (size_t i = 1; i < callers.size(); ++i)
        batch += ":CALL" + std::to_string(i) + "\nECHO done >CALL" + std::to_string(i) + ".TXT\nGOTO NEXT\n";
    batch += ":END\n";
    int port = FreeLoopbackPort();
    EXPECT_NE(port, 0);
    DoorProcess dosbox = StartDosBoxSerial(drive, "modem listenport:" + std::to_string(port), batch, cycles);
    for (const Caller& caller : callers) {
        CallerBytes bytes;
        int fd = TelnetCall(port, bytes, 60000);
        EXPECT_GE(fd, 0) << "the node never answered";
        run.Lines.push_back(fd >= 0 ? PlayCall(fd, bytes, caller.End) : "");
    }
    DoorResult result = DoorWait(dosbox);
    EXPECT_FALSE(result.TimedOut);
    std::string codes = ReadFile(drive + "/CODES.TXT");
    for (size_t at = 0, end; (end = codes.find("\r\n", at)) != std::string::npos; at = end + 2)
        run.Codes.push_back(codes.substr(at, end - at));
    std::string log = ReadFile(drive + "/NODE.LOG");
    for (size_t at = 0, end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2)
        run.Logged.push_back(end - at > 20 ? log.substr(at + 20, end - at - 20) : log.substr(at, end - at));
    run.Answers = ReadFile(drive + "/ANSWERS.TXT");
    return run;
}

// The same caller on the Linux door over a tcp: line with the same record.
std::string RunOnLinux(Ending end)
{
    std::string node = NodeDir(SampleRecord());
    int port = 0;
    int listener = LoopbackListener(&port);
    EXPECT_GE(listener, 0);
    DoorRun run;
    run.Args = {"1"};
    run.Env = BaseEnv({"KELPSTACK=" + node, "STATDOOR_COM1=tcp:127.0.0.1:" + std::to_string(port),
        "STATDOOR_DRIVER=fossil", "STATDOOR_LOCAL=none"});
    run.TimeoutMs = 60000;
    DoorProcess door = DoorStart(run);
    int fd = AcceptWithin(listener, 20000);
    close(listener);
    std::string line;
    if (fd >= 0) {
        CallerBytes bytes;
        bytes.Telnet = true;
        WriteAll(fd, kTelnetOpening);
        line = PlayCall(fd, bytes, end);
    }
    DoorWait(door);
    return line;
}

// The end of the caller's line and the log agree with how the caller ended
// the call, and the bytes are the Linux door's.
void ExpectCalls(const Driver& driver, const NodeRun& run, const std::vector<Caller>& callers)
{
    ASSERT_EQ(run.Lines.size(), callers.size());
    EXPECT_EQ(run.Codes, std::vector<std::string>(callers.size(), "0")) << run.Answers;
    std::vector<std::string> logged;
    for (const Caller& caller : callers)
        logged.push_back(std::string("statdoor node 1: ") + caller.Logged);
    EXPECT_EQ(run.Logged, logged) << driver.Name;
    for (size_t i = 0; i < callers.size(); ++i) {
        std::string what = std::string(driver.Name) + ", caller " + std::to_string(i + 1);
        EXPECT_TRUE(PromptShown(run.Lines[i])) << what << ": never saw the whole screen";
        ExpectSameBytes(what, run.Lines[i], RunOnLinux(callers[i].End), callers[i].End);
    }
}

const Caller kPressesReturn{Ending::Return, "Return"};
const Caller kHangsUp{Ending::CloseLine, "hang-up (carrier lost)"};

class SoftModem : public testing::TestWithParam<Driver> {
protected:
    void SetUp() override
    {
        if (std::string(GetParam().Name) == kBnu.Name && BnuPath().empty())
            SKIP_FOR_LACK(kLacksBnu) << STATDOOR_BNU_DEFAULT;
    }
};

// Two callers on one node: the first presses Return and the batch hangs up
// on them, the second hangs up during the prompt and the door sees carrier
// drop (not the modem's "NO CARRIER" taken as a Return: the log tells).
TEST_P(SoftModem, TwoCallersOneReturnOneHangUp)
{
    std::vector<Caller> callers = {kPressesReturn, kHangsUp};
    NodeRun run = RunNode(GetParam(), callers);
    ExpectCalls(GetParam(), run, callers);
    EXPECT_NE(run.Answers.find("CONNECT 57600"), std::string::npos) << run.Answers;
}

INSTANTIATE_TEST_SUITE_P(Drivers, SoftModem, testing::Values(kUfossil, kBnu),
    [](const testing::TestParamInfo<Driver>& info) { return std::string(info.param.Name); });

// Nobody presses Return: the door ends at its time limit (about three
// minutes, the one long DOS test) and the batch hangs up.
TEST(SoftModemTimeLimit, EndsTheCallAndTheBatchHangsUp)
{
    std::vector<Caller> callers = {{Ending::Alone, "timeout (no Return within the time limit)"}};
    NodeRun run = RunNode(kUfossil, callers);
    ASSERT_EQ(run.Lines.size(), 1u);
    EXPECT_EQ(run.Codes, std::vector<std::string>{"0"}) << run.Answers;
    EXPECT_EQ(run.Logged, std::vector<std::string>{std::string("statdoor node 1: ") + callers[0].Logged});
    // The Linux door's screen and first frames, from a call that ends on
    // Return, begin the DOS caller's bytes.
    std::string linux = RunOnLinux(Ending::Return);
    ASSERT_GE(linux.size(), kFinalColour.size());
    linux.resize(linux.size() - kFinalColour.size());
    ExpectSameBytes("UFOSSIL, the time limit", run.Lines[0], linux, Ending::CloseLine);
}

} // namespace
