// FreeDOS under QEMU for the DOS tests.
#include "tests/dos/qemu.h"

#include <cctype>
#include <cstdio>
#include <poll.h>
#include <csignal>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A cylinder is 16 * 63 = 1008 sectors, or 504 KB. The partition table's CHS bytes, the image's
// length and mkfs.fat's -g all take the geometry from here, so the three agree.
constexpr int kHeads = 16;
constexpr int kSectorsPerTrack = 63;
constexpr uint64_t kSectorBytes = 512;
// The partition starts on the second head of the first cylinder, as DOS's
// FDISK puts it.
constexpr uint64_t kPartitionStart = kSectorsPerTrack;

// A helper program run to its end: its standard output, or "" with *ok false.
std::string Tool(const std::vector<std::string>& command, bool* ok = nullptr)
{
    DoorRun run;
    run.Program = command[0];
    run.Args.assign(command.begin() + 1, command.end());
    // The checks are off so that mtools takes the images as they are, and without VFAT entries the
    // names stay the short ones DOS reads.
    run.Env = BaseEnv({"MTOOLS_SKIP_CHECK=1", "MTOOLS_NO_VFAT=1"});
    run.TimeoutMs = 30000;
    DoorResult result = DoorRunToEnd(run);
    if (ok)
        *ok = result.ExitCode == 0;
    return result.ExitCode == 0 ? result.Stdout : "";
}

// "NODE\KLSDOOR.DA1" as mtools names it on the disk: "::/NODE/KLSDOOR.DA1".
std::string MtoolsPath(const std::string& dosPath)
{
    std::string path = "::/";
    for (char c : dosPath)
        path += c == '\\' ? '/' : c;
    return path;
}

// Little-endian, low byte first: 63 in 4 bytes is 3F 00 00 00. It overwrites in place, so `bytes`
// must already reach to at + count.
void PutWord(std::string& bytes, size_t at, uint32_t value, int count)
{
    for (int i = 0; i < count; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint32_t GetWord(const std::string& bytes, size_t at, int count)
{
    uint32_t value = 0;
    // From the high byte down, so 00 02 reads as 512. The cast keeps a byte above 7Fh from being
    // added as a negative char.
    for (int i = count - 1; i >= 0; --i)
        value = value * 256 + static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// A sector number as the partition table's cylinder, head and sector bytes.
void PutChs(std::string& entry, size_t at, uint64_t lba)
{
    // Sectors count from 1, cylinders and heads from 0. Sector 63 becomes 0/1/1; the last of a
    // 40-cylinder disk, 40319, becomes 39/15/63.
    uint64_t cylinder = lba / (kHeads * kSectorsPerTrack);
    uint64_t head = (lba / kSectorsPerTrack) % kHeads;
    uint64_t sector = lba % kSectorsPerTrack + 1;
    entry[at] = static_cast<char>(head);
    // The sector needs six bits, and the byte's top two carry bits 8 and 9 of the cylinder:
    // cylinder 300 puts 40h here and 2Ch in the next byte. The form holds up to cylinder 1023.
    entry[at + 1] = static_cast<char>(((cylinder >> 2) & 0xC0) | sector);
    entry[at + 2] = static_cast<char>(cylinder & 0xFF);
}

// The DOS helpers, as bytes: too small to be worth an assembler's step.
// QUIT.COM: mov dx, 0F4h; mov al, 0; out dx, al (QEMU's isa-debug-exit
// ends QEMU with exit code 1); mov ax, 4C00h; int 21h.
const std::string kQuitCom("\xBA\xF4\x00\xB0\x00\xEE\xB8\x00\x4C\xCD\x21", 11);
// IVTDUMP.COM: push ds; mov ah, 40h; mov bx, 1; mov cx, 1024; xor dx, dx;
// mov ds, dx; int 21h (0000:0000, the 256 vectors, to standard output);
// pop ds; mov ax, 4C00h; int 21h.
const std::string kIvtDumpCom(
    "\x1E\xB4\x40\xBB\x01\x00\xB9\x00\x04\x31\xD2\x8E\xDA\xCD\x21\x1F\xB8\x00\x4C\xCD\x21", 21);

std::string MonitorPath(const QemuMachine& machine) { return machine.Dir + "/monitor"; }

// A connection to QEMU's monitor with its greeting read, or -1.
int MonitorConnect(const QemuMachine& machine)
{
    std::string path = MonitorPath(machine);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that just fits still leaves a zero byte at the end, as the address was cleared above.
    if (path.size() >= sizeof address.sun_path)
        return -1;
    path.copy(address.sun_path, path.size());
    // QEMU may not have made its socket yet when a test first calls, so a refused connection is
    // tried again every 50 ms for 10 seconds, with a new socket each time.
    for (double deadline = NowSeconds() + 10; NowSeconds() < deadline; usleep(50000)) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            // The first prompt is taken off the line here; otherwise MonitorCommand could find it
            // and take it for the end of its command's answer.
            ReadUntil(fd, "(qemu) ", 5000);
            return fd;
        }
        close(fd);
    }
    return -1;
}

// Sends one monitor command and reads to the next prompt.
bool MonitorCommand(const QemuMachine& machine, const std::string& command)
{
    int fd = MonitorConnect(machine);
    if (fd < 0)
        return false;
    WriteAll(fd, command + "\n");
    std::string answer = ReadUntil(fd, "\n(qemu) ", 5000);
    close(fd);
    return answer.find("(qemu) ") != std::string::npos;
}

} // namespace

