#include "setup/autostart.h"

#include <fmt/format.h>

#include "app/core/settings.h"
#include "platform/sys/env.h"
#include "platform/text/unicode.h"

namespace setup {
namespace {

constexpr std::string_view kAutostartFlag = " --autostart";
// The system's limit for a Run entry, in UTF-16 units.
constexpr std::size_t kMaxEntryUnits = 260;
constexpr std::size_t kMaxValueBytes = 65536;

AutostartStore*& chosen_store() {
  static AutostartStore* store = nullptr;
  return store;
}

std::expected<std::string, std::string> expected_entry(
    const std::expected<std::filesystem::path, std::string>& executable) {
  if (!executable) return std::unexpected(executable.error());
  std::string path = executable->string();
  if (!text::is_valid_utf8(path)) return std::unexpected(std::string("Не удалось прочитать путь приложения"));
  if (path.find_first_of(std::string_view("\0\n\r\"", 4)) != std::string::npos) {
    return std::unexpected(std::string("Недопустимый путь приложения для автозапуска"));
  }
  std::string entry = "\"" + path + "\"" + std::string(kAutostartFlag);
  if (text::utf16_length(entry) > kMaxEntryUnits) {
    return std::unexpected(std::string("Путь приложения слишком длинный для автозапуска Windows"));
  }
  return entry;
}

// The stored REG_SZ as UTF-8 with trailing NULs dropped; nothing when it is malformed.
std::optional<std::string> decode_reg_sz(const std::string& bytes) {
  if (bytes.size() % 2 != 0 || bytes.size() > kMaxValueBytes) return std::nullopt;
  std::u16string units;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    units.push_back(char16_t(std::uint8_t(bytes[i]) | (std::uint8_t(bytes[i + 1]) << 8)));
  }
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  return text::to_utf8_strict(units);
}

bool same_entry(std::string_view stored, std::string_view expected) {
  if (!stored.ends_with(kAutostartFlag) || !expected.ends_with(kAutostartFlag)) return false;
  stored.remove_suffix(kAutostartFlag.size());
  expected.remove_suffix(kAutostartFlag.size());
  return text::to_lower(stored) == text::to_lower(expected);
}

}  // namespace

void to_json(shell::Json& j, const AutostartState& s) {
  j = shell::Json{{"supported", s.supported}, {"enabled", s.enabled}};
}

std::expected<std::optional<std::string>, std::string> MemoryAutostartStore::read() {
  std::lock_guard lock(mutex_);
  return value_;
}
std::expected<void, std::string> MemoryAutostartStore::open_key() { return {}; }
std::expected<void, std::uint32_t> MemoryAutostartStore::write(const std::string& bytes) {
  std::lock_guard lock(mutex_);
  value_ = bytes;
  return {};
}
std::expected<void, std::uint32_t> MemoryAutostartStore::remove() {
  std::lock_guard lock(mutex_);
  value_.reset();
  return {};
}

AutostartStore& autostart_store() {
  static MemoryAutostartStore memory;
  AutostartStore* chosen = chosen_store();
  return chosen ? *chosen : memory;
}

void set_autostart_store(AutostartStore* store) { chosen_store() = store; }

std::string reg_sz(const std::string& utf8) {
  std::string bytes;
  for (char16_t unit : text::to_utf16(utf8) + u'\0') {
    bytes.push_back(char(unit & 0xff));
    bytes.push_back(char(unit >> 8));
  }
  return bytes;
}

std::expected<AutostartState, std::string> read_autostart_for(
    const std::expected<std::filesystem::path, std::string>& executable, AutostartStore& store) {
  auto entry = expected_entry(executable);
  if (!entry) return std::unexpected(entry.error());
  auto stored = store.read();
  if (!stored) return std::unexpected("Не удалось прочитать автозапуск: " + stored.error());
  if (!*stored) return AutostartState{true, false};
  auto text = decode_reg_sz(**stored);
  if (!text) return std::unexpected(std::string("Некорректная запись автозапуска"));
  return AutostartState{true, same_entry(*text, *entry)};
}

std::expected<AutostartState, std::string> read_autostart() {
  return read_autostart_for(sys::executable_path(), autostart_store());
}

std::expected<std::string, std::string> set_autostart(shell::App& app, shell::Window& window, bool enabled) {
  if (window.label() != "setup") return std::unexpected(std::string("Настройка доступна только в окне настроек"));
  auto executable = sys::executable_path();
  auto entry = expected_entry(executable);
  if (!entry) return std::unexpected(entry.error());
  AutostartStore& store = autostart_store();
  if (enabled) {
    if (auto key = store.open_key(); !key) {
      return std::unexpected("Не удалось открыть настройку автозапуска: " + key.error());
    }
  }
  auto changed = enabled ? store.write(reg_sz(*entry)) : store.remove();
  if (!changed) return std::unexpected(fmt::format("Не удалось изменить автозапуск: {}", changed.error()));
  auto state = read_autostart_for(executable, store);
  if (!state) return std::unexpected(state.error());
  app::write_setting(app, "autostart_chosen", "1");
  if (state->enabled != enabled) return std::unexpected(std::string("Windows не сохранила настройку автозапуска"));
  return std::string(state->enabled ? "enabled" : "disabled");
}

std::string autostart_status() {
  auto state = read_autostart();
  if (!state) return "unavailable";
  return state->enabled ? "enabled" : "disabled";
}

}  // namespace setup
