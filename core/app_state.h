// The program's main shared state, one instance managed by the shell for the life of the
// process and reached through the application handle.
//
// Thread-safety: every field of more than one bit has its own lock (sys::Guarded); one-bit
// flags are atomics. Never hold two of these locks at once: copy, take or replace a field
// inside one `with` and work outside it. A field whose lock was held by a thread that failed is
// poisoned: every later user fails with sys::FatalError.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/records.h"
#include "platform/shell/types.h"
#include "platform/sys/channel.h"
#include "platform/sys/guarded.h"
#include "platform/sys/parker.h"

namespace app {

// Rectangle next to which the pop-up is placed, in screen pixels.
struct PopupAnchor {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  bool operator==(const PopupAnchor&) const = default;
};

// A hotkey probe waiting for one shortcut: its events go to the channel instead of their
// normal action.
struct HotkeyProbe {
  std::uint32_t shortcut_id = 0;
  std::shared_ptr<sys::Channel<shell::ShortcutEvent>> sender;
};

struct AppState {
  // Sign-in token from a deep link; taken out once by `take_auth_token`.
  sys::Guarded<std::optional<std::string>> auth_token;
  sys::Guarded<std::string> default_tone{std::string("confident")};
  sys::Guarded<std::string> hotkey_id{std::string("ctrl_alt_space")};
  // Nothing stores a probe, so every shortcut press reaches its normal action.
  sys::Guarded<std::optional<HotkeyProbe>> hotkey_probe;
  // Tray items "tone:<id>"; the tray has none, so this stays empty.
  sys::Guarded<std::vector<shell::MenuItemHandle>> tone_items;
  sys::Guarded<std::vector<shell::MenuItemHandle>> scenario_items;
  sys::Guarded<std::optional<assistant::SelectionTarget>> selection_target;
  sys::Guarded<std::optional<shell::MenuItemHandle>> selection_hints_item;
  // The selection-hint watcher parks on this between rounds; switching hints on wakes it.
  sys::Guarded<std::shared_ptr<sys::Parker>> selection_hint_thread;
  // Capture waiting for the pop-up; taken out once by `take_summon`.
  sys::Guarded<std::optional<assistant::CaptureRecord>> pending_summon;
  sys::Guarded<std::optional<assistant::HotkeyCheck>> hotkey_conflict;
  sys::Guarded<std::optional<assistant::TrayMenuHandles>> tray_menu;
  // A tray-title flash waiting to be taken back: its shell timer (0 when none), the tooltip the
  // icon had before the flashes and the text the latest flash put there.
  struct TrayTitleFlash {
    std::uint64_t timer = 0;
    std::string tooltip_before;
    std::string flashed;
  };
  sys::Guarded<TrayTitleFlash> tray_title_flash;
  sys::Guarded<PopupAnchor> popup_anchor;
  sys::Guarded<std::optional<std::uint32_t>> summon_target_pid;

  std::atomic<bool> selection_hint_dismissed{false};  // swapped off by the watcher
  std::atomic<bool> selection_hints_enabled{false};
  std::atomic<bool> selection_hint_diagnostics_on{false};
  std::atomic<bool> summon_busy{false};  // taken by swap
  std::atomic<bool> paste_busy{false};   // taken by compare-and-swap off -> on
  std::atomic<bool> target_is_messenger{false};
  // The anchor is the whole field rectangle rather than a caret point.
  std::atomic<bool> anchor_is_field{false};
  std::atomic<bool> secure_notice_shown{false};
  // Counts the pop-up's showings: a hide that a blur scheduled is dropped when the pop-up was
  // shown again meanwhile (a failed paste shows it again right after hiding it).
  std::atomic<std::uint64_t> popup_showings{0};
};

}  // namespace app
