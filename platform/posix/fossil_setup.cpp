// A line set up from its setting at the first call that names its port:
// the descriptor opened or taken over, raw mode and non-blocking, the tcp:
// connect with its bound, the "auto" charset probe; and put back at the end.
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <csignal>
#include <cstring>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/posix/fossil_line.h"

namespace {

constexpr int kProbeLimitMs = 1000;            // the charset probe waits this long for the terminal's answer

// The charset probe: CR, one box-drawing character (U+2500) in UTF-8, and
// the request for the cursor position. A UTF-8 terminal draws one
// character and reports column 2; any other draws three, or fewer if it
// takes the bytes for controls. The erase puts the cursor back where the
// probe found it with the row blank, so the screen after it is the same
// either way.
constexpr char kProbeAsk[] = "\r\xE2\x94\x80\x1b[6n";
constexpr char kProbeErase[] = "\r\x1b[K";
constexpr int kProbeUtf8Column = 2;

// A limit in milliseconds for a message: "10 s", or "250 ms" when it is
// not whole seconds.
std::string FossilLimitText(int milliseconds)
{
    if (milliseconds % 1000 == 0)
        return std::to_string(milliseconds / 1000) + " s";
    return std::to_string(milliseconds) + " ms";
}

// Waits for the non-blocking connect of `fd` to one address to end, until
// `deadline`. Returns the reason it failed; empty once connected.
std::string FossilConnectWait(int fd, uint64_t deadline)
{
    for (;;) {
        struct pollfd p {fd, POLLOUT, 0};
        if (poll(&p, 1, 0) > 0) {
            int error = 0;
            socklen_t size = sizeof error;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                error = errno;
            errno = error;
            return error == 0 ? "" : PosixCallError("connect");
        }
        uint64_t now = PosixNowMs();
        if (now >= deadline)
            return "connect: no answer within " + FossilLimitText(Fossil.ConnectLimitMs);
        uint64_t left = deadline - now;
        PosixWait(fd, POLLOUT, static_cast<int>(left < kWaitSliceMs ? left : kWaitSliceMs));
    }
}

// One address of the host, as the lookup gives it.
struct FoundAddress {
    int Family = 0;
    int SockType = 0;
    int Protocol = 0;
    socklen_t Length = 0;
    struct sockaddr_storage Address {};
};
constexpr size_t kAddressesMax = 16; // more are not tried within the limit anyway

// What the lookup's process sends back before the addresses.
struct LookupAnswer {
    int Rc = 0;    // getaddrinfo's
    int Errno = 0; // for EAI_SYSTEM
    int Count = 0;
};

// The reason text of a failed getaddrinfo.
std::string LookupError(int rc, int error)
{
    if (rc != EAI_SYSTEM)
        return std::string("getaddrinfo: ") + gai_strerror(rc);
    errno = error;
    return PosixCallError("getaddrinfo");
}

void TakeAddresses(const struct addrinfo* list, std::vector<FoundAddress>* found)
{
    for (const struct addrinfo* a = list; a && found->size() < kAddressesMax; a = a->ai_next) {
        if (a->ai_addrlen > sizeof(struct sockaddr_storage))
            continue;
        FoundAddress address;
        address.Family = a->ai_family;
        address.SockType = a->ai_socktype;
        address.Protocol = a->ai_protocol;
        address.Length = a->ai_addrlen;
        std::memcpy(&address.Address, a->ai_addr, a->ai_addrlen);
        found->push_back(address);
    }
}

// The lookup's own process: looks the name up, writes the answer to `out`
// and ends. It ends with the door too, and holds none of its descriptors.
[[noreturn]] void LookupChild(const LineSetting& setting, const struct addrinfo& hints, int out, pid_t door)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != door)
        _exit(0);
    int moved = dup2(out, 3);
    close_range(4, ~0U, 0);
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd < 3 && null >= 0; ++fd)
        dup2(null, fd);
    struct addrinfo* list = nullptr;
    LookupAnswer answer;
    answer.Rc = getaddrinfo(setting.Host.c_str(), setting.Service.c_str(), &hints, &list);
    answer.Errno = errno;
    std::vector<FoundAddress> found;
    if (answer.Rc == 0) {
        TakeAddresses(list, &found);
        freeaddrinfo(list);
    }
    answer.Count = static_cast<int>(found.size());
    std::string bytes(reinterpret_cast<const char*>(&answer), sizeof answer);
    bytes.append(reinterpret_cast<const char*>(found.data()), found.size() * sizeof(FoundAddress));
    int error = 0;
    if (moved >= 0)
        PosixWriteAll(moved, bytes.data(), bytes.size(), &error);
    _exit(0);
}

