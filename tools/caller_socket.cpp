// HostCallerSocket: the launcher's look at an inherited handle, apart from the
// rest of the reading, which STATDROP.EXE shares on DOS, where there are no
// sockets.
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>

#include "tools/host_drop.h"

bool HostCallerSocket(HostDrop* drop)
{
    HostCaller& caller = drop->Caller;
    if (!caller.Known || caller.CommType != 0 || caller.Handle < 0)
        return false;
    struct stat st {};
    sockaddr_storage peer {};
    socklen_t length = sizeof peer;
    if (fstat(caller.Handle, &st) != 0 || !S_ISSOCK(st.st_mode) ||
        getpeername(caller.Handle, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return false;
    caller.CommType = 2;
    drop->Record.LocalMode = 0;
    drop->Record.ComPort = 1;
    drop->Notes.push_back("DOOR32.SYS: comm type 0 (local) on line 1 overridden: handle " +
                          std::to_string(caller.Handle) +
                          " on line 2 is a connected socket, the caller's; read as type 2 (telnet)");
    return true;
}
