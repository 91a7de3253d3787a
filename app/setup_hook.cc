#include "app/setup_hook.h"

#include "app/launch.h"
#include "assistant/deep_links.h"
#include "assistant/hotkeys.h"
#include "assistant/selection_hint.h"
#include "assistant/summon.h"
#include "assistant/tones.h"
#include "assistant/tray.h"
#include "assistant/url.h"
#include "core/app_state.h"
#include "core/settings.h"
#include "inline/state.h"
#include "platform/sys/json_read.h"
#include "platform/sys/log.h"
#include "platform/sys/workers.h"
#include "setup/setup_window.h"
#include "win_inline/loop.h"

namespace app {
namespace {

bool setting_is(shell::App& app, std::string_view key, std::string_view value) {
  return read_setting(app, key) == value;
}

// Registers a shortcut; a failure is one line on the error stream.
bool register_or_report(shell::App& app, const shell::Shortcut& shortcut, const std::string& label) {
  auto registered = app.backend().register_shortcut(shortcut);
  if (!registered) sys::err_line("не удалось зарегистрировать " + label + ": " + registered.error());
  return registered.has_value();
}

// The payload of "deep-link://new-url": a list of URLs, or nothing when any element is not one.
std::optional<std::vector<std::string>> link_list(const shell::Json& payload) {
  if (!payload.is_array()) return std::nullopt;
  std::vector<std::string> links;
  for (const auto& element : payload) {
    if (!element.is_string() || !assistant::parse_url(element.get<std::string>())) return std::nullopt;
    links.push_back(element.get<std::string>());
  }
  return links;
}

// Six labels of a few words each. The document is parsed into the ordered form, whose objects find
// each key by a linear search: a larger file is not read, so that no file of many keys can hold up
// the start on the event loop.
constexpr std::size_t kMaxToneLabelsBytes = 16 * 1024;

// The labels last sent by the settings page, as it sent them.
std::optional<shell::Json> tone_labels(shell::App& app) {
  auto stored = read_setting(app, "tone_labels.json", kMaxToneLabelsBytes);
  if (!stored) return std::nullopt;
  return sys::parse_json(*stored);
}

// Which page the settings window opens at, if it opens.
std::optional<std::string> first_page(bool onboarded, bool hotkey_registered, LaunchMode mode) {
  if (!onboarded) return "profile";
  if (!hotkey_registered) return mode == kAutostart ? std::nullopt : std::optional<std::string>("hotkeys");
  return mode == kNormalLaunch ? std::optional<std::string>("profile") : std::nullopt;
}

}  // namespace

SetupServices default_setup_services() {
  return SetupServices{assistant::selection_hint_handler,
                       assistant::verify_hotkey_at_start,
                       assistant::build_tray,
                       setup::show_setup,
                       assistant::handle_deep_link,
                       [](std::string name, std::function<void(std::stop_token)> body) {
                         sys::process_workers().start(std::move(name), std::move(body));
                       }};
}

void install_inline_loop() { win_inline::install_inline_loop(assistant::cloud_recognition_on()); }

shell::Status setup_app(shell::App& app) {
  auto chosen = app.try_state<SetupServices>();
  SetupServices services = chosen ? *chosen : default_setup_services();
  auto& state = app.state<AppState>();

  if (auto window = app.window("setup")) (void)window->set_skip_taskbar(!setting_is(app, "placement", "dock"));

  state.selection_hints_enabled.exchange(setting_is(app, "selection_hints", "1"));
  state.selection_hint_diagnostics_on.store(setting_is(app, "selection_hint_diagnostics", "1"));

  services.start_worker("selection-hint",
                        [app, watcher = services.selection_hint_watcher](std::stop_token stop) { watcher(app, stop); });

  app.state<inline_::State>().enabled.exchange(!setting_is(app, "inline_enabled", "0"));
  // The page of "main" starts the inline runtime; its loop must be in place before any page loads.
  install_inline_loop();

  app.listen("deep-link://new-url", [app, handle = services.handle_deep_link](const shell::Json& payload) mutable {
    if (auto links = link_list(payload)) {
      for (const auto& link : *links) handle(app, link);
    }
  });
  std::vector<std::string> start_links;
  if (auto urls = app.backend().start_urls(); urls && *urls) start_links = **urls;

  auto stored_hotkey = read_setting(app, "hotkey");
  std::string hotkey_id = assistant::choose_startup_hotkey(stored_hotkey);
  std::string label = assistant::hotkey_label(hotkey_id);
  // A stored hotkey the system keeps is never grabbed system-wide: a choice is used in its place
  // and the refusal is reported by the start-up check; the setting stays as the user left it.
  if (auto refused = assistant::refused_stored_hotkey(stored_hotkey, hotkey_id)) state.hotkey_conflict.set(*refused);
  bool hotkey_registered = register_or_report(app, *assistant::parse_hotkey_id(hotkey_id), label);
  if (!hotkey_registered) {
    state.hotkey_conflict.set(
        assistant::HotkeyCheck{hotkey_id, label, false, std::string(assistant::kHeldByOther), std::nullopt});
  }
  state.hotkey_id.set(hotkey_id);

  register_or_report(app, assistant::kCycleScenario, "Ctrl+Alt+S");
  register_or_report(app, assistant::kToggleInline, "Ctrl+Alt+T");
  register_or_report(app, assistant::kExcludeApp, "Ctrl+Alt+X");

  auto captured = app.try_state<RestartMarkers>();
  RestartMarkers markers = captured ? *captured : take_restart_markers(sys::process_env());
  LaunchMode mode = launch_mode(markers.update_restart, markers.relaunch, app.args());

  if (hotkey_registered) {
    services.start_worker("hotkeys", [app, hotkey_id, mode, registration = services.hotkey_registration](
                                         std::stop_token stop) { registration(app, hotkey_id, mode, stop); });
  }

  std::string tone = assistant::load_default_tone(app);
  auto scenario_items = services.build_tray(app);
  if (!scenario_items) return std::unexpected(scenario_items.error());
  state.default_tone.set(tone);
  state.scenario_items.set(std::move(*scenario_items));

  if (auto labels = tone_labels(app)) assistant::apply_tone_to_tray(app, *labels);

  if (auto page = first_page(read_setting(app, "onboarded").has_value(), hotkey_registered, mode)) {
    services.show_setup(app, *page);
  }

  write_setting(app, "autostart_chosen", "1");

  for (const auto& link : start_links) services.handle_deep_link(app, link);
  return {};
}

}  // namespace app
