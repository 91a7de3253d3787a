/*
 * Watches the application in front for selected text, a draft or a finished mouse drag, offers a
 * small button beside it, and turns the use of that button into a summon. The handler thread runs
 * a pass about every 50 ms: it follows the mouse, rescans the field at most every 300 ms, settles
 * on one target and shows the button once that target has held for a while. The target travels
 * through selection_target in the shared state. use_selection_hint checks it against the live
 * field before acting, because the field may have changed since the scan.
 */
#include "assistant/selection_hint.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <stop_token>

#include <fmt/format.h>

#include "assistant/busy.h"
#include "assistant/hotkeys.h"
#include "assistant/popup.h"
#include "assistant/summon.h"
#include "assistant/timing.h"
#include "core/app_state.h"
#include "core/settings.h"
#include "inline/commands.h"
#include "inline/state.h"
#include "platform/desktop/desktop.h"
#include "platform/text/unicode.h"
#include "win/field_classify.h"
#include "win/field_read.h"
#include "win/uia_session.h"

namespace assistant {
namespace {

using namespace std::chrono_literals;

constexpr sys::Duration kScanEvery = 300ms;
constexpr sys::Duration kOwnWindowGrace = 1s;
constexpr sys::Duration kDragLifetime = 8s;
constexpr sys::Duration kStatusEvery = 1s;
constexpr std::int64_t kMinDragSquared = 64;  // 8 pixels
constexpr double kEdge = 8;
// The answer waits this many times, 25 ms each, for the target to come back to the front.
constexpr int kFrontWaits = 20;
// Together at most about 20 × 25 = 500 ms.
constexpr sys::Duration kFrontWait = 25ms;

// A failed query counts as not visible.
bool visible(shell::Window& window) {
  auto shown = window.is_visible();
  return shown && *shown;
}

std::int32_t to_i32(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);  // halves away from zero
  if (r <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (r >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

// The application is in the inline suggestions' excluded list: the process name is matched
// byte for byte, as the inline runtime matches it.
bool app_excluded(shell::App& app, const std::string& process_name) {
  if (process_name.empty()) return false;
  auto apps = inline_::inline_excluded_apps(app);
  if (!apps) return false;
  return std::ranges::any_of(*apps, [&](const inline_::ExcludedApp& a) { return a.bundle == process_name; });
}

}  // namespace

// All three timers begin at `start`, so the first scan comes 300 ms later and not on the first
// pass.
SelectionHintWatcher::SelectionHintWatcher(shell::App app, sys::Instant start)
    : app_(std::move(app)), target_changed_at_(start), last_scan_at_(start), last_status_at_(start) {}

// Runs again about once a second while hints are off, so it has to be repeatable. Clearing
// previous_ makes the same selection count as a new target after hints are turned on again.
void SelectionHintWatcher::switched_off() {
  candidate_.reset();
  previous_.reset();
  app_.state<app::AppState>().selection_target.set(std::nullopt);
  if (auto hint = app_.window("selection-hint"); hint && visible(*hint)) (void)hint->hide();
  was_down_ = false;
  press_.reset();
  drag_.reset();
  own_window_since_.reset();
}

// False means that the button's window no longer exists, which ends the handler loop.
bool SelectionHintWatcher::pass(sys::Instant now) {
  auto& state = app_.state<app::AppState>();
  auto hint = app_.window("selection-hint");
  if (!hint) return false;
  desktop::Desktop& desktop = desktop::current();

  // While a summon runs or the pop-up is visible no target is chosen, so a button on screen goes
  // away.
  bool blocked = state.summon_busy.load();
  if (!blocked) {
    if (auto main = app_.window("main")) blocked = visible(*main);
  }

  const desktop::WindowHandle front_handle = desktop.foreground_window();
  const std::uint32_t fg = front_handle == 0 ? 0 : win::window_process_id(front_handle);
  const auto front = static_cast<std::uint64_t>(front_handle);
  if (fg != 0 && fg == desktop.current_process_id()) {
    auto shown = hint->is_visible();
    if (shown && *shown) {
      // Clicking the button can bring our own process to the front. Without this grace no target
      // would match the foreground, and selection_target would be cleared before the click is
      // handled. After 1 s the pass goes on and does just that.
      if (!own_window_since_) own_window_since_ = now;
      // The user is clicking the button: leave everything as it is for a moment.
      if (now - *own_window_since_ < kOwnWindowGrace) return true;
    } else {
      own_window_since_.reset();
    }
  } else {
    own_window_since_.reset();
  }

  // Comes before the choice of target, so a drag that ended in this pass can be offered at once.
  track_pointer(*hint, now, fg, blocked);

  if (now - last_scan_at_ >= kScanEvery) {
    scan(fg, front, blocked);
    last_scan_at_ = now;
  }

  std::optional<SelectionTarget> target;
  if (!blocked) {
    // The candidate may be up to a scan interval old; comparing process and window drops it as
    // soon as another window comes to the front. A drag counts only when no candidate matches.
    if (candidate_ && fg != 0 && candidate_->pid == fg && candidate_->window == front) {
      target = candidate_;
    } else if (drag_ && now - drag_->ended < kDragLifetime && fg != 0 && drag_->pid == fg && drag_->window == front) {
      // Empty text marks a selection whose content is unknown; use_selection_hint copies it when
      // the button is used.
      target = SelectionTarget{.text = "", .pid = drag_->pid, .editable = false, .whole_field = false,
                               .window = drag_->window};
    }
  }

  // A different target restarts the show delay and lifts an earlier dismissal. Losing the target
  // counts as a change too, and publishes an empty one.
  if (target != previous_) {
    previous_ = target;
    target_changed_at_ = now;
    state.selection_hint_dismissed.store(false);
    state.selection_target.set(target);
    (void)hint->hide();
  }

  if (state.selection_hint_diagnostics_on.load() && now - last_status_at_ >= kStatusEvery) {
    write_status(*hint, blocked, target.has_value());
    last_status_at_ = now;
  }

  if (!target || state.selection_hint_dismissed.load()) return true;
  if (now - target_changed_at_ < (target->whole_field ? kWholeFieldShowDelay : kSelectionShowDelay)) return true;
  // Called on each pass while the target holds, which lets a whole-field button follow its field.
  show(*hint, *target);
  return true;
}

void SelectionHintWatcher::track_pointer(shell::Window& hint, sys::Instant now, std::uint32_t fg, bool blocked) {
  auto cursor = app_.backend().cursor_position();
  if (!cursor) return;
  desktop::Desktop& desktop = desktop::current();
  const bool down = desktop::key_held(desktop.async_key_state(desktop::vk::LButton));

  bool inside = false;
  const bool shown = visible(hint);
  if (shown) {
    auto again = app_.backend().cursor_position();
    auto pos = hint.outer_position();
    auto size = hint.outer_size();
    if (again && pos && size) {
      // Widened to 64 bits so that position plus size cannot overflow. The right and bottom edges
      // are outside.
      const std::int64_t x = again->x, y = again->y;
      inside = x >= pos->x && y >= pos->y && x < std::int64_t(pos->x) + size->width &&
               y < std::int64_t(pos->y) + size->height;
    }
  }

  // A press outside the button may start a new selection, so the earlier drag is forgotten.
  if (down && !inside) {
    if (shown) (void)hint.hide();
    drag_.reset();
  }
  if (down && !was_down_) {
    press_ = Press{cursor->x, cursor->y, fg, fg != 0};
    // A press outside the button puts it away for the current target; otherwise the next pass
    // would bring it straight back and the user could never get rid of it.
    if (!inside && previous_) app_.state<app::AppState>().selection_hint_dismissed.store(true);
  }
  if (!down && was_down_ && press_) {
    const Press press = *press_;
    press_.reset();
    const std::int64_t dx = std::int64_t(cursor->x) - press.x;
    const std::int64_t dy = std::int64_t(cursor->y) - press.y;
    // The press and the release must fall in the same process. A move of 6 by 6 gives 72 and
    // counts as a drag; 5 by 5 gives 50 and is taken for a click.
    if (press.counts && fg != 0 && fg == press.pid && dx * dx + dy * dy >= kMinDragSquared && !blocked) {
      // Counted before the application is checked, so the figure in the status line includes drags
      // that offer no button.
      ++drags_;
      auto [app_name, host_app] = foreground_app_names();
      if (host_app == "telegram" && !app_excluded(app_, app_name)) {
        drag_ = PendingDrag{static_cast<std::uint64_t>(desktop.foreground_window()), now, press.pid};
      }
    }
  }
  was_down_ = down;
}

void SelectionHintWatcher::scan(std::uint32_t fg, std::uint64_t front, bool blocked) {
  // Cleared first, so that each early return below leaves no candidate.
  candidate_.reset();
  auto [app_name, host_app] = foreground_app_names();
  // Tested before any field is read, so a scan does not read the fields of an excluded
  // application.
  if (app_excluded(app_, app_name)) return;
  if (blocked || win::is_browser_site_field()) return;
  if (fg == 0 || fg == desktop::current().current_process_id()) return;
  // A selection wins over the draft around it.
  if (auto selection = win::read_selection_for_hint()) {
    candidate_ = SelectionTarget{selection->text, fg, selection->editable, false, front};
    return;
  }
  if (auto draft = win::read_focused_draft_text()) {
    candidate_ = SelectionTarget{*draft, fg, true, true, front};
    return;
  }
  auto& inline_state = app_.state<inline_::State>();
  const bool inline_running = inline_state.enabled.load() && inline_state.started.load() &&
                              inline_state.available.load() && !text::is_blank(host_app);
  // While inline suggestions run, they serve the empty composer themselves.
  if (inline_running) return;
  // Offered as not editable: the text is the value of read_focused_draft, which use_selection_hint
  // compares again before it triggers an ordinary summon.
  if (auto key = win::read_focused_draft()) candidate_ = SelectionTarget{*key, fg, false, true, front};
}

void SelectionHintWatcher::show(shell::Window& hint, const SelectionTarget& target) {
  double px = 0, py = 0, ox = 0, oy = 0;
  if (target.whole_field) {
    auto field = win::focused_field_rect();
    if (!field) {
      (void)hint.hide();
      return;
    }
    px = field->x;
    py = field->y;
    // Lifts the button by its own height, so its lower edge meets the top of the field unless the
    // work area's margin pushes it back.
    oy = -kHintHeight;
  } else {
    if (visible(hint)) return;  // a visible selection button is not re-placed
    auto cursor = app_.backend().cursor_position();
    if (!cursor) return;
    px = cursor->x;
    py = cursor->y;
    // Logical offsets from the cursor, scaled below: at scale 1.25 they become 12.5 and 22.5 px.
    ox = 10;
    oy = 18;
  }
  auto area = monitor_work_area(app_, hint, Rect{px, py, 0, 0});
  if (!area) return;
  const Rect& w = area->work;
  const double s = area->scale;
  // The inner max keeps the upper bound from falling below the lower one on a very small work
  // area, as std::clamp requires.
  const double x = std::clamp(px + ox * s, w.x + kEdge, std::max(w.x + w.width - kEdge - kHintWidth * s, w.x + kEdge));
  const double y =
      std::clamp(py + oy * s, w.y + kEdge, std::max(w.y + w.height - kEdge - kHintHeight * s, w.y + kEdge));
  (void)hint.set_position(shell::PhysicalPosition{to_i32(x), to_i32(y)});

  auto shown = hint.is_visible();
  if (shown && *shown) return;  // a visible button is not announced again
  auto& state = app_.state<app::AppState>();
  const std::string hotkey = hotkey_label(state.hotkey_id.get());
  // Sent before the window is shown, so the announcement precedes the button's appearance.
  app_.emit("selection-hint", shell::Json{{"editable", target.editable}, {"hotkey", hotkey}});
  // Read again because hints may have been turned off since the loop checked at the start of this
  // round.
  if (!state.selection_hints_enabled.load()) return;
  auto result = hint.show();
  last_show_ = result ? "ok" : result.error();
}

void SelectionHintWatcher::write_status(shell::Window& hint, bool blocked, bool has_target) {
  auto [app_name, host_app] = foreground_app_names();
  auto b = [](bool v) { return v ? "true" : "false"; };
  // "candidate" reports a pending drag and "selection" whether this pass has a target. The
  // selected text itself is not written.
  const std::string line =
      fmt::format("app={} access={} blocked={} drags={} candidate={} selection={} visible={} last_show={}", host_app,
                  "true", b(blocked), drags_, b(drag_.has_value()), b(has_target), b(visible(hint)), last_show_);
  app::write_setting(app_, "selection_hint_status", line);
}

void selection_hint_handler(shell::App app, std::stop_token stop) {
  auto& state = app.state<app::AppState>();
  auto parker = std::make_shared<sys::Parker>();
  // Published so that set_selection_hints can wake the thread; the stop callback below wakes it
  // too, so that stopping need not wait for the park to run out.
  state.selection_hint_thread.set(parker);
  std::stop_callback wake(stop, [parker] { parker->unpark(); });
  sys::Clock& clock = app_clock(app);
  SelectionHintWatcher watcher(app, clock.now());
  while (!stop.stop_requested()) {
    if (!state.selection_hints_enabled.load()) {
      watcher.switched_off();
      parker->park_for(clock, std::chrono::seconds(1));
      continue;
    }
    parker->park_for(clock, std::chrono::milliseconds(50));
    // The park may have ended because of the stop request, and then no further pass should run.
    if (stop.stop_requested()) break;
    if (!watcher.pass(clock.now())) break;
  }
}

void use_selection_hint(shell::App& app) {
  auto& state = app.state<app::AppState>();
  if (!state.selection_hints_enabled.load() || state.summon_busy.load()) return;
  pause_inline(app, 60);
  // A copy of its own: the watcher may publish another target meanwhile without changing the one
  // acted on here.
  std::optional<SelectionTarget> target = state.selection_target.get();
  dismiss_selection_hint(app);
  if (!target) return;

  desktop::Desktop& desktop = desktop::current();
  sys::Clock& clock = desktop.clock();
  const auto window = static_cast<desktop::WindowHandle>(target->window);
  // A window handle can be reused after its window is destroyed, so the owning process is compared
  // as well.
  if (!desktop.is_window(window) || win::window_process_id(window) != target->pid) return;
  win::summon_target_window.exchange(window);
  // Worked out before the copy below fills in the text; afterwards a drag target would no longer
  // look empty, and the pop-up would be placed at the field.
  const bool cursor_only = !target->whole_field && target->text.empty();

  auto front_pid = [&] {
    const desktop::WindowHandle front = desktop.foreground_window();
    return front == 0 ? 0u : win::window_process_id(front);
  };
  if (front_pid() == desktop.current_process_id()) {
    win::restore_target_window(target->pid);
    for (int i = 0; i < kFrontWaits && (front_pid() == 0 || front_pid() != target->pid); ++i) clock.sleep_for(kFrontWait);
  }
  // The very window has to be in front, not just another window of the same process.
  if (front_pid() != target->pid || desktop.foreground_window() != win::summon_target_window.load()) return;
  win::remember_focused_field();

  // From here the live field must still match the target: an editable draft or a known selection
  // must read the same, and a target without text has to be copied first.
  bool copy = false;
  if (target->whole_field && target->editable) {
    if (target->text.empty()) {
      copy = true;
    } else if (win::read_focused_draft_text() != target->text) {
      return;
    }
  } else if (target->whole_field) {
    if (win::read_focused_draft() == target->text) trigger_summon(app);
    return;
  } else if (target->text.empty()) {
    copy = true;
  } else {
    auto now = win::read_selection_for_hint();
    if (!now || now->text != target->text || now->editable != target->editable) return;
  }

  if (copy) {
    std::optional<BusyFlagGuard> flag = take_summon_flag(app);
    if (!flag) return;
    std::optional<std::string> copied = copy_foreground_selection(app);
    // Released before summon_busy is tested below, which would otherwise find this function's own
    // flag and give up.
    flag.reset();
    // The foreground may have changed during the copy, and then the text cannot be tied to the
    // target.
    if (front_pid() != target->pid) return;
    target->text = copied.value_or("");
  }

  if (state.summon_busy.load()) return;
  auto [app_name, host_app] = foreground_app_names();
  state.summon_target_pid.set(target->pid);
  // Read later by paste, which insists on a message composer when this is true; an editable target
  // is pasted into without that demand.
  state.target_is_messenger.exchange(target->editable ? false : is_messenger_app(app_name));
  auto main = app.window("main");
  if (!main) return;
  // The anchor has to be in place before the capture is published, since fit positions the pop-up
  // from it.
  anchor_popup(app, *main, cursor_only);
  if (state.secure_notice_shown.exchange(false)) (void)main->hide();

  CaptureRecord record;
  record.context = target->text;
  record.tone = state.default_tone.get();
  record.app = std::move(app_name);
  record.host_app = std::move(host_app);
  record.mode = target->whole_field ? "improve_draft" : target->editable ? "improve" : "selection";
  record.draft = target->editable ? target->text : std::string();
  record.capture_ms = 0;
  publish_summon(app, std::move(record));
}

void dismiss_selection_hint(shell::App& app) {
  // Set before the window is hidden, so that a pass starting in between does not show the button
  // again. It holds until the target changes.
  app.state<app::AppState>().selection_hint_dismissed.store(true);
  if (auto hint = app.window("selection-hint")) (void)hint->hide();
}

std::expected<void, std::string> set_selection_hints(shell::App& app, bool enabled) {
  // Saved first: if that fails, the running state, the tray item and the listeners stay as they
  // were.
  if (auto saved = app::write_setting_checked(app, "selection_hints", enabled ? "1" : "0"); !saved) {
    return std::unexpected(saved.error());
  }
  auto& state = app.state<app::AppState>();
  state.selection_hints_enabled.exchange(enabled);
  if (enabled) {
    // While hints are off the watcher sleeps for up to 1 s; waking it makes the change take effect
    // at once.
    if (auto watcher = state.selection_hint_thread.get()) watcher->unpark();
  } else {
    // Cleared here too, so that the old target does not linger until the watcher next wakes.
    state.selection_target.set(std::nullopt);
    dismiss_selection_hint(app);
  }
  if (auto item = state.selection_hints_item.get()) {
    if (auto tray = app.backend().tray(item->tray_id)) (void)tray->set_item_checked(item->item_id, enabled);
  }
  app.emit("selection-hints-changed", enabled);
  return {};
}

}  // namespace assistant
