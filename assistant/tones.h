// Reply tones: the default tone, its setting, and the labels of the tray's tone entries.
#pragma once

#include <expected>
#include <string>

#include "core/app_state.h"
#include "platform/shell/shell.h"

namespace assistant {

// The six built-in tones with their labels, in menu order.
const std::vector<std::pair<std::string, std::string>>& builtin_tones();
bool is_builtin_tone(std::string_view id);

// The trimmed setting "tone" when it is a built-in tone, else "confident".
std::string load_default_tone(shell::App& app);
// `labels` is whatever the settings page sent: an object of tone id → label is looked up, any
// other value only keeps the built-in labels.
void apply_tone_to_tray(shell::App& app, const shell::Json& labels);

std::string get_default_tone(app::AppState& state);
std::expected<void, std::string> set_default_tone(shell::App& app, const std::string& tone);
// Accepts any JSON value and keeps it as sent in "tone_labels.json".
void set_tone_labels(shell::App& app, const shell::Json& labels);

}  // namespace assistant
