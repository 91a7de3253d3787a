/*
 * Collects a program's plugins, handlers and launch data in one BuildSpec through calls that
 * return the builder and so can be chained. Nothing takes effect until build(), which passes a
 * copy of the collected spec, completed with the context, to the backend factory and returns what
 * that factory gives back. The state registry is held by shared pointer, so the copy and the
 * builder refer to the same registry.
 */
#include "platform/shell/builder.h"

namespace shell {

const char* plugin_name(Plugin plugin) {
  switch (plugin) {
    case Plugin::SingleInstance: return "single-instance";
    case Plugin::Clipboard: return "clipboard";
    case Plugin::DeepLinks: return "deep-link";
    case Plugin::Updater: return "updater";
    case Plugin::GlobalShortcuts: return "global-shortcut";
  }
  return "?";
}

// manage() locks the registry through this pointer, so it must exist before the first chained
// call.
Builder::Builder() { spec_.states = std::make_shared<StateRegistry>(); }

Builder& Builder::plugin_single_instance(SecondLaunchHandler handler) {
  spec_.plugins.push_back(Plugin::SingleInstance);
  spec_.second_launch = std::move(handler);
  return *this;
}
Builder& Builder::plugin_clipboard() {
  spec_.plugins.push_back(Plugin::Clipboard);
  return *this;
}
Builder& Builder::plugin_deep_links() {
  spec_.plugins.push_back(Plugin::DeepLinks);
  return *this;
}
Builder& Builder::plugin_updater() {
  spec_.plugins.push_back(Plugin::Updater);
  return *this;
}
Builder& Builder::plugin_global_shortcuts(ShortcutHandler handler) {
  spec_.plugins.push_back(Plugin::GlobalShortcuts);
  spec_.shortcut_handler = std::move(handler);
  return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
  spec_.command_handler = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  spec_.setup = std::move(hook);
  return *this;
}
Builder& Builder::on_window_event(WindowEventListener listener) {
  // Listeners add up over repeated calls, while a second setup() or invoke_handler() replaces the
  // earlier one.
  spec_.window_listeners.push_back(std::move(listener));
  return *this;
}
Builder& Builder::args(std::vector<std::string> args, std::string cwd) {
  spec_.args = std::move(args);
  spec_.cwd = std::move(cwd);
  return *this;
}

Builder& Builder::program(std::string path) {
  spec_.program = std::move(path);
  return *this;
}

Result<std::unique_ptr<Runner>> Builder::build(const BackendFactory& backend, Context context) {
  BuildSpec spec = spec_;
  spec.context = std::move(context);
  return backend(std::move(spec));
}

}  // namespace shell
