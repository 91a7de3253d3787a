/*
 * Steps a composer tracker over simulated host windows on virtual time, and checks when it
 * settles, what breaks a run and when readiness is withdrawn. Nothing is captured or recognised:
 * the environment merely records requests, and run_until plays the runtime's loop, handing answers
 * back to classify_composer_update. Tests steer it through the verdict and latency functions, the
 * generation counter and changes to the simulated field. Readiness is published by a step and not
 * by an answer, so a test must take another step before looking for it.
 */
#include "win/native_composer.h"

#include <gtest/gtest.h>

#include "inline/shared.h"
#include "platform/sim/chat_builders.h"
#include "platform/sys/channel.h"
#include "win/sim_fixture.h"

namespace win {
namespace {

using sim::ElementSpec;
using namespace std::chrono_literals;
using enum ComposerVerdict;

constexpr const char* kPlaceholder = "Ask Codex to do anything";

// The inline runtime's loop around one tracker, on virtual time: a step every 50 ms, and the
// answer to each capture request `latency` after it, with the verdict `verdict_at` gives.
class NativeComposerTest : public testing::SimDesktopTest {
 protected:
  NativeComposerTest() {
    sim.set_uia_call_cost(0us);  // steps fall on the 50 ms grid
    // The inline atomics are shared by the whole process, so values from an earlier test have to
    // be cleared.
    inline_::composer_ready_until_ms.store(0);
    inline_::composer_ready_generation.store(0);
    inline_::composer_mode.store(false);
    env.now_ms = [this] {
      return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(clock.elapsed()).count());
    };
    env.generation = &generation;
    env.pause_deadline = &pause;
    // Records the request and answers nothing, which leaves the tracker waiting until a test or
    // run_until supplies an answer.
    env.request_capture = [this](const ComposerRequest& request, const std::string& placeholder) {
      requests.push_back(request);
      placeholders.push_back(placeholder);
      return hand_over;
    };
    host = show_app({sim::agent_composer("composer", kFieldRect, kPlaceholder)}, codex);
  }
  // Removes the sender a test may have installed, which would otherwise keep that test's channel
  // alive and receive later answers.
  ~NativeComposerTest() override { set_composer_result_sender({}); }

  std::uint64_t now() { return env.now_ms(); }

  void step(bool wanted = true) {
    auto session = open_uia_session();
    start_composer_worker(tracker, env, *session, "field-key", wanted);
  }

  // Runs the loop until `until_ms`, answering each request after `latency_of` it.
  void run_until(std::uint64_t until_ms) {
    while (now() < until_ms) {
      // The order within a round matters: first the step, then the answers due, then the clock. An
      // answer given at 100 ms is thus first acted on by the step at 150 ms.
      const std::size_t before = requests.size();
      step();
      if (requests.size() > before) {
        const ComposerRequest& r = requests.back();
        pending.push_back({r, r.request_ms + static_cast<std::uint64_t>(latency_of(r).count())});
      }
      for (auto it = pending.begin(); it != pending.end();) {
        // Answers are handed over on the 50 ms grid, so one due 651 ms after its request is
        // delivered at 700 ms.
        if (now() >= it->second) {
          classify_composer_update(tracker, it->first, verdict_at(it->first), now());
          it = pending.erase(it);
        } else {
          ++it;
        }
      }
      // Zero stands for not yet settled; the first moment is kept and later rounds do not
      // overwrite it.
      if (settled_at == 0 && tracker.current && composer_settled(tracker, *tracker.current, now())) settled_at = now();
      clock.advance(50ms);
    }
  }

