// Low-level keyboard and mouse hooks on an X display. Internal to the X11 desktop.
//
// Observing: the RECORD extension hands every key, button and motion event of the display to
// a thread of our own (with two connections of its own: one receives the recorded events, one
// holds the grabs, replays keys and reads key maps), which calls the hooks newest first. A
// recorded event has already gone to the application in front, so a hook's verdict on it is
// ignored.
//
// Consuming: a passive grab on the root window (one per key, modifier set and lock-key variant)
// makes the server give a held key to our connection instead of the focused window. Such a key
// is taken when a hook consumes it; when every hook passes it on it is sent again through XTest
// to the focused window, with the grabs let go for that moment. The keys are held only while the
// program asks (while a suggestion is shown), so that typing is never delayed otherwise.
//
// Our own keys: X events carry no extra information, so send_input announces each key event it
// is about to send (key code and direction); the recorded event that matches an announcement of
// the last two seconds is ours and reaches the hooks injected, with the program's marker.
//
// Modifiers: the recorded stream says which keys are down, so a hook that asks for the state of
// Shift, Ctrl, Alt or a Windows key while it handles an event gets it from there, as of that
// event, without a request to the server.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/record.h>

#include <chrono>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/input.h"

namespace desktop::x11 {

class Hooks {
 public:
  // The reason when the display cannot be opened or lacks RECORD.
  static std::expected<std::unique_ptr<Hooks>, std::string> open(const std::string& display_name);
  // Ends and joins the thread, lets every key go.
  ~Hooks();
  Hooks(const Hooks&) = delete;
  Hooks& operator=(const Hooks&) = delete;

  HookHandle add_keyboard(KeyboardHookProc proc);
  HookHandle add_mouse(MouseHookProc proc);
  bool remove(HookHandle hook);
  bool hold(std::span<const KeyChord> keys);
  // Called before each of our own key events is sent.
  void announce(KeyCode code, bool press);
  // Whether modifier `vk` is down as of the key event being handed to the hooks on the calling
  // thread; nothing for another key, or outside a hook call.
  static std::optional<bool> modifier_down_in_hook(std::uint16_t vk);

 private:
  struct Hook {
    HookHandle handle = 0;
    KeyboardHookProc keyboard;
    MouseHookProc mouse;
  };
  struct Announced {
    KeyCode code = 0;
    bool press = false;
    std::chrono::steady_clock::time_point at;
  };
  struct Grab {
    KeyCode code = 0;
    unsigned int mask = 0;
  };

  Hooks(Display* control, Display* data, unsigned long context, int wake_fd);
  void run(std::stop_token stop);
  static void on_record(char* self, XRecordInterceptData* data);
  void on_key(KeyCode code, bool press, unsigned long time);
  void on_button(int button, bool press, int x, int y, unsigned long time);
  bool take_announced(KeyCode code, bool press);
  // Whether the event went to our grab rather than to the focused window; control_mutex_ held.
  bool take_grabbed(KeyCode code, bool press, unsigned long time);
  void replay(KeyCode code, bool press);
  void grab_all(bool on);
  std::shared_ptr<const std::vector<Hook>> chain();

  Display* control_;
  Display* data_;
  unsigned long context_;
  int wake_fd_;
  unsigned int num_lock_ = 0;
  unsigned int alt_mask_ = Mod1Mask;

  std::mutex chain_mutex_;
  std::shared_ptr<const std::vector<Hook>> hooks_ = std::make_shared<std::vector<Hook>>();  // newest first
  HookHandle next_ = 1;

  std::mutex announced_mutex_;
  std::deque<Announced> announced_;

  // Every use of control_ holds this.
  std::mutex control_mutex_;
  std::vector<Grab> grabs_;
  KeyCode grabbed_down_ = 0;  // a consumed grabbed press: the keyboard is ours until its release

  // Key codes held down, as recorded (for the modifiers of a recorded key); the recording thread's.
  char down_[32] = {};
  std::vector<KeyCode> shift_codes_, control_codes_, alt_codes_;
  struct ModifierCodes {
    std::uint16_t vk = 0;
    std::vector<KeyCode> codes;
  };
  std::vector<ModifierCodes> modifiers_;  // fixed after construction

  std::jthread thread_;
};

}  // namespace desktop::x11
