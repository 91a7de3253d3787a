// Typing into other applications: Ctrl+A/C/V for the summon's copy and the paste flow, the
// verified paste, Unicode keystrokes for an accepted inline suggestion and the replayed
// navigation key after it. Every event carries InjectedInputMarker.
//
// Before anything is sent the user must not be holding Ctrl, Alt, Shift or a Windows key, and the
// target must still be the field the text was meant for. Every check precedes the one send_input
// call that carries all events of an operation; a failed check sends nothing. No operation
// reports an error text: the caller decides what the user is told.
//
// Shortcuts go by virtual key, never by character, so they work under any keyboard layout.
//
// Threads: the clipboard and paste operations run on the summon's and paste flow's worker
// threads, the inline ones on the inline runtime's thread. The inline generation counter is only
// loaded here; the keyboard hook may advance it at any moment, which voids a pending insertion.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/input.h"
#include "platform/sys/clock.h"
#include "win/field_read.h"
#include "win/field_snapshot.h"
#include "win/injected_marker.h"
#include "win/uia_session.h"

namespace win {

// Modifier wait before a keystroke: polled every 10 ms for at most 700 ms.
inline constexpr std::chrono::milliseconds kModifierPoll{10};
inline constexpr std::chrono::milliseconds kModifierWait{700};
// Paste verification: polled every 50 ms, at most 24 times, and given up once the field has stayed
// unchanged for 1.2 s.
inline constexpr std::chrono::milliseconds kPastePoll{50};
inline constexpr int kPasteAttempts = 24;
inline constexpr std::chrono::milliseconds kPasteUnchangedLimit{1200};

// Modifier bits of send_inline_key and send_nav_key.
inline constexpr std::uint8_t kModCtrl = 1;
inline constexpr std::uint8_t kModShift = 2;

enum class PasteOutcome {
  NotPasted,   // nothing was sent, or the system refused the events
  Verified,    // the field now holds the expected text
  Unverified,  // Ctrl+V was sent but the change could not be confirmed
};

// The inline runtime's clock: milliseconds since its start instant.
struct RuntimeClock {
  sys::Clock& clock;
  sys::Instant start;
  // Whole milliseconds elapsed (0 if the clock reads earlier than the start).
  std::uint64_t elapsed_ms() const;
};

// An insertion the inline runtime decided on. It is current while `counter` still holds
// `generation` and the runtime's clock has not passed `deadline_ms`. `counter` is the process-wide
// generation counter the runtime and its keyboard hook advance (inline_::input_generation).
struct InlineTicket {
  std::uint64_t generation = 0;
  std::uint64_t deadline_ms = 0;
  const std::atomic<std::uint64_t>* counter = nullptr;
};
bool ticket_is_current(const InlineTicket& ticket, const RuntimeClock& clock);

// True as soon as no watched modifier is held; false once one stayed held for 700 ms.
bool wait_for_modifiers_released(sys::Clock& clock);

// Ctrl + 'a', 'c' or 'v' (any other key: false, nothing sent) after the modifier wait. True when
// all four events were inserted.
bool send_ctrl_shortcut(char key, sys::Clock& clock);

// As send_ctrl_shortcut, but only when the target field still holds `expected`'s text and
// selection. The number of events inserted; 0 when nothing was sent.
std::uint32_t send_ctrl_shortcut_checked(char key, const std::optional<TargetFieldText>& expected,
                                         FocusedField& target, sys::Clock& clock);

// Sends Ctrl+V for a text the caller already put on the clipboard (whose sequence number was then
// `clipboard_sequence`) and watches the field until it shows `pasted` in place of `before`'s
// selection. `paste_time` receives the moment Ctrl+V was sent.
PasteOutcome paste_clipboard_verified(const std::optional<TargetFieldText>& before, const std::string& pasted,
                                      const std::optional<std::string>& expected_selection,
                                      std::uint32_t clipboard_sequence, FocusedField& target,
                                      std::optional<sys::Instant>& paste_time, sys::Clock& clock);

// Types a suggestion as Unicode keystrokes. `composer_check` is the native composer's check that
// the target is still right; `composer_ok` receives its answer (false when the ticket went stale
// first). True when every keystroke was inserted.
bool send_inline_text(std::string_view text, const InlineTicket& ticket, const RuntimeClock& clock,
                      const std::function<bool()>& composer_check, bool& composer_ok);

// Replays an accepting key into the field of `expected`, when the field is unchanged and the
// ticket current. Only the combinations the inline hook accepts are allowed.
bool send_inline_key(std::uint16_t key, std::uint8_t modifiers, UiaSession& session, const FieldSnapshot& expected,
                     const InlineTicket& ticket, const RuntimeClock& clock);

// A navigation key after an accepted suggestion; no field or ticket check.
bool send_nav_key(std::uint16_t key, std::uint8_t modifiers);

// Press and release records for every UTF-16 unit of `text` (twice the number of units).
std::vector<desktop::KeyInput> unicode_key_inputs(std::string_view text);

}  // namespace win
