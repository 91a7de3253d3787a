// What the pop-up code needs of the desktop's foreground: which process owns the window in
// front, and giving the foreground back to the window the last summon targeted. Registered with
// the shell as managed state by start-up; without it nothing is in front and nothing is restored.
#pragma once

#include <cstdint>
#include <functional>

#include <unistd.h>

#include "platform/shell/shell.h"

namespace assistant {

struct Foreground {
  // Process of the foreground window; 0 when no window is in front.
  std::function<std::uint32_t()> foreground_pid;
  // Restores (when minimised) and brings forward the remembered target window when it still
  // exists and belongs to `pid`; nothing otherwise.
  std::function<void(std::uint32_t pid)> restore_target_window;
  // True when the foreground window or its root owner is the window "main".
  std::function<bool()> main_in_front;
};

inline std::uint32_t own_pid() { return static_cast<std::uint32_t>(::getpid()); }

inline std::uint32_t foreground_pid(const shell::App& app) {
  auto port = app.try_state<Foreground>();
  return port && port->foreground_pid ? port->foreground_pid() : 0;
}

inline void restore_target_window(const shell::App& app, std::uint32_t pid) {
  auto port = app.try_state<Foreground>();
  if (port && port->restore_target_window) port->restore_target_window(pid);
}

}  // namespace assistant
