// The launcher's log line, on standard error too where nothing else took it.
#include "tools/run_log.h"

#include <cstdlib>

#include "platform/posix/log_line.h"
#include "tools/drop_text.h"
#include "tools/write_whole.h"

namespace {

void WriteStderr(const std::string& text)
{
    WriteWhole(2, "statdoor-run: " + SafeMessage(text) + "\n");
}

} // namespace

void RunLog(const std::string& text, bool warning, RunLogStderr copy)
{
    bool logged = false;
    std::string fault = PosixLogLine("statdoor-run", text, warning, &logged);
    const char* file = std::getenv("STATDOOR_LOG");
    // The sysop who names a log file looks there: standard error, which a
    // host may show the caller, gets nothing.
    if ((file && *file && fault.empty()) || copy == RunLogStderr::Never)
        return;
    if (copy == RunLogStderr::Refusal || !logged)
        WriteStderr(text);
    if (!fault.empty())
        WriteStderr(fault);
}
