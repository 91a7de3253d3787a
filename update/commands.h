// The update commands of the pages. Each finds the update flow's State in the shell's managed
// state and answers as a program that has not checked yet while it does not exist.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "platform/shell/shell.h"
#include "update/state.h"

namespace update {

Snapshot update_status(shell::App& app);
// Keeps the tray's "update-check" and "update" items and sets their texts and enabled states
// from the update status; called once by the tray builder.
void init_updates(shell::App& app, shell::MenuItemHandle check_item, shell::MenuItemHandle update_item);
// Applies `status` to the two tray items kept by init_updates; nothing before it ran.
void refresh_update_tray_items(shell::App& app, const Snapshot& status);
// Shows and focuses "updates", then starts a manual check when the flow allows one.
void check_updates(shell::App& app);
// Records the deferral of a pending version, then hides "updates".
void defer_update(shell::App& app);
std::expected<void, std::string> restart_update(shell::App& app, const std::string& trigger);
std::vector<Metric> update_metrics(shell::App& app);
void acknowledge_update_metrics(shell::App& app, const std::vector<std::string>& ids);

}  // namespace update
