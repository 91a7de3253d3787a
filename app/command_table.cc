/*
 * Holds the page commands in one constant table and finds a row by its name. row() builds each
 * entry at compile time from the handler itself, taking the types of its page arguments and a
 * pointer to call_handler, so a wrong number of keys stops the build. find_command() goes through
 * an index of row pointers grouped by name length, which is built on the first lookup and only
 * read after that. command_table() returns the same rows in declared order and does not touch the
 * index.
 */
#include "app/command_table.h"

#include <algorithm>
#include <initializer_list>

#include "app/core_commands.h"
#include "app/launch.h"
#include "assistant/account.h"
#include "assistant/hotkeys.h"
#include "assistant/paste.h"
#include "assistant/placement.h"
#include "assistant/popup.h"
#include "assistant/selection_hint.h"
#include "assistant/summon.h"
#include "assistant/tones.h"
#include "assistant/tray.h"
#include "inline/commands.h"
#include "knowledge/chats.h"
#include "knowledge/support_brain_setup.h"
#include "setup/autostart.h"
#include "setup/onboarding.h"
#include "setup/setup_window.h"
#include "update/commands.h"

namespace app {
namespace {

// One-letter modes let a row fit on one line. An S handler runs on the event-loop thread, so one
// that waits there holds up the loop; such work belongs under A or B.
constexpr Mode S = Mode::Sync;
constexpr Mode A = Mode::Async;
constexpr Mode B = Mode::Blocking;

// One row; the keys are checked against the handler's page arguments when the table compiles.
template <auto Handler>
consteval Command row(std::string_view name, Mode mode, std::initializer_list<std::string_view> keys = {}) {
  // A throw reached in constant evaluation is a compile error, so a bad row never gets as far as
  // running. Only the number of keys is compared, not their names. The limit of 4 is the size of
  // Command::keys and Command::types; paste uses all four slots.
  if (keys.size() != handler_argument_count<Handler>() || keys.size() > 4) throw "argument keys do not match";
  Command command{name, mode, {}, {}, &call_handler<Handler>};
  // Keys and types are paired by position, so the i-th key must name the handler's i-th page
  // argument. Slots after the last key stay empty, and the first empty key ends the list for
  // anyone walking it.
  std::copy(keys.begin(), keys.end(), command.keys.begin());
  std::ranges::copy(handler_argument_types<Handler>(), command.types.begin());
  return command;
}

// Wrapped so that the command's result is NoAnswer whatever relaunch() itself returns.
NoAnswer relaunch_command(shell::App& app) {
  relaunch(app);
  return {};
}

// The second argument is fixed here, so the row declares no keys and the page sends none. An error
// text from restart_update() reaches the caller unchanged.
std::expected<void, std::string> restart_update_command(shell::App& app) {
  return update::restart_update(app, "manual");
}

using namespace assistant;
using namespace inline_;
using namespace knowledge;
using namespace setup;
using namespace update;

// Names must be unique: the index keeps table order within one length, so find_command() would
// return the first of two equal names and the second could not be reached.
constexpr Command kCommands[] = {
    // Answered by the core.
    row<&permissions>("permissions", S),
    row<&accessibility>("accessibility", S, {"prompt"}),
    row<&request_accessibility>("request_accessibility", S),
    row<&request_screen>("request_screen", S),
    row<&open_accessibility_settings>("open_accessibility_settings", S),
    row<&open_login_items_settings>("open_login_items_settings", S),
    row<&open_screen_settings>("open_screen_settings", S),
    row<&get_selection_hints>("get_selection_hints", S),
    row<&get_autostart>("get_autostart", S),
    row<&hide_notice>("hide_notice", S),
    row<&relaunch_command>("relaunch", S),
    // Service client, personalisation and knowledge.
    row<&chat_sessions>("chat_sessions", A),
    row<&pinned_notes>("pinned_notes", A, {"id", "query"}),
    row<&chat_notes>("chat_notes", A, {"query"}),
    row<&read_support_brain>("read_support_brain", A),
    row<&prepare_support_brain_mcp>("prepare_support_brain_mcp", A),
    // Summon pop-up, paste and assistant controls.
    row<&take_summon>("take_summon", S),
    row<&fit>("fit", S, {"height", "width", "above"}),
    row<&paste>("paste", B, {"text", "auto", "expectedSelection", "expectedDraft"}),
    row<&hide_popup>("hide_popup", S),
    row<&use_selection_hint>("use_selection_hint", B),
    row<&dismiss_selection_hint>("dismiss_selection_hint", S),
    row<&set_selection_hints>("set_selection_hints", S, {"enabled"}),
    row<&get_hotkey>("get_hotkey", S),
    row<&set_hotkey>("set_hotkey", S, {"id"}),
    row<&check_hotkey>("check_hotkey", A, {"id"}),
    row<&hotkey_conflict>("hotkey_conflict", S),
    row<&system_hotkey_conflicts>("system_hotkey_conflicts", S),
    row<&get_default_tone>("get_default_tone", S),
    row<&set_default_tone>("set_default_tone", S, {"tone"}),
    row<&set_tone_labels>("set_tone_labels", S, {"labels"}),
    row<&set_scenario_menu>("set_scenario_menu", S, {"items", "active"}),
    row<&get_placement>("get_placement", S),
    row<&set_placement>("set_placement", S, {"placement"}),
    row<&set_cloud_ocr>("set_cloud_ocr", S, {"on"}),
    row<&flash_tray_title>("flash_tray_title", S, {"text"}),
    row<&take_auth_token>("take_auth_token", S),
    row<&open_url>("open_url", S, {"url"}),
    // Inline suggestions.
    row<&inline_ready>("inline_ready", S),
    row<&inline_reply>("inline_reply", S, {"id", "text", "error", "code"}),
    row<&inline_surface_ready>("inline_surface_ready", S),
    row<&invalidate_inline>("invalidate_inline", S),
    row<&retry_inline>("retry_inline", S),
    row<&set_inline_enabled>("set_inline_enabled", S, {"enabled"}),
    row<&inline_status>("inline_status", S),
    row<&inline_user_status>("inline_user_status", S),
    row<&toggle_inline_debug>("toggle_inline_debug", S),
    row<&get_inline_key_hint>("get_inline_key_hint", S),
    row<&set_inline_key_hint>("set_inline_key_hint", S, {"enabled"}),
    row<&inline_excluded_apps>("inline_excluded_apps", S),
    row<&exclude_inline_app>("exclude_inline_app", S, {"bundle", "name"}),
    row<&include_inline_app>("include_inline_app", S, {"bundle"}),
    row<&installed_inline_apps>("installed_inline_apps", S, {"bundles"}),
    // Settings and onboarding window.
    row<&show_setup>("show_setup", S, {"page"}),
    row<&finish_onboarding>("finish_onboarding", S, {"close"}),
    row<&onboarding_finished>("onboarding_finished", S),
    row<&set_autostart>("set_autostart", S, {"enabled"}),
    row<&autostart_status>("autostart_status", S),
    // Updates.
    row<&update_status>("update_status", S),
    row<&check_updates>("check_updates", S),
    row<&defer_update>("defer_update", S),
    row<&restart_update_command>("restart_update", S),
    row<&update_metrics>("update_metrics", S),
    row<&acknowledge_update_metrics>("acknowledge_update_metrics", S, {"ids"}),
};

// The length of open_accessibility_settings. Raise it when a longer name is added: the index
// leaves out longer rows, and find_command() turns such names away before looking.
constexpr std::size_t kLongestName = 27;

// Rows grouped by name length: rows [start[n], start[n + 1]) have names of n bytes.
struct LengthIndex {
  std::array<const Command*, std::size(kCommands)> rows{};
  // One slot for each length from 0 to kLongestName, plus a closing one, so start[n + 1] exists
  // for the longest name too.
  std::array<std::size_t, kLongestName + 2> start{};

