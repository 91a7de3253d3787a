/*
 * Turns the program's path into a quoted command with a flag, stores it as the start-at-login
 * entry and reports whether the stored entry matches. Commands cross the store interface as
 * UTF-16LE bytes, so the desktop-file store translates them to and from entry text while the
 * in-memory store keeps them as they are. Enabling opens the key before writing, and each change
 * is read back before it counts as done. The interactive command records the user's choice after
 * that check. The store in use is a process-wide pointer with no lock of its own; the two stores
 * lock their own state.
 */
#include "setup/autostart.h"

#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "core/settings.h"
#include "platform/sys/env.h"
#include "platform/sys/files.h"
#include "platform/sys/system.h"
#include "platform/text/unicode.h"

namespace setup {
namespace {

// The leading blank is part of the constant, so a suffix match also proves that the flag is a
// separate word. Code that compares a bare argument has to put the blank back first.
constexpr std::string_view kAutostartFlag = " --autostart";
// Windows' limit for a command started from the Run key, counted here in Unicode characters.
constexpr std::size_t kMaxCommandChars = 260;
// The limit is inclusive: 65536 bytes are still decoded.
constexpr std::size_t kMaxValueBytes = 65536;
constexpr std::string_view kEntryFile = "ru.vantorelie.app.desktop";
constexpr std::string_view kProductName = "Vuvodidizo";

// What the registry answers for a value that is not a string, as the system describes it.
constexpr std::string_view kUnsupportedType = "Данные этого типа не поддерживаются. (0x8007065E)";
constexpr std::uint32_t kErrorFileNotFound = 2;

// The pointer sits in a function-local static, so it is ready at first use whatever the
// initialization order. Returning a reference lets the getter and the setter share it.
AutostartStore*& chosen_store() {
  static AutostartStore* store = nullptr;
  return store;
}

// The stored REG_SZ as UTF-8 with trailing NULs dropped; nothing when it is malformed.
std::optional<std::string> decode_reg_sz(const std::string& bytes) {
  // An odd size would leave half a UTF-16 unit, and the loop below reads bytes in pairs. Empty
  // input passes and decodes to an empty text.
  if (bytes.size() % 2 != 0 || bytes.size() > kMaxValueBytes) return std::nullopt;
  std::u16string units;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    // The low byte comes first. The casts to an unsigned byte stop values from 0x80 up from being
    // sign-extended into the other half: 0x3F, 0x04 must give 0x043F.
    units.push_back(char16_t(std::uint8_t(bytes[i]) | (std::uint8_t(bytes[i + 1]) << 8)));
  }
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  // The strict conversion turns an unpaired surrogate into a failure, so the caller reports a
  // malformed entry instead of comparing altered text.
  return text::to_utf8_strict(units);
}

// Windows compares these paths folding only A to Z; every other character must match exactly.
std::string ascii_lower(std::string_view text) {
  // Working on bytes is fine for UTF-8, since every byte of a non-ASCII character is 0x80 or
  // higher and cannot fall between A and Z.
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

// The flag must match exactly, letter case included; folding applies to the rest, quotes and path.
// Text after the flag, as in "... --autostart --x", fails the suffix test.
bool same_entry(std::string_view stored, std::string_view expected) {
  if (!stored.ends_with(kAutostartFlag) || !expected.ends_with(kAutostartFlag)) return false;
  stored.remove_suffix(kAutostartFlag.size());
  expected.remove_suffix(kAutostartFlag.size());
  return ascii_lower(stored) == ascii_lower(expected);
}

// ── Desktop entry text ─────────────────────────────────────────────────────────────────────

// The escapes of a desktop entry string value.
std::string escape_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    // Line breaks need no case here because xdg_autostart_entry refuses paths that contain them.
    // The input has already been through quote_exec, so one backslash of the path arrives as two
    // and leaves as four.
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

std::string unescape_value(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it stands.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    char next = value[++i];
    switch (next) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      // An unknown escape keeps its backslash, so a sequence such as \$ reaches split_exec whole
      // and is resolved there as a quoting escape.
      default: out += '\\'; out += next;
    }
  }
  return out;
}

// A quoted Exec argument: inside the quotes ", `, $ and \ take a backslash; "%" is doubled so
// that it is never read as a field code.
std::string quote_exec(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
    if (c == '%') out += '%';
  }
  return out + "\"";
}

