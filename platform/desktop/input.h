// Keyboard input: synthetic key events sent in one batch, the virtual-key / scan-code mapping,
// the asynchronous key state, and low-level keyboard and mouse hooks that see every event,
// injected or physical, before any application does.
//
// An event passes first through the hook chain (newest hook first); a hook may consume it, and
// then no later hook, no key state and no application sees it. Otherwise the key state changes
// and the foreground application receives it. Injected events carry the sender's pointer-sized
// extra information into the hooks unchanged, with the injected flag set.
//
// Thread-safety: any thread may call. A hook procedure runs on the thread that installed it
// while that thread waits for messages (the simulation calls it on the thread that caused the
// event); it delays every keystroke of the desktop, so it must return at once and never wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "platform/desktop/types.h"

namespace desktop {

// Virtual-key codes the program names.
namespace vk {
inline constexpr std::uint16_t LButton = 0x01;  // left mouse button
inline constexpr std::uint16_t Back = 0x08;
inline constexpr std::uint16_t Tab = 0x09;
inline constexpr std::uint16_t Return = 0x0D;
inline constexpr std::uint16_t Shift = 0x10;    // either Shift
inline constexpr std::uint16_t Control = 0x11;  // either Ctrl
inline constexpr std::uint16_t Menu = 0x12;     // either Alt
inline constexpr std::uint16_t Capital = 0x14;
inline constexpr std::uint16_t Escape = 0x1B;
inline constexpr std::uint16_t Space = 0x20;
inline constexpr std::uint16_t Prior = 0x21;  // Page Up
inline constexpr std::uint16_t Next = 0x22;   // Page Down
inline constexpr std::uint16_t End = 0x23;
inline constexpr std::uint16_t Home = 0x24;
inline constexpr std::uint16_t Left = 0x25;
inline constexpr std::uint16_t Up = 0x26;
inline constexpr std::uint16_t Right = 0x27;
inline constexpr std::uint16_t Down = 0x28;
inline constexpr std::uint16_t Snapshot = 0x2C;  // PrintScreen
inline constexpr std::uint16_t Insert = 0x2D;
inline constexpr std::uint16_t Delete = 0x2E;
// '0'..'9' and 'A'..'Z' are their ASCII codes.
inline constexpr std::uint16_t A = 'A';
inline constexpr std::uint16_t C = 'C';
inline constexpr std::uint16_t S = 'S';
inline constexpr std::uint16_t V = 'V';
inline constexpr std::uint16_t LWin = 0x5B;
inline constexpr std::uint16_t RWin = 0x5C;
inline constexpr std::uint16_t F1 = 0x70;
inline constexpr std::uint16_t F10 = 0x79;
inline constexpr std::uint16_t F24 = 0x87;
inline constexpr std::uint16_t NumLock = 0x90;
inline constexpr std::uint16_t Scroll = 0x91;
inline constexpr std::uint16_t LShift = 0xA0;
inline constexpr std::uint16_t RShift = 0xA1;
inline constexpr std::uint16_t LControl = 0xA2;
inline constexpr std::uint16_t RControl = 0xA3;
inline constexpr std::uint16_t LMenu = 0xA4;
inline constexpr std::uint16_t RMenu = 0xA5;
// What hooks and applications see for a Unicode keystroke; its scan code is the UTF-16 unit.
inline constexpr std::uint16_t Packet = 0xE7;
}  // namespace vk

// Flags of a synthetic key event.
namespace key_flag {
inline constexpr std::uint32_t ExtendedKey = 0x0001;  // the key has the extended prefix
inline constexpr std::uint32_t KeyUp = 0x0002;        // a release; a press otherwise
inline constexpr std::uint32_t Unicode = 0x0004;      // `scan` is a UTF-16 unit, `vk` must be 0
inline constexpr std::uint32_t ScanCode = 0x0008;     // the key is given by `scan` alone
}  // namespace key_flag

// The mark every synthetic keystroke of the program carries in its pointer-sized extra
// information, so that the program's own keyboard hook can tell them from the user's keys.
// Fixed for every event and every build; non-zero and within 32 bits ("Vuvo" in ASCII).
inline constexpr std::uintptr_t kInjectedInputMarker = 0x5675766F;

// One synthetic keyboard event, as sent.
struct KeyInput {
  std::uint16_t vk = 0;
  std::uint16_t scan = 0;
  std::uint32_t flags = 0;
  std::uint32_t time = 0;  // 0: the system stamps it
  std::uintptr_t extra_info = 0;
  friend bool operator==(const KeyInput&, const KeyInput&) = default;
};

enum class MapKey {
  VkToScan,  // virtual key -> scan code (0 when the key has none)
  ScanToVk,  // scan code -> virtual key, left/right keys as the generic one (0 when none)
};

// The message a keyboard hook is called with. Sys* while Alt is down without Ctrl (and for F10).
enum class KeyMessage { KeyDown, KeyUp, SysKeyDown, SysKeyUp };

// Flags of a keyboard event as a hook sees it.
namespace hook_flag {
inline constexpr std::uint32_t Extended = 0x01;
inline constexpr std::uint32_t LowerIlInjected = 0x02;  // injected by a process of lower integrity
inline constexpr std::uint32_t Injected = 0x10;
inline constexpr std::uint32_t AltDown = 0x20;
inline constexpr std::uint32_t Up = 0x80;
}  // namespace hook_flag

struct KeyboardHookEvent {
  std::uint16_t vk = 0;
  std::uint16_t scan = 0;
  std::uint32_t flags = 0;  // hook_flag
  std::uint32_t time = 0;   // milliseconds on the desktop's tick
  std::uintptr_t extra_info = 0;  // the sender's, whole and unchanged; 0 for physical keys
};

enum class MouseMessage { Move, LeftDown, LeftUp, RightDown, RightUp, MiddleDown, MiddleUp, Wheel };

namespace mouse_hook_flag {
inline constexpr std::uint32_t Injected = 0x01;
}

struct MouseHookEvent {
  Point point;                    // physical screen pixels
  std::int32_t wheel_delta = 0;   // Wheel only; multiples of 120
  std::uint32_t flags = 0;        // mouse_hook_flag
  std::uint32_t time = 0;
  std::uintptr_t extra_info = 0;
};

// What a hook procedure does with an event.
enum class HookVerdict {
  PassOn,   // on to the next hook, then to the application
  Consume,  // nobody else sees it
};

// `code` is 0 for an event to act on; with a negative code the procedure must pass the event on.
using KeyboardHookProc = std::function<HookVerdict(int code, KeyMessage message, const KeyboardHookEvent& event)>;
using MouseHookProc = std::function<HookVerdict(int code, MouseMessage message, const MouseHookEvent& event)>;
using HookHandle = std::uintptr_t;  // 0 means "no hook"

// Modifiers of a held key.
namespace key_modifier {
inline constexpr std::uint8_t Ctrl = 1;
inline constexpr std::uint8_t Shift = 2;
inline constexpr std::uint8_t Alt = 4;
}  // namespace key_modifier

// A key with exactly these modifiers held (lock keys aside).
struct KeyChord {
  std::uint16_t vk = 0;
  std::uint8_t modifiers = 0;  // key_modifier
  friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

class Input {
 public:
  virtual ~Input() = default;

