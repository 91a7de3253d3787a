// The Xvfb smoke program of the GTK backend: starts the real shell, checks windows, pages,
// policy, command bridge, events, shortcuts, tray, clipboard and single instance, writes
// screenshots, and prints one PASS or FAIL line per check.
//
//   gtk_smoke <output folder>        the run (ends with exit code 0 only when every check passed)
//   gtk_smoke --second <args…>       a second start: must hand its arguments over and end
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include "platform/shell/gtk/x11.h"
// (X first: see x11.h)
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <tuple>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <cairo.h>
#include <gio/gio.h>

#include "app/core/app_state.h"
#include "app/core/records.h"
#include "app/dispatch.h"
#include "app/setup_hook.h"
#include "assistant/hotkeys.h"
#include "assistant/shortcuts.h"
#include "assistant/tray.h"
#include "config/context.h"
#include "inline/commands.h"
#include "inline/state.h"
#include "platform/shell/conformance/conformance.h"
#include "platform/shell/gtk/gtk_backend.h"
#include "platform/shell/gtk/gtk_probe.h"
#include "platform/shell/gtk/instance.h"
#include "platform/shell/gtk/script.h"
#include "platform/sys/env.h"
#include "platform/sys/thread.h"
#include "platform/sys/workers.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using shell::Json;
namespace probe = shell::gtk::probe;

constexpr char kProbeLabel[] = "smoke-probe";
const char* kDeclared[] = {"main", "setup", "selection-hint", "updates"};

constexpr char kReleasePolicy[] =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' asset: "
    "http://asset.localhost data: blob:; font-src 'self' data:; connect-src ipc: http: https:; worker-src 'self' "
    "blob:; object-src 'none'; base-uri 'self'; form-action 'none'; frame-src 'none'";

// The probe page: an external script that records what arrives, then an inline script and an
// inline handler that the policy must stop.
constexpr char kProbeHtml[] = R"(<!doctype html>
<html lang="ru"><head><meta charset="utf-8"><title>probe</title>
<script src="/smoke/probe.js"></script>
<script>window.inlineRan = true;</script>
</head><body><p>probe</p><img src="/smoke/missing.png" onerror="window.handlerRan = true"></body></html>)";
constexpr char kProbeJs[] = R"(window.probeLoaded = true;
window.violations = [];
document.addEventListener("securitypolicyviolation", (e) => window.violations.push(e.violatedDirective));
window.smokeEvents = [];
window.__vuvo_receive = (name, payload) => { window.smokeEvents.push([name, payload]); };
)";

// Stand-in pages for a build without the configuration module.
constexpr char kIndexHtml[] = R"(<!doctype html>
<html lang="ru"><head><meta charset="utf-8"><title>Vuvodidizo</title>
<script type="module" crossorigin src="/assets/index.js"></script></head>
<body><div id="root"></div></body></html>)";
constexpr char kIndexJs[] = R"(window.__vuvo_receive = () => {};
document.getElementById("root").textContent = "Vuvodidizo " + window.__VUVO_LABEL__;)";

// Another application's empty message field, for the inline ghost to sit over.
constexpr char kFieldHtml[] = R"(<!doctype html>
<html lang="ru"><head><meta charset="utf-8"><title>field</title><link rel="stylesheet" href="/smoke/field.css"></head>
<body><input placeholder="Сообщение" autocomplete="off"></body></html>)";
constexpr char kFieldCss[] = R"(html, body { margin: 0; background: #e7ebf0; }
input { position: absolute; left: 20px; top: 30px; width: 440px; height: 40px; box-sizing: border-box; padding: 0 10px;
  border: 1px solid #c5ccd6; border-radius: 8px; background: #ffffff; font: 15px sans-serif; color: #1d2733; }
input::placeholder { color: #8a939e; })";

std::optional<shell::Asset> fixture(std::string_view path, const std::string& policy) {
  if (path == "/smoke/field.html") return shell::Asset{"text/html", kFieldHtml, policy};
  if (path == "/smoke/field.css") return shell::Asset{"text/css", kFieldCss, ""};
  if (path == "/smoke/probe.html") return shell::Asset{"text/html", kProbeHtml, policy};
  if (path == "/smoke/probe.js") return shell::Asset{"text/javascript", kProbeJs, ""};
  return std::nullopt;
}

shell::Context make_context() {
  shell::Context context = config::build_context();
  auto real = context.assets;
  std::string policy = real("/index.html").value_or(shell::Asset{}).csp;
  context.assets = [real, policy](std::string_view path) -> std::optional<shell::Asset> {
    if (auto hit = fixture(path, policy)) return hit;
    return real(path);
  };
  return context;
}

// What the shell hands to native code, for the checks to wait on.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<shell::ShortcutEvent> shortcuts;
  std::vector<std::string> menu_items;
  std::vector<std::string> second_args;
  std::string second_cwd;
  int second_launches = 0;
  int frame_calls = 0;  // page calls made by a frame that must never have loaded
  int exit_events = 0;

  template <typename Pred>
  bool wait(Pred pred, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, pred);
  }
  template <typename Fn>
  void update(Fn fn) {
    {
      std::lock_guard lock(mutex);
      fn();
    }
    changed.notify_all();
  }
};

class Checks {
 public:
  void pass(const std::string& name) { std::printf("PASS %s\n", name.c_str()), std::fflush(stdout); }
  void fail(const std::string& name, const std::string& why) {
    failed_ = true;
    std::printf("FAIL %s: %s\n", name.c_str(), why.c_str());
    std::fflush(stdout);
  }
  void expect(const std::string& name, bool ok, const std::string& why) { ok ? pass(name) : fail(name, why); }
  bool failed() const { return failed_; }

 private:
  std::atomic<bool> failed_{false};
};

// Equal as JSON values; key order is not part of the value.
bool same(const Json& a, const Json& b) { return nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump()); }

