// Which of a list of applications are present on this computer: running, known to the registry's
// App Paths, or installed at one of their usual places. Names are executable names without
// ".exe" ("Telegram", "msedge"); only names of ASCII letters, digits and "-" are ever looked up,
// so a name can never reach a path or a registry key as anything but a plain file name.
//
// Thread-safety: pure apart from the calls to the registry and process list it is given.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/registry.h"
#include "platform/desktop/windows.h"

namespace win {

inline constexpr std::size_t kMaxAppNames = 100;

// Base names of the running processes: lower-cased, every trailing ".exe" removed.
std::set<std::string> running_names(const std::optional<std::vector<desktop::ProcessEntry>>& processes);
// The set folder variables LOCALAPPDATA, APPDATA, ProgramFiles, ProgramFiles(x86), SystemRoot.
std::vector<std::string> base_folders(desktop::Registry& registry);

// 1 to 80 ASCII letters, digits and "-".
bool is_valid_app_name(std::string_view name);

bool is_app_installed(desktop::Registry& registry, const std::set<std::string>& running,
                      const std::vector<std::string>& bases, std::string_view name);
// The App Paths entry "<name>.exe" of the hive names an existing file.
bool app_paths_has_exe(desktop::Registry& registry, desktop::Hive hive, std::string_view name);
// "<base>\<name>\app-*\<name>.exe" exists (the first 100 entries of each folder are looked at).
bool find_versioned_app(desktop::Registry& registry, const std::vector<std::string>& bases, std::string_view name);

// The names that are present, as given and in the given order; only the first 100 are looked at.
std::vector<std::string> find_installed_apps(const std::vector<std::string>& names, desktop::Registry& registry,
                                             desktop::Windows& windows);

}  // namespace win
