// The test platform's answers to the DOS and interrupt services.
#include "tests/test_platform.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "app/drop_file.h"
#include "app/flow.h"
#include "platform/runtime.h"
#include "terminal/ansi.h"
#include "terminal/dual_output.h"

// Answers the door's DOS and interrupt calls from one global, Platform: a test scripts files,
// keys, line and clock in it, runs door code, then reads back what the services recorded there.
// Open files are kept apart in OpenFiles, which is why TestPlatformReset must clear both before a
// test. MsDos and Intr14 choose the service by AH and answer in the caller's registers. DosExit
// doesn't return: it throws a TestExit that RunToExit turns into a result.
TestPlatform Platform;

namespace {
std::map<uint16_t, std::pair<std::string, size_t>> OpenFiles; // handle: name, read position
// Not set back by TestPlatformReset, so handle numbers go on rising from one test to the next;
// tests can't count on a fixed number.
uint16_t NextHandle = 5;
}

void TestPlatformReset()
{
    Platform = TestPlatform{};
    OpenFiles.clear(); // a run that ended with a file open leaves it here
    Drop = DropRecord{};
    DoorLocalMode = &Drop.LocalMode;
    Port = 0;
    CurrentColor = 0;
    InOutRes = 0;
}

void TestClockAdvance(uint32_t milliseconds)
{
    // Time of day is turned into hundredths and back: 10:15:00.00 is 3690000, and 1500 ms more
    // makes 3690150, or 10:15:01.50. The modulo wraps it at midnight, while ElapsedMs keeps
    // growing.
    uint64_t hundredths = ((Platform.Hour * 60u + Platform.Minute) * 60u + Platform.Second) * 100u + Platform.Hundredths;
    hundredths = (hundredths + milliseconds / 10) % (24u * 3600u * 100u);
    Platform.Hundredths = static_cast<uint8_t>(hundredths % 100);
    Platform.Second = static_cast<uint8_t>(hundredths / 100 % 60);
    Platform.Minute = static_cast<uint8_t>(hundredths / 6000 % 60);
    Platform.Hour = static_cast<uint8_t>(hundredths / 360000);
    Platform.ElapsedMs += milliseconds;
}

int RunToExit(const std::function<void()>& body)
{
    // Exit codes are 0 to 255, so -1 can't be mistaken for one. Other exceptions pass through to
    // the test.
    try {
        body();
    } catch (const TestExit& exit) {
        return exit.Code;
    }
    return -1;
}

int Int14Count(uint8_t function)
{
    int n = 0;
    for (const Int14Call& call : Platform.Int14Log)
        n += call.Function == function;
    return n;
}

// --- DOS services -----------------------------------------------------------

void DosStart(int, char**) {}

std::string DosCommandTail()
{
    return Platform.CommandTail;
}

const std::vector<std::string>& DosEnvironment()
{
    return Platform.Environment;
}

uint16_t DosOpen(const std::string& name, uint8_t accessMode, uint16_t* handle)
{
    // Recorded before the lookup, so failed opens show in the log as well.
    Platform.Opens.emplace_back(name, accessMode);
    auto it = Platform.Files.find(name);
    if (it == Platform.Files.end())
        return kDosFileNotFound;
    if (it->second.OpenError)
        return it->second.OpenError;
    *handle = NextHandle++;
    OpenFiles[*handle] = {name, 0};
    ++Platform.OpenHandles;
    return 0;
}

std::string DosTrueName(const std::string& name)
{
    return "TRUE:" + name;
}

uint16_t DosRead(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t* transferred)
{
    // position is a reference into OpenFiles, so advancing it below is what makes the next read
    // carry on from there. An unknown handle throws from at().
    auto& [name, position] = OpenFiles.at(handle);
    const TestFile& file = Platform.Files.at(name);
    *transferred = 0;
    if (file.ReadError)
        return file.ReadError;
    // With 10 bytes in the file and position 8, a read of 4 gets 2; at the end it gets 0 and still
    // returns success.
    size_t n = std::min<size_t>(count, file.Bytes.size() - std::min(position, file.Bytes.size()));
    std::copy_n(file.Bytes.begin() + static_cast<long>(position), n, buffer);
    position += n;
    *transferred = static_cast<uint16_t>(n);
    return 0;
}

uint16_t DosWrite(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t* transferred)
{
    *transferred = 0;
    if (handle != kStdOutput)
        return kDosInvalidHandle;
    if (Platform.StdOutError)
        return Platform.StdOutError;
    // A full disk shows as a short count, not an error: with room for 3, a write of 5 transfers 3
    // and returns 0. SIZE_MAX means no limit and is never counted down.
    size_t n = std::min<size_t>(count, Platform.StdOutRoom);
    if (Platform.StdOutRoom != SIZE_MAX)
        Platform.StdOutRoom -= n;
    std::string bytes(reinterpret_cast<const char*>(buffer), n);
    Platform.StdOut += bytes;
    Platform.Screen += bytes;
    Platform.StdOutWrites.push_back(bytes);
    *transferred = static_cast<uint16_t>(n);
    return 0;
}

