// The package's FOSSIL driver, UFOSSIL.COM, in DOSBox: what its commands say
// and do. The calls over it are in dos_door_test.cpp and modem_test.cpp.
#include <gtest/gtest.h>

#include <string>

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
        "Resident: 6720 bytes.\r\n");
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
    EXPECT_NE(said("UNLOAD").find("Freed: 6720 bytes.\r\n"), std::string::npos) << said("UNLOAD");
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

} // namespace
