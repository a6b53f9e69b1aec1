// The log line to the system logger: the message form, the priority of each
// kind of end, and a logger whose queue is full or who is not there never
// holds the door's end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include "platform/dos.h"
#include "platform/posix/log_posix.h"
#include "platform/posix/posix_internal.h"

namespace {

// A datagram socket bound at a fresh path, standing in for /dev/log.
struct FakeLogger {
    std::string Dir;
    std::string Path;
    int Fd = -1;
};

FakeLogger FakeLoggerOpen()
{
    FakeLogger logger;
    char dir[] = "/tmp/statdoor-syslog-XXXXXX";
    EXPECT_NE(mkdtemp(dir), nullptr);
    logger.Dir = dir;
    logger.Path = logger.Dir + "/log";
    logger.Fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", logger.Path.c_str());
    EXPECT_EQ(bind(logger.Fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
    return logger;
}

void FakeLoggerClose(FakeLogger& logger)
{
    close(logger.Fd);
    unlink(logger.Path.c_str());
    rmdir(logger.Dir.c_str());
}

TEST(SyslogSend, OneMessageInTheLoggersForm)
{
    FakeLogger logger = FakeLoggerOpen();
    ASSERT_TRUE(PosixSyslogSend(logger.Path.c_str(), LOG_WARNING, "statdoor node 1: Return"));
    char buffer[512];
    ssize_t n = recv(logger.Fd, buffer, sizeof buffer, MSG_DONTWAIT);
    ASSERT_GT(n, 0);
    std::string message(buffer, static_cast<size_t>(n));
    // <12> = facility user (1) * 8 + warning (4).
    EXPECT_EQ(message.rfind("<12>", 0), 0u) << message;
    std::string tail = " statdoor[" + std::to_string(getpid()) + "]: statdoor node 1: Return";
    ASSERT_GE(message.size(), tail.size());
    EXPECT_EQ(message.substr(message.size() - tail.size()), tail) << message;
    FakeLoggerClose(logger);
}

// An ordinary end is info, a run-time error a warning, and so is any end
// on whose way the platform found something wrong (a line setting it could
// not use, a log file it could not write).
TEST(SyslogSend, EndLineCarriesThePriorityOfTheEnd)
{
    struct PriorityCase {
        bool Fault;
        const char* Note;    // a platform note; "" for none
        const char* LogFile; // STATDOOR_LOG; "" for unset
        const char* Head;    // <facility user * 8 + severity>
    } const cases[] = {
        {false, "", "", "<14>"},
        {true, "", "", "<12>"},
        {false, "STATDOOR_COM1=fd:x: not a descriptor number", "", "<12>"},
        {false, "", "/nonexistent-statdoor-dir/statdoor.log", "<12>"},
    };
    FakeLogger logger = FakeLoggerOpen();
    for (const PriorityCase& c : cases) {
        LogReset(logger.Path.c_str());
        if (*c.LogFile)
            setenv("STATDOOR_LOG", c.LogFile, 1);
        else
            unsetenv("STATDOOR_LOG");
        if (*c.Note)
            PosixLogNote(c.Note);
        DosLogEnd("statdoor node 1: end", c.Fault);
        char buffer[512];
        ssize_t n = recv(logger.Fd, buffer, sizeof buffer, MSG_DONTWAIT);
        ASSERT_GT(n, 0) << c.Head << " " << c.Note << c.LogFile;
        std::string message(buffer, static_cast<size_t>(n));
        EXPECT_EQ(message.rfind(c.Head, 0), 0u) << message;
    }
    unsetenv("STATDOOR_LOG");
    LogReset();
    FakeLoggerClose(logger);
}

TEST(SyslogSend, StuckLoggerDoesNotHoldTheEnd)
{
    FakeLogger logger = FakeLoggerOpen();
    // Nobody reads: after the queue fills, a send must come back refused
    // at once instead of waiting for the logger.
    bool refused = false;
    for (int i = 0; i < 100000 && !refused; ++i)
        refused = !PosixSyslogSend(logger.Path.c_str(), LOG_INFO, std::string(200, 'x'));
    EXPECT_TRUE(refused);
    FakeLoggerClose(logger);
}

TEST(SyslogSend, NoLoggerIsNoFault)
{
    EXPECT_FALSE(PosixSyslogSend("/tmp/statdoor-no-such-logger/log", LOG_INFO, "x"));
}

} // namespace
