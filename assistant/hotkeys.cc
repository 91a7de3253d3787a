/*
 * Turns hotkey ids into shortcuts, decides whether one may be the summon hotkey, and registers it.
 * For a trial or a change, an id goes through parse_hotkey_id, then the fixed and reserved rules,
 * and reaches the shell backend only after passing both. Trial results go through record_probe
 * into a JSON file, from which load_hotkey_probes and cached_hotkey_check can answer later without
 * a new trial. The start check and set_hotkey keep the current conflict in AppState and tell the
 * tray and the pages about changes.
 */
#include "assistant/hotkeys.h"

#include <array>
#include <chrono>
#include <mutex>

#include "assistant/timing.h"
#include "assistant/tray.h"
#include "core/runtime.h"
#include "core/settings.h"
#include "inline/control.h"
#include "platform/sys/files.h"
#include "platform/sys/json_read.h"
#include "platform/sys/log.h"
#include "platform/sys/workers.h"
#include "platform/text/unicode.h"
#include "setup/setup_window.h"

namespace assistant {
namespace {

using shell::Json;
using shell::Shortcut;
namespace mods = shell::mods;

// Key names in key-code order up to the arrows; Escape and the function keys come further on.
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

// Relies on KeyA to KeyZ standing next to each other in kKeyNames: letter('C') is 19 + 2 = 21, the
// index of "KeyC". Takes capitals only.
constexpr std::uint32_t letter(char c) { return keys::kA + std::uint32_t(c - 'A'); }

// Reads F1 to F12 in either case: "f5" gives n = 5 and the code 115 + 4 = 119. The length limit
// leaves at most two digits, so n cannot overflow.
std::optional<std::uint32_t> function_key(std::string_view name) {
  if (name.size() < 2 || name.size() > 3 || (name[0] != 'F' && name[0] != 'f')) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : name.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + std::uint32_t(c - '0');
  }
  // The test of name[1] refuses a leading zero, so "F05" is no second spelling of "F5".
  if (n < 1 || n > 12 || name[1] == '0') return std::nullopt;
  return keys::kF1 + n - 1;
}

// For names in kKeyNames the index is the code, so reordering that table changes what shortcuts
// mean. Escape and the function keys lie beyond it and are tried separately.
std::optional<std::uint32_t> key_code(std::string_view name) {
  if (name.size() == 1) {
    char c = name[0];
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') return letter(c);
    // The digit keys begin at index 5 of kKeyNames: '7' gives 5 + 7 = 12, "Digit7".
    if (c >= '0' && c <= '9') return 5 + std::uint32_t(c - '0');
    constexpr std::string_view punctuation = "`\\[],=-.';/";
    // Runs parallel to the punctuation string: ';' stands at position 9 and codes[9] is 48,
    // "Semicolon". A character added to one needs its partner at the same position in the other.
    constexpr std::array<std::uint32_t, 11> codes = {0, 1, 2, 3, 4, 15, 45, 46, 47, 48, 49};
    if (auto at = punctuation.find(c); at != std::string_view::npos) return codes[at];
    return std::nullopt;
  }
  if (text::ascii_iequals(name, "Escape") || text::ascii_iequals(name, "Esc")) return keys::kEscape;
  if (auto f = function_key(name)) return f;
  for (std::uint32_t code = 0; code < kKeyNames.size(); ++code) {
    if (text::ascii_iequals(name, kKeyNames[code])) return code;
  }
  return std::nullopt;
}

// The combined spellings such as "CmdOrCtrl" mean Ctrl here, while "cmd" or "command" alone means
// Super.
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

// Holds two ids that hotkey_choices does not offer, "alt_space" and "cmd_shift_space". Both parse
// but are reserved, so a stored one is reported by refused_stored_hotkey instead of passing for an
// unknown id.
constexpr std::array<Named, 7> kNamedHotkeys = {{
    {"ctrl_alt_space", {mods::kCtrl | mods::kAlt, keys::kSpace}},
    {"alt_period", {mods::kAlt, keys::kPeriod}},
    {"ctrl_shift_space", {mods::kCtrl | mods::kShift, keys::kSpace}},
    {"ctrl_alt_j", {mods::kCtrl | mods::kAlt, keys::kJ}},
    {"ctrl_alt_k", {mods::kCtrl | mods::kAlt, keys::kK}},
    {"alt_space", {mods::kAlt, keys::kSpace}},
    {"cmd_shift_space", {mods::kSuper | mods::kShift, keys::kSpace}},
}};

bool one_of(std::uint32_t key, std::initializer_list<std::uint32_t> keys) {
  for (auto k : keys) {
    if (k == key) return true;
  }
  return false;
}

// Shortcuts the system keeps for itself or that text fields use for editing.
bool reserved(const Shortcut& s) {
  const std::uint32_t m = s.modifiers, k = s.key;
  // Applies whatever the modifiers are, unlike the exact comparisons below.
  if (k == keys::kF12) return true;
  if (m == mods::kCtrl && (one_of(k, {letter('A'), letter('C'), letter('S'), letter('V'), letter('W'), letter('X'),
                                      letter('Y'), letter('Z'), keys::kSpace, keys::kTab, keys::kEscape}))) {
    return true;
  }
  if (m == mods::kAlt && one_of(k, {keys::kSpace, keys::kTab, keys::kF4})) return true;
  if (m == (mods::kCtrl | mods::kShift) && k == keys::kEscape) return true;
  if (m == (mods::kCtrl | mods::kAlt) && k == keys::kDelete) return true;
  // Tests the Super bit alone, so further modifiers do not lift the reservation: Super+Shift+Space
  // is refused as well as Super+Space.
  if ((m & mods::kSuper) && one_of(k, {letter('D'), letter('E'), letter('L'), letter('R'), keys::kSpace, keys::kTab})) {
    return true;
  }
  return false;
}

// An empty `free` means there is no verdict. The suggestion starts empty; callers that have one
// fill it in afterwards.
HotkeyCheck check_of(const std::string& id, std::optional<bool> free, std::optional<std::string> by) {
  return HotkeyCheck{id, hotkey_label(id), free, std::move(by), std::nullopt};
}

// --- The probe record ---

// Serialises the read-modify-write of the probe file within the process.
std::mutex& probe_file_lock() {
  static std::mutex m;
  return m;
}

constexpr std::string_view kProbeFile = "hotkey_probes.json";

Json check_json(const HotkeyCheck& check) {
  Json j;
  to_json(j, check);
  return j;
}

// A missing member and an explicit null both read as nothing.
std::optional<std::string> optional_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();  // throws for any other type
}

