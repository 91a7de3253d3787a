// The GTK smoke's check of the onboarding guide in the settings window: every step shown,
// photographed and laid out to its window, and the window's font.
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "tools/gtk_smoke/checks.h"

namespace smoke {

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
    const bool shown = stored && away &&
                       wait_in_page(app, "setup",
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
  checks.expect("the settings window is drawn in Open Sans", font && *font == Json(true),
                font ? font->dump() : font.error());
  (void)setup->hide();
}

}  // namespace smoke