// Polls a page until `body` returns true.
bool wait_in_page(const shell::App& app, const std::string& label, const std::string& body,
                  std::chrono::milliseconds timeout = 20s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    auto got = probe::run_script(app, label, body);
    if (got && *got == Json(true)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

bool wait_loaded(const shell::App& app, const std::string& label, std::chrono::milliseconds timeout = 20s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (probe::page_loaded(app, label).value_or(false)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::string invoke_script(const std::string& name, const Json& args) {
  return fmt::format(
      "try {{ return {{ok: await window.__VUVO_TRANSPORT__.invoke({}, {})}}; }} catch (e) {{ return {{err: e}}; }}",
      Json(name).dump(), args.dump());
}

// Runs a command from a page and returns {"ok": …} or {"err": …}.
Json invoke(const shell::App& app, const std::string& label, const std::string& name, const Json& args) {
  auto got = probe::run_script(app, label, invoke_script(name, args));
  return got ? *got : Json{{"script-error", got.error()}};
}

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
                    uri && uri->empty() && !probe::page_loaded(app, label).value_or(true),
                    uri ? *uri : uri.error());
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
  auto got = probe::run_script(app, config.label,
                               "const n = window.smokeEvents.filter((e) => e[0] === 'smoke-waiting').map((e) => e[1].n);"
                               "return [n.length, n[0], n[n.length - 1], n.every((v, i) => i === 0 || v === n[i - 1] + 1)];");
  checks.expect("window that loads its page when shown: not before, then the newest 256 waiting events in order",
                !early && arrived && got && *got == Json{256, 45, 300, true}, got ? got->dump() : got.error());
  (void)(*created)->destroy();
}

// Local storage of every view lives in one folder that only this user may enter.
void check_web_data(const shell::App& app, Checks& checks) {
  auto root = sys::data_root();
  const std::filesystem::path dir =
      root ? *root / app.backend().context().identifier / "webview" : std::filesystem::path();
  struct stat st {};
  const bool found = root && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  checks.expect("web data folder is private to the user", found && (st.st_mode & 0777) == 0700,
                found ? fmt::format("{} has mode {:o}", dir.string(), st.st_mode & 0777) : "missing: " + dir.string());
}

void check_policy(const shell::App& app, Checks& checks) {
  auto state = probe::run_script(
      app, kProbeLabel,
      "return {probe: !!window.probeLoaded, inline: !!window.inlineRan, handler: !!window.handlerRan, "
      "violations: window.violations};");
  const bool ok = state && (*state)["probe"] == true && (*state)["inline"] == false &&
                  (*state)["handler"] == false && !(*state)["violations"].empty();
  checks.expect("policy blocks inline scripts and handlers of a served page", ok,
                state ? state->dump() : state.error());
}

void check_bridge(const shell::App& app, Checks& checks) {
  const Json args = {{"text", "привет \u2028 </script> \"q\" \\"}, {"n", 42}, {"list", {1, nullptr, true}}};
  Json echo = invoke(app, kProbeLabel, "smoke_echo", args);
  checks.expect("command round-trips through the dispatcher", same(echo, Json{{"ok", args}}), echo.dump());

  Json later = invoke(app, kProbeLabel, "smoke_later", {{"v", "из потока"}});
  checks.expect("command answered from another thread", same(later, Json{{"ok", {{"v", "из потока"}}}}), later.dump());

  // Half an emoji, as a page gets when it cuts a string by its length.
  auto cut = probe::run_script(app, kProbeLabel,
                               "try { return {ok: await window.__VUVO_TRANSPORT__.invoke('smoke_echo', "
                               "{text: '\\u{1F600}x'.slice(0, 1)})}; } catch (e) { return {err: e}; }");
  checks.expect("a lone surrogate in a page call arrives as a replacement character",
                cut && same(*cut, Json{{"ok", {{"text", "\xEF\xBF\xBD"}}}}), cut ? cut->dump() : cut.error());

  // Arguments nested deeper than the bridge takes are refused like malformed ones, however deep.
  auto deep = probe::run_script(app, kProbeLabel,
                                "const answers = []; for (const depth of [1000, 5000]) { let v = []; "
                                "for (let i = 0; i < depth; i++) v = [v]; "
                                "try { await window.__VUVO_TRANSPORT__.invoke('smoke_echo', {v}); answers.push('ok'); } "
                                "catch (e) { answers.push(String(e)); } } return answers;");
  Json alive = invoke(app, kProbeLabel, "smoke_echo", {{"after", "deep"}});
  checks.expect("deeply nested page calls are refused and the program lives on",
                deep && (*deep)[0] == "malformed command request" && (*deep)[1] != "ok" &&
                    same(alive, Json{{"ok", {{"after", "deep"}}}}),
                fmt::format("{} {}", deep ? deep->dump() : deep.error(), alive.dump()));

  Json failing = invoke(app, kProbeLabel, "smoke_fail", Json::object());
  checks.expect("command error reaches the page as its text", failing == Json{{"err", "Не удалось"}},
                failing.dump());

  Json permissions = invoke(app, kProbeLabel, "permissions", Json::object());
  checks.expect("program command answered by the program's dispatcher",
                same(permissions, Json{{"ok", {{"accessibility", true}, {"screen", true}}}}), permissions.dump());
  Json unknown = invoke(app, kProbeLabel, "no_such_command", Json::object());
  checks.expect("unknown command is answered as not found",
                unknown == Json{{"err", "Command no_such_command not found"}}, unknown.dump());

  Json refused = invoke(app, kProbeLabel, "shell:window.hide", Json::object());
  checks.expect("shell operation refused for a window without the grant",
                refused.contains("err") && refused["err"].get<std::string>().find("not allowed") != std::string::npos,
                refused.dump());

  auto setup = app.window("setup");
  setup->show();
  wait_loaded(app, "setup");
  Json hidden = invoke(app, "setup", "shell:window.hide", Json::object());
  auto visible = setup->is_visible();
  checks.expect("granted shell operation hides its own window", hidden == Json{{"ok", nullptr}} && visible && !*visible,
                hidden.dump());
}

void check_events(const shell::App& app, Checks& checks, const Json& early) {
  const Json hostile = {
      {"close", "</script><script>window.pwned = 1</script>"},
      {"quotes", "\"'`${window.pwned = 2}`"},
      {"breakout", "\"); window.pwned = 3; (\""},
      {"backslashes", "\\\\\" \\u0041"},
      {"separators", "a\u2028b\u2029c"},
      {"text", "Привет, мир"},
  };
  app.emit_to(kProbeLabel, "smoke-event", hostile);
  const bool arrived = wait_in_page(app, kProbeLabel,
                                    "return window.smokeEvents.filter((e) => e[0] === 'smoke-event').length >= 2;");
  auto got = probe::run_script(
      app, kProbeLabel,
      "return {events: window.smokeEvents.filter((e) => e[0] === 'smoke-event').map((e) => e[1]), "
      "pwned: window.pwned === undefined ? null : window.pwned};");
  checks.expect("event emitted before the page loaded reaches it",
                arrived && got && (*got)["events"].size() >= 1 && same((*got)["events"][0], early),
                got ? got->dump() : got.error());
  checks.expect("hostile event payload arrives intact and runs nothing",
                arrived && got && (*got)["events"].size() == 2 && same((*got)["events"][1], hostile) &&
                    (*got)["pwned"].is_null(),
                got ? got->dump() : got.error());

  // A page without its receiver yet (the view may call a page loaded before its scripts ran):
  // what comes meanwhile waits and then arrives in order.
  auto cleared = probe::run_script(app, kProbeLabel,
                                   "window.keptReceiver = window.__vuvo_receive; window.__vuvo_receive = undefined; "
                                   "return window.__vuvo_receive === undefined;");
  app.emit_to(kProbeLabel, "smoke-late", Json{{"n", 1}});
  app.emit_to(kProbeLabel, "smoke-late", Json{{"n", 2}});
  std::this_thread::sleep_for(300ms);
  auto late = probe::run_script(app, kProbeLabel,
                                "const seen = [];"
                                "window.__vuvo_receive = (n, p) => { if (n === 'smoke-late') seen.push(p.n); };"
                                "const before = seen.length;"
                                "await new Promise((r) => setTimeout(r, 200));"
                                "window.__vuvo_receive = window.keptReceiver;"
                                "return {before, seen};");
  // Member by member: the engine may hand an object's members back in another order.
  checks.expect("events that come before the page sets its receiver reach it afterwards, in order",
                cleared && *cleared == Json(true) && late && late->is_object() && late->size() == 2 &&
                    late->value("before", Json()) == Json(0) && late->value("seen", Json()) == Json{1, 2},
                late ? late->dump() : late.error());
}

void check_navigation(const shell::App& app, Checks& checks) {
  auto opened = probe::run_script(app, kProbeLabel,
                                  "const w = window.open('https://example.invalid/'); "
                                  "location.href = 'https://example.invalid/?token=smoke-secret#smoke-secret'; "
                                  "return w === null;");
  std::this_thread::sleep_for(500ms);
  auto uri = probe::page_uri(app, kProbeLabel).value_or("");
  checks.expect("navigation away from the app origin is blocked",
                opened && *opened == Json(true) && uri == "vuvo://localhost/smoke/probe.html",
                fmt::format("{} {}", opened ? opened->dump() : opened.error(), uri));
}

// No frame of another origin loads (the bridge takes the view's address as the caller's), and a
// data: navigation is refused.
void check_foreign_content(const shell::App& app, Checks& checks, Seen& seen) {
  const std::string post = fmt::format(
      "<script>window.webkit.messageHandlers.{}.postMessage({{name: 'smoke_frame', args: {{}}}})</script>",
      shell::gtk::kBridgeHandler);
  const Json sources = {"https://example.invalid/", "data:text/html," + post, "about:blank", "blob:x"};
  auto framed = probe::run_script(
      app, kProbeLabel,
      fmt::format("for (const src of {}) {{ const f = document.createElement('iframe'); f.src = src; "
                  "document.body.appendChild(f); }} "
                  "const s = document.createElement('iframe'); s.srcdoc = {}; document.body.appendChild(s); "
                  "location.href = 'data:text/html,' + encodeURIComponent({}); return true;",
                  sources.dump(), Json(post).dump(), Json(post).dump()));
  std::this_thread::sleep_for(1500ms);
  auto uri = probe::page_uri(app, kProbeLabel).value_or("");
  {
    std::lock_guard lock(seen.mutex);
    checks.expect("frames of other origins and a data: navigation never reach the bridge",
                  framed && seen.frame_calls == 0 && uri == "vuvo://localhost/smoke/probe.html",
                  fmt::format("{} calls={} uri={}", framed ? framed->dump() : framed.error(), seen.frame_calls, uri));
  }

}

// window.open after a real click (a user gesture) opens nothing either.
void check_open_after_click(const shell::App& app, Checks& checks) {
  auto window = app.window(kProbeLabel);
  window->show();
  (void)window->set_always_on_top(true);
  std::this_thread::sleep_for(500ms);
  // The blocked frames stay in the page as empty boxes that would take the click.
  auto armed = probe::run_script(app, kProbeLabel,
                                 "document.querySelectorAll('iframe').forEach((f) => f.remove()); "
                                 "window.openResult = 'none'; "
                                 "document.addEventListener('click', () => { window.openResult = "
                                 "window.open('https://example.invalid/') === null ? 'null' : 'window'; }, {once: true}); "
                                 "return true;");
  auto position = window->outer_position();
  auto size = window->outer_size();
  const std::size_t windows_before = app.windows().size();
  Display* display = XOpenDisplay(nullptr);
  if (!display || !position || !size) return checks.fail("window.open after a click opens nothing", "no window");
  const int x = position->x + static_cast<int>(size->width / 2), y = position->y + static_cast<int>(size->height / 2);
  // The pointer enters the view before it presses.
  XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
  XTestFakeMotionEvent(display, DefaultScreen(display), x + 5, y + 5, CurrentTime);
  XSync(display, False);
  std::this_thread::sleep_for(200ms);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XSync(display, False);
  std::this_thread::sleep_for(50ms);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  const bool clicked = wait_in_page(app, kProbeLabel, "return window.openResult !== 'none';", 5s);
  auto result = probe::run_script(app, kProbeLabel, "return window.openResult;");
  std::this_thread::sleep_for(500ms);
  checks.expect("window.open after a click opens nothing",
                armed && clicked && result && *result == Json("null") && app.windows().size() == windows_before,
                fmt::format("clicked={} result={} windows {}→{}", clicked, result ? result->dump() : result.error(),
                            windows_before, app.windows().size()));
  (void)window->set_always_on_top(false);
  window->hide();
}

// The update window's page, shown with a downloaded update waiting, as a screenshot.
void check_update_window(const shell::App& app, Checks& checks, const std::filesystem::path& out) {
  auto window = app.window("updates");
  (void)window->show();
  const Json ready = {{"updates_enabled", true}, {"phase", "ready"},      {"current_version", "0.3.65"},
                      {"pending_version", "0.4.0"}, {"target_version", "0.4.0"}, {"last_checked", nullptr},
                      {"downloaded", 1024},       {"total", 1024},        {"error_code", nullptr},
                      {"error_message", nullptr}};
  // Sent again until the page shows it: its own first status request may answer later.
  bool shown = false;
  for (int i = 0; i < 100 && !shown; ++i) {
    app.emit_to("updates", "update-status", ready);
    shown = wait_in_page(app, "updates",
                         "return document.querySelector('h1')?.textContent === 'Обновление готово' && "
                         "document.querySelector('.update-actions button')?.textContent === "
                         "'Обновить и перезапустить';",
                         200ms);
  }
  checks.expect("update window shows a downloaded update", shown, "title or button missing");
  std::this_thread::sleep_for(300ms);
  const auto file = out / "updates.png";
  auto shot = probe::snapshot(app, "updates", file.string());
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(file, ec);
  checks.expect("screenshot of updates written", shot && !ec && bytes > 0, shot ? file.string() : shot.error());
  (void)window->hide();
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
                    *size == shell::PhysicalSize{static_cast<std::uint32_t>(600 * s), static_cast<std::uint32_t>(740 * s)},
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
  checks.expect("monitors are reported", monitors && !monitors->empty() && primary && *primary &&
                                             (*primary)->size.width > 0 && (*primary)->work_size.width > 0,
                monitors ? fmt::format("{} monitors", monitors->size()) : monitors.error());
}

// The hint button's page in its window, once per label: the payload picks the label.
void check_selection_hint(const shell::App& app, Checks& checks, const std::filesystem::path& out) {
  auto hint = app.window("selection-hint");
  (void)hint->show();
  for (auto [editable, label, name] : {std::tuple{true, "Улучшить", "improve"}, std::tuple{false, "Ответить", "reply"}}) {
    app.emit_to("selection-hint", "selection-hint", Json{{"editable", editable}, {"hotkey", "Ctrl+Alt+Space"}});
    const bool shown = wait_in_page(
        app, "selection-hint",
        fmt::format("const b = document.querySelector('.selection-action'); return !!b && b.textContent === '{}';", label),
        10s);
    std::this_thread::sleep_for(300ms);
    const auto file = out / fmt::format("selection-hint-{}.png", name);
    auto shot = probe::snapshot(app, "selection-hint", file.string());
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(file, ec);
    checks.expect(fmt::format("the hint button reads \"{}\" and is photographed", label),
                  shown && shot && !ec && bytes > 0, shot ? (shown ? file.string() : "label not shown") : shot.error());
  }
  (void)hint->hide();
}

void check_clipboard(const shell::App& app, Checks& checks) {
  auto wrote = app.backend().write_clipboard_text("проверка буфера");
  auto read = app.backend().read_clipboard_text();
  checks.expect("clipboard text round-trips", wrote && read && *read == "проверка буфера",
                read ? *read : read.error());
}

// Presses and releases a shortcut through the XTest extension.
void press(Display* display, std::initializer_list<KeySym> keys) {
  for (KeySym k : keys) XTestFakeKeyEvent(display, XKeysymToKeycode(display, k), True, CurrentTime);
  for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) {
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, *it), False, CurrentTime);
  }
  XFlush(display);
}

