// The process environment and the places the program lives in.
//
// Environment changes (setenv/unsetenv) race with every other thread that reads the
// environment, so the program changes it only at start, before any thread runs; what a restart
// passes on goes into the new process's environment block instead.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sys {

class Env {
 public:
  virtual ~Env() = default;
  virtual std::optional<std::string> get(const std::string& name) = 0;
  // False when the variable could not be set or removed.
  virtual bool set(const std::string& name, const std::string& value) = 0;
  virtual bool remove(const std::string& name) = 0;
};

// The real process environment.
Env& process_env();

// An environment held in memory: for tests, and for code that must not touch the process's.
class MemoryEnv final : public Env {
 public:
  std::map<std::string, std::string> values;
  bool refuse_removal = false;  // makes remove fail, as a failing unsetenv would

  std::optional<std::string> get(const std::string& name) override {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  bool set(const std::string& name, const std::string& value) override {
    values[name] = value;
    return true;
  }
  bool remove(const std::string& name) override {
    if (refuse_removal) return false;
    values.erase(name);
    return true;
  }
};

// The environment block of a child or replacement process: the entries of `current` ("NAME=value",
// ending at a null pointer) with `added` set on top, replacing any entry of the same name. Reads
// `current` only; the caller's own environment is never changed.
std::vector<std::string> environment_with(const char* const* current, const std::map<std::string, std::string>& added);

// Full path of the running executable; the error is the system's text.
std::expected<std::filesystem::path, std::string> executable_path();

// The user's home folder, from HOME (or the password database).
std::optional<std::filesystem::path> home_dir(Env& env = process_env());

// The per-user configuration root: $XDG_CONFIG_HOME, else ~/.config. Nothing when neither
// can be determined or the value is not an absolute path.
std::optional<std::filesystem::path> config_root(Env& env = process_env());

// The per-user data root for web storage and caches: $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> data_root(Env& env = process_env());

}  // namespace sys
