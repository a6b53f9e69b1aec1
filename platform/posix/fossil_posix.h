// The POSIX FOSSIL driver's hook for the platform tests.
#pragma once

// Forgets every line and the driver setting as if the program had just
// started: puts back what it changed on the lines (nothing is drained),
// closes the devices it opened by path, and reads the environment again at
// the next interrupt-14h call; a tcp: line's connect is bounded by
// `connectLimitMs` (0 for the run's own), and a timing mark counts as late
// after `markLateMs` (-1: learnt from the caller's round trips, as in a run). For tests only.
void FossilReset(int connectLimitMs = 0, int markLateMs = -1);
