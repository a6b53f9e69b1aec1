// The DOS and software-interrupt services the door uses, as one flat list.
// Every layer above platform/ reaches the operating system only through here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A CPU register record for the interrupt and DOS function calls. ES:DI is a
// far pointer on DOS; here it is a flat address.
struct Registers {
    uint16_t AX = 0;
    uint16_t BX = 0;
    uint16_t CX = 0;
    uint16_t DX = 0;
    uint16_t DI = 0;
    const uint8_t* EsDi = nullptr; // ES:DI, the buffer of FOSSIL 19h
};

inline uint8_t RegHigh(uint16_t value) { return static_cast<uint8_t>(value >> 8); }
inline uint8_t RegLow(uint16_t value) { return static_cast<uint8_t>(value & 0xFF); }
inline uint16_t RegPair(uint8_t high, uint8_t low) { return static_cast<uint16_t>(high << 8 | low); }

// DOS handles the door inherits from its host.
constexpr uint16_t kStdInput = 0;
constexpr uint16_t kStdOutput = 1;

// DOS error codes the door itself produces or tests (DOS returns others too).
constexpr uint16_t kDosFileNotFound = 2;
constexpr uint16_t kDosAccessDenied = 5;
constexpr uint16_t kDosInvalidHandle = 6;

// DOS open access modes (low bits of AL in function 3Dh).
constexpr uint8_t kDosOpenRead = 0;
constexpr uint8_t kDosOpenReadWrite = 2;

// The loader: what the system hands the program when it starts. Call once,
// before any other service.
void DosStart(int argc, char** argv);

// PSP:80h: the text after the program name, at most 126 characters.
std::string DosCommandTail();

// PSP:2Ch: the environment block, one "NAME=value" entry per element, in
// stored order and letter case.
const std::vector<std::string>& DosEnvironment();

// DOS 3Dh: open an existing file. Returns 0 and the handle, or a DOS error code.
uint16_t DosOpen(const std::string& name, uint8_t accessMode, uint16_t* handle);

// DOS 3Fh: read from a file or device. Returns 0 or a DOS error code;
// *transferred may be less than count without an error.
uint16_t DosRead(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t* transferred);

// DOS 40h: write to a file or device. Returns 0 or a DOS error code;
// *transferred may be less than count (a full disk) without an error.
uint16_t DosWrite(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t* transferred);

// DOS 3Eh: close a handle. Returns 0 or a DOS error code.
uint16_t DosClose(uint16_t handle);

// DOS 4400h: true when the handle is a character device (console, line),
// false when it is a file on a disk.
bool DosIsCharacterDevice(uint16_t handle);

// INT 21h with a register record, for the console and clock functions:
// 0Bh standard input status (AL nonzero: a character waits; never waits),
// 07h character input without echo (AL = the character),
// 2Ch time of day (CH hour, CL minute, DH second, DL hundredths).
void MsDos(Registers& regs);

// INT 14h: the serial driver (FOSSIL functions 01h-04h, 13h, 19h, or the
// BIOS serial services). Registers come back as the interrupt left them.
void Intr14(Registers& regs);

// INT 1Ah function 00h: timer ticks since midnight, kBiosTicksPerDay a day.
constexpr uint32_t kBiosTicksPerDay = 0x1800B0;      // 18.2065 ticks a second
constexpr uint32_t kBiosTicksPerMinute = 1092;
uint32_t BiosTickCount();

// The millisecond delay: returns after at least the given time.
void DosDelay(uint16_t milliseconds);

// What the keyboard or the system asks of a running program.
enum class DosBreak {
    CtrlC,  // Ctrl-C or Ctrl-Break at the local keyboard
    Hangup, // the session that started the door is going away
};
using DosBreakHandler = void (*)(DosBreak what);

// INT 21h/25h for vectors 23h and 24h: install the handler that DOS calls on
// Ctrl-C during its own calls. The handler does not return. Hardware errors
// never prompt: they fail the DOS call with 150 + the hardware error code.
void DosSetBreakHandler(DosBreakHandler handler);

// INT 21h/25h: put back every vector the run took over.
void DosRestoreVectors();

// DOS 4Ch: end the process with an exit code. Does not return.
[[noreturn]] void DosExit(uint8_t exitCode);
