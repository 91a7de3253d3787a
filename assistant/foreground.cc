/*
 * Wraps desktop calls so that a missing answer becomes a plain value: no foreground process gives
 * 0, a focus query without a result gives false.
 */
#include "assistant/foreground.h"

#include "platform/desktop/desktop.h"
#include "win/uia_session.h"

namespace assistant {

std::uint32_t foreground_pid() { return win::foreground_process_id().value_or(0); }

std::uint32_t own_pid() { return desktop::current().current_process_id(); }

void restore_target_window(std::uint32_t pid) { win::restore_target_window(pid); }

bool main_in_front(shell::Window& main) {
  auto focused = main.is_focused();
  return focused && *focused;
}

}  // namespace assistant