uint16_t DosClose(uint16_t handle)
{
    auto it = OpenFiles.find(handle);
    if (it == OpenFiles.end())
        return kDosInvalidHandle;
    // Read before the erase, which makes the iterator invalid. The handle is closed even when an
    // error is returned.
    uint16_t error = Platform.Files.at(it->second.first).CloseError;
    OpenFiles.erase(it);
    --Platform.OpenHandles;
    return error;
}

bool DosIsCharacterDevice(uint16_t)
{
    return Platform.StdOutDevice;
}

void MsDos(Registers& regs)
{
    switch (RegHigh(regs.AX)) {
    case 0x0B:
        ++Platform.KeyPolls;
        regs.AX = RegPair(0x0B, Platform.Keys.empty() ? 0 : 0xFF);
        break;
    case 0x07: {
        if (Platform.Keys.empty())
            throw std::logic_error("DOS 07h with no key waiting would wait forever");
        uint8_t key = Platform.Keys.front();
        Platform.Keys.pop_front();
        regs.AX = RegPair(0x07, key);
        break;
    }
    case 0x2C:
        regs.CX = RegPair(Platform.Hour, Platform.Minute);
        regs.DX = RegPair(Platform.Second, Platform.Hundredths);
        break;
    default:
        break;
    }
}

namespace {

// The scripted FOSSIL driver (or BIOS) behind every port.
void TestLineCall(Registers& regs)
{
    TestLine& line = Platform.Line;
    switch (RegHigh(regs.AX)) {
    case 0x01:
        if (line.TxTimesOut) {
            regs.AX = RegPair(kLineTimedOut, RegLow(regs.AX));
            break;
        }
        line.Sent += static_cast<char>(RegLow(regs.AX));
        regs.AX = RegPair(kLineTxRoom | kLineTxEmpty, RegLow(regs.AX));
        break;
    case 0x02:
        if (line.Received.empty())
            throw std::logic_error("INT 14h 02h with nothing received would wait forever");
        regs.AX = RegPair(0, line.Received.front());
        line.Received.pop_front();
        break;
    case 0x03: {
        // Runs before the status is put together, so a carrier drop or a character added by the
        // hook shows in this same answer.
        if (line.OnStatus)
            line.OnStatus();
        uint8_t status = line.Received.empty() ? 0 : kLineDataReady;
        // With BusyPolls at 2, two answers lack the transmitter bits and the third has them.
        if (line.BusyPolls > 0)
            --line.BusyPolls;
        else
            status |= kLineTxRoom | kLineTxEmpty;
        regs.AX = RegPair(status, line.Carrier ? kModemCarrier : 0);
        break;
    }
    case 0x04:
        if (line.Fossil)
            regs.AX = kFossilSignature;
        break;
    case 0x13:
        if (line.Fossil)
            Platform.Screen += static_cast<char>(RegLow(regs.AX));
        break;
    case 0x19: {
        if (!line.Fossil)
            break;
        // With room for 100 and CX at 128, 100 characters are sent, AX returns 100 and later calls
        // take none until the test gives more room.
        size_t take = std::min<size_t>(regs.CX, line.BlockRoom);
        if (line.BlockRoom != SIZE_MAX)
            line.BlockRoom -= take;
        line.Sent.append(reinterpret_cast<const char*>(regs.EsDi), take);
        regs.AX = static_cast<uint16_t>(take);
        break;
    }
    default:
        break;
    }
}

} // namespace

void Intr14(Registers& regs)
{
    // The inputs are copied first because the handler overwrites AX. The entry joins the log only
    // after the handler returns, so a call that throws isn't logged.
    Int14Call call{RegHigh(regs.AX), RegLow(regs.AX), regs.CX, regs.DX, "", 0};
    if (call.Function == 0x19 && regs.EsDi)
        call.Block.assign(reinterpret_cast<const char*>(regs.EsDi), regs.CX);
    if (Platform.Int14)
        Platform.Int14(regs);
    else
        TestLineCall(regs);
    call.AxOut = regs.AX;
    Platform.Int14Log.push_back(call);
}

uint32_t BiosTickCount()
{
    // 18.2065 ticks a second, in integers: 1000 ms gives 18 ticks. Multiplying before dividing
    // keeps the fraction from being lost early.
    return static_cast<uint32_t>((Platform.Ticks + Platform.ElapsedMs * 182065 / 10000000) % kBiosTicksPerDay);
}

void DosDelay(uint16_t milliseconds)
{
    Platform.Delays.push_back(milliseconds);
    TestClockAdvance(milliseconds);
    // Runs last, so the hook sees the clock already moved on.
    if (Platform.OnDelay)
        Platform.OnDelay();
}

void DosSetBreakHandler(DosBreakHandler handler)
{
    Platform.BreakHandler = handler;
}

std::string DosBreakName(DosBreak what)
{
    return what == DosBreak::CtrlC ? "Ctrl-C" : "break " + std::to_string(static_cast<int>(what));
}

void DosLogEnd(const std::string& text, bool fault)
{
    Platform.Log.emplace_back(text, fault);
}

void PlatformEndRun()
{
    Platform.RunEnded = true;
}

void DosRestoreVectors()
{
    Platform.VectorsRestored = true;
}

void DosExit(uint8_t exitCode)
{
    throw TestExit{exitCode};
}