  // Windows of this process count as an agent host in front; those of the other programs used here
  // do not.
  desktop::ProcessId codex = sim.start_process({.image_path = "C:\\Tools\\codex.exe"});
  desktop::WindowHandle host = 0;
  std::atomic<std::uint64_t> generation{7};
  // Starts at a value other than zero, so that its clearing by a step can be seen.
  std::atomic<std::uint64_t> pause{12345};
  ComposerEnv env;
  // The result of the hand-over; false makes the step answer through a thread of its own.
  bool hand_over = true;
  std::vector<ComposerRequest> requests;
  std::vector<std::string> placeholders;
  // Requests still to be answered, each with the time its answer is due.
  std::vector<std::pair<ComposerRequest, std::uint64_t>> pending;
  std::function<ComposerVerdict(const ComposerRequest&)> verdict_at = [](const ComposerRequest&) {
    return PlaceholderOnly;
  };
  std::function<std::chrono::milliseconds(const ComposerRequest&)> latency_of = [](const ComposerRequest&) {
    return 100ms;
  };
  std::uint64_t settled_at = 0;
  ComposerTracker tracker;
};

TEST_F(NativeComposerTest, SettlesAfter2500MsOfPlaceholderAnswers) {
  run_until(4000);
  // The settling run alone takes 11 requests, from 0 to 2500 ms at intervals of 250 ms, so twelve
  // means the loop went on past it.
  ASSERT_GE(requests.size(), 12u);
  EXPECT_TRUE(inline_::composer_mode.load());
  EXPECT_EQ(pause.load(), 0u);
  EXPECT_EQ(placeholders.front(), kPlaceholder);
  const std::uint64_t first = requests.front().request_ms;
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].request_ms - requests[i - 1].request_ms, 250u) << i;  // every 250 ms
  }
  // Settled by the answer to the request made 2,500 ms after the first one; the next step
  // publishes readiness for the keyboard hook.
  EXPECT_EQ(settled_at, first + 2500 + 100);
  EXPECT_TRUE(composer_settled(tracker, now()));
  // The deadline follows the request time of the last answer, not the time at which the step
  // published it.
  EXPECT_EQ(inline_::composer_ready_until_ms.load(), tracker.last_update_ms + 650);
  EXPECT_EQ(inline_::composer_ready_generation.load(), 7u);
  EXPECT_EQ(requests.back().snapshot.generation, 7u);
  EXPECT_EQ(requests.back().snapshot.field_key, "field-key");
}

TEST_F(NativeComposerTest, RunsThatBreak) {
  struct Case {
    const char* what;
    ComposerVerdict verdict;
    std::chrono::milliseconds latency = 100ms;
  } cases[] = {
      {"an undecided answer", Undecided},
      {"a different text", Different},
      {"an answer 651 ms after its request", PlaceholderOnly, 651ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new tracker counts its requests from 1 again, which the test for request 5 below relies
    // on.
    tracker = {};
    requests.clear();
    settled_at = 0;
    // The fifth answer breaks the run; every other one is a quick placeholder.
    verdict_at = [&](const ComposerRequest& r) { return r.request_id == 5 ? c.verdict : PlaceholderOnly; };
    latency_of = [&](const ComposerRequest& r) { return r.request_id == 5 ? c.latency : 100ms; };
    run_until(now() + 6000);
    ASSERT_GT(requests.size(), 6u);
    // The next probe comes 1000 ms after the bad request, and the 2.5 s count starts there.
    EXPECT_EQ(requests[5].request_ms, requests[4].request_ms + 1000);
    // With the first request at 0, the bad one falls at 1000 ms and the next at 2000. The run then
    // settles with the request at 4500, answered at 4600, which lies within the 6000 ms given to
    // the loop.
    EXPECT_EQ(settled_at, requests[5].request_ms + 2500 + 100);
  }
}

TEST_F(NativeComposerTest, BoundariesOfARun) {
  // Two placeholder answers whose requests lie `gap` apart, the second answered after `age`.
  struct Case {
    std::uint64_t gap, age;
    bool same_run;
    ComposerVerdict last;
  } cases[] = {
      {900, 650, true, PlaceholderOnly},
      {901, 0, false, PlaceholderOnly},
      {250, 651, false, Undecided},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "gap " << c.gap << ", age " << c.age);
    tracker = {};
    step();
    const ComposerRequest first = requests.back();
    // Answered with no delay, so the first answer is certain to open a run.
    classify_composer_update(tracker, first, PlaceholderOnly, now());
    // Placing the second request to the millisecond works because a step takes no virtual time
    // here. Each gap is at least the 250 ms after which the next probe is due.
    clock.advance(std::chrono::milliseconds(first.request_ms + c.gap - now()));
    step();
    const ComposerRequest second = requests.back();
    ASSERT_EQ(second.request_ms, first.request_ms + c.gap);
    clock.advance(std::chrono::milliseconds(c.age));
    classify_composer_update(tracker, second, PlaceholderOnly, now());
    EXPECT_EQ(tracker.last_verdict, c.last);
    // True for a broken gap as well, since the second placeholder opens a new run at once. The
    // start of the run is what tells the two apart: with a gap of 901 ms it is the second request,
    // with 900 still the first.
    EXPECT_EQ(tracker.stable, c.last == PlaceholderOnly);
    if (c.last == PlaceholderOnly) {
      EXPECT_EQ(tracker.stable_since_ms, c.same_run ? first.request_ms : second.request_ms);
    }
    EXPECT_EQ(tracker.next_probe_ms, second.request_ms + (c.last == PlaceholderOnly ? 250 : 1000));
  }
}

