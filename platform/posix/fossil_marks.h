// The timing marks of a telnet line: when the door asks its caller's telnet
// for one, when an unanswered one holds the next frame and for how long, and
// when it counts as late. Plain rules over one record, with the time passed
// in, so that the platform tests run them on a clock of their own. The
// driver (fossil_pacing.cpp) asks them at the door's delay and at a frame's
// start; it sends the marks and hears the answers.
//
// The rules:
// - The first mark goes before anything else on the line, so that a caller
//   whose telnet answers marks shows it within a round trip, however slowly
//   it reads what follows; after that a mark goes at the door's delay about
//   once a second, or sooner once a KiB went out since the last.
// - A mark counts as late once it is unanswered for longer than the round
//   trips this call has shown allow (smoothed round trip and its variance,
//   as TCP's retransmission time-out: RFC 6298), 500 ms before the first
//   answer, never under kMarkLateFloorMs nor over kMarkLateCeilingMs. A round
//   trip counts where the caller was keeping up: the mark before it was
//   answered in time and not much went before it, so that the time a slow
//   caller spends reading is not taken for the network's.
// - A late mark holds the next frame until it is answered, at most
//   kMarkGraceMs and the time a 2400 bit/s caller takes to read what went
//   before it that no earlier hold allowed for (30 s at most).
// - A caller whose telnet has answered no mark since the call began is held
//   no longer than kMarkFindMs after the first mark: it does not speak timing
//   marks (a raw bridge, a minimal client), and from then on the kernel's
//   queue paces it as any other line. One that has answered before and now
//   answers late is reading slowly: it is held.
// - A mark given up unanswered is followed by another once its hold is over,
//   each further apart while none is answered (up to 16 s apart).
// - Once a Return has come nothing holds any more: the call is ending.
#pragma once

#include <cstdint>

constexpr int kMarkLateStartMs = 500;          // late before the call has shown a round trip
constexpr int kMarkLateFloorMs = 100;          // never sooner: two passes of the prompt
constexpr int kMarkLateCeilingMs = 2000;       // never later: a caller this far away is slow
constexpr int kMarkLateSlackMs = 50;           // at least this over the smoothed round trip
constexpr uint64_t kMarkEveryMs = 1000;        // a mark is asked about this often,
constexpr uint64_t kMarkEveryBytes = 1024;     // or once this much went out since the last
constexpr uint64_t kMarkGraceMs = 2000;        // a late mark holds at least this long,
constexpr uint64_t kMarkSlowestBytesPerSecond = 240; // and as long as a 2400 bit/s caller reads what is before it,
constexpr uint64_t kMarkHoldMostMs = 30000;    // but never longer: well inside the drain loop's stall limit
constexpr uint64_t kMarkFindMs = 2000;         // a caller that never answered is held this long after the first mark at most
constexpr unsigned kMarkBackOffMost = 4;       // marks given up in a row space the next up to 2^4 times
constexpr uint64_t kMarkSampleBytes = 2048;    // a round trip counts only with at most this much before its mark

// One line's timing marks.
struct MarkPacing {
    bool Asked = false;          // a mark is on its way, unanswered
    bool EverAsked = false;      // a mark has been asked in this call
    bool EverAnswered = false;   // the caller's telnet has answered one
    bool KeyCame = false;        // a Return came: nothing holds any more
    bool LastOnTime = true;      // the last mark answered was answered before it was late
    bool LateFixed = false;      // LateMs stays as set (the platform tests)
    unsigned Missed = 0;         // marks given up unanswered since the last answer
    uint64_t FirstAskedAtMs = 0; // when the call's first mark was asked
    uint64_t AskedAtMs = 0;      // when the last was asked
    uint64_t LateAtMs = 0;       // the unanswered mark holds from then,
    uint64_t HoldUntilMs = 0;    // until then at most
    uint64_t WireAt = 0;         // wire bytes up to the end of the last mark asked
    uint64_t ReadTo = 0;         // wire bytes the caller had read by the last answer
    uint64_t AllowedTo = 0;      // wire bytes whose reading time a hold has allowed for already
    int LateMs = kMarkLateStartMs; // how long a mark may go unanswered before it is late
    int SmoothedMs = -1;         // the smoothed round trip; -1 = no round trip counted yet
    int VarianceMs = 0;          // its mean deviation
};

// A fresh record; `lateMs` >= 0 fixes the time a mark counts as late (the
// platform tests), -1 learns it from the caller's round trips.
MarkPacing MarkStart(int lateMs);

// Whether a mark is due at the door's delay, with `wireSent` wire bytes
// handed to the line so far (sent or waiting). An unanswered mark whose
// hold is over and whose spacing has passed is given up here.
bool MarkDue(MarkPacing& marks, uint64_t nowMs, uint64_t wireSent);

// A mark was asked at `nowMs`; the line's wire bytes up to its end are `wireAt`.
void MarkAsk(MarkPacing& marks, uint64_t nowMs, uint64_t wireAt);

// The caller's telnet answered (WILL or WONT TIMING-MARK, one or more in a
// read), heard at `heardAtMs`. An answer with no mark on its way is dropped.
void MarkAnswered(MarkPacing& marks, uint64_t heardAtMs);

// Whether the unanswered mark holds the next frame at `nowMs`.
bool MarkHolds(const MarkPacing& marks, uint64_t nowMs);
