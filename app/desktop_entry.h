// The program's place in the user's Linux desktop: a desktop entry in the application menu that
// also handles "vantorelie:" links, its icon in the user's icon theme, and the entry made the
// default handler of the scheme in the user's mimeapps.list. Everything lives under the user's
// own data and configuration folders ($XDG_DATA_HOME, $XDG_CONFIG_HOME); nothing system-wide.
//
// On Windows the installer registers the scheme; here `Vantorelie --install-desktop-entry`
// does it for the executable it is run as, and `--remove-desktop-entry` undoes it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/env.h"

namespace app {

inline constexpr std::string_view kInstallDesktopEntryArg = "--install-desktop-entry";
inline constexpr std::string_view kRemoveDesktopEntryArg = "--remove-desktop-entry";

struct DesktopEntry {
  std::string id;       // reverse-domain identifier: names the entry file and the icon
  std::string name;     // shown in the application menu
  std::string comment;  // its tooltip
  std::string scheme;   // the URL scheme the entry handles
  std::filesystem::path executable;  // absolute
  std::vector<std::uint8_t> icon_rgba;  // square, rows top to bottom, 4 bytes per pixel; empty: no icon
  int icon_size = 0;
};

struct DesktopFolders {
  std::filesystem::path data;    // $XDG_DATA_HOME, else ~/.local/share
  std::filesystem::path config;  // $XDG_CONFIG_HOME, else ~/.config
};

std::expected<DesktopFolders, std::string> desktop_folders(sys::Env& env = sys::process_env());

// One argument of an Exec line, quoted only where the Desktop Entry rules require it (a reserved
// character inside), with "%" doubled. The result still needs the string escapes of a value.
std::string quote_exec_argument(std::string_view arg);

// The text of the desktop entry file. Fails when the executable's path cannot be written into
// one (not UTF-8, or a control character).
std::expected<std::string, std::string> desktop_entry_text(const DesktopEntry& entry);

// mimeapps.list edits, made as `xdg-mime default` makes them: the [Default Applications] line of
// `mime` names `desktop_file` first (other handlers listed there stay behind it); removal takes
// `desktop_file` off that line, and the line when nothing is left. Every other line is kept as
// it was. Unchanged input comes back unchanged.
std::string with_default_handler(std::string_view mimeapps, std::string_view mime, std::string_view desktop_file);
std::string without_default_handler(std::string_view mimeapps, std::string_view mime, std::string_view desktop_file);

// Where the entry, its icon and the list go.
std::filesystem::path desktop_entry_path(const DesktopFolders& folders, std::string_view id);
std::filesystem::path icon_path(const DesktopFolders& folders, std::string_view id, int size);
std::filesystem::path mimeapps_path(const DesktopFolders& folders);

// Writes (or refreshes) the entry, the icon and the default handler. Files whose content is
// already right are not rewritten, so running it on every start is cheap and changes nothing.
// The error names what could not be written.
std::expected<void, std::string> install_desktop_entry(const DesktopFolders& folders, const DesktopEntry& entry);

// Removes the entry and the icon and takes the entry off the scheme's default handler. Missing
// files are no error.
std::expected<void, std::string> remove_desktop_entry(const DesktopFolders& folders, const DesktopEntry& entry);

}  // namespace app
