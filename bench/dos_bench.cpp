// statdoor-dos-bench: the DOS door in DOSBox, each figure beside its floor
// measured in the same DOSBox session. The first screen's rate against
// SERBENCH.COM (bench/dos/serbench.asm), a real-mode program that sends the
// same bytes by the same path; the start-up to the first byte against
// MINCPP.EXE (bench/dos/mincpp.cpp), a minimal DJGPP C++ program; the first
// DPMI program of a session (cold) apart from the later ones (warm); at
// cycles 3000 (a slow PC) and max, 9600, 38400 and 115200 bit/s, over the
// BIOS, the package's FOSSIL driver UFOSSIL, and BNU where ../shared/dos/bnu
// has it. Then the memory a call takes under DOS, the programs' sizes against MINCPP.EXE and
// what the door's image holds, library by library. Prints a Markdown table;
// scripts/dos-bench keeps it in bench/DOS-RESULTS.md.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/dos/dosbox.h"
#include "tests/e2e/harness.h"
#include "tests/expected_bytes.h"

namespace {

std::string kDosBuild = STATDOOR_DOS_BUILD; // --dos-build DIR names another
const std::string kBnu = STATDOOR_BNU; // BNU.COM, freeware: used where it is, never copied into the build
const std::string kMark = "\x0estatdoor-bench\x0f"; // SERBENCH M

// A line driver as the batch loads it; %R is the rate.
struct LinePath {
    const char* Name;
    const char* Load;
    char Floor; // SERBENCH's mode: B for 01h a byte, F for 19h blocks
};

const LinePath kBios{"BIOS", "LINESTUB.COM %R\n", 'B'};
const LinePath kPaths[] = {
    kBios,
    {"UFOSSIL (the package's)", "UFOSSIL.COM DSR %R >NUL\n", 'F'},
    // After a DJGPP door that used BNU ends (under CWSDPMI in DOSBox, the
    // door of before these figures too), BNU sends nothing more: its
    // sessions put the door last (kBnuColdSteps, kBnuWarmSteps).
    // LINESTUB above BNU sets the rate (BNU 1.70's own lock leaves the UART
    // at 19200 bit/s for every rate from 4800 to 57600, and refuses 115200)
    // and answers carrier from DSR, which is all DOSBox's nullmodem gives.
    {"BNU 1.70", "BNU.COM /L0=19200,8N1 >NUL\nLINESTUB.COM %R\n", 'F'},
};

bool IsBnu(const LinePath& path) { return std::string(path.Name).rfind("BNU", 0) == 0; }

std::string WithRate(std::string text, int rate)
{
    for (size_t at; (at = text.find("%R")) != std::string::npos;)
        text.replace(at, 2, std::to_string(rate));
    return text;
}

enum class Step { Door, Floor, Minimal };

// What the caller saw of one step.
struct Seen {
    bool Ok = false;
    double StartMs = 0; // from the marker before it to its first byte
    double Rate = 0;    // first screen, bytes per second (Door and Floor)
};

// The caller's reading: the data with the time each read ended at its end.
struct Reading {
    CallerBytes Bytes;
    std::vector<std::pair<size_t, double>> Reads; // data length after a read, time of that read
    int Fd = -1;