std::string QemuDisk::At() const
{
    // For a hard disk this is 63 * 512 = 32256, so "C.IMG@@32256".
    return Partitioned ? Image + "@@" + std::to_string(kPartitionStart * kSectorBytes) : Image;
}

QemuDisk MakeQemuDisk(const std::string& dir, const std::string& name, int cylinders)
{
    QemuDisk disk{dir + "/" + name, true};
    // 40 cylinders give 40320 sectors, 40257 of them in the partition: 20611584 bytes, so type 04h
    // below.
    uint64_t total = static_cast<uint64_t>(cylinders) * kHeads * kSectorsPerTrack;
    uint64_t sectors = total - kPartitionStart;
    // The master boot record: one partition, FAT16 (04h below 32 MB, 06h above).
    std::string mbr(kSectorBytes, '\0');
    std::string entry(16, '\0');
    // Byte 0 stays zero, which marks the partition as not active: the machine boots from A:, and
    // this boot record holds no code.
    PutChs(entry, 1, kPartitionStart);
    entry[4] = sectors * kSectorBytes < 32u * 1024 * 1024 ? '\x04' : '\x06';
    PutChs(entry, 5, total - 1);
    PutWord(entry, 8, static_cast<uint32_t>(kPartitionStart), 4);
    PutWord(entry, 12, static_cast<uint32_t>(sectors), 4);
    // The first of the table's four 16-byte entries; the other three stay zero, which means
    // unused. Without 55h AAh at the end the sector doesn't count as a partition table.
    mbr.replace(446, 16, entry);
    mbr[510] = '\x55';
    mbr[511] = '\xAA';
    WriteFile(disk.Image, mbr);
    // Grows the 512-byte file to the whole disk; the new part reads as zeros.
    if (truncate(disk.Image.c_str(), static_cast<off_t>(total * kSectorBytes)) != 0)
        return {};
    // mkfs.fat gets the partition's start twice: --offset says where to write, and -h is the
    // hidden-sector count stored in the boot sector, which has to agree with the partition table.
    // The size is in blocks of 1024 bytes, so 40257 sectors are passed as 20128.
    bool ok = false;
    // One sector a cluster, so that a small disk has the clusters FAT16
    // needs (and a disk fills to its last sector).
    Tool({MKFS_FAT_BIN, "-F", "16", "-s", "1", "--offset", std::to_string(kPartitionStart), "-h",
             std::to_string(kPartitionStart), "-g", std::to_string(kHeads) + "/" + std::to_string(kSectorsPerTrack),
             "-n", "STATDOOR", disk.Image, std::to_string(sectors * kSectorBytes / 1024)},
        &ok);
    // An empty Image is how a failure is told; callers test for that.
    return ok ? disk : QemuDisk{};
}

QemuDisk MakeQemuFloppy(const std::string& dir, const std::string& name)
{
    QemuDisk disk{dir + "/" + name, false};
    bool ok = false;
    Tool({MKFS_FAT_BIN, "-C", "-n", "STATDOOR", disk.Image, "1440"}, &ok);
    return ok ? disk : QemuDisk{};
}

bool DiskPut(const QemuDisk& disk, const std::string& dosPath, const std::string& bytes)
{
    std::string at = disk.At();
    // For "A\B\C.TXT" this makes A, then A\B. A directory that is already there is skipped, and
    // mmd's result isn't looked at: if a directory is missing after all, the copy below fails.
    for (size_t slash = dosPath.find('\\'); slash != std::string::npos; slash = dosPath.find('\\', slash + 1)) {
        std::string parent = MtoolsPath(dosPath.substr(0, slash));
        Tool({MMD_BIN, "-D", "s", "-i", at, parent});
    }
    std::string file = TempDir() + "/bytes";
    WriteFile(file, bytes);
    bool ok = false;
    Tool({MCOPY_BIN, "-o", "-i", at, file, MtoolsPath(dosPath)}, &ok);
    return ok;
}

