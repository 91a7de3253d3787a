// The spine of the process: assembles the shell (plugins, managed state, command dispatcher,
// set-up hook, window-event listener), builds the application context on a thread of its own
// with an 8 MiB stack, builds the application and runs the event loop.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "platform/desktop/desktop.h"
#include "platform/shell/builder.h"
#include "platform/sys/env.h"
#include "platform/sys/thread.h"

namespace app {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
// Exit code of a fatal start-up failure.
inline constexpr int kFatalExitCode = 101;

using SpawnThread = std::function<std::expected<sys::Thread, std::string>(sys::ThreadOptions, std::function<void()>)>;

struct RunOptions {
  shell::BackendFactory backend;
  // Builds the compiled-in configuration; runs on the context-creation thread.
  std::function<shell::Context()> make_context;
  std::vector<std::string> args;  // the process's arguments after the program path
  std::string cwd;
  std::string program;  // argv[0]
  SpawnThread spawn = sys::spawn_thread;  // replaced by tests to make the thread fail
  // Where the restart markers are read and removed, before any thread of the program starts.
  sys::Env* env = &sys::process_env();
  // The desktop the program reads and types into, installed before anything runs. Nothing:
  // this platform's, which has no backend yet, so every desktop call fails with its reason.
  desktop::Desktop* desktop = nullptr;
};

// The desktop of a platform without a backend: every call fails with this reason.
desktop::Desktop& unavailable_desktop();

// Returns the process exit code once the event loop has ended: 0 for a second instance that
// handed its arguments over, kFatalExitCode when start-up failed.
int run_app(RunOptions options);

// The run-event callback: sends {"op": "stop"} to the inline runtime on the exit event.
void on_run_event(shell::App& app, const shell::RunEvent& event);

}  // namespace app
