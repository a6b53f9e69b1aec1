// What the DJGPP C library would do at start-up and the door has no use for,
// left out: the start-up then costs little more than a minimal program's.
#include <crt0.h>
#include <cstdlib>
#include <unistd.h>

// The door reads its node text from the command tail as DOS gave it, so the
// C library's expansion of wildcards in the arguments (a directory search
// for each) is not wanted: an argument is taken as written.
char** __crt0_glob_function(char*)
{
    return nullptr;
}

// DJGPP.ENV holds settings for DJGPP's own tools; the door's settings come
// from the environment, so the file is not looked for.
void __crt0_load_environment_file(char*)
{
}

// No long-file-name calls (every name the door opens is 8.3), and an
// argument that begins with @ is an argument, not a file of arguments to read.
int _crt0_startup_flags = _CRT0_FLAG_NO_LFN | _CRT0_FLAG_DISALLOW_RESPONSE_FILES;

// The C++ run time's handler for an exception nobody caught names its type
// through the demangler, the largest single part of the program. The door
// catches no exception, so every throw ends the program there; the library's
// own throws below (a string or vector past its limit, no memory) end it at
// once instead, with the same message and end, and without the exception
// classes, whose strings bring in the library's copy-on-write strings and,
// through them, its clock and time-zone code.
namespace {

[[noreturn]] void StartupFatal(const char* what)
{
    static const char kPrefix[] = "terminate called: ";
    write(2, kPrefix, sizeof kPrefix - 1);
    size_t length = 0;
    while (what[length])
        ++length;
    write(2, what, length);
    write(2, "\r\n", 2);
    std::abort();
}

} // namespace

namespace __gnu_cxx {
void __verbose_terminate_handler()
{
    StartupFatal("an exception was not caught");
}
} // namespace __gnu_cxx

namespace std {
void __throw_bad_alloc()
{
    StartupFatal("out of memory");
}
void __throw_length_error(const char* what)
{
    StartupFatal(what);
}
void __throw_logic_error(const char* what)
{
    StartupFatal(what);
}
void __throw_out_of_range_fmt(const char* what, ...)
{
    StartupFatal(what);
}
} // namespace std
