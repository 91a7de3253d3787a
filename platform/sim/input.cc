// The simulated keyboard and mouse: hook chain, key state, timeline and the foreground
// application's answers to keys.
#include "platform/sim/input.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "platform/sim/clipboard.h"
#include "platform/sim/desktop.h"
#include "platform/sys/fatal.h"
#include "platform/text/unicode.h"

namespace sim {

namespace vk = desktop::vk;
using desktop::WindowHandle;

namespace {

// One row ties a virtual key to its scan code and extended flag. Rows may share a scan code: 0x1D
// stands for the plain, left and right Ctrl.
struct KeyInfo {
  std::uint16_t vk;
  std::uint16_t scan;
  bool extended;
};

// Scan codes of a standard PC keyboard; shared by every layout (layouts change characters, not
// key positions). The first entry for a scan code is what ScanToVk gives.
constexpr std::array kKeys = {
    KeyInfo{vk::Escape, 0x01, false}, KeyInfo{'1', 0x02, false},  KeyInfo{'2', 0x03, false},
    KeyInfo{'3', 0x04, false},        KeyInfo{'4', 0x05, false},  KeyInfo{'5', 0x06, false},
    KeyInfo{'6', 0x07, false},        KeyInfo{'7', 0x08, false},  KeyInfo{'8', 0x09, false},
    KeyInfo{'9', 0x0A, false},        KeyInfo{'0', 0x0B, false},  KeyInfo{vk::Back, 0x0E, false},
    KeyInfo{vk::Tab, 0x0F, false},    KeyInfo{'Q', 0x10, false},  KeyInfo{'W', 0x11, false},
    KeyInfo{'E', 0x12, false},        KeyInfo{'R', 0x13, false},  KeyInfo{'T', 0x14, false},
    KeyInfo{'Y', 0x15, false},        KeyInfo{'U', 0x16, false},  KeyInfo{'I', 0x17, false},
    KeyInfo{'O', 0x18, false},        KeyInfo{'P', 0x19, false},  KeyInfo{vk::Return, 0x1C, false},
    KeyInfo{vk::Control, 0x1D, false}, KeyInfo{vk::LControl, 0x1D, false}, KeyInfo{vk::RControl, 0x1D, true},
    KeyInfo{'A', 0x1E, false},        KeyInfo{'S', 0x1F, false},  KeyInfo{'D', 0x20, false},
    KeyInfo{'F', 0x21, false},        KeyInfo{'G', 0x22, false},  KeyInfo{'H', 0x23, false},
    KeyInfo{'J', 0x24, false},        KeyInfo{'K', 0x25, false},  KeyInfo{'L', 0x26, false},
    KeyInfo{vk::Shift, 0x2A, false},  KeyInfo{vk::LShift, 0x2A, false}, KeyInfo{'Z', 0x2C, false},
    KeyInfo{'X', 0x2D, false},        KeyInfo{'C', 0x2E, false},  KeyInfo{'V', 0x2F, false},
    KeyInfo{'B', 0x30, false},        KeyInfo{'N', 0x31, false},  KeyInfo{'M', 0x32, false},
    KeyInfo{vk::RShift, 0x36, false}, KeyInfo{vk::Menu, 0x38, false}, KeyInfo{vk::LMenu, 0x38, false},
    KeyInfo{vk::RMenu, 0x38, true},   KeyInfo{vk::Space, 0x39, false}, KeyInfo{vk::Capital, 0x3A, false},
    KeyInfo{vk::F1, 0x3B, false},     KeyInfo{vk::F10, 0x44, false}, KeyInfo{vk::NumLock, 0x45, false},
    KeyInfo{vk::Scroll, 0x46, false}, KeyInfo{vk::Home, 0x47, true}, KeyInfo{vk::Up, 0x48, true},
    KeyInfo{vk::Prior, 0x49, true},   KeyInfo{vk::Left, 0x4B, true}, KeyInfo{vk::Right, 0x4D, true},
    KeyInfo{vk::End, 0x4F, true},     KeyInfo{vk::Down, 0x50, true}, KeyInfo{vk::Next, 0x51, true},
    KeyInfo{vk::Insert, 0x52, true},  KeyInfo{vk::Delete, 0x53, true}, KeyInfo{vk::Snapshot, 0x54, false},
    KeyInfo{vk::LWin, 0x5B, true},    KeyInfo{vk::RWin, 0x5C, true},
};

// Null means the key is not in the table; physical() then sends scan code 0 and map_virtual_key()
// answers 0.
const KeyInfo* key_info(std::uint16_t code) {
  for (const KeyInfo& info : kKeys)
    if (info.vk == code) return &info;
  return nullptr;
}

// The key the state records: the left or right form of Shift, Ctrl and Alt.
std::uint16_t sided(std::uint16_t code, std::uint16_t scan, bool extended) {
  // The extended flag tells right Ctrl and Alt from left, but both Shift keys are unextended, so
  // only scan code 0x36 marks the right one. Codes that already name a side pass through
  // unchanged.
  switch (code) {
    case vk::Control: return extended ? vk::RControl : vk::LControl;
    case vk::Menu: return extended ? vk::RMenu : vk::LMenu;
    case vk::Shift: return scan == 0x36 ? vk::RShift : vk::LShift;
    default: return code;
  }
}

// Letters of the Russian layout by the Latin letter on the same key.
constexpr std::u16string_view kCyrillic = u"фисвуапршолдьтщзйкыегмцчня";

// Returns an empty string for keys that type nothing here, which application_key relies on to
// leave the text alone. Shift does not change digits or the space.
std::u16string key_character(std::uint16_t code, bool shift, KeyboardLayout layout) {
  if (code == vk::Space) return u" ";
  if (code >= '0' && code <= '9') return std::u16string(1, static_cast<char16_t>(code));
  if (code < 'A' || code > 'Z') return {};
  if (layout == KeyboardLayout::Cyrillic) {
    // The table is indexed by distance from 'A': 'Q' is 16 letters on and gives й (0x0439), or Й
    // (0x0419) with Shift.
    const char16_t letter = kCyrillic[code - 'A'];  // а..я; capitals are 0x20 below
    return std::u16string(1, shift ? static_cast<char16_t>(letter - 0x20) : letter);
  }
  return std::u16string(1, static_cast<char16_t>(shift ? code : code + ('a' - 'A')));
}

bool is_space(char16_t unit) { return unit == u' ' || unit == u'\t' || unit == u'\n' || unit == u'\r'; }
// The two halves of a surrogate pair. The steps below cross a whole pair at once, so the caret
// does not stop inside a character such as an emoji.
bool is_high(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// In "a😀", which is three units, stepping left from 3 gives 1. A half without its partner is
// crossed as a single unit.
std::size_t step_left(const std::u16string& s, std::size_t pos) {
  if (pos == 0) return 0;
  --pos;
  if (pos > 0 && is_low(s[pos]) && is_high(s[pos - 1])) --pos;
  return pos;
}
std::size_t step_right(const std::u16string& s, std::size_t pos) {
  if (pos >= s.size()) return s.size();
  ++pos;
  if (pos < s.size() && is_low(s[pos]) && is_high(s[pos - 1])) ++pos;
  return pos;
}
// Skips spaces first and then the word, so it lands on a word's start: in "ab cd " it goes from 6
// to 3.
std::size_t word_left(const std::u16string& s, std::size_t pos) {
  while (pos > 0 && is_space(s[pos - 1])) --pos;
  while (pos > 0 && !is_space(s[pos - 1])) --pos;
  return pos;
}
// Skips the word first and then the spaces, so it lands on the next word's start: in "ab cd" it
// goes from 0 to 3.
std::size_t word_right(const std::u16string& s, std::size_t pos) {
  while (pos < s.size() && !is_space(s[pos])) ++pos;
  while (pos < s.size() && is_space(s[pos])) ++pos;
  return pos;
}

}  // namespace

InputModel::InputModel(Desktop& desktop, sys::VirtualClock& clock)
    : desktop_(desktop), clock_(clock), last_input_(clock.now()) {}

// The clock's callback captures this model, so it must be removed before the model goes. It is
// cleared only if at() installed it.
InputModel::~InputModel() {
  if (clock_hooked_) clock_.on_advance(nullptr);
}

// ---- test side ----------------------------------------------------------------------------------

void InputModel::set_behaviour(WindowHandle window, AppBehaviour behaviour) {
  std::lock_guard lock(desktop_.lock());
  behaviours_[window] = std::move(behaviour);
}

// Queues an action for when the clock has moved by the delay; a negative delay counts as zero. An
// action already due runs before this returns, unless another action is running, in which case
// that run's loop takes it next in order.
void InputModel::at(sys::Duration delay, std::function<void()> action) {
  {
    std::lock_guard lock(desktop_.lock());
    // The running number keeps actions due at the same instant in the order they were queued.
    pending_.push_back({clock_.now() + std::max(delay, sys::Duration::zero()), next_order_++, std::move(action)});
    if (!clock_hooked_) {
      clock_hooked_ = true;
      clock_.on_advance([this](sys::Instant) { run_due(); });
    }
  }
  run_due();
}

// Runs what is due, earliest first. The actions run with the desktop's lock held and may call back
// into methods that take it again, so that lock has to be recursive.
void InputModel::run_due() {
  std::lock_guard lock(desktop_.lock());
  if (running_due_) return;  // an action that moves the clock: the outer loop picks up the rest
  running_due_ = true;
  try {
    for (;;) {
      // Read again on each pass, because the action just run may have moved the clock and made
      // more actions due.
      const sys::Instant now = clock_.now();
      auto next = std::ranges::min_element(pending_, [](const Pending& a, const Pending& b) {
        return a.when != b.when ? a.when < b.when : a.order < b.order;
      });
      if (next == pending_.end() || next->when > now) break;
      // The action is taken out of the queue before it runs, because it may call at(), and a push
      // to pending_ can invalidate the iterator.
      auto action = std::move(next->action);
      pending_.erase(next);
      action();
    }
  } catch (...) {
    // Without this reset, one throwing action would stop every later run. The actions still queued
    // stay there for the next one.
    running_due_ = false;
    throw;
  }
  running_due_ = false;
}

void InputModel::press(std::uint16_t code) { physical(code, false); }
void InputModel::release(std::uint16_t code) { physical(code, true); }

// The release waits in the queue, so the key stays down until the test moves the clock by the
// duration.
void InputModel::hold(std::uint16_t code, sys::Duration duration) {
  press(code);
  at(duration, [this, code] { release(code); });
}

// Each key is released before the next goes down, so this types a sequence and not a chord. A
// chord needs press() for its modifiers first.
void InputModel::tap(std::initializer_list<std::uint16_t> keys) {
  for (std::uint16_t code : keys) {
    press(code);
    release(code);
  }
}

void InputModel::physical(std::uint16_t code, bool up) {
  std::lock_guard lock(desktop_.lock());
  const KeyInfo* info = key_info(code);
  KeyEvent event;
  event.vk = code;
  event.scan = info ? info->scan : 0;
  event.extended = info && info->extended;
  event.up = up;
  event.time = tick();
  dispatch(event);
}

// Left button state is recorded before the hooks run, so a press that a hook consumes still reads
// as held. Keys differ: dispatch() records them only after the hooks let them through.
void InputModel::mouse(desktop::MouseMessage message, std::int32_t wheel_delta) {
  std::lock_guard lock(desktop_.lock());
  desktop::MouseHookEvent event;
  event.point = desktop_.cursor_pos().value_or(desktop::Point{});
  event.wheel_delta = message == desktop::MouseMessage::Wheel ? wheel_delta : 0;
  event.time = tick();
  last_input_ = clock_.now();
  // The left button's state is what async_key_state reports for it.
  if (message == desktop::MouseMessage::LeftDown) down_.insert(vk::LButton);
  if (message == desktop::MouseMessage::LeftUp) down_.erase(vk::LButton);
  // Runs over a copy, newest hook first, so a hook can unhook itself during the call.
  const std::vector<Hook> chain = hooks_;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    if (it->mouse && it->mouse(0, message, event) == desktop::HookVerdict::Consume) return;
}

// Applies to one send_input call, which clears it, and a limit above that call's size has no
// effect.
void InputModel::limit_next_send(std::uint32_t inserted) {
  std::lock_guard lock(desktop_.lock());
  send_limit_ = inserted;
}

void InputModel::refuse_hooks(bool refuse) {
  std::lock_guard lock(desktop_.lock());
  refuse_hooks_ = refuse;
}

std::vector<SentBatch> InputModel::sent() const {
  std::lock_guard lock(desktop_.lock());
  return sent_;
}

std::vector<InputModel::Delivered> InputModel::delivered() const {
  std::lock_guard lock(desktop_.lock());
  return delivered_;
}

// Holds left and right forms, because dispatch() records keys through sided(): after
// press(vk::Control) it contains vk::LControl and not vk::Control.
std::set<std::uint16_t> InputModel::held() const {
  std::lock_guard lock(desktop_.lock());
  return down_;
}

// ---- the port -----------------------------------------------------------------------------------

std::uint32_t InputModel::send_input(std::span<const desktop::KeyInput> inputs) {
  // Held for the whole batch, so events from other threads cannot fall between its keys.
  std::lock_guard lock(desktop_.lock());
  desktop_.enter("send_input", false);
  const auto count = static_cast<std::uint32_t>(inputs.size());
  const std::uint32_t inserted = std::min(count, send_limit_.value_or(count));
  send_limit_.reset();
  // The whole batch is recorded along with how much of it went in: five inputs under a limit of 2
  // are stored as five with inserted 2, and only the first two are dispatched.
  sent_.push_back({std::vector<desktop::KeyInput>(inputs.begin(), inputs.end()), inserted});
  for (std::uint32_t i = 0; i < inserted; ++i) {
    const desktop::KeyInput& input = inputs[i];
    KeyEvent event;
    event.injected = true;
    event.extra_info = input.extra_info;
    // An input time of 0 means the sender gave none, so the clock's tick is used.
    event.time = input.time != 0 ? input.time : tick();
    event.up = (input.flags & desktop::key_flag::KeyUp) != 0;
    event.extended = (input.flags & desktop::key_flag::ExtendedKey) != 0;
    event.scan = input.scan;
    // For Unicode input the scan field carries a UTF-16 unit, not a key position, so this is
    // tested before the scan code flag. application_key reads the unit back from scan.
    if (input.flags & desktop::key_flag::Unicode) {
      event.unicode = true;
      event.vk = vk::Packet;
    } else if (input.flags & desktop::key_flag::ScanCode) {
      // The lookup ignores the extended flag: scan code 0x1D gives vk::Control either way, and
      // sided() later turns it into vk::RControl when the flag is set.
      event.vk = static_cast<std::uint16_t>(map_virtual_key(input.scan, desktop::MapKey::ScanToVk));
    } else {
      event.vk = input.vk;
    }
    dispatch(event);
  }
  return inserted;
}

// Takes no lock because it reads only the constant table. An unknown code gives 0.
std::uint32_t InputModel::map_virtual_key(std::uint32_t code, desktop::MapKey how) const {
  if (how == desktop::MapKey::VkToScan) {
    // The range check comes before the cast, which would otherwise cut 0x10041 down to 0x41 and
    // answer for 'A'.
    const KeyInfo* info = code <= 0xFFFF ? key_info(static_cast<std::uint16_t>(code)) : nullptr;
    return info ? info->scan : 0;
  }
  for (const KeyInfo& info : kKeys)
    if (info.scan == code) return info.vk;
  return 0;
}

// The plain Ctrl, Alt and Shift codes are never stored in down_ as such, so they are answered from
// either side.
std::int16_t InputModel::async_key_state(std::uint16_t code) const {
  std::lock_guard lock(desktop_.lock());
  bool held = false;
  switch (code) {
    case vk::Control: held = down_.contains(vk::LControl) || down_.contains(vk::RControl); break;
    case vk::Menu: held = down_.contains(vk::LMenu) || down_.contains(vk::RMenu); break;
    case vk::Shift: held = down_.contains(vk::LShift) || down_.contains(vk::RShift); break;
    default: held = down_.contains(code);
  }
  // Only the top bit is reported, as -0x8000; the low bit is never set here.
  return held ? static_cast<std::int16_t>(-0x8000) : std::int16_t{0};
}

std::chrono::milliseconds InputModel::idle_time() const {
  std::lock_guard lock(desktop_.lock());
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - last_input_);
}

desktop::HookHandle InputModel::set_keyboard_hook(desktop::KeyboardHookProc proc) {
  std::lock_guard lock(desktop_.lock());
  desktop_.enter("set_keyboard_hook", false);
  if (refuse_hooks_ || !proc) return 0;
  // A hook fills one of the two callback slots and leaves the other null, which is how dispatch()
  // and mouse() pick out their own from the shared list.
  hooks_.push_back({next_hook_, std::move(proc), nullptr});
  return next_hook_++;
}

desktop::HookHandle InputModel::set_mouse_hook(desktop::MouseHookProc proc) {
  std::lock_guard lock(desktop_.lock());
  desktop_.enter("set_mouse_hook", false);
  if (refuse_hooks_ || !proc) return 0;
  hooks_.push_back({next_hook_, nullptr, std::move(proc)});
  return next_hook_++;
}

// False means that no hook had this handle, for example on a second unhook.
bool InputModel::unhook(desktop::HookHandle hook) {
  std::lock_guard lock(desktop_.lock());
  desktop_.enter("unhook", false);
  return std::erase_if(hooks_, [hook](const Hook& h) { return h.handle == hook; }) > 0;
}

bool InputModel::hold_keys(std::span<const desktop::KeyChord> keys) {
  std::lock_guard lock(desktop_.lock());
  desktop_.enter("hold_keys", false);
  // Hooks here see every key first: holding changes nothing but is kept for tests to read.
  held_for_hooks_.assign(keys.begin(), keys.end());
  return true;
}

std::vector<desktop::KeyChord> InputModel::held_for_hooks() const {
  std::lock_guard lock(desktop_.lock());
  return held_for_hooks_;
}

// ---- internals ----------------------------------------------------------------------------------

std::uint32_t InputModel::tick() const {
  // Milliseconds on the virtual clock, cut to 32 bits, so the value wraps round after about 49.7
  // days.
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(clock_.elapsed()).count());
}

