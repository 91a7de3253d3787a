// The groups of the GTK smoke's checks, one file each. The runner (gtk_smoke_main.cc) calls them
// in its own order, on which later checks rely (windows left shown, pages left stored). Each check
// prints its PASS / FAIL lines through `checks`, and the ones given `out` write their screenshots
// there. All run on the checks' own thread, off the event loop, against the running program `app`.
#pragma once

#include <filesystem>
#include <string>

#include "platform/shell/conformance/conformance.h"
#include "platform/shell/shell.h"
#include "tools/gtk_smoke/harness.h"

namespace smoke {

// conformance_driver.cc: the shell port's conformance suite on this backend.
shell::conformance::Driver conformance_driver();

// backend_checks.cc: the declared windows and their pages, the web data folder, window
// operations from another thread with screenshots, monitors, the clipboard and timers.
void check_windows(const shell::App& app, Checks& checks);
void check_load_when_shown(const shell::App& app, Checks& checks);
void check_web_data(const shell::App& app, Checks& checks);
void check_window_ops(const shell::App& app, Checks& checks, const std::filesystem::path& out);
void check_clipboard(const shell::App& app, Checks& checks);
void check_timers(const shell::App& app, Checks& checks);

// page_policy_checks.cc: what a served page may run, load, open and navigate to.
void check_policy(const shell::App& app, Checks& checks);
void check_navigation(const shell::App& app, Checks& checks);
void check_foreign_content(const shell::App& app, Checks& checks, Seen& seen);
void check_open_after_click(const shell::App& app, Checks& checks);
void check_error_answer(const shell::App& app, Checks& checks);

// bridge_checks.cc: commands and events between pages and native code, with hostile payloads.
// `early` is the event emitted to the probe page before it had loaded.
void check_bridge(const shell::App& app, Checks& checks);
void check_events(const shell::App& app, Checks& checks, const Json& early);

// update_window_checks.cc: the update window with a downloaded update waiting.
void check_update_window(const shell::App& app, Checks& checks, const std::filesystem::path& out);

// selection_hint_checks.cc: the hint button beside selected text, once per label.
void check_selection_hint(const shell::App& app, Checks& checks, const std::filesystem::path& out);

// onboarding_checks.cc: every step of the guide in the settings window.
void check_onboarding_steps(const shell::App& app, Checks& checks, const std::filesystem::path& out);

// shortcut_checks.cc: global shortcuts through real X grabs and XTest, the shell's and the program's.
void check_shortcuts(const shell::App& app, Checks& checks, Seen& seen);
void check_program_hotkeys(const shell::App& app, Checks& checks);

// tray_checks.cc: tray icons and menus as a desktop panel reads them over D-Bus.
void check_tray(const shell::App& app, Checks& checks, Seen& seen);
void check_program_tray(const shell::App& app, Checks& checks);
void check_program_tray_flash(const shell::App& app, Checks& checks, ErrLines& err);

// inline_checks.cc: the inline diagnostics window's opacity and the ghost over a field.
void check_inline_debug_opacity(const shell::App& app, Checks& checks);
void check_inline_ghost(const shell::App& app, Checks& checks, const std::filesystem::path& out);

// popup_checks.cc: the pop-up of variants streamed from the stand-in, in both looks.
void check_popup_looks(const shell::App& app, Checks& checks, const std::filesystem::path& out);

// settings_checks.cc: every tab of the settings window and its history page.
void check_settings_tabs(const shell::App& app, Checks& checks, const std::filesystem::path& out);

// knowledge_import_checks.cc: documents read by the settings' knowledge import in the web view.
void check_settings_document_import(const shell::App& app, Checks& checks);

// instance_checks.cc: second launches handing over, and hostile senders on the instance socket.
// `self` is this program's path.
void check_second_instance(Checks& checks, Seen& seen, const std::string& self);
void check_hostile_senders(const shell::App& app, Checks& checks, Seen& seen, const std::string& self);

}  // namespace smoke
