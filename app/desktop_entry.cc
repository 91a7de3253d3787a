/*
 * Registers the program as the handler of a link scheme on a freedesktop system, and takes the
 * registration back. Installing writes an icon, a desktop entry and a line in mimeapps.list;
 * removing undoes the line first and then deletes the files. The list belongs to the user, so it
 * is edited as text: split into lines, the one relevant line located and rebuilt, and the rest
 * joined again. The editing functions work on strings alone, while refresh_file() and
 * remove_file() do the disk work and can be repeated without harm.
 */
#include "app/desktop_entry.h"

#include <stb_image_write.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "platform/sys/files.h"
#include "platform/text/unicode.h"

namespace app {
namespace {

constexpr std::string_view kDefaultGroup = "[Default Applications]";

// The string escapes of a desktop entry value. Control characters never get this far.
std::string escape_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    // This is the second of two layers for Exec. quote_exec_argument() turns /opt/a$b into
    // "/opt/a\$b" with its quotes, and doubling the backslash here gives "/opt/a\\$b" in the file;
    // a reader undoes the layers in reverse.
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

bool has_control_character(std::string_view text) {
  return std::ranges::any_of(text, [](char c) {
    // Without the cast, bytes of 0x80 and above are negative where char is signed, and every
    // non-ASCII path would count as having control characters.
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

// A carriage return is cut only at the end, so headers and keys of a file with CRLF endings still
// match. The result is a view into the argument and must not outlive it.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// A mimeapps.list as lines; `ends_with_newline` keeps the last line's ending as it was.
struct Lines {
  std::vector<std::string> lines;
  bool ends_with_newline = true;

  // Splitting "a\nb" gives two lines and ends_with_newline false, and join() returns the same
  // text. An empty text and a lone newline both give no lines.
  static Lines split(std::string_view text) {
    Lines out;
    out.ends_with_newline = text.empty() || text.ends_with('\n');
    if (text.ends_with('\n')) text.remove_suffix(1);
    if (text.empty() && out.ends_with_newline) return out;
    std::size_t start = 0;
    while (true) {
      auto end = text.find('\n', start);
      // On the last line end is npos; the count is then larger than what is left, and substr stops
      // at the end of the text.
      out.lines.emplace_back(text.substr(start, end - start));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    return out;
  }

  std::string join() const {
    std::string out;
    for (const auto& line : lines) out += line + '\n';
    // The loop ends every line with a newline, so the last one is taken off again when the file
    // had none.
    if (!ends_with_newline && !out.empty()) out.pop_back();
    return out;
  }
};

bool is_group_header(std::string_view line) { return trim(line).starts_with('['); }

// Index of the line `mime=...` inside the [Default Applications] group, and the group's range.
struct Located {
  std::optional<std::size_t> group;  // the header line
  // Meaningful only when group is set; it stays 0 otherwise.
  std::size_t group_end = 0;         // one past the group's last line
  std::optional<std::size_t> key;
};

// Only the first [Default Applications] group is searched, and key can be set only together with
// group.
Located locate(const Lines& file, std::string_view mime) {
  Located at;
  for (std::size_t i = 0; i < file.lines.size(); ++i) {
    if (trim(file.lines[i]) == kDefaultGroup) {
      at.group = i;
      break;
    }
  }
  if (!at.group) return at;
  std::size_t i = *at.group + 1;
  // The loop runs on after a match because group_end is needed too. The first matching line wins;
  // later duplicates of the key are left alone.
  for (; i < file.lines.size() && !is_group_header(file.lines[i]); ++i) {
    std::string_view line = file.lines[i];
    auto equals = line.find('=');
    if (!at.key && equals != std::string_view::npos && !trim(line).starts_with('#') &&
        trim(line.substr(0, equals)) == mime) {
      at.key = i;
    }
  }
  at.group_end = i;
  return at;
}

// The desktop files of a value "a.desktop;b.desktop;", without `drop`.
std::vector<std::string> handlers_without(std::string_view line, std::string_view drop) {
  // The line must contain '=', which holds for any line that locate() reports as key.
  std::string_view value = trim(line.substr(line.find('=') + 1));
  std::vector<std::string> out;
  while (!value.empty()) {
    auto semicolon = value.find(';');
    std::string_view item = trim(value.substr(0, semicolon));
    // Empty items vanish and a missing last semicolon is accepted: "a.desktop;;b.desktop" without
    // a.desktop gives just b.desktop. Every occurrence of the dropped name goes, not only the
    // first.
    if (!item.empty() && item != drop) out.emplace_back(item);
    if (semicolon == std::string_view::npos) break;
    value.remove_prefix(semicolon + 1);
  }
  return out;
}

// Each handler is followed by a semicolon, the last one too, so a rebuilt line may differ from the
// user's spelling even when the handlers are the same.
std::string handler_line(std::string_view mime, const std::vector<std::string>& handlers) {
  std::string line = std::string(mime) + "=";
  for (const auto& handler : handlers) line += handler + ";";
  return line;
}

std::string png_bytes(const DesktopEntry& entry) {
  std::string out;
  // The library takes a plain function pointer, so the lambda captures nothing and gets the output
  // string through context. It appends because the data may come in several pieces.
  auto append = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
  };
  // Four channels of one byte each make a row icon_size * 4 bytes long. The caller must have
  // checked the buffer's size, as the encoder trusts these numbers.
  if (!stbi_write_png_to_func(append, &out, entry.icon_size, entry.icon_size, 4, entry.icon_rgba.data(),
                              entry.icon_size * 4)) {
    return {};
  }
  return out;
}

// A file's text, empty when it does not exist. One that exists but cannot be read (a link
// among them) is an error: it may hold the user's settings, and writing over it would lose them.
std::expected<std::string, std::string> read_text(const std::filesystem::path& path) {
  auto current = sys::read_file(path);
  if (current) return std::move(*current);
  if (current.error().not_found()) return std::string();
  return std::unexpected(fmt::format("cannot read {}, so it was left unchanged: {}", path.string(), current.error().reason));
}

// Writes `bytes` unless the file holds them already.
std::expected<void, std::string> refresh_file(const std::filesystem::path& path, std::string_view bytes) {
  auto current = sys::read_file(path);
  // Equal content is not written again, so a repeated install leaves the file and its modification
  // time alone.
  if (current && *current == bytes) return {};
  // Only a missing file may be created; any other read error stops here, before something
  // unreadable is replaced.
  if (!current && !current.error().not_found()) {
    return std::unexpected(fmt::format("cannot read {}, so it was left unchanged: {}", path.string(), current.error().reason));
  }
  if (auto made = sys::create_folders(path.parent_path()); !made) return std::unexpected(made.error().reason);
  if (auto written = sys::write_file_atomic(path, bytes); !written) return std::unexpected(written.error().reason);
  return {};
}

std::expected<void, std::string> remove_file(const std::filesystem::path& path) {
  std::error_code ec;
  // Removing a file that does not exist sets no error, so a second removal succeeds.
  std::filesystem::remove(path, ec);
  if (ec) return std::unexpected(fmt::format("cannot remove {}: {}", path.string(), ec.message()));
  return {};
}

// The same string goes into the entry's MimeType and the key in mimeapps.list; the two must match
// for the association to work.
std::string mime_type(const DesktopEntry& entry) { return "x-scheme-handler/" + entry.scheme; }
std::string desktop_file_name(std::string_view id) { return std::string(id) + ".desktop"; }

}  // namespace

std::expected<DesktopFolders, std::string> desktop_folders(sys::Env& env) {
  auto data = sys::data_root(env);
  auto config = sys::config_root(env);
  if (!data || !config) return std::unexpected(std::string("neither XDG_DATA_HOME/XDG_CONFIG_HOME nor HOME names a folder"));
  return DesktopFolders{*data, *config};
}

std::string quote_exec_argument(std::string_view arg) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  // An empty argument needs quotes, or it would disappear from the command line.
  const bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  for (char c : arg) {
    // Percent signs start field codes in Exec, so they are doubled whether or not the argument is
    // quoted: "/opt/50% off/app" becomes "/opt/50%% off/app", quoted because of the blank.
    if (c == '%') {
      out += "%%";
      continue;
    }
    // These four keep a special meaning inside double quotes; for the other reserved characters
    // the quotes are enough.
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

std::expected<std::string, std::string> desktop_entry_text(const DesktopEntry& entry) {
  const std::string exe = entry.executable.string();
  // A newline in the path would end the Exec line and let the rest be read as another key, so such
  // a path is refused instead of escaped.
  if (!entry.executable.is_absolute() || !text::is_valid_utf8(exe) || has_control_character(exe)) {
    return std::unexpected(fmt::format("the program's path cannot go into a desktop entry: {}", exe));
  }
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.4\n";
  text += "Name=" + entry.name + "\n";
  text += "Comment=" + entry.comment + "\n";
  // The icon is named by id, which matches the file name icon_path() gives it. Without pixels
  // nothing is installed under that name, so the key is left out.
  if (!entry.icon_rgba.empty()) text += "Icon=" + entry.id + "\n";
  // The link is one argument however it is made (%u); the program's path is quoted only when it
  // must be, since simple openers split Exec on blanks and do not read quotes.
  text += "Exec=" + escape_value(quote_exec_argument(exe)) + " %u\n";
  text += "Terminal=false\n";
  text += "StartupNotify=false\n";
  text += "Categories=Utility;\n";
  text += "MimeType=" + mime_type(entry) + ";\n";
  return text;
}

std::string with_default_handler(std::string_view mimeapps, std::string_view mime, std::string_view desktop_file) {
  Lines file = Lines::split(mimeapps);
  Located at = locate(file, mime);
  if (at.key) {
    // Taking our file out before putting it first moves it without a duplicate:
    // "b.desktop;ours.desktop;" becomes "ours.desktop;b.desktop;", and the user's other handlers
    // keep their order.
    auto handlers = handlers_without(file.lines[*at.key], desktop_file);
    handlers.insert(handlers.begin(), std::string(desktop_file));
    std::string line = handler_line(mime, handlers);
    if (line == file.lines[*at.key]) return std::string(mimeapps);
    file.lines[*at.key] = std::move(line);
  } else if (at.group) {
    // After the group's last line that is not blank.
    std::size_t after = at.group_end;
    while (after > *at.group + 1 && trim(file.lines[after - 1]).empty()) --after;
    // With the header at index 0, one key at 1 and a blank line at 2, group_end is 3 and the new
    // line goes in at 2, so the blank still separates the groups. In an empty group it lands right
    // under the header.
    file.lines.insert(file.lines.begin() + static_cast<std::ptrdiff_t>(after),
                      handler_line(mime, {std::string(desktop_file)}));
  } else {
    // A blank line sets the new group off from existing text, unless the file already ends with
    // one.
    if (!file.lines.empty() && !trim(file.lines.back()).empty()) file.lines.emplace_back();
    file.lines.emplace_back(kDefaultGroup);
    file.lines.push_back(handler_line(mime, {std::string(desktop_file)}));
    file.ends_with_newline = true;
  }
  return file.join();
}

std::string without_default_handler(std::string_view mimeapps, std::string_view mime, std::string_view desktop_file) {
  Lines file = Lines::split(mimeapps);
  Located at = locate(file, mime);
  if (!at.key) return std::string(mimeapps);
  auto handlers = handlers_without(file.lines[*at.key], desktop_file);
  // A line without our file comes back byte for byte, not rebuilt in handler_line()'s spelling.
  if (handlers == handlers_without(file.lines[*at.key], "")) return std::string(mimeapps);  // not ours
  // With no handler left, the whole line goes instead of staying as a key without a value. The
  // group header stays, even over an empty group.
  if (handlers.empty()) {
    file.lines.erase(file.lines.begin() + static_cast<std::ptrdiff_t>(*at.key));
  } else {
    file.lines[*at.key] = handler_line(mime, handlers);
  }
  return file.join();
}

std::filesystem::path desktop_entry_path(const DesktopFolders& folders, std::string_view id) {
  return folders.data / "applications" / desktop_file_name(id);
}

std::filesystem::path icon_path(const DesktopFolders& folders, std::string_view id, int size) {
  // The size names the folder: 128 gives icons/hicolor/128x128/apps.
  return folders.data / "icons" / "hicolor" / fmt::format("{0}x{0}", size) / "apps" / (std::string(id) + ".png");
}

std::filesystem::path mimeapps_path(const DesktopFolders& folders) { return folders.config / "mimeapps.list"; }

// The text is validated before anything is written, and mimeapps.list comes last so that it never
// points at an entry that failed to install. A failure part way leaves the earlier files in place;
// the next run finds them unchanged and goes on.
std::expected<void, std::string> install_desktop_entry(const DesktopFolders& folders, const DesktopEntry& entry) {
  auto text = desktop_entry_text(entry);
  if (!text) return std::unexpected(text.error());
  if (!entry.icon_rgba.empty()) {
    // The sides are widened before multiplying, so a large size cannot overflow int. A 2 by 2 icon
    // needs exactly 16 bytes.
    if (entry.icon_size <= 0 || entry.icon_rgba.size() != static_cast<std::size_t>(entry.icon_size) * static_cast<std::size_t>(entry.icon_size) * 4) {
      return std::unexpected(std::string("the icon's pixels do not match its size"));
    }
    std::string png = png_bytes(entry);
    if (png.empty()) return std::unexpected(std::string("cannot encode the icon as PNG"));
    if (auto written = refresh_file(icon_path(folders, entry.id, entry.icon_size), png); !written) return written;
  }
  if (auto written = refresh_file(desktop_entry_path(folders, entry.id), *text); !written) return written;

  auto current = read_text(mimeapps_path(folders));
  if (!current) return std::unexpected(current.error());
  return refresh_file(mimeapps_path(folders),
                      with_default_handler(*current, mime_type(entry), desktop_file_name(entry.id)));
}

// Uses only the entry's id, scheme and icon_size. The association goes first, so a list that
// cannot be read or written stops the removal while the desktop entry it may name still exists.
std::expected<void, std::string> remove_desktop_entry(const DesktopFolders& folders, const DesktopEntry& entry) {
  auto current = read_text(mimeapps_path(folders));
  if (!current) return std::unexpected(current.error());
  auto edited = without_default_handler(*current, mime_type(entry), desktop_file_name(entry.id));
  // A missing list reads as empty text; without this check refresh_file() would create an empty
  // file during removal.
  if (edited != *current) {
    if (auto written = refresh_file(mimeapps_path(folders), edited); !written) return written;
  }
  if (auto removed = remove_file(desktop_entry_path(folders, entry.id)); !removed) return removed;
  if (entry.icon_size > 0) return remove_file(icon_path(folders, entry.id, entry.icon_size));
  return {};
}

}  // namespace app
