// Linked into every program of a sanitized build (STATDOOR_SANITIZE): the
// sanitizers' defaults. The leak checker reads a process's threads from
// /proc and ends the program with a fatal error where there is none (a
// chroot, a container, the launcher's no-/proc test); there it is left out.
// ASAN_OPTIONS, read from /proc too, cannot say so in such a tree.
#include <unistd.h>

extern "C" const char* __asan_default_options()
{
    return access("/proc/self/task", F_OK) == 0 ? "" : "detect_leaks=0";
}