// The addresses of the host of a tcp: setting, by `deadline`. An address
// needs no lookup. A name does, and the C library's lookup can neither be
// bounded nor broken off (it waits on the resolver as long as that is
// configured to, and goes on after a signal), so it runs in a process of its
// own while the door waits for its answer: the limit ends it, and so does a
// break, at once. Returns the reason it failed; empty with *found filled.
std::string FossilLookup(const LineSetting& setting, uint64_t deadline, std::vector<FoundAddress>* found)
{
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    struct addrinfo* list = nullptr;
    int rc = getaddrinfo(setting.Host.c_str(), setting.Service.c_str(), &hints, &list);
    if (rc == 0) {
        TakeAddresses(list, found);
        freeaddrinfo(list);
        return "";
    }
    if (rc != EAI_NONAME)
        return LookupError(rc, errno);
    hints.ai_flags = AI_NUMERICSERV;
    int answer[2];
    if (pipe2(answer, O_CLOEXEC) != 0)
        return PosixCallError("pipe");
    pid_t door = getpid();
    pid_t pid = fork();
    if (pid == 0)
        LookupChild(setting, hints, answer[1], door);
    close(answer[1]);
    if (pid < 0) {
        close(answer[0]);
        return PosixCallError("fork");
    }
    std::string bytes;
    std::string reason;
    for (;;) {
        if (PosixBreakPending())
            break;
        uint64_t now = PosixNowMs();
        if (now >= deadline) {
            reason = "getaddrinfo: no answer within " + FossilLimitText(Fossil.ConnectLimitMs);
            break;
        }
        uint64_t left = deadline - now;
        struct pollfd p {answer[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left < kWaitSliceMs ? left : kWaitSliceMs)) <= 0)
            continue;
        char chunk[4096];
        ssize_t n = read(answer[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.append(chunk, static_cast<size_t>(n));
    }
    close(answer[0]);
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    // A break ends the door here, the lookup's process already gone.
    PosixCheckBreak();
    if (!reason.empty())
        return reason;
    LookupAnswer head;
    if (bytes.size() < sizeof head)
        return "getaddrinfo: no answer";
    std::memcpy(&head, bytes.data(), sizeof head);
    if (head.Rc != 0)
        return LookupError(head.Rc, head.Errno);
    size_t count = static_cast<size_t>(head.Count);
    if (count > kAddressesMax || bytes.size() != sizeof head + count * sizeof(FoundAddress))
        return "getaddrinfo: no answer";
    found->resize(count);
    std::memcpy(found->data(), bytes.data() + sizeof head, count * sizeof(FoundAddress));
    return "";
}

// Connects to the host and port of a tcp: setting, trying each address the
// host has in turn, within the connect limit in all, the name's lookup
// included, so that a host or a resolver that never answers cannot hold the
// node. Returns the reason it failed; empty with *fd the connected socket.
std::string FossilConnect(const LineSetting& setting, int* fd)
{
    uint64_t deadline = PosixNowMs() + static_cast<uint64_t>(Fossil.ConnectLimitMs);
    std::vector<FoundAddress> found;
    std::string reason = FossilLookup(setting, deadline, &found);
    if (!reason.empty())
        return reason;
    reason = "connect: no address";
    for (auto a = found.begin(); a != found.end() && PosixNowMs() < deadline; ++a) {
        int s = socket(a->Family, a->SockType | SOCK_NONBLOCK | SOCK_CLOEXEC, a->Protocol);
        if (s < 0) {
            reason = PosixCallError("socket");
            continue;
        }
        if (connect(s, reinterpret_cast<const struct sockaddr*>(&a->Address), a->Length) == 0)
            reason = "";
        else if (errno == EINPROGRESS || errno == EINTR)
            reason = FossilConnectWait(s, deadline);
        else
            reason = PosixCallError("connect");
        if (reason.empty()) {
            // Keys and echoes are small: each goes out at once.
            int on = 1;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            *fd = s;
            break;
        }
        close(s);
    }
    return reason;
}

// Finds the terminal's cursor position report, ESC [ row ; column R, among
// the caller's bytes not yet read. Returns its start, or npos, with its
// length and column.
size_t FossilFindPositionReport(const std::string& rx, size_t from, size_t* length, int* column)
{
    for (size_t at = rx.find('\x1b', from); at != std::string::npos; at = rx.find('\x1b', at + 1)) {
        size_t i = at + 1;
        if (i >= rx.size() || rx[i++] != '[')
            continue;
        int numbers[2] = {0, 0};
        bool whole = true;
        for (int n = 0; n < 2 && whole; ++n) {
            size_t digits = 0;
            for (; i < rx.size() && rx[i] >= '0' && rx[i] <= '9' && digits < 5; ++i, ++digits)
                numbers[n] = numbers[n] * 10 + (rx[i] - '0');
            char end = n == 0 ? ';' : 'R';
            whole = digits > 0 && i < rx.size() && rx[i] == end;
            ++i;
        }
        if (whole) {
            *length = i - at;
            *column = numbers[1];
            return at;
        }
    }
    return std::string::npos;
}

} // namespace

