// DOSBox for the DOS tests and the benchmark.
#include "tests/dos/dosbox.h"

#include <cstdlib>
#include <poll.h>
#include <unistd.h>

void CallerBytes::Take(const char* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        char c = bytes[i];
        if (!NullModem) {
            Data += c;
        } else if (Escape) {
            Escape = false;
            if (c == '\xff')
                Data += c;
        } else if (c == '\xff') {
            Escape = true;
        } else {
            Data += c;
        }
    }
}

bool CallerRead(int fd, CallerBytes& bytes, int timeoutMs, bool (*done)(const std::string&))
{
    double deadline = NowSeconds() + timeoutMs / 1000.0;
    while (!(done && done(bytes.Data))) {
        int left = static_cast<int>((deadline - NowSeconds()) * 1000);
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0)
            continue;
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        bytes.Take(buffer, static_cast<size_t>(n));
    }
    return true;
}

std::string DosDrive(const std::string& dosBuild)
{
    std::string drive = TempDir();
    for (const char* file : {"STATDOOR.EXE", "STATSHRT.EXE", "STATDROP.EXE", "RUNEXIT.EXE", "CWSDPMI.EXE", "UFOSSIL.COM",
             "ANSWER.COM", "LINESTUB.COM"})
        WriteFile(drive + "/" + file, ReadFile(dosBuild + "/" + file));
    std::string node = "mkdir -p '" + drive + "/NODE'";
    if (std::system(node.c_str()) != 0)
        return "";
    return drive;
}

DoorProcess StartDosBox(const std::string& drive, int port, const std::string& batch, const std::string& cycles)
{
    return StartDosBoxSerial(drive,
        port ? "nullmodem server:127.0.0.1 port:" + std::to_string(port) : std::string("disabled"), batch, cycles);
}

DoorProcess StartDosBoxSerial(const std::string& drive, const std::string& serial1, const std::string& batch,
    const std::string& cycles)
{
    std::string conf = "[sdl]\nfullscreen=false\n[dosbox]\nmemsize=16\n[cpu]\ncycles=" + cycles + "\n"
                       "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n[dos]\nems=false\n[serial]\n"
                       "serial1=" + serial1 + "\n"
                       "[autoexec]\nmount c \"" + drive + "\"\nc:\n" + batch + "exit\n";
    WriteFile(drive + "/dosbox.conf", conf);
    DoorRun run;
    run.Program = DOSBOX_BIN;
    run.Args = {"-conf", drive + "/dosbox.conf"};
    run.Env = BaseEnv({"HOME=" + drive, "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
    run.Cwd = drive;
    run.TimeoutMs = 180000;
    return DoorStart(run);
}
