// Assembles the shell: plugins in the order they are added, managed state, the command
// handler, the set-up hook and window-event listeners; then builds the application on a
// backend and runs its event loop.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/shell/shell.h"

namespace shell {

enum class Plugin { SingleInstance, Clipboard, DeepLinks, Updater, GlobalShortcuts };
const char* plugin_name(Plugin plugin);

// Everything a backend needs to build the application.
struct BuildSpec {
  std::vector<Plugin> plugins;  // in the order they were added
  SecondLaunchHandler second_launch;
  ShortcutHandler shortcut_handler;
  CommandHandler command_handler;
  SetupHook setup;
  std::vector<WindowEventListener> window_listeners;
  std::shared_ptr<StateRegistry> states;
  Context context;
  std::vector<std::string> args;  // the process's arguments after the program path
  std::string cwd;
  std::string program;  // the program path (argv[0]); empty: the backend's own
};

// A built application.
class Runner {
 public:
  virtual ~Runner() = default;
  // True when another instance was running: the arguments were handed to it and nothing of
  // this process may run (no window, tray, shortcut or setting).
  virtual bool handed_over() const = 0;
  virtual App app() = 0;
  // Creates the declared windows (hidden), calls the set-up hook, runs the loop. Returns the
  // process exit code. A failed set-up hook ends the loop with a fatal error (exit code 1).
  virtual int run(RunEventCallback on_run_event) = 0;
};

using BackendFactory = std::function<Result<std::unique_ptr<Runner>>(BuildSpec spec)>;

class Builder {
 public:
  Builder();

  Builder& plugin_single_instance(SecondLaunchHandler handler);
  Builder& plugin_clipboard();
  Builder& plugin_deep_links();
  Builder& plugin_updater();
  Builder& plugin_global_shortcuts(ShortcutHandler handler);

  template <typename T>
  Builder& manage(std::shared_ptr<T> value) {
    std::lock_guard lock(spec_.states->mutex);
    spec_.states->values[typeid(T)] = std::move(value);
    return *this;
  }

  Builder& invoke_handler(CommandHandler handler);
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventListener listener);
  Builder& args(std::vector<std::string> args, std::string cwd);
  Builder& program(std::string path);

  const BuildSpec& spec() const { return spec_; }

  // Builds the application on the backend with the given context.
  Result<std::unique_ptr<Runner>> build(const BackendFactory& backend, Context context);

 private:
  BuildSpec spec_;
};

}  // namespace shell
