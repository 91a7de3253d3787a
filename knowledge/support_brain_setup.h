// The expert-support hand-off: the pending knowledge package that the local MCP server wrote,
// and the writing of that server's package into the application folder. Both commands run their
// file work on the run time's blocking pool and share no state.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/shell/shell.h"

namespace knowledge {

// Largest package accepted, in bytes.
inline constexpr std::size_t kMaxPackageBytes = 128000;

// ".vantorelie/zarorir-uruvu/pending.json" below `home` as text, nothing when it does not exist,
// or the failure text. The file is outside input: it is read only when it is a regular file, and
// never past the limit.
std::expected<std::optional<std::string>, std::string> read_support_brain_package(const std::filesystem::path& home);

// Writes the package files into `folder`, each only when missing or different, so a second call
// over an unchanged folder writes nothing. Answers the folder's path, or the failure text; files
// written before a failure stay.
std::expected<std::string, std::string> prepare_mcp_server(const std::filesystem::path& folder);

// The page commands.
std::expected<std::optional<std::string>, std::string> read_support_brain(shell::App& app);
std::expected<std::string, std::string> prepare_support_brain_mcp(shell::App& app);

}  // namespace knowledge
