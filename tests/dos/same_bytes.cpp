// The DOS door's bytes against the Linux door's.
#include "tests/dos/same_bytes.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "tests/expected_bytes.h"
#include "tests/test_escape.h"

// Compares what two doors sent and plays the Linux side of a call. LinuxCall runs the Linux door
// against a loopback listener and gathers the caller's bytes, the local screen and the exit code;
// ExpectSameBytes holds two byte streams equal up to the prompt's end marker and, from there on,
// only over their common length.
bool PromptShown(const std::string& data) { return data.find(kPromptEnd) != std::string::npos; }

void ExpectSameBytes(const std::string& what, std::string dos, std::string linux, Ending end)
{
    size_t dosFrame = dos.find(kPromptEnd);
    size_t linuxFrame = linux.find(kPromptEnd);
    // Without the marker in both runs there is nowhere to split, so the whole streams are compared
    // and a prompt missing from one run shows as a difference.
    if (end == Ending::Alone || dosFrame == std::string::npos || linuxFrame == std::string::npos) {
        EXPECT_EQ(Escaped(dos), Escaped(linux)) << what;
        return;
    }
    EXPECT_EQ(Escaped(dos.substr(0, dosFrame)), Escaped(linux.substr(0, linuxFrame))) << what;
    auto frames = [](std::string bytes) {
        std::string kept;
        for (char c : bytes)
            if (c != '\r')
                kept += c;
        return kept;
    };
    std::string dosFrames = frames(dos.substr(dosFrame));
    std::string linuxFrames = frames(linux.substr(linuxFrame));
    if (end == Ending::Return) {
        for (std::string* frames : {&dosFrames, &linuxFrames}) {
            // Checked first because the subtractions below are unsigned; a failed ASSERT returns
            // from the function.
            ASSERT_GE(frames->size(), kFinalColour.size()) << what;
            EXPECT_EQ(Escaped(frames->substr(frames->size() - kFinalColour.size())), Escaped(kFinalColour)) << what;
            // Left on, the shorter run's final colour would be compared with bytes midway through
            // the longer run's frames.
            frames->resize(frames->size() - kFinalColour.size());
        }
    }
    const std::string& shorter = dosFrames.size() < linuxFrames.size() ? dosFrames : linuxFrames;
    const std::string& longer = dosFrames.size() < linuxFrames.size() ? linuxFrames : dosFrames;
    // With 300 and 450 bytes left, only the first 300 are compared.
    EXPECT_EQ(Escaped(longer.substr(0, shorter.size())), Escaped(shorter)) << what << ": the prompt's frames differ";
}


CallEnds LinuxCall(DoorRun run, const std::string& record, bool fossil, int connectMs,
    const std::function<std::string(int line)>& caller)
{
    std::string node = TempDir();
    if (!record.empty())
        WriteFile(node + "/KLSDOOR.DA1", record);
    int port = 0;
    int listener = LoopbackListener(&port);
    EXPECT_GE(listener, 0);
    std::string screen = TempDir() + "/screen";
    // The open below has no O_CREAT, so the file must exist by then.
    WriteFile(screen, "");
    int screenFd = open(screen.c_str(), O_WRONLY);
    run.Env = BaseEnv({"KELPSTACK=" + node, "STATDOOR_COM1=tcp:127.0.0.1:" + std::to_string(port),
        std::string("STATDOOR_DRIVER=") + (fossil ? "fossil" : "bios")});
    run.StdoutFd = screenFd;
    run.TimeoutMs = 60000;
    DoorProcess door = DoorStart(run);
    close(screenFd);
    CallEnds ends;
    int line = AcceptWithin(listener, connectMs);
    close(listener);
    // If the door never connects, Line stays empty, but the exit code and screen are still
    // collected.
    if (line >= 0) {
        ends.Line = caller(line);
        close(line);
    }
    ends.ExitCode = DoorWait(door).ExitCode;
    ends.Screen = ReadFile(screen);
    return ends;
}
