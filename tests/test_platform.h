// The test platform: every DOS and interrupt service scripted in memory, a
// clock moved by hand, and an exit that unwinds as a TestExit exception.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "tests/test_escape.h"

// Thrown by DosExit, so that a test can run a flow that ends the program.
struct TestExit {
    uint8_t Code;
};

struct TestFile {
    std::string Bytes;
    uint16_t OpenError = 0;  // DOS error of the open, 0 = it opens
    uint16_t ReadError = 0;
    uint16_t CloseError = 0;
};

// One interrupt-14h call as the door made it, and what came back in AX.
struct Int14Call {
    uint8_t Function;  // AH
    uint8_t Al;
    uint16_t Cx;
    uint16_t Dx;
    std::string Block; // function 19h: the CX bytes at ES:DI
    uint16_t AxOut;
};

// A scripted FOSSIL driver (or BIOS, with Fossil false) on every port.
struct TestLine {
    bool Fossil = true;             // answer 04h with the signature, take 13h and 19h
    bool Carrier = true;
    std::deque<uint8_t> Received;   // characters the caller typed
    std::string Sent;               // characters that went to the caller
    int BusyPolls = 0;              // status answers that report the transmitter busy
    size_t BlockRoom = SIZE_MAX;    // characters the next 19h call takes at most
    std::function<void()> OnStatus; // runs at every 03h call (move the clock, drop carrier)
    bool TxTimesOut = false;        // 01h reports a time-out
};

struct TestPlatform {
    std::string CommandTail;
    std::vector<std::string> Environment;
    std::map<std::string, TestFile> Files; // by the DOS name the door passes
    std::vector<std::pair<std::string, uint8_t>> Opens; // name, access mode
    int OpenHandles = 0;

    std::string StdOut;                    // every byte written to handle 1
    std::vector<std::string> StdOutWrites; // one element per DosWrite on handle 1
    std::string Screen;                    // StdOut and the FOSSIL 13h echo, in order
    bool StdOutDevice = true;
    uint16_t StdOutError = 0;              // DOS error of the following writes
    size_t StdOutRoom = SIZE_MAX;          // bytes the disk still takes

    std::deque<uint8_t> Keys;              // local keyboard
    int KeyPolls = 0;

    // Time of day, moved by hand and by DosDelay.
    uint8_t Hour = 10, Minute = 15, Second = 0, Hundredths = 0;
    uint32_t Ticks = 0;                    // BIOS ticks at ElapsedMs 0
    uint64_t ElapsedMs = 0;                // how far the clock was moved
    std::vector<uint16_t> Delays;
    std::function<void()> OnDelay;         // runs after every DosDelay

    TestLine Line;
    std::vector<Int14Call> Int14Log;
    std::function<void(Registers&)> Int14; // replaces the scripted line when set

    DosBreakHandler BreakHandler = nullptr;
    std::vector<std::pair<std::string, bool>> Log; // DosLogEnd's lines and their fault flag
    bool RunEnded = false;        // PlatformEndRun was called
    bool VectorsRestored = false;
};

extern TestPlatform Platform;

// A fresh platform and the door's globals back at zero.
void TestPlatformReset();

// Moves the clock on by milliseconds.
void TestClockAdvance(uint32_t milliseconds);

// Runs `body`; returns its exit code, or -1 when it returned without ending.
int RunToExit(const std::function<void()>& body);


// Counts the calls of one function in the interrupt-14h log.
int Int14Count(uint8_t function);
