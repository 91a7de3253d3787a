// Records of the summon pop-up, hotkeys, selection hints and tray that the core stores in
// AppState, hands to pages as command answers and sends as event payloads. JSON keys are
// written in the order the pages read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell/types.h"

namespace assistant {

using Json = shell::Json;

// One message of a captured conversation.
struct ChatMessage {
  std::string role;
  std::string text;
  bool operator==(const ChatMessage&) const = default;
};

inline void to_json(Json& j, const ChatMessage& m) { j = Json{{"role", m.role}, {"text", m.text}}; }

// What a summon captured, waiting in AppState for the pop-up (`take_summon`).
struct CaptureRecord {
  std::string context;
  std::string tone;
  std::string app;
  std::string host_app;
  std::string mode;  // "selection", "improve", "improve_draft", "field", "need_screen", "hover" …
  std::vector<ChatMessage> messages;
  std::string draft;
  std::uint64_t capture_ms = 0;
  std::optional<std::string> screenshot;  // left out of the JSON when none was taken
  bool operator==(const CaptureRecord&) const = default;
};

inline void to_json(Json& j, const CaptureRecord& r) {
  j = Json::object();
  j["context"] = r.context;
  j["tone"] = r.tone;
  j["app"] = r.app;
  j["host_app"] = r.host_app;
  j["mode"] = r.mode;
  j["messages"] = r.messages;
  j["draft"] = r.draft;
  j["capture_ms"] = r.capture_ms;
  if (r.screenshot) j["screenshot"] = *r.screenshot;
}

// Whether a summon hotkey is free, who holds it and a free choice to suggest.
struct HotkeyCheck {
  std::string id;
  std::string label;
  std::optional<bool> free;
  std::optional<std::string> by;  // "самим Dirirazerod", "другим приложением" or a validator's reason
  std::optional<std::pair<std::string, std::string>> suggestion;  // [id, label]
  bool operator==(const HotkeyCheck&) const = default;
};

inline void to_json(Json& j, const HotkeyCheck& c) {
  j = Json::object();
  j["id"] = c.id;
  j["label"] = c.label;
  j["free"] = c.free ? Json(*c.free) : Json(nullptr);
  j["by"] = c.by ? Json(*c.by) : Json(nullptr);
  j["suggestion"] = c.suggestion ? Json::array({c.suggestion->first, c.suggestion->second}) : Json(nullptr);
}

// One entry of the tray's scenario menu as the main page sends it.
struct ScenarioMenuItem {
  std::string id;
  std::string name;
  bool operator==(const ScenarioMenuItem&) const = default;
};

// Throws nlohmann::json::exception when a member is missing or not a string.
inline void from_json(const Json& j, ScenarioMenuItem& item) {
  item.id = j.at("id").get<std::string>();
  item.name = j.at("name").get<std::string>();
}

// Payload of "selection-hint".
struct SelectionHintPayload {
  bool editable = false;
  std::string hotkey;  // the summon hotkey's label
};

inline void to_json(Json& j, const SelectionHintPayload& p) {
  j = Json{{"editable", p.editable}, {"hotkey", p.hotkey}};
}

// The selection beside which the hint button is shown. Only the selection-hint code reads or
// writes its fields.
struct SelectionTarget {
  std::string text;
  std::uint32_t pid = 0;
  bool editable = false;     // the field accepts typing
  bool whole_field = false;  // the selection is the field's whole text
  std::uint64_t window = 0;  // the target window's native handle
  bool operator==(const SelectionTarget&) const = default;
};

// What the tray's status action item does when clicked.
enum class TrayStatusAction { none, retry, permission };

// The computed content of the tray's status lines; an absent line is not shown.
struct TrayStatusTexts {
  std::string status_line;
  std::string help_line;
  std::optional<std::string> detail_line;
  std::optional<std::string> exclude_line;
  std::optional<std::string> conflict_line;
  TrayStatusAction action = TrayStatusAction::none;
  bool operator==(const TrayStatusTexts&) const = default;
};

// The tray menu's items that later refreshes change, and the status texts applied last. Items
// are named by (tray id, item id); the four optional status items are in the menu only while
// they have a text.
struct TrayMenuHandles {
  std::optional<TrayStatusTexts> last_status;
  std::string menu;  // the tray's id
  shell::MenuItemHandle power_item;
  shell::MenuItemHandle status_item;
  shell::MenuItemHandle detail_item;
  shell::MenuItemHandle action_item;
  shell::MenuItemHandle exclude_item;
  shell::MenuItemHandle conflict_item;
  shell::MenuItemHandle help_item;
};

}  // namespace assistant
