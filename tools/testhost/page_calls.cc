#include "tools/testhost/page_calls.h"

#include <fmt/format.h>

#include "platform/shell/page_gate.h"
#include "platform/sys/json_read.h"

namespace testhost {
namespace {

using shell::Json;
using shell::Result;

Result<Json> status(const shell::Status& s) {
  if (!s) return std::unexpected(s.error());
  return Json(nullptr);
}

Result<Json> value(const Result<bool>& r) {
  if (!r) return std::unexpected(r.error());
  return Json(*r);
}

// The shell's own operations a page may call on its window; the gate has already passed them.
// A window of the in-memory shell is never dragged or maximised, so those two only answer.
Result<Json> window_operation(shell::Window& window, std::string_view operation) {
  if (operation == "window.hide") return status(window.hide());
  if (operation == "window.show") return status(window.show());
  if (operation == "window.set-focus") return status(window.set_focus());
  if (operation == "window.is-visible") return value(window.is_visible());
  if (operation == "window.is-focused") return value(window.is_focused());
  if (operation == "window.start-dragging" || operation == "window.internal-toggle-maximize") return Json(nullptr);
  return std::unexpected(fmt::format("Command shell:{} not found", operation));
}

}  // namespace

std::optional<PageCall> parse_page_call(std::string_view body) {
  Json request = sys::parse_json(body, sys::LoneSurrogates::Replace).value_or(Json());
  if (!request.is_object()) return std::nullopt;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = request.find(key);
    if (it == request.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto label = text("label");
  auto name = text("name");
  if (!label || !name || name->empty()) return std::nullopt;
  PageCall call{*label, *name};
  if (auto args = request.find("args"); args != request.end() && !args->is_null()) call.args = *args;
  return call;
}

Json reply_envelope(const Result<Json>& answer) {
  if (answer) return Json{{"ok", *answer}};
  return Json{{"err", answer.error()}};
}

Json answer_page_call(shell::headless::Harness& harness, const PageCall& call, bool origin_is_app) {
  shell::App app = harness.app();
  auto window = app.window(call.label);
  if (!window) return reply_envelope(std::unexpected("no window labelled " + call.label));

  auto route = shell::gate_page_call(app.context(), call.label, call.name, origin_is_app);
  if (!route) return reply_envelope(std::unexpected(route.error()));
  if (route->is_shell) return reply_envelope(window_operation(*window, route->operation));
  // The same road as a web view's call: the program's command handler on the event loop.
  return reply_envelope(harness.invoke(call.label, call.name, call.args).get());
}

}  // namespace testhost