bool InputModel::held_any(std::uint16_t generic) const { return desktop::key_held(async_key_state(generic)); }

// Takes one key event through the hooks, the key state and the foreground application, in that
// order. Callers hold the desktop's lock.
void InputModel::dispatch(const KeyEvent& event) {
  last_input_ = clock_.now();
  // The modifiers are read before this event changes down_. Alt's own press is therefore not yet
  // seen as held and needs is_alt_key below, while at its release Alt still counts as held.
  const bool alt = held_any(vk::Menu);
  const bool ctrl = held_any(vk::Control);
  const bool is_alt_key = event.vk == vk::Menu || event.vk == vk::LMenu || event.vk == vk::RMenu;
  // Alt with A is a system key, but Ctrl with Alt and A is an ordinary one, because a held Ctrl
  // rules it out. F10 counts as a system key without Alt.
  const bool sys = !ctrl && (alt || (is_alt_key && !event.up) || event.vk == vk::F10);
  desktop::KeyMessage message = event.up ? (sys ? desktop::KeyMessage::SysKeyUp : desktop::KeyMessage::KeyUp)
                                         : (sys ? desktop::KeyMessage::SysKeyDown : desktop::KeyMessage::KeyDown);
  desktop::KeyboardHookEvent seen;
  seen.vk = event.vk;
  seen.scan = event.scan;
  seen.time = event.time;
  seen.extra_info = event.extra_info;
  if (event.extended) seen.flags |= desktop::hook_flag::Extended;
  if (event.injected) seen.flags |= desktop::hook_flag::Injected;
  if (alt || (is_alt_key && !event.up)) seen.flags |= desktop::hook_flag::AltDown;
  if (event.up) seen.flags |= desktop::hook_flag::Up;

  // Newest first. A consumed event ends here, so it never reaches down_, delivered_ or the
  // application, though it has already reset the idle time.
  const std::vector<Hook> chain = hooks_;  // a hook may unhook itself
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    if (it->keyboard && it->keyboard(0, message, seen) == desktop::HookVerdict::Consume) return;

  const WindowHandle window = desktop_.foreground_locked();
  auto found = behaviours_.find(window);
  // A copy, because handling the key can run a queued action at once, and that action may change
  // behaviours_. A window with no entry gets the defaults.
  const AppBehaviour behaviour = found == behaviours_.end() ? AppBehaviour{} : found->second;
  // The hooks have seen the event by now, but the key state and the delivered list do not change.
  if (event.injected && behaviour.blocks_injected) return;

  // A Unicode event stands for a character and not a key, so it must not leave vk::Packet in the
  // set of held keys.
  if (!event.unicode) {
    const std::uint16_t key = sided(event.vk, event.scan, event.extended);
    if (event.up)
      down_.erase(key);
    else
      down_.insert(key);
  }
  // With no foreground window the key state is still kept, but nothing is delivered.
  if (window == 0) return;
  delivered_.push_back({event.vk, event.scan, event.up, event.injected});
  // Applications act on presses only. One that ignores input still has its keys listed as
  // delivered.
  if (!event.up && !behaviour.ignores_input) application_key(window, behaviour, event);
}