void check_shortcuts(const shell::App& app, Checks& checks, Seen& seen) {
  const shell::Shortcut ctrl_alt_s{shell::mods::kCtrl | shell::mods::kAlt, 37};
  const shell::Shortcut ctrl_alt_j{shell::mods::kCtrl | shell::mods::kAlt, 28};
  auto& backend = app.backend();
  auto registered = backend.register_shortcut(ctrl_alt_s);
  auto again = backend.register_shortcut(ctrl_alt_s);
  checks.expect("shortcut registers once", registered && !again && backend.is_shortcut_registered(ctrl_alt_s),
                registered ? (again ? "second registration passed" : again.error()) : registered.error());

  Display* display = XOpenDisplay(nullptr);
  if (!display) return checks.fail("shortcut press and release", "cannot open the display");
  press(display, {XK_Control_L, XK_Alt_L, XK_s});
  const bool both = seen.wait([&] { return seen.shortcuts.size() >= 2; });
  {
    std::lock_guard lock(seen.mutex);
    const bool ok = both && seen.shortcuts.size() == 2 && seen.shortcuts[0].id == 589861 &&
                    seen.shortcuts[0].state == shell::ShortcutState::Pressed && seen.shortcuts[1].id == 589861 &&
                    seen.shortcuts[1].state == shell::ShortcutState::Released;
    checks.expect("shortcut press and release reach the handler with the shell's id", ok,
                  fmt::format("{} events", seen.shortcuts.size()));
  }

  // Another client holds Ctrl+Alt+J.
  XGrabKey(display, XKeysymToKeycode(display, XK_j), ControlMask | Mod1Mask, DefaultRootWindow(display), False,
           GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  auto taken = backend.register_shortcut(ctrl_alt_j);
  checks.expect("shortcut held by another client is reported as taken",
                !taken && taken.error().find("taken") != std::string::npos && !backend.is_shortcut_registered(ctrl_alt_j),
                taken ? "registered" : taken.error());
  XCloseDisplay(display);
  auto removed = backend.unregister_shortcut(ctrl_alt_s);
  checks.expect("shortcut unregisters", removed && !backend.is_shortcut_registered(ctrl_alt_s),
                removed ? "" : removed.error());
}

// One menu entry as a desktop panel reads it from the indicator's exported menu.
struct Exported {
  std::string label;
  std::string kind;  // "item", "check", "separator", "submenu"
  bool enabled = true;
  bool checked = false;
  std::vector<Exported> children;
  std::int32_t id = 0;  // the exported menu's own number
  bool operator==(const Exported& o) const {
    return label == o.label && kind == o.kind && enabled == o.enabled && checked == o.checked && children == o.children;
  }
};

Exported exported_entry(GVariant* node) {
  Exported e;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &e.id, &props, &children);
  e.kind = "item";
  if (const char* type = nullptr; g_variant_lookup(props, "type", "&s", &type) && std::string_view(type) == "separator") {
    e.kind = "separator";
  }
  if (const char* label = nullptr; g_variant_lookup(props, "label", "&s", &label)) e.label = label;
  gboolean enabled = TRUE;
  if (g_variant_lookup(props, "enabled", "b", &enabled)) e.enabled = enabled;
  if (const char* toggle = nullptr; g_variant_lookup(props, "toggle-type", "&s", &toggle) && std::string_view(toggle) == "checkmark") {
    e.kind = "check";
    gint32 state = 0;
    if (g_variant_lookup(props, "toggle-state", "i", &state)) e.checked = state == 1;
  }
  if (const char* display = nullptr; g_variant_lookup(props, "children-display", "&s", &display) &&
                                     std::string_view(display) == "submenu") {
    e.kind = "submenu";
  }
  const gsize n = g_variant_n_children(children);
  for (gsize i = 0; i < n; ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    e.children.push_back(exported_entry(child));
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return e;
}

// In the exported menu an underscore marks an access key and "__" stands for a plain one; labels
// have no access keys, so every underscore of the text must arrive doubled.
Exported expected_entry(const shell::MenuItemSpec& spec) {
  Exported e;
  if (spec.kind != shell::MenuItemKind::Separator) {
    for (char c : spec.text) e.label += c == '_' ? std::string("__") : std::string(1, c);
  }
  switch (spec.kind) {
    case shell::MenuItemKind::Separator: e.kind = "separator"; break;
    case shell::MenuItemKind::Check: e.kind = "check"; e.checked = spec.checked; break;
    case shell::MenuItemKind::Submenu: e.kind = "submenu"; break;
    case shell::MenuItemKind::Normal: e.kind = "item"; break;
  }
  e.enabled = spec.kind == shell::MenuItemKind::Separator || spec.enabled;
  for (const auto& child : spec.children) e.children.push_back(expected_entry(child));
  return e;
}

std::string describe(const std::vector<Exported>& entries) {
  std::string out;
  for (const auto& e : entries) {
    out += fmt::format("[{} {}{}{}", e.kind, e.label, e.enabled ? "" : " disabled", e.checked ? " checked" : "");
    if (!e.children.empty()) out += " " + describe(e.children);
    out += "]";
  }
  return out;
}

// The menu the indicator exports on the session bus (com.canonical.dbusmenu), read as a panel
// would: from our own bus name, at the indicator's menu path.
std::optional<std::vector<Exported>> read_exported_menu(GDBusConnection* bus, const std::string& tray_id) {
  const std::string path = "/org/ayatana/NotificationItem/" + tray_id + "/Menu";
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, g_dbus_connection_get_unique_name(bus), path.c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), G_VARIANT_TYPE("(u(ia{sv}av))"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (!reply) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  GVariant* layout = g_variant_get_child_value(reply, 1);
  Exported root = exported_entry(layout);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return root.children;
}

bool click_exported(GDBusConnection* bus, const std::string& tray_id, std::int32_t id) {
  const std::string path = "/org/ayatana/NotificationItem/" + tray_id + "/Menu";
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, g_dbus_connection_get_unique_name(bus), path.c_str(), "com.canonical.dbusmenu", "Event",
      g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, &error);
  if (!reply) {
    if (error) g_error_free(error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

// The program's hotkey probes and start-up check against real X grabs: another client holding
// Ctrl+Alt+Space makes it taken (and the check after start reports it), letting go makes it free
// again; a registered hotkey pressed through XTest reaches the program's shortcut handler.
void check_program_hotkeys(const shell::App& app, Checks& checks) {
  shell::App program = app;
  const shell::Shortcut summon = *assistant::parse_hotkey_id("ctrl_alt_space");
  Display* other = XOpenDisplay(nullptr);
  if (!other) return checks.fail("hotkey held by another client", "cannot open the display");
  const KeyCode space = XKeysymToKeycode(other, XK_space);
  XGrabKey(other, space, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);

  auto taken = assistant::probe_and_record_hotkey(program, "ctrl_alt_space");
  checks.expect("a hotkey another client holds probes as taken",
                taken.free == false && taken.by == std::string(assistant::kHeldByOther) &&
                    !program.backend().is_shortcut_registered(summon),
                Json(taken).dump());

  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Json> conflicts;
  const auto listener = program.listen("hotkey-conflict", [&](const Json& payload) {
    std::lock_guard lock(mutex);
    conflicts.push_back(payload);
    arrived.notify_all();
  });
  // An autostart: the check reports without opening the settings window.
  assistant::verify_hotkey_at_start(program, "ctrl_alt_space", 1);
  {
    std::unique_lock lock(mutex);
    const bool got = arrived.wait_for(lock, 5s, [&] { return !conflicts.empty(); });
    checks.expect("the check after start emits hotkey-conflict for a hotkey recorded as taken",
                  got && conflicts.size() == 1 && conflicts[0]["id"] == "ctrl_alt_space" &&
                      conflicts[0]["free"] == false && conflicts[0]["by"] == assistant::kHeldByOther,
                  got ? conflicts[0].dump() : "nothing emitted");
  }
  program.unlisten(listener);

  XUngrabKey(other, space, ControlMask | Mod1Mask, DefaultRootWindow(other));
  XSync(other, False);
  auto free = assistant::probe_and_record_hotkey(program, "ctrl_alt_space");
  auto function_key = assistant::probe_and_record_hotkey(program, "custom:control+alt+F5|Ctrl+Alt+F5");
  checks.expect("a hotkey let go probes as free and is not kept",
                free.free == true && function_key.free == true && !program.backend().is_shortcut_registered(summon),
                Json(free).dump() + " " + Json(function_key).dump());

  // The summon hotkey registered and pressed: a waiting probe slot receives both events from the
  // program's own handler.
  auto registered = program.backend().register_shortcut(summon);
  auto channel = std::make_shared<sys::Channel<shell::ShortcutEvent>>(8);
  auto& state = program.state<app::AppState>();
  state.hotkey_probe.set(app::HotkeyProbe{summon.id(), channel});
  press(other, {XK_Control_L, XK_Alt_L, XK_space});
  std::vector<shell::ShortcutEvent> events;
  for (int i = 0; i < 250 && events.size() < 2; ++i) {
    while (auto event = channel->try_recv()) events.push_back(*event);
    if (events.size() < 2) std::this_thread::sleep_for(20ms);
  }
  state.hotkey_probe.set(std::nullopt);
  checks.expect("a registered hotkey pressed through XTest reaches the shortcut handler as press and release",
                registered && events.size() == 2 && events[0].id == summon.id() &&
                    events[0].state == shell::ShortcutState::Pressed && events[1].id == summon.id() &&
                    events[1].state == shell::ShortcutState::Released,
                registered ? fmt::format("{} events", events.size()) : registered.error());
  (void)program.backend().unregister_shortcut(summon);
  state.hotkey_conflict.set(std::nullopt);  // the tray checks that follow expect no conflict line
  XCloseDisplay(other);
}

void check_tray(const shell::App& app, Checks& checks, Seen& seen) {
  using K = shell::MenuItemKind;
  shell::TraySpec spec;
  spec.id = "smoke";
  spec.tooltip = "Vuvodidizo";
  shell::MenuItemSpec how_to{"", "Как пользоваться", K::Submenu};
  how_to.children = {{"help", "Окно вариантов", K::Normal, false}, {"", "", K::Separator}, {"", "Отправляете сообщение всегда вы", K::Normal, false}};
  spec.menu = {{"status", "", K::Normal, false},
               {"setup", "Настройки…"},
               {"flag", "Флажок", K::Check},
               how_to,
               {"", "", K::Separator},
               {"quit", "Завершить Vuvodidizo"}};
  auto tray = app.backend().create_tray(spec);
  if (!tray) return checks.fail("tray icon is built", tray.error());
  auto checked = (*tray)->set_item_checked("flag", true);
  auto chosen = probe::activate_menu_item(app, "smoke", "setup");
  const bool got = seen.wait([&] { return !seen.menu_items.empty(); }, 5s);
  auto unknown = (*tray)->set_item_text("nope", "x");
  {
    std::lock_guard lock(seen.mutex);
    checks.expect("tray menu choice reaches the menu handler, program changes do not",
                  checked && chosen && got && seen.menu_items == std::vector<std::string>{"setup"} && !unknown,
                  fmt::format("{} items", seen.menu_items.size()));
  }

  // Changes in place, as the status lines and the scenario section make them.
  std::vector<shell::MenuItemSpec> model = spec.menu;
  model[2].checked = true;
  const shell::MenuItemSpec detail{"detail", "Разрешите доступ", K::Normal, false};
  const shell::MenuItemSpec scenario{"scenario:u1", "С_коллегами", K::Check, true, true};  // no access key
  auto texted = (*tray)->set_item_text("status", "Автоподсказки запускаются…");
  auto inserted = (*tray)->insert_item(1, detail);
  auto second = (*tray)->insert_item(3, scenario);
  auto removed = (*tray)->remove_item("setup");
  auto ids = (*tray)->menu_item_ids();
  model[0].text = "Автоподсказки запускаются…";
  model.insert(model.begin() + 1, detail);
  model.insert(model.begin() + 3, scenario);
  model.erase(model.begin() + 2);  // "setup"
  std::vector<std::string> model_ids;
  for (const auto& m : model) model_ids.push_back(m.id);
  checks.expect("tray items are inserted, removed and listed in place",
                texted && inserted && second && removed && ids && *ids == model_ids,
                ids ? fmt::format("{}", fmt::join(*ids, ",")) : ids.error());

  // What a panel sees over D-Bus matches the model, and a click there reaches the handler.
  std::vector<Exported> want;
  for (const auto& m : model) want.push_back(expected_entry(m));
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return checks.fail("tray menu is exported over D-Bus", "no session bus");
  std::optional<std::vector<Exported>> seen_menu;
  for (int i = 0; i < 50; ++i) {  // the export follows GTK's changes from an idle callback
    seen_menu = read_exported_menu(bus, "smoke");
    if (seen_menu && *seen_menu == want) break;
    std::this_thread::sleep_for(100ms);
  }
  checks.expect("tray menu exported over D-Bus matches the model", seen_menu && *seen_menu == want,
                seen_menu ? describe(*seen_menu) + " != " + describe(want) : "no dbusmenu object");
  if (seen_menu && seen_menu->size() == want.size()) {
    const std::int32_t scenario_id = (*seen_menu)[2].id;
    const bool clicked = click_exported(bus, "smoke", scenario_id);
    const bool reached = seen.wait([&] { return seen.menu_items.size() == 2; }, 5s);
    std::lock_guard lock(seen.mutex);
    checks.expect("a click on the exported menu reaches the menu handler with the item's id",
                  clicked && reached && seen.menu_items.back() == "scenario:u1",
                  fmt::format("clicked={} items={}", clicked, fmt::join(seen.menu_items, ",")));
  }
  g_object_unref(bus);
}

// The program's own tray as a panel sees it once its first status refresh has run, and one of
// its items clicked there.
void check_program_tray(const shell::App& app, Checks& checks) {
  // Built on the event loop, as the set-up hook builds it.
  auto done = std::make_shared<std::promise<shell::Status>>();
  auto result = done->get_future();
  app.run_on_main([copy = shell::App(app), done]() mutable {
    auto items = assistant::build_tray(copy);
    if (items) copy.state<app::AppState>().scenario_items.set(*items);
    done->set_value(items ? shell::Status() : shell::Status(std::unexpect, items.error()));
  });
  if (result.wait_for(10s) != std::future_status::ready) return checks.fail("program tray is built", "timed out");
  if (auto built = result.get(); !built) return checks.fail("program tray is built", built.error());
  using L = std::pair<std::string, std::string>;  // kind, label as exported
  std::vector<L> want = {
      {"item", "Автоподсказки запускаются…"}, {"separator", ""}, {"item", "Выключить Vuvodidizo · Ctrl+Alt+T"},
      {"separator", ""}, {"item", "Сценарий переписки · Ctrl+Alt+S"}, {"check", "Общий профиль"},
      {"check", "С коллегами"}, {"check", "С друзьями"}, {"check", "С заказчиком"}, {"check", "С клиентами"},
      {"separator", ""}, {"check", "Автоподсказки в поле ввода"}, {"item", "Диагностика автоподсказок…"},
      {"item", "Настройки…"}, {"item", "История ответов…"}, {"check", "Всплывающая кнопка «Улучшить / Ответить»"},
      {"submenu", "Как пользоваться"}, {"item", "Написать в поддержку…"}, {"separator", ""},
      {"item", fmt::format("Версия {}", app.context().version)}, {"item", "Проверить обновления…"},
      {"item", "Обновление не ожидает перезапуска"}, {"item", "Завершить Vuvodidizo"}};
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return checks.fail("program tray is exported over D-Bus", "no session bus");
  std::optional<std::vector<Exported>> menu;
  std::vector<L> got;
  for (int i = 0; i < 50; ++i) {
    // The main page starts the inline runtime; once it has published a notice, that is the line.
    // Without a desktop backend here the runtime starts unavailable and the line points at the
    // pop-up's hotkey instead.
    shell::App copy(app);
    const auto notice = inline_::inline_user_status(copy);
    const auto status = copy.state<inline_::State>().status();
    want.front().second = notice                                 ? notice->title
                          : status.started && !status.available ? "Выделите сообщение и нажмите Ctrl+Alt+Space"
                                                                 : "Автоподсказки запускаются…";
    menu = read_exported_menu(bus, "main");
    got.clear();
    if (menu) {
      for (const auto& e : *menu) got.emplace_back(e.kind, e.label);
    }
    if (got == want) break;
    std::this_thread::sleep_for(100ms);
  }
  checks.expect("program tray menu read over D-Bus is the built menu with its first status line", got == want,
                menu ? describe(*menu) : "no dbusmenu object");
  if (got == want) {
    auto setup = app.window("setup");
    const bool clicked = click_exported(bus, "main", (*menu)[13].id);  // "Настройки…"
    bool shown = false;
    for (int i = 0; i < 50 && !shown; ++i) {
      auto visible = setup ? setup->is_visible() : shell::Result<bool>(false);
      shown = visible && *visible;
      if (!shown) std::this_thread::sleep_for(100ms);
    }
    checks.expect("a click on the program tray's settings item over D-Bus opens the settings window", clicked && shown,
                  fmt::format("clicked={} shown={}", clicked, shown));
  }
  g_object_unref(bus);
}


// Writes a region of the X screen as PNG: what a person sees, every window stacked as shown.
bool capture_screen(int x, int y, unsigned width, unsigned height, const std::filesystem::path& file) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, width, height, AllPlanes, ZPixmap);
  bool written = false;
  if (image) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width),
                                                          static_cast<int>(height));
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (unsigned row = 0; row < height; ++row) {
      auto* line = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(row) * stride);
      for (unsigned col = 0; col < width; ++col) line[col] = static_cast<std::uint32_t>(XGetPixel(image, static_cast<int>(col), static_cast<int>(row))) & 0xffffffu;
    }
    cairo_surface_mark_dirty(surface);
    written = cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return written;
}

