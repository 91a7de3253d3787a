// The update flow's start-up and the update commands of the pages and the tray. Before
// init_updates has run the commands answer as a program that has not checked yet.
#pragma once

#include <string>
#include <vector>

#include "platform/shell/shell.h"
#include "update/flow.h"
#include "update/state.h"

namespace update {

// Run once by the tray builder with its two update items: loads "update-state.json" (setting one
// it cannot use aside as "update-state.json.broken"), records the start-up metrics, registers the
// State, publishes the status and starts the checker.
void init_updates(shell::App& app, shell::MenuItemHandle check_item, shell::MenuItemHandle update_item);

// Shows and focuses "updates", then queues a manual check unless one is under way.
void check_updates(shell::App& app);
// Records the deferral of a pending version, then hides "updates".
void defer_update(shell::App& app);
// The oldest 100 stored events, oldest first; nothing is removed.
std::vector<Metric> update_metrics(shell::App& app);
// Removes the events with these ids and writes "update-state.json".
void acknowledge_update_metrics(shell::App& app, const std::vector<std::string>& ids);

}  // namespace update
