/*
 * Looks up X11 keysyms, modifier masks and readable names for shortcuts. One constant table,
 * indexed by key code, serves both the keysym lookup and the text, so a key's position in it is
 * its identity. Modifier bits are translated separately, and the caller combines the two results.
 * Codes and bits that cannot be grabbed give an empty optional, while the text function still
 * produces something printable for them. Nothing here changes shared state.
 */
#include "platform/shell/gtk/keymap.h"

#include <X11/X.h>
#include <X11/keysym.h>

#include <array>

#include <fmt/format.h>

namespace shell::gtk {
namespace {

// One table row. Rows must never be inserted, removed or reordered, because every later key would
// then answer to the wrong code.
struct Key {
  // Never null, as shortcut_text reads its first character without a check.
  const char* name;
  // 0 marks a key that cannot be grabbed; in this table it goes together with an empty name.
  unsigned long keysym;
};

// Indexed by key code; an empty name marks a key with no grabbable keysym.
constexpr std::array<Key, 127> kKeys = {{
    {"Backquote", XK_grave},      {"Backslash", XK_backslash},     {"BracketLeft", XK_bracketleft},
    {"BracketRight", XK_bracketright}, {"Comma", XK_comma},        {"Digit0", XK_0},
    {"Digit1", XK_1},             {"Digit2", XK_2},                {"Digit3", XK_3},
    {"Digit4", XK_4},             {"Digit5", XK_5},                {"Digit6", XK_6},
    {"Digit7", XK_7},             {"Digit8", XK_8},                {"Digit9", XK_9},
    {"Equal", XK_equal},          {"IntlBackslash", XK_less},      {"", 0} /* IntlRo */,
    {"", 0} /* IntlYen */,        {"KeyA", XK_a},                  {"KeyB", XK_b},
    {"KeyC", XK_c},               {"KeyD", XK_d},                  {"KeyE", XK_e},
    {"KeyF", XK_f},               {"KeyG", XK_g},                  {"KeyH", XK_h},
    {"KeyI", XK_i},               {"KeyJ", XK_j},                  {"KeyK", XK_k},
    {"KeyL", XK_l},               {"KeyM", XK_m},                  {"KeyN", XK_n},
    {"KeyO", XK_o},               {"KeyP", XK_p},                  {"KeyQ", XK_q},
    {"KeyR", XK_r},               {"KeyS", XK_s},                  {"KeyT", XK_t},
    {"KeyU", XK_u},               {"KeyV", XK_v},                  {"KeyW", XK_w},
    {"KeyX", XK_x},               {"KeyY", XK_y},                  {"KeyZ", XK_z},
    {"Minus", XK_minus},          {"Period", XK_period},           {"Quote", XK_apostrophe},
    {"Semicolon", XK_semicolon},  {"Slash", XK_slash},             {"", 0} /* AltLeft */,
    {"", 0} /* AltRight */,       {"Backspace", XK_BackSpace},     {"", 0} /* CapsLock */,
    {"ContextMenu", XK_Menu},     {"", 0} /* ControlLeft */,       {"", 0} /* ControlRight */,
    {"Enter", XK_Return},         {"", 0} /* MetaLeft */,          {"", 0} /* MetaRight */,
    {"", 0} /* ShiftLeft */,      {"", 0} /* ShiftRight */,        {"Space", XK_space},
    {"Tab", XK_Tab},              {"", 0} /* Convert */,           {"", 0} /* KanaMode */,
    {"", 0} /* Lang1 */,          {"", 0} /* Lang2 */,             {"", 0} /* Lang3 */,
    {"", 0} /* Lang4 */,          {"", 0} /* Lang5 */,             {"", 0} /* NonConvert */,
    {"Delete", XK_Delete},        {"End", XK_End},                 {"Help", XK_Help},
    {"Home", XK_Home},            {"Insert", XK_Insert},           {"PageDown", XK_Next},
    {"PageUp", XK_Prior},         {"ArrowDown", XK_Down},          {"ArrowLeft", XK_Left},
    {"ArrowRight", XK_Right},     {"ArrowUp", XK_Up},              {"", 0} /* NumLock */,
    {"Numpad0", XK_KP_0},         {"Numpad1", XK_KP_1},            {"Numpad2", XK_KP_2},
    {"Numpad3", XK_KP_3},         {"Numpad4", XK_KP_4},            {"Numpad5", XK_KP_5},
    {"Numpad6", XK_KP_6},         {"Numpad7", XK_KP_7},            {"Numpad8", XK_KP_8},
    {"Numpad9", XK_KP_9},         {"NumpadAdd", XK_KP_Add},        {"", 0} /* NumpadBackspace */,
    {"", 0} /* NumpadClear */,    {"", 0} /* NumpadClearEntry */,  {"", 0} /* NumpadComma */,
    {"NumpadDecimal", XK_KP_Decimal}, {"NumpadDivide", XK_KP_Divide}, {"NumpadEnter", XK_KP_Enter},
    {"NumpadEqual", XK_KP_Equal}, {"", 0} /* NumpadHash */,        {"", 0} /* NumpadMemoryAdd */,
    {"", 0} /* NumpadMemoryClear */, {"", 0} /* NumpadMemoryRecall */, {"", 0} /* NumpadMemoryStore */,
    {"", 0} /* NumpadMemorySubtract */, {"NumpadMultiply", XK_KP_Multiply}, {"", 0} /* NumpadParenLeft */,
    {"", 0} /* NumpadParenRight */, {"", 0} /* NumpadStar */,      {"NumpadSubtract", XK_KP_Subtract},
    {"Escape", XK_Escape},
    {"F1", XK_F1},   {"F2", XK_F2},   {"F3", XK_F3},   {"F4", XK_F4},   {"F5", XK_F5},   {"F6", XK_F6},
    {"F7", XK_F7},   {"F8", XK_F8},   {"F9", XK_F9},   {"F10", XK_F10}, {"F11", XK_F11}, {"F12", XK_F12},
}};

}  // namespace

// Code 37 gives XK_s. Code 50 is the left Alt row with keysym 0, and 127 is one past the last row,
// so both give nothing.
std::optional<unsigned long> keysym_for_code(std::uint32_t code) {
  // The size test has to come first, since indexing the array does no bounds check of its own.
  if (code >= kKeys.size() || kKeys[code].keysym == 0) return std::nullopt;
  return kKeys[code].keysym;
}

// Maps each shell bit to its X bit, as the two numberings differ: 0x208 becomes ControlMask |
// ShiftMask. No modifiers at all gives a mask of 0, which is a valid answer and not the same as
// nothing.
std::optional<unsigned int> x_modifiers(std::uint32_t modifiers) {
  constexpr std::uint32_t known = mods::kAlt | mods::kCtrl | mods::kShift | mods::kSuper;
  // One unknown bit refuses the whole set. Dropping it would grab the key with fewer modifiers
  // than the shortcut asks for.
  if (modifiers & ~known) return std::nullopt;
  unsigned int mask = 0;
  // X has no fixed Alt or Super bit; by common convention Alt sits on Mod1 and Super on Mod4.
  if (modifiers & mods::kAlt) mask |= Mod1Mask;
  if (modifiers & mods::kCtrl) mask |= ControlMask;
  if (modifiers & mods::kShift) mask |= ShiftMask;
  if (modifiers & mods::kSuper) mask |= Mod4Mask;
  return mask;
}

// The prefixes come in a fixed order whatever the bit values, so Ctrl and Alt with key 37 read
// "Ctrl+Alt+KeyS". Modifier bits outside these four leave no trace in the text.
std::string shortcut_text(const Shortcut& shortcut) {
  std::string out;
  if (shortcut.modifiers & mods::kCtrl) out += "Ctrl+";
  if (shortcut.modifiers & mods::kAlt) out += "Alt+";
  if (shortcut.modifiers & mods::kShift) out += "Shift+";
  if (shortcut.modifiers & mods::kSuper) out += "Super+";
  // Tests the range before touching the row, then the name, so keys without a name fall through to
  // their number.
  if (shortcut.key < kKeys.size() && kKeys[shortcut.key].name[0] != '\0') {
    out += kKeys[shortcut.key].name;
  } else {
    // Code 50 reads "key 50" and code 5000 "key 5000", so an error message can still identify the
    // key.
    out += fmt::format("key {}", shortcut.key);
  }
  return out;
}

}  // namespace shell::gtk
