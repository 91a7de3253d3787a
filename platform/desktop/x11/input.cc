// Keyboard input through XTest. Keys are sent by key code: shortcuts find their letter in any
// group of the key map (or at its usual place), so Ctrl+V works under any layout; a character
// with no key is typed through a spare key code mapped to it for the batch.
#include "platform/desktop/x11/x11_desktop.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <map>
#include <thread>

#include "platform/desktop/x11/connection.h"
#include "platform/desktop/x11/hooks.h"
#include "platform/desktop/x11/keys.h"
#include "platform/sys/log.h"

namespace desktop::x11 {
namespace {

using namespace std::chrono_literals;

// Clients read the key map when they handle a key event, not when it is sent: a remapped key
// code keeps its character this long after its last use before it is mapped again.
constexpr auto kRemapSettle = 100ms;
// And this long between mapping a batch's characters and sending their keys.
constexpr auto kPrepareSettle = 20ms;

struct VkKey {
  std::uint16_t vk;
  KeySym sym;
};

constexpr VkKey kKeys[] = {
    {vk::Back, XK_BackSpace},   {vk::Tab, XK_Tab},         {vk::Return, XK_Return},      {vk::Shift, XK_Shift_L},
    {vk::Control, XK_Control_L}, {vk::Menu, XK_Alt_L},      {vk::Capital, XK_Caps_Lock},  {vk::Escape, XK_Escape},
    {vk::Space, XK_space},      {vk::Prior, XK_Prior},     {vk::Next, XK_Next},          {vk::End, XK_End},
    {vk::Home, XK_Home},        {vk::Left, XK_Left},       {vk::Up, XK_Up},              {vk::Right, XK_Right},
    {vk::Down, XK_Down},        {vk::Snapshot, XK_Print},  {vk::Insert, XK_Insert},      {vk::Delete, XK_Delete},
    {vk::LWin, XK_Super_L},     {vk::RWin, XK_Super_R},    {vk::NumLock, XK_Num_Lock},   {vk::Scroll, XK_Scroll_Lock},
    {vk::LShift, XK_Shift_L},   {vk::RShift, XK_Shift_R},  {vk::LControl, XK_Control_L}, {vk::RControl, XK_Control_R},
    {vk::LMenu, XK_Alt_L},      {vk::RMenu, XK_Alt_R},
};

// Where letters and digits sit on a PC keyboard (evdev key codes), for a key map without them.
constexpr std::array<KeyCode, 26> kLetterCodes = {38, 56, 54, 40, 26, 41, 42, 43, 31, 44, 45, 46, 58,
                                                  57, 32, 33, 24, 27, 39, 28, 30, 55, 25, 53, 29, 52};
constexpr std::array<KeyCode, 10> kDigitCodes = {19, 10, 11, 12, 13, 14, 15, 16, 17, 18};

// Scan codes with the extended prefix and their key codes.
struct Extended {
  std::uint16_t scan;
  KeyCode code;
};
constexpr Extended kExtended[] = {{0x47, 110}, {0x48, 111}, {0x49, 112}, {0x4B, 113}, {0x4D, 114},
                                  {0x4F, 115}, {0x50, 116}, {0x51, 117}, {0x52, 118}, {0x53, 119},
                                  {0x1D, 105}, {0x38, 108}, {0x5B, 133}, {0x5C, 134}};

std::optional<KeySym> sym_of(std::uint16_t key) {
  if ((key >= 'A' && key <= 'Z')) return static_cast<KeySym>(XK_a + (key - 'A'));
  if (key >= '0' && key <= '9') return static_cast<KeySym>(XK_0 + (key - '0'));
  if (key >= vk::F1 && key <= vk::F24) return static_cast<KeySym>(XK_F1 + (key - vk::F1));
  for (const auto& k : kKeys) {
    if (k.vk == key) return k.sym;
  }
  return std::nullopt;
}

// The key a character is typed with: spare key codes (no symbol in the map) are mapped to it
// for the batch and given back empty at its end.
class CharacterKeys {
 public:
  explicit CharacterKeys(Display* d) : d_(d) {
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(d_, &min, &max);
    KeySym* map = XGetKeyboardMapping(d_, static_cast<KeyCode>(min), max - min + 1, &per);
    if (map == nullptr) return;
    for (int code = max; code >= min; --code) {
      bool empty = true;
      for (int i = 0; i < per; ++i) empty = empty && map[(code - min) * per + i] == NoSymbol;
      if (empty) spare_.push_back(static_cast<KeyCode>(code));
    }
    XFree(map);
  }
  ~CharacterKeys() {
    if (used_.empty()) return;
    XSync(d_, False);
    std::this_thread::sleep_for(kRemapSettle);
    for (KeyCode code : used_) {
      KeySym none[2] = {NoSymbol, NoSymbol};
      XChangeKeyboardMapping(d_, code, 2, none, 1);
    }
    XSync(d_, False);
  }
  CharacterKeys(const CharacterKeys&) = delete;
  CharacterKeys& operator=(const CharacterKeys&) = delete;

