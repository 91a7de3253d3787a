#include "inline/control.h"

#include <mutex>
#include <string>

#include "app/core/settings.h"
#include "inline/state.h"

namespace inline_ {
namespace {

std::mutex& slot_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<ControlChannel>& slot() {
  static std::shared_ptr<ControlChannel> channel;
  return channel;
}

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

std::atomic<std::uint64_t>& suggestion_generation() {
  static std::atomic<std::uint64_t> generation{0};
  return generation;
}

std::atomic<bool>& suggestion_ready() {
  static std::atomic<bool> ready{false};
  return ready;
}

std::shared_ptr<ControlChannel> control_channel() {
  std::lock_guard lock(slot_mutex());
  return slot();
}

void set_control_channel(std::shared_ptr<ControlChannel> channel) {
  std::lock_guard lock(slot_mutex());
  slot() = std::move(channel);
}

void publish_inline_runtime(shell::App& app) {
  shell::Json status = app.state<State>().status();
  app::write_setting(app, "inline-runtime.json", status.dump());
  app.emit("inline-settings-changed", status);
}

void inline_control(shell::App& app, const shell::Json& op) {
  std::string name;
  if (op.is_object()) {
    if (auto it = op.find("op"); it != op.end() && it->is_string()) name = it->get<std::string>();
  }
  if (voids_suggestion(name)) {
    suggestion_generation().fetch_add(1);
    suggestion_ready().store(false);
  }
  if (name == "enabled") {
    auto value = op.find("value");
    bool on = value != op.end() && value->is_boolean() && value->get<bool>();
    app.state<State>().enabled.store(on);
    app::write_setting(app, "inline_enabled", on ? "1" : "0");
    state_mark_tray(app, on);
    publish_inline_runtime(app);
  }
  if (auto channel = control_channel()) channel->try_send(op);
}

}  // namespace inline_
