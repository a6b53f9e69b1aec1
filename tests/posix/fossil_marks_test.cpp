// The timing marks' rules on a clock of the test's own: the door's prompt
// played pass by pass against callers whose telnet answers at once, late,
// never, or stops; their answers go through the telnet filter as bytes.
// Every call ends with a Return, pressed at one of several moments.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/fossil_marks.h"
#include "platform/posix/telnet_filter.h"

namespace {

constexpr uint64_t kPassDelayMs = 50;     // the prompt's delay after each frame
constexpr uint64_t kFrameBytes = 38;      // one frame of the sweeping highlight
constexpr uint64_t kScreenBytes = 2711;   // the first screen
constexpr uint64_t kFinalBytes = 6;       // the final colour
constexpr uint64_t kEndWithinMs = kPassDelayMs + 50; // one pass and 50 ms
const std::string kWill = "\xFF\xFB\x06";
const std::string kWont = "\xFF\xFC\x06";
constexpr uint64_t kNever = UINT64_MAX;

// What the caller's side does.
struct Caller {
    const char* name;
    uint64_t bytesPerSecond = 0;  // how fast its program reads; 0 = at once
    uint64_t answerAfterMs = 0;   // its answer leaves this long after it read the mark (and the way back)
    int answers = -1;             // answers this many marks, then none; -1 = all
    std::string answer = kWill;   // WILL or WONT TIMING-MARK
    bool answersFirst = false;    // sends WILL TIMING-MARK before any mark reached it
};

// One call played out.
struct Played {
    uint64_t endMs = 0;              // when the final colour went
    uint64_t unread = 0;             // wire bytes the caller had not read by then
    std::vector<uint64_t> frameAtMs; // when each frame went
    int marks = 0;                   // marks asked
    std::vector<uint64_t> markAtMs;  // when each mark was asked
    int lateMs = 0;                  // when a mark was late by the end
    bool heldAfterReturn = false;    // a frame start was held with the Return already there
};

// The door's prompt on a telnet line, as the driver plays the rules: the
// first mark before the screen, a mark considered at each delay once a
// frame is waiting, a frame's start held while MarkHolds says so, the
// answers heard as they arrive. `returnAtMs` is when the caller's Return
// reaches the door.
Played Play(const Caller& c, uint64_t returnAtMs, uint64_t untilMs = 30000)
{
    Played p;
    MarkPacing marks = MarkStart(-1);
    TelnetFilter filter;
    uint64_t wire = 0;                       // wire bytes sent so far
    std::vector<uint64_t> markEnds;          // wire position of each mark's end
    std::vector<uint64_t> answerAt;          // when each of the caller's answers reaches the door
    size_t nextAnswer = 0;
    int answered = 0;
    double readTo = 0;                       // the caller's program's place on the wire
    size_t nextMarkToRead = 0;
    uint64_t now = 0;
    bool returnCame = false;

    auto ask = [&] {
        wire += kTelnetMarkAskBytes;
        markEnds.push_back(wire);
        MarkAsk(marks, now, wire);
        ++p.marks;
        p.markAtMs.push_back(now);
    };
    // One millisecond of the caller and of the door's look at the line.
    auto tick = [&] {
        ++now;
        readTo = c.bytesPerSecond == 0 ? static_cast<double>(wire)
                                       : std::min(static_cast<double>(wire),
                                                  readTo + static_cast<double>(c.bytesPerSecond) / 1000.0);
        while (nextMarkToRead < markEnds.size() && readTo >= static_cast<double>(markEnds[nextMarkToRead])) {
            ++nextMarkToRead;
            if (c.answers < 0 || answered < c.answers) {
                ++answered;
                answerAt.push_back(c.answerAfterMs == kNever ? kNever : now + c.answerAfterMs);
            }
        }
        while (nextAnswer < answerAt.size() && answerAt[nextAnswer] <= now) {
            std::string data, reply;
            TelnetFilterInput(filter, reinterpret_cast<const uint8_t*>(c.answer.data()), c.answer.size(), data,
                              reply);
            ++nextAnswer;
        }
        if (now >= returnAtMs && !returnCame) {
            returnCame = true;
            marks.KeyCame = true;
        }
        if (filter.MarkAnswers > 0) {
            MarkAnswered(marks, now);
            filter.MarkAnswers = 0;
        }
    };

    if (c.answersFirst) {
        std::string data, reply;
        TelnetFilterInput(filter, reinterpret_cast<const uint8_t*>(kWill.data()), kWill.size(), data, reply);
    }
    ask(); // the line's first mark
    wire += kScreenBytes;
    bool done = false;
    while (now < untilMs) {
        done = returnCame;
        // The frame's start: held while the unanswered mark holds it.
        while (MarkHolds(marks, now)) {
            if (returnCame)
                p.heldAfterReturn = true;
            tick();
        }
        wire += kFrameBytes;
        p.frameAtMs.push_back(now);
        if (MarkDue(marks, now, wire))
            ask();
        for (uint64_t i = 0; i < kPassDelayMs; ++i)
            tick();
        if (done)
            break;
    }
    wire += kFinalBytes;
    p.endMs = now;
    p.unread = wire - static_cast<uint64_t>(readTo);
    p.lateMs = marks.LateMs;
    return p;
}

int FramesBetween(const Played& p, uint64_t fromMs, uint64_t toMs)
{
    int n = 0;
    for (uint64_t at : p.frameAtMs)
        n += at >= fromMs && at < toMs;
    return n;
}

const Caller kCallers[] = {
    {"answers at once"},
    {"answers with WONT", 0, 0, -1, kWont},
    {"answers 300 ms late (a satellite link)", 0, 300},
    {"answers 8 s late", 0, 8000},
    {"never answers", 0, kNever},
    {"answered the first two, then stops", 0, 0, 2},
    {"answered the first, then stops", 0, 0, 1},
    {"answers before being asked, then never", 0, kNever, -1, kWill, true},
    {"answers before being asked, then at once", 0, 0, -1, kWill, true},
    {"reads at 240 bytes a second and answers", 240},
    {"reads at 2400 bytes a second and answers", 2400},
    {"reads at 240 bytes a second, stops answering after the screen", 240, 0, 2},
};

TEST(TimingMarks, ReturnEndsTheCallWithinOnePassWhateverTheCallersTelnetDoes)
{
    // Before the first mark is late, while it holds, after its hold, and
    // while later marks hold.
    const uint64_t returns[] = {300, 1000, 1500, 3000, 5000, 10000, 12000, 17000};
    for (const Caller& c : kCallers) {
        for (uint64_t r : returns) {
            SCOPED_TRACE(std::string(c.name) + ", Return at " + std::to_string(r) + " ms");
            Played p = Play(c, r);
            EXPECT_GE(p.endMs, r);
            EXPECT_LE(p.endMs - r, kEndWithinMs);
            EXPECT_FALSE(p.heldAfterReturn) << "a frame waited with the Return there";
        }
    }
}

TEST(TimingMarks, SlowReadersThatAnswerHaveLittleUnreadAtTheEnd)
{
    for (const Caller& c : kCallers) {
        if (c.bytesPerSecond == 0 || c.answers >= 0)
            continue;
        for (uint64_t r : {3000, 5000, 10000, 17000, 25000}) {
            SCOPED_TRACE(std::string(c.name) + ", Return at " + std::to_string(r) + " ms");
            Played p = Play(c, r);
            // The first screen is the one thing sent without waiting for the caller.
            uint64_t limit = r < 12000 && c.bytesPerSecond == 240 ? kScreenBytes + 1024 : 1024;
            EXPECT_LE(p.unread, limit);
        }
    }
}

// The hold follows what went before its mark: a caller reading at 240 bytes
// a second gets no frame until it has read the first screen, which takes
// far longer than the hold's least.
TEST(TimingMarks, HoldLastsAsLongAsTheSlowestCallerReadsWhatWentBeforeTheMark)
{
    Played p = Play({"reads at 240 bytes a second and answers", 240}, 20000);
    uint64_t screenReadMs = (kScreenBytes + 4 * kFrameBytes) * 1000 / 240;
    ASSERT_GT(screenReadMs, kMarkGraceMs + 5000);
    EXPECT_EQ(FramesBetween(p, 1000, screenReadMs - 500), 0);
    EXPECT_GT(FramesBetween(p, screenReadMs, 20000), 0);
}

// A caller whose telnet never answers is held while it may still turn out to
// answer, then the prompt runs at its own pace, and it is still asked now
// and then.
TEST(TimingMarks, CallerThatNeverAnswersRunsAtFullPaceFromTwoSeconds)
{
    for (const Caller& c : kCallers) {
        // One whose first answer came unasked looks like one that answered
        // and then stopped: held as slow.
        if (c.answerAfterMs != kNever || c.answersFirst)
            continue;
        SCOPED_TRACE(c.name);
        Played p = Play(c, 20000);
        EXPECT_GE(FramesBetween(p, kMarkFindMs + kPassDelayMs, 20000), 18 * 17);
        EXPECT_GE(p.marks, 4) << "asked once and never again";
        EXPECT_LE(p.marks, 10) << "a caller that does not answer is asked ever more seldom";
    }
}

// Round trips set when a mark is late: a caller 300 ms away keeps the pace
// of one next door, and one next door that stalls is held within a pass or two.
TEST(TimingMarks, LateFollowsTheRoundTripsTheCallShows)
{
    Played far = Play({"answers 300 ms late", 0, 300}, 20000);
    EXPECT_GE(far.lateMs, 300);
    EXPECT_GE(FramesBetween(far, 2000, 20000), 18 * 18);

    Played stalls = Play({"answers four marks at once, then stops", 0, 0, 4}, 20000);
    EXPECT_EQ(stalls.lateMs, kMarkLateFloorMs);
    ASSERT_GE(stalls.markAtMs.size(), 5u);
    uint64_t unanswered = stalls.markAtMs[4];
    EXPECT_LE(FramesBetween(stalls, unanswered + 1, unanswered + 1000), 3) << "a stalled caller went unnoticed";
    EXPECT_GE(FramesBetween(stalls, unanswered + 1, unanswered + 1000), 1);
}

} // namespace
