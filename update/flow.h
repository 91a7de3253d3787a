// The update flow: the checker thread and its check and download, the restart into a
// downloaded update with its installer thread, and the idle restarter.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/shell/shell.h"
#include "update/state.h"

namespace update {

// Both sides of one failed check: "check" or "download", and what failed.
struct CheckFailure {
  std::string stage;
  UpdateError error;
};

// The checker thread's body: 20 s before the first check, 900 s after each one, woken early by
// `check_updates`; returns when the signal is closed.
void start_update_check(shell::App app, std::shared_ptr<CheckSignal> signal);
// One check and, when a newer version is offered, its download. `source` is "automatic" or
// "manual".
std::expected<void, CheckFailure> check_and_download_update(shell::App& app, const std::string& source);

// The mirror's address of a package address: the same versioned archive path on the other
// update host. Nothing for any other address.
std::optional<std::string> mirror_address(const std::string& url, const std::string& version,
                                          const std::vector<std::string>& endpoints);

// Starts the idle restarter unless one runs.
void start_idle_restarter(shell::App& app);
// The idle restarter's body: every 60 s, when the user has been away for 180 s and none of the
// program's windows is shown, restarts into the ready update. A stop request (at exit) ends it.
void restart_when_idle(shell::App app, std::stop_token stop = {});

// Whether a window keeps the idle restarter from restarting: every window but the inline overlays
// counts while it is shown, and also when it cannot tell whether it is.
bool keeps_restart_waiting(const std::string& label, const shell::Result<bool>& visible);

// Installs the downloaded update: refuses while none is ready, marks the status "installing" and
// hands the package to the installer thread. `source` is "manual" or "idle".
std::expected<void, std::string> restart_update(shell::App& app, const std::string& source);
// The installer thread's body: on success the process ends; on failure the download is kept
// for another try and the error is shown.
void run_update_install(shell::App app, DownloadedUpdate update);

}  // namespace update
