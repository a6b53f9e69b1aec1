// Linked into STATDROP.EXE only: DOS's critical errors are failed at once,
// never put to the user as "Abort, Retry, Fail?" (a BBS's batch has nobody
// to answer it), and the tool's messages name them. A real-mode handler of
// INT 24h in DOS memory notes the error's code and fails the DOS call; the
// message then says what DOS said, not what DJGPP's C library made of the
// failed call's error code.
#include "tools/error_text.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <dpmi.h>
#include <go32.h>
#include <sys/farptr.h>
#include <sys/movedata.h>

namespace {

// Word 0: the last critical error's code + 1, 0 for none since the last look.
constexpr uint8_t kCriticalHandler[] = {
    0x00, 0x00,                   // +0 critical error code + 1
    0x2E, 0x89, 0x3E, 0x00, 0x00, // +2 int 24h: mov cs:[0], di
    0x2E, 0xFF, 0x06, 0x00, 0x00, //          inc word cs:[0]
    0xB0, 0x03,                   //          mov al, 3 (fail the call)
    0xCF,                         //          iret
};
constexpr uint16_t kHandlerEntry = 2;

// DOS's words for the critical error codes, as the door's log has them.
constexpr const char* kCriticalErrors[] = {
    "write-protected",    // 0
    "unknown unit",       // 1
    "drive not ready",    // 2
    "unknown command",    // 3
    "data error",         // 4
    "bad request length", // 5
    "seek error",         // 6
    "unknown media type", // 7
    "sector not found",   // 8
    "printer out of paper", // 9
    "write fault",        // 10
    "read fault",         // 11
    "general failure",    // 12
};

int HandlerSegment = 0;
int HandlerSelector = 0;
__dpmi_raddr SavedCritical{};

void GiveBackVector()
{
    if (!HandlerSegment)
        return;
    __dpmi_set_real_mode_interrupt_vector(0x24, &SavedCritical);
    __dpmi_free_dos_memory(HandlerSelector);
    HandlerSegment = 0;
}

[[gnu::constructor]] void TakeCriticalErrors()
{
    int selector = 0;
    int segment = __dpmi_allocate_dos_memory((sizeof kCriticalHandler + 15) / 16, &selector);
    if (segment == -1)
        return;
    dosmemput(kCriticalHandler, sizeof kCriticalHandler, static_cast<unsigned long>(segment) * 16);
    HandlerSegment = segment;
    HandlerSelector = selector;
    __dpmi_get_real_mode_interrupt_vector(0x24, &SavedCritical);
    __dpmi_raddr entry;
    entry.segment = static_cast<unsigned short>(segment);
    entry.offset16 = kHandlerEntry;
    __dpmi_set_real_mode_interrupt_vector(0x24, &entry);
    std::atexit(GiveBackVector);
}

} // namespace

std::string CriticalErrorText()
{
    if (!HandlerSegment)
        return "";
    unsigned long at = HandlerSegment * 16UL;
    uint16_t noted = _farpeekw(_dos_ds, at);
    if (noted == 0)
        return "";
    _farpokew(_dos_ds, at, 0);
    unsigned code = (noted - 1u) & 0xFF;
    return code < std::size(kCriticalErrors) ? kCriticalErrors[code] : "critical error " + std::to_string(code);
}

std::string ErrorText(int error)
{
    if (std::string critical = CriticalErrorText(); !critical.empty())
        return critical;
    if (error == ENOSPC)
        return "disk full";
    return std::strerror(error);
}
