// The GTK smoke's checks of inline suggestions' windows: the diagnostics window's opacity, and
// the ghost drawn over another application's field in a fitted font, photographed alone and
// over the field.
#include "tools/gtk_smoke/harness.h"
// (X first: see harness.h)
#include <X11/Xatom.h>

#include <cmath>
#include <memory>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "tools/gtk_smoke/checks.h"

namespace smoke {

// The diagnostics window of inline suggestions, as the program's runtime built it, asks the
// desktop for 210/255 opacity: the window property a compositing manager reads. (Xvfb runs none,
// so there is no look to photograph.)
void check_inline_debug_opacity(const shell::App& app, Checks& checks) {
  const char* name = "the inline diagnostics window asks the desktop for 210/255 opacity";
  std::shared_ptr<shell::Window> debug;
  for (int i = 0; i < 100 && !(debug = app.window("inline-debug")); ++i) std::this_thread::sleep_for(100ms);
  if (!debug) return checks.fail(name, "the inline runtime built no window inline-debug");
  (void)debug->show();  // the desktop window exists once shown
  const auto handle = debug->native_handle();
  std::optional<unsigned long> value;
  if (Display* display = XOpenDisplay(nullptr)) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    if (handle != 0 &&
        XGetWindowProperty(display, static_cast<::Window>(handle),
                           XInternAtom(display, "_NET_WM_WINDOW_OPACITY", False), 0, 1, False, XA_CARDINAL, &type,
                           &format, &count, &left, &data) == Success &&
        data && count == 1 && format == 32) {
      value = *reinterpret_cast<unsigned long*>(data) & 0xfffffffful;  // Xlib widens 32-bit items to long
    }
    if (data) XFree(data);
    XCloseDisplay(display);
  }
  (void)debug->hide();
  const unsigned long want = 0xD2D2D2D2ul;  // 210/255 of the full 32-bit range
  checks.expect(name, value && (*value == want || *value + 1 == want),
                value ? fmt::format("{:#x}", *value) : "no opacity property");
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
  if (!wait_loaded(app, "smoke-field") || !wait_loaded(app, "inline-ghost"))
    return checks.fail(name, "pages not loaded");
  // Over the input's inside: 1 px border and 10 px padding in, the text line's height.
  (void)ghost_window->set_position({200 + 20 + 1, 700 + 30 + 1});
  (void)ghost_window->set_physical_size({420, 38});
  const Json render = {{"text", "Да, давайте так и сделаем."},
                       {"background", "#ffffff"},
                       {"color", "#8a939e"},
                       {"fontSize", 15},
                       {"fontFamily", "\"Vantorelie Open Sans\", \"Segoe UI\", sans-serif"},
                       {"fontWeight", 400},
                       {"fontStyle", "normal"},
                       {"paddingLeft", 9},
                       {"nativeAppearance", true},
                       {"inkTop", 13},
                       {"inkHeight", 11},
                       {"inkWidth", 74},
                       {"placeholderText", "Сообщение"},
                       {"actionable", true},
                       {"keyHint", true}};
  // As the runtime does, draw only once the page's font has loaded. WebKit may rebuild a page's
  // style-sheet font faces after the page loaded them, so the font is asked for again here.
  const bool font_ready = wait_in_page(app, "inline-ghost",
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

}  // namespace smoke
