// The shell port's conformance suite run on the GTK backend: the pages are probe pages, shortcuts
// are pressed through XTest, menu items chosen through the probe and second launches started as
// this program.
#include "tools/gtk_smoke/harness.h"
// (X first: see harness.h)
#include <sys/wait.h>

#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "platform/shell/gtk/gtk_backend.h"
#include "platform/sys/env.h"
#include "tools/gtk_smoke/checks.h"
#include "tools/gtk_smoke/program.h"

namespace smoke {

// The shell port's conformance suite on this backend: the pages are probe pages, shortcuts are
// pressed through XTest and menu items chosen through the probe.
shell::conformance::Driver conformance_driver() {
  using shell::conformance::Wait;
  shell::conformance::Driver driver;
  driver.factory = shell::gtk::backend_factory();
  driver.context = make_context();
  driver.context.windows.clear();
  for (const char* label : {"one", "two"}) {
    shell::WindowConfig window;
    window.label = label;
    window.url = "smoke/probe.html";
    window.width = 320;
    window.height = 200;
    driver.context.windows.push_back(window);
  }
  driver.invoke = [](const shell::App& app, const std::string& label, const std::string& name, const Json& args,
                     Wait wait) -> std::optional<shell::Result<Json>> {
    if (!wait_loaded(app, label)) return shell::Result<Json>(std::unexpected(std::string("page not loaded")));
    const std::string body = fmt::format(
        "const call = window.__VUVO_TRANSPORT__.invoke({}, {}).then((v) => ({{ok: v}}), (e) => ({{err: e}}));"
        "return await Promise.race([call, new Promise((r) => setTimeout(() => r({{pending: true}}), {}))]);",
        Json(name).dump(), args.dump(), wait.count());
    auto got = probe::run_script(app, label, body, wait + 10s);
    if (!got) return shell::Result<Json>(std::unexpected("script: " + got.error()));
    if (got->contains("pending")) return std::nullopt;
    if (got->contains("ok")) return shell::Result<Json>((*got)["ok"]);
    return shell::Result<Json>(
        std::unexpected((*got)["err"].is_string() ? (*got)["err"].get<std::string>() : got->dump()));
  };
  driver.page_received = [](const shell::App& app, const std::string& label, const std::string& event,
                            const Json& payload, Wait wait) {
    if (!wait_loaded(app, label)) return false;
    const std::string body = fmt::format(
        "const want = {};"
        "return window.smokeEvents.some(([n, p]) => n === {} && JSON.stringify(p) === want);",
        Json(payload.dump()).dump(), Json(event).dump());
    const bool got = wait_in_page(app, label, body, wait);
    if (!got && wait > 1s) {  // what the page holds instead, for the log of a failed run
      auto held = probe::run_script(app, label, "return {ready: document.readyState, events: window.smokeEvents};");
      std::fprintf(stderr, "page %s did not receive %s: %s\n", label.c_str(), event.c_str(),
                   held ? held->dump().c_str() : held.error().c_str());
    }
    return got;
  };
  driver.press_and_release = [](const shell::App&, const shell::Shortcut&) -> shell::Status {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::unexpected(std::string("cannot open the display"));
    press(display, {XK_Control_L, XK_Alt_L, XK_s});  // shell::conformance::kShortcut
    XCloseDisplay(display);
    return {};
  };
  driver.choose_menu_item = [](const shell::App& app, const std::string& tray, const std::string& item) {
    return probe::activate_menu_item(app, tray, item);
  };
  driver.second_launch = [](const shell::App&, const std::string& link) -> shell::Status {
    std::string self = sys::executable_path().value_or("/proc/self/exe").string();
    const auto pid = start_second(self, link);
    if (!pid) return std::unexpected(std::string("cannot start the second instance"));
    int status = 0;
    waitpid(*pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return std::unexpected(
          fmt::format("the second instance ended with {}", WIFEXITED(status) ? WEXITSTATUS(status) : -1));
    }
    return {};
  };
  return driver;
}

}  // namespace smoke
