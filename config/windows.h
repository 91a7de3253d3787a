// Window labels, and the four windows the shell creates (hidden) as soon as its loop is ready.
#pragma once

#include <string_view>
#include <vector>

#include "platform/shell/types.h"

namespace config {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kSetupWindow = "setup";
inline constexpr std::string_view kSelectionHintWindow = "selection-hint";
inline constexpr std::string_view kUpdatesWindow = "updates";
// Created at run time by the inline runtime, not declared.
inline constexpr std::string_view kInlineGhostWindow = "inline-ghost";
inline constexpr std::string_view kInlineDebugWindow = "inline-debug";

// In creation order: "main", "setup", "selection-hint", "updates". Sizes are logical pixels.
std::vector<shell::WindowConfig> declared_windows();

}  // namespace config
