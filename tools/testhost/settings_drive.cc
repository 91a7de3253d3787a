/*
 * Registers four POST handlers that answer from the harness or the simulated desktop; only the
 * deep-link one acts on the program. They keep a share of the harness but a bare pointer to the
 * desktop, which must therefore outlive their use.
 */
#include "tools/testhost/settings_drive.h"

#include <string>
#include <vector>

namespace testhost {

namespace {

using shell::Json;

// Goes depth first, a parent before its children: A with child B, followed by C, gives A, B, C.
// The caller passes out as an array.
void flatten(const std::vector<shell::MenuItemSpec>& items, Json& out) {
  for (const auto& item : items) {
    out.push_back({{"id", item.id}, {"text", item.text}, {"checked", item.checked}});
    flatten(item.children, out);
  }
}

}  // namespace

void add_settings_routes(HostServer& server, std::shared_ptr<shell::headless::Harness> harness, sim::Desktop* desktop,
                         std::string program) {
  server.on_post("/__test/opened", [desktop](const Json&) -> shell::Result<Json> {
    if (desktop == nullptr) return std::unexpected(std::string("links are recorded with --simulated-desktop only"));
    return Json(desktop->shell_opened());
  });
  server.on_post("/__test/deep-link", [harness, program](const Json& body) -> shell::Result<Json> {
    auto url = body.find("url");
    // On a value that is not an object find() returns end() and does not throw, so the lookup may
    // come first.
    if (!body.is_object() || url == body.end() || !url->is_string()) {
      return std::unexpected(std::string("a deep link needs {\"url\": text}"));
    }
    harness->second_launch({program, url->get<std::string>()}, "/");
    return Json(nullptr);
  });
  server.on_post("/__test/tray-items", [harness](const Json&) -> shell::Result<Json> {
    // Starts as an explicit array, so that having no items answers [] and not null.
    Json items = Json::array();
    for (const auto& id : harness->tray_ids()) {
      if (auto spec = harness->tray_spec(id)) flatten(spec->menu, items);
    }
    return items;
  });
  server.on_post("/__test/shortcuts", [harness](const Json&) -> shell::Result<Json> {
    Json held = Json::array();
    for (const auto& shortcut : harness->registered_shortcuts()) {
      held.push_back({{"modifiers", shortcut.modifiers}, {"key", shortcut.key}});
    }
    return held;
  });
}

}  // namespace testhost