// Null when nothing is focused, when the focused node has no field, or when an edit is wanted and
// the field is read-only. Selecting, moving and copying pass false and so work in read-only fields
// too.
Field* InputModel::focused_field(WindowHandle window, bool for_edit) {
  auto node = desktop_.focused_node(window);
  if (!node || !node->spec.field) return nullptr;
  if (for_edit && node->spec.field->read_only) return nullptr;
  return node->spec.field.get();
}

// Runs after down_ is updated, so the modifiers are the ones held with this key. Alt combinations
// do nothing.
void InputModel::application_key(WindowHandle window, const AppBehaviour& behaviour, const KeyEvent& event) {
  const bool ctrl = held_any(vk::Control);
  const bool alt = held_any(vk::Menu);
  const bool shift = held_any(vk::Shift);
  if (event.unicode) {
    if (ctrl || alt) return;
    // Each event types one UTF-16 unit, so an emoji arrives as two events whose halves are typed
    // side by side.
    if (Field* field = focused_field(window, true)) field->type(std::u16string(1, static_cast<char16_t>(event.scan)));
    return;
  }
  if (alt) return;
  const std::uint16_t key = event.vk;
  if (ctrl) {
    if (key == 'A') {
      if (Field* field = focused_field(window, false)) field->select(0, field->text.size());
    } else if (key == 'C') {
      at(behaviour.copy_delay, [this, window] { copy_selection(window); });
    } else if (key == 'V' && !behaviour.ignores_paste) {
      // The behaviour is captured by value because the reference points at a local of dispatch(),
      // which is gone by the time a delayed paste runs.
      at(behaviour.paste_delay, [this, window, behaviour] { paste_clipboard(window, behaviour); });
    } else if (key >= vk::End && key <= vk::Down) {
      if (Field* field = focused_field(window, false)) navigate(*field, key, true, shift);
    }
    return;
  }
  // The Windows codes from End to Down are consecutive: End, Home, Left, Up, Right, Down.
  if (key >= vk::End && key <= vk::Down) {
    if (Field* field = focused_field(window, false)) navigate(*field, key, false, shift);
    return;
  }
  Field* field = focused_field(window, true);
  if (field == nullptr) return;
  if (key == vk::Back || key == vk::Delete) {
    Field::Range range = field->selections.front();
    // With nothing selected, the range grows by one character: in "ab" with the caret at 2, Back
    // makes it {1, 2} and leaves "a". At the text's start Back finds nothing to remove.
    if (range.start == range.end) {
      if (key == vk::Back)
        range.start = step_left(field->text, range.start);
      else
        range.end = step_right(field->text, range.end);
    }
    field->select(range.start, range.end - range.start);
    field->type(u"");
    return;
  }
  const std::u16string typed = key_character(key, shift, behaviour.layout);
  // Typing an empty string would delete the selection, so keys without a character, such as Shift
  // itself, must stop here.
  if (!typed.empty()) field->type(typed);
}