// The arguments of an Exec line (after the value escapes), by the Desktop Entry quoting rules.
std::vector<std::string> split_exec(std::string_view line) {
  std::vector<std::string> args;
  std::string current;
  // Tracked apart from the text of the argument, so that an empty quoted argument "" still counts
  // as one.
  bool in_arg = false;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      // Inside quotes a backslash makes the next character literal, whichever it is. Outside
      // quotes it is an ordinary character.
      if (c == '\\' && i + 1 < line.size()) {
        current += line[++i];
      } else if (c == '"') {
        // The closing quote does not end the argument; a blank or the end of the line does. Thus
        // "/a"b is the single argument /ab.
        quoted = false;
      } else if (c == '%' && i + 1 < line.size() && line[i + 1] == '%') {
        current += '%';
        ++i;
      } else {
        current += c;
      }
      continue;
    }
    if (c == ' ' || c == '\t') {
      // The exchange hands over the finished argument and leaves an empty one for the next. In a
      // run of blanks in_arg is already false, so no empty arguments appear.
      if (in_arg) args.push_back(std::exchange(current, {}));
      in_arg = false;
      continue;
    }
    in_arg = true;
    if (c == '"') {
      quoted = true;
    } else if (c == '%' && i + 1 < line.size() && line[i + 1] == '%') {
      current += '%';
      ++i;
    } else {
      current += c;
    }
  }
  // The last argument has no blank after it. An unclosed quote ends here too, and its text is
  // kept.
  if (in_arg) args.push_back(current);
  return args;
}

}  // namespace

void to_json(shell::Json& j, const AutostartState& s) {
  j = shell::Json{{"supported", s.supported}, {"enabled", s.enabled}};
}

// ── In-memory Run key ───────────────────────────────────────────────────────────────────────

std::expected<std::optional<std::string>, std::string> MemoryAutostartStore::read() {
  std::lock_guard lock(mutex_);
  // Absence is tested before the type, so a deleted value reads as missing even if it was of
  // another type. A value exists only while the key does, since write needs the key and
  // put_other_type creates it.
  if (!key_ || !value_) return std::optional<std::string>();
  if (!string_type_) return std::unexpected(std::string(kUnsupportedType));
  return value_;
}
std::expected<void, std::string> MemoryAutostartStore::open_key() {
  std::lock_guard lock(mutex_);
  key_ = true;
  return {};
}
std::expected<void, std::string> MemoryAutostartStore::write(const std::string& bytes) {
  std::lock_guard lock(mutex_);
  if (!key_) return std::unexpected(std::to_string(kErrorFileNotFound));
  // Reports success with the old value and type untouched, which is what the read-back in
  // write_autostart_for has to notice.
  if (drop_writes_) return {};
  value_ = bytes;
  // Overwriting makes the value a string again, so a value left by put_other_type becomes
  // readable.
  string_type_ = true;
  return {};
}
std::expected<void, std::string> MemoryAutostartStore::remove() {
  std::lock_guard lock(mutex_);
  if (drop_writes_) return {};
  // The key stays. string_type_ may be stale afterwards, but read looks at the value first and
  // write sets the type anew.
  value_.reset();
  return {};
}
void MemoryAutostartStore::put_other_type(const std::string& bytes) {
  std::lock_guard lock(mutex_);
  // Creates the key itself and ignores drop_writes_, so a test can call it on a fresh store.
  key_ = true;
  value_ = bytes;
  string_type_ = false;
}
void MemoryAutostartStore::drop_writes(bool drop) {
  std::lock_guard lock(mutex_);
  drop_writes_ = drop;
}
bool MemoryAutostartStore::key_exists() {
  std::lock_guard lock(mutex_);
  return key_;
}

// ── XDG autostart entry ─────────────────────────────────────────────────────────────────────

std::optional<std::filesystem::path> xdg_autostart_file(std::optional<std::filesystem::path> config_root) {
  // The missing root is passed on as a missing file, which makes each call of XdgAutostartStore
  // fail with a message.
  if (!config_root) return std::nullopt;
  return *config_root / "autostart" / kEntryFile;
}