TEST_F(NativeComposerTest, StaleAnswersChangeNothing) {
  step();
  ASSERT_EQ(requests.size(), 1u);
  const ComposerRequest r = requests.back();
  // Each copy differs from the real request in one part, so a match on the other parts must not be
  // enough. The last one is off by a single pixel.
  ComposerRequest other_id = r;
  other_id.request_id += 1;
  ComposerRequest other_generation = r;
  other_generation.tracker_generation += 1;
  ComposerRequest other_field = r;
  other_field.snapshot.field_rect.y += 1;
  for (const auto& stale : {other_id, other_generation, other_field}) {
    classify_composer_update(tracker, stale, PlaceholderOnly, now());
    EXPECT_TRUE(tracker.awaiting);
    EXPECT_FALSE(tracker.has_update);
  }
  classify_composer_update(tracker, r, PlaceholderOnly, now());
  EXPECT_FALSE(tracker.awaiting);
  EXPECT_TRUE(tracker.has_update);
  classify_composer_update(tracker, r, Different, now());  // a second answer to the same request
  // The first answer ended the wait, so the later Different is dropped and does not break the run.
  EXPECT_EQ(tracker.last_verdict, PlaceholderOnly);
}

TEST_F(NativeComposerTest, AnyChangeOfTheFieldWithdrawsReadiness) {
  struct Case {
    const char* what;
    std::function<void()> change;
    bool tracked_after;
  } cases[] = {
      {"a counted key (the generation moves)", [&] { generation.fetch_add(1); }, true},
      {"text typed into the composer", [&] { sim.field("composer").type_utf8("x"); }, true},
      {"the composer moves by one pixel",
       [&] { sim.node("composer")->rect = desktop::Rect{201, 800, 1000, 850}; }, true},
      {"another application in front",
       [&] { show_app({sim::agent_composer("c2", kFieldRect, kPlaceholder)}); }, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Opens a new window for each case, because the earlier ones typed into the field or moved it.
    host = show_app({sim::agent_composer("composer", kFieldRect, kPlaceholder)}, codex);
    tracker = {};
    settled_at = 0;
    pending.clear();
    // Settling takes about 2600 ms; the rest leaves room for a step to publish readiness.
    run_until(now() + 3000);
    // Without this the zero expected below could simply mean that readiness was never published.
    ASSERT_NE(inline_::composer_ready_until_ms.load(), 0u);
    const std::uint64_t tracker_generation = tracker.tracker_generation;
    // Copied, because the step after the change replaces or clears the tracker's current snapshot.
    const ComposerSnapshot before = *tracker.current;
    c.change();
    step();
    EXPECT_EQ(inline_::composer_ready_until_ms.load(), 0u);
    // Asks about the snapshot from before the change: the run that settled it must not count any
    // more.
    EXPECT_FALSE(composer_settled(tracker, before, now()));
    EXPECT_GT(tracker.tracker_generation, tracker_generation);
    EXPECT_EQ(tracker.tracked.has_value(), c.tracked_after);
    // In these cases the host is in front exactly when the field stays tracked; the last case
    // loses both by bringing up another application.
    EXPECT_EQ(inline_::composer_mode.load(), c.tracked_after);
  }
}

TEST_F(NativeComposerTest, FieldsThatAreNeverTracked) {
  // Read as left, top, right and bottom, these are 99 wide, 15 high and 901 wide. Each is refused
  // for one dimension alone, before any request is made.
  const desktop::Rect rects[] = {{200, 800, 299, 850}, {200, 800, 1000, 815}, {200, 800, 1101, 850}};
  for (const auto& rect : rects) {
    show_app({sim::agent_composer("composer", rect, kPlaceholder)}, codex);
    tracker = {};
    requests.clear();
    step();
    EXPECT_FALSE(tracker.tracked);
    EXPECT_TRUE(requests.empty());
  }
  // Not wanted by the runtime: nothing is tracked, though the host is in front.
  show_app({sim::agent_composer("composer", kFieldRect, kPlaceholder)}, codex);
  step(false);
  EXPECT_FALSE(tracker.current);
  EXPECT_TRUE(requests.empty());
  // The mode says that a host is in front, which a step publishes before it looks at `wanted`.
  EXPECT_TRUE(inline_::composer_mode.load());
}

TEST_F(NativeComposerTest, AFailedHandOverStillGetsAnUndecidedAnswer) {
  // Shared with the sender, because answers are posted from another thread and the sender stays
  // installed until the fixture is destroyed.
  auto channel = std::make_shared<sys::Channel<ComposerResultMessage>>(64);
  set_composer_result_sender([channel](ComposerResultMessage m) { channel->try_send(std::move(m)); });
  hand_over = false;
  for (int i = 0; i < 3; ++i) {
    step();
    // Blocks in real time until the thread has posted; virtual time stands still meanwhile, so the
    // answer has an age of zero.
    auto answer = channel->recv();  // from the poster thread
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->verdict, Undecided);
    classify_composer_update(tracker, answer->request, answer->verdict, now());
    // An undecided answer puts the next probe 1000 ms after its request, so each round asks again
    // at the first permitted moment.
    clock.advance(1000ms);
  }
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].request_ms - requests[1].request_ms, 1000u);
  EXPECT_FALSE(tracker.awaiting);
}

