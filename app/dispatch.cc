/*
 * Looks up a request's name in the command table, runs the handler with a call site made of the
 * application, the request and the command name, and passes the result to the reply callback.
 * Synchronous handlers run on the calling thread; the others take the request with them into a
 * task.
 */
#include "app/dispatch.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "app/command_table.h"
#include "core/runtime.h"
#include "platform/sys/log.h"

namespace app {
namespace {

// Sends nothing when the result is empty or the request has no reply callback.
void answer(shell::CommandRequest& request, std::optional<shell::Result<Json>> result) {
  if (result && request.reply) request.reply(std::move(*result));
}

// The body of an asynchronous command's task. A handler that fails by throwing is reported on
// the error stream and answered with its failure text, so the page's call never hangs.
void run_task(shell::App app, const Command& command, shell::CommandRequest request) {
  std::string failure;
  try {
    CallSite site{app, request, command.name};
    answer(request, command.call(site, command.keys.data()));
    return;
  } catch (const std::exception& e) {
    failure = Runtime::task_failure_text(e.what());
  } catch (...) {
    failure = Runtime::task_failure_text("unknown failure");
  }
  sys::err_line("command " + std::string(command.name) + ": " + failure);
  answer(request, shell::Result<Json>(std::unexpected(failure)));
}

}  // namespace

void dispatch_command(shell::App& app, shell::CommandRequest request) {
  const Command* command = find_command(request.name);
  if (command == nullptr) {
    answer(request, shell::Result<Json>(std::unexpected("Command " + request.name + " not found")));
    return;
  }
  if (command->mode != Mode::Sync) {
    // The shared pointer keeps the task copyable even though the request is moved. Running the
    // task empties the request, so it may run only once.
    auto moved = std::make_shared<shell::CommandRequest>(std::move(request));
    auto task = [app, command, moved] { run_task(app, *command, std::move(*moved)); };
    if (command->mode == Mode::Blocking) {
      async_runtime().post_blocking(std::string(command->name), std::move(task));
    } else {
      async_runtime().spawn(std::string(command->name), std::move(task));
    }
    return;
  }
  CallSite site{app, request, command->name};
  answer(request, command->call(site, command->keys.data()));
}

}  // namespace app