// A selection is stored as start and end without a direction, so anchors_ remembers which end
// stays fixed while Shift extends it. With the caret at 3, Shift+Left gives {2, 3} with anchor 3,
// and a second one moves the other end to give {1, 3}.
void InputModel::navigate(Field& field, std::uint16_t key, bool ctrl, bool shift) {
  const Field::Range range = field.selections.front();
  std::size_t anchor = range.start;
  std::size_t caret = range.end;
  // The remembered anchor is used only while it is still an end of a non-empty selection; a click,
  // edit or select() may have changed the range since.
  if (auto known = anchors_.find(&field);
      known != anchors_.end() && range.start != range.end && (known->second == range.start || known->second == range.end)) {
    anchor = known->second;
    caret = anchor == range.start ? range.end : range.start;
  }
  const std::u16string& s = field.text;
  std::size_t to = caret;
  switch (key) {
    // The field is treated as one line, so Up goes to its start and Down to its end.
    case vk::Home:
    case vk::Up: to = 0; break;
    case vk::End:
    case vk::Down: to = s.size(); break;
    case vk::Left:
      // Without Shift or Ctrl, an arrow only collapses a selection to its edge: from {2, 5}, Left
      // gives 2 and Right gives 5.
      if (!shift && range.start != range.end && !ctrl) to = range.start;
      else to = ctrl ? word_left(s, caret) : step_left(s, caret);
      break;
    case vk::Right:
      if (!shift && range.start != range.end && !ctrl) to = range.end;
      else to = ctrl ? word_right(s, caret) : step_right(s, caret);
      break;
    default: return;
  }
  if (shift) {
    // The caret may have crossed the anchor, so the ends are sorted first: anchor 5 and target 2
    // become select(2, 3).
    field.select(std::min(anchor, to), std::max(anchor, to) - std::min(anchor, to));
    anchors_[&field] = anchor;
  } else {
    field.place_caret(to);
    anchors_.erase(&field);
  }
}

