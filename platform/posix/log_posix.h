// The run's log line's hook for the platform tests.
#pragma once

// Back to the state of a fresh run: no notes, no line written yet, and the
// system logger at `syslogSocket` (nullptr for the system's own).
void LogReset(const char* syslogSocket = nullptr);
