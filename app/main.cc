// Process entry of Vantorelie: hands the command line to run_app on the GTK shell when this
// build has it, else on the in-memory shell. "--install-desktop-entry" and
// "--remove-desktop-entry" as the only argument manage the program's desktop entry instead.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/desktop_entry.h"
#include "app/run_app.h"
#include "config/context.h"
#include "config/icon.h"
#include "config/identity.h"
#include "config/plugins.h"
#include "platform/shell/headless/headless.h"
#include "platform/sys/env.h"
#include "platform/sys/log.h"
#include "setup/autostart.h"

#if VUVO_WITH_GTK
#include <cstdlib>
#include <memory>

#include "platform/desktop/atspi/atspi_uia.h"
#include "platform/desktop/x11/x11_desktop.h"
#include "platform/shell/gtk/gtk_backend.h"
#endif

namespace {

// Installs or removes the desktop entry of this executable; no instance is started or reached.
int manage_desktop_entry(std::string_view action) {
  app::DesktopEntry entry;
  entry.id = config::kIdentifier;
  entry.name = config::kProductName;
  entry.icon_rgba = config::default_window_icon();
  entry.icon_size = config::kIconSize;
  entry.scheme = config::kDeepLinkScheme;
  entry.comment = "Помогает отвечать на сообщения и писать их";
  auto folders = app::desktop_folders();
  if (!folders) {
    sys::err_line("desktop entry: " + folders.error());
    return 1;
  }
  if (action == app::kRemoveDesktopEntryArg) {
    if (auto removed = app::remove_desktop_entry(*folders, entry); !removed) {
      sys::err_line("desktop entry: " + removed.error());
      return 1;
    }
    std::printf("desktop entry removed: %s\n", app::desktop_entry_path(*folders, entry.id).c_str());
    return 0;
  }
  auto exe = sys::executable_path();
  if (!exe) {
    sys::err_line("desktop entry: cannot find the program's own path: " + exe.error());
    return 1;
  }
  entry.executable = *exe;
  if (auto installed = app::install_desktop_entry(*folders, entry); !installed) {
    sys::err_line("desktop entry: " + installed.error());
    return 1;
  }
  std::printf("desktop entry installed: %s (handles %s: links)\n",
              app::desktop_entry_path(*folders, entry.id).c_str(), entry.scheme.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Only as the single argument: a link handed over by the desktop is always one argument of its
  // own scheme, so it can never be taken for these.
  if (argc == 2 && (argv[1] == app::kInstallDesktopEntryArg || argv[1] == app::kRemoveDesktopEntryArg)) {
    return manage_desktop_entry(argv[1]);
  }
  app::RunOptions options;
  options.program = argc > 0 ? argv[0] : "Vantorelie";
  for (int i = 1; i < argc; ++i) options.args.emplace_back(argv[i]);
  std::error_code ec;
  options.cwd = std::filesystem::current_path(ec).string();
  options.make_context = [] { return config::build_context(); };
  // Start with the system through the user's XDG autostart entry, which desktop sessions run at
  // login; set before any thread starts.
  static setup::XdgAutostartStore autostart(setup::xdg_autostart_file(sys::config_root()));
  setup::set_autostart_store(&autostart);
  // The X11 desktop when a display is there; without one run_app installs the unavailable
  // desktop, whose calls fail with a reason that a summon reports instead of doing nothing.
  // Opened before the shell: its connections must be the process's first use of Xlib.
#if VUVO_WITH_GTK
  std::unique_ptr<desktop::x11::X11Desktop> x11_desktop;
  if (const char* display = std::getenv("DISPLAY"); display != nullptr && *display != '\0') {
    if (auto opened = desktop::x11::X11Desktop::open()) {
      x11_desktop = std::move(*opened);
      options.desktop = x11_desktop.get();
      // Other applications' trees come from the session's accessibility bus when it is there.
      std::string automation = "AT-SPI";
      if (auto tree = desktop::atspi::AtspiUia::open(*x11_desktop)) {
        desktop::atspi::disable_own_bridge();
        x11_desktop->set_automation(std::move(*tree));
      } else {
        automation = "not available: " + tree.error();
      }
      sys::err_line(std::string("desktop: X11 display ") + display + "; UI Automation: " + automation);
    } else {
      sys::err_line("desktop: " + opened.error() + "; other applications cannot be read, typed into or captured");
    }
  }
  options.backend = shell::gtk::backend_factory();
#else
  sys::err_line("Vantorelie runs headless: this build has no GTK shell, so no window is shown");
  options.backend = shell::headless::backend_factory();
#endif
  return app::run_app(std::move(options));
}
