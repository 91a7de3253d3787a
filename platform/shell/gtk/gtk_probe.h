// What the Xvfb smoke test needs to look inside the GTK backend: run a script in a window's
// page, photograph a window, choose a tray menu item. Callable from any thread but the
// event-loop thread (each call waits for the loop).
#pragma once

#include <chrono>
#include <string>

#include "platform/shell/shell.h"

namespace shell::gtk::probe {

// Runs `body` as the body of an async function in the page and returns its JSON result.
Result<Json> run_script(const App& app, const std::string& label, const std::string& body,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The address the window's page has now, and whether it has finished loading.
Result<std::string> page_uri(const App& app, const std::string& label);
Result<bool> page_loaded(const App& app, const std::string& label);

// Writes the visible part of the window's page as a PNG.
Status snapshot(const App& app, const std::string& label, const std::string& png_path,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));

// As if the user chose the item from the tray's menu.
Status activate_menu_item(const App& app, const std::string& tray_id, const std::string& item_id);

}  // namespace shell::gtk::probe
