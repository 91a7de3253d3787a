// Small whole-file reads and writes for the settings files and JSON documents of the
// per-user configuration folder. No caching, no locking: each call goes to the disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sys {

// The whole content of a regular file; nothing when it is missing or cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Creates the folder with all missing parents; true when it exists as a folder afterwards.
bool create_folders(const std::filesystem::path& folder);

// Writes `bytes` as the file's whole content, creating or truncating it (no temporary file).
// False when it cannot be opened or written; a failed write may leave a shortened file.
bool write_file(const std::filesystem::path& path, std::string_view bytes);

// Writes to a sibling temporary file and renames it over the target, so readers see either
// the old or the new content. False on any failure (the temporary file is then removed).
bool write_file_atomic(const std::filesystem::path& path, const std::filesystem::path& temporary,
                       std::string_view bytes);

}  // namespace sys
