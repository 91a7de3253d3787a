/*
 * Keeps the default tone in step across AppState, the stored setting and the tray's check marks,
 * and puts labels on the tray's tone entries. The built-in table decides which ids are valid and
 * supplies the labels that the page does not send.
 */
#include "assistant/tones.h"

#include "core/settings.h"
#include "platform/text/unicode.h"

namespace assistant {

const std::vector<std::pair<std::string, std::string>>& builtin_tones() {
  static const std::vector<std::pair<std::string, std::string>> tones = {
      {"confident", "Уверенно"}, {"calm", "Спокойно"}, {"short", "Коротко"},
      {"humor", "С юмором"},     {"flirt", "Флирт"},   {"work", "Рабочий"}};
  return tones;
}

bool is_builtin_tone(std::string_view id) {
  for (const auto& [tone, label] : builtin_tones()) {
    if (tone == id) return true;
  }
  return false;
}

std::string load_default_tone(shell::App& app) {
  if (auto stored = app::read_setting(app, "tone")) {
    // " calm\n" is accepted as "calm"; a missing, empty or unknown value, or one in other case
    // such as "Calm", gives "confident".
    std::string tone = text::trim(*stored);
    if (is_builtin_tone(tone)) return tone;
  }
  return "confident";
}

void apply_tone_to_tray(shell::App& app, const shell::Json& labels) {
  auto items = app.state<app::AppState>().tone_items.get();
  for (const auto& handle : items) {
    // "tone:calm" becomes "calm". The ids must carry this five-character prefix, since substr
    // throws on a shorter string.
    std::string id = handle.item_id.substr(std::string_view("tone:").size());
    std::string label;
    // find is called only on an object; a missing or non-string entry falls back to the built-in
    // label.
    if (auto it = labels.is_object() ? labels.find(id) : labels.end(); it != labels.end() && it->is_string()) {
      label = it->get<std::string>();
    } else {
      for (const auto& [tone, builtin] : builtin_tones()) {
        if (tone == id) label = builtin;
      }
    }
    if (auto tray = app.backend().tray(handle.tray_id)) (void)tray->set_item_text(handle.item_id, label);
  }
}

std::string get_default_tone(app::AppState& state) { return state.default_tone.get(); }

std::expected<void, std::string> set_default_tone(shell::App& app, const std::string& tone) {
  // Checked first, so an unknown id changes neither the state, the setting nor the tray.
  if (!is_builtin_tone(tone)) return std::unexpected(std::string("unknown tone"));
  auto& state = app.state<app::AppState>();
  state.default_tone.set(tone);
  app::write_setting(app, "tone", tone);
  for (const auto& handle : state.tone_items.get()) {
    if (auto tray = app.backend().tray(handle.tray_id)) {
      (void)tray->set_item_checked(handle.item_id, handle.item_id == "tone:" + tone);
    }
  }
  return {};
}

void set_tone_labels(shell::App& app, const shell::Json& labels) {
  apply_tone_to_tray(app, labels);
  std::string encoded;
  try {
    // The tray already has the new labels here; if encoding fails, only the stored copy stays as
    // it was.
    encoded = labels.dump();
  } catch (const shell::Json::exception&) {
    return;  // a label that is not UTF-8 cannot be encoded
  }
  app::write_setting(app, "tone_labels.json", encoded);
}

}  // namespace assistant
