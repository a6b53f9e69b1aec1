// The serial driver's loops as Intr14 calls, for the homes where an
// interrupt costs no more than a call: the POSIX stand-in and the test
// platform. The DOS layer runs them in real mode (platform/dos/serial_rm.cpp).
#include "platform/intr14_loops.h"

LineProgress Intr14SendEach(uint16_t port, const uint8_t* bytes, uint16_t count)
{
    return Intr14LoopSendEach(port, bytes, count);
}

LineProgress Intr14WriteBlock(uint16_t port, const uint8_t* bytes, uint16_t count)
{
    return Intr14LoopWriteBlock(port, bytes, count);
}

LineEnd Intr14Drain(uint16_t port)
{
    return Intr14LoopDrain(port);
}