std::optional<std::string> xdg_autostart_entry(const std::string& command) {
  // The minimum of 14 bytes is two quotes plus the 12 of the flag, so the opening and the closing
  // quote cannot be the same character.
  if (command.size() < 2 + kAutostartFlag.size() || command.front() != '"' || !command.ends_with(kAutostartFlag)) {
    return std::nullopt;
  }
  std::string_view path(command);
  path.remove_suffix(kAutostartFlag.size());
  if (path.size() < 2 || path.back() != '"') return std::nullopt;
  path = path.substr(1, path.size() - 2);
  // A line break in the path would start a new key in the entry, and an inner quote would blur
  // where the path ends. The explicit length 4 keeps the NUL in the search set.
  if (path.find_first_of(std::string_view("\"\r\n\0", 4)) != std::string_view::npos) return std::nullopt;
  std::string text = "[Desktop Entry]\nType=Application\n";
  text += "Name=" + std::string(kProductName) + "\n";
  // Quoting comes first and value escaping second; xdg_autostart_command undoes them in the
  // reverse order. "$" turns into \$ and then \\$. The flag stays outside the quotes so that it is
  // read as a second argument.
  text += "Exec=" + escape_value(quote_exec(path) + std::string(kAutostartFlag)) + "\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

std::optional<std::string> xdg_autostart_command(const std::string& entry) {
  std::istringstream lines(entry);
  std::string line;
  std::optional<std::string> exec;
  bool in_main_group = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("[")) {
      // Any other group header switches this off again, so keys of further groups, such as desktop
      // actions, are not taken for the main ones.
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    // Ends the search at once, whether the line stands before or after Exec.
    if (line == "Hidden=true") return std::nullopt;
    // A later Exec line in the group replaces an earlier one.
    if (line.starts_with("Exec=")) exec = unescape_value(std::string_view(line).substr(5));
  }
  if (!exec) return std::nullopt;
  auto args = split_exec(*exec);
  // Rebuilds the quoted form whatever quoting the file used, so Exec=/usr/bin/app --autostart
  // still compares equal to the expected command.
  if (args.size() == 2 && " " + args[1] == kAutostartFlag) return "\"" + args[0] + "\"" + std::string(kAutostartFlag);
  std::string joined;
  // Other argument counts lose their quotes here: "/a" --x --autostart becomes /a --x --autostart,
  // which same_entry does not match with a quoted path.
  for (const auto& arg : args) joined += (joined.empty() ? "" : " ") + arg;
  return joined;
}

XdgAutostartStore::XdgAutostartStore(std::optional<std::filesystem::path> file) : file_(std::move(file)) {}

namespace {
const std::string kNoConfigFolder = "Не найдена папка настроек пользователя";
}

std::expected<std::optional<std::string>, std::string> XdgAutostartStore::read() {
  std::lock_guard lock(mutex_);
  if (!file_) return std::unexpected(kNoConfigFolder);
  auto text = sys::read_file(*file_);
  if (!text) {
    // A missing file means autostart is off; other read failures must stay errors.
    if (text.error().not_found()) return std::optional<std::string>();
    return std::unexpected(text.error().reason);
  }
  auto command = xdg_autostart_command(*text);
  // A hidden entry, or one without Exec, also reads as no value, so it shows as disabled.
  if (!command) return std::optional<std::string>();
  return std::optional<std::string>(reg_sz(*command));
}

std::expected<void, std::string> XdgAutostartStore::open_key() {
  std::lock_guard lock(mutex_);
  if (!file_) return std::unexpected(kNoConfigFolder);
  // Makes the "autostart" folder, which plays the key; the file itself appears in write.
  auto made = sys::create_folders(file_->parent_path());
  if (!made) return std::unexpected(made.error().reason);
  return {};
}

std::expected<void, std::string> XdgAutostartStore::write(const std::string& bytes) {
  std::lock_guard lock(mutex_);
  if (!file_) return std::unexpected(kNoConfigFolder);
  // The bytes are decoded and the whole entry is built before the file is touched, so a malformed
  // command leaves an existing entry as it was.
  auto command = decode_reg_sz(bytes);
  auto entry = command ? xdg_autostart_entry(*command) : std::nullopt;
  if (!entry) return std::unexpected(std::string("Недопустимая команда автозапуска"));
  auto written = sys::write_file_atomic(*file_, *entry);
  if (!written) return std::unexpected(written.error().reason);
  return {};
}

std::expected<void, std::string> XdgAutostartStore::remove() {
  std::lock_guard lock(mutex_);
  if (!file_) return std::unexpected(kNoConfigFolder);
  // Only the file goes; the folder may hold entries of other programs.
  auto removed = sys::remove_file(*file_);
  if (!removed) return std::unexpected(removed.error().reason);
  return {};
}

// ── The commands ────────────────────────────────────────────────────────────────────────────

AutostartStore& autostart_store() {
  // The fallback lasts as long as the process and keeps its value while another store is chosen.
  static MemoryAutostartStore memory;
  AutostartStore* chosen = chosen_store();
  return chosen ? *chosen : memory;
}

// The pointer is not owned: the store must outlive its use here, or be replaced before it is
// destroyed.
void set_autostart_store(AutostartStore* store) { chosen_store() = store; }

