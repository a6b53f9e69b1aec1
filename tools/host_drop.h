// A host's drop file read into the door's record: which format a file is,
// what it says about the caller's line, and the refusals with their line.
// Shared by statdoor-drop and statdoor-run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/drop_record.h"
#include "tools/host_file.h"

enum class HostFormat { Auto, Klsdoor, DoorSys, Door32Sys, ChainTxt, DorInfo };

// What a drop file says about the caller's line.
struct HostCaller {
    bool Known = false; // the file names the line (DOOR32.SYS); DOOR.SYS and DORINFO only give a COM port
    int CommType = 0;   // 0 local, 1 serial, 2 telnet
    int Handle = -1;    // the comm handle, a descriptor number; -1 = none
    int Node = 0;       // node number; 0 = not given
    bool OnStdio = false; // the caller is on standard input and output: the host relays the handle's socket there
};

struct HostDrop {
    HostFormat Format = HostFormat::Auto; // the format read (never Auto after a read)
    std::string Path;                     // the file the record was read from
    std::vector<std::string> Sources;     // every file the record was taken from (a node directory's may be two)
    DropRecord Record;
    HostCaller Caller;
    std::vector<std::string> Notes;       // worth a sysop's eye, not refusals ("line 5 is left out")
    std::string Alias;                    // the caller's other name where the file has one (a handle)
    std::string Chosen;                   // for a node directory: the files used and passed over
};

// Why a drop file was refused; shown as "FILE: line N: reason", or
// "FILE: reason" when no one line is to blame.
struct HostDropError {
    std::string File;
    int Line = 0; // 1-based; 0 = the file as a whole
    std::string Reason;
    bool Unreadable = false; // the file could not be opened or read, as opposed to its content refused
};

std::string HostDropErrorText(const HostDropError& error);

// The format's name as a sysop writes it ("DOOR32.SYS"); "auto" for Auto.
const char* HostFormatName(HostFormat format);

// The format an option names: doorsys, door32, chain, dorinfo or klsdoor
// (any letter case). False for any other text.
bool HostFormatByOption(std::string_view option, HostFormat* format);

// The format of a file told from its name (DOOR.SYS, DOOR32.SYS, CHAIN.TXT,
// DORINFOn.DEF, KLSDOOR.DAn in any letter case) or, when the name says
// nothing, from its bytes (binary bytes or a text of no format here but a
// record's size in `layout`: a record); Auto when neither tells.
HostFormat HostFormatOf(std::string_view name, std::string_view bytes, const DropLayout& layout);

// Reads a regular file of at most `limit` bytes. A larger one is refused,
// unless fileSize is given: then its first `limit` bytes are read and
// *fileSize gets its whole size. What the name leads to is not opened
// unless it is a regular file, and not read when the account owning the
// directory it was named in could not have opened it (a link or a hard
// link there to another account's file, met by a reader run as root).
// *ownersFile, when given: the file is that account's own, so a refusal of
// its content may quote its text. Refusals are Unreadable.
bool HostReadFile(const std::string& path, size_t limit, std::string* bytes, HostDropError* error,
                  size_t* fileSize = nullptr, bool* ownersFile = nullptr);

// Reads one host drop file for a record of `layout`. With format Auto the
// format is told from the file's name and content. Returns false and fills
// *error when the file cannot be read or a value does not fit; *out is then
// left as it was. The name is looked up regardless of letter case in its
// directory (CaseBlindPath: of several entries, the one written last).
bool HostDropRead(const std::string& path, HostFormat format, const DropLayout& layout, HostDrop* out,
                  HostDropError* error, const HostReadOptions& options = {});

// A DOOR32.SYS that says comm type 0 (local) while its handle is a socket
// this process inherited, connected to a peer, names the caller: WWIV writes
// type 0 for every call. Such a caller becomes a telnet call (type 2) on
// that handle, or, where standard input and output are a pty that a host
// relays to that socket (it holds both, as Envy does), a call on standard
// input and output (OnStdio); a note says which. Any other drop is left as
// it is. True when it was overridden.
bool HostCallerSocket(HostDrop* drop);

// Reads a node's directory as a host leaves it, where files of earlier calls
// may stay beside this call's. This call's files are the newest drop file
// (KLSDOOR.DA<node>, DOOR.SYS, CHAIN.TXT, DOOR32.SYS, DORINFO<node>.DEF or
// DORINFO1.DEF, names in any letter case, every entry of a name a
// candidate) and those written within kSameCallSeconds of it that name the
// same caller and, where both give them, agree on the logon count and the
// time left (within two minutes, as DOOR.SYS, DOOR32.SYS and the record
// give it); files naming another caller are never merged. The account comes from the richest of them, the
// caller's line from their DOOR32.SYS. Chosen names the files used and
// those passed over, and why. A file of this call that is refused refuses the
// directory; an older one refused is passed over. `node` 0 = not known.
bool HostDropReadDirectory(const std::string& directory, int node, const DropLayout& layout, HostDrop* out,
                           HostDropError* error, const HostReadOptions& options = {});

// How long after the newest drop file another may have been written and
// still be of the same call: hosts write a call's files together.
inline constexpr int kSameCallSeconds = 30;
