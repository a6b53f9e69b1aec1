// The launcher's log line, on standard error too where nothing else took it.
#include "tools/run_log.h"

#include "platform/posix/log_line.h"
#include "tools/drop_text.h"
#include "tools/write_whole.h"

namespace {

void WriteStderr(const std::string& text)
{
    WriteWhole(2, "statdoor-run: " + SafeMessage(text) + "\n");
}

} // namespace

void RunLog(const std::string& text, bool warning, bool toStderr)
{
    bool logged = false;
    std::string fault = PosixLogLine("statdoor-run", text, warning, &logged);
    if (!toStderr)
        return;
    if (!logged)
        WriteStderr(text);
    if (!fault.empty())
        WriteStderr(fault);
}