    // Reads until `found` holds from `from` on, or `ms`; false on time-out or
    // the line's end.
    template <class Found> bool ReadUntil(Found found, int ms)
    {
        double deadline = NowSeconds() + ms / 1000.0;
        while (!found()) {
            int left = static_cast<int>((deadline - NowSeconds()) * 1000);
            if (left <= 0)
                return false;
            pollfd p{Fd, POLLIN, 0};
            if (poll(&p, 1, left) <= 0)
                continue;
            char buffer[4096];
            ssize_t n = read(Fd, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            double now = NowSeconds();
            Bytes.Take(buffer, static_cast<size_t>(n));
            if (Reads.empty() || Reads.back().first != Bytes.Data.size())
                Reads.emplace_back(Bytes.Data.size(), now);
        }
        return true;
    }
    // When the byte at `index` arrived.
    double TimeOf(size_t index) const
    {
        for (const auto& read : Reads)
            if (read.first > index)
                return read.second;
        return NowSeconds();
    }
    // The data length after the read that brought the byte at `index`.
    size_t ReadEnd(size_t index) const
    {
        for (const auto& read : Reads)
            if (read.first > index)
                return read.first;
        return Bytes.Data.size();
    }
};

// One DOSBox session: the driver, then each step after a marker; the caller
// times each step's start from its marker and a first screen from its first
// byte to the end of the first prompt frame, and ends each door with Return.
std::vector<Seen> Session(const LinePath& path, int rate, const std::string& cycles, const std::vector<Step>& steps,
    const std::string& screen, std::string* firstScreen = nullptr)
{
    std::string drive = DosDrive(kDosBuild);
    WriteFile(drive + "/NODE/KLSDOOR.DA1", DropBytes(SampleRecord(), kLongLayout));
    WriteFile(drive + "/SERBENCH.COM", ReadFile(kDosBuild + "/SERBENCH.COM"));
    WriteFile(drive + "/MINCPP.EXE", ReadFile(kDosBuild + "/MINCPP.EXE"));
    WriteFile(drive + "/SCREEN.BIN", screen);
    if (IsBnu(path))
        WriteFile(drive + "/BNU.COM", ReadFile(kBnu));
    std::string batch = WithRate(path.Load, rate) + "SET KELPSTACK=C:\\NODE\n";
    for (Step step : steps) {
        batch += "SERBENCH.COM M\n";
        if (step == Step::Door)
            batch += "STATDOOR.EXE 1 >NUL\n";
        else if (step == Step::Floor)
            batch += std::string("SERBENCH.COM ") + path.Floor + "\n";
        else
            batch += "MINCPP.EXE\n";
    }
    batch += "SERBENCH.COM M\n";
    int port = 0;
    int listener = LoopbackListener(&port);
    DoorProcess dosbox = StartDosBox(drive, port, batch, cycles);
    int line = AcceptWithin(listener, 30000);
    close(listener);
    std::vector<Seen> seen(steps.size());
    if (line >= 0) {
        WriteAll(line, kLinesUp);
        Reading reading;
        reading.Fd = line;
        reading.Bytes.NullModem = true;
        std::string& data = reading.Bytes.Data;
        size_t from = 0;
        for (size_t i = 0; i < steps.size(); ++i) {
            size_t mark = std::string::npos;
            auto marked = [&] { return (mark = data.find(kMark, from)) != std::string::npos; };
            if (!reading.ReadUntil(marked, 60000))
                break;
            double markTime = reading.TimeOf(mark + kMark.size() - 1);
            from = mark + kMark.size();
            if (!reading.ReadUntil([&] { return data.size() > from; }, 60000))
                break;
            double firstTime = reading.TimeOf(from);
            size_t firstEnd = reading.ReadEnd(from);
            seen[i].StartMs = (firstTime - markTime) * 1000;
            if (steps[i] == Step::Minimal) {
                seen[i].Ok = true;
                from = data.size();
                continue;
            }
            size_t end = std::string::npos;
            auto prompted = [&] { return (end = data.find(kPromptEnd, from)) != std::string::npos; };
            if (!reading.ReadUntil(prompted, 120000))
                break;
            end += kPromptEnd.size();
            double endTime = reading.TimeOf(end - 1);
            if (endTime > firstTime && end > firstEnd) {
                seen[i].Rate = static_cast<double>(end - firstEnd) / (endTime - firstTime);
                seen[i].Ok = true;
            }
            if (firstScreen && firstScreen->empty())
                *firstScreen = data.substr(from, end - from);
            from = end;
            if (steps[i] == Step::Door) {
                // Return until the next marker: the door has ended. After a
                // door on BNU nothing more leaves the port (see kPaths), so
                // there the door is the last step and a few Returns end it.
                bool last = IsBnu(path) && i + 1 == steps.size();
                size_t next = std::string::npos;
                auto ended = [&] { return (next = data.find(kMark, from)) != std::string::npos; };
                for (int tries = 0; tries < (last ? 3 : 100) && !ended(); ++tries) {
                    WriteAll(line, "\r");
                    reading.ReadUntil(ended, 300);
                }
                if (next != std::string::npos)
                    from = next;
            }
        }
        // The last marker, then the end of the session.
        reading.ReadUntil([] { return false; }, IsBnu(path) ? 500 : 5000);
        close(line);
    }
    if (IsBnu(path))
        kill(dosbox.Pid, SIGKILL); // its batch waits on BNU for ever
    DoorWait(dosbox);
    return seen;
}

double Median(std::vector<double> values)
{
    values.erase(std::remove(values.begin(), values.end(), 0.0), values.end());
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

std::string Ratio(double value, double floor)
{
    char text[32];
    if (value <= 0 || floor <= 0)
        return "-";
    std::snprintf(text, sizeof text, "%.2f", value / floor);
    return text;
}

long FileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// The program image a DJGPP .EXE asks the DPMI host for: the COFF image
// after the stub, text + data + bss, in bytes; -1 when it is not one.
long CoffImage(const std::string& path)
{
    std::string exe = ReadFile(path);
    auto word = [&](size_t at) { return at + 2 <= exe.size() ? (uint8_t)exe[at] | (uint8_t)exe[at + 1] << 8 : 0; };
    auto dword = [&](size_t at) { return static_cast<long>(word(at) | static_cast<unsigned>(word(at + 2)) << 16); };
    if (exe.size() < 64 || exe.compare(0, 2, "MZ") != 0)
        return -1;
    size_t coff = word(2) ? (word(4) - 1) * 512 + word(2) : word(4) * 512;
    if (word(coff) != 0x014C || word(coff + 16) < 28)
        return -1;
    size_t header = coff + 20;
    return dword(header + 4) + dword(header + 8) + dword(header + 12);
}

// The linker map's input sections summed by where they came from: the
// door's own objects, or the library (libstdc++, libc, libgcc...).
std::vector<std::pair<std::string, long>> MapByLibrary(const std::string& mapPath)
{
    std::istringstream map(ReadFile(mapPath));
    std::map<std::string, long> sizes;
    std::string line, pending;
    bool inSections = false;
    while (std::getline(map, line)) {
        if (line.rfind("Linker script and memory map", 0) == 0)
            inSections = true;
        if (!inSections || line.size() < 2 || line[0] != ' ' || line[1] != '.')
            continue;
        std::istringstream fields(line);
        std::string section, address, size, source;
        fields >> section >> address;
        if (address.empty()) { // a long section name: the figures are on the next line
            if (!std::getline(map, line))
                break;
            std::istringstream next(line);
            next >> address >> size >> source;
        } else {
            fields >> size >> source;
        }
        if (section.rfind(".debug", 0) == 0 || section.rfind(".comment", 0) == 0 || source.empty() ||
            size.rfind("0x", 0) != 0)
            continue;
        long bytes = std::stol(size, nullptr, 16);
        std::string from = source;
        size_t paren = from.find('(');
        if (paren != std::string::npos)
            from = from.substr(0, paren);
        size_t slash = from.find_last_of('/');
        if (slash != std::string::npos)
            from = from.substr(slash + 1);
        if (paren == std::string::npos)
            from = from == "crt0.o" ? "crt0.o (DJGPP's start-up)" : "the program's objects (main, layout, start-up)";
        sizes[from] += bytes;
    }
    std::vector<std::pair<std::string, long>> sorted(sizes.begin(), sizes.end());
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return sorted;
}

// What a paste during the prompt left: the driver's counts and whether the
// door's echo on the local screen holds every pasted byte in order.
struct Pasted {
    bool Ok = false;       // the call went through and UFOSSIL S answered
    long Received = -1;    // bytes the driver took from the UART in the whole session
    long Lost = -1;        // bytes it lost (buffer full, UART overrun)
    size_t Echoed = 0;     // pasted bytes found on the local screen
    bool InOrder = false;  // as they were pasted
};

// A telnet caller on DOSBox's soft modem (UFOSSIL COM1 57600) pastes
// `size` bytes at once during the prompt; DOSBox's modem clocks them into
// the UART at the line's rate. The bytes are CP437's Greek letters (E0h to
// EFh), which the door's own screen never holds, so that the echo can be
// picked out of the local screen.
Pasted PasteDuringPrompt(const std::string& cycles, size_t size)
{
    std::string alphabet;
    for (int c = 0xE0; c <= 0xEF; ++c)
        alphabet += static_cast<char>(c);
    std::string paste;
    for (size_t i = 0; i < size; ++i)
        paste += alphabet[(i * 7 + i / 19) % alphabet.size()];
    std::string drive = DosDrive(kDosBuild);
    WriteFile(drive + "/NODE/KLSDOOR.DA1", DropBytes(SampleRecord(), kLongLayout));
    int port = FreeLoopbackPort();
    DoorProcess dosbox = StartDosBoxSerial(drive, "modem listenport:" + std::to_string(port),
        "UFOSSIL.COM COM1 57600 >NUL\nSET KELPSTACK=C:\\NODE\nANSWER.COM 60 >NUL\n"
        "STATDOOR.EXE 1 >SCREEN.TXT\nUFOSSIL.COM S >STATUS.TXT\nANSWER.COM H >NUL\n",
        cycles);
    Pasted result;
    CallerBytes caller;
    int line = TelnetCall(port, caller, 60000);
    if (line >= 0) {
        CallerRead(line, caller, 60000, [](const std::string& data) { return data.find(kPromptEnd) != std::string::npos; });
        WriteAll(line, paste);
        // The line's time for the paste and a second more, then Return until
        // the node hangs up.
        CallerRead(line, caller, static_cast<int>(size * 10 * 1000 / 57600) + 1000);
        for (bool open = true; open;) {
            WriteAll(line, kTelnetReturn);
            open = CallerRead(line, caller, 400);
        }
        close(line);
    }
    DoorWait(dosbox);
    std::string status = ReadFile(drive + "/STATUS.TXT");
    size_t counts = status.find("received ");
    if (line >= 0 && counts != std::string::npos &&
        std::sscanf(status.c_str() + counts, "received %ld bytes, lost %ld", &result.Received, &result.Lost) == 2)
        result.Ok = true;
    std::string screen = ReadFile(drive + "/SCREEN.TXT");
    std::string echoed;
    for (char c : screen)
        if (alphabet.find(c) != std::string::npos)
            echoed += c;
    // The prompt's own look for Return takes a key a pass without echoing
    // it: the echo is the paste less those few, in order.
    size_t at = 0;
    for (char c : echoed) {
        at = paste.find(c, at);
        if (at == std::string::npos)
            break;
        ++at;
    }
    result.Echoed = echoed.size();
    result.InOrder = at != std::string::npos;
    return result;
}

// The first screen on DOSBox's soft modem as a sysop runs it: a telnet
// caller, the node answered by ANSWER.COM over the FOSSIL driver `load`
// loads; the caller's clock runs from the screen's first byte to the end of
// its first prompt frame. Bytes per second, 0 when the call failed.
double ModemScreenRate(const std::string& load, const std::string& cycles)
{
    std::string drive = DosDrive(kDosBuild);
    WriteFile(drive + "/NODE/KLSDOOR.DA1", DropBytes(SampleRecord(), kLongLayout));
    if (load.find("BNU") != std::string::npos)
        WriteFile(drive + "/BNU.COM", ReadFile(kBnu));
    int port = FreeLoopbackPort();
    DoorProcess dosbox = StartDosBoxSerial(drive, "modem listenport:" + std::to_string(port),
        load + "SET KELPSTACK=C:\\NODE\nANSWER.COM 60 >NUL\nSTATDOOR.EXE 1 >NUL\nANSWER.COM H >NUL\n", cycles);
    double rate = 0;
    CallerBytes caller;
    int line = TelnetCall(port, caller, 60000);
    if (line >= 0) {
        double first = NowSeconds();
        size_t firstRead = caller.Data.size();
        if (CallerRead(line, caller, 120000, [](const std::string& data) { return data.find(kPromptEnd) != std::string::npos; })) {
            size_t end = caller.Data.find(kPromptEnd);
            if (end != std::string::npos)
                rate = static_cast<double>(end + kPromptEnd.size() - firstRead) / (NowSeconds() - first);
        }
        for (bool open = true; open;) {
            WriteAll(line, kTelnetReturn);
            open = CallerRead(line, caller, 400);
        }
        close(line);
    }
    DoorWait(dosbox);
    return rate;
}

void ModemRows()
{
    std::printf("\n| first screen on the soft modem (CONNECT 57600), telnet caller | cycles | B/s (median of 3) |"
                " of the line's 5760 B/s | target |\n|---|---|---|---|---|\n");
    struct Row {
        const char* Name;
        const char* Load;
    };
    const Row rows[] = {
        {"UFOSSIL COM1 57600", "UFOSSIL.COM COM1 57600 >NUL\n"},
        {"BNU /L0:57600,8N1 /F", "BNU.COM /L0:57600,8N1 /F >NUL\n"},
    };
    for (const Row& row : rows) {
        bool bnu = std::string(row.Name).rfind("BNU", 0) == 0;
        if (bnu && access(kBnu.c_str(), R_OK) != 0) {
            std::printf("| %s | - | - | - | not measured: %s is missing |\n", row.Name, kBnu.c_str());
            continue;
        }
        for (const char* cycles : {"3000", "max"}) {
            std::vector<double> rates;
            for (int run = 0; run < 3; ++run)
                rates.push_back(ModemScreenRate(row.Load, cycles));
            double rate = Median(rates);
            std::printf("| %s | %s | %.0f | %.0f %% | %s |\n", row.Name, cycles, rate, 100 * rate / 5760,
                std::string(cycles) == "3000" ? ">= 90 %" : "recorded");
            std::fflush(stdout);
        }
    }
}

// The package's FOSSIL driver under a paste: a telnet caller on DOSBox's
// soft modem at 57600 bit/s sends 4 KB during the prompt, three times at
// each speed.
void PasteRows()
{
    std::printf("\n| 4 KB pasted during the prompt, UFOSSIL on the soft modem at 57600 bit/s | cycles |"
                " received by the driver | lost by it | echoed on the local screen | target |\n|---|---|---|---|---|---|\n");
    for (const char* cycles : {"3000", "max"}) {
        for (int run = 0; run < 3; ++run) {
            Pasted pasted = PasteDuringPrompt(cycles, 4096);
            if (!pasted.Ok) {
                std::printf("| run %d | %s | - | - | - | the call failed |\n", run + 1, cycles);
                continue;
            }
            std::printf("| run %d | %s | %ld B | %ld B | %zu of 4096 B%s | lost 0 |\n", run + 1, cycles,
                pasted.Received, pasted.Lost, pasted.Echoed, pasted.InOrder ? ", in order" : ", out of order");
            std::fflush(stdout);
        }
    }
}

} // namespace

// statdoor-dos-bench [--dos-build DIR] [--row PATH RATE CYCLES | --startup
// CYCLES | --modem | --paste]: --row measures one first-screen row only
// (PATH: bios, ufossil or bnu), --startup the start-up at one speed,
// --modem the soft modem's rows, --paste the paste rows, for a quick look
// while working on the door or its FOSSIL driver.
int main(int argc, char** argv)
{
    bool haveBnu = access(kBnu.c_str(), R_OK) == 0;
    const LinePath* onlyPath = nullptr;
    int onlyRate = 0;
    std::string onlyCycles;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--dos-build" && i + 1 < argc) {
            kDosBuild = argv[++i];
        } else if (option == "--paste") {
            PasteRows();
            return 0;
        } else if (option == "--modem") {
            ModemRows();
            return 0;
        } else if (option == "--startup" && i + 1 < argc) {
            onlyCycles = argv[++i];
        } else if (option == "--row" && i + 3 < argc) {
            std::string name = argv[++i];
            onlyPath = name == "bios" ? &kPaths[0] : name == "ufossil" ? &kPaths[1] : &kPaths[2];
            onlyRate = std::atoi(argv[++i]);
            onlyCycles = argv[++i];
        } else {
            std::fprintf(stderr, "usage: statdoor-dos-bench [--dos-build DIR] [--row bios|ufossil|bnu RATE CYCLES |"
                                 " --startup CYCLES | --modem | --paste]\n");
            return 2;
        }
    }
    // The first screen's bytes, for SERBENCH: the door's own, from a first call.
    std::string screen;
    Session(kBios, 115200, "max", {Step::Door}, "", &screen);
    if (screen.empty()) {
        std::fprintf(stderr, "statdoor-dos-bench: the door's first screen did not arrive\n");
        return 1;
    }
    // Start-up: the door and MINCPP, each in a session of its own, run three
    // times: the first as the session's first DPMI program (cold), the
    // others after the same program (warm). Each program follows its own
    // kind: after a door DOSBox's null modem can hold the marker back.
    struct StartUp {
        double ColdDoor = 0, ColdMinimal = 0, WarmDoor = 0, WarmMinimal = 0;
    };
    auto StartUpAt = [&](const std::string& cycles) {
        std::vector<Seen> a = Session(kBios, 115200, cycles, {Step::Door, Step::Door, Step::Door}, screen);
        std::vector<Seen> b = Session(kBios, 115200, cycles, {Step::Minimal, Step::Minimal, Step::Minimal}, screen);
        StartUp start;
        start.ColdDoor = a[0].StartMs;
        start.ColdMinimal = b[0].StartMs;
        start.WarmDoor = Median({a[1].StartMs, a[2].StartMs});
        start.WarmMinimal = Median({b[1].StartMs, b[2].StartMs});
        return start;
    };
    const std::vector<Step> screenSteps{Step::Door, Step::Floor, Step::Door, Step::Floor, Step::Door};
    const std::vector<Step> kBnuColdSteps{Step::Floor, Step::Floor, Step::Door};
    const std::vector<Step> kBnuWarmSteps{Step::Minimal, Step::Floor, Step::Door};
    // The door's first screen cold and warm beside the floor: rates of the
    // cold door, the warm door, the floor.
    auto screenRow = [&](const LinePath& path, int rate, const std::string& cycles, double* cold, double* warm) {
        if (IsBnu(path)) {
            std::vector<Seen> a = Session(path, rate, cycles, kBnuColdSteps, screen);
            std::vector<Seen> b = Session(path, rate, cycles, kBnuWarmSteps, screen);
            *cold = a[2].Rate;
            *warm = b[2].Rate;
            return Median({a[0].Rate, a[1].Rate, b[1].Rate});
        }
        std::vector<Seen> seen = Session(path, rate, cycles, screenSteps, screen);
        *cold = seen[0].Rate;
        *warm = Median({seen[2].Rate, seen[4].Rate});
        return Median({seen[1].Rate, seen[3].Rate});
    };
    if (!onlyPath && !onlyCycles.empty()) {
        StartUp start = StartUpAt(onlyCycles);
        std::printf("start-up at cycles=%s: cold door %.1f ms, minimal %.1f ms; warm door %.1f ms, minimal %.1f ms\n",
            onlyCycles.c_str(), start.ColdDoor, start.ColdMinimal, start.WarmDoor, start.WarmMinimal);
        return 0;
    }
    if (onlyPath) {
        double cold = 0, warm = 0;
        double floor = screenRow(*onlyPath, onlyRate, onlyCycles, &cold, &warm);
        std::printf("| %s | %d | %s | %d | %.0f | %s | %s | - |\n", onlyPath->Name, onlyRate, onlyCycles.c_str(),
            onlyRate / 10, floor, Ratio(cold, floor).c_str(), Ratio(warm, floor).c_str());
        return 0;
    }
    std::printf("| first screen (%zu B), DOSBox 0.74 | bit/s | cycles | line B/s | floor B/s | cold / floor |"
                " warm / floor | target |\n|---|---|---|---|---|---|---|---|\n", screen.size());
    const char* cyclesList[] = {"3000", "max"};
    for (const LinePath& path : kPaths) {
        if (IsBnu(path) && !haveBnu) {
            std::printf("| %s | - | - | - | - | - | - | not measured: %s is missing |\n", path.Name, kBnu.c_str());
            continue;
        }
        for (int c = 0; c < 2; ++c) {
            for (int rate : {9600, 38400, 115200}) {
                double cold = 0, warm = 0;
                double floor = screenRow(path, rate, cyclesList[c], &cold, &warm);
                bool target = c == 0 && rate >= 38400;
                std::printf("| %s | %d | %s | %d | %.0f | %s | %s | %s |\n", path.Name, rate, cyclesList[c], rate / 10,
                    floor, Ratio(cold, floor).c_str(), Ratio(warm, floor).c_str(), target ? ">= 0.90" : "recorded");
                std::fflush(stdout);
            }
        }
    }

