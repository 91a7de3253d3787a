// Runs a downloaded, verified installer package. A port: the Windows installer cannot run on
// the development machines, so tests use a scripted one; make_child_installer is the real one.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <string>

#include "update/errors.h"
#include "update/updater.h"

namespace update {

// Set in the installer's environment so that the program it starts again knows it follows an
// update; our own environment is never changed (other threads read it).
inline constexpr const char* kUpdateRestartVariable = "VANTORELIE_UPDATE_RESTART";

class Installer {
 public:
  virtual ~Installer() = default;
  // Starts the installer with `env` added to its environment. Success means it has started
  // and the program should end now.
  virtual std::expected<void, UpdateError> start(const DownloadedUpdate& update,
                                                 const std::map<std::string, std::string>& env) = 0;
};

// Writes the package as "Vantorelie-setup.exe" (created exclusively, 0700) in a fresh private
// 0700 folder under the temporary folder and starts it as a child that outlives us, with the
// quiet-mode options and no descriptor of ours beyond the standard streams. On Linux a Windows package does not run, which is reported as an
// install failure.
std::unique_ptr<Installer> make_child_installer();

}  // namespace update
