// The settings store: one small file per key in the per-user configuration folder
// ($XDG_CONFIG_HOME/<identifier>, default ~/.config/<identifier>). No cache: every read goes to
// the file, every write replaces it. A missing, unreadable or non-UTF-8 file means "not set".
//
// Header-only so that every subsystem can use it without linking the application library.
// Thread-safety: no lock; each key has one writer at a time in practice.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/shell.h"
#include "platform/sys/env.h"
#include "platform/sys/files.h"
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

// The file's text as stored (not trimmed), or nothing.
inline std::optional<std::string> read_setting(const SettingsFolder& folder, std::string_view key) {
  auto path = settings_path(folder, key);
  if (!path) return std::nullopt;
  auto bytes = sys::read_file(*path);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}
inline std::optional<std::string> read_setting(const shell::App& app, std::string_view key) {
  return read_setting(settings_folder(app), key);
}

// Creates the folder, then writes the text as the whole file. Every failure is ignored; a
// failed folder creation still tries the write.
inline void write_setting(const SettingsFolder& folder, std::string_view key, std::string_view value) {
  auto path = settings_path(folder, key);
  if (!path) return;
  sys::create_folders(path->parent_path());
  sys::write_file(*path, value);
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
  if (!sys::write_file(*path, value)) return std::unexpected(std::string("Не удалось сохранить настройку"));
  return {};
}
inline std::expected<void, std::string> write_setting_checked(const shell::App& app, std::string_view key,
                                                              std::string_view value) {
  return write_setting_checked(settings_folder(app), key, value);
}

}  // namespace app
