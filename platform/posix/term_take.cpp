// A descriptor taken for the run and given back at its end, the one
// lifecycle of the local keyboard and the caller's lines.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <termios.h>

#include "platform/posix/posix_internal.h"

namespace {

// The run's settings for a terminal of the given use.
struct termios PosixTermRunSettings(const struct termios& saved, PosixTermMode mode)
{
    struct termios run = saved;
    if (mode == PosixTermMode::Line) {
        // As cfmakeraw sets it: no input or output translation, no echo, no
        // signals from the line, 8 data bits. The speed stays as it is.
        cfmakeraw(&run);
    } else {
        // No line editing and no echo; ISIG stays, so the interrupt key
        // raises SIGINT as Ctrl-C did on DOS. The quit and suspend keys,
        // which DOS did not have, become plain keys: either would leave the
        // terminal raw.
        run.c_lflag &= ~(ICANON | ECHO | ECHONL | IEXTEN);
        run.c_iflag &= ~(ICRNL | INLCR | IGNCR); // Return reads as 13
        run.c_cc[VQUIT] = _POSIX_VDISABLE;
        run.c_cc[VSUSP] = _POSIX_VDISABLE;
    }
    // One byte satisfies a read; the reader polls before reading.
    run.c_cc[VMIN] = 1;
    run.c_cc[VTIME] = 0;
    return run;
}

} // namespace

std::string PosixTermTake(PosixTerm& term, int fd, PosixTermMode mode, bool nonBlocking, bool apply)
{
    term = PosixTerm{};
    term.Fd = fd;
    if (nonBlocking) {
        int flags = fcntl(fd, F_GETFL);
        if (flags < 0)
            return PosixCallError("fcntl");
        if (!(flags & O_NONBLOCK)) {
            if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
                return PosixCallError("fcntl");
            term.Flags = flags;
        }
    }
    if (tcgetattr(fd, &term.Saved) != 0)
        return ""; // no terminal: only the flags were taken
    term.IsTerminal = true;
    term.Run = PosixTermRunSettings(term.Saved, mode);
    if (apply && !PosixTermApply(term))
        return PosixCallError("tcsetattr");
    return "";
}

bool PosixTermApply(PosixTerm& term)
{
    if (!term.IsTerminal || !PosixSetTerminal(term.Fd, term.Run))
        return false;
    term.Applied = true;
    return true;
}

std::string PosixTermGive(PosixTerm& term)
{
    std::string reason;
    if (term.Fd >= 0 && term.Applied) {
        // SIGTTOU blocked (it is also ignored for the run): a door moved to
        // the background still puts its terminal back.
        sigset_t block, old;
        sigemptyset(&block);
        sigaddset(&block, SIGTTOU);
        sigprocmask(SIG_BLOCK, &block, &old);
        // A terminal that hung up (EIO) has no settings left to keep.
        if (!PosixSetTerminal(term.Fd, term.Saved) && errno != EIO)
            reason = PosixCallError("tcsetattr");
        sigprocmask(SIG_SETMASK, &old, nullptr);
    }
    if (term.Fd >= 0 && term.Flags >= 0 && fcntl(term.Fd, F_SETFL, term.Flags) != 0 && reason.empty())
        reason = PosixCallError("fcntl");
    term = PosixTerm{};
    return reason;
}
