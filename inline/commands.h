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
inline constexpr std::size_t kMaxExcludedBundleBytes = 255;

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

// "inline_key_hint": off only when it holds "0" (surrounding white space aside).
bool read_inline_key_hint(shell::App& app);

// The list of applications without suggestions, loaded on first use (with the first-run
// defaults; a broken document is set aside and every listing fails until the next save).
// Bundles are compared byte for byte.
std::vector<ExcludedApp> excluded_apps_snapshot(shell::App& app);
bool is_app_excluded(shell::App& app, const std::string& bundle);
// The list with `bundle` appended (name trimmed, cut to 80 characters, the bundle when blank)
// unless an entry with exactly that bundle exists.
std::vector<ExcludedApp> with_default_app(std::vector<ExcludedApp> apps, const std::string& bundle,
                                          const std::string& name);
// Excludes an application: refuses a blank bundle, one over 255 bytes and the program's own
// identifier; otherwise the new list, or the save failure (the change stands until exit).
std::expected<std::vector<ExcludedApp>, std::string> add_excluded_app(shell::App& app, const std::string& bundle,
                                                                      const std::string& name);
// Excludes or re-includes the application in front and answers the line the tray flashes.
// `foreign_app` is the foreground process's name when the foreground window and its root owner
// belong to another process (empty when it could not be read); nothing when one of the
// program's own windows is in front, and then the application of the last notice is meant.
std::optional<std::string> toggle_foreground_exclusion(shell::App& app, const std::optional<std::string>& foreign_app);

std::expected<std::vector<ExcludedApp>, std::string> inline_excluded_apps(shell::App& app);
std::expected<std::vector<ExcludedApp>, std::string> exclude_inline_app(shell::App& app, const std::string& bundle,
                                                                        const std::string& name);
std::expected<std::vector<ExcludedApp>, std::string> include_inline_app(shell::App& app, const std::string& bundle);


}  // namespace inline_
