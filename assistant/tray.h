// The notification-area icon "main" and its menu: building it at start, the inline status lines
// at its top, the clicks on its items, the scenario section the main page sends, and the short
// confirmations flashed beside the icon.
//
// Threads: build_tray, the status refresh, apply_tray_status and on_tray_menu_event run on the
// event-loop thread. refresh_tray_inline_status, set_scenario_menu and flash_tray_title may be
// called from any thread: the first only posts, the second hands its body to the event loop and
// waits for it, the third hands itself to the event loop, where its restore timer runs too.
//
// Locks: set_scenario_menu holds AppState's `tray_menu` and then `scenario_items`; the refresh
// takes `tray_menu` alone, the scenario click `scenario_items` alone, so none takes them in the
// opposite order.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/records.h"
#include "inline/state.h"
#include "platform/shell/shell.h"

namespace assistant {

inline constexpr const char* kTrayId = "main";
inline constexpr std::size_t kScenarioMenuLimit = 12;    // entries shown of the page's list
inline constexpr std::size_t kScenarioNameChars = 40;    // Unicode scalar values
inline constexpr std::size_t kTrayTitleChars = 30;       // Unicode scalar values
inline constexpr std::chrono::milliseconds kTrayTitleShown{2000};

// The built-in scenario list shown until the main page sends its own: [id, name].
const std::vector<std::pair<std::string, std::string>>& scenario_presets();

// Creates the icon and its whole menu, starts the update items, keeps the handles in AppState
// and answers the scenario check items it created.
std::expected<std::vector<shell::MenuItemHandle>, std::string> build_tray(shell::App& app);

// One scenario entry's check item, mark off: id "scenario:" + entry id, name cut to 40 scalars.
shell::MenuItemSpec build_scenario_menu_item(const ScenarioMenuItem& entry);

// Posts a refresh of the status lines and the "power" text to the event loop; returns at once.
void refresh_tray_inline_status(shell::App& app);

std::string power_item_text(bool on);
TrayStatusTexts inline_status_texts(const std::optional<inline_::InlineNotice>& notice,
                                    const inline_::InlineRuntimeStatus& status, const std::string& hotkey_label,
                                    const std::optional<HotkeyCheck>& conflict);
// Brings the menu in line with `texts` (nothing when they equal the last applied ones) and keeps
// them as `last_status`. Menu failures are ignored.
void apply_tray_status(shell::Tray& tray, TrayMenuHandles& handles, const TrayStatusTexts& texts);

// The menu-event handler of the icon.
void on_tray_menu_event(shell::App& app, const std::string& item_id);
void toggle_inline_from_tray(shell::App& app);
void exclude_foreground_from_tray(shell::App& app);
void run_tray_status_action(shell::App& app);

std::expected<void, std::string> set_scenario_menu(shell::App& app, const std::vector<ScenarioMenuItem>& items,
                                                   const std::string& active);

// Advanced by every flash; a restore acts only for the latest flash.
std::atomic<std::uint64_t>& tray_title_generation();

// Shows the first 30 characters of `text` beside the icon and as its tooltip for 2 s after the
// latest flash; then the icon shows what it showed before: no text beside it and its earlier
// tooltip. Does nothing before the icon exists.
void flash_tray_title(shell::App& app, const std::string& text);
// The end of the flash of `generation`, run by its timer on the event loop; nothing when a
// newer flash came since.
void restore_tray_title(shell::App app, std::uint64_t generation);

}  // namespace assistant
