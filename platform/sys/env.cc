/*
 * Reads and changes environment variables, builds the environment block for another process, and
 * finds the executable and the per-user folders. The folder lookups take the environment as a
 * parameter and accept only absolute paths from it. The configuration and data roots try their own
 * variable first, then fall back to a subfolder of the home folder.
 */
#include "platform/sys/env.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

namespace sys {
namespace {

class ProcessEnv final : public Env {
 public:
  std::optional<std::string> get(const std::string& name) override {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  }
  bool set(const std::string& name, const std::string& value) override {
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
  }
  bool remove(const std::string& name) override { return ::unsetenv(name.c_str()) == 0; }
};

// Unset, empty and relative values all count as absent, so the caller moves on to its fallback:
// XDG_CONFIG_HOME=conf acts like no variable at all.
std::optional<std::filesystem::path> absolute_from(Env& env, const char* name) {
  auto value = env.get(name);
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path p(*value);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

}  // namespace

std::vector<std::string> environment_with(const char* const* current,
                                         const std::map<std::string, std::string>& added) {
  std::vector<std::string> entries;
  for (const char* const* e = current; e && *e; ++e) {
    std::string_view entry(*e);
    // The name ends at the first '='. Without one, find gives npos and the whole entry is the
    // name, so "ODD" is dropped only if `added` holds "ODD".
    if (!added.contains(std::string(entry.substr(0, entry.find('='))))) entries.emplace_back(entry);
  }
  for (const auto& [name, value] : added) entries.push_back(name + "=" + value);
  return entries;
}

Env& process_env() {
  // Never destroyed: a thread may still read it while the process exits (a restart, a test tool).
  static ProcessEnv* env = new ProcessEnv;
  return *env;
}

std::expected<std::filesystem::path, std::string> executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.message());
  return p;
}

std::optional<std::filesystem::path> home_dir(Env& env) {
  if (auto home = absolute_from(env, "HOME")) return home;
  // The password database describes the real user, so only the process's own environment,
  // recognised by its address, falls back to it; a MemoryEnv without HOME yields nothing.
  if (&env != &process_env()) return std::nullopt;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
    return std::filesystem::path(pw->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> config_root(Env& env) {
  if (auto xdg = absolute_from(env, "XDG_CONFIG_HOME")) return xdg;
  if (auto home = home_dir(env)) return *home / ".config";
  return std::nullopt;
}

std::optional<std::filesystem::path> data_root(Env& env) {
  if (auto xdg = absolute_from(env, "XDG_DATA_HOME")) return xdg;
  if (auto home = home_dir(env)) return *home / ".local" / "share";
  return std::nullopt;
}

}  // namespace sys