std::string reg_sz(const std::string& utf8) {
  std::string bytes;
  // Appending the NUL before the loop encodes the terminator like any other unit: "a" becomes 61
  // 00 00 00.
  for (char16_t unit : text::to_utf16(utf8) + u'\0') {
    bytes.push_back(char(unit & 0xff));
    bytes.push_back(char(unit >> 8));
  }
  return bytes;
}

std::expected<std::string, std::string> autostart_command(
    const std::expected<std::filesystem::path, std::string>& executable) {
  if (!executable) return std::unexpected(executable.error());
  std::string path = executable->string();
  if (!text::is_valid_utf8(path)) return std::unexpected(std::string("Не удалось прочитать путь приложения"));
  // A relative path would depend on the folder the session starts in, and a quote would end the
  // quoted path early. The length 4 keeps the leading NUL in the set.
  if (!executable->is_absolute() || path.find_first_of(std::string_view("\0\n\r\"", 4)) != std::string::npos) {
    return std::unexpected(std::string("Недопустимый путь приложения для автозапуска"));
  }
  std::string command = "\"" + path + "\"" + std::string(kAutostartFlag);
  // The limit covers the whole command. Quotes and flag take 14 characters, which leaves 246 for
  // the path.
  if (text::scalar_count(command) > kMaxCommandChars) {
    return std::unexpected(
        std::string(sys::windows_wording_or("Путь приложения слишком длинный для автозапуска Windows",
                                            "Путь приложения слишком длинный для автозапуска")));
  }
  return command;
}

std::expected<AutostartState, std::string> read_autostart_for(
    const std::expected<std::filesystem::path, std::string>& executable, AutostartStore& store) {
  auto command = autostart_command(executable);
  if (!command) return std::unexpected(command.error());
  auto stored = store.read();
  if (!stored) return std::unexpected("Не удалось прочитать автозапуск: " + stored.error());
  // No entry is a normal answer, "off", while undecodable bytes below are an error.
  if (!*stored) return AutostartState{true, false};
  auto text = decode_reg_sz(**stored);
  if (!text) return std::unexpected(std::string("Некорректная запись автозапуска"));
  // An entry for another path or with other arguments counts as disabled, not as a failure.
  return AutostartState{true, same_entry(*text, *command)};
}

std::expected<AutostartState, std::string> read_autostart() {
  return read_autostart_for(sys::executable_path(), autostart_store());
}

std::expected<AutostartState, std::string> write_autostart_for(
    const std::expected<std::filesystem::path, std::string>& executable, AutostartStore& store, bool enabled) {
  // Needed for disabling too, since the read-back compares with it. A refused path therefore
  // returns before the store is changed.
  auto command = autostart_command(executable);
  if (!command) return std::unexpected(command.error());
  if (enabled) {
    // Opening creates the key, so it is skipped when disabling; otherwise switching off would
    // leave an empty key or folder behind.
    if (auto key = store.open_key(); !key) {
      return std::unexpected("Не удалось открыть настройку автозапуска: " + key.error());
    }
  }
  auto changed = enabled ? store.write(reg_sz(*command)) : store.remove();
  if (!changed) return std::unexpected("Не удалось изменить автозапуск: " + changed.error());
  // A store may report success and keep nothing, so the answer comes from a fresh read, not from
  // the request.
  auto state = read_autostart_for(executable, store);
  if (!state) return std::unexpected(state.error());
  if (state->enabled != enabled) {
    return std::unexpected(std::string(sys::windows_wording_or("Windows не сохранила настройку автозапуска",
                                                               "Система не сохранила настройку автозапуска")));
  }
  return *state;
}

std::expected<std::string, std::string> set_autostart(shell::App& app, shell::Window& window, bool enabled) {
  if (window.label() != "setup") return std::unexpected(std::string("Настройка доступна только в окне настроек"));
  auto state = write_autostart_for(sys::executable_path(), autostart_store(), enabled);
  if (!state) return std::unexpected(state.error());
  // Reached only after the read-back agreed, so a failed attempt leaves the recorded choice alone.
  app::write_setting(app, "autostart_chosen", "1");
  return std::string(state->enabled ? "enabled" : "disabled");
}

std::string autostart_status() {
  auto state = read_autostart();
  // Every failure, from a refused path to a malformed entry, becomes this one word; callers that
  // need the reason use read_autostart.
  if (!state) return "unavailable";
  return state->enabled ? "enabled" : "disabled";
}

}  // namespace setup
