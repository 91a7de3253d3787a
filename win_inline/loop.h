// The inline runtime loop: follows the empty field in focus in another application, has its
// context read, asks the page of "main" for a suggestion ("inline-request", answered by the
// "reply" control message), draws it as the ghost, types it when the keyboard hook reports an
// accept, verifies the insertion, watches the user's corrections and reports what it does.
//
// One `tick(now)` is one pass over the loop's own state; the runner repeats it every 150 ms
// (30 ms while an accept waits), and at once when a message arrives meanwhile (a key from the
// hooks, the page's answer, a read context), so that no step waits out the pause. Three clocks are kept apart: the loop clock (`now`, ms since
// the loop started, every time member of InlineLoopState), the program clock (LoopEnv::
// program_ms: key-down instants, the native composer) and the wall clock (LoopEnv::wall_ms: only
// the screenshot pause).
//
// Thread-safety: an InlineLoop belongs to the "windows-inline" thread; other threads reach it
// only through the runtime channel and the atomics of inline/shared.h.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "inline/channel.h"
#include "inline/feedback.h"
#include "platform/shell/shell.h"
#include "platform/sys/clock.h"
#include "win/bmp.h"
#include "win/composer_request.h"
#include "win/native_composer.h"
#include "win/uia_session.h"
#include "win_inline/ghost.h"
#include "win_inline/targets.h"

namespace win_inline {

inline constexpr std::chrono::milliseconds kTickPause{150};
inline constexpr std::chrono::milliseconds kAcceptPause{30};

struct InFlightRequest {
  std::string id;
  std::string context_key;
};

struct CachedReply {
  std::string text;
  std::uint64_t at = 0;
};

struct PendingAccept {
  std::uint64_t generation = 0;
  std::uint64_t deadline = 0;
  std::uint16_t key = 0;
  std::uint8_t modifiers = 0;
  // When the loop first saw the key let go (loop clock); the field may take a moment to have the
  // focus back then.
  std::optional<std::uint64_t> let_go_at;
};

struct PendingVerification {
  std::string field_key;
  std::string text;
  std::string app;
  std::string title;
  std::string context_key;
  desktop::WindowHandle window = 0;
  std::uint64_t generation = 0;
  std::uint64_t deadline = 0;
  std::uint16_t key = 0;
  std::uint8_t modifiers = 0;
  std::uint64_t next_check = 0;
};

struct AcceptSnapshot {
  win::ComposerSnapshot snapshot;
  std::uint64_t stamp = 0;  // program clock
};

struct InlineLoopState {
  bool hooks_available = false;
  std::optional<InlineTarget> target;
  std::string context_text;
  std::vector<shell::Json> messages;
  std::string context_source;
  std::uint64_t context_at = 0;
  std::optional<win::CapturedBitmap> bitmap;
  bool reading = false;
  std::uint64_t capture_seq = 0;
  std::uint64_t capture_not_before = 0;
  std::uint64_t next_poll = 0;
  bool empty_streak = false;
  std::uint32_t empty_count = 0;
  std::uint64_t first_empty_at = 0;
  std::uint32_t failures = 0;
  std::uint64_t request_counter = 0;
  std::optional<InFlightRequest> in_flight;
  std::optional<std::string> suggestion;
  bool last_reply_failed = false;
  // The code of the last failed reply; its explanation is the notice's detail. Nothing: no detail.
  std::optional<std::string> failure_code;
  bool surface_ready = false;
  std::map<std::string, CachedReply> cache;
  inline_::InlineFeedbackState feedback;
  win::ComposerTracker composer;
  GhostCache ghost;
  std::optional<PendingAccept> pending_accept;
  std::optional<AcceptSnapshot> accept_snapshot;
  std::optional<PendingVerification> pending_verification;
  std::optional<inline_::InsertedTextWatch> watch;
  std::string status_text = "Ожидаю пустое поле";
  std::string accept_outcome = "none";
  std::string last_app;
  bool ghost_hidden = true;
  bool preview_visible = false;
  bool preview_loading = false;
  std::string last_notice;
  std::string last_diagnostic;
};

// What the loop reaches beyond the desktop and the shell; `runtime_loop_env` gives the running
// program's, tests give virtual clocks and a capture that runs on their own thread.
struct LoopEnv {
  std::function<std::uint64_t()> program_ms;
  std::function<std::uint64_t()> wall_ms;
  // Starts the context read of a field; false when none was started.
  std::function<bool(std::uint64_t capture, const std::string& field_key, desktop::WindowHandle window,
                     std::uint64_t generation)>
      spawn_capture;
  win::ComposerEnv composer;
  const std::atomic<bool>* cloud_recognition_on = nullptr;
};

LoopEnv runtime_loop_env(shell::App app, const std::atomic<bool>& cloud_recognition_on);

// The context key: the field key, a colon and the SipHash-1-3 of the context text in hex.
std::string context_key(const std::string& field_key, const std::string& text);

class InlineLoop {
 public:
  // `clock` and `start` make the loop clock; `uia` is the loop's own session.
  InlineLoop(shell::App app, inline_::RuntimeChannel& channel, win::UiaSession uia, bool hooks_available,
             LoopEnv env, sys::Clock& clock, sys::Instant start);
  // Gives back the keys it holds.
  ~InlineLoop();
  InlineLoop(const InlineLoop&) = delete;
  InlineLoop& operator=(const InlineLoop&) = delete;