    // Start-up: from the marker before a program to its first byte on the
    // line, the door beside MINCPP.EXE (StartUpAt).
    std::printf("\n| start-up to the first byte (BIOS, 115200 bit/s) | cycles | STATDOOR.EXE | MINCPP.EXE |"
                " door / floor | target |\n|---|---|---|---|---|---|\n");
    // At cycles=max DOSBox's null modem holds the short marker back until the
    // next program's first bytes come, so the start-up is taken at 3000 only.
    {
        StartUp start = StartUpAt("3000");
        std::printf("| cold (first DPMI program) | 3000 | %.1f ms | %.1f ms | %s | <= 1.25 |\n", start.ColdDoor,
            start.ColdMinimal, Ratio(start.ColdDoor, start.ColdMinimal).c_str());
        std::printf("| warm | 3000 | %.1f ms | %.1f ms | %s | <= 1.25 |\n", start.WarmDoor, start.WarmMinimal,
            Ratio(start.WarmDoor, start.WarmMinimal).c_str());
        std::fflush(stdout);
    }

    // Memory: LINESTUB, loaded with M, keeps the lowest free DOS and XMS
    // memory seen at any int 14h call; "LINESTUB Q" writes them to MEM.TXT.
    std::printf("\n| DOS figure | measured | target |\n|---|---|---|\n");
    {
        std::string drive = DosDrive(kDosBuild);
        WriteFile(drive + "/NODE/KLSDOOR.DA1", DropBytes(SampleRecord(), kLongLayout));
        int port = 0;
        int listener = LoopbackListener(&port);
        DoorProcess dosbox = StartDosBox(drive, port,
            "UFOSSIL.COM DSR 115200 >NUL\nLINESTUB.COM M\nSET KELPSTACK=C:\\NODE\nSTATDOOR.EXE 1 >NUL\nLINESTUB.COM Q >MEM.TXT\n");
        int line = AcceptWithin(listener, 30000);
        close(listener);
        if (line >= 0) {
            WriteAll(line, kLinesUp);
            CallerBytes caller;
            caller.NullModem = true;
            CallerRead(line, caller, 60000, [](const std::string& data) { return data.find(kPromptEnd) != std::string::npos; });
            for (bool open = true; open;) {
                WriteAll(line, "\r");
                open = CallerRead(line, caller, 400);
            }
            close(line);
        }
        DoorWait(dosbox);
        std::istringstream figures(ReadFile(drive + "/MEM.TXT"));
        long dosNow = 0, dosLow = 0, xmsNow = 0, xmsLow = 0;
        if (figures >> dosNow >> dosLow >> xmsNow >> xmsLow) {
            std::printf("| memory during a call: conventional (PSP, stub, transfer buffer, CWSDPMI) |"
                        " %ld KB of %ld KB free | recorded |\n", dosNow - dosLow, dosNow);
            std::printf("| memory during a call: XMS held by CWSDPMI as its pool | %ld KB of %ld KB free |"
                        " recorded |\n", xmsNow - xmsLow, xmsNow);
        } else {
            std::printf("| memory during a call | not measured | recorded |\n");
        }
    }
    long minimal = FileSize(kDosBuild + "/MINCPP.EXE");
    std::printf("| extended memory the program asks for: image (text, data, bss) | %ld KB | recorded |\n",
        CoffImage(kDosBuild + "/STATDOOR.EXE") / 1024);
    std::printf("| MINCPP.EXE (a minimal DJGPP C++ program with std::string), stripped | %ld bytes | floor |\n",
        minimal);
    for (const char* program : {"STATDOOR", "STATSHRT", "STATDROP"}) {
        long size = FileSize(kDosBuild + "/" + program + ".EXE");
        std::printf("| %s.EXE, stripped | %ld bytes, %s x the floor | %s |\n", program, size,
            Ratio(static_cast<double>(size), static_cast<double>(minimal)).c_str(),
            std::string(program) == "STATDROP" ? "recorded" : "<= 1.6 x");
    }
    std::printf("\n| STATDOOR.EXE's image by where it comes from (linker map) | bytes |\n|---|---|\n");
    for (const auto& [from, bytes] : MapByLibrary(kDosBuild + "/STATDOOR.map"))
        std::printf("| %s | %ld |\n", from.c_str(), bytes);

    ModemRows();
    PasteRows();
    return 0;
}
