// The summon hotkey: ids and labels of the selectable hotkeys, the shortcut text of custom ones,
// the shortcuts the system or text editing keeps, trial registrations and their record in
// "hotkey_probes.json", the check at start and the hotkey commands.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_state.h"
#include "core/records.h"
#include "platform/shell/shell.h"
#include "platform/sys/clock.h"
#include "platform/sys/system.h"

namespace assistant {

using HotkeyOption = std::pair<std::string, std::string>;  // [id, label]

// Key codes: the position of the key in the W3C UI Events "code" order.
namespace keys {
inline constexpr std::uint32_t kA = 19;
inline constexpr std::uint32_t kJ = 28;
inline constexpr std::uint32_t kK = 29;
inline constexpr std::uint32_t kS = 37;
inline constexpr std::uint32_t kT = 38;
inline constexpr std::uint32_t kX = 42;
inline constexpr std::uint32_t kPeriod = 46;
inline constexpr std::uint32_t kSpace = 62;
inline constexpr std::uint32_t kTab = 63;
inline constexpr std::uint32_t kDelete = 72;
inline constexpr std::uint32_t kEscape = 114;
inline constexpr std::uint32_t kF1 = 115;  // F1 … F12 follow in order
inline constexpr std::uint32_t kF4 = kF1 + 3;
inline constexpr std::uint32_t kF12 = kF1 + 11;
}  // namespace keys

// The program's own fixed shortcuts: scenario cycle, inline switch, exclusion of an application.
inline constexpr shell::Shortcut kCycleScenario{shell::mods::kCtrl | shell::mods::kAlt, keys::kS};
inline constexpr shell::Shortcut kToggleInline{shell::mods::kCtrl | shell::mods::kAlt, keys::kT};
inline constexpr shell::Shortcut kExcludeApp{shell::mods::kCtrl | shell::mods::kAlt, keys::kX};
bool is_fixed_shortcut(const shell::Shortcut& shortcut);

inline constexpr const char* kHeldByUs = "самим Dirirazerod";
inline constexpr const char* kHeldByOther = "другим приложением";
inline constexpr const char* kReservedReason = sys::windows_wording_or("системой Windows или редактированием текста",
                                                                       "системой или редактированием текста");

// The five hotkeys the user can pick, in the order the pages list them; the start-up fallback
// and the suggestions go through them in this order too.
const std::vector<HotkeyOption>& hotkey_choices();

// "control+alt+KeyQ", "Ctrl+Shift+Q", "alt+F5" …; nothing when a part is not understood.
std::optional<shell::Shortcut> parse_shortcut_text(std::string_view text);
std::optional<shell::Shortcut> parse_hotkey_id(std::string_view id);
std::string hotkey_label(std::string_view id);

// Who keeps a shortcut that can never be the summon hotkey (the system or text editing), or
// nothing when it may be one.
std::optional<std::string> reserved_shortcut_occupant(const shell::Shortcut& shortcut);

// The summon hotkey at start: the stored id when it parses and is neither one of the fixed
// shortcuts nor reserved, else the first choice that is not reserved. The setting is not changed.
std::string choose_startup_hotkey(const std::optional<std::string>& stored);
// A stored id that parses but is reserved is reported as a conflict (with the hotkey used in its
// place as the suggestion) rather than registered system-wide.
std::optional<HotkeyCheck> refused_stored_hotkey(const std::optional<std::string>& stored,
                                                 const std::string& chosen);

// One recorded trial registration.
struct Probe {
  HotkeyCheck check;
  std::vector<std::string> suspects;  // always written empty
  std::uint64_t at = 0;               // Unix seconds
  bool operator==(const Probe&) const = default;
};
using ProbeMap = std::map<std::string, Probe>;

inline constexpr std::uint64_t kProbeTrustSeconds = 604'800;  // a probe is trusted for less than 7 days

// The recorded probes; empty when the file is missing, unreadable or broken.
ProbeMap load_hotkey_probes(shell::App& app);
// A trial registration (register, then unregister at once), recorded in "hotkey_probes.json".
// Unparsable, fixed and reserved shortcuts are answered without registering or recording.
HotkeyCheck probe_and_record_hotkey(shell::App& app, const std::string& id);
std::optional<HotkeyCheck> cached_hotkey_check(const std::string& id, const ProbeMap& probes, std::uint64_t now);
std::optional<HotkeyOption> suggest_free_hotkey(shell::App& app, const std::string& id);
std::optional<HotkeyOption> suggest_from_probes(const std::string& id, const ProbeMap& probes);

// Worker body started by the set-up hook once the summon hotkey registered: after 1.5 s checks
// it against a recent recorded probe (or a fresh one) and reports a conflict. A stop requested
// meanwhile (at exit) ends it without checking.
void verify_hotkey_at_start(shell::App app, std::string hotkey_id, int launch_mode, std::stop_token stop = {});
// Opens the settings window and points it at its hotkeys section.
void handle_hotkey_conflict(shell::App& app);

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

}  // namespace assistant
