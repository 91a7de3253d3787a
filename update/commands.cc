#include "update/commands.h"

namespace update {
namespace {

constexpr std::size_t kMetricsPerAnswer = 100;

}  // namespace

void to_json(Json& j, const Snapshot& s) {
  auto optional = [](const auto& v) { return v ? Json(*v) : Json(nullptr); };
  j = Json::object();
  j["updates_enabled"] = s.updates_enabled;
  j["phase"] = s.phase;
  j["current_version"] = s.current_version;
  j["pending_version"] = optional(s.pending_version);
  j["target_version"] = optional(s.target_version);
  j["last_checked"] = optional(s.last_checked);
  j["downloaded"] = s.downloaded;
  j["total"] = optional(s.total);
  j["error_code"] = optional(s.error_code);
  j["error_message"] = optional(s.error_message);
}

void to_json(Json& j, const Metric& m) {
  j = Json::object();
  j["id"] = m.id;
  j["name"] = m.name;
  j["ts"] = m.ts;
  j["props"] = m.props;
}

Snapshot update_status(shell::App& app) {
  if (auto state = app.try_state<State>()) return state->snapshot();
  Snapshot idle;
  idle.current_version = app.context().version;
  return idle;
}

namespace {
struct TrayItems {
  shell::MenuItemHandle check_item;
  shell::MenuItemHandle update_item;
};

bool busy(const std::string& phase) {
  return phase == "checking" || phase == "downloading" || phase == "installing";
}
}  // namespace

void init_updates(shell::App& app, shell::MenuItemHandle check_item, shell::MenuItemHandle update_item) {
  app.manage(std::make_shared<TrayItems>(TrayItems{std::move(check_item), std::move(update_item)}));
  refresh_update_tray_items(app, update_status(app));
}

void refresh_update_tray_items(shell::App& app, const Snapshot& status) {
  auto items = app.try_state<TrayItems>();
  if (!items) return;
  const bool is_busy = busy(status.phase);
  if (auto tray = app.backend().tray(items->check_item.tray_id)) {
    (void)tray->set_item_enabled(items->check_item.item_id, !is_busy);
    (void)tray->set_item_text(items->check_item.item_id,
                              !status.updates_enabled ? "Локальная сборка защищена от обновлений…"
                              : is_busy               ? "Проверка и загрузка обновления…"
                                                      : "Проверить обновления…");
  }
  if (auto tray = app.backend().tray(items->update_item.tray_id)) {
    const bool pending = status.pending_version && !status.pending_version->empty();
    (void)tray->set_item_enabled(items->update_item.item_id, pending && status.updates_enabled && !is_busy);
    (void)tray->set_item_text(items->update_item.item_id, pending ? "Перезапустить и обновить до " + *status.pending_version
                                                                  : std::string("Обновление не ожидает перезапуска"));
  }
}

void check_updates(shell::App& app) {
  if (auto window = app.window("updates")) {
    (void)window->show();
    (void)window->set_focus();
  }
  if (auto state = app.try_state<State>()) state->check_now();
}

void defer_update(shell::App& app) {
  if (auto state = app.try_state<State>()) state->record_deferral();
  if (auto window = app.window("updates")) (void)window->hide();
}

std::expected<void, std::string> restart_update(shell::App& app, const std::string& trigger) {
  if (auto state = app.try_state<State>()) return state->restart(trigger);
  return std::unexpected(std::string("Обновление ещё не готово к перезапуску."));
}

std::vector<Metric> update_metrics(shell::App& app) {
  if (auto state = app.try_state<State>()) return state->metrics(kMetricsPerAnswer);
  return {};
}

void acknowledge_update_metrics(shell::App& app, const std::vector<std::string>& ids) {
  if (auto state = app.try_state<State>()) state->acknowledge(ids);
}

}  // namespace update