  // Maps the batch's characters to spare keys before any key is sent, so that clients have the
  // new map before the first key arrives; characters beyond the spare keys are mapped as they come.
  void prepare(const std::vector<char32_t>& characters) {
    for (char32_t c : characters) {
      const KeySym sym = sym_for(c);
      if (existing(sym) != 0 || prepared_.contains(sym)) continue;
      if (next_ == spare_.size()) break;
      prepared_[sym] = map(spare_[next_++], sym);
    }
    if (prepared_.empty()) return;
    XSync(d_, False);
    std::this_thread::sleep_for(kPrepareSettle);
  }

  // 0 when there is no key to type it with.
  KeyCode key_for(char32_t c) {
    const KeySym sym = sym_for(c);
    if (KeyCode code = existing(sym); code != 0) return code;
    if (auto it = prepared_.find(sym); it != prepared_.end()) return it->second;
    if (spare_.empty()) return 0;
    if (next_ == spare_.size()) {
      // Every spare key is taken: let the clients read the earlier characters first.
      XSync(d_, False);
      std::this_thread::sleep_for(kRemapSettle);
      next_ = 0;
    }
    // Earlier characters may still be on their way: a prepared key is not taken over.
    prepared_.clear();
    const KeyCode code = map(spare_[next_++], sym);
    XSync(d_, False);
    return code;
  }

 private:
  static KeySym sym_for(char32_t c) {
    return (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF) ? static_cast<KeySym>(c)
                                                                 : static_cast<KeySym>(0x01000000 | c);
  }
  // A key that gives the character without a modifier is used as it is.
  KeyCode existing(KeySym sym) {
    const KeyCode code = XKeysymToKeycode(d_, sym);
    return code != 0 && XkbKeycodeToKeysym(d_, code, 0, 0) == sym ? code : 0;
  }
  KeyCode map(KeyCode code, KeySym sym) {
    KeySym syms[2] = {sym, sym};
    XChangeKeyboardMapping(d_, code, 2, syms, 1);
    if (std::ranges::find(used_, code) == used_.end()) used_.push_back(code);
    return code;
  }

