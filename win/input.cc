// Synthetic keyboard input into other applications, with the target checks that precede it and
// the verification of a paste.
#include "win/input.h"

#include <algorithm>
#include <array>

#include "inline/classify.h"
#include "platform/desktop/desktop.h"
#include "platform/sys/fatal.h"
#include "platform/sys/log.h"
#include "platform/text/unicode.h"

namespace win {
namespace {

namespace vk = desktop::vk;

desktop::Desktop& dt() { return desktop::current(); }

constexpr std::array<std::uint16_t, 5> kWatchedModifiers = {vk::Control, vk::Menu, vk::Shift, vk::LWin, vk::RWin};

bool any_modifier_held() {
  desktop::Desktop& desktop = dt();
  return std::ranges::any_of(kWatchedModifiers,
                             [&](std::uint16_t key) { return desktop::key_held(desktop.async_key_state(key)); });
}

bool is_extended(std::uint16_t key) {
  return key == vk::End || key == vk::Home || key == vk::Left || key == vk::Up || key == vk::Right ||
         key == vk::Down;
}

desktop::KeyInput key_event(std::uint16_t key, bool up) {
  desktop::KeyInput input;
  input.vk = key;
  input.scan = static_cast<std::uint16_t>(dt().map_virtual_key(key, desktop::MapKey::VkToScan));
  input.flags = (up ? desktop::key_flag::KeyUp : 0) | (is_extended(key) ? desktop::key_flag::ExtendedKey : 0);
  input.extra_info = InjectedInputMarker;
  return input;
}

// Ctrl press (bit 0), Shift press (bit 1), key press, key release, Shift release, Ctrl release.
std::vector<desktop::KeyInput> chord(std::uint16_t key, std::uint8_t modifiers) {
  std::vector<desktop::KeyInput> events;
  if (modifiers & kModCtrl) events.push_back(key_event(vk::Control, false));
  if (modifiers & kModShift) events.push_back(key_event(vk::Shift, false));
  events.push_back(key_event(key, false));
  events.push_back(key_event(key, true));
  if (modifiers & kModShift) events.push_back(key_event(vk::Shift, true));
  if (modifiers & kModCtrl) events.push_back(key_event(vk::Control, true));
  return events;
}

// One send_input call for all events of an operation. When the system inserts only part of the
// batch, keys it pressed without their release would stay down for the user's next keystrokes,
// so their releases follow at once.
std::uint32_t send_batch(const std::vector<desktop::KeyInput>& events) {
  desktop::Desktop& desktop = dt();
  const std::uint32_t inserted = desktop.send_input(events);
  if (inserted == 0 || inserted >= events.size()) return inserted;
  std::vector<desktop::KeyInput> down;
  for (std::uint32_t i = 0; i < inserted; ++i) {
    const desktop::KeyInput& event = events[i];
    if (event.flags & desktop::key_flag::Unicode) continue;
    if (event.flags & desktop::key_flag::KeyUp)
      std::erase_if(down, [&](const desktop::KeyInput& d) { return d.vk == event.vk; });
    else
      down.push_back(event);
  }
  std::vector<desktop::KeyInput> releases;
  for (auto it = down.rbegin(); it != down.rend(); ++it) {
    desktop::KeyInput release = *it;
    release.flags |= desktop::key_flag::KeyUp;
    releases.push_back(release);
  }
  if (!releases.empty()) desktop.send_input(releases);
  return inserted;
}

std::optional<std::uint16_t> shortcut_key(char key) {
  switch (key) {
    case 'a': return vk::A;
    case 'c': return vk::C;
    case 'v': return vk::V;
    default: return std::nullopt;
  }
}

// Why a paste was not sent, for the error stream: the page only says that the field changed.
PasteOutcome not_pasted(const char* why) {
  sys::err_line(std::string("paste: not sent: ") + why);
  return PasteOutcome::NotPasted;
}

bool same_text_and_selection(const TargetFieldText& a, const TargetFieldText& b) {
  return a.text == b.text && a.selection == b.selection;
}

enum class Sender { InlineKey, NavKey };

// The combinations the inline keyboard hook accepts with; a replayed navigation key never
// carries plain Tab or a plain Right arrow (those only accept).
bool allowed(Sender sender, std::uint16_t key, std::uint8_t modifiers) {
  constexpr std::uint8_t none = 0, ctrl = kModCtrl, shift = kModShift, both = kModCtrl | kModShift;
  if (modifiers > both) return false;
  switch (key) {
    case vk::Tab: return sender == Sender::InlineKey && modifiers == none;
    case vk::Right: return modifiers == ctrl || modifiers == both || (sender == Sender::InlineKey && modifiers == none);
    case vk::Left:
    case vk::Up:
    case vk::Down: return modifiers == ctrl || modifiers == both;
    case vk::Home:
    case vk::End: return modifiers == none || modifiers == ctrl || modifiers == shift || modifiers == both;
    case vk::A: return modifiers == ctrl;
    default: return false;
  }
}

const std::atomic<std::uint64_t>& counter_of(const InlineTicket& ticket) {
  if (ticket.counter == nullptr) throw sys::FatalError("inline ticket without its generation counter");
  return *ticket.counter;
}

}  // namespace

std::uint64_t RuntimeClock::elapsed_ms() const {
  const sys::Instant now = clock.now();
  if (now <= start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

bool ticket_is_current(const InlineTicket& ticket, const RuntimeClock& clock) {
  return counter_of(ticket).load() == ticket.generation && clock.elapsed_ms() <= ticket.deadline_ms;
}

bool wait_for_modifiers_released(sys::Clock& clock) {
  const sys::Instant start = clock.now();
  while (any_modifier_held()) {
    if (clock.now() - start > kModifierWait) return false;
    clock.sleep_for(kModifierPoll);
  }
  return true;
}

bool send_ctrl_shortcut(char key, sys::Clock& clock) {
  const auto code = shortcut_key(key);
  if (!code || !wait_for_modifiers_released(clock)) return false;
  return send_batch(chord(*code, kModCtrl)) == 4;
}

std::uint32_t send_ctrl_shortcut_checked(char key, const std::optional<TargetFieldText>& expected,
                                         FocusedField& target, sys::Clock& clock) {
  const auto code = shortcut_key(key);
  if (!code || !wait_for_modifiers_released(clock)) return 0;
  if (!expected) return 0;
  const auto now = read_target_field_text(target);
  if (!now || !same_text_and_selection(*now, *expected)) return 0;
  return send_batch(chord(*code, kModCtrl));
}

PasteOutcome paste_clipboard_verified(const std::optional<TargetFieldText>& before, const std::string& pasted,
                                      const std::optional<std::string>& expected_selection,
                                      std::uint32_t clipboard_sequence, FocusedField& target,
                                      std::optional<sys::Instant>& paste_time, sys::Clock& clock) {
  desktop::Desktop& desktop = dt();
  if (!before) return PasteOutcome::NotPasted;
  if (expected_selection) {
    const auto selected = selected_text_of(*before);
    if (!selected || *selected != *expected_selection) return PasteOutcome::NotPasted;
  }
  // Our text is still on the clipboard and the field still shows what the paste was planned on;
  // otherwise what differs.
  auto field_changed = [&]() -> const char* {
    if (desktop.clipboard_sequence() != clipboard_sequence) return "the clipboard changed";
    const auto now = read_target_field_text(target);
    if (desktop.clipboard_sequence() != clipboard_sequence) return "the clipboard changed";
    if (!now) return "the field could not be read";
    if (!same_text_and_selection(*now, *before)) return "the field's text or selection changed";
    return nullptr;
  };
  if (const char* why = field_changed()) return not_pasted(why);
  if (!wait_for_modifiers_released(clock)) return not_pasted("a modifier key stayed down");
  if (const char* why = field_changed()) return not_pasted(why);
  if (!focused_field_unchanged(false)) return not_pasted("another field has the focus");

  if (send_batch(chord(vk::V, kModCtrl)) == 0) return not_pasted("Ctrl+V could not be sent");
  paste_time = clock.now();
  const sys::Instant start = *paste_time;

  for (int attempt = 0; attempt < kPasteAttempts; ++attempt) {
    clock.sleep_for(kPastePoll);
    if (desktop.clipboard_sequence() != clipboard_sequence) return PasteOutcome::Unverified;
    auto after = read_target_field_text(target);
    if (desktop.clipboard_sequence() != clipboard_sequence || !after) return PasteOutcome::Unverified;
    if (is_selection_replaced_with(*before, after, pasted)) return PasteOutcome::Verified;
    if (after->text != before->text) return PasteOutcome::Unverified;  // changed some other way
    if (clock.now() - start >= kPasteUnchangedLimit) return PasteOutcome::Unverified;
  }
  return PasteOutcome::Unverified;
}

bool send_inline_text(std::string_view text, const InlineTicket& ticket, const RuntimeClock& clock,
                      const std::function<bool()>& composer_check, bool& composer_ok) {
  if (!inline_::is_plain_suggestion_text(text) || text::is_blank(foreground_process_name())) return false;
  if (any_modifier_held()) return false;
  const std::vector<desktop::KeyInput> events = unicode_key_inputs(text);
  if (!ticket_is_current(ticket, clock)) {
    composer_ok = false;
    return false;
  }
  composer_ok = composer_check ? composer_check() : false;
  if (!composer_ok) return false;
  return send_batch(events) == events.size();
}

bool send_inline_key(std::uint16_t key, std::uint8_t modifiers, UiaSession& session, const FieldSnapshot& expected,
                     const InlineTicket& ticket, const RuntimeClock& clock) {
  if (!allowed(Sender::InlineKey, key, modifiers) || any_modifier_held()) return false;
  const std::vector<desktop::KeyInput> events = chord(key, modifiers);
  const auto now = capture_field_snapshot(session, expected.field_key, counter_of(ticket).load());
  if (!ticket_is_current(ticket, clock)) return false;
  if (!now || now->pid != expected.pid || now->generation != expected.generation || now->window != expected.window ||
      now->runtime_id != expected.runtime_id || now->field_key != expected.field_key ||
      now->field_rect != expected.field_rect || now->window_rect != expected.window_rect)
    return false;
  return send_batch(events) == events.size();
}

bool send_nav_key(std::uint16_t key, std::uint8_t modifiers) {
  if (!allowed(Sender::NavKey, key, modifiers) || any_modifier_held()) return false;
  const std::vector<desktop::KeyInput> events = chord(key, modifiers);
  return send_batch(events) == events.size();
}

std::vector<desktop::KeyInput> unicode_key_inputs(std::string_view text) {
  std::vector<desktop::KeyInput> events;
  // UTF-16 units: a character outside the Basic Multilingual Plane is its two surrogates.
  for (char16_t unit : text::to_utf16(text)) {
    desktop::KeyInput press;
    press.scan = static_cast<std::uint16_t>(unit);
    press.flags = desktop::key_flag::Unicode;
    press.extra_info = InjectedInputMarker;
    desktop::KeyInput release = press;
    release.flags |= desktop::key_flag::KeyUp;
    events.push_back(press);
    events.push_back(release);
  }
  return events;
}

}  // namespace win
