// The JSON documents the program reads back from its settings folder, each through the reader the
// program uses. Input: byte 0 picks the document, the rest is the file's content.
//
//   0  inline-excluded-apps.json  the list of applications without inline suggestions
//   1  tone_labels.json           the tray's tone labels
//   2  hotkey_probes.json         the recorded trial registrations of hotkeys, then what the
//                                 hotkey check and suggestion make of them
//   3  update-state.json          the update status and stored metric events, then the version
//                                 comparison of what it holds
//
// Checked besides the sanitizers: an update record that is read is written back as a record
// that reads the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/hotkeys.h"
#include "assistant/tones.h"
#include "core/settings.h"
#include "fuzz/fuzz_app.h"
#include "inline/commands.h"
#include "inline/state.h"
#include "platform/sys/json_read.h"
#include "update/records.h"

namespace {

fuzz::FuzzApp& host() {
  // Never destroyed: the in-memory shell's process-wide tables may go first at exit.
  static auto* instance = new fuzz::FuzzApp;
  return *instance;
}

std::filesystem::path plant(shell::App& app, const char* key, std::string_view content) {
  auto path = app::settings_path(app, key);
  if (!path) std::abort();
  std::filesystem::create_directories(path->parent_path());
  fuzz::plant_file(*path, content);
  return *path;
}

void excluded_apps(std::string_view content) {
  auto& test_app = host().get();
  shell::App app = test_app.app();
  // The built-in entries are added once; the marker says they were.
  plant(app, "inline-defaults-windows-v1", "1");
  plant(app, "inline-excluded-apps.json", content);
  test_app.inline_state().excluded.set(std::nullopt);
  auto apps = inline_::inline_excluded_apps(app);
  if (apps) fuzz::must_encode(shell::Json(*apps));
  host().settle();
}

// Read as the set-up hook reads it, then applied to the tray's tone entries.
void tone_labels(std::string_view content) {
  auto& test_app = host().get();
  shell::App app = test_app.app();
  plant(app, "tone_labels.json", content);
  // The tray's tone entries as the set-up hook records them (the hook itself is not run: it
  // starts pollers that would outlive each rebuilt application).
  std::vector<shell::MenuItemHandle> items;
  for (const auto& [tone, label] : assistant::builtin_tones()) items.push_back({"main", "tone:" + tone});
  test_app.state().tone_items.set(items);
  auto stored = app::read_setting(app, "tone_labels.json");
  if (!stored) return;
  if (auto labels = sys::parse_json(*stored)) assistant::apply_tone_to_tray(app, *labels);
  host().settle();
}

void hotkey_probes(std::string_view content) {
  auto& test_app = host().get();
  shell::App app = test_app.app();
  plant(app, "hotkey_probes.json", content);
  auto probes = assistant::load_hotkey_probes(app);
  for (const auto& [id, probe] : probes) {
    (void)assistant::cached_hotkey_check(id, probes, 1'700'000'000);
    (void)assistant::suggest_from_probes(id, probes);
  }
  host().settle();
}

void update_state(std::string_view content) {
  auto data = update::parse_data(content);
  if (!data) return;
  const std::string written = update::serialize_data(*data);
  auto again = update::parse_data(written);
  if (!again || update::serialize_data(*again) != written) __builtin_trap();
  for (const auto& version : {data->status.pending_version, data->status.target_version}) {
    if (version) (void)update::is_newer(*version, data->status.current_version, "0.3.65");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return -1;
  std::string_view content(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0:
      excluded_apps(content);
      break;
    case 1:
      tone_labels(content);
      break;
    case 2:
      hotkey_probes(content);
      break;
    default:
      update_state(content);
      break;
  }
  return 0;
}
