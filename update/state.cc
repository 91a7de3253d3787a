/*
 * Holds the working side of the update flow: the signal that wakes the checker, the changes to the
 * shared record, and what the user sees of them in the tray and the updates window. A status
 * change and a new metric both edit the record and write the file under one lock, so files are
 * written in the order of the changes. Tray calls and page events come after the unlock and work
 * from a copy, which keeps them from holding up other threads. Update_status can be asked before
 * the shared state is registered, but the functions that change the record need it in place.
 */
#include "update/state.h"

#include "core/settings.h"
#include "platform/sys/log.h"
#include "platform/sys/thread.h"

namespace update {
namespace {

constexpr const char* kStateFile = "update-state.json";
constexpr const char* kTrayId = "main";

}  // namespace

bool CheckSignal::send() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    ++pending_;
  }
  // Notified after the unlock, so the woken thread does not run straight into a held mutex. One
  // waiter is enough, as each message is taken once.
  cv_.notify_one();
  return true;
}

// Leaves pending_ alone, so checks requested before the close are still delivered.
void CheckSignal::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

CheckSignal::Wake CheckSignal::wait_for(sys::Duration d) {
  std::unique_lock lock(mutex_);
  // The predicate covers a message sent before the wait began as well as spurious wake-ups.
  cv_.wait_for(lock, d, [&] { return pending_ > 0 || closed_; });
  // Messages come before the closed flag: with two queued at the close, three calls return
  // Message, Message, Closed.
  if (pending_ > 0) {
    --pending_;
    return Wake::Message;
  }
  return closed_ ? Wake::Closed : Wake::Timeout;
}

CheckSignal::Wake CheckSignal::poll() { return wait_for(sys::Duration::zero()); }

std::atomic<bool>& idle_restarter_running() {
  static std::atomic<bool> running{false};
  return running;
}

Services services_of(shell::App& app) {
  // The defaults are built afresh on each call and then overlaid member by member, so the result
  // is the caller's own copy.
  Services s = default_services(app);
  auto chosen = app.try_state<Services>();
  if (!chosen) return s;
  // What a test leaves unset stays the program's own.
  if (chosen->make_updater) s.make_updater = chosen->make_updater;
  if (chosen->installer) s.installer = chosen->installer;
  if (chosen->clock) s.clock = chosen->clock;
  if (chosen->wait) s.wait = chosen->wait;
  if (chosen->idle_seconds) s.idle_seconds = chosen->idle_seconds;
  if (chosen->sleep) s.sleep = chosen->sleep;
  if (chosen->end_process) s.end_process = chosen->end_process;
  return s;
}

Snapshot update_status(shell::App& app) {
  if (auto state = app.try_state<State>()) {
    return state->data.with([](Data& d) { return d.status; });
  }
  Snapshot fresh;
  fresh.current_version = app.context().version;
  return fresh;
}

// Takes the record by reference because the callers here already hold its lock. A failure is
// reported and goes no further: the change in memory stands and is still published.
void persist_update_state(shell::App& app, const Data& data) {
  auto fail = [](const std::string& reason) {
    sys::err_line("Не удалось сохранить состояние обновления: " + reason);
  };
  if (auto state = app.try_state<State>(); state && state->keep_file) return;
  auto path = app::settings_path(app, kStateFile);
  if (!path) return fail("не найдена папка настроек");
  if (auto made = sys::create_folders(path->parent_path()); !made) return fail(made.error().reason);
  if (auto written = sys::write_file_atomic(*path, serialize_data(data)); !written) return fail(written.error().reason);
}

void publish_update_status(shell::App& app, const std::optional<std::string>& ready_before, const Snapshot& copy) {
  auto ready_now = ready_version(copy);
  // Compares versions, not just presence, because the tooltip names the version: going from 1.1.0
  // to 1.2.0 must redraw it too.
  if (ready_now != ready_before) show_update_in_tray(app, ready_now);
  refresh_update_tray_items(app, copy);
  app.emit("update-status", Json(copy));
}

void mutate_update_state(shell::App& app, const std::function<void(Snapshot&)>& change) {
  auto& state = app.state<State>();
  std::optional<std::string> before;
  Snapshot copy = state.data.with([&](Data& d) {
    // Has to be read before the change runs, or the comparison in publish_update_status would find
    // no difference and leave the tray picture stale.
    before = ready_version(d.status);
    change(d.status);
    persist_update_state(app, d);
    return d.status;
  });
  publish_update_status(app, before, copy);
}

