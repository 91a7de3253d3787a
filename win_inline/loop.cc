/*
 * Runs the life of a suggestion as ticks on one thread: a tick drains the message channel,
 * advances an accept, checks inserted text, finds the focused field, then requests, draws and
 * reports. The steps share s_, whose feedback gate ties a context key (field plus text hash) to
 * the request and suggestion made for it. Captures and accepts carry the input generation they
 * began with and are dropped when later input has raised it. An accept goes from handle_accept
 * through process_accept to verification_step and, once confirmed, watch_step; accept_in_flight
 * keeps the field from being polled until it ends.
 */
#include "win_inline/loop.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "core/settings.h"
#include "inline/classify.h"
#include "inline/commands.h"
#include "inline/control.h"
#include "inline/hooks.h"
#include "inline/notice.h"
#include "inline/runtime.h"
#include "inline/shared.h"
#include "inline/siphash.h"
#include "inline/state.h"
#include "platform/desktop/desktop.h"
#include "platform/sys/log.h"
#include "platform/sys/workers.h"
#include "platform/text/unicode.h"
#include "win/cloud_image.h"
#include "win/field_classify.h"
#include "win/field_read.h"
#include "win/input.h"

namespace win_inline {
namespace {

using shell::Json;
namespace msg = inline_::msg;

// The waiting text serves twice: as the status, and as the ghost itself while a request is out
// (show_step). The other three are status texts only.
constexpr const char* kWaitingText = "Готовлю сообщение…";
constexpr const char* kReadyText = "Подсказка готова. Tab или → вставят её в поле";
constexpr const char* kRefusedText = "Вставка отменена: поле или ввод изменились";
constexpr const char* kVerifyingText = "Проверяю вставленный текст…";

constexpr std::uint64_t kAcceptWindowMs = 6'500;
// Mind the comparisons when changing these: a context is read again from an age of 1,501 ms (>=),
// may still be typed at 3,999 ms (>) and is no longer drawn at 6,500 ms (<).
constexpr std::uint64_t kFreshContextMs = 1'501;
constexpr std::uint64_t kContextMaxAgeMs = 3'999;
constexpr std::uint64_t kShowContextMs = 6'500;
constexpr std::uint64_t kVerifyMs = 3'000;
constexpr std::uint64_t kFirstCheckMs = 50;
constexpr std::uint64_t kAfterAcceptMs = 1'400;
// Where the desktop takes a held key by grabbing the keyboard, the application in front sees its
// field lose the focus until the key is let go and gets it back on its own time: a field missing
// that long after the key is looked for again rather than taken as gone.
constexpr std::uint64_t kRefocusMs = 1'000;
constexpr std::uint64_t kAfterDismissMs = 800;
constexpr std::uint64_t kAfterClickMs = 250;
constexpr std::uint64_t kCacheMaxAgeMs = 299'999;
constexpr std::size_t kCacheLimit = 40;
constexpr std::uint64_t kQuickCaptureMs = 650;
constexpr std::uint64_t kSettledCaptureMs = 2'000;
constexpr std::uint64_t kEmptyStreakMs = 2'000;
// Indexed by failures - 1 and held at the last entry: the first failure waits 650 ms, the second
// 2,000 ms, the fourth and later ones 8,000 ms.
constexpr std::array<std::uint64_t, 4> kBackoffMs{650, 2'000, 5'000, 8'000};
constexpr std::uint64_t kReleaseAfterMs = 200;
constexpr std::uint64_t kReleaseBeforeMs = 119'999;
constexpr std::size_t kTitleUnits = 1'024;
constexpr std::uint16_t kVkEnd = 35;
constexpr std::uint16_t kVkHome = 36;

// Stops at the largest value instead of wrapping. A "suspend" with a huge number of seconds would
// otherwise wrap to a time already past and end at once.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
// A time ahead of now gives 0: with now 100 and then 150, plain unsigned subtraction would give an
// enormous age and expire whatever is being measured.
std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now >= then ? now - then : 0; }

std::optional<std::string> string_member(const Json& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool is_capture_tool(const std::string& process) {
  const std::string lower = text::ascii_lower(process);
  return lower == "applicationframehost" || lower == "screenclippinghost" || lower == "snippingtool" ||
         lower == "screensketch";
}

// All or nothing: at() throws on a missing key and get() on a wrong type, and both end in the
// catch, so a bitmap without its origin or field rectangle never reaches prepare_cloud_image.
std::optional<win::CapturedBitmap> bitmap_of(const Json& context) {
  auto it = context.find("screenshot");
  if (it == context.end() || !it->is_object()) return std::nullopt;
  const Json& s = *it;
  try {
    win::CapturedBitmap b;
    b.bmp = s.at("bmp").get_binary();
    b.origin_x = s.at("originX").get<double>();
    b.origin_y = s.at("originY").get<double>();
    b.width = s.at("width").get<double>();
    b.height = s.at("height").get<double>();
    b.field_x = s.at("fieldX").get<double>();
    b.field_y = s.at("fieldY").get<double>();
    b.field_width = s.at("fieldWidth").get<double>();
    b.field_height = s.at("fieldHeight").get<double>();
    return b;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

// Null until install_inline_loop stores the caller's switch. Only the address is kept, so the
// switch must outlive the runtime, which reads it again for each request.
std::atomic<const std::atomic<bool>*> installed_cloud_switch{nullptr};

// Its dump is also how report() notices a change, so a value that differs on each tick, such as a
// time, would make each tick write the settings file.
Json diagnostic_of(const InlineLoopState& s, bool enabled) {
  // Members in ascending byte order of their names.
  Json diagnostic = Json::object();
  diagnostic["acceptOutcome"] = s.accept_outcome;
  diagnostic["acceptQueueFailed"] = inline_::accept_queue_failures.load();
  diagnostic["acceptQueued"] = inline_::accepts_queued.load();
  diagnostic["app"] = s.target ? s.target->app : std::string();
  diagnostic["background"] = s.ghost.background;
  diagnostic["contextSource"] = s.context_source;
  diagnostic["enabled"] = enabled;
  diagnostic["field"] = s.target.has_value();
  diagnostic["generating"] = s.in_flight.has_value();
  diagnostic["previewLoading"] = s.preview_loading;
  diagnostic["previewVisible"] = s.preview_visible;
  diagnostic["readingContext"] = s.reading;
  diagnostic["status"] = s.status_text;
  diagnostic["suggestion"] = s.suggestion.has_value();
  diagnostic["tabWithoutOffer"] = inline_::tab_without_offer.load();
  return diagnostic;
}

void publish_diagnostic(shell::App& app, const Json& diagnostic, const std::string& text) {
  app.emit_to(inline_::kDebugWindow, "inline-diagnostic", diagnostic);
  app::write_setting(app, "inline-status.json", text);
}

// Ends a runtime that can never follow a field on this desktop: says why on the error stream,
// in the published status (unavailable), in the notice and in the diagnostic, so that nothing
// suggests that waiting or restarting would help.
void end_unsupported(shell::App& app, const std::string& reason) {
  inline_::runtime_error_line(reason);
  auto& state = app.state<inline_::State>();
  // Cleared before publish_inline_runtime so that the published status already says unavailable.
  state.available.exchange(false);
  inline_::publish_inline_runtime(app);
  std::string last;
  (void)inline_::publish_notice(app, last, inline_::compose_notice({.desktop_unsupported = true}));
  InlineLoopState final_state;
  final_state.status_text = inline_::kUnsupportedDesktopText;
  const Json diagnostic = diagnostic_of(final_state, state.enabled.load());
  publish_diagnostic(app, diagnostic, diagnostic.dump());
}

}  // namespace

// The field key is part of the result, so the same text in two fields gives two keys. A cached
// reply, a request or a remembered dismissal in one field therefore does not count for the other.
std::string context_key(const std::string& field_key, const std::string& text) {
  return field_key + ":" + inline_::text_hash_hex({text});
}

// The app is copied into the callbacks, but the switch is kept by reference and pointer; it must
// outlive the returned environment.
LoopEnv runtime_loop_env(shell::App app, const std::atomic<bool>& cloud_recognition_on) {
  LoopEnv env;
  env.program_ms = [] { return inline_::program_ms(); };
  env.wall_ms = [] { return inline_::wall_clock_ms(); };
  env.spawn_capture = [app, &cloud_recognition_on](std::uint64_t capture, const std::string& field_key,
                                                   desktop::WindowHandle window, std::uint64_t generation) {
    return spawn_context_capture(app, capture, field_key, window, generation, cloud_recognition_on);
  };
  env.composer = win::runtime_composer_env(
      [app](std::function<void()> task) {
        app.run_on_main(std::move(task));
        return true;
      },
      inline_::input_generation, inline_::pause_until_ms);
  env.cloud_recognition_on = &cloud_recognition_on;
  return env;
}

InlineLoop::InlineLoop(shell::App app, inline_::RuntimeChannel& channel, win::UiaSession uia, bool hooks_available,
                       LoopEnv env, sys::Clock& clock, sys::Instant start)
    : app_(std::move(app)), channel_(channel), uia_(std::move(uia)), env_(std::move(env)), clock_(clock),
      start_(start) {
  s_.hooks_available = hooks_available;
}

std::uint64_t InlineLoop::now() const { return win::RuntimeClock{clock_, start_}.elapsed_ms(); }

// ---- small steps ---------------------------------------------------------------------------

InlineLoop::~InlineLoop() { (void)hold_keys(false); }

// Ghost and keys go together: a key still held after the ghost is gone would be kept from the
// application in front with nothing to accept.
void InlineLoop::hide() {
  hide_ghost(app_);
  (void)hold_keys(false);
}

// Asks the desktop only on a change, so it can be called on each tick. Returns whether the wanted
// state was reached; without a desktop keys_held_ stays as it was.
bool InlineLoop::hold_keys(bool hold) {
  if (hold == keys_held_) return true;
  desktop::Desktop* desk = desktop::try_current();
  if (!desk) return false;
  if (!hold) {
    // Cleared before the desktop answers: a failed release is reported to the caller but not tried
    // again by the next hold_keys(false).
    keys_held_ = false;
    return desk->hold_keys({});
  }
  keys_held_ = desk->hold_keys(inline_::held_keys());
  // The exchange runs only after a failed hold, so the line is written once in the loop's life and
  // not on each tick that tries again.
  if (!keys_held_ && !std::exchange(hold_failure_said_, true)) {
    inline_::runtime_error_line(
        "the accepting keys are held by another application; suggestions are shown but not "
        "accepted");
  }
  return keys_held_;
}

void InlineLoop::composer_ready_clear() { inline_::composer_ready_until_ms.exchange(0); }

void InlineLoop::clear_empty_streak() {
  s_.empty_streak = false;
  s_.empty_count = 0;
  s_.first_empty_at = 0;
}

// A stale gate keeps show_step from drawing and process_accept from typing. Dropping the requested
// key as well lets the context be asked for anew, where a stale mark alone keeps the request.
void InlineLoop::mark_stale_and_drop_requested() {
  s_.feedback.gate.stale = true;
  s_.feedback.gate.requested.reset();
}

// Emptying in_flight is what voids a late answer: handle_reply compares ids with it and finds
// none. Also works with no request out, when it just drops the suggestion and hides the ghost.
void InlineLoop::cancel_request() {
  if (auto request = std::exchange(s_.in_flight, std::nullopt)) {
    inline_::note_request_cancelled(s_.feedback.pacing, request->context_key);
    app_.emit_to("main", "inline-cancel", Json{{"id", request->id}});
  }
  s_.suggestion.reset();
  hide();
}

std::string InlineLoop::current_context_key() const {
  return s_.target ? context_key(s_.target->field_key, s_.context_text) : std::string();
}

// Asks for the focus afresh instead of trusting s_.target, because a reply or capture can arrive
// after the user has moved on but before the tick has polled the field.
bool InlineLoop::same_field_focused(const std::string& field_key) {
  auto focused = focused_inline_target(app_, uia_);
  return focused && focused->field_key == field_key;
}

// Looks up the field again after an insertion. It checks window, application, identity and
// editability but not emptiness, since by then the field is expected to hold text. Null means the
// field cannot be confirmed now, not that it is gone for good.
desktop::ElementPtr InlineLoop::refind_field(const std::string& field_key, desktop::WindowHandle window) {
  auto& desk = desktop::current();
  if (desk.foreground_window() != window || win::is_own_window(window)) return nullptr;
  const std::string process = win::foreground_process_name();
  if (text::is_blank(process) || inline_::is_app_excluded(app_, process)) return nullptr;
  auto element = win::focused_foreign_element(uia_);
  if (!element) return nullptr;
  auto key = field_identity(uia_, process, *element, window);
  if (!key || *key != field_key || !win::is_editable_element(*element)) return nullptr;
  return element;
}

// The title as the window's own automation element names it (the top-level window's name is its
// title), at most 1,024 UTF-16 units.
std::string InlineLoop::window_title(desktop::WindowHandle window) {
  auto element = uia_.automation().element_from_window(window);
  if (!element || !*element) return "";
  auto name = (*element)->name();
  if (!name) return "";
  return text::to_utf8(text::take_units(*name, kTitleUnits));
}

void InlineLoop::set_debug(bool on) {
  app_.state<inline_::State>().debug.exchange(on);
  if (auto window = app_.window(inline_::kDebugWindow)) {
    if (on) {
      if (window->show()) (void)window->set_focus();
    } else {
      (void)window->hide();
    }
  }
  inline_::publish_inline_runtime(app_);
}

// Forgets field, context and timers so the next tick starts over. With keep_cache the replies and
// the feedback (gate and pacing) survive, which handle_control uses for "enabled" alone. A pending
// accept or verification is not touched; it ends through its own checks.
void InlineLoop::reset(bool keep_cache) {
  s_.watch.reset();
  cancel_request();
  s_.target.reset();
  inline_::gate_set_current(s_.feedback.gate, std::nullopt);
  inline_::gate_forget_current(s_.feedback.gate);
  s_.bitmap.reset();
  s_.context_text.clear();
  s_.messages.clear();
  s_.context_source.clear();
  if (!keep_cache) {
    s_.cache.clear();
    s_.feedback = inline_::InlineFeedbackState{};
  }
  s_.failures = 0;
  clear_empty_streak();
  s_.reading = false;
  s_.failure_code.reset();
  s_.last_reply_failed = false;
  s_.capture_not_before = 0;
  s_.next_poll = 0;
}

// ---- messages ------------------------------------------------------------------------------

void InlineLoop::handle(inline_::InlineRuntimeMessage& message) {
  // A message type without a branch falls through in silence, with no compile error, so a new
  // alternative in InlineRuntimeMessage needs its branch added here.
  std::visit(
      [&](auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, msg::Control>) {
          handle_control(m.op);
        } else if constexpr (std::is_same_v<T, msg::Accept>) {
          handle_accept(m);
        } else if constexpr (std::is_same_v<T, msg::Dismiss> || std::is_same_v<T, msg::EditKey>) {
          composer_ready_clear();
          // Remembers the context as dealt with before cancel_request, so the same suggestion does
          // not come straight back; tick also stops wanting the composer for a context already
          // seen.
          inline_::gate_remember_current(s_.feedback.gate);
          cancel_request();
          s_.status_text = "Подсказка скрыта до изменения контекста";
          s_.failure_code.reset();
          s_.next_poll = sat_add(now_, kAfterDismissMs);
        } else if constexpr (std::is_same_v<T, msg::OtherKey>) {
          composer_ready_clear();
          s_.composer.next_probe_ms = 0;
          hide();
          // Unlike a click, a key leaves the request and the suggestion in place. If the next
          // capture finds the same context they can be used again; if it finds another,
          // handle_captured cancels them.
          s_.feedback.gate.stale = true;
          s_.failures = 0;
          clear_empty_streak();
          s_.capture_not_before = 0;
        } else if constexpr (std::is_same_v<T, msg::Click>) {
          cancel_request();
          mark_stale_and_drop_requested();
          s_.failure_code.reset();
          s_.capture_not_before = 0;
          s_.next_poll = sat_add(now_, kAfterClickMs);
        } else if constexpr (std::is_same_v<T, msg::ContextCaptured>) {
          handle_captured(m);
        } else if constexpr (std::is_same_v<T, msg::ComposerUpdate>) {
          // The result travels with its type erased, so this cast must name exactly the type that
          // the sender in inline_runtime_loop wraps. A null result is skipped.
          if (auto result = std::static_pointer_cast<const win::ComposerResultMessage>(m.result)) {
            win::classify_composer_update(s_.composer, result->request, result->verdict, env_.composer.now_ms());
          }
        }
      },
      message);
}

void InlineLoop::handle_control(const Json& op) {
  if (!op.is_object()) return;
  const auto name = string_member(op, "op");
  if (!name) return;
  if (*name == "reply") {
    handle_reply(op);
  } else if (*name == "retry" || *name == "cloud" || *name == "enabled" || *name == "excluded" ||
             *name == "invalidate") {
    reset(*name == "enabled");
  } else if (*name == "suspend") {
    s_.watch.reset();
    std::uint64_t ms = 1'000;
    // Only a non-negative integer replaces the default of 1,000 ms; a negative number, a fraction
    // or a string leaves it. 30 gives 30,000 ms, and a product that would overflow becomes the
    // largest value, a pause without end.
    if (auto it = op.find("seconds");
        it != op.end() && it->is_number_integer() && (it->is_number_unsigned() || it->get<std::int64_t>() >= 0)) {
      const auto seconds = it->get<std::uint64_t>();
      ms = seconds > std::numeric_limits<std::uint64_t>::max() / 1'000 ? std::numeric_limits<std::uint64_t>::max()
                                                                       : seconds * 1'000;
    }
    cancel_request();
    s_.target.reset();
    inline_::gate_set_current(s_.feedback.gate, std::nullopt);
    s_.next_poll = sat_add(now_, ms);
  } else if (*name == "debug") {
    set_debug(!app_.state<inline_::State>().debug.load());
  } else if (*name == "debug-hide") {
    set_debug(false);
  } else if (*name == "surface-ready") {
    // Only the ghost's own page counts. show_step draws nothing before this message, because a
    // page that has not loaded could not receive the text.
    if (string_member(op, "label") == std::optional<std::string>(inline_::kGhostWindow)) s_.surface_ready = true;
  }
  // "hotkey", "keyHint", "stop" and anything else: nothing for the loop to do.
}

void InlineLoop::handle_reply(const Json& op) {
  // A reply to a cancelled or replaced request stops here and leaves the running one alone.
  if (!s_.in_flight || string_member(op, "id") != std::optional<std::string>(s_.in_flight->id)) return;
  const InFlightRequest request = *s_.in_flight;
  std::optional<std::string> code = string_member(op, "code");
  if (!code) code = string_member(op, "errorCode");
  // "skip" is itself a non-empty code and so sets has_error too; that is why failed below excludes
  // it. A skip means the context deserves no suggestion, not that the request went wrong.
  const bool has_error = string_member(op, "error").has_value() || (code && !code->empty());
  const bool skip = code == std::optional<std::string>("skip");
  std::optional<std::string> text;
  if (!skip && !has_error) {
    auto given = string_member(op, "text");
    // Text that is not plain is treated as no text. With no error beside it the reply is not a
    // failure: the context is remembered and the status says there is no short suggestion for it.
    if (given && inline_::is_plain_suggestion_text(*given)) text = std::move(given);
  }
  auto& gate = s_.feedback.gate;
  // The id alone is not enough: the focus or the context may have changed while the page worked. A
  // reply that no longer fits is dropped, the gate goes stale and the next capture may start at
  // once.
  if (s_.target && same_field_focused(s_.target->field_key) && inline_::gate_reply_matches(gate, request.context_key)) {
    const bool failed = has_error && !skip;
    if (!text && !skip) {
      s_.failure_code = code ? code : (string_member(op, "error") ? std::optional<std::string>("server") : std::nullopt);
    } else if (skip) {
      s_.failure_code.reset();
    }
    if (text) {
      // A full cache is emptied rather than trimmed: the reply that finds 40 entries becomes the
      // only one.
      if (s_.cache.size() >= kCacheLimit) s_.cache.clear();
      inline_::feedback_clear_failures(s_.feedback.pacing, request.context_key);
      // The cache takes its copy before the next line moves the text into the suggestion; swapped,
      // it would store a moved-from string.
      s_.cache[request.context_key] = CachedReply{*text, now_};
      s_.suggestion = std::move(text);
      s_.status_text = kReadyText;
      s_.failure_code.reset();
    } else {
      s_.suggestion.reset();
      hide();
      if (failed) {
        inline_::record_inline_feedback(s_.feedback.pacing, gate, request.context_key, code, now_);
        s_.status_text = "Не удалось получить подсказку. Можно повторить";
        s_.capture_not_before = 0;
      } else {
        inline_::gate_remember_current(gate);
        s_.status_text = "Для этого контекста нет короткой подсказки";
      }
    }
    s_.last_reply_failed = failed;
  } else {
    mark_stale_and_drop_requested();
    s_.capture_not_before = 0;
  }
  s_.in_flight.reset();
}

// Only queues the accept; process_accept types on this or a later tick, once the keys are up and
// the context is fresh.
void InlineLoop::handle_accept(const msg::Accept& accept) {
  if (s_.composer.host_active) {
    const std::uint64_t stamp = env_.composer.now_ms();
    // Kept from before the keystroke is noted. process_accept compares it to tell whether the
    // composer has been examined since the key, and end_accept_attempt needs it to pass the key on
    // after a refusal.
    if (s_.composer.current) s_.accept_snapshot = AcceptSnapshot{*s_.composer.current, stamp};
    else s_.accept_snapshot.reset();
    win::note_composer_keystroke(s_.composer, stamp);
  } else {
    s_.accept_snapshot.reset();
    s_.composer.next_probe_ms = 0;
  }
  composer_ready_clear();
  hide();
  s_.accept_outcome = "queued";
  // The accept must be done within 6.5 s of the key press, however late it reached the loop.
  const std::uint64_t elapsed = since(env_.program_ms(), accept.pressed_at);
  const std::uint64_t limit = sat_add(now_, kAcceptWindowMs);
  // Program time gives how long the message was under way, loop time the deadline. A key pressed
  // 200 ms ago and handled at 10,000 gets 10,000 + 6,500 - 200 = 16,300.
  s_.pending_accept = PendingAccept{accept.generation, limit > elapsed ? limit - elapsed : 0, accept.key,
                                    static_cast<std::uint8_t>(accept.modifiers)};
}

void InlineLoop::handle_captured(const msg::ContextCaptured& captured) {
  if (!s_.reading) return;
  if (captured.capture != s_.capture_seq) return;  // a newer capture runs
  const bool enabled = app_.state<inline_::State>().enabled.load();
  // A capture is used only for the field, input and settings it was started with. Otherwise its
  // text is dropped and the wait removed, so the next poll can capture again at once.
  if (!s_.target || captured.field_key != s_.target->field_key ||
      captured.generation != inline_::input_generation.load() || !enabled || now_ < s_.next_poll ||
      !same_field_focused(captured.field_key)) {
    s_.reading = false;
    s_.capture_not_before = 0;
    return;
  }
  auto& gate = s_.feedback.gate;
  std::uint64_t delay = kQuickCaptureMs;  // also when nothing was read
  if (captured.context && text::is_blank(string_member(*captured.context, "text").value_or(""))) {
    gate.stale = true;
    hide();
    if (s_.empty_count < std::numeric_limits<std::uint32_t>::max()) ++s_.empty_count;
    if (!s_.empty_streak) s_.first_empty_at = now_;
    s_.empty_streak = true;
    // One blank capture only hides the ghost. The context is given up after at least two blanks
    // spanning 2 s: with blanks at 0, 650, 1,300, 1,950 and 2,600 ms, the last one counts as the
    // first failure and sets the back-off to 650 ms.
    if (s_.empty_count >= 2 && since(now_, s_.first_empty_at) >= kEmptyStreakMs) {
      if (s_.failures < std::numeric_limits<std::uint32_t>::max()) ++s_.failures;
      inline_::gate_set_current(gate, std::nullopt);
      cancel_request();
      s_.context_text.clear();
      s_.bitmap.reset();
      s_.status_text = "Видимого контекста для ответа нет";
      s_.failure_code.reset();
    }
    if (s_.failures > 0) {
      delay = kBackoffMs[std::min<std::size_t>(s_.failures - 1, kBackoffMs.size() - 1)];
    } else {
      delay = !gate.stale && gate.current && gate.requested && !s_.in_flight ? kSettledCaptureMs : kQuickCaptureMs;
    }
  } else if (captured.context) {
    const Json& context = *captured.context;
    const std::string text = string_member(context, "text").value_or("");
    // True when the context key changed. The request and the suggestion then belong to the old
    // text and are cancelled before the new text is stored; an unchanged key lets them live on.
    if (inline_::gate_set_current(gate, context_key(s_.target->field_key, text))) {
      cancel_request();
      s_.failure_code.reset();
      s_.last_reply_failed = false;
    }
    s_.context_text = text;
    s_.messages.clear();
    if (auto it = context.find("messages"); it != context.end() && it->is_array()) {
      for (const auto& m : *it) s_.messages.push_back(m);
    }
    s_.context_source = string_member(context, "source").value_or("");
    s_.bitmap = bitmap_of(context);
    // The age of the context counts from here, when the loop takes the capture in, and decides
    // whether it may be drawn, typed or must be read again.
    s_.context_at = now_;
    clear_empty_streak();
    // When the context has been asked for and no request is out, nothing urgent is left and the
    // next capture waits 2,000 ms; otherwise 650 ms.
    delay = !gate.stale && gate.current && gate.requested && !s_.in_flight ? kSettledCaptureMs : kQuickCaptureMs;
    s_.failures = 0;
  }
  s_.capture_not_before = sat_add(now_, delay);
  s_.reading = false;
}

// ---- accept, verification, watch -----------------------------------------------------------

void InlineLoop::end_accept_attempt(bool checks_step, bool injected) {
  // A pending verification exists here only when the text was typed, so it selects the status and,
  // further down, decides whether accept_in_flight stays set.
  s_.status_text = s_.pending_verification ? kVerifyingText : kRefusedText;
  // The key is passed on only if none of the text went out, the refusal came from the later checks
  // and a composer snapshot was taken at the key press. After a partial insertion an extra Tab or
  // arrow could act on the inserted text.
  if (!injected && !s_.pending_verification && checks_step && s_.accept_snapshot && s_.pending_accept) {
    // The hook swallowed the user's key; it still reaches the field.
    const PendingAccept& pa = *s_.pending_accept;
    win::InlineTicket ticket{pa.generation, pa.deadline, &inline_::input_generation};
    (void)win::send_inline_key(pa.key, pa.modifiers, uia_, win::field_snapshot_of(s_.accept_snapshot->snapshot),
                               ticket, win::RuntimeClock{clock_, start_});
  }
  s_.accept_snapshot.reset();
  inline_::gate_remember_current(s_.feedback.gate);
  cancel_request();
  // While a verification is pending the flag stays set, and verification_step clears it; until
  // then tick does not poll the field, which now holds our own text.
  if (!s_.pending_verification) inline_::accept_in_flight.exchange(false);
  s_.next_poll = sat_add(now_, kAfterAcceptMs);
  // Last, because the resend above still reads the accept through a reference.
  s_.pending_accept.reset();
}

// True means wait: tick returns at once with the short pause. False lets the tick go on, whether
// the accept ended or is still pending because a key is down or the field has not got its focus
// back.
bool InlineLoop::process_accept(bool enabled) {
  const PendingAccept pa = *s_.pending_accept;
  const auto& gate = s_.feedback.gate;
  const char* refusal = nullptr;
  if (!enabled) refusal = "disabled";
  else if (inline_::input_generation.load() != pa.generation) refusal = "input_changed";
  else if (now_ > pa.deadline) refusal = "accept_timeout";
  if (refusal) {
    s_.accept_outcome = refusal;
    end_accept_attempt(false, false);
    return false;
  }
  const std::uint64_t program_now = env_.composer.now_ms();
  // Waiting ends when the composer is confirmed at or after the key's stamp, or when its snapshot
  // no longer equals the one taken at the key. The deadline above bounds the wait in both cases.
  if (s_.composer.host_active && s_.accept_snapshot && s_.composer.current &&
      win::same_composer_snapshot(*s_.composer.current, s_.accept_snapshot->snapshot) &&
      !(s_.composer.confirmed_ms && *s_.composer.confirmed_ms >= s_.accept_snapshot->stamp)) {
    return true;  // the composer has not been looked at since the key
  }
  // From 1,501 ms on, a capture is started under the accept's own generation and the accept waits
  // for it. If the text has changed, handle_captured cancels the suggestion and the accept ends
  // below as reply_missing.
  if (since(now_, s_.context_at) >= kFreshContextMs && s_.suggestion && gate.current && !gate.stale) {
    // An old context is read again before anything is typed.
    if (!s_.reading && s_.target) {
      ++s_.capture_seq;
      s_.reading = env_.spawn_capture(s_.capture_seq, s_.target->field_key, s_.target->window, pa.generation);
    }
    return true;
  }
  inline_::HookEnv& keys = inline_::desktop_hook_env();
  if (inline_::read_modifiers(keys) != 0) return false;  // stays pending while a modifier is held
  // And while the accepting key itself is down: where the desktop takes a held key by grabbing the
  // keyboard, the field is not focused until the key is let go, and typed keys would come to us.
  if (desktop::key_held(keys.key_state(pa.key))) return false;
  // Written to the state, not to pa, which was copied before; the refocus wait below therefore
  // reads it from s_.pending_accept. Set once, so the 1,000 ms count from the first tick that
  // finds the key up.
  if (!pa.let_go_at) s_.pending_accept->let_go_at = now_;

  std::optional<InlineTarget> focused;
  if (s_.target) {
    focused = focused_inline_target(app_, uia_);
    if (focused && focused->field_key != s_.target->field_key) focused.reset();
  }
  auto stop = [&] {
    end_accept_attempt(true, false);
    return false;
  };
  if (!focused && s_.target && since(now_, s_.pending_accept->let_go_at.value()) < kRefocusMs) return false;
  // Each outcome is written ahead of its check, so stop() leaves the right reason behind. Keep the
  // pairs together when adding a check.
  s_.accept_outcome = "field_changed";
  if (!focused) return stop();
  s_.accept_outcome = "reply_missing";
  // Nothing to type: the accept ends here rather than typing nothing.
  if (!s_.suggestion) return stop();
  s_.accept_outcome = !gate.current || gate.stale ? "context_unsettled" : "context_stale";
  if (!gate.current || gate.stale || since(now_, s_.context_at) > kContextMaxAgeMs) return stop();
  // Asked a second time because the input generation can be raised by another thread while the
  // focus was being looked up.
  if (inline_::input_generation.load() != pa.generation || now_ > pa.deadline) {
    s_.accept_outcome = "context_or_input_changed";
    return stop();
  }
  // Built from the field found just now and the stored text, so a suggestion made for another
  // field or text does not pass the gate.
  const std::string key = context_key(focused->field_key, s_.context_text);
  if (!inline_::gate_accepts_key(gate, key)) {
    s_.accept_outcome = "context_or_input_changed";
    return stop();
  }
  s_.accept_outcome = "input_injection_failed";
  if (!win::composer_settled(s_.composer, program_now)) return stop();
  win::InlineTicket ticket{pa.generation, pa.deadline, &inline_::input_generation};
  bool went_on = false;
  const bool typed = win::send_inline_text(
      *s_.suggestion, ticket, win::RuntimeClock{clock_, start_},
      [&] { return win::check_composer_target(s_.composer, env_.composer, uia_); }, went_on);
  if (!typed) {
    end_accept_attempt(true, went_on);
    return false;
  }
  s_.accept_outcome = "verifying";
  // Read anew, since now_ is the start of the tick and the focus lookup and typing have taken
  // time. With t at 20,000 the first look is due at 20,050 and the deadline is 23,000.
  const std::uint64_t t = now();
  s_.pending_verification = PendingVerification{focused->field_key, *s_.suggestion, focused->app,
                                                window_title(focused->window), key, focused->window,
                                                pa.generation, sat_add(t, kVerifyMs), pa.key, pa.modifiers,
                                                sat_add(t, kFirstCheckMs)};
  // Comes after pending_verification is set, which makes it report verifying and leave
  // accept_in_flight on.
  end_accept_attempt(true, true);
  return false;
}

void InlineLoop::verification_step(bool enabled) {
  if (!s_.pending_verification || now_ < s_.pending_verification->next_check) return;
  // Taken out of the state first, so each path below ends the verification unless it puts the
  // record back.
  PendingVerification record = std::move(*s_.pending_verification);
  s_.pending_verification.reset();
  auto element = refind_field(record.field_key, record.window);
  std::optional<std::string> value;
  if (element) value = win::element_value_text(*element);
  // The field was blank before the accept, so its whole value must equal the suggestion; text
  // added before or after it does not confirm.
  const bool confirmed = value && *value == record.text;
  if (enabled) {
    const bool in_time = now_ <= record.deadline;
    const bool same_input = inline_::input_generation.load() == record.generation;
    if (confirmed && in_time && element && same_input && inline_::read_modifiers(inline_::desktop_hook_env()) == 0) {
      // The accepting key's own movement (Ctrl+Right, End, …) happens after the text.
      if (record.modifiers != 0 || record.key == kVkEnd || record.key == kVkHome) {
        (void)win::send_nav_key(record.key, record.modifiers);
      }
      inline_::rearm_key(record.key);
    }
    // Text found in the field counts as inserted even after the deadline or further input; only
    // the accepting key's own movement and its rearming depend on those.
    if (confirmed) {
      s_.accept_outcome = "inserted";
    } else if (same_input && in_time) {
      // Looked at again next tick; a field out of focus may have it back before the deadline.
      s_.pending_verification = std::move(record);
      return;
    } else {
      s_.accept_outcome = element ? "verification_expired_or_input_changed" : "verification_focus_changed";
    }
  } else {
    s_.accept_outcome = confirmed ? "inserted" : "disabled";
  }
  s_.status_text = confirmed ? "Ответ вставлен. Сообщение не отправлено" : "Вставка не подтверждена. Проверьте поле";
  if (confirmed && enabled) {
    s_.watch.emplace(record.field_key, record.title, record.app, record.text, record.context_key,
                     static_cast<std::uintptr_t>(record.window), now_);
    app_.emit_to("main", "inline-metric",
                 Json{{"name", "inline_inserted"}, {"props", Json{{"host_app", record.app}, {"ok", true}}}});
  }
  inline_::accept_in_flight.exchange(false);
}

void InlineLoop::watch_step(bool enabled) {
  if (!s_.watch) return;
  if (!enabled) {
    s_.watch.reset();
    return;
  }
  auto& watch = *s_.watch;
  std::optional<std::string> value;
  const auto window = static_cast<desktop::WindowHandle>(watch.window);
  // A changed title can mean another conversation in the same window. The value then stays empty,
  // so text from elsewhere is not taken for an edit of the inserted one.
  if (window_title(window) == watch.window_title) {
    if (auto element = refind_field(watch.field_key, window)) value = win::element_value_text(*element);
  }
  const std::uint64_t age = since(now_, watch.started_at);
  // An insertion at 10,000 may release its context from 10,200 to 129,999. A field found blank
  // sooner does not count as emptied.
  if (value && inline_::is_blank_text(*value) && age >= kReleaseAfterMs && age <= kReleaseBeforeMs &&
      watch.context_key) {
    // The message was sent and the field emptied: it may get a fresh suggestion.
    inline_::gate_release_key(s_.feedback.gate, *watch.context_key);
    s_.capture_not_before = 0;
  }
  if (inline_::observe_inserted_text(watch, value, now_)) {
    inline_::emit_inline_learning(app_, watch, now_);
    s_.watch.reset();
  }
}

// ---- request and show ----------------------------------------------------------------------

void InlineLoop::request_step() {
  auto& gate = s_.feedback.gate;
  // A suggestion in hand also blocks a request, so the page is asked at most once for what
  // show_step can already draw.
  if (!win::composer_settled(s_.composer, env_.composer.now_ms()) || s_.in_flight || s_.suggestion ||
      s_.context_text.empty() || !inline_::gate_may_request(gate, now_) || !gate.current) {
    return;
  }
  const std::string key = *gate.current;
  std::optional<std::string> cached;
  if (auto it = s_.cache.find(key); it != s_.cache.end() && since(now_, it->second.at) <= kCacheMaxAgeMs) {
    cached = it->second.text;
  }
  // Pacing holds back requests to the page only; a cached reply costs none and is used regardless.
  if (!cached && !inline_::feedback_may_request(s_.feedback.pacing, key, now_)) return;
  // Before both paths, so a cached reply also counts as this context's request.
  if (!inline_::gate_begin_request(gate)) return;
  if (cached) {
    s_.suggestion = std::move(cached);
    s_.status_text = kReadyText;
    s_.last_reply_failed = false;
    return;
  }
  ++s_.request_counter;
  const std::string id = std::to_string(s_.request_counter);
  std::optional<std::string> image;
  if (env_.cloud_recognition_on && env_.cloud_recognition_on->load() && s_.bitmap) {
    // Taken out of the state: the same image is never sent twice.
    image = win::prepare_cloud_image(*std::exchange(s_.bitmap, std::nullopt));
  }
  // Members in ascending byte order of their names.
  Json payload = Json::object();
  payload["app"] = s_.target->app;
  payload["context"] = s_.context_text;
  payload["conversationId"] = s_.target->field_key;
  payload["id"] = id;
  if (image) payload["image"] = std::move(*image);
  payload["kind"] = s_.context_source == "field" ? "field" : "chat";
  payload["label"] = s_.target->label;
  payload["messages"] = Json(s_.messages);
  inline_::feedback_note_shown(s_.feedback.pacing, key, now_);
  // The page of "main" answers; without that window nobody would.
  if (app_.window("main")) {
    app_.emit_to("main", "inline-request", payload);
    // Setting this after the emit loses no answer: replies come through the channel, which this
    // same thread drains at the start of a tick.
    s_.in_flight = InFlightRequest{id, key};
    s_.status_text = kWaitingText;
    s_.failure_code.reset();
    s_.last_reply_failed = false;
  } else {
    // Recorded as a failed request under "server", so pacing applies to the missing window too;
    // in_flight stays empty because no answer will come.
    inline_::record_inline_feedback(s_.feedback.pacing, gate, key, std::string("server"), now_);
    s_.status_text = "Не удалось начать генерацию, попробую ещё раз";
    s_.capture_not_before = 0;
  }
}

void InlineLoop::show_step() {
  const bool composer = s_.composer.host_active;
  std::optional<std::string> text = s_.suggestion;
  // The waiting text is drawn only outside the composer; there the ghost appears with the finished
  // suggestion or not at all.
  if (!text && !composer && s_.in_flight) text = kWaitingText;
  const auto& gate = s_.feedback.gate;
  const std::uint64_t program_now = env_.composer.now_ms();
  const bool draw = text && win::composer_settled(s_.composer, program_now) && s_.surface_ready &&
                    since(now_, s_.context_at) < kShowContextMs && gate.current && !gate.stale &&
                    (!s_.suggestion || inline_::gate_accepts_key(gate, *gate.current));
  if (!draw) {
    hide();
    s_.ghost_hidden = true;
    return;
  }
  const bool actionable = s_.suggestion.has_value();
  const bool shown = render_ghost(app_, uia_, *s_.target, *text, actionable, s_.ghost);
  // The keys are held before the suggestion may be accepted and given back when the ghost hides,
  // so that no key waits on us while nothing is shown.
  const bool ready = actionable && shown && win::composer_settled(s_.composer, env_.composer.now_ms());
  const bool held = hold_keys(ready);
  // Shown but not held still means not ready: the suggestion is visible while its keys go to
  // whoever holds them.
  inline_::suggestion_ready.exchange(ready && held);
  s_.preview_visible = shown;
  s_.preview_loading = shown && s_.in_flight.has_value();
  s_.ghost_hidden = !shown;
}

// ---- report --------------------------------------------------------------------------------

void InlineLoop::report(bool enabled) {
  const auto& gate = s_.feedback.gate;
  const Json diagnostic = diagnostic_of(s_, enabled);

  // With one of our own windows in front the last name is kept, so the notice goes on speaking of
  // the application the user came from.
  if (!win::is_own_window_foreground()) s_.last_app = win::foreground_process_name();
  const bool excluded = inline_::is_app_excluded(app_, s_.last_app);
  inline_::NoticeInputs in;
  in.enabled = enabled;
  in.app_excluded = excluded;
  in.hooks_failed = !s_.hooks_available;
  in.verifying_insertion = s_.pending_verification.has_value();
  in.accept_waits_for_context = s_.pending_accept.has_value();
  in.suggestion_shown = s_.suggestion && !s_.ghost_hidden;
  in.request_out = s_.in_flight.has_value();
  in.has_target = s_.target.has_value();
  in.last_request_failed = s_.last_reply_failed;
  in.capturing_context = s_.reading && !gate.current;
  if (!in.capturing_context) in.context_text = s_.context_text;
  in.failure_code = s_.failure_code;
  in.app = s_.last_app;
  // The tray follows "inline-status-changed" itself.
  (void)inline_::publish_notice(app_, s_.last_notice, inline_::compose_notice(in));

  std::string text = diagnostic.dump();
  // Ticks are frequent; the event and the settings file are written only when the text differs
  // from the last one.
  if (text != s_.last_diagnostic) {
    publish_diagnostic(app_, diagnostic, text);
    s_.last_diagnostic = std::move(text);
  }
}

// ---- the tick ------------------------------------------------------------------------------

std::chrono::milliseconds InlineLoop::tick(std::uint64_t now) {
  // Fixed for the whole tick, so its steps judge ages and deadlines by one moment. Messages come
  // first so that the steps act on the latest keys, captures and replies.
  now_ = now;
  while (auto message = channel_.try_recv()) handle(*message);

  const bool enabled = app_.state<inline_::State>().enabled.load();
  s_.preview_visible = false;
  s_.preview_loading = false;
  const auto pause = [&] { return s_.pending_accept ? kAcceptPause : kTickPause; };

  const bool want = enabled && !inline_::gate_current_seen(s_.feedback.gate);
  win::start_composer_worker(s_.composer, env_.composer, uia_, current_context_key(), want);
  const bool composer = s_.composer.host_active;

  if (composer && !win::composer_settled(s_.composer, env_.composer.now_ms())) {
    composer_ready_clear();
    hide();
    // A pending accept keeps its suggestion: process_accept needs it once the composer has
    // settled. Without one, the request and the suggestion belong to a text that may have changed.
    if (!s_.pending_accept && (s_.in_flight || s_.suggestion)) {
      cancel_request();
      mark_stale_and_drop_requested();
    }
  }

  if (s_.pending_accept && process_accept(enabled)) return kAcceptPause;
  verification_step(enabled);
  watch_step(enabled);

  bool paused = false;
  if (!composer && inline_::pause_until_ms.load() > env_.wall_ms()) {
    // The pause lasts only while the field's own window or a capture tool is in front; any other
    // window ends it early by clearing the shared deadline.
    if (desktop::current().foreground_window() ==
        static_cast<desktop::WindowHandle>(inline_::target_window.load())) {
      paused = true;
    } else if (is_capture_tool(win::foreground_process_name())) {
      paused = true;
    } else {
      inline_::pause_until_ms.exchange(0);
    }
  }

  if (!(s_.hooks_available && enabled) || now_ < s_.next_poll || paused || inline_::accept_in_flight.load()) {
    s_.ghost_hidden = true;
    // A pause leaves the ghost and target_window alone. Clearing the window would make the
    // comparison above fail on the next tick and end the pause.
    if (!paused) {
      hide();
      inline_::target_window.exchange(0);
    }
    report(enabled);
    return pause();
  }

  auto target = focused_inline_target(app_, uia_);
  if (!target) {
    cancel_request();
    s_.target.reset();
    s_.bitmap.reset();
    inline_::gate_set_current(s_.feedback.gate, std::nullopt);
    inline_::target_window.exchange(0);
    s_.context_source.clear();
    s_.status_text = text::is_blank(win::foreground_process_name()) ? "Ожидаю приложение с доступным полем ввода"
                                                                       : "Ожидаю пустое поле";
    s_.ghost_hidden = true;
    s_.failure_code.reset();
    report(enabled);
    return pause();
  }
  // Compared by field key, so a field that has only moved keeps its request and suggestion, while
  // s_.target still takes the new rectangle below.
  if (!s_.target || s_.target->field_key != target->field_key) {
    cancel_request();
    inline_::gate_set_current(s_.feedback.gate, std::nullopt);
    s_.failures = 0;
    clear_empty_streak();
    s_.capture_not_before = 0;
  }
  inline_::target_window.exchange(static_cast<std::uintptr_t>(target->window));
  s_.target = std::move(target);
  if (now_ >= s_.capture_not_before && !s_.reading) {
    ++s_.capture_seq;
    // A capture of this field that is still running refuses a second one; the next poll retries.
    s_.reading = env_.spawn_capture(s_.capture_seq, s_.target->field_key, s_.target->window,
                                    inline_::input_generation.load());
  }
  // Before show_step, so that a cached suggestion or the waiting text is drawn in the tick that
  // produced it.
  request_step();
  show_step();
  report(enabled);
  return pause();
}

// ---- running -------------------------------------------------------------------------------

void run_inline_loop(InlineLoop& loop, std::stop_token stop, const std::function<bool()>& stop_for_tests) {
  // Stop is looked at before each tick, and a false answer from wait ends the loop as well.
  // stop_for_tests may be empty.
  while (!stop.stop_requested() && !(stop_for_tests && stop_for_tests())) {
    const auto pause = loop.tick(loop.now());
    if (!loop.wait(pause, stop)) return;
  }
}

void inline_runtime_loop(shell::App app, inline_::RuntimeChannel& channel, bool hooks_available,
                         std::stop_token stop, sys::Clock& clock) {
  const sys::Instant start = clock.now();
  desktop::Desktop* desk = desktop::try_current();
  if (!desk) return end_unsupported(app, "no desktop backend was set");
  if (auto reason = desk->unavailable_reason()) return end_unsupported(app, *reason);
  std::optional<win::UiaSession> session = win::open_uia_session();
  // Asked of the desktop, not of the window in front: at start that is often one of ours, which
  // publishes no tree even where other applications do.
  if (session && !desk->has_automation_tree()) {
    return end_unsupported(app, hooks_available ? "this desktop has no automation tree to find the focused field in"
                                                : "this desktop has no automation tree to find the focused field "
                                                  "in and no keyboard and mouse hooks");
  }
  if (!session) {
    // UI Automation refused this run; another run may get it.
    inline_::runtime_error_line("UI Automation is not available");
    app.state<inline_::State>().available.exchange(false);
    inline_::publish_inline_runtime(app);
    std::string last;
    (void)inline_::publish_notice(app, last,
                                  inline_::compose_notice({.enabled = app.state<inline_::State>().enabled.load(),
                                                           .hooks_failed = true}));
    return;
  }
  const std::atomic<bool>* cloud = installed_cloud_switch.load();
  // Static because the environment keeps its address; it stands for recognition switched off when
  // no switch was installed.
  static const std::atomic<bool> kNoCloud{false};
  LoopEnv env = runtime_loop_env(app, cloud ? *cloud : kNoCloud);
  // Sends the composer's results through the runtime channel, so the loop's state is changed only
  // on its own thread. Removed again after the loop ends, since nothing would read them then.
  win::set_composer_result_sender([](win::ComposerResultMessage result) {
    (void)inline_::send_to_runtime(msg::ComposerUpdate{std::make_shared<const win::ComposerResultMessage>(result)});
  });
  InlineLoop loop(app, channel, std::move(*session), hooks_available, std::move(env), clock, start);
  run_inline_loop(loop, stop);
  win::set_composer_result_sender({});
}

void install_inline_loop(const std::atomic<bool>& cloud_recognition_on) {
  // Stored before the loop is installed, so that a runtime started from then on finds the switch
  // and not null.
  installed_cloud_switch.store(&cloud_recognition_on);
  inline_::install_runtime_loop(&inline_runtime_loop);
}

}  // namespace win_inline