  // Inserts the events in order, as one uninterrupted run. Returns how many were inserted: fewer
  // than given when input was blocked part way. A target the sender may not reach (one running
  // with higher rights) drops the events silently: they still count as inserted.
  virtual std::uint32_t send_input(std::span<const KeyInput> inputs) = 0;
  // Translation between virtual keys and scan codes of the current keyboard layout (letter keys
  // keep their virtual key under every layout, which is why shortcuts are sent by virtual key).
  virtual std::uint32_t map_virtual_key(std::uint32_t code, MapKey how) = 0;
  // Whether the key is held right now, physically or by injection: the high bit (the value is
  // negative) when it is. The generic Shift, Ctrl and Alt codes are held when either side is.
  virtual std::int16_t async_key_state(std::uint16_t vk) = 0;

  // Low-level hooks for the whole desktop, installed by the calling thread; 0 on failure.
  virtual HookHandle set_keyboard_hook(KeyboardHookProc proc) = 0;
  virtual HookHandle set_mouse_hook(MouseHookProc proc) = 0;
  // False for a handle that is not an installed hook.
  virtual bool unhook(HookHandle hook) = 0;
  // The keys a consuming keyboard hook is to be able to take away from the foreground
  // application, replacing the earlier set; an empty set gives every key back. Where hooks see
  // each key before any application (the simulation), a hook may consume any key whatever is
  // held; where they only observe (X11), a hook consumes only a held key and its verdict on any
  // other key is ignored. False when a key could not be held (another client holds it): the set
  // is then empty.
  virtual bool hold_keys(std::span<const KeyChord> keys) = 0;

  // How long the user has not touched keyboard or mouse (injected keys count as touches);
  // nothing when the desktop cannot tell.
  virtual std::optional<std::chrono::milliseconds> idle_time() = 0;
};

// The high bit of async_key_state.
inline bool key_held(std::int16_t async_state) { return async_state < 0; }

}  // namespace desktop
