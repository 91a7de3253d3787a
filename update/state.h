// The update flow's shared state and the one way its status changes: lock the record, change
// it, write "update-state.json", copy the status, unlock, then bring the tray up to date and
// emit "update-status" with the copy.
//
// Thread-safety: State is shared by the checker, the installer thread, the idle restarter, the
// command threads and the event-loop thread. `data` and `downloaded_update` each have their own
// lock and no routine holds both.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <optional>

#include "platform/shell/shell.h"
#include "platform/sys/clock.h"
#include "platform/sys/guarded.h"
#include "update/errors.h"
#include "update/installer.h"
#include "update/records.h"
#include "update/updater.h"

namespace update {

// Wakes the checker early. Unbounded: every message sent is one manual check.
class CheckSignal {
 public:
  enum class Wake { Message, Timeout, Closed };
  // False once closed.
  bool send();
  void close();
  // Waits up to `d` of real time for a message.
  Wake wait_for(sys::Duration d);
  // A message already queued, without waiting.
  Wake poll();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t pending_ = 0;
  bool closed_ = false;
};

// What the update flow uses of the world. Registered as managed state by tests; the program
// runs with default_services().
struct Services {
  std::function<std::unique_ptr<Updater>(shell::App&)> make_updater;
  std::shared_ptr<Installer> installer;
  sys::Clock* clock = nullptr;
  // How the checker waits for its next check; the real one waits on the signal.
  std::function<CheckSignal::Wake(CheckSignal&, sys::Duration)> wait;
  // Seconds since the user's last input, or nothing when the system cannot tell.
  std::function<std::optional<double>()> idle_seconds;
  // How the idle restarter sleeps between its passes; false when a stop was requested meanwhile.
  std::function<bool(sys::Duration, std::stop_token)> sleep;
  // Ends the process after the installer has started.
  std::function<void(shell::App&)> end_process;
};
Services default_services(shell::App& app);
// The registered services, with the defaults for what they leave unset.
Services services_of(shell::App& app);

class State {
 public:
  std::shared_ptr<CheckSignal> check_signal = std::make_shared<CheckSignal>();
  std::optional<std::filesystem::path> current_exe;
  shell::MenuItemHandle update_check_item;
  shell::MenuItemHandle update_item;
  // Set before the state is shared, never after: "update-state.json" held something start-up
  // could not use nor move aside, and no write of this run may replace it.
  bool keep_file = false;
  sys::Guarded<Data> data;
  sys::Guarded<std::optional<DownloadedUpdate>> downloaded_update;
};

// Whether an idle restarter runs (at most one at a time).
std::atomic<bool>& idle_restarter_running();

// The status copied under the lock; a fresh idle status before the flow exists.
Snapshot update_status(shell::App& app);

// Writes the record to "update-state.json" in the configuration folder; a failure is one line on
// the error stream. Writes nothing while the state keeps the file (see State::keep_file).
void persist_update_state(shell::App& app, const Data& data);

// Changes the status through the one publishing sequence (see above).
void mutate_update_state(shell::App& app, const std::function<void(Snapshot&)>& change);
// The steps after the unlock: the tray picture when the ready version changed, the tray items,
// "update-status".
void publish_update_status(shell::App& app, const std::optional<std::string>& ready_before, const Snapshot& copy);

// Records one metric, writes the file and tells the main window's page.
void announce_update_metric(shell::App& app, const std::string& name, const Json& props);

void refresh_update_tray_items(shell::App& app, const Snapshot& status);
void show_update_in_tray(shell::App& app, const std::optional<std::string>& version);
void show_updates_window(shell::App& app, bool focus);

// The two pictures of the tray icon, 44 x 44 RGBA; the second carries the update badge.
std::vector<std::uint8_t> tray_icon_plain();
std::vector<std::uint8_t> tray_icon_update_ready();
inline constexpr std::uint32_t kTrayIconSize = 44;

}  // namespace update
