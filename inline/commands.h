// The pages' commands of inline suggestions: starting the runtime, replies of the inline bridge,
// the switches, the key hint and the list of applications without suggestions.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "inline/state.h"
#include "platform/shell/shell.h"

namespace inline_ {

// Limits of an inline reply, in bytes.
inline constexpr std::size_t kMaxReplyIdBytes = 64;
inline constexpr std::size_t kMaxReplyTextBytes = 4096;
inline constexpr std::size_t kMaxReplyCodeBytes = 16;
// Limits of an excluded application, in bytes and characters.
inline constexpr std::size_t kMaxExcludedFieldBytes = 200;
inline constexpr std::size_t kMaxExcludedNameChars = 80;

std::expected<void, std::string> inline_ready(shell::App& app, shell::Window& window);
std::expected<void, std::string> inline_reply(shell::App& app, shell::Window& window, const std::string& id,
                                              std::optional<std::string> text, std::optional<std::string> error,
                                              std::optional<std::string> code);
std::expected<void, std::string> inline_surface_ready(shell::App& app, shell::Window& window);
void invalidate_inline(shell::App& app);
void retry_inline(shell::App& app);
void set_inline_enabled(shell::App& app, bool enabled);
InlineRuntimeStatus inline_status(shell::App& app);
std::optional<InlineNotice> inline_user_status(shell::App& app);
void toggle_inline_debug(shell::App& app);
bool get_inline_key_hint(shell::App& app);
std::expected<void, std::string> set_inline_key_hint(shell::App& app, bool enabled);

std::expected<std::vector<ExcludedApp>, std::string> inline_excluded_apps(shell::App& app);
std::expected<std::vector<ExcludedApp>, std::string> exclude_inline_app(shell::App& app, const std::string& bundle,
                                                                        const std::string& name);
std::expected<std::vector<ExcludedApp>, std::string> include_inline_app(shell::App& app, const std::string& bundle);
// Excludes the application the current notice concerns, or includes it again when it is
// excluded. Answers the confirmation to show, or nothing when there is no such application or
// the list could not be saved.
std::optional<std::string> toggle_foreground_exclusion(shell::App& app);


}  // namespace inline_
