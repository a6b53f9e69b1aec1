// The timing marks' rules: when one is due, how long one holds, when one is
// late. The rules are written out in fossil_marks.h.
#include "platform/posix/fossil_marks.h"

namespace {

// The spacing of marks: kMarkEveryMs, doubled for each mark given up since
// the last answer.
uint64_t MarkSpacingMs(const MarkPacing& marks)
{
    unsigned shift = marks.Missed < kMarkBackOffMost ? marks.Missed : kMarkBackOffMost;
    return kMarkEveryMs << shift;
}

// A round trip of `sampleMs` counted into the time a mark is late (RFC 6298).
void MarkRoundTrip(MarkPacing& marks, int sampleMs)
{
    if (marks.SmoothedMs < 0) {
        marks.SmoothedMs = sampleMs;
        marks.VarianceMs = sampleMs / 2;
    } else {
        int deviation = marks.SmoothedMs > sampleMs ? marks.SmoothedMs - sampleMs : sampleMs - marks.SmoothedMs;
        marks.VarianceMs = (3 * marks.VarianceMs + deviation) / 4;
        marks.SmoothedMs = (7 * marks.SmoothedMs + sampleMs) / 8;
    }
    int slack = 4 * marks.VarianceMs > kMarkLateSlackMs ? 4 * marks.VarianceMs : kMarkLateSlackMs;
    int late = marks.SmoothedMs + slack;
    marks.LateMs = late < kMarkLateFloorMs ? kMarkLateFloorMs : late > kMarkLateCeilingMs ? kMarkLateCeilingMs : late;
}

} // namespace

MarkPacing MarkStart(int lateMs)
{
    MarkPacing marks;
    if (lateMs >= 0) {
        marks.LateMs = lateMs;
        marks.LateFixed = true;
    }
    return marks;
}

bool MarkDue(MarkPacing& marks, uint64_t nowMs, uint64_t wireSent)
{
    if (marks.KeyCame)
        return false;
    if (!marks.EverAsked)
        return true;
    if (marks.Asked) {
        if (nowMs < marks.HoldUntilMs || nowMs - marks.AskedAtMs < MarkSpacingMs(marks))
            return false;
        // Given up: its hold allowed for the reading of what went before it.
        marks.Asked = false;
        marks.LastOnTime = false;
        ++marks.Missed;
        if (marks.AllowedTo < marks.WireAt)
            marks.AllowedTo = marks.WireAt;
        return true;
    }
    return nowMs - marks.AskedAtMs >= MarkSpacingMs(marks) || wireSent - marks.WireAt >= kMarkEveryBytes;
}

void MarkAsk(MarkPacing& marks, uint64_t nowMs, uint64_t wireAt)
{
    if (!marks.EverAsked) {
        marks.EverAsked = true;
        marks.FirstAskedAtMs = nowMs;
    }
    marks.Asked = true;
    marks.AskedAtMs = nowMs;
    marks.LateAtMs = nowMs + static_cast<uint64_t>(marks.LateMs);
    marks.WireAt = wireAt;
    uint64_t from = marks.ReadTo > marks.AllowedTo ? marks.ReadTo : marks.AllowedTo;
    uint64_t unread = wireAt > from ? wireAt - from : 0;
    uint64_t hold = kMarkGraceMs + unread * 1000 / kMarkSlowestBytesPerSecond;
    marks.HoldUntilMs = nowMs + (hold < kMarkHoldMostMs ? hold : kMarkHoldMostMs);
    // A caller that has answered nothing yet is held only while it may
    // still turn out to answer.
    if (!marks.EverAnswered && marks.HoldUntilMs > marks.FirstAskedAtMs + kMarkFindMs)
        marks.HoldUntilMs = marks.FirstAskedAtMs + kMarkFindMs;
}

void MarkAnswered(MarkPacing& marks, uint64_t heardAtMs)
{
    if (!marks.Asked)
        return;
    bool onTime = heardAtMs < marks.LateAtMs;
    bool keptUp = (!marks.EverAnswered || marks.LastOnTime) && marks.WireAt - marks.ReadTo <= kMarkSampleBytes;
    if (keptUp && !marks.LateFixed) {
        uint64_t sample = heardAtMs > marks.AskedAtMs ? heardAtMs - marks.AskedAtMs : 0;
        MarkRoundTrip(marks, static_cast<int>(sample < kMarkHoldMostMs ? sample : kMarkHoldMostMs));
    }
    marks.Asked = false;
    marks.EverAnswered = true;
    marks.LastOnTime = onTime;
    marks.Missed = 0;
    marks.ReadTo = marks.WireAt;
}

bool MarkHolds(const MarkPacing& marks, uint64_t nowMs)
{
    return marks.Asked && !marks.KeyCame && nowMs >= marks.LateAtMs && nowMs < marks.HoldUntilMs;
}