std::string DiskGet(const QemuDisk& disk, const std::string& dosPath, bool* found)
{
    std::string file = TempDir() + "/bytes";
    bool ok = false;
    Tool({MCOPY_BIN, "-n", "-i", disk.At(), MtoolsPath(dosPath), file}, &ok);
    if (found)
        *found = ok;
    return ok ? ReadFile(file) : "";
}

std::vector<std::string> DiskList(const QemuDisk& disk, const std::string& dosDir)
{
    // mdir -b: one path a line, "::/NODE/KLSDOOR.DA1".
    std::string listing = Tool({MDIR_BIN, "-b", "-i", disk.At(), MtoolsPath(dosDir)});
    std::vector<std::string> names;
    size_t start = 0;
    for (size_t end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = listing.substr(start, end - start);
        size_t slash = line.find_last_of('/');
        std::string name = slash == std::string::npos ? line : line.substr(slash + 1);
        for (char& c : name)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // A line that ends in a slash leaves no name and is passed over.
        if (!name.empty())
            names.push_back(name);
    }
    return names;
}

uint64_t DiskFree(const QemuDisk& disk)
{
    // mdir's last line: "  N bytes free", N grouped with spaces.
    std::string listing = Tool({MDIR_BIN, "-i", disk.At(), "::/"});
    size_t words = listing.rfind("bytes free");
    size_t line = listing.rfind('\n', words);
    uint64_t free = 0;
    // Collects the digits across the grouping spaces, so "20 594 688" becomes 20594688. Starting
    // at the line break before the words keeps out the digits of the line above.
    for (size_t i = line == std::string::npos ? 0 : line; i < words; ++i)
        if (std::isdigit(static_cast<unsigned char>(listing[i])))
            free = free * 10 + static_cast<uint64_t>(listing[i] - '0');
    return free;
}

uint64_t DiskFileOffset(const QemuDisk& disk, const std::string& dosPath)
{
    // mshowfat: "::/NODE/KLSDOOR.DA1 <5-5>", the file's clusters.
    std::string chain = Tool({MSHOWFAT_BIN, "-i", disk.At(), MtoolsPath(dosPath)});
    size_t open = chain.find('<');
    // 0 can't be a real answer, since a boot sector or partition table lies there.
    if (open == std::string::npos)
        return 0;
    // stoull stops at the first character that isn't a digit, so "5-5>" gives 5, the first cluster
    // of the chain.
    uint64_t cluster = std::stoull(chain.substr(open + 1));
    std::string image = ReadFile(disk.Image);
    uint64_t partition = disk.Partitioned ? kPartitionStart * kSectorBytes : 0;
    std::string boot = image.substr(partition, kSectorBytes);
    uint64_t bytesPerSector = GetWord(boot, 11, 2);
    uint64_t perCluster = GetWord(boot, 13, 1);
    uint64_t reserved = GetWord(boot, 14, 2);
    uint64_t fats = GetWord(boot, 16, 1);
    uint64_t rootEntries = GetWord(boot, 17, 2);
    uint64_t fatSectors = GetWord(boot, 22, 2);
    // A root entry is 32 bytes, and the sum rounds up to whole sectors: 512 entries take 32
    // sectors.
    uint64_t rootSectors = (rootEntries * 32 + bytesPerSector - 1) / bytesPerSector;
    uint64_t firstData = reserved + fats * fatSectors + rootSectors;
    // The data area follows the reserved sectors, the FATs and the root directory, and its first
    // cluster is number 2. With 1 reserved sector, two FATs of 157 and 32 root sectors it starts
    // at sector 347; cluster 5 at one sector each is then sector 350, byte 179200 of the
    // partition.
    return partition + (firstData + (cluster - 2) * perCluster) * bytesPerSector;
}

QemuDisk FreeDosSystemDisk(const std::string& dir, const std::string& dosBuild)
{
    QemuDisk disk = MakeQemuDisk(dir, "C.IMG", 40);
    if (disk.Image.empty())
        return disk;
    bool ok = true;
    for (const char* file :
        {"STATDOOR.EXE", "STATSHRT.EXE", "STATDROP.EXE", "RUNEXIT.EXE", "CWSDPMI.EXE", "UFOSSIL.COM", "LINESTUB.COM"})
        ok = ok && DiskPut(disk, file, ReadFile(dosBuild + "/" + file));
    ok = ok && DiskPut(disk, "QUIT.COM", kQuitCom) && DiskPut(disk, "IVTDUMP.COM", kIvtDumpCom);
    bool made = false;
    // DiskPut makes directories only on the way to a file, so the empty NODE needs its own mmd.
    Tool({MMD_BIN, "-i", disk.At(), "::/NODE"}, &made);
    ok = ok && made;
    return ok ? disk : QemuDisk{};
}

