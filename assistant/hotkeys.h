// The summon hotkey: ids and labels of the selectable hotkeys, the shortcut text of custom ones,
// the validator of shortcuts the system or text editing keeps, the choice at start and the
// hotkey commands.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "assistant/records.h"
#include "platform/shell/shell.h"
#include "platform/sys/clock.h"

namespace assistant {

using HotkeyOption = std::pair<std::string, std::string>;  // [id, label]

// Key codes: the position of the key in the W3C UI Events "code" order.
namespace keys {
inline constexpr std::uint32_t kJ = 28;
inline constexpr std::uint32_t kK = 29;
inline constexpr std::uint32_t kS = 37;
inline constexpr std::uint32_t kT = 38;
inline constexpr std::uint32_t kX = 42;
inline constexpr std::uint32_t kPeriod = 46;
inline constexpr std::uint32_t kSpace = 62;
}  // namespace keys

// The program's own fixed shortcuts: scenario cycle, inline switch, exclusion of an application.
inline constexpr shell::Shortcut kCycleScenario{shell::mods::kCtrl | shell::mods::kAlt, keys::kS};
inline constexpr shell::Shortcut kToggleInline{shell::mods::kCtrl | shell::mods::kAlt, keys::kT};
inline constexpr shell::Shortcut kExcludeApp{shell::mods::kCtrl | shell::mods::kAlt, keys::kX};
bool is_fixed_shortcut(const shell::Shortcut& shortcut);

inline constexpr const char* kHeldByUs = "самим Dirirazerod";
inline constexpr const char* kHeldByOther = "другим приложением";
inline constexpr const char* kReservedReason = "системой Windows или редактированием текста";

// The five hotkeys the user can pick, in the order the pages list them.
const std::vector<HotkeyOption>& selectable_hotkeys();

// "Ctrl+Alt+KeyQ", "ctrl+shift+q", "Alt+." …; nothing when a part is not understood.
std::optional<shell::Shortcut> parse_shortcut_text(std::string_view text);
std::optional<shell::Shortcut> parse_hotkey_id(std::string_view id);
std::string hotkey_label(std::string_view id);

// The validator: the reason a shortcut cannot be a summon hotkey (kept by the system or by
// text editing, or in `occupied`), or nothing when it can.
std::optional<std::string> hotkey_refusal(const shell::Shortcut& shortcut,
                                          const std::vector<shell::Shortcut>& occupied = {});

std::string choose_startup_hotkey(const std::optional<std::string>& stored,
                                  const std::vector<shell::Shortcut>& occupied);

struct HotkeyInfo {
  std::string id;
  std::string label;
  std::vector<HotkeyOption> options;
};
void to_json(shell::Json& j, const HotkeyInfo& info);

HotkeyInfo get_hotkey(app::AppState& state);
std::expected<std::string, std::string> set_hotkey(shell::App& app, const std::string& id);
std::expected<HotkeyCheck, std::string> check_hotkey(shell::App& app, const std::string& id);
std::optional<HotkeyCheck> hotkey_conflict(app::AppState& state);
std::vector<HotkeyOption> system_hotkey_conflicts();

// Thread body started by the set-up hook once the summon hotkey registered.
void register_hotkeys_at_start(shell::App app, std::string hotkey_id, int launch_mode);

}  // namespace assistant
