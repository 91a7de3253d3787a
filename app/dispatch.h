// Routes the pages' named commands to their handlers and answers each request exactly once.
#pragma once

#include "platform/shell/shell.h"

namespace app {

// Synchronous commands are answered before this returns; asynchronous ones are moved into a
// task on the asynchronous run time and answered from it. A name that matches no command is
// answered "Command <name> not found".
void dispatch_command(shell::App& app, shell::CommandRequest request);

}  // namespace app
