// Reply tones: the default tone, its setting, and the labels of the tray's tone entries.
#pragma once

#include <expected>
#include <map>
#include <string>

#include "app/app_state.h"
#include "platform/shell/shell.h"

namespace assistant {

using ToneLabels = std::map<std::string, std::string>;

// The six built-in tones with their labels, in menu order.
const std::vector<std::pair<std::string, std::string>>& builtin_tones();
bool is_builtin_tone(std::string_view id);

// The trimmed setting "tone" when it is a built-in tone, else "confident".
std::string load_default_tone(shell::App& app);
void apply_tone_to_tray(shell::App& app, const ToneLabels& labels);

std::string get_default_tone(app::AppState& state);
std::expected<void, std::string> set_default_tone(shell::App& app, const std::string& tone);
void set_tone_labels(shell::App& app, const ToneLabels& labels);

}  // namespace assistant
