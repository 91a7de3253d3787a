// The hint button beside selected text ("selection-hint"): its watcher, its switch, and the
// commands of the hint window.
//
// Threads: the watcher runs on one owned thread for the life of the program and shares only
// AppState with the commands; the commands run where the shell delivers them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>

#include "core/records.h"
#include "platform/shell/shell.h"
#include "platform/sys/clock.h"

namespace assistant {

// Delays before a button is shown for a new target.
inline constexpr sys::Duration kSelectionShowDelay = std::chrono::milliseconds(600);
inline constexpr sys::Duration kWholeFieldShowDelay = std::chrono::milliseconds(2000);
// The button's logical size (the window "selection-hint").
inline constexpr double kHintWidth = 128;
inline constexpr double kHintHeight = 44;

// One watcher: the state one thread keeps between passes over the desktop. The thread body
// calls `pass` every 50 ms while hints are on and `switched_off` while they are off; tests call
// them with instants of their own.
class SelectionHintWatcher {
 public:
  SelectionHintWatcher(shell::App app, sys::Instant start);

  // One pass at `now`; false when the window "selection-hint" is gone (the thread then ends).
  bool pass(sys::Instant now);
  // Hints are off: forget the target and hide the button.
  void switched_off();

  std::uint32_t drags() const { return drags_; }

 private:
  struct PendingDrag {
    std::uint64_t window = 0;
    sys::Instant ended;
    std::uint32_t pid = 0;
  };
  struct Press {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t pid = 0;
    bool counts = false;
  };

  void track_pointer(shell::Window& hint, sys::Instant now, std::uint32_t fg, bool blocked);
  void scan(std::uint32_t fg, std::uint64_t front, bool blocked);
  void show(shell::Window& hint, const SelectionTarget& target);
  void write_status(shell::Window& hint, bool blocked, bool has_target);

  shell::App app_;
  std::optional<SelectionTarget> candidate_;
  std::optional<PendingDrag> drag_;
  std::optional<SelectionTarget> previous_;
  sys::Instant target_changed_at_;
  sys::Instant last_scan_at_;
  sys::Instant last_status_at_;
  bool was_down_ = false;
  std::optional<Press> press_;
  std::optional<sys::Instant> own_window_since_;
  std::uint32_t drags_ = 0;
  std::string last_show_;
};

// Thread body for the life of the program: while hints are off it keeps the button hidden and
// sleeps up to 1 s at a time (switching hints on wakes it); it ends when "selection-hint" is
// gone or a stop is requested (at exit).
void selection_hint_handler(shell::App app, std::stop_token stop);

// The hint button's answer: checks that the target is still what the button was shown for and
// hands it to the pop-up (or starts a summon for an empty composer). Asynchronous command run on
// the runtime's blocking pool: it may wait for the target to come back to the front and copy
// through the clipboard.
void use_selection_hint(shell::App& app);
void dismiss_selection_hint(shell::App& app);
std::expected<void, std::string> set_selection_hints(shell::App& app, bool enabled);

}  // namespace assistant
