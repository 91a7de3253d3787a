// The 64 page commands: one row each with the name the page sends, its mode, the keys of its
// page arguments in declared order with their types, and its handler (whose parameter types say
// which handles and argument kinds it takes). The pages' list (web/src/commands.ts) must name the
// same commands with the same arguments; command_table_test.cc checks that they agree.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "app/command_invoke.h"

namespace app {

// Sync: answered on the event-loop thread. Async: a task on the runtime's small task pool.
// Blocking: asynchronous, but its body waits on other applications (focus, clipboard, pasted
// text) for up to seconds, so it runs on the runtime's blocking pool and never holds a task thread.
enum class Mode { Sync, Async, Blocking };

struct Command {
  std::string_view name;
  Mode mode = Mode::Sync;
  std::array<std::string_view, 4> keys{};
  // The type of the argument under each key, from the handler's parameter.
  std::array<ArgumentType, 4> types{};
  std::optional<shell::Result<Json>> (*call)(const CallSite& site, const std::string_view* keys) = nullptr;
};

// Every row, in table order.
std::span<const Command> command_table();

// The row of `name` (compared byte for byte), or null. Allocates nothing: the name's length
// picks the few rows that can match.
const Command* find_command(std::string_view name);

}  // namespace app