  std::map<KeySym, KeyCode> prepared_;
  Display* d_;
  std::vector<KeyCode> spare_;
  std::vector<KeyCode> used_;
  std::size_t next_ = 0;
};

bool is_high_surrogate(std::uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(std::uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

KeyCode code_of_vk(Display* d, std::uint16_t key) {
  if (auto sym = sym_of(key)) {
    if (KeyCode code = XKeysymToKeycode(d, *sym); code != 0) return code;
  }
  if (key >= 'A' && key <= 'Z') return kLetterCodes[key - 'A'];
  if (key >= '0' && key <= '9') return kDigitCodes[key - '0'];
  return 0;
}

static std::uint16_t vk_of_sym(KeySym sym) {
  if (sym >= XK_a && sym <= XK_z) return static_cast<std::uint16_t>('A' + (sym - XK_a));
  if (sym >= XK_A && sym <= XK_Z) return static_cast<std::uint16_t>('A' + (sym - XK_A));
  if (sym >= XK_0 && sym <= XK_9) return static_cast<std::uint16_t>('0' + (sym - XK_0));
  if (sym >= XK_F1 && sym <= XK_F24) return static_cast<std::uint16_t>(vk::F1 + (sym - XK_F1));
  for (const auto& k : kKeys) {
    if (k.sym != sym) continue;
    // Left and right keys read back as the generic one.
    if (k.vk == vk::LShift || k.vk == vk::RShift) return vk::Shift;
    if (k.vk == vk::LControl || k.vk == vk::RControl) return vk::Control;
    if (k.vk == vk::LMenu || k.vk == vk::RMenu) return vk::Menu;
    return k.vk;
  }
  if (sym == XK_Shift_R) return vk::Shift;
  return 0;
}

std::uint16_t vk_of_code(Display* d, KeyCode code) {
  if (std::uint16_t key = vk_of_sym(XkbKeycodeToKeysym(d, code, 0, 0)); key != 0) return key;
  // Under a layout without Latin letters the key keeps the letter of its place.
  for (std::size_t i = 0; i < kLetterCodes.size(); ++i) {
    if (kLetterCodes[i] == code) return static_cast<std::uint16_t>('A' + i);
  }
  for (std::size_t i = 0; i < kDigitCodes.size(); ++i) {
    if (kDigitCodes[i] == code) return static_cast<std::uint16_t>('0' + i);
  }
  return 0;
}

std::uint32_t X11Desktop::send_input(std::span<const KeyInput> inputs) {
  std::lock_guard lock(x_->mutex);
  Display* d = x_->display;
  Hooks* hooks = nullptr;
  {
    std::lock_guard hooks_lock(hooks_mutex_);
    hooks = hooks_.get();  // lives as long as the desktop once started
  }
  auto fake = [&](KeyCode code, bool press) {
    if (hooks != nullptr) hooks->announce(code, press);
    XTestFakeKeyEvent(d, code, press ? True : False, CurrentTime);
  };
  std::optional<CharacterKeys> characters;
  std::vector<char32_t> wanted;
  std::optional<std::uint16_t> pending_high;
  for (const KeyInput& input : inputs) {
    if (!(input.flags & key_flag::Unicode) || (input.flags & key_flag::KeyUp)) continue;
    if (is_high_surrogate(input.scan)) {
      pending_high = input.scan;
    } else if (is_low_surrogate(input.scan) && pending_high) {
      wanted.push_back(0x10000 + ((static_cast<char32_t>(*pending_high) - 0xD800) << 10) + (input.scan - 0xDC00u));
      pending_high.reset();
    } else {
      wanted.push_back(input.scan);
    }
  }
  if (!wanted.empty()) {
    characters.emplace(d);
    characters->prepare(wanted);
  }
  std::optional<std::uint16_t> high;
  std::uint32_t sent = 0;
  for (const KeyInput& input : inputs) {
    const bool up = (input.flags & key_flag::KeyUp) != 0;
    if (input.flags & key_flag::Unicode) {
      // A character is typed whole on its press; its release has nothing left to do.
      if (!up) {
        char32_t c = input.scan;
        if (is_high_surrogate(input.scan)) {
          high = input.scan;
          ++sent;
          continue;
        }
        if (is_low_surrogate(input.scan)) {
          if (!high) break;
          c = 0x10000 + ((static_cast<char32_t>(*high) - 0xD800) << 10) + (input.scan - 0xDC00);
          high.reset();
        }
        if (!characters) characters.emplace(d);
        const KeyCode code = characters->key_for(c);
        if (code == 0) break;
        fake(code, true);
        fake(code, false);
      }
      ++sent;
      continue;
    }
    KeyCode code = 0;
    if (input.flags & key_flag::ScanCode) {
      if (input.flags & key_flag::ExtendedKey) {
        for (const auto& e : kExtended) {
          if (e.scan == input.scan) code = e.code;
        }
      } else if (input.scan > 0 && input.scan < 0x80) {
        code = static_cast<KeyCode>(input.scan + 8);
      }
    } else {
      code = code_of_vk(d, input.vk);
    }
    // A key this keyboard cannot send ends the batch, as blocked input would.
    if (code == 0) break;
    fake(code, !up);
    ++sent;
  }
  XSync(d, False);
  return sent;
}

std::uint32_t X11Desktop::map_virtual_key(std::uint32_t code, MapKey how) {
  std::lock_guard lock(x_->mutex);
  Display* d = x_->display;
  if (how == MapKey::VkToScan) {
    if (code > 0xFF) return 0;
    const KeyCode key = code_of_vk(d, static_cast<std::uint16_t>(code));
    if (key == 0) return 0;
    for (const auto& e : kExtended) {
      if (e.code == key) return e.scan;
    }
    // Key codes are the kernel's key numbers plus 8, which are the PC scan codes for the main block.
    return key >= 8 && key - 8 < 0x80 ? key - 8u : 0u;
  }
  if (code == 0 || code >= 0x80) return 0;
  const KeySym sym = XkbKeycodeToKeysym(d, static_cast<KeyCode>(code + 8), 0, 0);
  return sym == NoSymbol ? 0 : vk_of_sym(sym);
}

std::int16_t X11Desktop::async_key_state(std::uint16_t key) {
  constexpr std::int16_t kHeld = static_cast<std::int16_t>(0x8000);
  // Inside a hook the recorded stream knows the modifiers: no round trip while a key waits.
  if (auto down = Hooks::modifier_down_in_hook(key)) return *down ? kHeld : 0;
  std::lock_guard lock(x_->mutex);
  Display* d = x_->display;
  if (key == vk::LButton) {
    ::Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(d, x_->root, &root, &child, &x, &y, &wx, &wy, &mask);
    return (mask & Button1Mask) ? kHeld : 0;
  }
  char keys[32] = {};
  XQueryKeymap(d, keys);
  auto down = [&](KeySym sym) {
    const KeyCode code = XKeysymToKeycode(d, sym);
    return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
  };
  switch (key) {
    case vk::Shift: return down(XK_Shift_L) || down(XK_Shift_R) ? kHeld : 0;
    case vk::Control: return down(XK_Control_L) || down(XK_Control_R) ? kHeld : 0;
    case vk::Menu: return down(XK_Alt_L) || down(XK_Alt_R) || down(XK_Meta_L) ? kHeld : 0;
    default: break;
  }
  const KeyCode code = code_of_vk(d, key);
  return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0 ? kHeld : 0;
}

Hooks* X11Desktop::hooks() {
  if (!hooks_ && !hooks_failed_) {
    auto opened = Hooks::open(display_name_);
    if (opened) {
      hooks_ = std::move(*opened);
    } else {
      hooks_failed_ = true;
      sys::err_line("X11: keyboard and mouse hooks: " + opened.error());
    }
  }
  return hooks_.get();
}

HookHandle X11Desktop::set_keyboard_hook(KeyboardHookProc proc) {
  std::lock_guard lock(hooks_mutex_);
  Hooks* h = hooks();
  return h ? h->add_keyboard(std::move(proc)) : 0;
}

HookHandle X11Desktop::set_mouse_hook(MouseHookProc proc) {
  std::lock_guard lock(hooks_mutex_);
  Hooks* h = hooks();
  return h ? h->add_mouse(std::move(proc)) : 0;
}

bool X11Desktop::unhook(HookHandle hook) {
  std::lock_guard lock(hooks_mutex_);
  return hooks_ && hooks_->remove(hook);
}

bool X11Desktop::hold_keys(std::span<const KeyChord> keys) {
  std::lock_guard lock(hooks_mutex_);
  if (keys.empty() && !hooks_) return true;
  Hooks* h = hooks();
  return h && h->hold(keys);
}

}  // namespace desktop::x11
