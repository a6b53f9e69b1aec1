// Fuzz target: any bytes as the drop file of node 1, through loading and the
// whole screen drawn from them, on the test platform with a Return waiting.
//
// Besides the sanitizers it checks what holds for every record: a file
// shorter than one record ends with run-time error 100 and draws nothing; a
// whole record ends with exit code 0, the template first, the caller's name
// at its place, the file closed, and in a remote call the caller's line
// carries the local bytes (the local screen's first colour reset aside).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/drop_file.h"
#include "app/flow.h"
#include "app/screen_values.h"
#include "app/stats_screen.h"
#include "tests/expected_bytes.h"
#include "tests/test_platform.h"

namespace {

[[noreturn]] void FuzzFail(const char* what)
{
    std::fprintf(stderr, "drop screen fuzz: %s\n", what);
    std::abort();
}

// The checks on one run's outcome; aborts at the first that fails.
void FuzzCheck(int code, const uint8_t* data, size_t size)
{
    if (size < kDropLayout.RecordSize) {
        if (code != 100)
            FuzzFail("a short file did not end with run-time error 100");
        if (Platform.StdOut.compare(0, kInit.size() + 18, kInit + "Runtime error 100 ") != 0)
            FuzzFail("a short file drew something before the run-time error line");
        if (!Platform.Int14Log.empty())
            FuzzFail("a short file reached the serial port");
        return;
    }
    if (code != 0)
        FuzzFail("a whole record did not end with exit code 0");
    if (Platform.OpenHandles != 0)
        FuzzFail("the drop file was left open");
    std::string art(ScreenArt, ScreenArtLength);
    if (Platform.StdOut.compare(0, kInit.size() + art.size(), kInit + art) != 0)
        FuzzFail("the local screen does not start with the template");
    std::string name(reinterpret_cast<const char*>(data) + 1, data[0]);
    const ScreenValue& place = *ScreenValueOf(&DropRecord::UserName);
    std::string moveTo = "\x1b[" + std::to_string(place.Y) + ";" + std::to_string(place.X) + "H";
    if (Platform.StdOut.find(moveTo + name) == std::string::npos)
        FuzzFail("the caller's name is not at its place");

    bool local = data[kDropLayout.LocalMode] != 0;
    bool parkTwoDigits = data[kDropLayout.ParkRow] < 100; // the local screen cuts longer rows
    if (local && !Platform.Int14Log.empty())
        FuzzFail("a local call reached the serial port");
    if (!local && parkTwoDigits && Platform.Line.Sent != Platform.StdOut.substr(kInit.size()))
        FuzzFail("the caller's line does not carry the local bytes");
}

// The handle the door's open will get: the test platform hands out handles
// in turn, so one probe open and close tells the next.
uint16_t FuzzNextHandle()
{
    Platform.Files["probe"] = TestFile{};
    uint16_t handle = 0;
    DosOpen("probe", kDosOpenRead, &handle);
    DosClose(handle);
    Platform.Files.erase("probe");
    Platform.Opens.clear();
    return static_cast<uint16_t>(handle + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TestPlatformReset();
    uint16_t doorHandle = FuzzNextHandle();
    Platform.CommandTail = "1";
    Platform.Files["\\KLSDOOR.DA1"] = TestFile{std::string(reinterpret_cast<const char*>(data), size)};
    Platform.Keys.push_back(13);
    int code = RunToExit(DoorMain);
    FuzzCheck(code, data, size);
    // A run-time error ends the door with the file open, as DOS closes it
    // at the exit; close it here, so that the next run starts clean.
    if (Platform.OpenHandles != 0)
        DosClose(doorHandle);
    // Give back what the run allocated, so that each run's leak check finds
    // the counts balanced and only a real leak stands out.
    TestPlatformReset();
    return 0;
}
