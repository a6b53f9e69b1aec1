// Linked into the DOS build of statdoor-drop only: DJGPP opens files in text
// mode unless told otherwise, which would turn a record's CR LF into LF and
// end it at a ^Z byte. Every file the tool opens is binary, as on POSIX.
#include <fcntl.h>

namespace {

[[gnu::constructor]] void DosBinaryFiles()
{
    _fmode = O_BINARY;
}

} // namespace
