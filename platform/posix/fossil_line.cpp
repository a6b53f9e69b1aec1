// A line's buffers and its bytes to and from the kernel: the door's bytes
// queued as wire bytes (UTF-8, telnet), pushed without waiting, the caller's
// bytes taken after a poll (through the telnet filter), the carrier.
#include <cerrno>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/posix/fossil_line.h"

namespace {

constexpr size_t kTxReplyLimitBytes = 2 * kTxBufferBytes; // telnet answers stop queueing beyond this
constexpr size_t kReadChunkBytes = 1024;       // one read from the line

} // namespace

// The line is gone for good: what waits for it is thrown away.
void FossilLose(FossilLine& line)
{
    line.Dead = true;
    line.Tx.clear();
    line.TxStart = 0;
}

// Puts one door byte into the transmit buffer, as wire bytes. A dead line
// takes it and throws it away.
void FossilQueue(FossilLine& line, uint8_t ch)
{
    if (line.Dead)
        return;
    const uint8_t* bytes = &ch;
    size_t count = 1;
    if (line.Utf8) {
        Fossil.Scratch.clear();
        TranslatorFeed(line.Translator, &ch, 1, Fossil.Scratch);
        bytes = reinterpret_cast<const uint8_t*>(Fossil.Scratch.data());
        count = Fossil.Scratch.size();
    }
    if (line.Telnet)
        TelnetEscapeOutput(bytes, count, line.Tx);
    else
        line.Tx.append(reinterpret_cast<const char*>(bytes), count);
}

// Hands buffered output to the kernel, as much as it takes without waiting.
void FossilPush(FossilLine& line)
{
    line.Refused = false;
    while (!line.Dead && FossilTxPending(line) > 0) {
        const char* bytes = line.Tx.data() + line.TxStart;
        size_t count = FossilTxPending(line);
        ssize_t put = line.Socket ? send(line.OutFd, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL)
                                  : write(line.OutFd, bytes, count);
        if (put > 0) {
            line.TxStart += static_cast<size_t>(put);
            line.SentBytes += static_cast<uint64_t>(put);
            line.QueueEmpty = false;
        } else if (put < 0 && errno == EINTR) {
            continue;
        } else if (put == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            line.Refused = true;
            break;
        } else {
            // EPIPE, ECONNRESET, EIO of a hung-up tty: the caller is gone.
            FossilLose(line);
        }
    }
    if (line.TxStart > 0) {
        line.Tx.erase(0, line.TxStart);
        line.TxStart = 0;
    }
}

namespace {

// How many received bytes the line holds for the door: its buffer; more
// while something must be found behind a full one: the terminal's answer
// to the charset probe, and a caller's Return while the door waits for a
// local screen that takes nothing (a console stopped with Ctrl-S), which
// then ends the call instead of waiting out the stall limit.
size_t FossilRxLimit(const FossilLine& line)
{
    return line.Probing || ScreenBacklogged() ? kRxSearchBytes : kRxBufferBytes;
}

// What the line may still take from the kernel in this wait slice; a new
// slice starts its share afresh.
size_t FossilTakeLeft(const FossilLine& line)
{
    if (PosixNowMs() - line.SliceAtMs >= static_cast<uint64_t>(kWaitSliceMs))
        return kTakeSliceBytes;
    return line.SliceTaken < kTakeSliceBytes ? kTakeSliceBytes - line.SliceTaken : 0;
}

} // namespace

// The descriptors of a live line for poll: input, hang-up, and room while
// the kernel refuses bytes. Returns how many entries of p[2] it filled.
int FossilPollFds(const FossilLine& line, struct pollfd p[2])
{
    short room = line.Refused && FossilTxPending(line) > 0 ? POLLOUT : 0;
    // A full receive buffer is not read, so its input must not wake the wait.
    bool take = line.Rx.size() - line.RxStart < FossilRxLimit(line) && FossilTakeLeft(line) > 0;
    short input = take ? POLLIN : 0;
    p[0] = {line.InFd, static_cast<short>(input | (line.Socket && take ? POLLRDHUP : 0)), 0};
    if (line.OutFd == line.InFd) {
        p[0].events = static_cast<short>(p[0].events | room);
        return 1;
    }
    p[1] = {line.OutFd, room, 0};
    return 2;
}

