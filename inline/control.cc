/*
 * Applies the immediate effects of an operation on the caller's thread, then queues it for the
 * runtime. The flags shared with the runtime change first, so they hold even when the message is
 * dropped. An "enabled" operation also goes through the setting, the tray and the published
 * status, in that order, before it is queued.
 */
#include "inline/control.h"

#include "core/settings.h"
#include "inline/state.h"

namespace inline_ {
namespace {

// The match is exact: "debug" or "hotkey" leaves the shown suggestion alone, and so does a name
// not listed here.
bool voids_suggestion(const std::string& op) {
  return op == "retry" || op == "cloud" || op == "enabled" || op == "suspend" || op == "excluded" ||
         op == "invalidate";
}

void state_mark_tray(shell::App& app, bool on) {
  app.state<State>().tray_enabled_item.with([&](std::optional<shell::MenuItemHandle>& item) {
    if (!item) return;
    if (auto tray = app.backend().tray(item->tray_id)) (void)tray->set_item_checked(item->item_id, on);
  });
}

}  // namespace

void publish_inline_runtime(shell::App& app) {
  shell::Json status = app.state<State>().status();
  app::write_setting(app, "inline-runtime.json", status.dump());
  app.emit("inline-settings-changed", status);
}

void inline_control(shell::App& app, const shell::Json& op) {
  std::string name;
  // A message without a string "op" leaves the name empty, so it takes neither branch below but is
  // still queued whole.
  if (op.is_object()) {
    if (auto it = op.find("op"); it != op.end() && it->is_string()) name = it->get<std::string>();
  }
  if (voids_suggestion(name)) {
    input_generation.fetch_add(1);
    suggestion_ready.store(false);
  }
  if (name == "enabled") {
    auto value = op.find("value");
    bool on = value != op.end() && value->is_boolean() && value->get<bool>();
    auto& state = app.state<State>();
    state.enabled.exchange(on);
    app::write_setting(app, "inline_enabled", on ? "1" : "0");
    state_mark_tray(app, on);
    // Comes after the exchange, because the status is read back from the flags of State.
    publish_inline_runtime(app);
  }
  send_to_runtime(msg::Control{op});
}

void suspend_inline(shell::App& app, std::uint32_t seconds) {
  inline_control(app, shell::Json{{"op", "suspend"}, {"seconds", seconds}});
}
void send_inline_debug_toggle(shell::App& app) { inline_control(app, shell::Json{{"op", "debug"}}); }
void send_inline_hotkey_label(shell::App& app, const std::string& label) {
  inline_control(app, shell::Json{{"op", "hotkey"}, {"label", label}});
}

}  // namespace inline_
