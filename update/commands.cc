#include "update/commands.h"

#include <set>

#include "core/settings.h"
#include "platform/sys/fatal.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/sys/thread.h"
#include "platform/sys/workers.h"

namespace update {
namespace {

constexpr std::size_t kMetricsPerAnswer = 100;
constexpr const char* kStateFile = "update-state.json";

// The record start-up begins from, and whether the file it came from must be left alone.
struct Loaded {
  Data data;
  bool keep_file = false;
};

// A missing file starts an empty record. One that cannot be read, is longer than the store reads
// (the record keeps at most 1000 small events, far below it) or is not a record is moved aside
// whole as "update-state.json.broken", and the flow starts from an empty record; when it cannot
// be moved it stays where it is, and this run never writes over it.
Loaded load_state(shell::App& app) {
  auto bytes = app::read_setting_file(app, kStateFile);
  if (!bytes && bytes.error().not_found()) return {};
  if (bytes) {
    if (auto data = parse_data(*bytes)) return {std::move(*data)};
  }
  auto path = app::settings_path(app, kStateFile);
  if (!path) return {};
  std::filesystem::path aside = *path;
  aside += ".broken";
  if (auto moved = sys::move_file(*path, aside); !moved) {
    sys::err_line("Не удалось отложить испорченное состояние обновления, оно не будет сохраняться до перезапуска: " +
                  moved.error().reason);
    return {Data{}, true};
  }
  return {};
}

// The previous run had `pending` waiting and this one runs a version not lower than it.
bool finished_update(const std::string& pending, const std::string& running) {
  auto p = dotted_numbers(pending);
  auto r = dotted_numbers(running);
  return p && r && !dotted_less(*r, *p);
}

}  // namespace

void init_updates(shell::App& app, shell::MenuItemHandle check_item, shell::MenuItemHandle update_item) {
  Services services = services_of(app);
  auto [data, keep_file] = load_state(app);
  const std::string version = app.context().version;
  Snapshot previous = data.status;
  data.status = Snapshot{};
  data.status.current_version = version;
  std::int64_t now = services.clock->unix_millis();
  record_update_metric(data, "app_started", Json::object(), now);
  if (previous.pending_version && finished_update(*previous.pending_version, version)) {
    record_update_metric(
        data, "update_restarted",
        {{"from_version", previous.current_version}, {"target_version", *previous.pending_version}}, now);
  }
  auto state = std::make_shared<State>();
  state->keep_file = keep_file;
  if (!keep_file) persist_update_state(app, data);

  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) state->current_exe = exe;
  state->update_check_item = std::move(check_item);
  state->update_item = std::move(update_item);
  state->data.set(std::move(data));
  auto signal = state->check_signal;
  app.manage(state);

  mutate_update_state(app, [](Snapshot&) {});

  // The checker waits on its signal; closing the signal at exit ends it.
  sys::process_workers().start("update-checker", [app, signal](std::stop_token stop) {
    std::stop_callback close(stop, [signal] { signal->close(); });
    start_update_check(app, signal);
  });
}

void check_updates(shell::App& app) {
  show_updates_window(app, true);
  auto state = app.try_state<State>();
  if (!state) return;
  bool queue = state->data.with([](Data& d) {
    if (is_busy(d.status.phase)) return false;
    d.status.phase = "checking";
    return true;
  });
  if (queue) (void)state->check_signal->send();
}

void defer_update(shell::App& app) {
  if (app.try_state<State>()) {
    if (auto pending = update_status(app).pending_version) {
      announce_update_metric(app, "update_deferred", {{"target_version", *pending}});
    }
  }
  if (auto window = app.window("updates")) (void)window->hide();
}

std::vector<Metric> update_metrics(shell::App& app) {
  auto state = app.try_state<State>();
  if (!state) return {};
  return state->data.with([](Data& d) {
    std::size_t n = std::min(kMetricsPerAnswer, d.events.size());
    return std::vector<Metric>(d.events.begin(), d.events.begin() + static_cast<std::ptrdiff_t>(n));
  });
}

void acknowledge_update_metrics(shell::App& app, const std::vector<std::string>& ids) {
  auto state = app.try_state<State>();
  if (!state) return;
  std::set<std::string> gone(ids.begin(), ids.end());
  state->data.with([&](Data& d) {
    std::erase_if(d.events, [&](const Metric& m) { return gone.contains(m.id); });
    persist_update_state(app, d);
  });
}

}  // namespace update
