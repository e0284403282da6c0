/*
 * Drives TransferWatch with made-up time points, so limits of seconds or minutes are tested
 * without waiting. Most rules sit in one table: each case pairs limits with steps, and Apply turns
 * a step into one call on the watch whose verdict is compared. The later tests pin the wait until
 * the next check, the verdict texts and, in builds with thread checks, the abort when another
 * thread uses the watch.
 */
#include "http/TransferWatch.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/CThreadChecker.h"

namespace {

using Ms = std::chrono::milliseconds;
using V = TransferVerdict;
using Clock = TransferWatch::Clock;

// The pretended clock: milliseconds after an arbitrary start.
const Clock::time_point kStart = Clock::time_point{} + std::chrono::hours(1);
Clock::time_point At(int64_t ms) { return kStart + Ms(ms); }

// Filled by position, so a step that expects another verdict has to spell out n first, as in
// {Check, 3000, 0, TimedOut}. A step giving only kind and time expects GoOn.
struct Step {
    enum Kind { Answer, AnswerWithLength, Data, Check, Steady } kind;
    int64_t at;          // ms after the start
    uint64_t n = 0;      // Data: bytes; AnswerWithLength: Content-Length; Steady: bytes per tick
    V expect = V::GoOn;  // Steady: every tick must give it
    int64_t every = 0;   // Steady: one tick of n bytes every `every` ms ...
    int64_t until = 0;   // ... until this time
};

// A total or floor left at 0 switches that rule off: the cases without a total run far past any
// deadline, and one byte a minute passes when no floor is set. Sizes are unbounded unless maxBytes
// is given.
TransferLimits Limits(int64_t answer, int64_t stall, int64_t total = 0, uint32_t floor = 0,
                      int64_t window = 0, uint64_t maxBytes = UINT64_MAX) {
    TransferLimits l;
    l.answer = Ms(answer);
    l.stall = Ms(stall);
    l.total = Ms(total);
    l.floorBytesPerSecond = floor;
    l.floorWindow = Ms(window);
    l.maxBytes = maxBytes;
    return l;
}

// Makes exactly one call on the watch. Data and Steady are the same call here; the repetition of
// Steady is done by the loop in the test, which passes each tick's time as at.
V Apply(TransferWatch& w, const Step& s, int64_t at) {
    switch (s.kind) {
        case Step::Answer:
            return w.Answered(At(at), nullptr);
        case Step::AnswerWithLength:
            // The length goes in by pointer, so that null can mean an answer without
            // Content-Length, while 0 would be a declared length.
            return w.Answered(At(at), &s.n);
        case Step::Data:
        case Step::Steady:
            return w.Received(At(at), s.n);
        case Step::Check:
            break;
    }
    return w.Check(At(at));
}

}  // namespace

