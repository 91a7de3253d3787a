// The keyboard and mouse hook procedures of the inline runtime. They see every keystroke and
// click of the desktop before the application under them does, so they only flip the shared
// atomics (inline/shared.h), ask for the key state, the foreground window and the clocks, and
// make one non-blocking attempt to queue a small message into the runtime's channel. They never
// wait, lock, allocate or touch UI Automation, and never throw.
//
// Everything outside the atomics comes through a HookEnv, so the procedures run the same on the
// desktop and in tests.
#pragma once

#include <cstdint>
#include <span>

#include "inline/channel.h"
#include "platform/desktop/input.h"

namespace inline_ {

// Modifier bits reported by read_modifiers and carried in Accept.
namespace modifier {
inline constexpr std::uint8_t Ctrl = 1;
inline constexpr std::uint8_t Shift = 2;
inline constexpr std::uint8_t Alt = 4;
inline constexpr std::uint8_t Win = 8;
}  // namespace modifier

// How long a screenshot key pauses suggestions.
inline constexpr std::uint64_t kScreenshotPauseMs = 15'000;

class HookEnv {
 public:
  virtual ~HookEnv() = default;
  // The asynchronous key state (negative while the key is held).
  virtual std::int16_t key_state(std::uint16_t vk) noexcept = 0;
  virtual std::uintptr_t foreground_window() noexcept = 0;
  // One non-blocking attempt to queue; false when the message was dropped.
  virtual bool try_post(InlineRuntimeMessage&& message) noexcept = 0;
  // Wall clock in Unix milliseconds (0 before the epoch), for the screenshot pause.
  virtual std::uint64_t wall_ms() noexcept = 0;
  // The program's monotonic milliseconds (program_ms), for key-down instants and the composer's
  // accept deadline.
  virtual std::uint64_t now_ms() noexcept = 0;
};

// The environment of the running program: the installed desktop, runtime_sender and the clocks.
HookEnv& desktop_hook_env() noexcept;

std::uint8_t read_modifiers(HookEnv& env) noexcept;

struct AcceptAction {
  bool accept = false;
  std::uint16_t key = 0;
  std::uint8_t modifiers = 0;
};
// Whether the key with exactly these modifiers accepts the shown suggestion.
AcceptAction accept_action(std::uint16_t key, std::uint8_t modifiers) noexcept;
// The keys the keyboard hook may take from the application while a suggestion is shown: every
// key with the modifiers that accept it, and a plain Escape. The runtime holds them (the port's
// hold_keys) while a suggestion is ready and gives them back when the ghost hides.
std::span<const desktop::KeyChord> held_keys() noexcept;
// Whether a key-down changes the field's text.
bool is_edit_key(std::uint16_t key, std::uint8_t modifiers) noexcept;

// Key tracking on swallowed_keys: a consumed key-down makes its auto-repeats and its release be
// consumed too, until the runtime re-arms the key after the insertion (Tab is never re-armed).
bool filter_key_event(std::uint16_t key, bool key_up) noexcept;
void note_key_swallowed(std::uint16_t key) noexcept;
void rearm_key(std::uint16_t key) noexcept;

// Queues through the environment; a message that finds no channel, a full or a closed one is
// dropped and the answer is false.
bool post_hook_message(HookEnv& env, InlineRuntimeMessage&& message) noexcept;

desktop::HookVerdict inline_keyboard_hook(HookEnv& env, int code, desktop::KeyMessage message,
                                          const desktop::KeyboardHookEvent& event) noexcept;
desktop::HookVerdict inline_mouse_hook(HookEnv& env, int code, desktop::MouseMessage message,
                                       const desktop::MouseHookEvent& event) noexcept;

}  // namespace inline_
