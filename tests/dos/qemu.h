// FreeDOS under QEMU as the tests run it: a PC emulated by TCG (never KVM,
// under which DJGPP programs hang in the DPMI host's mode switch), booted
// from the FreeDOS floppy in third_party/freedos/ as A:, the programs on
// FAT16 hard-disk images made with mkfs.fat and filled and read back with
// mtools, COM1 on QEMU's 16550 connected to the test, keys typed through
// QEMU's monitor. The floppy's AUTOEXEC.BAT runs the test's batch on C: and
// then QUIT.COM, which ends QEMU through its debug-exit port.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

// A hard-disk image: one FAT16 partition on a disk of 16 heads and 63
// sectors a track, as QEMU's BIOS gives an IDE disk of this size.
struct QemuDisk {
    std::string Image;             // the image file
    bool Partitioned = false;      // a hard disk's partition, not a floppy
    std::string At() const;        // the file system for mtools: IMAGE or IMAGE@@OFFSET
};

// A fresh image of `cylinders` cylinders (504 KB each, 8 to 60) in `dir`.
QemuDisk MakeQemuDisk(const std::string& dir, const std::string& name, int cylinders);
// A fresh 1.44 MB floppy image (FAT12) in `dir`, for drive B:.
QemuDisk MakeQemuFloppy(const std::string& dir, const std::string& name);
// Writes `bytes` as `dosPath` (C:\-relative, backslashes, e.g. "NODE\\KLSDOOR.DA1"),
// making its directories. False when mtools refused (a full disk).
bool DiskPut(const QemuDisk& disk, const std::string& dosPath, const std::string& bytes);
// The file's bytes; `*found` false (and "") when there is none.
std::string DiskGet(const QemuDisk& disk, const std::string& dosPath, bool* found = nullptr);
// The names in a directory of the disk ("" for the root), upper case.
std::vector<std::string> DiskList(const QemuDisk& disk, const std::string& dosDir);
// Bytes free on the disk, as DOS counts them (whole clusters).
uint64_t DiskFree(const QemuDisk& disk);
// The disk image's byte offset of the file's first data sector: where a
// read of the file's start goes.
uint64_t DiskFileOffset(const QemuDisk& disk, const std::string& dosPath);

// The programs of the DOS build in `dosBuild` (STATDOOR.EXE, STATSHRT.EXE,
// STATDROP.EXE, RUNEXIT.EXE, CWSDPMI.EXE, UFOSSIL.COM, LINESTUB.COM), the test's small helpers QUIT.COM and IVTDUMP.COM, and an
// empty NODE directory, on a fresh C: disk.
QemuDisk FreeDosSystemDisk(const std::string& dir, const std::string& dosBuild);

// IVTDUMP.COM's file: the real-mode interrupt vector table, 256 vectors of
// offset and segment. The vectors that differ between two dumps, as "1Bh".
std::vector<std::string> VectorsChanged(const std::string& before, const std::string& after);

struct QemuMachine {
    std::string Dir;               // where the floppy and the monitor's socket go
    QemuDisk System;               // C:
    std::string Batch;             // the test's batch (lines ended by CR LF or LF), run from C:
    int SerialPort = 0;            // COM1 connects to 127.0.0.1:SerialPort; 0: no COM1 peer
    std::vector<std::string> Drives; // more -drive options (D:, B:...)
    std::vector<std::string> Options; // more QEMU options
    int TimeoutMs = 180000;
};

// Boots FreeDOS and runs the batch; returns at once with QEMU running. QEMU
// ends after the batch (exit code 1, from QUIT.COM), or when killed after
// the time-out.
DoorProcess StartFreeDos(const QemuMachine& machine);
// Types a key through QEMU's monitor, in the monitor's names ("ctrl-c",
// "ctrl-pause", "ret"). False when the monitor did not answer.
bool QemuSendKey(const QemuMachine& machine, const std::string& key);
// Asks QEMU to end at once, through its monitor.
void QemuQuit(const QemuMachine& machine);

// A running QEMU that ends with the test, however the test leaves (a failed
// assertion included): QEMU would otherwise run on to its time-out and hold
// the test's output open.
struct FreeDosRun {
    QemuMachine Machine;
    DoorProcess Qemu;
    FreeDosRun() = default;
    FreeDosRun(const FreeDosRun&) = delete;
    FreeDosRun& operator=(const FreeDosRun&) = delete;
    ~FreeDosRun();
};
// Waits for the batch's end and QEMU's; false when it did not end in time.
bool FreeDosEnded(FreeDosRun& run);
