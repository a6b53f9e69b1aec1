// The one write loop (WriteWhole for the kit, PosixWriteAll for the door's
// platform) against descriptors that take everything, fail, or take nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <string>

#include "platform/posix/write_all.h"
#include "tools/write_whole.h"

namespace {

// From here on, write(2) on `fd` returns 0 without taking a byte, as a
// device that takes nothing does; every other call is as before. For a
// child process only: a seccomp filter stays to the process's end.
bool WritesTakeNothing(int fd)
{
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(fd), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 0), // the call returns 0
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// What each entry point gives for one descriptor, in a child bounded by
// an alarm, so that a loop that never ends fails the case instead of the run.
struct WriteOutcome {
    int Status = -1; // the child's wait status
    int Taken = -1;  // PosixWriteAll's count
    int Error = -1;  // its *error
    int Whole = -1;  // WriteWhole's answer, 1 or 0
    int WholeErrno = -1;
};

WriteOutcome WriteInChild(const char* path, bool takeNothing)
{
    int answer[2];
    EXPECT_EQ(pipe(answer), 0);
    pid_t child = fork();
    if (child == 0) {
        close(answer[0]);
        alarm(5);
        int fd = open(path, O_WRONLY | O_CLOEXEC);
        if (fd < 0 || (takeNothing && !WritesTakeNothing(fd)))
            _exit(3);
        const std::string bytes(100, 'x');
        WriteOutcome out;
        out.Error = 0;
        out.Taken = static_cast<int>(PosixWriteAll(fd, bytes.data(), bytes.size(), &out.Error));
        errno = 0;
        out.Whole = WriteWhole(fd, bytes) ? 1 : 0;
        out.WholeErrno = errno;
        ssize_t put = write(answer[1], &out, sizeof out);
        _exit(put == static_cast<ssize_t>(sizeof out) ? 0 : 4);
    }
    close(answer[1]);
    WriteOutcome out;
    ssize_t got = read(answer[0], &out, sizeof out);
    close(answer[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got != static_cast<ssize_t>(sizeof out))
        out = WriteOutcome{};
    out.Status = status;
    return out;
}

TEST(WriteAll, AWriteThatTakesNothingEndsTheLoopAsAFailure)
{
    struct Case {
        const char* Name;
        const char* Path;
        bool TakeNothing;
        int Taken, Error, Whole, WholeErrno;
    };
    const Case kCases[] = {
        {"a descriptor that takes every byte", "/dev/null", false, 100, 0, 1, 0},
        {"a full device (ENOSPC)", "/dev/full", false, 0, ENOSPC, 0, ENOSPC},
        {"a write that returns 0", "/dev/null", true, 0, 0, 0, ENOSPC},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        WriteOutcome out = WriteInChild(c.Path, c.TakeNothing);
        ASSERT_TRUE(WIFEXITED(out.Status) && WEXITSTATUS(out.Status) == 0)
            << (WIFSIGNALED(out.Status) && WTERMSIG(out.Status) == SIGALRM ? "the loop never ended"
                                                                             : "the child failed")
            << " (status " << out.Status << ")";
        EXPECT_EQ(out.Taken, c.Taken);
        EXPECT_EQ(out.Error, c.Error);
        EXPECT_EQ(out.Whole, c.Whole);
        EXPECT_EQ(out.WholeErrno, c.WholeErrno);
    }
}

} // namespace
