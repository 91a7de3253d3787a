/*
 * Decides which of the requested applications are present by trying sources in turn and stopping
 * at the first hit. find_installed_apps takes one snapshot of the running process names and one of
 * the base folders, then asks is_app_installed about each name. That function checks the snapshot,
 * then App Paths of the user and of the machine, then the table of usual places, and for two names
 * the versioned folders. The name check comes before these lookups, because names are pasted into
 * registry keys and paths.
 */
#include "win/app_locator.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/text/unicode.h"

namespace win {
namespace {

struct KnownPaths {
  std::string_view name;
  std::array<std::string_view, 2> paths;  // empty entries unused
};

// Relative to each base folder; "/" works as a separator.
constexpr KnownPaths kKnownPaths[] = {
    {"brave", {"BraveSoftware/Brave-Browser/Application/brave.exe"}},
    {"opera", {"Programs/Opera/opera.exe", "Opera/opera.exe"}},
    {"chrome", {"Google/Chrome/Application/chrome.exe"}},
    {"msedge", {"Microsoft/Edge/Application/msedge.exe"}},
    {"signal", {"Programs/signal-desktop/Signal.exe"}},
    {"firefox", {"Mozilla Firefox/firefox.exe", "Programs/Mozilla Firefox/firefox.exe"}},
    {"browser", {"Yandex/YandexBrowser/Application/browser.exe"}},
    {"vivaldi", {"Vivaldi/Application/vivaldi.exe"}},
    {"notepad", {"System32/notepad.exe"}},
    {"telegram", {"Telegram Desktop/Telegram.exe"}},
    {"trueconf", {"TrueConf/Client/TrueConf.exe", "TrueConf/TrueConf.exe"}},
    {"mattermost", {"Programs/mattermost-desktop/Mattermost.exe"}},
    {"thunderbird", {"Mozilla Thunderbird/thunderbird.exe"}},
};

// The order here is the order in which the folders are searched.
constexpr std::string_view kBaseVariables[] = {"LOCALAPPDATA", "APPDATA", "ProgramFiles", "ProgramFiles(x86)",
                                               "SystemRoot"};

// App Paths values larger than this (in bytes, terminator included) are not read.
constexpr std::size_t kMaxAppPathBytes = 65'536;
constexpr std::size_t kMaxProcessNameUnits = 260;
constexpr std::size_t kMaxVersionEntries = 100;

// Adds a backslash only when the base does not already end in a separator, so "C:\" and
// "C:\Windows" both work as bases.
std::string join_path(std::string_view base, std::string_view relative) {
  std::string path(base);
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  path += relative;
  return path;
}

}  // namespace

std::set<std::string> running_names(const std::optional<std::vector<desktop::ProcessEntry>>& processes) {
  std::set<std::string> names;
  if (!processes) return names;
  for (const auto& entry : *processes) {
    std::u16string_view units = entry.exe_file;
    // find gives npos when there is no NUL, so the minimum falls back to the size or the 260-unit
    // cap, and substr stays in range.
    units = units.substr(0, std::min({units.find(u'\0'), units.size(), kMaxProcessNameUnits}));
    // Lower-casing has to come before the suffix loop, which looks for ".exe" in lower case:
    // "ZOOM.EXE.exe" becomes "zoom.exe.exe" and then "zoom".
    std::string name = text::to_lower(text::to_utf8(units));
    while (name.ends_with(".exe")) name.resize(name.size() - 4);
    names.insert(std::move(name));
  }
  return names;
}

std::vector<std::string> base_folders(desktop::Registry& registry) {
  std::vector<std::string> bases;
  for (auto variable : kBaseVariables) {
    // An empty value would turn every known path into one relative to the drive's root.
    if (auto value = registry.folder_variable(variable); value && !value->empty()) bases.push_back(*value);
  }
  return bases;
}

// The test runs byte by byte, so any UTF-8 letter outside ASCII fails, as do dots, spaces,
// underscores and separators.
bool is_valid_app_name(std::string_view name) {
  return !name.empty() && name.size() <= 80 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

bool app_paths_has_exe(desktop::Registry& registry, desktop::Hive hive, std::string_view name) {
  if (!is_valid_app_name(name)) return false;
  const std::u16string key =
      u"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + text::to_utf16(name) + u".exe";
  auto value = registry.string_value(hive, key, u"");
  if (!value) return false;
  // The size the system reports counts a terminating NUL, added when the stored data lacks one.
  const bool terminated = !value->empty() && value->back() == u'\0';
  // Counted in bytes of UTF-16: 32,767 units without a final NUL give 32,768 * 2 = 65,536, which
  // still passes, and one unit more gives 65,538 and is refused.
  const std::size_t bytes = (value->size() + (terminated ? 0 : 1)) * 2;
  if (bytes > kMaxAppPathBytes) return false;
  std::u16string_view units = *value;
  // Without a NUL, find returns npos and substr keeps the whole value.
  units = units.substr(0, units.find(u'\0'));
  std::string path = text::to_utf8(units);
  // Quotes are stripped from both ends so that a quoted path can be tested as a file. A value that
  // is empty or holds nothing but quotes has no such position and ends here.
  const std::size_t first = path.find_first_not_of('"');
  if (first == std::string::npos) return false;
  path = path.substr(first, path.find_last_not_of('"') - first + 1);
  return registry.is_file(path);
}

bool find_versioned_app(desktop::Registry& registry, const std::vector<std::string>& bases, std::string_view name) {
  if (!is_valid_app_name(name)) return false;
  const std::string exe = std::string(name) + ".exe";
  for (const auto& base : bases) {
    const std::string folder = join_path(base, name);
    auto entries = registry.list_folder(folder);
    // A folder that cannot be listed does not end the search; the next base may still hold the
    // application.
    if (!entries) continue;
    // The cap counts entries of every kind, not just matching ones, so an "app-" folder listed
    // after the first 100 entries is not seen.
    const std::size_t count = std::min(entries->size(), kMaxVersionEntries);
    for (std::size_t i = 0; i < count; ++i) {
      const std::string& entry = (*entries)[i];
      if (entry.size() > 3 && entry.starts_with("app-") && registry.is_file(join_path(join_path(folder, entry), exe))) {
        return true;
      }
    }
  }
  return false;
}

bool is_app_installed(desktop::Registry& registry, const std::set<std::string>& running,
                      const std::vector<std::string>& bases, std::string_view name) {
  if (!is_valid_app_name(name)) return false;
  // The process names and the keys of kKnownPaths are lower case, so the name must be too. ASCII
  // lowering is enough because the name has just passed the check.
  const std::string lower = text::ascii_lower(name);
  if (running.count(lower)) return true;
  if (app_paths_has_exe(registry, desktop::Hive::CurrentUser, name) ||
      app_paths_has_exe(registry, desktop::Hive::LocalMachine, name)) {
    return true;
  }
  auto known = std::find_if(std::begin(kKnownPaths), std::end(kKnownPaths),
                            [&](const KnownPaths& k) { return k.name == lower; });
  if (known != std::end(kKnownPaths)) {
    for (const auto& base : bases) {
      for (auto relative : known->paths) {
        // Table entries with one path leave the second empty; joined to a base, it would test the
        // base folder itself.
        if (!relative.empty() && registry.is_file(join_path(base, relative))) return true;
      }
    }
  }
  if (lower == "slack" || lower == "discord") return find_versioned_app(registry, bases, name);
  return false;
}

std::vector<std::string> find_installed_apps(const std::vector<std::string>& names, desktop::Registry& registry,
                                             desktop::Windows& windows) {
  // Taken once and shared by all names, so that a long list does not enumerate the processes again
  // for each one.
  const auto running = running_names(windows.running_processes());
  const auto bases = base_folders(registry);
  std::vector<std::string> found;
  const std::size_t count = std::min(names.size(), kMaxAppNames);
  for (std::size_t i = 0; i < count; ++i) {
    if (is_app_installed(registry, running, bases, names[i])) found.push_back(names[i]);
  }
  return found;
}

}  // namespace win
