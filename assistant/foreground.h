// What the pop-up code needs of the desktop's foreground: which process owns the window in
// front, and giving the foreground back to the window the last summon targeted. Read through
// desktop integration (win/) on the desktop the program installed at start.
#pragma once

#include <cstdint>

#include "platform/shell/shell.h"

namespace assistant {

// Process of the foreground window; 0 when no window is in front.
std::uint32_t foreground_pid();

// This process, as the desktop knows it.
std::uint32_t own_pid();

// Restores (when minimised) and brings forward the window of the last summon when it still
// exists and belongs to `pid`; nothing otherwise.
void restore_target_window(std::uint32_t pid);

// Whether the window "main" is in front: it holds the focus.
bool main_in_front(shell::Window& main);

}  // namespace assistant
