// The notification-area icon "main" and its menu: building it at start, its status lines, the
// scenario entries the main page sends, and the tooltip flash.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "assistant/records.h"
#include "platform/shell/shell.h"

namespace assistant {

inline constexpr const char* kTrayId = "main";

// The five scenario presets of the tray, in menu order: [preset id, name].
const std::vector<std::pair<std::string, std::string>>& scenario_presets();

// Builds the icon and its menu, keeps the handles in AppState and answers the scenario items.
std::expected<std::vector<shell::MenuItemHandle>, std::string> build_tray(shell::App& app);

// Brings the menu's status lines (hotkey conflict, update) up to date.
void refresh_tray_status(shell::App& app);

std::expected<void, std::string> set_scenario_menu(shell::App& app, const std::vector<ScenarioMenuItem>& items,
                                                   const std::string& active);

// Switches inline suggestions off or on and says so in the tooltip for a moment.
void toggle_inline_from_tray(shell::App& app);

// Shows the first 30 characters of `text` as the tooltip and the product name again 2 s later,
// unless a newer flash started meanwhile.
void flash_tray_title(shell::App& app, const std::string& text);

}  // namespace assistant