TEST(TransferWatch, RulesOnAPretendedClock) {
    // The channel's product figures: 3 s for the answer, 60 s receive time-out, 1 KiB/s over
    // 30 s, and a 10 s total for a small file.
    const TransferLimits answerOnly = Limits(3000, 60000);
    // 1024 bytes/s over 30 s asks for 30720 bytes per window, hence the cases with 30719 (too
    // slow) and 30720 (enough). A late check stretches the demand: at 45 s it is 45 * 1024 =
    // 46080, so 40000 bytes fail although they would have met a 30 s window.
    const TransferLimits floor = Limits(3000, 60000, 0, 1024, 30000);
    struct Case {
        const char* name;
        TransferLimits limits;
        std::vector<Step> steps;
    } cases[] = {
        {"answer just in time", answerOnly, {{Step::Check, 2999}, {Step::Answer, 2999}}},
        {"no answer", answerOnly, {{Step::Check, 2999}, {Step::Check, 3000, 0, V::TimedOut}}},
        {"headers that come late are a time-out",
         answerOnly,
         {{Step::Answer, 3000, 0, V::TimedOut}}},
        {"the answer time does not bound a slow body",
         answerOnly,
         {{Step::Answer, 100},
          {Step::Data, 5000, 1},
          {Step::Data, 64999, 1},
          {Step::Check, 124998},
          {Step::Check, 124999, 0, V::Stalled}}},
        {"every byte restarts the receive time-out",
         answerOnly,
         {{Step::Answer, 0},
          {Step::Steady, 59000, 1, V::GoOn, 59000, 59000 * 100},
          {Step::Check, 59000 * 101 - 1}}},
        {"an empty read is no data",
         answerOnly,
         {{Step::Answer, 0}, {Step::Data, 59999, 0}, {Step::Check, 60000, 0, V::Stalled}}},
        {"total deadline before the answer",
         Limits(3000, 60000, 2000),
         {{Step::Check, 1999}, {Step::Answer, 2000, 0, V::TimedOut}}},
        {"total deadline on a flowing body",
         Limits(3000, 60000, 10000),
         {{Step::Answer, 100},
          {Step::Steady, 200, 1000, V::GoOn, 100, 9999},
          {Step::Data, 10000, 1000, V::TimedOut}}},
        {"trickle above zero under the floor",
         floor,
         {{Step::Answer, 0},
          {Step::Steady, 1000, 1, V::GoOn, 1000, 29000},
          {Step::Data, 30000, 1, V::TooSlow}}},
        {"nothing at all under the floor",
         floor,
         {{Step::Answer, 0}, {Step::Check, 29999}, {Step::Check, 30000, 0, V::TooSlow}}},
        {"one byte short of the floor",
         floor,
         {{Step::Answer, 0}, {Step::Data, 29000, 30719}, {Step::Check, 30000, 0, V::TooSlow}}},
        {"exactly the floor, window after window",
         floor,
         {{Step::Answer, 0},
          {Step::Data, 29000, 30720},
          {Step::Check, 30000},
          {Step::Data, 59999, 30720},
          {Step::Check, 60000},
          {Step::Check, 90000, 0, V::TooSlow}}},
        {"a window checked late asks for its whole length",
         floor,
         {{Step::Answer, 0}, {Step::Data, 1000, 40000}, {Step::Check, 45000, 0, V::TooSlow}}},
        {"a burst at the end of a window",
         floor,
         {{Step::Answer, 0}, {Step::Data, 29999, 1 << 20}, {Step::Check, 30000}}},
        {"a slow steady mirror of 20 KB/s",
         floor,
         {{Step::Answer, 50}, {Step::Steady, 100, 2000, V::GoOn, 100, 600000}}},
        {"the floor counts from the answer",
         floor,
         {{Step::Answer, 2500}, {Step::Data, 32000, 30720}, {Step::Check, 32500}}},
        {"declared length at the cap",
         Limits(3000, 60000, 0, 0, 0, 100),
         {{Step::AnswerWithLength, 10, 100}, {Step::Data, 20, 100}}},
        {"declared length above the cap",
         Limits(3000, 60000, 0, 0, 0, 100),
         {{Step::AnswerWithLength, 10, 101, V::TooLarge}}},
        {"body running past the cap",
         Limits(3000, 60000, 0, 0, 0, 100),
         {{Step::AnswerWithLength, 10, 12},
          {Step::Data, 20, 60},
          {Step::Data, 30, 40},
          {Step::Data, 40, 1, V::TooLarge}}},
        {"a body without length is capped too",
         Limits(3000, 60000, 0, 0, 0, 100),
         {{Step::Answer, 10}, {Step::Data, 20, UINT64_MAX, V::TooLarge}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own watch, since received bytes, the last data time and the floor
        // window carry over from step to step.
        TransferWatch watch(c.limits, kStart);
        for (const Step& s : c.steps) {
            if (s.kind != Step::Steady) {
                SCOPED_TRACE("at " + std::to_string(s.at));
                EXPECT_EQ(s.expect, Apply(watch, s, s.at));
                continue;
            }
            // until is included when a tick falls on it. Each Steady step must set every above 0,
            // or this loop would not end.
            for (int64_t t = s.at; t <= s.until; t += s.every) {
                V v = Apply(watch, s, t);
                // Stops at the first wrong tick: the 20 KB/s case has 6000 of them, and one broken
                // rule would otherwise flood the log.
                if (v != s.expect) {
                    ADD_FAILURE() << "tick at " << t << ": " << TransferVerdictText(v);
                    break;
                }
            }
        }
    }
}

// The wait is the nearest deadline minus the given time. Before the answer that is the answer
// limit; afterwards the stall limit, the end of the floor window and the total compete.
TEST(TransferWatch, NextCheckIsTheEarliestRuleDue) {
    TransferWatch watch(Limits(3000, 60000, 100000, 1024, 30000), kStart);
    EXPECT_EQ(Ms(3000), watch.UntilNextCheck(At(0)));
    EXPECT_EQ(Ms(1000), watch.UntilNextCheck(At(2000)));
    EXPECT_EQ(Ms(0), watch.UntilNextCheck(At(5000)));  // overdue: never negative
    // This time lies before the 5000 just asked about, so the overdue query above must not have
    // recorded a time-out or moved the watch on.
    ASSERT_EQ(V::GoOn, watch.Answered(At(1000), nullptr));
    EXPECT_EQ(Ms(30000), watch.UntilNextCheck(At(1000)));  // the floor window
    ASSERT_EQ(V::GoOn, watch.Received(At(30000), 40000));
    // The window from 1000 to 31000 needs 30720 bytes and got 40000, so it passes and the next one
    // runs to 61000.
    ASSERT_EQ(V::GoOn, watch.Check(At(31000)));  // the window closes, a new one starts
    EXPECT_EQ(Ms(30000), watch.UntilNextCheck(At(31000)));
    // 61000 - 55000 = 6000; the stall limit (30000 + 60000 = 90000) and the total (100000) are
    // both later.
    EXPECT_EQ(Ms(6000), watch.UntilNextCheck(At(55000)));

    TransferWatch total(Limits(3000, 60000, 20000), kStart);
    ASSERT_EQ(V::GoOn, total.Answered(At(1000), nullptr));
    // The total counts from the start, not from the answer: 20000 - 5000 = 15000, ahead of the
    // stall limit at 61000.
    EXPECT_EQ(Ms(15000), total.UntilNextCheck(At(5000)));  // the total deadline

    TransferWatch noFloor(Limits(3000, 60000), kStart);
    ASSERT_EQ(V::GoOn, noFloor.Answered(At(100), nullptr));
    ASSERT_EQ(V::GoOn, noFloor.Received(At(500), 10));
    EXPECT_EQ(Ms(60000), noFloor.UntilNextCheck(At(500)));  // the receive time-out
    EXPECT_EQ(10u, noFloor.ReceivedBytes());
}

TEST(TransferWatch, VerdictTexts) {
    EXPECT_STREQ("go on", TransferVerdictText(V::GoOn));
    EXPECT_STREQ("time-out", TransferVerdictText(V::TimedOut));
    EXPECT_STREQ("stalled", TransferVerdictText(V::Stalled));
    EXPECT_STREQ("too slow", TransferVerdictText(V::TooSlow));
    EXPECT_STREQ("too large", TransferVerdictText(V::TooLarge));
}

#if UPDATER_THREAD_CHECKS
// A watch belongs to the thread of its transfer: a rule asked elsewhere is a fault.
TEST(TransferWatch, AnotherThreadIsCaught) {
    // The threadsafe style runs the test again in a fresh process instead of going on in a forked
    // copy, which matters because the checked statements start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TransferWatch watch(Limits(3000, 60000), At(0));
    EXPECT_EQ(V::GoOn, watch.Check(At(10)));
    // The abort on the inner thread ends the whole child process, which is what EXPECT_DEATH looks
    // for. The watch in this process is not touched, so the second check can use it again.
    EXPECT_DEATH(std::thread([&] { (void)watch.Received(At(20), 1); }).join(),
                 "m_threadChecker: called on a thread it does not belong to");
    EXPECT_DEATH(std::thread([&] { (void)watch.UntilNextCheck(At(20)); }).join(),
                 "m_threadChecker: called on a thread it does not belong to");
}
#endif