  // One pass over the table per length. No name is shorter than "fit", so start[3] is 0 and
  // start[4] is 1; "paste" is the only name of 5 bytes, giving start[5] = 1 and start[6] = 2.
  LengthIndex() {
    std::size_t next = 0;
    for (std::size_t length = 0; length <= kLongestName; ++length) {
      start[length] = next;
      for (const Command& command : kCommands) {
        if (command.name.size() == length) rows[next++] = &command;
      }
    }
    start[kLongestName + 1] = next;
  }
};

const LengthIndex& length_index() {
  // A function-local static is initialised once even when several threads make the first lookup
  // together. Its pointers stay valid because kCommands has static storage.
  static const LengthIndex index;
  return index;
}

}  // namespace

std::span<const Command> command_table() { return kCommands; }

const Command* find_command(std::string_view name) {
  // This check must come before the index is read, since a longer name would run past the end of
  // start.
  if (name.size() > kLongestName) return nullptr;
  const LengthIndex& index = length_index();
  // For "relaunch" (8 bytes) the range is rows 2 and 3, relaunch and open_url. A length that no
  // row has gives an empty range and so null.
  for (std::size_t i = index.start[name.size()]; i < index.start[name.size() + 1]; ++i) {
    if (index.rows[i]->name == name) return index.rows[i];
  }
  return nullptr;
}

}  // namespace app