// The ghost of an inline suggestion over another application's empty field: the overlay window
// "inline-ghost" with the real surface page placed over the field's text line, given a look as
// the runtime measures it. The page must fit its font so that its glyphs are as tall as the
// placeholder's, in WebKit as in Chromium. Photographed alone and together with the field.
void check_inline_ghost(const shell::App& app, Checks& checks, const std::filesystem::path& out) {
  const char* name = "the inline ghost is drawn over a field";
  shell::WindowConfig field;
  field.label = "smoke-field";
  field.url = "smoke/field.html";
  field.width = 480;
  field.height = 100;
  field.decorations = false;
  shell::WindowConfig ghost;
  ghost.label = "inline-ghost";
  ghost.width = 420;
  ghost.height = 38;
  ghost.decorations = false;
  ghost.resizable = false;
  ghost.focusable = false;
  ghost.skip_taskbar = true;
  ghost.always_on_top = true;
  ghost.shadow = false;
  // The main page's start of the inline runtime may have made the overlay already.
  for (const auto& config : {field, ghost}) {
    if (app.window(config.label)) continue;
    auto made = app.create_window(config);
    if (!made) return checks.fail(name, config.label + ": " + made.error());
  }
  auto field_window = app.window("smoke-field");
  auto ghost_window = app.window("inline-ghost");
  (void)field_window->set_position({200, 700});
  (void)field_window->show();
  if (!wait_loaded(app, "smoke-field") || !wait_loaded(app, "inline-ghost")) return checks.fail(name, "pages not loaded");
  // Over the input's inside: 1 px border and 10 px padding in, the text line's height.
  (void)ghost_window->set_position({200 + 20 + 1, 700 + 30 + 1});
  (void)ghost_window->set_physical_size({420, 38});
  const Json render = {
      {"text", "Да, давайте так и сделаем."}, {"background", "#ffffff"}, {"color", "#8a939e"}, {"fontSize", 15},
      {"fontFamily", "\"Vantorelie Open Sans\", \"Segoe UI\", sans-serif"}, {"fontWeight", 400},
      {"fontStyle", "normal"}, {"paddingLeft", 9}, {"nativeAppearance", true}, {"inkTop", 13}, {"inkHeight", 11},
      {"inkWidth", 74}, {"placeholderText", "Сообщение"}, {"actionable", true}, {"keyHint", true}};
  // As the runtime does, draw only once the page's font has loaded. WebKit may rebuild a page's
  // style-sheet font faces after the page loaded them, so the font is asked for again here.
  const bool font_ready = wait_in_page(
      app, "inline-ghost",
      "await document.fonts.load('16px \"Vantorelie Open Sans\"'); "
      "return document.fonts.check('16px \"Vantorelie Open Sans\"');");
  if (!font_ready) return checks.fail(name, "the ghost page's font did not load");
  bool shown = false;
  for (int i = 0; i < 50 && !shown; ++i) {
    app.emit_to("inline-ghost", "inline-render", render);
    shown = wait_in_page(app, "inline-ghost",
                         "return document.querySelector('.inline-ghost-text')?.textContent === "
                         "'Да, давайте так и сделаем.Tab';",
                         200ms);
  }
  (void)ghost_window->show();
  checks.expect(name, shown, "the text did not appear");
  if (!shown) return;
  // The fitted size must give the placeholder's glyph height, measured the page's own way (whole
  // pixels: the closest size may be 1 px off, the unfitted 15 px would be 4 px off).
  auto fitted = probe::run_script(
      app, "inline-ghost",
      "await document.fonts.ready; const t = document.querySelector('.inline-ghost-text'); "
      "const size = parseFloat(t.style.fontSize); const c = document.createElement('canvas').getContext('2d'); "
      "c.font = `normal 400 ${size}px \"Vantorelie Open Sans\"`; const m = c.measureText('Сообщение'); "
      "return {size, glyphs: m.actualBoundingBoxAscent + m.actualBoundingBoxDescent, top: t.style.top, "
      "font: document.fonts.check('16px \"Vantorelie Open Sans\"')};");
  const bool fits = fitted && fitted->is_object() && (*fitted)["size"].is_number() && (*fitted)["glyphs"].is_number() &&
                    std::abs((*fitted)["glyphs"].get<double>() - 11.0) <= 1.0 && (*fitted)["font"] == Json(true) &&
                    (*fitted)["top"].is_string() && (*fitted)["top"].get<std::string>() != "0px";
  checks.expect("the ghost's font is fitted to the placeholder glyphs in Open Sans", fits,
                fitted ? fitted->dump() : fitted.error());
  std::this_thread::sleep_for(500ms);
  const auto alone = out / "inline-ghost.png";
  auto shot = probe::snapshot(app, "inline-ghost", alone.string());
  const auto together = out / "inline-ghost-over-field.png";
  const bool captured = capture_screen(200, 700, 480, 100, together);
  checks.expect("screenshots of the inline ghost written", shot && captured,
                shot ? (captured ? together.string() : "screen capture failed") : shot.error());
  (void)ghost_window->hide();
  (void)field_window->hide();
}