  // The loop clock now.
  std::uint64_t now() const;
  // One pass at loop-clock `now`; answers how long to wait before the next one.
  std::chrono::milliseconds tick(std::uint64_t now);
  // Waits up to `pause`, less when a message arrives; false when stopped.
  bool wait(std::chrono::milliseconds pause, std::stop_token stop) { return channel_.wait(clock_, pause, stop); }

  InlineLoopState& state() { return s_; }

 private:
  void handle(inline_::InlineRuntimeMessage& message);
  void handle_control(const shell::Json& op);
  void handle_reply(const shell::Json& op);
  void handle_accept(const inline_::msg::Accept& accept);
  void handle_captured(const inline_::msg::ContextCaptured& captured);
  void reset(bool keep_cache);
  void set_debug(bool on);
  void cancel_request();
  void hide();
  // Holds the keys the hook may take (true when they are held), or gives them back.
  bool hold_keys(bool hold);
  void clear_empty_streak();
  void mark_stale_and_drop_requested();
  // Returns true when the tick restarts after a short pause (no report).
  bool process_accept(bool enabled);
  void end_accept_attempt(bool checks_step, bool injected);
  void verification_step(bool enabled);
  void watch_step(bool enabled);
  void request_step();
  void show_step();
  void report(bool enabled);
  std::optional<InlineTarget> poll_target();
  desktop::ElementPtr refind_field(const std::string& field_key, desktop::WindowHandle window);
  std::string window_title(desktop::WindowHandle window);
  bool same_field_focused(const std::string& field_key);
  std::string current_context_key() const;
  void composer_ready_clear();

  shell::App app_;
  inline_::RuntimeChannel& channel_;
  win::UiaSession uia_;
  LoopEnv env_;
  sys::Clock& clock_;
  sys::Instant start_;
  std::uint64_t now_ = 0;
  InlineLoopState s_;
  bool keys_held_ = false;
  bool hold_failure_said_ = false;
};

// Repeats tick until the process stops the worker or `stop_for_tests` answers true (checked
// before each tick; the "stop" control message never ends the loop). Between ticks it waits the
// pause the tick answered, or until a message reaches the loop's channel.
void run_inline_loop(InlineLoop& loop, std::stop_token stop, const std::function<bool()>& stop_for_tests = {});

// The body the runtime thread runs once its overlays exist and its hooks have reported: opens
// the loop's UI Automation session and runs the loop. On a desktop that can never show it a
// field of another application (no backend, an unusable one, or no automation tree at all) it
// says why on the error stream, publishes the runtime unavailable with the notice and the
// diagnostic saying so, and ends at once; without a session it is unavailable and ends too.
void inline_runtime_loop(shell::App app, inline_::RuntimeChannel& channel, bool hooks_available,
                         std::stop_token stop, sys::Clock& clock);

// Makes inline_runtime_loop the runtime thread's loop; `cloud_recognition_on` is the process's
// cloud-recognition switch.
void install_inline_loop(const std::atomic<bool>& cloud_recognition_on);

}  // namespace win_inline
