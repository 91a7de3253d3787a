#include "assistant/hotkeys.h"

#include <array>
#include <chrono>

#include "app/runtime.h"
#include "app/settings.h"
#include "assistant/timing.h"
#include "assistant/tray.h"
#include "inline/control.h"
#include "platform/text/unicode.h"

namespace assistant {
namespace {

using shell::Shortcut;
namespace mods = shell::mods;

// Key names in key-code order, as far as a summon hotkey can use them.
constexpr std::array<std::string_view, 83> kKeyNames = {
    "Backquote", "Backslash", "BracketLeft", "BracketRight", "Comma", "Digit0", "Digit1", "Digit2",
    "Digit3", "Digit4", "Digit5", "Digit6", "Digit7", "Digit8", "Digit9", "Equal", "IntlBackslash",
    "IntlRo", "IntlYen", "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI", "KeyJ",
    "KeyK", "KeyL", "KeyM", "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU", "KeyV", "KeyW",
    "KeyX", "KeyY", "KeyZ", "Minus", "Period", "Quote", "Semicolon", "Slash", "AltLeft", "AltRight",
    "Backspace", "CapsLock", "ContextMenu", "ControlLeft", "ControlRight", "Enter", "MetaLeft",
    "MetaRight", "ShiftLeft", "ShiftRight", "Space", "Tab", "Convert", "KanaMode", "Lang1", "Lang2",
    "Lang3", "Lang4", "Lang5", "NonConvert", "Delete", "End", "Help", "Home", "Insert", "PageDown",
    "PageUp", "ArrowDown", "ArrowLeft", "ArrowRight", "ArrowUp"};
constexpr std::uint32_t kEscape = 114;
constexpr std::uint32_t kBackspace = 52;
constexpr std::uint32_t kTab = 63;
constexpr std::uint32_t kDelete = 72;

constexpr std::uint32_t letter(char c) { return 19 + std::uint32_t(c - 'A'); }

std::optional<std::uint32_t> key_code(std::string_view name) {
  if (name.size() == 1) {
    char c = name[0];
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') return letter(c);
    if (c >= '0' && c <= '9') return 5 + std::uint32_t(c - '0');
    constexpr std::string_view punctuation = "`\\[],=-.';/";
    constexpr std::array<std::uint32_t, 11> codes = {0, 1, 2, 3, 4, 15, 45, 46, 47, 48, 49};
    if (auto at = punctuation.find(c); at != std::string_view::npos) return codes[at];
    return std::nullopt;
  }
  if (text::ascii_iequals(name, "Escape") || text::ascii_iequals(name, "Esc")) return kEscape;
  for (std::uint32_t code = 0; code < kKeyNames.size(); ++code) {
    if (text::ascii_iequals(name, kKeyNames[code])) return code;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> modifier(std::string_view name) {
  std::string lower = text::ascii_lower(name);
  if (lower == "ctrl" || lower == "control" || lower == "commandorcontrol" || lower == "cmdorctrl" ||
      lower == "cmdorcontrol" || lower == "commandorctrl")
    return mods::kCtrl;
  if (lower == "alt" || lower == "option") return mods::kAlt;
  if (lower == "shift") return mods::kShift;
  if (lower == "super" || lower == "win" || lower == "cmd" || lower == "command" || lower == "meta") {
    return mods::kSuper;
  }
  return std::nullopt;
}

struct Named {
  std::string_view id;
  Shortcut shortcut;
};

constexpr std::array<Named, 7> kNamedHotkeys = {{
    {"ctrl_alt_space", {mods::kCtrl | mods::kAlt, keys::kSpace}},
    {"alt_period", {mods::kAlt, keys::kPeriod}},
    {"ctrl_shift_space", {mods::kCtrl | mods::kShift, keys::kSpace}},
    {"ctrl_alt_j", {mods::kCtrl | mods::kAlt, keys::kJ}},
    {"ctrl_alt_k", {mods::kCtrl | mods::kAlt, keys::kK}},
    {"alt_space", {mods::kAlt, keys::kSpace}},
    {"cmd_shift_space", {mods::kSuper | mods::kShift, keys::kSpace}},
}};

// Shortcuts the system keeps for itself or that text fields use for editing.
bool reserved(const Shortcut& s) {
  const std::uint32_t m = s.modifiers;
  if (m == 0 || m == mods::kShift) return true;  // plain typing
  if (m & mods::kSuper) return true;             // the system's own combinations
  if (m == mods::kAlt && (s.key == keys::kSpace || s.key == kTab || s.key == kEscape)) return true;
  if (m == mods::kCtrl && s.key == kEscape) return true;
  if ((m == (mods::kCtrl | mods::kShift)) && s.key == kEscape) return true;
  if ((m == (mods::kCtrl | mods::kAlt)) && s.key == kDelete) return true;
  if (m == mods::kCtrl || m == (mods::kCtrl | mods::kShift)) {
    for (char c : std::string_view("ACVXZY")) {
      if (s.key == letter(c)) return true;
    }
    if (s.key == kBackspace || s.key == kDelete || (s.key >= 79 && s.key <= 82)) return true;
  }
  return false;
}

HotkeyCheck check_of(const std::string& id, const std::optional<Shortcut>&, bool free,
                     std::optional<std::string> by) {
  return HotkeyCheck{id, hotkey_label(id), free, std::move(by), std::nullopt};
}

// A live probe: free when the shell lets us register it (and it is released again at once),
// or when it is the summon hotkey we hold.
bool probe_free(shell::App& app, const Shortcut& shortcut, const std::optional<Shortcut>& ours) {
  if (ours && *ours == shortcut && app.backend().is_shortcut_registered(shortcut)) return true;
  if (!app.backend().register_shortcut(shortcut)) return false;
  (void)app.backend().unregister_shortcut(shortcut);
  return true;
}

}  // namespace

bool is_fixed_shortcut(const Shortcut& s) { return s == kCycleScenario || s == kToggleInline || s == kExcludeApp; }

const std::vector<HotkeyOption>& selectable_hotkeys() {
  static const std::vector<HotkeyOption> options = {{"ctrl_alt_space", "Ctrl+Alt+Space"},
                                                    {"alt_period", "Alt+."},
                                                    {"ctrl_shift_space", "Ctrl+Shift+Space"},
                                                    {"ctrl_alt_j", "Ctrl+Alt+J"},
                                                    {"ctrl_alt_k", "Ctrl+Alt+K"}};
  return options;
}

std::optional<Shortcut> parse_shortcut_text(std::string_view text) {
  std::uint32_t modifiers = 0;
  std::optional<std::uint32_t> key;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t plus = text.find('+', start);
    std::string_view part = text.substr(start, plus == std::string_view::npos ? text.npos : plus - start);
    if (part.empty()) return std::nullopt;
    if (auto m = modifier(part)) {
      if (key) return std::nullopt;
      modifiers |= *m;
    } else if (auto code = key_code(part); code && !key) {
      key = code;
    } else {
      return std::nullopt;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!key) return std::nullopt;
  return Shortcut{modifiers, *key};
}

std::optional<Shortcut> parse_hotkey_id(std::string_view id) {
  for (const auto& named : kNamedHotkeys) {
    if (named.id == id) return named.shortcut;
  }
  if (!id.starts_with("custom:")) return std::nullopt;
  id.remove_prefix(7);
  auto bar = id.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return parse_shortcut_text(id.substr(0, bar));
}

std::string hotkey_label(std::string_view id) {
  for (const auto& [option, label] : selectable_hotkeys()) {
    if (option == id) return label;
  }
  if (id.starts_with("custom:")) {
    if (auto bar = id.find('|', 7); bar != std::string_view::npos) return std::string(id.substr(bar + 1));
  }
  return "Ctrl+Alt+Space";
}

std::optional<std::string> hotkey_refusal(const Shortcut& shortcut, const std::vector<Shortcut>& occupied) {
  if (reserved(shortcut)) return std::string(kReservedReason);
  for (const auto& taken : occupied) {
    if (taken == shortcut) return std::string(kHeldByOther);
  }
  return std::nullopt;
}

std::string choose_startup_hotkey(const std::optional<std::string>& stored, const std::vector<Shortcut>& occupied) {
  if (stored) {
    if (auto shortcut = parse_hotkey_id(*stored); shortcut && !is_fixed_shortcut(*shortcut)) return *stored;
  }
  for (const auto& [id, label] : selectable_hotkeys()) {
    if (!hotkey_refusal(*parse_hotkey_id(id), occupied)) return id;
  }
  return "ctrl_alt_space";
}

void to_json(shell::Json& j, const HotkeyInfo& info) {
  shell::Json options = shell::Json::array();
  for (const auto& [id, label] : info.options) options.push_back(shell::Json::array({id, label}));
  j = shell::Json{{"id", info.id}, {"label", info.label}, {"options", options}};
}

HotkeyInfo get_hotkey(app::AppState& state) {
  std::string id = state.hotkey_id.get();
  return HotkeyInfo{id, hotkey_label(id), selectable_hotkeys()};
}

std::expected<std::string, std::string> set_hotkey(shell::App& app, const std::string& id) {
  auto shortcut = parse_hotkey_id(id);
  if (!shortcut) return std::unexpected(std::string("unknown"));
  if (is_fixed_shortcut(*shortcut)) return std::unexpected(std::string("Сочетание занято ") + kHeldByUs);
  if (auto reason = hotkey_refusal(*shortcut)) return std::unexpected("Сочетание занято: " + *reason);
  auto& state = app.state<app::AppState>();
  auto previous = parse_hotkey_id(state.hotkey_id.get());
  if (!previous || *previous != *shortcut || !app.backend().is_shortcut_registered(*shortcut)) {
    if (auto registered = app.backend().register_shortcut(*shortcut); !registered) {
      return std::unexpected(registered.error());
    }
    if (previous && *previous != *shortcut) (void)app.backend().unregister_shortcut(*previous);
  }
  state.hotkey_id.set(id);
  state.hotkey_conflict.set(std::nullopt);
  app::write_setting(app, "hotkey", id);
  std::string label = hotkey_label(id);
  inline_::inline_control(app, shell::Json{{"op", "hotkey"}, {"label", label}});
  refresh_tray_inline_status(app);
  app.emit("hotkey-changed", label);
  return label;
}

std::expected<HotkeyCheck, std::string> check_hotkey(shell::App& app, const std::string& id) {
  auto ours = parse_hotkey_id(app.state<app::AppState>().hotkey_id.get());
  auto checked = app::async_runtime().blocking([app, id, ours]() mutable {
    auto verdict = [&](const std::string& candidate) -> HotkeyCheck {
      auto shortcut = parse_hotkey_id(candidate);
      if (!shortcut) return check_of(candidate, shortcut, false, std::string("unknown"));
      if (is_fixed_shortcut(*shortcut)) return check_of(candidate, shortcut, false, std::string(kHeldByUs));
      if (auto reason = hotkey_refusal(*shortcut)) return check_of(candidate, shortcut, false, reason);
      if (!probe_free(app, *shortcut, ours)) return check_of(candidate, shortcut, false, std::string(kHeldByOther));
      return check_of(candidate, shortcut, true, std::nullopt);
    };
    HotkeyCheck result = verdict(id);
    if (result.free != true) {
      for (const auto& [option, label] : selectable_hotkeys()) {
        if (option != id && verdict(option).free == true) {
          result.suggestion = HotkeyOption{option, label};
          break;
        }
      }
    }
    return result;
  });
  if (!checked) return std::unexpected(checked.error());
  return *checked;
}

std::optional<HotkeyCheck> hotkey_conflict(app::AppState& state) { return state.hotkey_conflict.get(); }

std::vector<HotkeyOption> system_hotkey_conflicts() {
  std::vector<HotkeyOption> conflicts;
  for (const auto& [id, label] : selectable_hotkeys()) {
    if (auto reason = hotkey_refusal(*parse_hotkey_id(id))) conflicts.emplace_back(id, *reason);
  }
  return conflicts;
}

void register_hotkeys_at_start(shell::App app, std::string, int) {
  app_clock(app).sleep_for(std::chrono::milliseconds(1500));
  // The recorded and live probes of the summon hotkey are filled in by the hotkey prober; a
  // hotkey that registered at start counts as free until then.
}

}  // namespace assistant