void InputModel::copy_selection(WindowHandle window) {
  if (desktop_.foreground_locked() != window) return;  // focus moved on before the app got to it
  Field* field = focused_field(window, false);
  if (field == nullptr) return;
  const Field::Range range = field->selections.front();
  // An empty selection leaves the clipboard's contents as they were.
  if (range.start == range.end) return;
  Clipboard& clipboard = desktop_.clipboard();
  if (clipboard.is_open()) return;  // the application's own open would fail
  clipboard.copy(window, {unicode_text_item(text::to_utf8(field->text.substr(range.start, range.end - range.start)))});
}

// Runs from the queue after the paste delay, so foreground, focus and clipboard are looked up now
// and not when the key was pressed.
void InputModel::paste_clipboard(WindowHandle window, const AppBehaviour& behaviour) {
  if (desktop_.foreground_locked() != window) return;
  Field* field = focused_field(window, true);
  if (field == nullptr) return;
  Clipboard& clipboard = desktop_.clipboard();
  if (clipboard.is_open()) return;
  auto bytes = clipboard.bytes(desktop::clipboard_format::UnicodeText);
  if (!bytes) return;
  // Counted only once the text was obtained; the queue runs its actions under the desktop's lock,
  // which this call needs.
  desktop_.note_clipboard_read_locked(window);
  std::u16string pasted;
  // The text is little-endian UTF-16: bytes 0x39 0x04 make 0x0439. The unsigned casts stop sign
  // extension from spoiling the other byte, and a lone last byte is skipped.
  for (std::size_t i = 0; i + 1 < bytes->size(); i += 2) {
    const auto unit = static_cast<char16_t>(static_cast<unsigned char>((*bytes)[i]) |
                                            (static_cast<unsigned char>((*bytes)[i + 1]) << 8));
    // Clipboard Unicode text ends at its first null unit, and the block may be longer than that.
    if (unit == 0) break;
    pasted.push_back(unit);
  }
  if (behaviour.reformat_paste) pasted = behaviour.reformat_paste(pasted);
  field->type(pasted);
}

