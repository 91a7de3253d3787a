/*
 * Keeps registry values, folder variables and a tree of files and folders in memory, so that
 * lookups can be scripted and counted. Setters and queries fold paths and registry names the same
 * way, which is what makes them meet in the maps regardless of case or separator style. Names
 * listed for a folder keep the spelling they were added with. Public methods take the one
 * non-recursive lock, so one that calls another must do so before locking.
 */
#include "platform/sim/registry.h"

#include "platform/text/unicode.h"

namespace sim {
namespace {

// One spelling per path: "/" becomes "\", repeated and trailing separators go, case is folded.
std::string fold_path(std::string_view path) {
  // For example "C:/Apps//Chat.exe/" becomes "c:\apps\chat.exe". A lone "\" is kept rather than
  // trimmed to nothing.
  std::string out;
  for (char c : path) {
    if (c == '/') c = '\\';
    if (c == '\\' && !out.empty() && out.back() == '\\') continue;
    out.push_back(c);
  }
  while (out.size() > 1 && out.back() == '\\') out.pop_back();
  return text::to_lower(out);
}

// Splits at the last separator and keeps the case, since the name is later shown by list_folder:
// "C:/Apps/Chat.exe" gives "C:\Apps" and "Chat.exe". A path without a separator has an empty
// parent.
std::pair<std::string, std::string> split_parent(std::string_view path) {
  std::string normal;
  for (char c : path) normal.push_back(c == '/' ? '\\' : c);
  while (normal.size() > 1 && normal.back() == '\\') normal.pop_back();
  const std::size_t at = normal.rfind('\\');
  if (at == std::string::npos) return {"", normal};
  return {normal.substr(0, at), normal.substr(at + 1)};
}

std::string value_key(std::u16string_view key, std::u16string_view name) {
  // The NUL keeps key and name apart: without it key "a" with name "bc" would equal key "ab" with
  // name "c".
  return fold_path(text::to_utf8(key)) + '\0' + text::to_lower(text::to_utf8(name));
}

}  // namespace

void Registry::set_string(desktop::Hive hive, std::u16string_view key, std::u16string_view name, std::u16string value) {
  std::lock_guard lock(mutex_);
  values_[{static_cast<int>(hive), value_key(key, name)}] = {true, std::move(value)};
}

void Registry::set_other_value(desktop::Hive hive, std::u16string_view key, std::u16string_view name) {
  std::lock_guard lock(mutex_);
  values_[{static_cast<int>(hive), value_key(key, name)}] = {false, {}};
}

void Registry::set_folder_variable(std::string_view name, std::string value) {
  std::lock_guard lock(mutex_);
  // Variable names are matched exactly; unlike paths they are not folded.
  variables_[std::string(name)] = std::move(value);
}

void Registry::add_folder(std::string_view path) {
  std::lock_guard lock(mutex_);
  std::string current(path);
  for (;;) {
    const std::string folded = fold_path(current);
    // A known folder already has its ancestors registered, so the climb can stop there. This also
    // keeps a folder added twice from being listed twice in its parent.
    if (folded.empty() || folders_.count(folded)) return;
    folders_.insert(folded);
    auto [parent, name] = split_parent(current);
    if (parent.empty()) return;
    children_[fold_path(parent)].push_back(name);
    current = parent;
  }
}

void Registry::add_file(std::string_view path) {
  auto [parent, name] = split_parent(path);
  // Called before the lock is taken, because add_folder locks the same mutex itself and would
  // deadlock.
  add_folder(parent);
  std::lock_guard lock(mutex_);
  if (files_.insert(fold_path(path)).second) children_[fold_path(parent)].push_back(name);
}

void Registry::deny_listing(std::string_view path) {
  std::lock_guard lock(mutex_);
  // Only listing is affected; is_file still finds files inside.
  unlistable_.insert(fold_path(path));
}

std::size_t Registry::calls(const std::string& call) const {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(call);
  return it == calls_.end() ? 0 : it->second;
}

std::vector<std::string> Registry::keys_asked() const {
  std::lock_guard lock(mutex_);
  return keys_asked_;
}

std::optional<std::u16string> Registry::string_value(desktop::Hive hive, std::u16string_view key,
                                                     std::u16string_view name) {
  std::lock_guard lock(mutex_);
  ++calls_["string_value"];
  // Recorded before the lookup, so keys that turn out to be missing are logged too.
  keys_asked_.push_back(text::to_utf8(key));
  auto it = values_.find({static_cast<int>(hive), value_key(key, name)});
  if (it == values_.end() || !it->second.is_string) return std::nullopt;
  return it->second.text;
}

std::optional<std::string> Registry::folder_variable(std::string_view name) {
  std::lock_guard lock(mutex_);
  auto it = variables_.find(std::string(name));
  if (it == variables_.end()) return std::nullopt;
  return it->second;
}

bool Registry::is_file(std::string_view path) {
  std::lock_guard lock(mutex_);
  ++calls_["is_file"];
  return files_.count(fold_path(path)) > 0;
}

std::optional<std::vector<std::string>> Registry::list_folder(std::string_view path) {
  std::lock_guard lock(mutex_);
  ++calls_["list_folder"];
  const std::string folded = fold_path(path);
  // An unknown or denied folder gives nullopt, while a known folder without entries gives an empty
  // list.
  if (!folders_.count(folded) || unlistable_.count(folded)) return std::nullopt;
  auto it = children_.find(folded);
  if (it == children_.end()) return std::vector<std::string>{};
  return it->second;
}

}  // namespace sim
