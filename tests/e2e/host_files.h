// Host drop files for the end-to-end tests, line by line as the hosts
// document them.
#pragma once

#include <string>
#include <vector>

// The lines joined, each ended by CR LF as DOS-era hosts write them.
std::string HostFileText(const std::vector<std::string>& lines);

// The 52-line DOOR.SYS: line 1 the COM port ("COM1:", "COM0:" for a local
// call), line 4 the node, line 15 the security level; the rest fixed
// (user "Grace Hopper", 77 times on, 33 minutes left, 640/1024 KB).
std::string DoorSysFile(const std::string& comPort, const std::string& securityLevel = "100",
                        const std::string& node = "1");

// The figures of DoorSysFile where the door writes them on the screen.
extern const std::vector<std::string> kDoorSysScreen;

// DOOR32.SYS (11 lines): comm type (0 local, 1 serial, 2 telnet), comm or
// socket handle, baud rate, software, user record, real name, handle,
// security level, minutes left, emulation, node.
std::string Door32SysFile(int commType, int handle, int node, const std::string& realName = "Linus Pauling",
                          const std::string& securityLevel = "55", const std::string& minutesLeft = "42");

// DoorSysFile's time left, for another file of the same call: a host writes
// one call's figure into each of its files.
inline const std::string kDoorSysMinutesLeft = "33";