// ---- sim::Desktop's input calls ------------------------------------------------------------------

std::uint32_t Desktop::send_input(std::span<const desktop::KeyInput> inputs) { return input_.send_input(inputs); }
// This call, async_key_state and idle_time announce themselves through enter() here, because the
// model's versions do not. For sending, hooks and held keys the model does it, so those only
// forward.
std::uint32_t Desktop::map_virtual_key(std::uint32_t code, desktop::MapKey how) {
  std::lock_guard lock(mutex_);
  enter("map_virtual_key", false);
  return input_.map_virtual_key(code, how);
}
std::int16_t Desktop::async_key_state(std::uint16_t code) {
  std::lock_guard lock(mutex_);
  enter("async_key_state", false);
  return input_.async_key_state(code);
}
desktop::HookHandle Desktop::set_keyboard_hook(desktop::KeyboardHookProc proc) {
  return input_.set_keyboard_hook(std::move(proc));
}
desktop::HookHandle Desktop::set_mouse_hook(desktop::MouseHookProc proc) { return input_.set_mouse_hook(std::move(proc)); }
bool Desktop::unhook(desktop::HookHandle hook) { return input_.unhook(hook); }
bool Desktop::hold_keys(std::span<const desktop::KeyChord> keys) { return input_.hold_keys(keys); }
std::optional<std::chrono::milliseconds> Desktop::idle_time() {
  std::lock_guard lock(mutex_);
  enter("idle_time", false);
  return input_.idle_time();
}

}  // namespace sim