// Puts back what the driver changed on the line's descriptors, last change
// first. A failure is reported, unless the caller is gone: a hung-up tty has
// no settings left to keep.
void FossilRestore(FossilLine& line)
{
    for (int i = 1; i >= 0; --i) {
        std::string reason = PosixTermGive(line.Saved[i]);
        if (!reason.empty() && !line.Dead)
            PosixReport("COM" + std::to_string(&line - Fossil.Lines + 1) + " not put back: " + reason);
    }
}

// Sets the line up from its setting. Returns the reason when it cannot be
// used; then nothing of it stays changed or open.
std::string FossilAttach(FossilLine& line, const LineSetting& setting)
{
    line.Telnet = setting.Telnet;
    line.Utf8 = setting.Charset == LineCharset::Utf8;
    switch (setting.Kind) {
    case LineKind::Device: {
        int fd = open(setting.Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return PosixCallError("open");
        line.OwnFd = true;
        line.InFd = line.OutFd = fd;
        break;
    }
    case LineKind::Descriptor:
    case LineKind::Telnet:
        line.InFd = line.OutFd = setting.Fd;
        break;
    case LineKind::Stdio:
        line.InFd = 0;
        line.OutFd = 1;
        break;
    case LineKind::Tcp: {
        int fd = -1;
        std::string reason = FossilConnect(setting, &fd);
        if (!reason.empty())
            return reason;
        line.OwnFd = true;
        line.InFd = line.OutFd = fd;
        break;
    }
    }
    int fds[2] = {line.InFd, line.OutFd};
    int count = line.OutFd != line.InFd ? 2 : 1;
    for (int i = 0; i < count; ++i)
        if (fcntl(fds[i], F_GETFL) < 0)
            return PosixCallError("fcntl");
    struct stat st;
    line.Socket = fstat(line.InFd, &st) == 0 && S_ISSOCK(st.st_mode);
    for (int i = 0; i < count; ++i) {
        // An inherited descriptor is shared with the host: its flags are put
        // back at the end. A socket is left alone, since send and recv take
        // the flags, and is no terminal.
        std::string reason;
        if (line.Socket)
            line.Saved[i].Fd = fds[i];
        else
            reason = PosixTermTake(line.Saved[i], fds[i], PosixTermMode::Line, !line.OwnFd, true);
        // A device path must name a tty; a descriptor may be anything.
        if (reason.empty() && !line.Socket && !line.Saved[i].IsTerminal && setting.Kind == LineKind::Device)
            reason = PosixCallError("tcgetattr");
        if (!reason.empty()) {
            FossilRestore(line);
            if (line.OwnFd)
                close(line.InFd);
            line.InFd = line.OutFd = -1;
            line.OwnFd = false;
            return reason;
        }
    }
    FossilChooseKind(line);
    // The first telnet party opens the session before any byte of the door.
    if (line.Telnet && setting.Server)
        TelnetOpenSession(line.Filter, line.Tx);
    return "";
}

// Asks the caller's terminal whether it speaks UTF-8 and sets the line's
// output accordingly; no answer within kProbeLimitMs means CP437. The
// position report is taken out of the input; keys typed meanwhile stay
// there for the door.
void FossilProbeCharset(FossilLine& line)
{
    for (const char* c = kProbeAsk; *c; ++c)
        FossilQueue(line, static_cast<uint8_t>(*c));
    uint64_t deadline = PosixNowMs() + kProbeLimitMs;
    int column = 0;
    // The answer may come behind the caller's keys: the line holds more of
    // them meanwhile. Once it holds all it may, nothing more is read, and a
    // wait for more would only spin: no answer, then.
    line.Probing = true;
    for (;;) {
        FossilService(line);
        size_t length = 0;
        size_t at = FossilFindPositionReport(line.Rx, line.RxStart, &length, &column);
        if (at != std::string::npos) {
            line.Rx.erase(at, length);
            break;
        }
        uint64_t now = PosixNowMs();
        if (line.Dead || now >= deadline || line.Rx.size() - line.RxStart >= kRxSearchBytes)
            break;
        uint64_t left = deadline - now;
        // A line that has taken its share of this slice is not ready for
        // more: the wait sleeps to the slice's end instead of spinning.
        uint64_t resumes = FossilTakeResumesAt();
        if (resumes > now && resumes - now < left)
            PosixWait(-1, 0, static_cast<int>(resumes - now));
        else
            PosixWait(line.InFd, POLLIN, static_cast<int>(left < kWaitSliceMs ? left : kWaitSliceMs));
    }
    line.Probing = false;
    for (const char* c = kProbeErase; *c; ++c)
        FossilQueue(line, static_cast<uint8_t>(*c));
    FossilPush(line);
    line.Utf8 = column == kProbeUtf8Column;
}