void announce_update_metric(shell::App& app, const std::string& name, const Json& props) {
  auto& state = app.state<State>();
  // The Services value is gone after this line, but the reference stays usable because clock is a
  // plain pointer to an object the struct does not own.
  auto& clock = *services_of(app).clock;
  state.data.with([&](Data& d) {
    // The time is read under the lock, so two threads cannot append in the opposite order to their
    // clock readings.
    record_update_metric(d, name, props, clock.unix_millis());
    persist_update_state(app, d);
  });
  app.emit_to("main", "update-metrics", nullptr);
}

void refresh_update_tray_items(shell::App& app, const Snapshot& status) {
  std::shared_ptr<shell::Tray> tray;
  std::string check_id = "update-check", update_id = "update";
  if (auto state = app.try_state<State>()) {
    tray = app.backend().tray(state->update_check_item.tray_id);
    check_id = state->update_check_item.item_id;
    update_id = state->update_item.item_id;
  }
  // Also the way out when no State is registered, since the tray is looked up only through it.
  if (!tray) return;
  bool busy = is_busy(status.phase);
  (void)tray->set_item_enabled(check_id, !busy);
  // Disabled updates win over a running check in the wording, though only the running check greys
  // this item out.
  std::string check_text = !status.updates_enabled ? "Локальная сборка защищена от обновлений…"
                           : busy                  ? "Проверка и загрузка обновления…"
                                                   : "Проверить обновления…";
  (void)tray->set_item_text(check_id, check_text);
  (void)tray->set_item_enabled(update_id, status.pending_version && status.updates_enabled && !busy);
  (void)tray->set_item_text(update_id, status.pending_version
                                           ? "Перезапустить и обновить до " + *status.pending_version
                                           : std::string("Обновление не ожидает перезапуска"));
}

void show_update_in_tray(shell::App& app, const std::optional<std::string>& version) {
  auto tray = app.backend().tray(kTrayId);
  if (!tray) return;
  (void)tray->set_icon(version ? tray_icon_update_ready() : tray_icon_plain(), kTrayIconSize, kTrayIconSize);
  (void)tray->set_tooltip(version ? app.context().product_name + ": готово обновление до " + *version
                                  : app.context().product_name);
}

void show_updates_window(shell::App& app, bool focus) {
  auto window = app.window("updates");
  if (!window) return;
  (void)window->show();
  if (focus) (void)window->set_focus();
}

namespace {

// A downward arrow over a tray, in black on transparent; the ready picture adds an 8 x 8 badge
// in the top-right corner (columns 34 to 41, rows 4 to 11).
std::vector<std::uint8_t> draw_icon(bool badge) {
  constexpr int n = kTrayIconSize;
  std::vector<std::uint8_t> rgba(n * n * 4, 0);
  auto set = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= n || y >= n) return;
    // Only alpha is written, as the buffer already starts out black. Pixel (19, 6) has its alpha
    // at (6 * 44 + 19) * 4 + 3 = 1135.
    rgba[static_cast<std::size_t>((y * n + x) * 4 + 3)] = 255;
  };
  for (int y = 6; y < 26; ++y) {
    for (int x = 19; x < 25; ++x) set(x, y);
  }
  for (int row = 0; row < 10; ++row) {
    // Each row loses a pixel on both sides, narrowing from 20 at row 24 to 2 at row 33.
    for (int x = 12 + row; x < 32 - row; ++x) set(x, 24 + row);
  }
  for (int x = 6; x < 38; ++x) {
    for (int y = 36; y < 40; ++y) set(x, y);
  }
  for (int y = 28; y < 40; ++y) {
    for (int x = 6; x < 10; ++x) set(x, y);
    for (int x = 34; x < 38; ++x) set(x, y);
  }
  if (badge) {
    for (int y = 4; y < 12; ++y) {
      for (int x = 34; x < 42; ++x) {
        double dx = x - 37.5, dy = y - 7.5;
        // The centre lies between pixels, so the disc is symmetric. Corner (34, 4) gives 24.5 and
        // stays clear, while (34, 6) gives 14.5 and is filled.
        if (dx * dx + dy * dy <= 16.5) set(x, y);
      }
    }
  }
  return rgba;
}

}  // namespace

std::vector<std::uint8_t> tray_icon_plain() { return draw_icon(false); }
std::vector<std::uint8_t> tray_icon_update_ready() { return draw_icon(true); }

}  // namespace update
