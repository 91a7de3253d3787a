// Recognition of the desktop coding-assistant applications ("agent hosts") and of the
// placeholder texts their empty composers show, and the emptiness verdict of such a composer.
// Pure functions; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace win {

// True for the executable path of an agent host.
bool detect_agent_host(std::string_view executable_path);
// "…" becomes "...", white-space runs become one space, no white space at either end.
std::string normalize_spaces(std::string_view text);
// One of the placeholders the agent hosts' composers show (after normalize_spaces; case counts).
bool is_agent_placeholder(std::string_view text);
// Whether a field has content: true = it has, false = empty and showing an agent placeholder,
// nothing = undecided. `value_text` is nothing when the field's text could not be read.
std::optional<bool> is_host_prediction_element(const std::optional<std::string>& value_text, bool placeholder_seen,
                                               const std::vector<std::string>& descendant_texts,
                                               const std::vector<std::string>& class_names);

}  // namespace win