TEST_F(NativeComposerTest, CheckBeforeTyping) {
  auto session = open_uia_session();
  run_until(3000);
  ASSERT_TRUE(composer_settled(tracker, now()));
  EXPECT_FALSE(check_composer_target(tracker, env, *session));  // no keystroke seen on this field

  // A keystroke on the settled field: readiness is withdrawn and the next probe comes at once.
  note_composer_keystroke(tracker, now());
  EXPECT_EQ(inline_::composer_ready_until_ms.load(), 0u);
  EXPECT_EQ(tracker.next_probe_ms, 0u);
  EXPECT_FALSE(check_composer_target(tracker, env, *session));  // not confirmed since the key
  // Long enough for an immediate request and its answer 100 ms later. The key did not break the
  // run, so one confirmation newer than the key is enough and no further 2.5 s are needed.
  run_until(now() + 200);
  EXPECT_TRUE(check_composer_target(tracker, env, *session));

  generation.fetch_add(1);  // a key since the current snapshot was taken
  EXPECT_FALSE(check_composer_target(tracker, env, *session));
  // Taken back so that the next refusal comes from the typed text alone.
  generation.fetch_sub(1);
  sim.field("composer").type_utf8("x");
  EXPECT_FALSE(check_composer_target(tracker, env, *session));

  // Without an agent host in front nothing stands in the way.
  show_app({}, sim.start_process({.image_path = "C:\\Apps\\Notes.exe"}));
  // Whether a host is in front is noted by a step, so the check would still see the old state
  // without this one.
  step();
  EXPECT_TRUE(check_composer_target(tracker, env, *session));
  EXPECT_TRUE(composer_settled(tracker, now()));
}

}  // namespace
}  // namespace win