// Timers fire on the event loop after their delay; a cancelled one never does.
// The pop-up of variants in the real shell: a parked capture, three variants streamed from the
// stand-in (its address in VUVO_SMOKE_SERVICE; the smoke script starts it), both looks
// photographed, in Open Sans, with nothing blocked by the policy.
void check_popup_looks(const shell::App& app, Checks& checks, const std::filesystem::path& out) {
  const auto service = sys::process_env().get("VUVO_SMOKE_SERVICE");
  if (!service || service->empty()) return checks.fail("pop-up shows streamed variants", "no stand-in address");
  if (!wait_loaded(app, "main")) return checks.fail("pop-up shows streamed variants", "main page not loaded");
  auto prepared = probe::run_script(
      app, "main",
      fmt::format("localStorage.setItem('api_base', {}); localStorage.setItem('answer_mode', 'three'); "
                  "localStorage.setItem('popup_look', 'classic'); window.dispatchEvent(new Event('popup-look-changed')); "
                  "window.__smokeBlocked = []; document.addEventListener('securitypolicyviolation', "
                  "(e) => window.__smokeBlocked.push(e.effectiveDirective + ' ' + e.blockedURI)); return true;",
                  Json(*service).dump()));
  assistant::CaptureRecord record;
  record.context = "Привет!\nСозвонимся завтра?";
  record.tone = "short";
  record.app = "Telegram";
  record.host_app = "telegram";
  record.mode = "reply";
  record.messages = {{"them", "Привет!"}, {"them", "Созвонимся завтра?"}};
  record.capture_ms = 120;
  app.state<app::AppState>().pending_summon.set(record);
  app.emit_to("main", "summon-ready");
  const char* three = "return document.querySelectorAll('.pp-variant:not(:disabled)').length === 3;";
  const bool shown = prepared && wait_in_page(app, "main", three, 30s);
  auto visible = app.window("main")->is_visible();
  checks.expect("pop-up shows three streamed variants and is shown by fit", shown && visible && *visible,
                fmt::format("variants={} visible={}", shown, visible ? *visible : false));
  if (!shown) return;
  auto font = probe::run_script(app, "main",
                                "const f = getComputedStyle(document.querySelector('.pp')).fontFamily; "
                                "return f.startsWith('\"Open Sans\"') && document.fonts.check('14px \"Open Sans\"');");
  checks.expect("pop-up is drawn in Open Sans", font && *font == Json(true), font ? font->dump() : font.error());
  // Wider, narrower and wider again: the fixed-size window follows `fit` both ways.
  for (const char* look : {"compact", "classic", "compact"}) {
    auto switched = probe::run_script(
        app, "main",
        fmt::format("localStorage.setItem('popup_look', '{}'); window.dispatchEvent(new Event('popup-look-changed')); "
                    "return true;", look));
    const bool drawn = switched && wait_in_page(app, "main",
                                               fmt::format("return !!document.querySelector('.pp-{}');", look), 5s);
    std::this_thread::sleep_for(1500ms);  // the new size applied and the rows faded in
    const auto file = out / fmt::format("popup-{}.png", look);
    auto shot = probe::snapshot(app, "main", file.string());
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(file, ec);
    checks.expect(fmt::format("screenshot of the {} pop-up written", look), drawn && shot && !ec && bytes > 0,
                  shot ? file.string() : shot.error());
    auto size = app.window("main")->inner_size();
    auto scale = app.window("main")->scale_factor();
    const auto wanted = static_cast<std::uint32_t>((look == std::string_view("compact") ? 460 : 380) * scale.value_or(1));
    checks.expect(fmt::format("the {} pop-up has its width", look), size && size->width == wanted,
                  fmt::format("{} page {}", size ? fmt::format("{}x{}", size->width, size->height) : size.error(),
                              probe::run_script(app, "main", "return [innerWidth, innerHeight];").value_or(Json()).dump()));
  }
  auto blocked = probe::run_script(app, "main", "return window.__smokeBlocked;");
  checks.expect("no request of the pop-up left the policy", blocked && *blocked == Json::array(),
                blocked ? blocked->dump() : blocked.error());
  app.window("main")->hide();
}

