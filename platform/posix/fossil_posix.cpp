// The FOSSIL driver for Linux lines (not yet: no driver answers).
#include "platform/dos.h"
#include "platform/posix/posix_internal.h"

void Intr14(Registers&)
{
}

void FossilFinish()
{
}

bool FossilUsesStdio()
{
    return false;
}
