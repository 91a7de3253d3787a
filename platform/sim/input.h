// Keyboard and mouse of the simulated desktop: the user's physical keys on a timeline (Ctrl held
// while a paste waits), synthetic batches, the low-level hook chain every event passes first,
// the key state, and the foreground application's answer to the keys that reach it — typing
// into its focused field, Ctrl+A, Ctrl+C and Ctrl+V through the simulated clipboard, Backspace,
// Delete and Home/End/arrows with Shift and Ctrl — scripted per window (slow paste, reformatted
// paste, ignored input, a window injected events never reach).
//
// Fields are one line: Up and Down go to the start and the end like Home and End.
// A character typed while Ctrl or Alt is held is taken by the application as an unknown shortcut
// and not inserted.
//
// Time: `at` runs an action when the virtual clock reaches its moment; the model takes the
// clock's on_advance slot the first time something is scheduled (and gives it up when destroyed).
//
// Thread-safety: the desktop's one lock guards this model. Hook procedures, scheduled actions and
// the application's answers run on the thread that caused them, with that lock held.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/desktop/input.h"
#include "platform/sys/clock.h"

namespace sim {

class Desktop;
class Field;

enum class KeyboardLayout {
  Latin,     // letter keys type a-z
  Cyrillic,  // letter keys type й, ц, у, ... (shortcuts still go by virtual key)
};

// How the application of one window answers the keys that reach it.
struct AppBehaviour {
  KeyboardLayout layout = KeyboardLayout::Latin;
  bool ignores_input = false;    // keys reach it and change nothing
  bool blocks_injected = false;  // runs with higher rights: injected events are dropped on the way
  bool ignores_paste = false;    // Ctrl+V does nothing
  sys::Duration paste_delay{};   // Ctrl+V is handled this much later (the clipboard is read then)
  sys::Duration copy_delay{};    // Ctrl+C is handled this much later
  // What the field makes of a pasted text (a line break added, quotes changed...).
  std::function<std::u16string(std::u16string_view)> reformat_paste;
};

// One synthetic batch as sent, with the number the system reported inserted.
struct SentBatch {
  std::vector<desktop::KeyInput> inputs;
  std::uint32_t inserted = 0;
};

class InputModel {
 public:
  InputModel(Desktop& desktop, sys::VirtualClock& clock);
  ~InputModel();
  InputModel(const InputModel&) = delete;
  InputModel& operator=(const InputModel&) = delete;

  // ---- test side -----------------------------------------------------------------------------
  void set_behaviour(desktop::WindowHandle window, AppBehaviour behaviour);
  // Runs `action` when the clock reaches now + `delay` (at once for 0); actions due together run
  // in the order they were scheduled.
  void at(sys::Duration delay, std::function<void()> action);
  // The user presses or releases a key (generic Shift/Ctrl/Alt mean the left one).
  void press(std::uint16_t vk);
  void release(std::uint16_t vk);
  // Presses now and releases `duration` later.
  void hold(std::uint16_t vk, sys::Duration duration);
  // Presses and releases keys one after the other.
  void tap(std::initializer_list<std::uint16_t> keys);
  // The user's mouse at the cursor position.
  void mouse(desktop::MouseMessage message, std::int32_t wheel_delta = 0);
  // The next send_input inserts only its first `inserted` events (0: input is blocked).
  void limit_next_send(std::uint32_t inserted);
  // Hook installation fails while set.
  void refuse_hooks(bool refuse);

  std::vector<SentBatch> sent() const;
  // Every key event that reached an application: vk (Packet for Unicode), up flag, injected flag.
  struct Delivered {
    std::uint16_t vk = 0;
    std::uint16_t scan = 0;
    bool up = false;
    bool injected = false;
  };
  std::vector<Delivered> delivered() const;
  // Keys held now (left/right forms for Shift, Ctrl and Alt).
  std::set<std::uint16_t> held() const;
  // The keys the program last asked to hold for its hooks (hold_keys); empty when given back.
  std::vector<desktop::KeyChord> held_for_hooks() const;

  // ---- the port ------------------------------------------------------------------------------
  std::uint32_t send_input(std::span<const desktop::KeyInput> inputs);
  std::uint32_t map_virtual_key(std::uint32_t code, desktop::MapKey how) const;
  std::int16_t async_key_state(std::uint16_t vk) const;
  desktop::HookHandle set_keyboard_hook(desktop::KeyboardHookProc proc);
  desktop::HookHandle set_mouse_hook(desktop::MouseHookProc proc);
  bool unhook(desktop::HookHandle hook);
  bool hold_keys(std::span<const desktop::KeyChord> keys);
  std::chrono::milliseconds idle_time() const;

 private:
  struct Hook {
    desktop::HookHandle handle = 0;
    desktop::KeyboardHookProc keyboard;
    desktop::MouseHookProc mouse;
  };
  struct Pending {
    sys::Instant when;
    std::uint64_t order = 0;
    std::function<void()> action;
  };
  struct KeyEvent {
    std::uint16_t vk = 0;
    std::uint16_t scan = 0;
    bool up = false;
    bool extended = false;
    bool unicode = false;
    bool injected = false;
    std::uint32_t time = 0;
    std::uintptr_t extra_info = 0;
  };

  void dispatch(const KeyEvent& event);
  void physical(std::uint16_t vk, bool up);
  void run_due();
  std::uint32_t tick() const;
  bool held_any(std::uint16_t generic) const;
  void application_key(desktop::WindowHandle window, const AppBehaviour& behaviour, const KeyEvent& event);
  void navigate(Field& field, std::uint16_t vk, bool ctrl, bool shift);
  void copy_selection(desktop::WindowHandle window);
  void paste_clipboard(desktop::WindowHandle window, const AppBehaviour& behaviour);
  Field* focused_field(desktop::WindowHandle window, bool for_edit);

  Desktop& desktop_;
  sys::VirtualClock& clock_;
  std::set<std::uint16_t> down_;
  std::vector<Hook> hooks_;  // in installation order; called newest first
  desktop::HookHandle next_hook_ = 0x7000;
  bool refuse_hooks_ = false;
  std::vector<desktop::KeyChord> held_for_hooks_;
  std::map<desktop::WindowHandle, AppBehaviour> behaviours_;
  std::optional<std::uint32_t> send_limit_;
  std::vector<SentBatch> sent_;
  std::vector<Delivered> delivered_;
  std::map<const Field*, std::size_t> anchors_;  // the fixed end of a Shift selection
  std::vector<Pending> pending_;
  std::uint64_t next_order_ = 0;
  bool clock_hooked_ = false;
  bool running_due_ = false;
  sys::Instant last_input_;
};

}  // namespace sim
