// The package's FOSSIL driver, UFOSSIL.COM, in DOSBox: what its commands say
// and do. The calls over it are in dos_door_test.cpp and modem_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "tests/dos/dosbox.h"
#include "tests/e2e/harness.h"

namespace {

const std::string kDosBuild = STATDOOR_DOS_BUILD;

// DOSBox's MEM line for free conventional memory.
std::string FreeConventional(const std::string& mem)
{
    size_t at = mem.find("free conventional memory");
    if (at == std::string::npos)
        return mem;
    size_t start = mem.rfind('\n', at);
    return mem.substr(start == std::string::npos ? 0 : start + 1, at - start);
}

// Loading says what it took, a second load and a load beside another
// FOSSIL driver are refused, the status names the port, unloading gives
// every byte of memory back, and a second unload says it is not loaded.
// Each refusal ends with errorlevel 1.
TEST(DosFossilDriver, LoadStatusUnloadSayWhatTheyDid)
{
    std::string drive = DosDrive(kDosBuild);
    // Errorlevel 1 or more is written into a file, as a BBS's batch tests it
    // (DOSBox makes the file empty otherwise). No name may be a device's: COM2.TXT
    // is COM2.
    auto step = [](const std::string& command, const std::string& name) {
        return command + " >" + name + ".TXT\nIF ERRORLEVEL 1 ECHO failed >" + name + ".ERR\n";
    };
    // COM1 and COM2 are UARTs with nothing on them.
    DoorProcess process = StartDosBoxSerial(drive, "dummy",
        "MEM >MEM1.TXT\n" + step("UFOSSIL.COM COM1 57600", "LOAD") + step("UFOSSIL.COM COM1 9600", "AGAIN") +
            step("UFOSSIL.COM S", "STATUS") + step("UFOSSIL.COM U", "UNLOAD") + step("UFOSSIL.COM U", "UNLOAD2") +
            "MEM >MEM2.TXT\n" + step("UFOSSIL.COM 12345", "BADRATE") + step("UFOSSIL.COM COM2 DSR CTS", "SECOND") +
            step("UFOSSIL.COM S", "STATUS2") + step("UFOSSIL.COM U", "UNLOAD3") + step("UFOSSIL.COM NONSENSE", "USAGE"),
        "max");
    ASSERT_FALSE(DoorWait(process).TimedOut);
    auto said = [&](const std::string& name) { return ReadFile(drive + "/" + name + ".TXT"); };
    auto failed = [&](const std::string& name) { return !ReadFile(drive + "/" + name + ".ERR").empty(); };

    EXPECT_EQ(said("LOAD"),
        "FOSSIL driver loaded: COM1 at 03F8h, IRQ 4, 16550A,\r\n"
        "57600 bit/s 8N1 locked, carrier from DCD, flow control off;\r\n"
        "received 0 bytes, lost 0.\r\n"
        "Resident: 6736 bytes.\r\n");
    EXPECT_FALSE(failed("LOAD"));
    EXPECT_EQ(said("AGAIN"), "UFOSSIL: already loaded (UFOSSIL S shows it, UFOSSIL U unloads it).\r\n");
    EXPECT_TRUE(failed("AGAIN"));
    EXPECT_EQ(said("STATUS"),
        "FOSSIL driver: COM1 at 03F8h, IRQ 4, 16550A,\r\n"
        "57600 bit/s 8N1 locked, carrier from DCD, flow control off;\r\n"
        "received 0 bytes, lost 0.\r\n"
        "Carrier: down.\r\n");
    EXPECT_FALSE(failed("STATUS"));
    EXPECT_EQ(said("UNLOAD").rfind("FOSSIL driver unloaded: interrupt 14h and the IRQ given back;\r\n"
                                   "it had COM1 at 03F8h, IRQ 4,", 0), 0u) << said("UNLOAD");
    EXPECT_NE(said("UNLOAD").find("Freed: 6736 bytes.\r\n"), std::string::npos) << said("UNLOAD");
    EXPECT_FALSE(failed("UNLOAD"));
    EXPECT_EQ(said("UNLOAD2"), "UFOSSIL: not loaded.\r\n");
    EXPECT_TRUE(failed("UNLOAD2"));
    EXPECT_EQ(FreeConventional(said("MEM2")), FreeConventional(said("MEM1"))) << "memory not given back";

    EXPECT_EQ(said("BADRATE").rfind("UFOSSIL: the rate must divide 115200", 0), 0u) << said("BADRATE");
    EXPECT_TRUE(failed("BADRATE"));
    // DOSBox lists COM2 at 2F8h; its rate is the one the port had.
    EXPECT_EQ(said("SECOND").rfind("FOSSIL driver loaded: COM2 at 02F8h, IRQ 3, 16550A,\r\n", 0), 0u) << said("SECOND");
    EXPECT_NE(said("SECOND").find("carrier from DSR, RTS/CTS flow control;\r\n"), std::string::npos) << said("SECOND");
    EXPECT_FALSE(failed("SECOND"));
    EXPECT_FALSE(failed("UNLOAD3"));
    EXPECT_EQ(said("USAGE").rfind("UFOSSIL: a FOSSIL driver (revision 5, interrupt 14h)", 0), 0u) << said("USAGE");
    EXPECT_TRUE(failed("USAGE"));
}

bool Has(const std::string& needle, const std::string& data) { return data.find(needle) != std::string::npos; }

// The driver's functions as another door or a BBS calls them (FOSCHECK.COM),
// against the test at the other end of DOSBox's null modem: init and the
// description, a block write, a write without wait and one with, the flush;
// peek, read with wait and the block read of what came; the purge of the
// input; XON/XOFF from the other end holding the output back until XON;
// carrier (from DSR) seen up and then gone.
TEST(DosFossilDriver, FunctionsAnswerAsAFossilDriver)
{
    std::string drive = DosDrive(kDosBuild);
    int port = 0;
    int listener = LoopbackListener(&port);
    ASSERT_GE(listener, 0);
    DoorProcess process = StartDosBox(drive, port, "UFOSSIL.COM COM1 115200 DSR >NUL\nFOSCHECK.COM >CHECK.TXT\n");
    int line = AcceptWithin(listener, 30000);
    close(listener);
    ASSERT_GE(line, 0);
    CallerBytes bytes;
    bytes.NullModem = true;
    WriteAll(line, kLinesUp);
    auto waitFor = [&](const std::string& what) {
        size_t from = bytes.Data.size();
        double deadline = NowSeconds() + 20;
        while (bytes.Data.find(what, from > what.size() ? from - what.size() : 0) == std::string::npos &&
               NowSeconds() < deadline)
            CallerRead(line, bytes, 200);
        return Has(what, bytes.Data);
    };
    EXPECT_TRUE(waitFor("HELLOXY")) << bytes.Data;
    WriteAll(line, "abc");
    EXPECT_TRUE(waitFor("1")) << bytes.Data;
    WriteAll(line, "def");
    EXPECT_TRUE(waitFor("R")) << bytes.Data;
    WriteAll(line, "\x13");
    // Held back: nothing comes while XOFF stands.
    size_t held = bytes.Data.size();
    CallerRead(line, bytes, 2500);
    EXPECT_EQ(bytes.Data.substr(held), "") << "sent through XOFF";
    WriteAll(line, "\x11");
    EXPECT_TRUE(waitFor("STOPPED")) << bytes.Data;
    WriteAll(line, kDtrDropped);
    DoorWait(process);
    close(line);
    EXPECT_EQ(bytes.Data, "HELLOXY1RSTOPPED");

    std::string check = ReadFile(drive + "/CHECK.TXT");
    EXPECT_TRUE(Has("04 1954 051B\r\n", check)) << check;
    // 19 bytes: revision 5, a 4 KB receive and a 1 KB transmit buffer.
    EXPECT_TRUE(Has("1B 0013 0013 0005 1000 0400 statdoor FOSSIL 1\r\n", check)) << check;
    EXPECT_TRUE(Has("CD \r\n", check)) << check;
    EXPECT_TRUE(Has("19 0005 0B 0001\r\n", check)) << check;
    EXPECT_TRUE(Has("0C 0061 02 0061 18 0002 bc 0C FFFF\r\n", check)) << check;
    // Purged: nothing to read, room and nothing left to send.
    EXPECT_TRUE(Has("0A 0060\r\n", check)) << check;
    EXPECT_TRUE(Has("0F \r\n", check)) << check;
    size_t gone = check.find("NC 00");
    ASSERT_NE(gone, std::string::npos) << check;
    EXPECT_EQ(std::stoi(check.substr(gone + 3, 4), nullptr, 16) & 0x80, 0) << "carrier still up: " << check;
}

} // namespace
