/*
 * Decides whether a key press goes to the application or is taken to accept or dismiss the shown
 * suggestion, and voids the suggestion on other input. The keyboard procedure first settles
 * repeats and releases of keys it already took, then checks the target window, the screenshot
 * pause, an accept and a dismissal, in that order; what is left voids the offer. Voiding raises
 * input_generation and clears suggestion_ready, so work begun under an older generation can be
 * told apart. The mouse procedure voids in the same way but takes nothing from the application.
 */
#include "inline/hooks.h"

#include <chrono>

#include "inline/shared.h"
#include "platform/desktop/desktop.h"

namespace inline_ {
namespace {

namespace vk = desktop::vk;

// Held keys carry the hook's modifier bits as the port's.
static_assert(modifier::Ctrl == desktop::key_modifier::Ctrl && modifier::Shift == desktop::key_modifier::Shift &&
              modifier::Alt == desktop::key_modifier::Alt);

// Bit of a tracked key in the low half of swallowed_keys; 0 for an untracked key.
constexpr std::uint32_t key_bit(std::uint16_t key) noexcept {
  switch (key) {
    case vk::Tab: return 1;
    case vk::Escape: return 2;
    case vk::End: return 4;
    case vk::Home: return 8;
    case vk::Left: return 16;
    case vk::Up: return 32;
    case vk::Right: return 64;
    case vk::Down: return 128;
    case vk::A: return 256;
    default: return 0;
  }
}
// Tracked bits stay within the low 16, so the marks cannot overlap them: End is 4 and its re-armed
// mark is 0x40000.
constexpr std::uint32_t rearmed_bit(std::uint32_t bit) noexcept { return bit << 16; }

constexpr bool is_modifier_key(std::uint16_t key) noexcept {
  return (key >= vk::Shift && key <= vk::Menu) || (key >= vk::LShift && key <= vk::RMenu) || key == vk::LWin ||
         key == vk::RWin;
}

constexpr bool is_arrow(std::uint16_t key) noexcept { return key >= vk::Left && key <= vk::Down; }

bool held(HookEnv& env, std::uint16_t key) noexcept { return desktop::key_held(env.key_state(key)); }

// The atomics change before the message is queued, so the offer is void even when the channel
// drops the message; that is why the result is ignored.
void invalidate(HookEnv& env, std::uint16_t key) noexcept {
  input_generation.fetch_add(1);
  suggestion_ready.store(false);
  if (is_edit_key(key, read_modifiers(env))) {
    (void)post_hook_message(env, msg::EditKey{});
  } else {
    (void)post_hook_message(env, msg::OtherKey{});
  }
}

// The composer's suggestion may be accepted only before its deadline and for the generation it
// was offered under; the deadline is read twice so that a worker rewriting it meanwhile is seen.
bool composer_accept_open(HookEnv& env) noexcept {
  const std::uint64_t generation = input_generation.load();
  const std::uint64_t now = env.now_ms();
  const std::uint64_t deadline = composer_ready_until_ms.load();
  // A deadline of 0 means no offer, and the deadline's own millisecond still accepts.
  return deadline != 0 && now <= deadline && composer_ready_generation.load() == generation &&
         composer_ready_until_ms.load() == deadline;
}

class DesktopHookEnv final : public HookEnv {
 public:
  std::int16_t key_state(std::uint16_t vk) noexcept override {
    desktop::Desktop* desk = desktop::try_current();
    // With no desktop installed, keys read as not held and the foreground window as 0, which
    // cannot equal a nonzero target.
    return desk ? desk->async_key_state(vk) : 0;
  }
  std::uintptr_t foreground_window() noexcept override {
    desktop::Desktop* desk = desktop::try_current();
    return desk ? static_cast<std::uintptr_t>(desk->foreground_window()) : 0;
  }
  bool try_post(InlineRuntimeMessage&& message) noexcept override { return send_to_runtime(std::move(message)); }
  std::uint64_t wall_ms() noexcept override { return wall_clock_ms(); }
  std::uint64_t now_ms() noexcept override { return program_ms(); }
};

}  // namespace

HookEnv& desktop_hook_env() noexcept {
  static DesktopHookEnv env;
  return env;
}

std::uint8_t read_modifiers(HookEnv& env) noexcept {
  std::uint8_t bits = 0;
  if (held(env, vk::Control)) bits |= modifier::Ctrl;
  if (held(env, vk::Shift)) bits |= modifier::Shift;
  if (held(env, vk::Menu)) bits |= modifier::Alt;
  if (held(env, vk::LWin) || held(env, vk::RWin)) bits |= modifier::Win;
  return bits;
}

// Modifiers are compared as a whole, so an extra one refuses the key: Right accepts with
// Ctrl|Shift (3) but not with Shift alone (2), and a held Win key refuses them all.
AcceptAction accept_action(std::uint16_t key, std::uint8_t modifiers) noexcept {
  using namespace modifier;
  const std::uint8_t m = modifiers;
  bool accept = false;
  switch (key) {
    case vk::Tab: accept = m == 0; break;
    case vk::Right: accept = m == 0 || m == Ctrl || m == (Ctrl | Shift); break;
    case vk::Left:
    case vk::Up:
    case vk::Down: accept = m == Ctrl || m == (Ctrl | Shift); break;
    case vk::Home:
    case vk::End: accept = m == 0 || m == Ctrl || m == Shift || m == (Ctrl | Shift); break;
    case vk::A: accept = m == Ctrl; break;
    default: break;
  }
  return {accept, key, modifiers};
}

std::span<const desktop::KeyChord> held_keys() noexcept {
  using namespace modifier;
  // Must list the same chords as accept_action, plus plain Escape. Static storage keeps the
  // returned span valid after the call.
  static constexpr desktop::KeyChord kHeld[] = {
      {vk::Tab, 0},
      {vk::Escape, 0},
      {vk::Right, 0},
      {vk::Right, Ctrl},
      {vk::Right, Ctrl | Shift},
      {vk::Left, Ctrl},
      {vk::Left, Ctrl | Shift},
      {vk::Up, Ctrl},
      {vk::Up, Ctrl | Shift},
      {vk::Down, Ctrl},
      {vk::Down, Ctrl | Shift},
      {vk::Home, 0},
      {vk::Home, Ctrl},
      {vk::Home, Shift},
      {vk::Home, Ctrl | Shift},
      {vk::End, 0},
      {vk::End, Ctrl},
      {vk::End, Shift},
      {vk::End, Ctrl | Shift},
      {vk::A, Ctrl},
  };
  return kHeld;
}

bool is_edit_key(std::uint16_t key, std::uint8_t modifiers) noexcept {
  if (key == vk::Tab || key == vk::Capital || key == vk::Escape || key == vk::NumLock || key == vk::Scroll ||
      (key >= vk::Prior && key <= vk::Down) || (key >= vk::F1 && key <= vk::F24)) {
    return false;
  }
  if (key == vk::Back || key == vk::Delete) return true;
  if (key == vk::Insert) return (modifiers & modifier::Shift) != 0;
  if (modifiers & modifier::Win) return false;
  const bool ctrl = modifiers & modifier::Ctrl;
  // On Windows AltGr arrives as Ctrl+Alt and types characters, so Ctrl counts as a command only
  // without Alt.
  if (!ctrl || (modifiers & modifier::Alt)) return true;
  return key == 'V' || key == 'X' || key == 'Y' || key == 'Z';
}

bool filter_key_event(std::uint16_t key, bool key_up) noexcept {
  const std::uint32_t bit = key_bit(key);
  if (bit == 0) return false;
  const std::uint32_t both = bit | rearmed_bit(bit);
  // Clearing both bits in one step returns the old word, which tells whether the press was
  // consumed; the next press then starts fresh.
  if (key_up) return (swallowed_keys.fetch_and(~both) & bit) != 0;
  std::uint32_t seen = swallowed_keys.load();
  // One atomic step: clear both bits when the key was re-armed, leave the word alone otherwise.
  while ((seen & rearmed_bit(bit)) != 0 && !swallowed_keys.compare_exchange_weak(seen, seen & ~both)) {
  }
  // `seen` still holds the word from before the clearing. For End, 4 alone is a repeat and is
  // consumed, while 0x40004 was re-armed and passes as an ordinary press.
  return (seen & bit) != 0 && (seen & rearmed_bit(bit)) == 0;
}

void note_key_swallowed(std::uint16_t key) noexcept {
  const std::uint32_t bit = key_bit(key);
  if (bit == 0) return;
  std::uint32_t seen = swallowed_keys.load();
  while (!swallowed_keys.compare_exchange_weak(seen, (seen | bit) & ~rearmed_bit(bit))) {
  }
}

void rearm_key(std::uint16_t key) noexcept {
  const std::uint32_t bit = key_bit(key);
  if (bit == 0 || key == vk::Tab) return;
  std::uint32_t seen = swallowed_keys.load();
  // The mark is set only while the key still counts as swallowed. A release that comes in between
  // makes the exchange fail and reload `seen`, and the loop then ends without a mark.
  while ((seen & bit) != 0 && !swallowed_keys.compare_exchange_weak(seen, seen | rearmed_bit(bit))) {
  }
}

bool post_hook_message(HookEnv& env, InlineRuntimeMessage&& message) noexcept {
  return env.try_post(std::move(message));
}

desktop::HookVerdict inline_keyboard_hook(HookEnv& env, int code, desktop::KeyMessage message,
                                          const desktop::KeyboardHookEvent& event) noexcept {
  using desktop::HookVerdict;
  using desktop::KeyMessage;
  if (code < 0 || event.extra_info == desktop::kInjectedInputMarker) return HookVerdict::PassOn;
  const std::uint16_t key = event.vk;
  const bool key_up = message == KeyMessage::KeyUp || message == KeyMessage::SysKeyUp;
  // Comes before the other checks because the accept has already cleared suggestion_ready, and the
  // target may have changed before the key is released.
  if (filter_key_event(key, key_up)) return HookVerdict::Consume;
  if (key_up) return HookVerdict::PassOn;

  const std::uintptr_t target = target_window.load();
  if (target == 0) {
    if (accept_in_flight.load()) input_generation.fetch_add(1);  // the queued insertion is abandoned
    return HookVerdict::PassOn;
  }

  const bool composer = composer_mode.load();
  const bool screenshot =
      key == vk::Snapshot || (key == vk::S && held(env, vk::Shift) && (held(env, vk::LWin) || held(env, vk::RWin)));
  if (screenshot && suggestion_ready.load() && !composer) {
    pause_until_ms.store(env.wall_ms() + kScreenshotPauseMs);
    return HookVerdict::PassOn;
  }

  const bool typing = !is_modifier_key(key);
  if (!composer && pause_until_ms.load() > env.wall_ms()) {
    // During the pause these keys pass without accepting or voiding. Another key ends it and goes
    // on below, so a plain Tab can end the pause and accept in one press.
    if (!typing || key == vk::Return || key == vk::Space || is_arrow(key)) return HookVerdict::PassOn;
    pause_until_ms.store(0);
  }

  if (env.foreground_window() == target) {
    if (key == vk::Tab && !suggestion_ready.load() && read_modifiers(env) == 0) tab_without_offer.fetch_add(1);

    if (suggestion_ready.load() && !accept_in_flight.load() && (!composer || composer_accept_open(env))) {
      const AcceptAction action = accept_action(key, read_modifiers(env));
      if (action.accept) {
        // A composer offer is tied to the current generation, so that stays. Otherwise fetch_add
        // returns the old value and the accept carries the new one: 100 becomes 101.
        const std::uint64_t generation = composer ? input_generation.load() : input_generation.fetch_add(1) + 1;
        // Flags and the swallowed mark are set before queueing, since the runtime may act on the
        // message at once and rearm_key does nothing for a key not yet marked.
        suggestion_ready.store(false);
        accept_in_flight.store(true);
        note_key_swallowed(key);
        msg::Accept accept{.pressed_at = env.now_ms(), .generation = generation, .key = action.key,
                           .modifiers = action.modifiers};
        if (post_hook_message(env, accept)) {
          accepts_queued.fetch_add(1);
          return HookVerdict::Consume;
        }
        // Nothing was queued, so the mark and the in-flight flag are undone. The offer stays
        // cleared, and the key goes on to invalidate and reaches the application.
        accept_queue_failures.fetch_add(1);
        (void)filter_key_event(key, true);
        accept_in_flight.store(false);
      }
    }

    // Escape is taken only once the dismissal is queued; if that fails, it voids the offer below
    // and passes on.
    if (key == vk::Escape && suggestion_ready.load() && read_modifiers(env) == 0 &&
        post_hook_message(env, msg::Dismiss{})) {
      input_generation.fetch_add(1);
      note_key_swallowed(key);
      suggestion_ready.store(false);
      return HookVerdict::Consume;
    }
  }

  // A modifier pressed alone leaves the offer standing, because it may begin an accepting chord,
  // but it does void an accept in flight.
  if (typing || accept_in_flight.load()) invalidate(env, key);
  return HookVerdict::PassOn;
}

desktop::HookVerdict inline_mouse_hook(HookEnv& env, int code, desktop::MouseMessage message,
                                       const desktop::MouseHookEvent&) noexcept {
  using desktop::MouseMessage;
  const bool voiding =
      message == MouseMessage::LeftDown || message == MouseMessage::RightDown || message == MouseMessage::Wheel;
  if (code >= 0 && voiding && pause_until_ms.load() <= env.wall_ms()) {
    input_generation.fetch_add(1);
    suggestion_ready.store(false);
    (void)post_hook_message(env, msg::Click{});
  }
  return desktop::HookVerdict::PassOn;
}

}  // namespace inline_