// Every tab of the settings window and its history page, each as a screenshot. The page starts
// at the guide until the user has been through it once, so that is recorded first.
void check_settings_tabs(const shell::App& app, Checks& checks, const std::filesystem::path& out) {
  auto setup = app.window("setup");
  (void)setup->show();
  if (!wait_loaded(app, "setup")) return checks.fail("settings tabs shown", "setup page not loaded");
  auto reloaded = probe::run_script(app, "setup",
                                    "localStorage.setItem('onboarded', '1'); localStorage.setItem('setup_section', 'inline'); "
                                    "setTimeout(() => location.reload(), 0); return true;");
  std::this_thread::sleep_for(500ms);
  const bool shell_shown = reloaded && wait_loaded(app, "setup") &&
                           wait_in_page(app, "setup", "return !!document.getElementById('section-tab-inline');");
  checks.expect("settings shell shown", shell_shown, reloaded ? "no section bar" : reloaded.error());
  if (!shell_shown) return;
  const std::pair<const char*, const char*> tabs[] = {
      {"inline", "Автоподсказки"}, {"answers", "Как выглядят ответы"}, {"about", "Манера письма"},
      {"sources", "Знания компании"}, {"app", "Помощь"}};
  for (const auto& [id, heading] : tabs) {
    const std::string script = fmt::format(
        "document.getElementById('section-tab-{0}').click(); const panel = document.getElementById('section-{0}'); "
        "return !!panel && !panel.hidden && [...panel.querySelectorAll('h2')].some((h) => h.textContent === {1});",
        id, Json(heading).dump());
    const bool shown = wait_in_page(app, "setup", script, 10s);
    std::this_thread::sleep_for(400ms);
    const auto file = out / fmt::format("settings-{}.png", id);
    auto shot = probe::snapshot(app, "setup", file.string());
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(file, ec);
    checks.expect(fmt::format("screenshot of the settings tab {} written", id), shown && shot && !ec && bytes > 0,
                  shown ? (shot ? file.string() : shot.error()) : std::string("tab not shown"));
    // The window opens at its smallest width: nothing of the tab may be cut at its edges.
    const std::string fits = fmt::format(
        "const bar = document.querySelector('[role=\"tablist\"]'); const panel = document.getElementById('section-{0}'); "
        "const edge = panel.getBoundingClientRect(); "
        "const out = bar.scrollWidth > bar.clientWidth ? ['tab bar ' + bar.scrollWidth + ' of ' + bar.clientWidth] : []; "
        "for (const el of panel.querySelectorAll('*')) {{ const box = el.getBoundingClientRect(); "
        "if (box.width > 0 && (box.left < edge.left - 0.5 || box.right > edge.right + 0.5)) "
        "out.push(el.tagName + ' ' + (el.textContent || '').trim().slice(0, 24) + ' ' + Math.round(box.left) + '-' + Math.round(box.right)); }} "
        "return out;",
        id);
    auto cut = probe::run_script(app, "setup", fits);
    checks.expect(fmt::format("the settings tab {} fits its window", id), cut && *cut == Json::array(),
                  cut ? cut->dump() : cut.error());
  }
  const bool history = wait_in_page(
      app, "setup",
      "const open = [...document.querySelectorAll('#section-app button')].find((b) => b.textContent === 'Открыть'); "
      "open?.click(); return [...document.querySelectorAll('h1')].some((h) => h.textContent === 'История ответов');",
      10s);
  std::this_thread::sleep_for(400ms);
  const auto file = out / "settings-history.png";
  auto shot = probe::snapshot(app, "setup", file.string());
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(file, ec);
  checks.expect("screenshot of the history page written", history && shot && !ec && bytes > 0,
                history ? (shot ? file.string() : shot.error()) : std::string("history page not shown"));
  (void)probe::run_script(app, "setup",
                          "[...document.querySelectorAll('button')].find((b) => b.textContent === 'К настройкам')?.click(); "
                          "return true;");
  (void)setup->hide();
}

