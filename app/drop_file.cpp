// The drop file: its name from KELPSTACK and the node text, its one record.
#include "app/drop_file.h"

#include <vector>

#include "platform/dos.h"
#include "platform/runtime.h"
#include "terminal/ansi.h"
#include "terminal/dual_output.h"

DropRecord Drop;

namespace {

[[noreturn]] void Fatal(const std::string& message)
{
    ClearLocal();
    LocalWrite(message + "\r\n");
    IoCheck(SiteOf(ErrorCheck::FatalMessage));
    Halt(0);
}

} // namespace

std::string HostDir()
{
    static const std::string kName = "KELPSTACK=";
    std::string value;
    for (const std::string& entry : DosEnvironment()) {
        if (entry.compare(0, kName.size(), kName) == 0) {
            value = entry.substr(kName.size());
            break;
        }
    }
    // The value is taken whole: a directory cut short names another one.
    if (!value.empty() && value.back() == '\\')
        return value;
    return value + "\\";
}

void LoadDropFile(std::string node)
{
    if (node.empty())
        FatalNoNode();
    // The whole name, never cut: a name cut short may name another node's
    // file (KLSDOOR.DA10 cut to KLSDOOR.DA1). Only the system's own limit on
    // a path applies, and a name past it is not found.
    std::string name = HostDir() + "KLSDOOR.DA" + node;
    // An end while the file is opened and read names it in the log.
    RunLogFile(DosTrueName(name));

    // The door only reads the file, so it opens it for reading: a drop file
    // the door may read but not write is read normally.
    uint16_t handle = 0;
    if (uint16_t openError = DosOpen(name, kDosOpenRead, &handle); openError != 0) {
        RunEndAs(RunEnd::NoDropFile, openError);
        FatalNoDropFile();
    }

    std::vector<uint8_t> bytes(kDropLayout.RecordSize, 0);
    uint16_t transferred = 0;
    uint16_t error = DosRead(handle, bytes.data(), static_cast<uint16_t>(bytes.size()), &transferred);
    if (error != 0)
        IoRecord(error);
    else if (transferred < bytes.size())
        IoRecord(kErrorShortRead);
    IoCheck(SiteOf(ErrorCheck::DropRead));
    Drop = DropDecode(bytes.data(), kDropLayout);
    DoorLocalMode = &Drop.LocalMode;

    error = DosClose(handle);
    if (error != 0)
        IoRecord(error);
    IoCheck(SiteOf(ErrorCheck::DropClose));
    RunLogFile("");
}

void FatalNoNode()
{
    RunEndAs(RunEnd::NoNode);
    Fatal("Sie m\x81ssen die Node-Nummer beim Start angeben !!!!!");
}

void FatalNoDropFile()
{
    Fatal("KLSDOOR.DAx nicht gefunden !!!!");
}
