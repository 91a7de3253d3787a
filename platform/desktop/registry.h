// The registry and the file system as the program sees them when it looks for installed
// applications: string values under the current user's and the machine's keys, the folder
// variables of the environment (per-user and machine program folders, the system folder), and
// whether a file exists or what a folder holds.
//
// Paths are UTF-8 with "\" or "/" as separators, and file names compare without regard to case,
// as on the desktop's file system. Key paths compare without regard to case as well. Every call
// may fail the way the system call it stands for fails; failures are "nothing" or false.
//
// Thread-safety: any thread may call.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

enum class Hive { CurrentUser, LocalMachine };

class Registry {
 public:
  virtual ~Registry() = default;
  // A string (REG_SZ) value of a key; the empty name is the key's default value. Nothing when the
  // key or the value is missing or the value is not a string. The units are those stored, which
  // may include a terminating NUL or more.
  virtual std::optional<std::u16string> string_value(Hive hive, std::u16string_view key, std::u16string_view name) = 0;
  // One of the folder variables "LOCALAPPDATA", "APPDATA", "ProgramFiles", "ProgramFiles(x86)",
  // "SystemRoot"; nothing when unset.
  virtual std::optional<std::string> folder_variable(std::string_view name) = 0;
  // True when the path names an existing file (not a folder).
  virtual bool is_file(std::string_view path) = 0;
  // The names of a folder's entries in the order the file system lists them; nothing when the
  // folder cannot be listed.
  virtual std::optional<std::vector<std::string>> list_folder(std::string_view path) = 0;
};

}  // namespace desktop