// Takes what a poll of the line's descriptors found: the caller's bytes,
// the telnet answers they ask for, a hang-up. Never waits.
void FossilTake(FossilLine& line, const struct pollfd p[2], int count)
{
    line.LookedAtMs = PosixCoarseMs();
    int bits = 0;
    if (line.ModemLines && ioctl(line.InFd, TIOCMGET, &bits) == 0)
        line.CarrierUp = (bits & TIOCM_CAR) != 0;
    if ((p[0].revents & POLLNVAL) || (count == 2 && (p[1].revents & (POLLHUP | POLLERR | POLLNVAL)))) {
        FossilLose(line);
        return;
    }
    if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR | POLLRDHUP)))
        return;
    if (line.RxStart > 0) {
        line.Rx.erase(0, line.RxStart);
        line.RxStart = 0;
    }
    uint8_t chunk[kReadChunkBytes];
    std::string reply;
    size_t before = line.Rx.size();
    size_t limit = FossilRxLimit(line);
    uint64_t now = PosixNowMs();
    if (now - line.SliceAtMs >= static_cast<uint64_t>(kWaitSliceMs)) {
        line.SliceAtMs = now;
        line.SliceTaken = 0;
    }
    // A caller who hung up sends nothing more: what is left is read to its end.
    bool gone = (p[0].revents & (POLLHUP | POLLERR)) != 0;
    while (line.Rx.size() < limit && (gone || line.SliceTaken < kTakeSliceBytes)) {
        size_t room = limit - line.Rx.size();
        if (!gone && kTakeSliceBytes - line.SliceTaken < room)
            room = kTakeSliceBytes - line.SliceTaken;
        size_t want = room < sizeof chunk ? room : sizeof chunk;
        ssize_t got = line.Socket ? recv(line.InFd, chunk, want, MSG_DONTWAIT) : read(line.InFd, chunk, want);
        if (got > 0) {
            line.SliceTaken += static_cast<size_t>(got);
            if (line.Telnet) {
                uint8_t answers = line.Filter.MarkAnswers;
                TelnetFilterInput(line.Filter, chunk, static_cast<size_t>(got), line.Rx, reply);
                if (line.Filter.MarkAnswers != answers)
                    line.MarkHeardAtMs = now;
            }
            else
                line.Rx.append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(got));
            // A short read took all there was: no second call to learn it.
            if (static_cast<size_t>(got) < want)
                break;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // End of input or a read error (EIO of a pty whose other side closed).
        FossilLose(line);
        return;
    }
    if (line.Rx.find('\r', before) != std::string::npos) {
        line.ReturnCame = true;
        line.Marks.KeyCame = true;
    }
    if (line.Rx.size() >= limit && (p[0].revents & (POLLHUP | POLLERR)))
        FossilLose(line);
    if (!reply.empty() && FossilTxPending(line) < kTxReplyLimitBytes)
        line.Tx += reply;
}

uint64_t FossilTakeResumesAt()
{
    uint64_t resumes = 0;
    for (const FossilLine& line : Fossil.Lines)
        if (line.Opened && !line.Dead && FossilTakeLeft(line) == 0) {
            uint64_t at = line.SliceAtMs + static_cast<uint64_t>(kWaitSliceMs);
            resumes = resumes == 0 || at < resumes ? at : resumes;
        }
    return resumes;
}

// Looks at the line now: takes the bytes that came from the caller and the
// carrier, without waiting.
void FossilPull(FossilLine& line)
{
    if (line.Dead)
        return;
    struct pollfd p[2];
    int count = FossilPollFds(line, p);
    if (poll(p, static_cast<nfds_t>(count), 0) < 0)
        p[0].revents = p[1].revents = 0;
    FossilTake(line, p, count);
}

// One round of the line's own work while it is set up: output to the
// kernel, input from it, and the telnet answers that input produced.
void FossilService(FossilLine& line)
{
    FossilPush(line);
    FossilPull(line);
    FossilPush(line);
}

