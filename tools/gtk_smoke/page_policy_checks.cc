// The GTK smoke's checks of what a served page may do: the content policy stops inline scripts
// and handlers, navigation away from the app's origin and window.open (even after a real click)
// open nothing, frames of other origins never reach the bridge, and a malformed app address gets
// the scheme's own answer.
#include "tools/gtk_smoke/harness.h"
// (X first: see harness.h)

#include <chrono>
#include <cstddef>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/shell/gtk/script.h"
#include "tools/gtk_smoke/checks.h"

namespace smoke {

void check_policy(const shell::App& app, Checks& checks) {
  auto state = probe::run_script(
      app, kProbeLabel,
      "return {probe: !!window.probeLoaded, inline: !!window.inlineRan, handler: !!window.handlerRan, "
      "violations: window.violations};");
  const bool ok = state && (*state)["probe"] == true && (*state)["inline"] == false && (*state)["handler"] == false &&
                  !(*state)["violations"].empty();
  checks.expect("policy blocks inline scripts and handlers of a served page", ok,
                state ? state->dump() : state.error());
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
  auto armed = probe::run_script(
      app, kProbeLabel,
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

// A request the scheme cannot serve gets our own answer, never the web view's own error page at
// the app's address with the bridge in it.
void check_error_answer(const shell::App& app, Checks& checks) {
  (void)probe::run_script(app, kProbeLabel, "location.href = '/smoke/%zz?x=1'; return true;");
  std::this_thread::sleep_for(1000ms);
  auto uri = probe::page_uri(app, kProbeLabel).value_or("");
  auto page = probe::run_script(
      app, kProbeLabel, "return {type: document.contentType, text: document.body ? document.body.innerText : ''};");
  // The answer's sandbox stops every script, the bridge's and even the probe's.
  const bool no_script = !page && page.error().find("Cannot execute JavaScript") != std::string::npos;
  const bool ours = page && (*page)["type"] == "text/plain" &&
                    (*page)["text"].get<std::string>().starts_with("malformed address");
  checks.expect("a malformed app address gets our own answer, in which no script runs",
                uri.starts_with("vuvo://localhost/smoke/%zz") && (no_script || ours),
                fmt::format("uri={} page={}", uri, page ? page->dump() : page.error()));
}

}  // namespace smoke
