// statdoor-dos-bench: the DOS door in DOSBox, measured. The first screen's
// rate against the line's at 9600 and 115200 bit/s over the BIOS and the
// FOSSIL stand-in (DOSBox as fast as the host lets it, and as a slow PC of
// 3000 cycles), the memory the door takes under DOS, the programs' sizes.
// Prints a Markdown table; scripts/dos-bench keeps it in bench/DOS-RESULTS.md.
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/dos/dosbox.h"
#include "tests/e2e/harness.h"
#include "tests/expected_bytes.h"

namespace {

const std::string kDosBuild = STATDOOR_DOS_BUILD;
constexpr int kRuns = 3;

bool PromptShown(const std::string& data) { return data.find(kPromptEnd) != std::string::npos; }

// One call: DOSBox with LINESTUB at `rate`, the door on the sample remote
// record; the caller times the first screen from its first byte to the end
// of the first prompt frame, then presses Return. Returns bytes per second
// of the screen, or 0 when the run failed. `memory`: LINESTUB keeps the low
// figures and "LINESTUB Q" writes them to MEM.TXT, read into *memory.
double ScreenRate(int rate, bool fossil, const std::string& cycles, size_t* bytes, std::string* memory = nullptr)
{
    std::string drive = DosDrive(kDosBuild);
    WriteFile(drive + "/NODE/KLSDOOR.DA1", DropBytes(SampleRecord(), kLongLayout));
    int port = 0;
    int listener = LoopbackListener(&port);
    std::string flags = std::string(fossil ? "F " : "") + (memory ? "M " : "");
    DoorProcess dosbox = StartDosBox(drive, port,
        "LINESTUB.COM " + flags + std::to_string(rate) + "\nSET KELPSTACK=C:\\NODE\nSTATDOOR.EXE 1 >NUL\n" +
            (memory ? "LINESTUB.COM Q >MEM.TXT\n" : ""),
        cycles);
    int line = AcceptWithin(listener, 30000);
    close(listener);
    double result = 0;
    if (line >= 0) {
        WriteAll(line, kLinesUp);
        CallerBytes caller;
        caller.NullModem = true;
        double first = 0;
        while (caller.Data.empty() && CallerRead(line, caller, 200)) {
        }
        first = NowSeconds();
        size_t firstChunk = caller.Data.size();
        if (CallerRead(line, caller, 120000, PromptShown) && PromptShown(caller.Data)) {
            double seconds = NowSeconds() - first;
            size_t end = caller.Data.find(kPromptEnd) + kPromptEnd.size();
            *bytes = end;
            // The first read's bytes came before the clock started.
            result = static_cast<double>(end - firstChunk) / seconds;
        }
        for (bool open = true; open;) {
            WriteAll(line, "\r");
            open = CallerRead(line, caller, 400);
        }
        close(line);
    }
    DoorWait(dosbox);
    if (memory)
        *memory = ReadFile(drive + "/MEM.TXT");
    return result;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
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

long FileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

} // namespace

int main()
{
    std::printf("| DOS figure (DOSBox 0.74, headless) | Measured | Target |\n|---|---|---|\n");
    struct Setting {
        int Rate;
        bool Fossil;
        const char* Cycles;
    };
    const Setting settings[] = {
        {9600, false, "max"}, {9600, true, "max"}, {115200, false, "max"}, {115200, true, "max"},
        {115200, false, "3000"}, {115200, true, "3000"},
    };
    for (const Setting& s : settings) {
        std::vector<double> rates;
        size_t bytes = 0;
        for (int i = 0; i < kRuns; ++i)
            rates.push_back(ScreenRate(s.Rate, s.Fossil, s.Cycles, &bytes));
        double rate = Median(rates);
        double lineRate = s.Rate / 10.0; // 8N1: 10 bits a byte
        std::printf("| first screen (%zu B) at %d bit/s, %s, cycles=%s | %.0f B/s, %.0f %% of the line's %.0f B/s | %s |\n",
            bytes, s.Rate, s.Fossil ? "FOSSIL" : "BIOS", s.Cycles, rate, 100 * rate / lineRate, lineRate,
            s.Rate == 9600 && std::string(s.Cycles) == "max" ? ">= 90 %" : "recorded");
        std::fflush(stdout);
    }
    size_t bytes = 0;
    std::string memory;
    ScreenRate(115200, true, "max", &bytes, &memory);
    std::istringstream figures(memory);
    long dosNow = 0, dosLow = 0, xmsNow = 0, xmsLow = 0;
    if (figures >> dosNow >> dosLow >> xmsNow >> xmsLow) {
        std::printf("| memory during a call: conventional (PSP, stub, transfer buffer, CWSDPMI) | %ld KB of %ld KB free |"
                    " recorded |\n", dosNow - dosLow, dosNow);
        // CWSDPMI takes the free XMS memory as its own pool while it runs,
        // and hands out the program's pages from it.
        std::printf("| memory during a call: XMS held by CWSDPMI as its pool | %ld KB of %ld KB free | recorded |\n",
            xmsNow - xmsLow, xmsNow);
    } else {
        std::printf("| memory during a call | not measured (%s) | recorded |\n", memory.c_str());
    }
    std::printf("| extended memory the program asks for: image (text, data, bss) + 128 KB stack | %ld KB + 128 KB |"
                " recorded |\n", CoffImage(kDosBuild + "/STATDOOR.EXE") / 1024);
    for (const char* program : {"STATDOOR", "STATSHRT", "STATDROP"})
        std::printf("| %s.EXE, stripped | %ld bytes | %s |\n", program,
            FileSize(kDosBuild + "/" + program + ".EXE"),
            std::string(program) == "STATDROP" ? "recorded" : "<= 300 KB (307200 bytes)");
    return 0;
}
