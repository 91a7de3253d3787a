// Start with the system: the entry "Vuvodidizo" of the user's Run key, reached through a small
// store port (the registry on Windows; in memory elsewhere), and the commands over it.
//
// Thread-safety: the process-wide store is set before threads start; the in-memory store
// locks its value.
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
  // text for another failure.
  virtual std::expected<std::optional<std::string>, std::string> read() = 0;
  // Creates the key when missing; the error is the system's text.
  virtual std::expected<void, std::string> open_key() = 0;
  // Writes or deletes the value (a missing value counts as deleted); the error is the Win32 code.
  virtual std::expected<void, std::uint32_t> write(const std::string& bytes) = 0;
  virtual std::expected<void, std::uint32_t> remove() = 0;
};

class MemoryAutostartStore final : public AutostartStore {
 public:
  std::expected<std::optional<std::string>, std::string> read() override;
  std::expected<void, std::string> open_key() override;
  std::expected<void, std::uint32_t> write(const std::string& bytes) override;
  std::expected<void, std::uint32_t> remove() override;

 private:
  std::mutex mutex_;
  std::optional<std::string> value_;
};

// The process-wide store (in memory unless one was set). Set it before threads start.
AutostartStore& autostart_store();
void set_autostart_store(AutostartStore* store);  // null restores the in-memory one

// REG_SZ bytes of a UTF-8 text, with the terminating NUL.
std::string reg_sz(const std::string& utf8);

// Reads the entry and compares it with the expected one ("<exe path>" --autostart).
std::expected<AutostartState, std::string> read_autostart_for(
    const std::expected<std::filesystem::path, std::string>& executable, AutostartStore& store);
std::expected<AutostartState, std::string> read_autostart();

// Only from "setup": writes or deletes the entry, reads it back and answers "enabled" or
// "disabled".
std::expected<std::string, std::string> set_autostart(shell::App& app, shell::Window& window, bool enabled);

// "enabled", "disabled", or "unavailable" when the entry cannot be read.
std::string autostart_status();

}  // namespace setup
