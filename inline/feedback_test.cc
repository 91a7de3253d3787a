// The request gate and pacing on the loop's clock, and the watch of an inserted suggestion.
#include "inline/feedback.h"

#include <gtest/gtest.h>

#include "inline/test_fixture.h"

namespace inline_ {
namespace {

using shell::Json;

// A runtime that requests `key` whenever both the gate and the pacing allow it.
struct Requester {
  InlineFeedbackState s;
  // The request is begun and noted only when gate and pacing both agree. `key` must be the gate's
  // current context, since gate_begin_request starts whatever is current and the check fails if
  // that differs.
  bool try_request(const std::string& key, std::uint64_t now) {
    if (!gate_may_request(s.gate, now) || !feedback_may_request(s.pacing, key, now)) return false;
    EXPECT_EQ(gate_begin_request(s.gate), key);
    feedback_note_shown(s.pacing, key, now);
    return true;
  }
  // The first instant at or after `from` at which `key` may be requested (a new context given
  // to the gate, as the loop does on every tick).
  std::uint64_t next_request(const std::string& key, std::uint64_t from) {
    // The scan moves in 100 ms steps, so an expected instant must lie a whole number of steps
    // after `from`, and waits longer than 1,000,000 ms go unseen.
    for (std::uint64_t t = from; t < from + 1'000'000; t += 100) {
      gate_set_current(s.gate, key);
      if (try_request(key, t)) return t;
    }
    // Zero stands for no allowed instant in the scanned span, so callers start above 0.
    return 0;
  }
};

TEST(RequestFeedbackTest, FailuresBackOffTwoFourEightThenBlockTheContextForFiveMinutes) {
  Requester r;
  gate_set_current(r.s.gate, "a");
  ASSERT_TRUE(r.try_request("a", 10'000));
  std::uint64_t t = 10'000;
  // Each failure is recorded at the instant of the latest request: after 10,000 the retry opens at
  // 12,000, then at 16,000, then at 24,000. A failure thus also lifts the thirty-second wait of a
  // repeated context.
  for (std::uint64_t wait : {2'000u, 4'000u, 8'000u}) {
    record_inline_feedback(r.s.pacing, r.s.gate, "a", "offline", t);
    EXPECT_FALSE(gate_may_request(r.s.gate, t + wait - 100));
    std::uint64_t next = r.next_request("a", t + 100);
    EXPECT_EQ(next, t + wait);
    t = next;
  }
  // A missing code counts as a failure just as "offline" does; the step returns to 0 and the
  // context stays blocked from 24,000 until 324,000.
  record_inline_feedback(r.s.pacing, r.s.gate, "a", std::nullopt, t);  // the fourth
  EXPECT_EQ(r.s.gate.backoff_step, 0u);
  EXPECT_EQ(r.next_request("a", t + 100), t + 300'000);
}

TEST(RequestFeedbackTest, RefusalsMakeTheContextDoneInsteadOfFailing) {
  for (const char* code : {"skip", "empty", "rejected", "cancelled"}) {
    Requester r;
    gate_set_current(r.s.gate, "a");
    ASSERT_TRUE(r.try_request("a", 0));
    record_inline_feedback(r.s.pacing, r.s.gate, "a", code, 0);
    EXPECT_TRUE(r.s.pacing.failures.empty()) << code;
    EXPECT_TRUE(gate_current_seen(r.s.gate)) << code;
    // The scan gives the context to the gate again at every step and runs far past the
    // thirty-second wait, so a 0 shows that neither reopens it.
    EXPECT_EQ(r.next_request("a", 100), 0u) << code << " is requested again";
  }
}

TEST(RequestFeedbackTest, GapsBetweenRequestsFollowCancellations) {
  Requester r;
  gate_set_current(r.s.gate, "a");
  ASSERT_TRUE(r.try_request("a", 0));
  EXPECT_EQ(r.next_request("b", 100), 2'000u);  // two in a row: 2 s
  note_request_cancelled(r.s.pacing, "b");
  // The request for b went out at 2,000, so 600 ms later is 2,600.
  EXPECT_EQ(r.next_request("c", 2'100), 2'600u);  // after a cancellation: 600 ms
  note_request_cancelled(r.s.pacing, "c");
  // That request had itself followed a cancelled one within 2 s: 2 s again.
  EXPECT_EQ(r.next_request("d", 2'700), 4'600u);
}

TEST(RequestFeedbackTest, AContextIsNotRequestedAgainWithinThirtySecondsUnlessItWasCancelled) {
  Requester r;
  gate_set_current(r.s.gate, "a");
  ASSERT_TRUE(r.try_request("a", 0));
  gate_set_current(r.s.gate, "b");  // the user moved on and came back
  EXPECT_EQ(r.next_request("a", 100), 30'000u);

  Requester cancelled;
  gate_set_current(cancelled.s.gate, "a");
  ASSERT_TRUE(cancelled.try_request("a", 0));
  note_request_cancelled(cancelled.s.pacing, "a");
  gate_set_current(cancelled.s.gate, "b");
  // Cancelling lifts the thirty-second rule for this key and leaves the 600 ms gap, counted from
  // the request at 0.
  EXPECT_EQ(cancelled.next_request("a", 100), 600u);

  Requester stale;
  gate_set_current(stale.s.gate, "a");
  ASSERT_TRUE(stale.try_request("a", 0));
  // A stale reply also frees the key, but without the short gap of a cancellation: the ordinary 2
  // s remain.
  record_inline_feedback(stale.s.pacing, stale.s.gate, "a", "stale", 0);
  EXPECT_EQ(stale.next_request("a", 100), 2'000u);
}

TEST(RequestFeedbackTest, GateRulesForRepliesAndReleasedKeys) {
  RequestGate g;
  EXPECT_FALSE(gate_may_request(g, 0));  // no context
  EXPECT_TRUE(gate_set_current(g, "a"));
  EXPECT_FALSE(gate_set_current(g, "a"));
  EXPECT_EQ(gate_begin_request(g), "a");
  EXPECT_FALSE(gate_may_request(g, 0));  // already requested
  EXPECT_TRUE(gate_reply_matches(g, "a"));
  EXPECT_FALSE(gate_reply_matches(g, "b"));
  // Remembering closes the context: a late reply for it no longer matches, and the key is not
  // accepted again until it is released.
  gate_remember_current(g);
  EXPECT_FALSE(gate_reply_matches(g, "a"));
  EXPECT_FALSE(gate_accepts_key(g, "a"));
  gate_release_key(g, "a");
  EXPECT_TRUE(g.stale);
  EXPECT_FALSE(gate_may_request(g, 0));  // stale until the context is given again
  gate_set_current(g, "a");
  EXPECT_TRUE(gate_may_request(g, 0));
  EXPECT_TRUE(gate_accepts_key(g, "a"));
}

TEST(RequestFeedbackTest, TheRememberedSetIsEmptiedPastOneHundredAndOneKeys) {
  RequestGate g;
  // Keys k0 to k100 are all kept; the 102nd finds the set past its bound, empties it and remains
  // as the sole entry.
  for (int i = 0; i < 101; ++i) {
    gate_set_current(g, "k" + std::to_string(i));
    gate_remember_current(g);
  }
  EXPECT_EQ(g.remembered.size(), 101u);
  gate_set_current(g, "last");
  gate_remember_current(g);
  EXPECT_EQ(g.remembered, (std::set<std::string>{"last"}));
}

TEST(InsertedTextWatchTest, TheWatchEndsOnTheseReadingsAndKeepsTheLastGoodOne) {
  struct Case {
    const char* why;
    std::optional<std::string> reading;
    std::uint64_t at;
  };
  // Every case first takes a good reading at 500, so the last check shows that the ending reading
  // did not overwrite it. The two-minute case ends by time alone, as its text is the same good
  // one.
  for (const auto& c : {Case{"field gone", std::nullopt, 1'000}, Case{"two minutes", "Привет!", 120'000},
                        Case{"sent", " \n", 1'000}, Case{"too long", std::string(2'001, 'x'), 1'000}}) {
    InsertedTextWatch w("f", "Chat", "Telegram", "Привет", std::nullopt, 1, 0);
    EXPECT_FALSE(observe_inserted_text(w, "Привет!", 500));
    EXPECT_TRUE(observe_inserted_text(w, c.reading, c.at)) << c.why;
    EXPECT_EQ(w.current, "Привет!") << c.why;
  }
  InsertedTextWatch w("f", "Chat", "Telegram", "x", std::nullopt, 1, 0);
  std::string cyrillic;
  // This letter takes two bytes in UTF-8, so the text has 4,000 bytes but 2,000 characters, just
  // inside the limit that 2,001 breaks.
  for (int i = 0; i < 2'000; ++i) cyrillic += "я";
  EXPECT_FALSE(observe_inserted_text(w, cyrillic, 1'000));  // characters, not bytes
}

class LearningTest : public testing::InlineAppTest {};

TEST_F(LearningTest, TheEndOfAWatchReportsHowMuchTheUserChanged) {
  InsertedTextWatch changed("f", "Chat", "Telegram", "Привет", std::nullopt, 1, 1'000);
  ASSERT_FALSE(observe_inserted_text(changed, "Привет!", 2'000));
  emit_inline_learning(app_, changed, 4'500);
  EXPECT_EQ(harness_->payloads("main", "inline-correction"),
            (std::vector<Json>{{{"original", "Привет"}, {"final", "Привет!"}}}));
  auto metric = harness_->payloads("main", "inline-metric");
  ASSERT_EQ(metric.size(), 1u);
  // One added character over the longer text of seven gives 1/7, and 4,500 less the start at 1,000
  // gives 3,500 ms.
  EXPECT_EQ(metric[0].dump(),
            Json({{"name", "inline_edited"},
                  {"props", {{"edit_ratio", 1.0 / 7}, {"host_app", "Telegram"}, {"ms_after", 3'500}}}})
                .dump());

  harness_->clear_events();
  // No reading is observed here, so the watch still holds the inserted text: no correction is
  // sent, while the metric goes out with ratio 0.
  InsertedTextWatch same("f", "Chat", "Telegram", "Да", std::nullopt, 1, 5'000);
  emit_inline_learning(app_, same, 1'000);  // a clock read before the start counts as 0
  EXPECT_TRUE(harness_->payloads("main", "inline-correction").empty());
  EXPECT_EQ(harness_->payloads("main", "inline-metric")[0]["props"]["edit_ratio"], 0.0);
  EXPECT_EQ(harness_->payloads("main", "inline-metric")[0]["props"]["ms_after"], 0);
}

TEST(EditRatioTest, DistanceCountsCharactersOverTheLongerText) {
  EXPECT_DOUBLE_EQ(edit_ratio("", ""), 0.0);
  // One replaced letter out of three; counted in UTF-8 bytes it would be one of six.
  EXPECT_DOUBLE_EQ(edit_ratio("кот", "кит"), 1.0 / 3);
  EXPECT_DOUBLE_EQ(edit_ratio("abc", ""), 1.0);
  EXPECT_DOUBLE_EQ(edit_ratio("kitten", "sitting"), 3.0 / 7);
}

}  // namespace
}  // namespace inline_
