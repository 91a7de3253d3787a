// The native composer's state machine: tracking the candidate field, requests and answers,
// the settled test, readiness for the keyboard hook and the check before typing.
#include "win/native_composer.h"

#include "inline/shared.h"
#include "platform/sys/workers.h"
#include "win/composer_analysis.h"
#include "win/field_snapshot.h"
#include "win/ocr_image.h"
#include "win/screen_capture.h"

namespace win {
namespace {

constexpr std::uint64_t kFreshAnswerMs = 650;    // an answer older than this is undecided
constexpr std::uint64_t kMaxAnswerGapMs = 900;   // a longer gap between answers breaks the run
constexpr std::uint64_t kSettleMs = 2500;        // the run that settles the composer
// Both delays count from the request, not from its answer. 250 ms stays well below the permitted
// gap, so a run of placeholder answers can go on; after any other answer the run is broken already
// and a longer pause costs nothing.
constexpr std::uint64_t kProbeAfterPlaceholderMs = 250;
constexpr std::uint64_t kProbeAfterOtherMs = 1000;

// Forgets the run and the outstanding request. Callers advance tracker_generation as well, so an
// answer still on its way no longer matches.
void reset(ComposerTracker& t) {
  t.awaiting = false;
  t.has_update = false;
  t.stable = false;
  t.last_verdict = ComposerVerdict::Undecided;
}

void withdraw_readiness() { inline_::composer_ready_until_ms.exchange(0); }

// Follows the candidate of this iteration: a new or changed field is tracked afresh.
void track_candidate(ComposerTracker& t, const std::optional<ComposerSnapshot>& candidate) {
  if (!candidate || !validate_composer_candidate(*candidate)) {
    // The generation advances only when something was tracked, so repeated steps without a field
    // leave it alone.
    if (t.tracked) {
      ++t.tracker_generation;
      t.tracked.reset();
      reset(t);
    }
    return;
  }
  if (!t.tracked || !same_composer_snapshot(*candidate, *t.tracked)) {
    ++t.tracker_generation;
    t.tracked = *candidate;
    reset(t);
  }
}

void stop_tracking(ComposerTracker& t) {
  track_candidate(t, std::nullopt);
  t.current.reset();
  withdraw_readiness();
}

}  // namespace

ComposerEnv runtime_composer_env(std::function<bool(std::function<void()>)> run_on_main,
                                 const std::atomic<std::uint64_t>& generation,
                                 std::atomic<std::uint64_t>& pause_deadline) {
  ComposerEnv env;
  env.now_ms = [] { return now_ms(); };
  env.generation = &generation;
  env.pause_deadline = &pause_deadline;
  // The request and the placeholder are copied because the task runs later on another thread. The
  // generation counter is held by reference and must outlive the tasks.
  env.request_capture = [run_on_main = std::move(run_on_main), &generation](const ComposerRequest& request,
                                                                            const std::string& placeholder) {
    return run_on_main([request, placeholder, &generation] {
      composer_capture_job(field_snapshot_of(request.snapshot), placeholder,
                           [request](ComposerCaptureResult result) {
                             run_composer_ocr({std::move(result.text), request, std::move(result.capture)});
                           },
                           generation);
    });
  };
  return env;
}

// Goes from the host test to the field, its content, a possible probe and finally readiness. Each
// early return withdraws readiness, so the keyboard hook cannot act on what an earlier step
// published.
void start_composer_worker(ComposerTracker& t, const ComposerEnv& env, UiaSession& session,
                           const std::string& field_key, bool wanted) {
  t.host_active = is_foreground_agent_host();
  inline_::composer_mode.exchange(t.host_active);
  if (!t.host_active) {
    stop_tracking(t);
    return;
  }
  // Comes before the test of `wanted`, so the pause is lifted even when the composer is not
  // tracked.
  env.pause_deadline->exchange(0);
  if (!wanted) {
    stop_tracking(t);
    return;
  }

  auto snapshot = capture_field_snapshot(session, field_key, env.generation->load());
  if (!snapshot) {
    // Must come before stop_tracking, which clears `current`.
    if (t.current) {
      t.next_probe_ms = 0;
      t.confirmed_ms.reset();
    }
    stop_tracking(t);
    return;
  }
  const ComposerSnapshot identity = composer_snapshot_of(*snapshot);
  // Compared with `current`, not `tracked`, which stays empty for a candidate that fails
  // validation.
  if (!t.current || !same_composer_snapshot(identity, *t.current)) {
    t.next_probe_ms = 0;
    t.confirmed_ms.reset();
    withdraw_readiness();
  }
  t.current = identity;
  track_candidate(t, identity);

  // Anything but a definite false ends the step before a capture is requested. The field stays
  // tracked, but an answer under way becomes stale.
  if (snapshot->content != false) {
    ++t.tracker_generation;
    reset(t);
    withdraw_readiness();
    return;
  }

  const std::uint64_t now = env.now_ms();
  if (now >= t.next_probe_ms) {
    // Yields nothing while an answer is outstanding, so there is one request at a time.
    if (auto request = make_composer_request(t, now)) {
      if (!env.request_capture(*request, snapshot->placeholder)) {
        // Without an answer the tracker would wait for ever.
        sys::process_workers().start("composer-post", [r = *request](std::stop_token) { post_to_inline_runtime(r); });
      }
    }
  }

  if (t.current && composer_settled(t, *t.current, now)) {
    // Stored before the deadline, so a reader that sees the new deadline does not pair it with an
    // older generation.
    inline_::composer_ready_generation.exchange(t.current->generation);
    // Counts from the request behind the last answer: one made at 3000 ms keeps readiness until
    // 3650.
    inline_::composer_ready_until_ms.exchange(t.last_update_ms + kFreshAnswerMs);
  } else {
    withdraw_readiness();
  }
}

std::optional<ComposerRequest> make_composer_request(ComposerTracker& t, std::uint64_t now) {
  if (t.awaiting || !t.tracked) return std::nullopt;
  ++t.request_counter;
  ComposerRequest request{*t.tracked, now, t.request_counter, t.tracker_generation};
  t.awaiting = true;
  t.request_id = t.request_counter;
  return request;
}

void classify_composer_update(ComposerTracker& t, const ComposerRequest& r, ComposerVerdict verdict,
                              std::uint64_t now) {
  // An answer must match the field, the generation and the request number. A repeated answer fails
  // because `awaiting` was cleared by the first.
  if (!t.tracked || !same_composer_snapshot(r.snapshot, *t.tracked) || r.tracker_generation != t.tracker_generation ||
      !t.awaiting || r.request_id != t.request_id) {
    return;
  }
  t.awaiting = false;
  // The times are unsigned, so this also keeps the subtractions below from wrapping round.
  if (now < r.request_ms || (t.has_update && r.request_ms < t.last_update_ms)) {
    // Time went backwards: nothing measured so far can be trusted.
    ++t.tracker_generation;
    t.has_update = false;
    t.stable = false;
    t.last_verdict = ComposerVerdict::Undecided;
    return;
  }
  // Measured between requests: 900 ms continues the run, 901 starts a new one.
  if (!(t.has_update && r.request_ms - t.last_update_ms <= kMaxAnswerGapMs)) t.stable = false;
  t.has_update = true;
  t.last_update_ms = r.request_ms;
  t.last_verdict = now - r.request_ms <= kFreshAnswerMs ? verdict : ComposerVerdict::Undecided;
  if (t.last_verdict != ComposerVerdict::PlaceholderOnly) {
    t.stable = false;
    t.next_probe_ms = r.request_ms + kProbeAfterOtherMs;
  } else {
    t.next_probe_ms = r.request_ms + kProbeAfterPlaceholderMs;
    // The start is set by the first placeholder answer of a run; later ones leave it, so the run
    // grows.
    if (!t.stable) {
      t.stable = true;
      t.stable_since_ms = r.request_ms;
    }
  }
  // Set for any verdict. The request time is used because a screen captured after the keystroke is
  // what counts, not an answer that arrives after it.
  t.confirmed_ms = r.request_ms;
  // Done at once, without waiting for the next step to find the composer unsettled.
  if (verdict != ComposerVerdict::PlaceholderOnly) withdraw_readiness();
}

void note_composer_keystroke(ComposerTracker& t, std::uint64_t keystroke_ms) {
  t.keystroke_snapshot = t.host_active ? t.current : std::nullopt;
  t.keystroke_ms = keystroke_ms;
  t.next_probe_ms = 0;
  withdraw_readiness();
}

bool composer_settled(const ComposerTracker& t, const ComposerSnapshot& s, std::uint64_t now) {
  // The order comparisons stand before the subtractions they protect. With a run from 0 to 2500 ms
  // this holds up to 3150 and fails at 3151.
  return t.tracked && same_composer_snapshot(*t.tracked, s) && t.last_verdict == ComposerVerdict::PlaceholderOnly &&
         t.has_update && t.stable && now >= t.last_update_ms && now - t.last_update_ms <= kFreshAnswerMs &&
         t.last_update_ms >= t.stable_since_ms && t.last_update_ms - t.stable_since_ms >= kSettleMs;
}

bool composer_settled(const ComposerTracker& t, std::uint64_t now) {
  if (!t.host_active) return true;
  if (!t.current) return false;
  return composer_settled(t, *t.current, now);
}

bool check_composer_target(const ComposerTracker& t, const ComposerEnv& env, UiaSession& session) {
  if (!t.host_active) return true;
  // The cheap test of stored state comes first: the field must still be the one the key was typed
  // into.
  if (!t.current || !t.keystroke_snapshot || !same_composer_snapshot(*t.keystroke_snapshot, *t.current)) return false;
  // Uses the live generation, so a key counted since the last step makes the snapshots differ.
  auto fresh = capture_field_snapshot(session, t.current->field_key, env.generation->load());
  if (!fresh || !same_composer_snapshot(composer_snapshot_of(*fresh), *t.current) || fresh->content != false) {
    return false;
  }
  if (!t.confirmed_ms || *t.confirmed_ms < t.keystroke_ms) return false;
  // The clock is read again, because capturing the field takes time.
  return composer_settled(t, *t.current, env.now_ms());
}

void post_to_inline_runtime(ComposerRequest request) {
  post_composer_result(request, ComposerVerdict::Undecided);
}

}  // namespace win
