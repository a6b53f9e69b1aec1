// The remote part of a screen operation as Intr14 and DosWrite calls, for
// the homes where an interrupt costs no more than a call: the POSIX stand-in
// and the test platform. The DOS layer runs it in real mode
// (platform/dos/serial_rm.cpp).
#include "platform/intr14_loops.h"

LineWritten Intr14Write(const LineWrite& ask)
{
    return Intr14LoopWrite(ask);
}
