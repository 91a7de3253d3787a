// Start with the system: the entry "Vuvodidizo" of the user's Run key, reached through a small
// store port shaped like that key (the registry on Windows; the user's XDG autostart folder on
// Linux; a simulated key in tests), and the commands over it.
//
// Thread-safety: the process-wide store is set before threads start; the stores here lock their
// own state, so any thread may call.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/shell/shell.h"

namespace setup {

// {"supported": true, "enabled": …}.
struct AutostartState {
  bool supported = true;
  bool enabled = false;
  bool operator==(const AutostartState&) const = default;
};
void to_json(shell::Json& j, const AutostartState& s);

// The Run key's value "Vuvodidizo" as raw REG_SZ bytes (UTF-16LE with a terminating NUL).
class AutostartStore {
 public:
  virtual ~AutostartStore() = default;
  // The value's bytes; nothing when the key or the value is missing; the error is the system's
  // description for another failure (a value that is not a string included).
  virtual std::expected<std::optional<std::string>, std::string> read() = 0;
  // Creates the key when missing; the error is the system's description.
  virtual std::expected<void, std::string> open_key() = 0;
  // Writes the value (the key must exist) or deletes it (a missing key or value counts as
  // deleted); the error is the system's error code in decimal (the registry) or its text.
  virtual std::expected<void, std::string> write(const std::string& bytes) = 0;
  virtual std::expected<void, std::string> remove() = 0;
};

// A Run key in memory: missing until opened, its value a string or of another type.
class MemoryAutostartStore final : public AutostartStore {
 public:
  std::expected<std::optional<std::string>, std::string> read() override;
  std::expected<void, std::string> open_key() override;
  std::expected<void, std::string> write(const std::string& bytes) override;
  std::expected<void, std::string> remove() override;

  // Test set-up: a value of a type other than a string (an expandable string, say).
  void put_other_type(const std::string& bytes);
  // Test set-up: writes report success and keep nothing, as a policy-locked key may.
  void drop_writes(bool drop);
  bool key_exists();

 private:
  std::mutex mutex_;
  bool key_ = false;
  bool string_type_ = true;
  bool drop_writes_ = false;
  std::optional<std::string> value_;
};

// The user's XDG autostart entry, which desktop sessions start at login: the file
// "$XDG_CONFIG_HOME/autostart/ru.vantorelie.app.desktop" whose Exec line holds the command. The
// autostart folder plays the key; the file plays the value.
class XdgAutostartStore final : public AutostartStore {
 public:
  // Without a file path (no configuration folder) every call fails.
  explicit XdgAutostartStore(std::optional<std::filesystem::path> file);

  std::expected<std::optional<std::string>, std::string> read() override;
  std::expected<void, std::string> open_key() override;
  std::expected<void, std::string> write(const std::string& bytes) override;
  std::expected<void, std::string> remove() override;

 private:
  std::mutex mutex_;
  std::optional<std::filesystem::path> file_;
};

// The entry file of the user's configuration root ($XDG_CONFIG_HOME, else ~/.config).
std::optional<std::filesystem::path> xdg_autostart_file(std::optional<std::filesystem::path> config_root);

// The desktop entry that runs `command` ("<path>" --autostart) at login; the Exec line quotes the
// path by the Desktop Entry rules. Nothing when the command is not of that form.
std::optional<std::string> xdg_autostart_entry(const std::string& command);
// The command an entry's Exec line runs, in the form "<path>" --autostart when it has one
// argument after the program, else the line's unquoted words joined by blanks. Nothing without an
// Exec line or when the entry is hidden (switched off by the desktop's own settings).
std::optional<std::string> xdg_autostart_command(const std::string& entry);

// The process-wide store (in memory unless one was set). Set it before threads start.
AutostartStore& autostart_store();
void set_autostart_store(AutostartStore* store);  // null restores the in-memory one

// REG_SZ bytes of a UTF-8 text, with the terminating NUL.
std::string reg_sz(const std::string& utf8);

// The expected entry, "<exe path>" --autostart, or the reason this executable cannot have one.
std::expected<std::string, std::string> autostart_command(
    const std::expected<std::filesystem::path, std::string>& executable);

// Reads the entry and compares it with the expected one.
std::expected<AutostartState, std::string> read_autostart_for(
    const std::expected<std::filesystem::path, std::string>& executable, AutostartStore& store);
std::expected<AutostartState, std::string> read_autostart();

// Writes or deletes the entry, then reads it back; fails when it did not take effect.
std::expected<AutostartState, std::string> write_autostart_for(
    const std::expected<std::filesystem::path, std::string>& executable, AutostartStore& store, bool enabled);

// Only from "setup": writes or deletes the entry, reads it back, records "autostart_chosen" and
// answers "enabled" or "disabled".
std::expected<std::string, std::string> set_autostart(shell::App& app, shell::Window& window, bool enabled);

// "enabled", "disabled", or "unavailable" when the entry cannot be read.
std::string autostart_status();

}  // namespace setup