// Nothing for a check that is not one; a member of the wrong type throws nlohmann::json::exception.
std::optional<HotkeyCheck> check_from_json(const Json& j) {
  HotkeyCheck check;
  // at() throws when the member is missing; parse_probes catches that and gives up the whole text.
  check.id = j.at("id").get<std::string>();
  check.label = j.at("label").get<std::string>();
  if (auto it = j.find("free"); it != j.end() && !it->is_null()) check.free = it->get<bool>();
  check.by = optional_text(j, "by");
  if (auto it = j.find("suggestion"); it != j.end() && !it->is_null()) {
    // A suggestion is stored as a two-element array, id first and label second.
    if (!it->is_array() || it->size() != 2) return std::nullopt;
    check.suggestion = HotkeyOption{(*it)[0].get<std::string>(), (*it)[1].get<std::string>()};
  }
  return check;
}

// The map of a file's text, or nothing when the text is not one.
std::optional<ProbeMap> parse_probes(std::string_view text) {
  auto document = sys::parse_json(text);
  if (!document || !document->is_object()) return std::nullopt;
  // One bad entry rejects the whole map, not just itself: record_probe then sets the file aside,
  // and load_hotkey_probes treats it as empty.
  try {
    ProbeMap probes;
    for (const auto& [id, entry] : document->items()) {
      Probe probe;
      auto check = check_from_json(entry.at("check"));
      if (!check) return std::nullopt;
      probe.check = std::move(*check);
      probe.suspects = entry.at("suspects").get<std::vector<std::string>>();
      const Json& at = entry.at("at");
      // Checked by hand because get() would convert a negative or fractional number without
      // complaint; -1 would become a huge time.
      if (!at.is_number_unsigned()) return std::nullopt;
      probe.at = at.get<std::uint64_t>();
      probes[id] = std::move(probe);
    }
    return probes;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

std::string probes_text(const ProbeMap& probes) {
  Json document = Json::object();
  for (const auto& [id, probe] : probes) {
    Json entry = Json::object();
    entry["check"] = check_json(probe.check);
    entry["suspects"] = probe.suspects;
    entry["at"] = probe.at;
    document[id] = std::move(entry);
  }
  return document.dump();
}

std::uint64_t unix_seconds(shell::App& app) {
  auto since = app_clock(app).wall_now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives 0 instead of wrapping round to a huge unsigned number.
  return seconds < 0 ? 0 : std::uint64_t(seconds);
}

// Puts the probe under its id and writes the map back. A file that is there but cannot be read
// or parsed is moved aside first, so nothing the user may want back is written over; when it
// cannot be moved the record is skipped. Every failure is silent for the caller.
void record_probe(shell::App& app, const std::string& id, const HotkeyCheck& check) {
  auto path = app::settings_path(app, kProbeFile);
  if (!path) return;
  // Held from the read to the write. Otherwise two probes running at once could both read the old
  // map, and the later write would lose the other's entry.
  std::lock_guard lock(probe_file_lock());
  ProbeMap probes;
  // Three outcomes follow: a parsed file is extended, a missing one starts an empty map, and one
  // that is unreadable or broken goes aside first.
  auto bytes = sys::read_file(*path);
  std::optional<ProbeMap> parsed;
  if (bytes) parsed = parse_probes(*bytes);
  if (parsed) {
    probes = std::move(*parsed);
  } else if (bytes || !bytes.error().not_found()) {
    // Only the ".json" ending is replaced, which gives "hotkey_probes.json.broken" in the same
    // folder.
    auto aside = std::filesystem::path(*path).replace_extension(".json.broken");
    if (auto moved = sys::move_file(*path, aside); !moved) {
      sys::err_line("not recording the hotkey probe: the broken record could not be set aside: " +
                    moved.error().reason);
      return;
    }
  }
  // Replaces an earlier probe of the same id. The suggestion is left out because it depends on the
  // state of the other hotkeys, not on this trial.
  probes[id] = Probe{HotkeyCheck{check.id, check.label, check.free, check.by, std::nullopt}, {}, unix_seconds(app)};
  (void)sys::create_folders(path->parent_path());
  (void)sys::write_file_atomic(*path, probes_text(probes));
}

// Free when the program holds the shortcut already, or when a trial registration succeeds (it is
// released again at once).
bool trial_registration(shell::App& app, const Shortcut& shortcut) {
  // Has to come first: for a shortcut the program already holds, the trial below would either fail
  // or end by releasing the live registration.
  if (app.backend().is_shortcut_registered(shortcut)) return true;
  if (!app.backend().register_shortcut(shortcut)) return false;
  (void)app.backend().unregister_shortcut(shortcut);
  return true;
}

}  // namespace

bool is_fixed_shortcut(const Shortcut& s) { return s == kCycleScenario || s == kToggleInline || s == kExcludeApp; }

const std::vector<HotkeyOption>& hotkey_choices() {
  static const std::vector<HotkeyOption> options = {{"ctrl_alt_space", "Ctrl+Alt+Space"},
                                                    {"alt_period", "Alt+."},
                                                    {"ctrl_shift_space", "Ctrl+Shift+Space"},
                                                    {"ctrl_alt_j", "Ctrl+Alt+J"},
                                                    {"ctrl_alt_k", "Ctrl+Alt+K"}};
  return options;
}

// Splits at each '+' and gathers modifiers until one key is found: "Ctrl+Shift+Q" gives Ctrl and
// Shift with the key 19 + 16 = 35. Repeating a modifier changes nothing, as the bits are or-ed
// together.
std::optional<Shortcut> parse_shortcut_text(std::string_view text) {
  std::uint32_t modifiers = 0;
  std::optional<std::uint32_t> key;
  std::size_t start = 0;
  // The bound includes text.size() so that a trailing '+' is noticed: after "Ctrl+" start is 5,
  // the part is empty and the text is refused. An empty text fails the same way.
  while (start <= text.size()) {
    std::size_t plus = text.find('+', start);
    std::string_view part = text.substr(start, plus == std::string_view::npos ? text.npos : plus - start);
    if (part.empty()) return std::nullopt;
    if (auto m = modifier(part)) {
      // Modifiers must precede the key, so "Q+Ctrl" is refused; a second key is refused below.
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
  // Modifiers alone, as in "Ctrl+Alt", are no shortcut.
  if (!key) return std::nullopt;
  return Shortcut{modifiers, *key};
}

std::optional<Shortcut> parse_hotkey_id(std::string_view id) {
  for (const auto& named : kNamedHotkeys) {
    if (named.id == id) return named.shortcut;
  }
  // A custom id has the form "custom:Ctrl+Shift+Q|label". Only the text between the prefix of 7
  // characters and the first bar is parsed; the label is not compared with it, but the bar must be
  // there.
  if (!id.starts_with("custom:")) return std::nullopt;
  id.remove_prefix(7);
  auto bar = id.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return parse_shortcut_text(id.substr(0, bar));
}

// Does not check that the id parses. Custom ids carry their own label after the bar, and an id
// that matches neither form gets the label of the default hotkey.
std::string hotkey_label(std::string_view id) {
  for (const auto& [option, label] : hotkey_choices()) {
    if (option == id) return label;
  }
  if (id.starts_with("custom:")) {
    if (auto bar = id.find('|', 7); bar != std::string_view::npos) return std::string(id.substr(bar + 1));
  }
  return "Ctrl+Alt+Space";
}

std::optional<std::string> reserved_shortcut_occupant(const Shortcut& shortcut) {
  if (reserved(shortcut)) return std::string(kReservedReason);
  return std::nullopt;
}

// Goes by the rules alone and tries no registration, so the result may still be held by another
// program. A stored "alt_space" is reserved and gives "ctrl_alt_space".
std::string choose_startup_hotkey(const std::optional<std::string>& stored) {
  if (stored) {
    if (auto shortcut = parse_hotkey_id(*stored);
        shortcut && !is_fixed_shortcut(*shortcut) && !reserved_shortcut_occupant(*shortcut)) {
      return *stored;
    }
  }
  for (const auto& [id, label] : hotkey_choices()) {
    // The dereference relies on each id in hotkey_choices also standing in kNamedHotkeys; a choice
    // added only there would have no shortcut to read.
    if (!reserved_shortcut_occupant(*parse_hotkey_id(id))) return id;
  }
  return "ctrl_alt_space";
}

std::optional<HotkeyCheck> refused_stored_hotkey(const std::optional<std::string>& stored,
                                                 const std::string& chosen) {
  if (!stored) return std::nullopt;
  auto shortcut = parse_hotkey_id(*stored);
  // An id that does not parse, or that names a fixed shortcut, is replaced at start without a
  // report.
  if (!shortcut || is_fixed_shortcut(*shortcut)) return std::nullopt;
  auto occupant = reserved_shortcut_occupant(*shortcut);
  if (!occupant) return std::nullopt;
  HotkeyCheck check = check_of(*stored, false, occupant);
  check.suggestion = HotkeyOption{chosen, hotkey_label(chosen)};
  return check;
}

ProbeMap load_hotkey_probes(shell::App& app) {
  auto path = app::settings_path(app, kProbeFile);
  if (!path) return {};
  auto bytes = sys::read_file(*path);
  if (!bytes) return {};
  return parse_probes(*bytes).value_or(ProbeMap{});
}

// Leaves the suggestion empty, since finding one would mean further trials; callers that want one
// call suggest_free_hotkey.
HotkeyCheck probe_and_record_hotkey(shell::App& app, const std::string& id) {
  auto shortcut = parse_hotkey_id(id);
  if (!shortcut) return check_of(id, std::nullopt, std::nullopt);
  // Answered before the trial, which would call such a shortcut free whenever the program itself
  // holds it.
  if (is_fixed_shortcut(*shortcut)) return check_of(id, false, std::string(kHeldByUs));
  if (auto occupant = reserved_shortcut_occupant(*shortcut)) return check_of(id, false, occupant);
  HotkeyCheck check = trial_registration(app, *shortcut) ? check_of(id, true, std::nullopt)
                                                         : check_of(id, false, std::string(kHeldByOther));
  record_probe(app, id, check);
  return check;
}

// Answers without touching the backend; nothing means that a fresh trial is needed. Reserved
// shortcuts are answered from the rules, even when there is no record.
std::optional<HotkeyCheck> cached_hotkey_check(const std::string& id, const ProbeMap& probes, std::uint64_t now) {
  auto shortcut = parse_hotkey_id(id);
  if (!shortcut) return std::nullopt;
  if (auto occupant = reserved_shortcut_occupant(*shortcut)) return check_of(id, false, occupant);
  auto found = probes.find(id);
  if (found == probes.end()) return std::nullopt;
  const Probe& probe = found->second;
  // A record dated after `now`, as when the clock was set back, counts as new; plain subtraction
  // would wrap to a huge age.
  const std::uint64_t age = probe.at > now ? 0 : now - probe.at;
  // An age of exactly 604800 seconds is already too old.
  if (age >= kProbeTrustSeconds) return std::nullopt;
  if (!probe.check.free) return std::nullopt;
  // An occupied verdict with suspects attached is not reused, whereas a free one is.
  if (*probe.check.free == false && !probe.suspects.empty()) return std::nullopt;
  HotkeyCheck check = probe.check;
  check.suggestion.reset();
  return check;
}

// Makes real trials in list order and stops at the first free choice, so each choice tried on the
// way also gets a new record unless it is reserved.
std::optional<HotkeyOption> suggest_free_hotkey(shell::App& app, const std::string& id) {
  for (const auto& [option, label] : hotkey_choices()) {
    if (option == id) continue;
    if (probe_and_record_hotkey(app, option).free == true) return HotkeyOption{option, label};
  }
  return std::nullopt;
}

// Registers nothing: a choice without a record counts as possible, and the age of a record is
// ignored. For "ctrl_alt_space" with "alt_period" recorded as occupied it offers
// "ctrl_shift_space".
std::optional<HotkeyOption> suggest_from_probes(const std::string& id, const ProbeMap& probes) {
  for (const auto& [option, label] : hotkey_choices()) {
    if (option == id) continue;
    if (auto found = probes.find(option); found != probes.end() && found->second.check.free == false) continue;
    if (!reserved_shortcut_occupant(*parse_hotkey_id(option))) return HotkeyOption{option, label};
  }
  return std::nullopt;
}

void verify_hotkey_at_start(shell::App app, std::string hotkey_id, int launch_mode, std::stop_token stop) {
  if (!sys::sleep_unless_stopped(app_clock(app), std::chrono::milliseconds(1500), stop)) return;
  ProbeMap probes = load_hotkey_probes(app);
  std::optional<HotkeyCheck> conflict;
  if (auto cached = cached_hotkey_check(hotkey_id, probes, unix_seconds(app))) {
    // cached_hotkey_check passes on no check without a verdict, so anything but true means
    // occupied here.
    if (cached->free != true) {
      conflict = std::move(*cached);
      // A cached verdict is paired with a suggestion from the same record, so this path makes no
      // trial registrations; the fresh path below makes them for both.
      conflict->suggestion = suggest_from_probes(hotkey_id, probes);
    }
  } else {
    HotkeyCheck fresh = probe_and_record_hotkey(app, hotkey_id);
    if (fresh.free == false) {
      conflict = std::move(fresh);
      conflict->suggestion = suggest_free_hotkey(app, hotkey_id);
    }
  }
  auto& state = app.state<app::AppState>();
  if (conflict) {
    state.hotkey_conflict.set(*conflict);
  } else if (auto refused = state.hotkey_conflict.get()) {
    // The set-up hook refused the stored hotkey (the system keeps it) and registered another
    // one; that is reported now that the pages are up.
    conflict = std::move(refused);
  } else {
    return;
  }
  refresh_tray_inline_status(app);
  app.emit("hotkey-conflict", check_json(*conflict));
  // In mode 1 the conflict still reaches AppState, the tray and the event, but the settings window
  // is not opened.
  if (launch_mode != 1) handle_hotkey_conflict(app);
}

void handle_hotkey_conflict(shell::App& app) {
  std::optional<std::string> page;
  // Only the presence of the setting counts, not its value; without it no page is asked for.
  if (app::read_setting(app, "onboarded")) page = "profile";
  setup::show_setup(app, page);
  // Sent after the window has been asked for, in addition to the event from
  // verify_hotkey_at_start, so the conflict is announced again once show_setup has run.
  if (auto conflict = app.state<app::AppState>().hotkey_conflict.get()) {
    app.emit("hotkey-conflict", check_json(*conflict));
  }
  app.emit("setup-focus", "hotkeys");
}

void to_json(Json& j, const HotkeyInfo& info) {
  Json options = Json::array();
  // Each option becomes a two-element array, [id, label], the same shape a stored suggestion has.
  for (const auto& [id, label] : info.options) options.push_back(Json::array({id, label}));
  j = Json{{"id", info.id}, {"label", info.label}, {"options", options}};
}

HotkeyInfo get_hotkey(app::AppState& state) {
  std::string id = state.hotkey_id.get();
  return HotkeyInfo{id, hotkey_label(id), hotkey_choices()};
}

// Refusals come before any change, and the new shortcut is registered before the old one is
// released. A failed registration therefore leaves the old hotkey, AppState and the setting as
// they were.
std::expected<std::string, std::string> set_hotkey(shell::App& app, const std::string& id) {
  auto shortcut = parse_hotkey_id(id);
  if (!shortcut) return std::unexpected(std::string("unknown"));
  if (is_fixed_shortcut(*shortcut)) return std::unexpected(std::string("Сочетание занято ") + kHeldByUs);
  if (auto occupant = reserved_shortcut_occupant(*shortcut)) return std::unexpected("Сочетание занято: " + *occupant);
  auto& state = app.state<app::AppState>();
  auto previous = parse_hotkey_id(state.hotkey_id.get());
  // Registration is skipped when the same shortcut is already active under another id, as when a
  // custom id spells out Ctrl+Alt+Space; then only the id and label change.
  if (!previous || *previous != *shortcut || !app.backend().is_shortcut_registered(*shortcut)) {
    if (auto registered = app.backend().register_shortcut(*shortcut); !registered) {
      return std::unexpected(registered.error());
    }
  }
  // Without the comparison, choosing the same shortcut again would release the hotkey just kept.
  if (previous && *previous != *shortcut) (void)app.backend().unregister_shortcut(*previous);
  state.hotkey_id.set(id);
  // A conflict reported for the earlier hotkey no longer applies once this one is registered.
  state.hotkey_conflict.set(std::nullopt);
  app::write_setting(app, "hotkey", id);
  std::string label = hotkey_label(id);
  inline_::inline_control(app, Json{{"op", "hotkey"}, {"label", label}});
  refresh_tray_inline_status(app);
  app.emit("hotkey-changed", label);
  return label;
}

std::expected<HotkeyCheck, std::string> check_hotkey(shell::App& app, const std::string& id) {
  // Probing reads and writes files and may try several registrations, so it runs as blocking work,
  // with its own copies of app and id.
  auto checked = app::async_runtime().blocking([app, id]() mutable {
    HotkeyCheck check = probe_and_record_hotkey(app, id);
    if (check.free == false) check.suggestion = suggest_free_hotkey(app, id);
    return check;
  });
  // Work that ended abnormally still answers, with an empty check.
  if (!checked) return HotkeyCheck{};
  return *checked;
}

std::optional<HotkeyCheck> hotkey_conflict(app::AppState& state) { return state.hotkey_conflict.get(); }

// The second member of each pair is the occupant's description, not the hotkey's label. Under the
// present rules none of the choices is reserved, so the list is empty.
std::vector<HotkeyOption> system_hotkey_conflicts() {
  std::vector<HotkeyOption> conflicts;
  for (const auto& [id, label] : hotkey_choices()) {
    if (auto occupant = reserved_shortcut_occupant(*parse_hotkey_id(id))) conflicts.emplace_back(id, *occupant);
  }
  return conflicts;
}

}  // namespace assistant
