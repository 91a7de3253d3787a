// Native composer tracking: inline suggestions may appear in an agent host's message composer
// only after the screen itself has shown, answer after answer for 2.5 s, that the composer is
// empty and shows nothing but the host's placeholder. The inline runtime owns one tracker and
// takes one step per loop iteration; each step may send a capture of the composer to the
// event-loop thread, whose recognition answers through the runtime's event channel.
//
// Times are the runtime's milliseconds (now_ms), given through ComposerEnv so that tests run on
// a virtual clock.
//
// Thread-safety: a ComposerTracker belongs to the inline runtime's thread. Its steps publish
// whether an agent host is in front and until when the composer's suggestion may be accepted in
// the inline atomics (inline/shared.h: composer_mode, composer_ready_until_ms and
// composer_ready_generation), which the keyboard hook reads without a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "win/composer_request.h"
#include "win/uia_session.h"

namespace win {

struct ComposerTracker {
  bool awaiting = false;
  std::uint64_t request_id = 0;
  bool has_update = false;
  std::uint64_t last_update_ms = 0;
  bool stable = false;
  std::uint64_t stable_since_ms = 0;
  std::optional<ComposerSnapshot> tracked;
  std::uint64_t tracker_generation = 0;
  std::uint64_t request_counter = 0;
  ComposerVerdict last_verdict = ComposerVerdict::Undecided;
  std::optional<std::uint64_t> confirmed_ms;
  std::optional<ComposerSnapshot> current;
  std::optional<ComposerSnapshot> keystroke_snapshot;
  std::uint64_t keystroke_ms = 0;
  std::uint64_t next_probe_ms = 0;
  bool host_active = false;
};

// What a tracking step uses of the inline runtime and the shell.
struct ComposerEnv {
  // The runtime's clock, in milliseconds.
  std::function<std::uint64_t()> now_ms;
  // The inline generation counter (advanced for every invalidation and counted key).
  const std::atomic<std::uint64_t>* generation = nullptr;
  // The runtime's pause deadline, cleared while an agent host is in front.
  std::atomic<std::uint64_t>* pause_deadline = nullptr;
  // Hands the capture job for `request` (with the field's placeholder text) to the event-loop
  // thread; false when the hand-over failed.
  std::function<bool(const ComposerRequest& request, const std::string& placeholder)> request_capture;
};

// The environment of the running program: now_ms, the given counters, and the capture job
// (composer_capture_job, whose recognition posts to the runtime) handed over with `run_on_main`,
// the shell's run-on-main-thread facility (false when it could not take the task).
ComposerEnv runtime_composer_env(std::function<bool(std::function<void()>)> run_on_main,
                                 const std::atomic<std::uint64_t>& generation,
                                 std::atomic<std::uint64_t>& pause_deadline);

// One tracking step (see the file comment); `wanted` is the runtime's decision whether the
// composer is to be tracked in this iteration.
void start_composer_worker(ComposerTracker& tracker, const ComposerEnv& env, UiaSession& session,
                           const std::string& field_key, bool wanted);

// An answer from the recognition, received on the runtime's thread at `now`.
void classify_composer_update(ComposerTracker& tracker, const ComposerRequest& request, ComposerVerdict verdict,
                              std::uint64_t now);

// A keystroke the runtime's keyboard hook counted, at `keystroke_ms`.
void note_composer_keystroke(ComposerTracker& tracker, std::uint64_t keystroke_ms);

// The composer has shown only its placeholder for at least 2.5 s, in answers at most 900 ms
// apart, the latest at most 650 ms old.
bool composer_settled(const ComposerTracker& tracker, const ComposerSnapshot& snapshot, std::uint64_t now);
// True when no agent host is in front; otherwise the test for the current snapshot.
bool composer_settled(const ComposerTracker& tracker, std::uint64_t now);

// The last check before text is typed into the composer.
bool check_composer_target(const ComposerTracker& tracker, const ComposerEnv& env, UiaSession& session);

std::optional<ComposerRequest> make_composer_request(ComposerTracker& tracker, std::uint64_t now);

// Thread body for a capture that could not be handed over: answers Undecided.
void post_to_inline_runtime(ComposerRequest request);

}  // namespace win