std::vector<std::string> VectorsChanged(const std::string& before, const std::string& after)
{
    std::vector<std::string> changed;
    for (size_t vector = 0; vector < 256; ++vector) {
        size_t at = vector * 4;
        std::string a = at + 4 <= before.size() ? before.substr(at, 4) : "";
        std::string b = at + 4 <= after.size() ? after.substr(at, 4) : "";
        // A vector missing from both dumps counts as changed too, so two empty dumps report all
        // 256 instead of passing as equal.
        if (a != b || a.empty()) {
            char name[8];
            std::snprintf(name, sizeof name, "%02zXh", vector);
            changed.push_back(name);
        }
    }
    return changed;
}

DoorProcess StartFreeDos(const QemuMachine& machine)
{
    // The boot floppy as published, with an AUTOEXEC.BAT that runs the test.
    std::string floppy = machine.Dir + "/A.IMG";
    DoorRun unpack;
    unpack.Program = XZ_BIN;
    unpack.Args = {"-dc", FREEDOS_FLOPPY_XZ};
    unpack.Env = BaseEnv();
    WriteFile(floppy, DoorRunToEnd(unpack).Stdout);
    // CALL brings DOS back to this batch when TEST.BAT ends; without it QUIT.COM would not run and
    // QEMU would go on to its time-out.
    std::string autoexec = "@ECHO OFF\r\nC:\r\nCD \\\r\nCALL C:\\TEST.BAT\r\nC:\\QUIT.COM\r\n";
    std::string file = machine.Dir + "/AUTOEXEC.BAT";
    WriteFile(file, autoexec);
    Tool({MCOPY_BIN, "-o", "-i", floppy, file, "::/AUTOEXEC.BAT"});
    std::string batch;
    for (char c : machine.Batch) {
        // Only a bare LF gets a CR, so lines that already end in CR LF stay as they are.
        if (c == '\n' && (batch.empty() || batch.back() != '\r'))
            batch += '\r';
        batch += c;
    }
    // The batch must be on the image before QEMU starts and has the disk in use.
    DiskPut(machine.System, "TEST.BAT", batch);

    DoorRun run;
    run.Program = QEMU_BIN;
    run.Args = {"-accel", "tcg", "-m", "32", "-nodefaults", "-vga", "std", "-display", "none", "-no-reboot",
        "-drive", "file=" + floppy + ",format=raw,if=floppy,index=0",
        "-drive", "file=" + machine.System.Image + ",format=raw,if=ide,index=0"};
    for (const std::string& drive : machine.Drives)
        run.Args.insert(run.Args.end(), {"-drive", drive});
    run.Args.insert(run.Args.end(), machine.Options.begin(), machine.Options.end());
    // The iobase is the port QUIT.COM writes to. For COM1 QEMU is the connecting side, so the test
    // must be listening before this start. The monitor is the other way round: QEMU listens, and
    // wait=off lets it boot with nobody connected.
    run.Args.insert(run.Args.end(), {"-boot", "a", "-device", "isa-debug-exit,iobase=0xf4,iosize=4",
        "-serial", machine.SerialPort ? "tcp:127.0.0.1:" + std::to_string(machine.SerialPort) : "null",
        "-monitor", "unix:" + MonitorPath(machine) + ",server=on,wait=off"});
    run.Env = BaseEnv();
    run.Cwd = machine.Dir;
    run.TimeoutMs = machine.TimeoutMs;
    return DoorStart(run);
}

bool QemuSendKey(const QemuMachine& machine, const std::string& key)
{
    // True means the monitor came back to its prompt, not that a program in the guest has read the
    // key.
    return MonitorCommand(machine, "sendkey " + key);
}

void QemuQuit(const QemuMachine& machine)
{
    MonitorCommand(machine, "quit");
}

bool FreeDosEnded(FreeDosRun& run)
{
    if (run.Qemu.Pid <= 0)
        return false;
    DoorResult result = DoorWait(run.Qemu);
    // Marks the process as waited for, so that the destructor leaves the number alone: it may
    // belong to another process by then. A second call returns false.
    run.Qemu.Pid = -1;
    return !result.TimedOut;
}

FreeDosRun::~FreeDosRun()
{
    if (Qemu.Pid <= 0)
        return;
    // Machine must be the one Qemu was started from, since the monitor's socket is found through
    // its Dir.
    QemuQuit(Machine);
    for (double deadline = NowSeconds() + 5; NowSeconds() < deadline; usleep(20000))
        if (waitpid(Qemu.Pid, nullptr, WNOHANG) != 0)
            return;
    // For a QEMU that ignored the monitor for 5 seconds. The blocking waitpid after it leaves no
    // zombie.
    kill(Qemu.Pid, SIGKILL);
    waitpid(Qemu.Pid, nullptr, 0);
}
