// The GTK smoke's check of the hint button beside selected text: its page shows the label the
// payload picks, photographed once per label.
#include <system_error>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "tools/gtk_smoke/checks.h"

namespace smoke {

// The hint button's page in its window, once per label: the payload picks the label.
void check_selection_hint(const shell::App& app, Checks& checks, const std::filesystem::path& out) {
  auto hint = app.window("selection-hint");
  (void)hint->show();
  for (auto [editable, label, name] :
       {std::tuple{true, "Улучшить", "improve"}, std::tuple{false, "Ответить", "reply"}}) {
    app.emit_to("selection-hint", "selection-hint", Json{{"editable", editable}, {"hotkey", "Ctrl+Alt+Space"}});
    const bool shown = wait_in_page(
        app, "selection-hint",
        fmt::format("const b = document.querySelector('.selection-action'); return !!b && b.textContent === '{}';",
                    label),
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

}  // namespace smoke
