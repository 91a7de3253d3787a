// The expert-support hand-off: the pending knowledge package that the local MCP server wrote,
// and the writing of that server's package into the application folder.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/shell/shell.h"

namespace knowledge {

// Largest package accepted, in bytes.
inline constexpr std::size_t kMaxPackageBytes = 128000;

// The package file below `home`, read on the calling thread.
std::expected<std::optional<std::string>, std::string> read_pending_package(const std::filesystem::path& home);

// ".vantorelie/zarorir-uruvu/pending.json" below the home folder as text, or null when absent.
std::expected<std::optional<std::string>, std::string> read_support_brain(shell::App& app);

// Writes the MCP server package into "zarorir-uruvu-mcp" of the application folder and answers
// the folder's path.
std::expected<std::string, std::string> prepare_support_brain_mcp(shell::App& app);

}  // namespace knowledge
