// What the kit uses of POSIX that a C library may lack: DJGPP's, in the DOS
// build of statdoor-drop, runs no other program to close a descriptor
// across, cannot open a directory, has no sockets, and takes "\" and a
// drive's ":" in paths.
#pragma once

#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>

#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef O_DIRECTORY
#define O_DIRECTORY 0
#endif
#ifndef S_ISSOCK
#define S_ISSOCK(mode) 0
#endif

// The characters that end the directory part of a path.
#ifdef __DJGPP__
inline constexpr const char* kPathSeparators = "/\\:";
#else
inline constexpr const char* kPathSeparators = "/";
#endif

// When a file was last written, in nanoseconds; DJGPP's stat keeps seconds.
inline int64_t FileWrittenNs(const struct stat& st)
{
#ifdef __DJGPP__
    return static_cast<int64_t>(st.st_mtime) * 1000000000;
#else
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
#endif
}

// Whether the file a descriptor has open (`opened`, its fstat) is the one a
// name led to (`named`, its stat or lstat): by device and inode. DJGPP makes
// inode numbers up, for a handle otherwise than for a name on FreeDOS, whose
// open-file table it does not read; and DOS has no links that could swap
// the file between the look and the open: there it is the named file.
inline bool SameFileOpened(const struct stat& opened, const struct stat& named)
{
#ifdef __DJGPP__
    (void)opened, (void)named;
    return true;
#else
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
#endif
}