// Documents chosen in the settings' knowledge import are read in the real web view: a PDF by the
// pdf.js worker (a module worker from the app scheme) and a DOCX by mammoth. Both are made here.
constexpr char kKnowledgeDocuments[] = R"JS(
  const pdfFile = () => {
    const content = 'BT /F1 18 Tf 72 720 Td (Delivery takes one hour.) Tj ET';
    const objects = ['<< /Type /Catalog /Pages 2 0 R >>', '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
      '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>',
      '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
      '<< /Length ' + content.length + ' >>\nstream\n' + content + '\nendstream'];
    let pdf = '%PDF-1.4\n';
    const offsets = objects.map((body, i) => { const at = pdf.length; pdf += (i + 1) + ' 0 obj\n' + body + '\nendobj\n'; return at; });
    const xref = pdf.length;
    pdf += 'xref\n0 ' + (objects.length + 1) + '\n0000000000 65535 f \n';
    for (const at of offsets) pdf += String(at).padStart(10, '0') + ' 00000 n \n';
    pdf += 'trailer\n<< /Size ' + (objects.length + 1) + ' /Root 1 0 R >>\nstartxref\n' + xref + '\n%%EOF\n';
    return new File([pdf], 'faq.pdf', { type: 'application/pdf' });
  };
  // A ZIP of stored entries: the three parts a DOCX needs.
  const docxFile = () => {
    const crcTable = Array.from({ length: 256 }, (_, n) => {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      return c >>> 0;
    });
    const crc32 = (bytes) => { let c = 0xffffffff; for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8); return (c ^ 0xffffffff) >>> 0; };
    const parts = [
      ['[Content_Types].xml', '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        + '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        + '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>'],
      ['_rels/.rels', '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        + '<Relationship Id="r1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>'],
      ['word/document.xml', '<?xml version="1.0"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>'
        + '<w:p><w:r><w:t>Оплата картой или наличными.</w:t></w:r></w:p></w:body></w:document>'],
    ];
    const chunks = [];
    const central = [];
    let offset = 0;
    const u16 = (v) => [v & 0xff, (v >>> 8) & 0xff];
    const u32 = (v) => [...u16(v & 0xffff), ...u16(v >>> 16)];
    for (const [name, text] of parts) {
      const nameBytes = new TextEncoder().encode(name);
      const data = new TextEncoder().encode(text);
      const common = [...u16(20), ...u16(0), ...u16(0), ...u16(0), ...u16(0), ...u32(crc32(data)), ...u32(data.length), ...u32(data.length), ...u16(nameBytes.length), ...u16(0)];
      const local = new Uint8Array([...u32(0x04034b50), ...common, ...nameBytes]);
      central.push(new Uint8Array([...u32(0x02014b50), ...u16(20), ...common, ...u16(0), ...u16(0), ...u16(0), ...u32(0), ...u32(offset), ...nameBytes]));
      chunks.push(local, data);
      offset += local.length + data.length;
    }
    const size = central.reduce((sum, c) => sum + c.length, 0);
    const end = new Uint8Array([...u32(0x06054b50), ...u16(0), ...u16(0), ...u16(parts.length), ...u16(parts.length), ...u32(size), ...u32(offset), ...u16(0)]);
    return new File([...chunks, ...central, end], 'faq.docx', { type: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document' });
  };
)JS";

void check_settings_document_import(const shell::App& app, Checks& checks) {
  auto setup = app.window("setup");
  (void)setup->show();
  const std::string open = std::string(kKnowledgeDocuments) + R"JS(
    document.getElementById('section-tab-sources').click();
    const block = document.querySelector('[data-block="knowledge"]');
    if (!block) return 'no knowledge block';
    [...block.querySelectorAll('button')].find((b) => b.textContent === 'Подключить знания компании')?.click();
    await new Promise((r) => setTimeout(r, 300));
    const input = block.querySelector('[data-input="knowledge-files"]');
    if (!input) return 'no file input';
    window.smokeDocuments = { pdf: pdfFile(), docx: docxFile() };
    return 'open';
  )JS";
  auto opened = probe::run_script(app, "setup", open);
  const std::pair<const char*, const char*> documents[] = {{"pdf", "Delivery takes one hour."},
                                                           {"docx", "Оплата картой или наличными."}};
  int count = 0;
  for (const auto& [kind, text] : documents) {
    ++count;
    const std::string choose = fmt::format(
        "const input = document.querySelector('[data-block=\"knowledge\"] [data-input=\"knowledge-files\"]'); "
        "const files = new DataTransfer(); files.items.add(window.smokeDocuments.{}); input.files = files.files; "
        "input.dispatchEvent(new Event('change', {{ bubbles: true }})); return true;",
        kind);
    auto chosen = opened && *opened == Json("open") ? probe::run_script(app, "setup", choose)
                                                    : shell::Result<Json>(std::unexpected(opened ? opened->dump() : opened.error()));
    const bool read = chosen && wait_in_page(app, "setup",
                                             fmt::format("const block = document.querySelector('[data-block=\"knowledge\"]'); "
                                                         "return block.textContent.includes('Готово к проверке: {} источников') || "
                                                         "block.querySelector('.st-error') !== null;",
                                                         count),
                                             30s);
    auto shown = probe::run_script(app, "setup",
                                   "const block = document.querySelector('[data-block=\"knowledge\"]'); "
                                   "return [...block.querySelectorAll('.st-error, [data-list=\"sources\"] pre')]"
                                   ".map((e) => e.textContent);");
    const bool has_text = read && shown && shown->dump().find(text) != std::string::npos &&
                          shown->dump().find("не удалось") == std::string::npos;
    checks.expect(fmt::format("a {} chosen in the knowledge import is read in the web view", kind), has_text,
                  chosen ? (shown ? shown->dump() : shown.error()) : chosen.error());
  }
  (void)probe::run_script(app, "setup",
                          "const block = document.querySelector('[data-block=\"knowledge\"]'); "
                          "[...block.querySelectorAll('button')].find((b) => b.textContent === 'Закрыть импорт')?.click(); "
                          "return true;");
  (void)setup->hide();
}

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

void check_second_instance(Checks& checks, Seen& seen, const std::string& self) {
  std::vector<std::string> args{self, "--second", "vantorelie://summon"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    return checks.fail("second instance hands over", "cannot start it");
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const bool delivered = seen.wait([&] { return !seen.second_args.empty(); }, 10s);
  std::lock_guard lock(seen.mutex);
  const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && delivered && seen.second_args.size() == 2 &&
                  seen.second_args[1] == "vantorelie://summon" && seen.second_cwd == std::filesystem::current_path();
  checks.expect("second instance hands its arguments and folder over and ends", ok,
                fmt::format("exit={} args={}", WIFEXITED(status) ? WEXITSTATUS(status) : -1, seen.second_args.size()));
}

Seen* g_seen = nullptr;

// A raw connection to the running instance's socket; -1 when it cannot be made.
int connect_to_instance(const std::filesystem::path& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// A hand-over nested a hundred thousand deep, an idle sender and one that dribbles a byte at a
// time: the program lives on, and four second launches racing each other meanwhile are each
// taken at once.
void check_hostile_senders(const shell::App& app, Checks& checks, Seen& seen, const std::string& self) {
  auto socket = shell::gtk::instance_socket_path(app.context().identifier);
  if (!socket) return checks.fail("hostile senders", socket.error());
  const int nested = connect_to_instance(*socket);
  const int idle = connect_to_instance(*socket);
  const int dribbler = connect_to_instance(*socket);
  if (nested < 0 || idle < 0 || dribbler < 0) return checks.fail("hostile senders", "cannot connect");
  const std::string deep = R"({"args":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"cwd":"/"})";
  const bool sent = ::send(nested, deep.data(), deep.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(deep.size());
  ::shutdown(nested, SHUT_WR);
  std::atomic<bool> dribbling = true;
  std::thread dribble([&] {
    while (dribbling && ::send(dribbler, "{", 1, MSG_NOSIGNAL) == 1) std::this_thread::sleep_for(300ms);
  });

  int before = 0;
  {
    std::lock_guard lock(seen.mutex);
    before = seen.second_launches;
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> pids;
  for (int i = 0; i < 4; ++i) {
    std::vector<std::string> args{self, "--second", "vantorelie://summon"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) == 0) pids.push_back(pid);
  }
  bool all_handed_over = pids.size() == 4;
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    all_handed_over = all_handed_over && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  const bool delivered = seen.wait([&] { return seen.second_launches >= before + 4; }, 5s);
  dribbling = false;
  dribble.join();
  for (int fd : {nested, idle, dribbler}) ::close(fd);
  Json echo = invoke(app, kProbeLabel, "smoke_echo", {{"still", "alive"}});
  checks.expect("nested, idle and dribbling senders neither end the program nor hold up racing second launches",
                sent && all_handed_over && delivered && took < 1500ms && same(echo, Json{{"ok", {{"still", "alive"}}}}),
                fmt::format("sent={} handed_over={} delivered={} took={}ms echo={}", sent, all_handed_over, delivered,
                            took.count(), echo.dump()));
}

// A request the scheme cannot serve gets our own answer, never the web view's own error page at
// the app's address with the bridge in it.
void check_error_answer(const shell::App& app, Checks& checks) {
  (void)probe::run_script(app, kProbeLabel, "location.href = '/smoke/%zz?x=1'; return true;");
  std::this_thread::sleep_for(1000ms);
  auto uri = probe::page_uri(app, kProbeLabel).value_or("");
  auto page = probe::run_script(app, kProbeLabel,
                                "return {type: document.contentType, text: document.body ? document.body.innerText : ''};");
  // The answer's sandbox stops every script, the bridge's and even the probe's.
  const bool no_script = !page && page.error().find("Cannot execute JavaScript") != std::string::npos;
  const bool ours = page && (*page)["type"] == "text/plain" &&
                    (*page)["text"].get<std::string>().starts_with("malformed address");
  checks.expect("a malformed app address gets our own answer, in which no script runs",
                uri.starts_with("vuvo://localhost/smoke/%zz") && (no_script || ours),
                fmt::format("uri={} page={}", uri, page ? page->dump() : page.error()));
}

void echo_handler(shell::App&, shell::CommandRequest request) {
  if (request.name == "smoke_frame") {
    if (g_seen) g_seen->update([] { ++g_seen->frame_calls; });
    return request.reply(nullptr);
  }
  if (request.name == "smoke_echo") return request.reply(request.payload.value_or(nullptr));
  if (request.name == "smoke_fail") return request.reply(std::unexpected(std::string("Не удалось")));
  if (request.name == "smoke_later") {
    sys::process_workers().start("smoke-later", [request = std::move(request)](std::stop_token) {
      std::this_thread::sleep_for(50ms);
      request.reply(request.payload.value_or(nullptr));
    });
  }
}

// The smoke's own commands, then the program's dispatcher.
// Every step of the onboarding in the settings window, as screenshots: the guide is opened afresh
// at each stored step (a page change away and back creates it anew).
void check_onboarding_steps(const shell::App& app, Checks& checks, const std::filesystem::path& out) {
  auto setup = app.window("setup");
  (void)setup->show();
  if (!wait_loaded(app, "setup")) return checks.fail("onboarding steps photographed", "setup page not loaded");
  for (const char* step : {"goal", "voice", "try", "access", "done"}) {
    auto stored = probe::run_script(app, "setup",
                                    fmt::format("localStorage.removeItem('onboarded'); "
                                                "localStorage.setItem('onboarding_step', '{}'); return true;",
                                                step));
    app.emit_to("setup", "setup-page", "history");
    const bool away = wait_in_page(app, "setup", "return !document.querySelector('.ob');", 10s);
    app.emit_to("setup", "setup-page", "onboarding");
    const bool shown = stored && away && wait_in_page(app, "setup",
                                              fmt::format("return !!document.querySelector('.ob[data-step=\"{}\"] h1, "
                                                          ".ob[data-step=\"{}\"] .tc');",
                                                          step, step),
                                              10s);
    std::this_thread::sleep_for(600ms);  // fonts and the step's first poll
    const auto file = out / fmt::format("onboarding-{}.png", step);
    auto shot = probe::snapshot(app, "setup", file.string());
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(file, ec);
    checks.expect(fmt::format("onboarding step {} shown and photographed", step), shown && shot && !ec && bytes > 0,
                  shot ? (shown ? file.string() : "step not shown") : shot.error());
    // At the window's opening size the page fills it exactly, only the step's body scrolls, and the
    // title strip leaves the name to the window's own title bar.
    auto layout = probe::run_script(
        app, "setup",
        "const r = document.querySelector('main.st').getBoundingClientRect(); const s = document.scrollingElement; "
        "return [r.left, r.top, r.width === innerWidth && r.height === innerHeight, "
        "s.scrollHeight <= innerHeight && s.scrollWidth <= innerWidth, document.querySelector('.st-titlebar').textContent];");
    checks.expect(fmt::format("onboarding step {} fills its window and does not scroll as a whole", step),
                  layout && *layout == Json::array({0, 0, true, true, ""}), layout ? layout->dump() : layout.error());
  }
  auto font = probe::run_script(app, "setup",
                                "const f = getComputedStyle(document.querySelector('.st')).fontFamily; "
                                "return f.startsWith('\"Open Sans\"') && document.fonts.check('14px \"Open Sans\"');");
  checks.expect("the settings window is drawn in Open Sans", font && *font == Json(true), font ? font->dump() : font.error());
  (void)setup->hide();
}

void command_handler(shell::App& app, shell::CommandRequest request) {
  if (request.name.starts_with("smoke_")) return echo_handler(app, std::move(request));
  app::dispatch_command(app, std::move(request));
}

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
    return shell::Result<Json>(std::unexpected((*got)["err"].is_string() ? (*got)["err"].get<std::string>() : got->dump()));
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
    std::vector<std::string> args{self, "--second", link};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      return std::unexpected(std::string("cannot start the second instance"));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return std::unexpected(fmt::format("the second instance ended with {}", WIFEXITED(status) ? WEXITSTATUS(status) : -1));
    }
    return {};
  };
  return driver;
}

