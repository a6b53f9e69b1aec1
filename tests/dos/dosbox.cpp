// DOSBox for the DOS tests and the benchmark.
#include "tests/dos/dosbox.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Where a telnet reading stands between two reads.
enum TelnetState : uint8_t { kData, kIac, kOption, kSub, kSubIac };

} // namespace

void CallerBytes::Take(const char* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        char c = bytes[i];
        uint8_t u = static_cast<uint8_t>(c);
        if (Telnet) {
            switch (TelnetState) {
            case kData:
                if (u == 0xFF)
                    TelnetState = kIac;
                else
                    Data += c;
                break;
            case kIac:
                if (u == 0xFF) {
                    Data += c;
                    TelnetState = kData;
                } else if (u >= 0xFB && u <= 0xFE) {
                    TelnetState = kOption; // WILL, WONT, DO, DONT: an option byte follows
                } else {
                    TelnetState = u == 0xFA ? kSub : kData;
                }
                break;
            case kOption:
                TelnetState = kData;
                break;
            case kSub:
                if (u == 0xFF)
                    TelnetState = kSubIac;
                break;
            case kSubIac:
                TelnetState = u == 0xF0 ? kData : kSub;
                break;
            }
        } else if (!NullModem) {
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

int FreeLoopbackPort()
{
    int port = 0;
    int listener = LoopbackListener(&port);
    if (listener < 0)
        return 0;
    close(listener);
    return port;
}

int TelnetCall(int port, CallerBytes& bytes, int timeoutMs)
{
    double deadline = NowSeconds() + timeoutMs / 1000.0;
    while (NowSeconds() < deadline) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            bytes = CallerBytes();
            bytes.Telnet = true;
            WriteAll(fd, kTelnetOpening);
            // The modem rings, the BBS answers: the first bytes come after
            // that, or the call is refused or hung up.
            int left = static_cast<int>((deadline - NowSeconds()) * 1000);
            if (CallerRead(fd, bytes, left > 0 ? left : 0, [](const std::string& data) { return !data.empty(); }) &&
                !bytes.Data.empty())
                return fd;
        }
        if (fd >= 0)
            close(fd);
        usleep(200000);
    }
    return -1;
}

std::string DosDrive(const std::string& dosBuild)
{
    std::string drive = TempDir();
    for (const char* file : {"STATDOOR.EXE", "STATSHRT.EXE", "STATDROP.EXE", "RUNEXIT.EXE", "CWSDPMI.EXE", "UFOSSIL.COM",
             "ANSWER.COM", "FOSCHECK.COM", "LINESTUB.COM"})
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
    const std::string& cycles, const std::string& serial2)
{
    std::string conf = "[sdl]\nfullscreen=false\n[dosbox]\nmemsize=16\n[cpu]\ncycles=" + cycles + "\n"
                       "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n[dos]\nems=false\n[serial]\n"
                       "serial1=" + serial1 + "\nserial2=" + serial2 + "\n"
                       "[autoexec]\nmount c \"" + drive + "\"\nc:\n" + batch + "exit\n";
    WriteFile(drive + "/dosbox.conf", conf);
    DoorRun run;
    run.Program = DOSBOX_BIN;
    run.Args = {"-conf", drive + "/dosbox.conf"};
    run.Env = BaseEnv({"HOME=" + drive, "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
    run.Cwd = drive;
    run.TimeoutMs = 270000;
    return DoorStart(run);
}
