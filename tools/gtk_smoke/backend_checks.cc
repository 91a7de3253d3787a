// The GTK smoke's checks of the backend itself: the declared windows exist hidden with their
// pages loaded, the web views' data folder is private, window operations work from another
// thread (with screenshots of the settings and probe windows), monitors are reported, clipboard
// text round-trips and timers fire in order on the event loop.
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/sys/env.h"
#include "tools/gtk_smoke/checks.h"

namespace smoke {

void check_windows(const shell::App& app, Checks& checks) {
  for (const char* label : kDeclared) {
    auto window = app.window(label);
    if (!window) {
      checks.fail(fmt::format("window {} exists", label), "missing");
      continue;
    }
    auto visible = window->is_visible();
    checks.expect(fmt::format("window {} exists hidden", label), visible && !*visible,
                  visible ? "it is visible" : visible.error());
    if (window->config().load_when_shown) {
      // Loaded when first shown (the checks that show it see its page).
      auto uri = probe::page_uri(app, label);
      checks.expect(fmt::format("window {} leaves its page until shown", label),
                    uri && uri->empty() && !probe::page_loaded(app, label).value_or(true), uri ? *uri : uri.error());
      continue;
    }
    const bool loaded = wait_loaded(app, label);
    auto uri = probe::page_uri(app, label).value_or("");
    checks.expect(fmt::format("window {} loaded its page", label), loaded && uri == "vuvo://localhost/index.html",
                  fmt::format("loaded={} uri={}", loaded, uri));
    auto title = probe::run_script(app, label, "return document.title;");
    checks.expect(fmt::format("window {} page has the product title", label), title && *title == Json("Vuvodidizo"),
                  title ? title->dump() : title.error());
  }
}

// A window that loads its page when first shown: nothing loads before, and the events sent to
// it meanwhile (more than fit: the newest are kept) reach the page once it has loaded, in order.
void check_load_when_shown(const shell::App& app, Checks& checks) {
  shell::WindowConfig config;
  config.label = "smoke-later";
  config.url = "smoke/probe.html";
  config.width = 320;
  config.height = 200;
  config.load_when_shown = true;
  auto created = app.create_window(config);
  if (!created) return checks.fail("window that loads its page when shown", created.error());
  for (int n = 1; n <= 300; ++n) app.emit_to(config.label, "smoke-waiting", Json{{"n", n}});
  std::this_thread::sleep_for(300ms);
  const bool early = probe::page_loaded(app, config.label).value_or(true);
  (void)(*created)->show();
  const bool arrived = wait_loaded(app, config.label) &&
                       wait_in_page(app, config.label, "return window.smokeEvents.length >= 256;", 5s);
  // The window's own events (focus, compositing) that come while it loads wait in the same 256
  // places, so they push out as many of the oldest: the rest must all arrive, in order.
  auto got = probe::run_script(
      app, config.label,
      "const n = window.smokeEvents.filter((e) => e[0] === 'smoke-waiting').map((e) => e[1].n);"
      "const own = window.smokeEvents.filter((e) => e[0].startsWith('shell:')).length;"
      "return [n.length <= 256 && n.length + own >= 256, n[n.length - 1],"
      " n.every((v, i) => i === 0 || v === n[i - 1] + 1)];");
  checks.expect("window that loads its page when shown: not before, then the newest 256 waiting events in order",
                !early && arrived && got && *got == Json{true, 300, true}, got ? got->dump() : got.error());
  (void)(*created)->destroy();
}

// Local storage of every view lives in one folder that only this user may enter.
void check_web_data(const shell::App& app, Checks& checks) {
  auto root = sys::data_root();
  const std::filesystem::path dir = root ? *root / app.backend().context().identifier / "webview"
                                         : std::filesystem::path();
  struct stat st {};
  const bool found = root && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  checks.expect("web data folder is private to the user", found && (st.st_mode & 0777) == 0700,
                found ? fmt::format("{} has mode {:o}", dir.string(), st.st_mode & 0777) : "missing: " + dir.string());
}

void check_window_ops(const shell::App& app, Checks& checks, const std::filesystem::path& out) {
  auto setup = app.window("setup");
  auto shown = setup->show();
  std::this_thread::sleep_for(300ms);
  auto visible = setup->is_visible();
  auto size = setup->inner_size();
  auto scale = setup->scale_factor();
  const double s = scale.value_or(1);
  checks.expect("window operations work from another thread",
                shown && visible && *visible && size &&
                    *size ==
                        shell::PhysicalSize{static_cast<std::uint32_t>(600 * s), static_cast<std::uint32_t>(740 * s)},
                size ? fmt::format("{}x{}", size->width, size->height) : size.error());
  std::filesystem::create_directories(out);
  for (const char* label : {"setup", kProbeLabel}) {
    app.window(label)->show();
    std::this_thread::sleep_for(500ms);
    const auto file = out / fmt::format("{}.png", label);
    auto shot = probe::snapshot(app, label, file.string());
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(file, ec);
    checks.expect(fmt::format("screenshot of {} written", label), shot && !ec && bytes > 0,
                  shot ? file.string() : shot.error());
  }
  setup->hide();
  auto monitors = app.backend().monitors();
  auto primary = app.backend().primary_monitor();
  checks.expect("monitors are reported",
                monitors && !monitors->empty() && primary && *primary && (*primary)->size.width > 0 &&
                    (*primary)->work_size.width > 0,
                monitors ? fmt::format("{} monitors", monitors->size()) : monitors.error());
}

void check_clipboard(const shell::App& app, Checks& checks) {
  auto wrote = app.backend().write_clipboard_text("проверка буфера");
  auto read = app.backend().read_clipboard_text();
  checks.expect("clipboard text round-trips", wrote && read && *read == "проверка буфера", read ? *read : read.error());
}

// Timers fire on the event loop after their delay; a cancelled one never does.
void check_timers(const shell::App& app, Checks& checks) {
  std::mutex mutex;
  std::condition_variable fired_cv;
  std::vector<std::string> fired;
  bool on_loop = true;
  auto note = [&](const char* name) {
    std::lock_guard lock(mutex);
    fired.emplace_back(name);
    on_loop = on_loop && app.backend().on_main_thread();
    fired_cv.notify_all();
  };
  const auto started = std::chrono::steady_clock::now();
  auto cancelled = app.backend().start_timer(50ms, [&] { note("cancelled"); });
  app.backend().start_timer(200ms, [&] { note("late"); });
  app.backend().start_timer(100ms, [&] { note("early"); });
  app.backend().cancel_timer(cancelled);
  std::unique_lock lock(mutex);
  fired_cv.wait_for(lock, 5s, [&] { return fired.size() == 2; });
  const auto took = std::chrono::steady_clock::now() - started;
  lock.unlock();
  std::this_thread::sleep_for(100ms);  // nothing more arrives
  lock.lock();
  checks.expect("timers fire in order on the event loop and a cancelled one never",
                fired == std::vector<std::string>{"early", "late"} && on_loop && took >= 200ms,
                fmt::format("{} on_loop={}", fmt::join(fired, ","), on_loop));
}

}  // namespace smoke