shell::Builder make_builder(Seen& seen, std::vector<std::string> args) {
  shell::Builder builder;
  builder.plugin_single_instance([&seen](shell::App&, const std::vector<std::string>& a, const std::string& cwd) {
    seen.update([&] {
      seen.second_args = a;
      seen.second_cwd = cwd;
      ++seen.second_launches;
    });
  });
  builder.plugin_global_shortcuts([&seen](shell::App& app, const shell::Shortcut& s, const shell::ShortcutEvent& e) {
    seen.update([&] { seen.shortcuts.push_back(e); });
    assistant::on_global_shortcut(app, s, e);
  });
  builder.invoke_handler(command_handler);
  // The program's commands find their shared state as in the program.
  builder.manage(std::make_shared<app::AppState>());
  builder.manage(std::make_shared<inline_::State>());
  // The main page starts the inline runtime; its loop is installed as the program installs it.
  app::install_inline_loop();
  builder.args(std::move(args), std::filesystem::current_path().string());
  return builder;
}

int second_instance(int argc, char** argv) {
  Seen seen;
  auto builder = make_builder(seen, std::vector<std::string>(argv + 2, argv + argc));
  auto runner = builder.build(shell::gtk::backend_factory(), make_context());
  if (!runner) {
    std::fprintf(stderr, "second instance: %s\n", runner.error().c_str());
    return 3;
  }
  return (*runner)->handed_over() ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
  shell::gtk::prepare_process();  // the pages drawn as the program draws them
  if (argc >= 2 && std::string_view(argv[1]) == "--second") return second_instance(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: gtk_smoke <output folder>\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  const std::string self = sys::executable_path().value_or(argv[0]).string();
  // Nothing may hang the run: the whole program is bounded. This watchdog is the one thread
  // left detached on purpose: it must outlive anything that hangs, and it ends the process.
  std::thread([] {
    std::this_thread::sleep_for(150s);
    std::printf("FAIL smoke run timed out\n");
    std::fflush(stdout);
    std::_Exit(2);
  }).detach();

  Checks checks;
  for (const auto& outcome : shell::conformance::run(conformance_driver())) {
    checks.expect("shell port: " + outcome.name, outcome.passed, outcome.detail);
  }

  Seen seen;
  g_seen = &seen;
  auto builder = make_builder(seen, {});
  std::optional<sys::Thread> driver;
  const Json early = {{"early", true}};
  builder.setup([&](shell::App& app) -> shell::Status {
    for (const char* label : kDeclared) {
      auto window = app.window(label);
      checks.expect(fmt::format("window {} exists when the set-up hook runs", label), window != nullptr, "missing");
    }
    app.backend().on_menu_event([&seen](shell::App&, const std::string& id) {
      seen.update([&] { seen.menu_items.push_back(id); });
    });
    // The checks run off the event loop, as program threads would.
    auto started = sys::spawn_thread({"smoke-checks"}, [&, app] {
      shell::WindowConfig probe_window;
      probe_window.label = kProbeLabel;
      probe_window.url = "smoke/probe.html";
      probe_window.width = 420;
      probe_window.height = 300;
      auto created = app.create_window(probe_window);
      app.emit_to(kProbeLabel, "smoke-event", early);  // before its page has loaded
      checks.expect("window created at run time", created.has_value(), created ? "" : created.error());
      checks.expect("probe page loads", wait_loaded(app, kProbeLabel), "not loaded");
      check_windows(app, checks);
      check_load_when_shown(app, checks);
      check_web_data(app, checks);
      check_policy(app, checks);
      check_bridge(app, checks);
      check_events(app, checks, early);
      check_navigation(app, checks);
      check_foreign_content(app, checks, seen);
      check_open_after_click(app, checks);
      check_window_ops(app, checks, out);
      check_update_window(app, checks, out);
      check_selection_hint(app, checks, out);
      check_onboarding_steps(app, checks, out);
      check_clipboard(app, checks);
      check_shortcuts(app, checks, seen);
      check_program_hotkeys(app, checks);
      check_tray(app, checks, seen);
      check_timers(app, checks);
      check_program_tray(app, checks);
      check_popup_looks(app, checks, out);
      check_inline_ghost(app, checks, out);
      check_settings_tabs(app, checks, out);
      check_settings_document_import(app, checks);
      check_second_instance(checks, seen, self);
      check_hostile_senders(app, checks, seen, self);
      check_error_answer(app, checks);
      app.exit(checks.failed() ? 1 : 0);
    });
    if (!started) return std::unexpected(started.error());
    driver = std::move(*started);
    return {};
  });

  auto runner = builder.build(shell::gtk::backend_factory(), make_context());
  if (!runner) {
    std::printf("FAIL shell builds: %s\n", runner.error().c_str());
    return 1;
  }
  checks.expect("first instance owns the single-instance socket", !(*runner)->handed_over(), "handed over");
  const int code = (*runner)->run([&seen](shell::App&, const shell::RunEvent& event) {
    if (event.kind == shell::RunEventKind::Exit) seen.update([&] { ++seen.exit_events; });
  });
  if (driver && driver->joinable()) driver->join();
  sys::process_workers().stop_and_join();
  checks.expect("loop ends with one exit event", seen.exit_events == 1, fmt::format("{} exit events", seen.exit_events));
  const bool ok = code == 0 && !checks.failed();
  std::printf("%s gtk smoke\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}
