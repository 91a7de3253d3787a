/*
 * Lets a test put a capture record into the program's state and announce it to the main window, or
 * send that window one of two bare events. The JSON body becomes a record through record_of, which
 * is lenient about single fields and strict about the shape of the body and its messages.
 */
#include "tools/testhost/summon_drive.h"

#include <string>

#include "app/core/app_state.h"
#include "app/core/records.h"

namespace testhost {

namespace {

using shell::Json;

// A missing key and a value that is not text both give an empty string.
std::string text_of(const Json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

shell::Result<assistant::CaptureRecord> record_of(const Json& body) {
  if (!body.is_object()) return std::unexpected(std::string("a capture record must be an object"));
  assistant::CaptureRecord record;
  record.context = text_of(body, "context");
  record.tone = text_of(body, "tone");
  record.app = text_of(body, "app");
  record.host_app = text_of(body, "host_app");
  record.mode = text_of(body, "mode");
  record.draft = text_of(body, "draft");
  // Takes whole numbers from zero up; -5 or 1.5 leaves capture_ms at its default.
  if (auto ms = body.find("capture_ms"); ms != body.end() && ms->is_number_unsigned()) {
    record.capture_ms = ms->get<std::uint64_t>();
  }
  if (auto shot = body.find("screenshot"); shot != body.end() && shot->is_string()) {
    record.screenshot = shot->get<std::string>();
  }
  if (auto messages = body.find("messages"); messages != body.end() && messages->is_array()) {
    for (const auto& m : *messages) {
      // One bad entry refuses the whole record, so nothing is stored or emitted.
      if (!m.is_object()) return std::unexpected(std::string("a message must be an object"));
      record.messages.push_back({text_of(m, "role"), text_of(m, "text")});
    }
  }
  return record;
}

}  // namespace

void add_summon_routes(HostServer& server, std::shared_ptr<shell::headless::Harness> harness) {
  server.on_post("/__test/summon", [harness](const Json& body) -> shell::Result<Json> {
    auto record = record_of(body);
    if (!record) return std::unexpected(record.error());
    shell::App app = harness->app();
    // Stored before the event goes out, so the record is already there for whoever reacts to it.
    app.state<app::AppState>().pending_summon.set(std::move(*record));
    app.emit_to("main", "summon-ready");
    return Json(nullptr);
  });
  server.on_post("/__test/emit", [harness](const Json& body) -> shell::Result<Json> {
    const std::string event = text_of(body, "event");
    // A body without a text event reads as an empty name and is refused here too.
    if (event != "secure-field" && event != "retry-summon") {
      return std::unexpected("not an event of the pop-up: " + event);
    }
    harness->app().emit_to("main", event);
    return Json(nullptr);
  });
}

}  // namespace testhost
