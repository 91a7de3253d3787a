// The GTK smoke's checks of the pop-up of variants: streamed from the stand-in in both looks, its
// width following the look, its font, nothing blocked by the policy, and the pop-up for a
// selection with its close button clear of the first key; photographed.
#include <string_view>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/app_state.h"
#include "core/records.h"
#include "platform/sys/env.h"
#include "tools/gtk_smoke/checks.h"

namespace smoke {
namespace {

// The pop-up for a selected message: no note line above the variants in the compact look, so the
// close button stands in a line of its own instead of over the first variant's "Alt+1". Under
// Xvfb no compositing manager runs: the page is told so and draws its card square, as a person
// sees on the screen (rounded corners would show black there). Both looks, from the screen.
void check_popup_without_note(const shell::App& app, Checks& checks, const std::filesystem::path& out) {
  checks.expect("the shell reports no compositing manager under Xvfb", !app.backend().composited(), "composited");
  assistant::CaptureRecord record;
  record.context = "Созвонимся завтра?";
  record.tone = "short";
  record.app = "Telegram";
  record.host_app = "telegram";
  record.mode = "selection";
  record.capture_ms = 80;
  app.state<app::AppState>().pending_summon.set(record);
  app.emit_to("main", "summon-ready");
  for (const char* look : {"compact", "classic"}) {
    const std::string name = fmt::format("the {} pop-up for a selection", look);
    auto switched = probe::run_script(
        app, "main",
        fmt::format("localStorage.setItem('popup_look', '{}'); window.dispatchEvent(new Event('popup-look-changed')); "
                    "return true;",
                    look));
    const bool drawn = switched && wait_in_page(app, "main",
                                                fmt::format("return !!document.querySelector('.pp-{}') && "
                                                            "document.querySelectorAll('.pp-variant:not(:disabled)')"
                                                            ".length === 3;",
                                                            look),
                                                30s);
    if (!drawn) {
      checks.fail(name, "three variants were not drawn");
      continue;
    }
    std::this_thread::sleep_for(1500ms);  // the new size applied and the rows faded in
    auto seen = probe::run_script(
        app, "main",
        "const box = (e) => e && e.getBoundingClientRect(); const close = box(document.querySelector('.pp-close'));"
        "const keyNode = document.querySelector('.pp-variants .pp-key'); const key = box(keyNode);"
        "const apart = !close || close.bottom <= key.top || key.bottom <= close.top || close.right <= key.left "
        "|| key.right <= close.left;"
        "return {apart, key: keyNode.textContent, note: !!document.querySelector('.pp-field-note'),"
        "composited: window.__VUVO_COMPOSITED__,"
        "corner: getComputedStyle(document.querySelector('.pp-card')).borderTopLeftRadius};");
    const bool compact = look == std::string_view("compact");
    const bool ok = seen && (*seen)["apart"] == true && (*seen)["key"] == (compact ? "Alt+1" : "1") &&
                    (*seen)["note"] == !compact && (*seen)["composited"] == false && (*seen)["corner"] == "0px";
    checks.expect(name + ": the close button leaves the first key free and the card is square", ok,
                  seen ? seen->dump() : seen.error());
    auto window = app.window("main");
    auto at = window->outer_position();
    auto size = window->inner_size();
    const auto file = out / fmt::format("popup-{}-selection.png", look);
    const bool captured = at && size && capture_screen(at->x, at->y, size->width, size->height, file);
    checks.expect(fmt::format("screenshot of {} written", name), captured, file.string());
  }
}

}  // namespace

// The pop-up of variants in the real shell: a parked capture, three variants streamed from the
// stand-in (its address in VUVO_SMOKE_SERVICE; the smoke script starts it), both looks
// photographed, in Open Sans, with nothing blocked by the policy.
void check_popup_looks(const shell::App& app, Checks& checks, const std::filesystem::path& out) {
  const auto service = sys::process_env().get("VUVO_SMOKE_SERVICE");
  if (!service || service->empty()) return checks.fail("pop-up shows streamed variants", "no stand-in address");
  if (!wait_loaded(app, "main")) return checks.fail("pop-up shows streamed variants", "main page not loaded");
  auto prepared = probe::run_script(
      app, "main",
      fmt::format(
          "localStorage.setItem('api_base', {}); localStorage.setItem('answer_mode', 'three'); "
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
                    "return true;",
                    look));
    const bool drawn = switched &&
                       wait_in_page(app, "main", fmt::format("return !!document.querySelector('.pp-{}');", look), 5s);
    std::this_thread::sleep_for(1500ms);  // the new size applied and the rows faded in
    const auto file = out / fmt::format("popup-{}.png", look);
    auto shot = probe::snapshot(app, "main", file.string());
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(file, ec);
    checks.expect(fmt::format("screenshot of the {} pop-up written", look), drawn && shot && !ec && bytes > 0,
                  shot ? file.string() : shot.error());
    auto size = app.window("main")->inner_size();
    auto scale = app.window("main")->scale_factor();
    const auto wanted = static_cast<std::uint32_t>((look == std::string_view("compact") ? 460 : 380) *
                                                   scale.value_or(1));
    checks.expect(
        fmt::format("the {} pop-up has its width", look), size && size->width == wanted,
        fmt::format("{} page {}", size ? fmt::format("{}x{}", size->width, size->height) : size.error(),
                    probe::run_script(app, "main", "return [innerWidth, innerHeight];").value_or(Json()).dump()));
  }
  check_popup_without_note(app, checks, out);
  auto blocked = probe::run_script(app, "main", "return window.__smokeBlocked;");
  checks.expect("no request of the pop-up left the policy", blocked && *blocked == Json::array(),
                blocked ? blocked->dump() : blocked.error());
  app.window("main")->hide();
}

}  // namespace smoke
