// The browser test host: runs the real core (run_app with the compiled-in context and the real
// command dispatcher) on the in-memory shell and makes its pages reachable for a real browser over
// loopback HTTP. Prints "listening <port>" as its first line once the set-up hook has run, and
// ends when its standard input closes or on SIGTERM / SIGINT.
//
//   testhost [--simulated-desktop | --simulated-selection] [program arguments...]
//
// Test-only, --simulated-desktop: the program reads and types into a simulated desktop instead of
// none, and the test acts as the user on it through the routes of desktop_drive.h (an
// application in front, the summon hotkey, what landed where). --simulated-selection: the same,
// with "Notes" in front and "how are you" selected in its field, so that the real selection-hint
// watcher finds it and the real hint page in the browser answers it. The program has no such
// desktop.
//   → http://127.0.0.1:<port>/index.html, POST /invoke, GET /events?label=<label>
#include <cstdio>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/run_app.h"
#include "assistant/hotkeys.h"
#include "config/context.h"
#include "platform/shell/headless/headless.h"
#include "platform/sim/builders.h"
#include "platform/sim/desktop.h"
#include "platform/sys/log.h"
#include "platform/sys/thread.h"
#include "tools/testhost/desktop_drive.h"
#include "tools/testhost/host_server.h"
#include "tools/testhost/lifetime.h"
#include "tools/testhost/scratch_home.h"
#include "tools/testhost/settings_drive.h"

namespace {

using Harness = shell::headless::Harness;

int fail(const std::string& message, int code = 1) {
  sys::err_line("testhost: " + message);
  return code;
}

// The simulated desktop, built once and kept for the life of the process.
sim::Desktop& simulated_desktop() {
  // Desktop calls cost only this clock's virtual time; the program's waits stay real.
  static sys::VirtualClock clock;
  static sim::Desktop desktop(clock);
  return desktop;
}

void put_selection_in_front(sim::Desktop& d) {
  const desktop::ProcessId pid = d.start_process({.image_path = "C:\\Apps\\Notes.exe"});
  sim::WindowSpec spec;
  spec.pid = pid;
  spec.rect = {100, 100, 1100, 900};
  sim::ElementSpec field = sim::edit_field("field", "Comment", "Hi there, how are you?", {200, 400, 1000, 450});
  field.focused = true;
  spec.root.children.push_back(std::move(field));
  d.activate(d.open_window(std::move(spec)));
  d.field("field").select(10, 11);
}

// The shortcut the program registered to summon the pop-up: the one that is none of its fixed ones.
std::optional<shell::Shortcut> registered_summon_hotkey(Harness& harness) {
  for (const shell::Shortcut& shortcut : harness.registered_shortcuts()) {
    if (!assistant::is_fixed_shortcut(shortcut)) return shortcut;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  auto home = testhost::ScratchHome::create();
  if (!home) return fail(home.error());
  testhost::block_stop_signals();

  // The core builds the application on its own thread; the harness arrives from the build, or
  // nothing when start-up failed before it.
  auto built = std::make_shared<std::promise<std::shared_ptr<Harness>>>();
  auto offer = [built](std::shared_ptr<Harness> harness) {
    try {
      built->set_value(std::move(harness));
    } catch (const std::future_error&) {
      // only the first build counts
    }
  };

  app::RunOptions options;
  options.backend = shell::headless::backend_factory({.on_build = offer});
  options.make_context = [] { return config::build_context(); };
  options.program = argc > 0 ? argv[0] : "testhost";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--simulated-desktop" || arg == "--simulated-selection") {
      options.desktop = &simulated_desktop();
      if (arg == "--simulated-selection") put_selection_in_front(simulated_desktop());
      continue;
    }
    options.args.emplace_back(argv[i]);
  }
  const bool simulated = options.desktop != nullptr;
  std::error_code ec;
  options.cwd = std::filesystem::current_path(ec).string();

  int exit_code = 0;
  auto core = sys::spawn_thread(sys::ThreadOptions{"testhost-core"}, [&] {
    exit_code = app::run_app(std::move(options));
    offer(nullptr);
  });
  if (!core) return fail("cannot start the core: " + core.error());

  std::shared_ptr<Harness> harness = built->get_future().get();
  if (!harness || !harness->wait_running()) {
    core->join();
    return fail("the core did not start (exit code " + std::to_string(exit_code) + ")", exit_code ? exit_code : 1);
  }

  testhost::HostServer server(harness);
  std::optional<testhost::DesktopDrive> drive;
  if (simulated) {
    drive.emplace(harness, simulated_desktop(), [harness] { return registered_summon_hotkey(*harness); });
    drive->add_routes(server);
  }
  testhost::add_settings_routes(server, harness, simulated ? &simulated_desktop() : nullptr,
                                argc > 0 ? argv[0] : "testhost");
  auto port = server.bind();
  if (!port) {
    harness->request_exit(1);
    core->join();
    return fail(port.error());
  }
  auto serving = sys::spawn_thread(sys::ThreadOptions{"testhost-http"}, [&server] {
    if (!server.serve()) sys::err_line("testhost: the HTTP server stopped with an error");
  });
  if (!serving) {
    harness->request_exit(1);
    core->join();
    return fail("cannot start the HTTP server: " + serving.error());
  }
  auto watcher = testhost::watch_for_stop([harness] { harness->request_exit(0); });
  if (watcher) {
    // Left detached on purpose (a test tool): it blocks reading stdin, which no stop request
    // can interrupt, and the process may end first.
    watcher->detach();
    std::cout << "listening " << *port << std::endl;
  } else {
    harness->request_exit(1);
  }

  core->join();
  server.stop();
  serving->join();
  return watcher ? exit_code : fail(watcher.error());
}
