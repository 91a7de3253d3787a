// The GTK smoke's check of the settings window: every tab and the history page shown, fitting
// the window's opening width, and photographed.
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "tools/gtk_smoke/checks.h"

namespace smoke {

// Every tab of the settings window and its history page, each as a screenshot. The page starts
// at the guide until the user has been through it once, so that is recorded first.
void check_settings_tabs(const shell::App& app, Checks& checks, const std::filesystem::path& out) {
  auto setup = app.window("setup");
  (void)setup->show();
  // localStorage belongs to the page's own origin, so the page has to be loaded before the script
  // below can write to it; a failure here ends the whole check.
  if (!wait_loaded(app, "setup")) return checks.fail("settings tabs shown", "setup page not loaded");
  auto reloaded = probe::run_script(
      app, "setup",
      "localStorage.setItem('onboarded', '1'); localStorage.setItem('setup_section', 'inline'); "
      "setTimeout(() => location.reload(), 0); return true;");
  // The script returns before its zero-delay timer reloads the page. Without this pause the next
  // wait could be satisfied by the old document, which is still loaded.
  std::this_thread::sleep_for(500ms);
  const bool shell_shown = reloaded && wait_loaded(app, "setup") &&
                           wait_in_page(app, "setup", "return !!document.getElementById('section-tab-inline');");
  checks.expect("settings shell shown", shell_shown, reloaded ? "no section bar" : reloaded.error());
  // Later steps click the section tabs by id, so without the section bar each would only repeat
  // this failure.
  if (!shell_shown) return;
  // The id builds both the element ids and the file name: "about" gives section-tab-about,
  // section-about and settings-about.png. The heading must equal the text of an h2 in that panel
  // exactly.
  const std::pair<const char*, const char*> tabs[] = {{"inline", "Автоподсказки"},
                                                      {"answers", "Как выглядят ответы"},
                                                      {"about", "Манера письма"},
                                                      {"sources", "Знания компании"},
                                                      {"app", "Помощь"}};
  for (const auto& [id, heading] : tabs) {
    // Dumping the heading as JSON yields a quoted, escaped string, which is also a valid
    // JavaScript literal, so {1} stands without quotes.
    const std::string script = fmt::format(
        "document.getElementById('section-tab-{0}').click(); const panel = document.getElementById('section-{0}'); "
        "return !!panel && !panel.hidden && [...panel.querySelectorAll('h2')].some((h) => h.textContent === {1});",
        id, Json(heading).dump());
    const bool shown = wait_in_page(app, "setup", script, 10s);
    std::this_thread::sleep_for(400ms);
    const auto file = out / fmt::format("settings-{}.png", id);
    auto shot = probe::snapshot(app, "setup", file.string());
    // With an error code, a missing file does not throw: file_size returns the largest uintmax_t,
    // which passes bytes > 0, so !ec must be tested too.
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(file, ec);
    // If the snapshot succeeds but the file is missing or empty, the detail is its path. A failed
    // tab does not stop the loop.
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
    // Half a pixel of slack absorbs fractional layout: with the panel's right edge at 600, a box
    // ending at 600.4 passes and one ending at 601 is listed. Elements of zero width are skipped.
    auto cut = probe::run_script(app, "setup", fits);
    checks.expect(fmt::format("the settings tab {} fits its window", id), cut && *cut == Json::array(),
                  cut ? cut->dump() : cut.error());
  }
  // The loop ends on the app tab, whose panel holds the button. If the button is absent, the
  // optional call does nothing and the h1 alone decides.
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
  (void)probe::run_script(
      app, "setup",
      "[...document.querySelectorAll('button')].find((b) => b.textContent === 'К настройкам')?.click(); "
      "return true;");
  (void)setup->hide();
}

}  // namespace smoke
