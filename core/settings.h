// The settings store: one small file per key in the per-user configuration folder
// ($XDG_CONFIG_HOME/<identifier>, default ~/.config/<identifier>). No cache: every read goes to
// the file, every write replaces it atomically. A missing, unreadable, too long or non-UTF-8 file
// means "not set" to read_setting: no caller writes a value back because it read nothing, so an
// unreadable file is never overwritten on its own (read_setting_file tells the cases apart).
//
// Every key file and document here is small: a switch, an identifier, or a JSON document of at
// most a few hundred kilobytes. Each is read up to kMaxSettingBytes, or the smaller size its reader
// documents; a longer one is not read at all (sys::FileError::Kind::kTooLarge), so that a runaway
// file cannot stall its reader, which is often the start-up on the event loop.
//
// Thread-safety: no lock; each key has one writer at a time in practice.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/shell.h"
#include "platform/sys/env.h"
#include "platform/sys/files.h"
#include "platform/sys/log.h"
#include "platform/text/unicode.h"

namespace app {

// The configuration folder, or nothing when it cannot be determined. Registered as managed
// state of the shell, it replaces the folder derived from the environment (tests point it at a
// temporary folder this way).
struct SettingsFolder {
  std::optional<std::filesystem::path> dir;
};

// A plain file name: not empty, not "." or "..", no "/", "\" or NUL and no "..".
inline bool is_plain_name(std::string_view name) {
  if (name.empty() || name == ".") return false;
  if (name.find("..") != std::string_view::npos) return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

inline constexpr std::size_t kMaxSettingBytes = 1 << 20;

// The folder named by the application identifier under the configuration root.
inline SettingsFolder settings_folder_for(std::string_view identifier, sys::Env& env = sys::process_env()) {
  if (!is_plain_name(identifier)) return {};
  auto root = sys::config_root(env);
  if (!root) return {};
  return {*root / std::string(identifier)};
}

inline SettingsFolder settings_folder(const shell::App& app) {
  if (auto chosen = app.try_state<SettingsFolder>()) return *chosen;
  return settings_folder_for(app.context().identifier);
}

// The folder joined with the key; does not touch the disk. Nothing for a key that is not a
// plain file name.
inline std::optional<std::filesystem::path> settings_path(const SettingsFolder& folder, std::string_view key) {
  if (!folder.dir || !is_plain_name(key)) return std::nullopt;
  return *folder.dir / std::string(key);
}
inline std::optional<std::filesystem::path> settings_path(const shell::App& app, std::string_view key) {
  return settings_path(settings_folder(app), key);
}

// The file's bytes, or why there are none (a key that is not a plain name, or no folder, counts
// as not found; a file longer than `max_bytes` is kTooLarge).
inline std::expected<std::string, sys::FileError> read_setting_file(const SettingsFolder& folder, std::string_view key,
                                                                    std::size_t max_bytes = kMaxSettingBytes) {
  auto path = settings_path(folder, key);
  if (!path) return std::unexpected(sys::FileError{sys::FileError::Kind::kNotFound, std::string(key)});
  return sys::read_file(*path, max_bytes);
}
inline std::expected<std::string, sys::FileError> read_setting_file(const shell::App& app, std::string_view key,
                                                                    std::size_t max_bytes = kMaxSettingBytes) {
  return read_setting_file(settings_folder(app), key, max_bytes);
}

// The file's text as stored (not trimmed), or nothing. A file that exists but cannot be read
// is reported on the error stream, so that a setting silently ignored can be explained.
inline std::optional<std::string> read_setting(const SettingsFolder& folder, std::string_view key,
                                               std::size_t max_bytes = kMaxSettingBytes) {
  auto bytes = read_setting_file(folder, key, max_bytes);
  if (!bytes) {
    if (!bytes.error().not_found()) sys::err_line("cannot read setting: " + bytes.error().reason);
    return std::nullopt;
  }
  if (!text::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}
inline std::optional<std::string> read_setting(const shell::App& app, std::string_view key,
                                               std::size_t max_bytes = kMaxSettingBytes) {
  return read_setting(settings_folder(app), key, max_bytes);
}

// Creates the folder, then writes the text as the whole file. Every failure is ignored; a
// failed folder creation still tries the write.
inline void write_setting(const SettingsFolder& folder, std::string_view key, std::string_view value) {
  auto path = settings_path(folder, key);
  if (!path) return;
  (void)sys::create_folders(path->parent_path());
  (void)sys::write_file_atomic(*path, value);
}
inline void write_setting(const shell::App& app, std::string_view key, std::string_view value) {
  write_setting(settings_folder(app), key, value);
}

// As write_setting, but stops at the first failure with the text the page shows.
inline std::expected<void, std::string> write_setting_checked(const SettingsFolder& folder, std::string_view key,
                                                              std::string_view value) {
  auto path = settings_path(folder, key);
  if (!path) return std::unexpected(std::string("Не удалось найти папку настроек"));
  if (!sys::create_folders(path->parent_path())) {
    return std::unexpected(std::string("Не удалось создать папку настроек"));
  }
  if (!sys::write_file_atomic(*path, value)) return std::unexpected(std::string("Не удалось сохранить настройку"));
  return {};
}
inline std::expected<void, std::string> write_setting_checked(const shell::App& app, std::string_view key,
                                                              std::string_view value) {
  return write_setting_checked(settings_folder(app), key, value);
}

}  // namespace app
