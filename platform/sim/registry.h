// A simulated registry and file system for the application locator: string values per hive and
// key, the folder variables, files and folders (names compare without regard to case, "\" and
// "/" are both separators), folders that cannot be listed, and a count of every call so tests
// can tell which sources were asked.
//
// Thread-safety: one lock guards the model; any thread may call.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop/registry.h"

namespace sim {

class Registry final : public desktop::Registry {
 public:
  // ---- test side --------------------------------------------------------------------------
  void set_string(desktop::Hive hive, std::u16string_view key, std::u16string_view name, std::u16string value);
  // A value of another type (a number): string reads of it fail.
  void set_other_value(desktop::Hive hive, std::u16string_view key, std::u16string_view name);
  void set_folder_variable(std::string_view name, std::string value);
  // Adds a file and all its parent folders.
  void add_file(std::string_view path);
  void add_folder(std::string_view path);
  void deny_listing(std::string_view path);
  // Calls by name: "string_value", "is_file", "list_folder".
  std::size_t calls(const std::string& call) const;
  // Keys asked for by string_value, as given (UTF-8).
  std::vector<std::string> keys_asked() const;

  // ---- the port -----------------------------------------------------------------------------
  std::optional<std::u16string> string_value(desktop::Hive hive, std::u16string_view key,
                                             std::u16string_view name) override;
  std::optional<std::string> folder_variable(std::string_view name) override;
  bool is_file(std::string_view path) override;
  std::optional<std::vector<std::string>> list_folder(std::string_view path) override;

 private:
  struct Value {
    bool is_string = true;
    std::u16string text;
  };
  mutable std::mutex mutex_;
  std::map<std::pair<int, std::string>, Value> values_;  // (hive, folded key + NUL + folded name)
  std::map<std::string, std::string> variables_;
  std::set<std::string> files_;    // folded paths
  std::set<std::string> folders_;  // folded paths
  std::map<std::string, std::vector<std::string>> children_;  // folded folder -> names, in creation order
  std::set<std::string> unlistable_;
  std::map<std::string, std::size_t> calls_;
  std::vector<std::string> keys_asked_;
};

}  // namespace sim
