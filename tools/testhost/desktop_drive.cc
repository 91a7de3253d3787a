/*
 * Turns JSON requests into user actions on the simulated desktop and reports the outcome as JSON.
 * open_chat starts an application with a conversation and keeps its input field, which edit_field
 * and read_back then work on. press_summon first copies the shell's view of the pop-up to the
 * desktop and then fires the shortcut through the shell. Routes that touch the desktop take mutex_
 * first and, where they reach into the field, the desktop's own lock second; that order has to
 * stay the same everywhere.
 */
#include "tools/testhost/desktop_drive.h"

#include <map>
#include <utility>
#include <vector>

#include "platform/sim/builders.h"
#include "platform/sim/chat_builders.h"
#include "platform/sim/clipboard.h"
#include "platform/text/unicode.h"

namespace testhost {
namespace {

using shell::Json;
using shell::Result;
namespace cf = desktop::clipboard_format;

// The chat window, its messages and its input field, in physical pixels.
constexpr desktop::Rect kChatWindow{100, 100, 1100, 900};
// Its top edge also bounds the conversation: chat_lines refuses a message that would reach below
// it.
constexpr desktop::Rect kField{200, 800, 1000, 850};
constexpr int kFirstMessageTop = 200;
constexpr int kMessageStep = 50;
constexpr int kMessageHeight = 24;

// A missing key and a value of another type both give nullopt, so a caller using value_or treats
// {"field": 5} as if "field" were absent. Callers make sure first that the body is an object.
std::optional<std::string> text_of(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Takes digits of either case, two per byte: "fF" becomes 15 << 4 | 15 = 255. An empty string
// gives empty bytes, not an error.
Result<std::string> from_hex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // The even length is what keeps hex[i + 1] inside the string in the loop below.
  if (hex.size() % 2 != 0) return std::unexpected(std::string("image_hex must have an even length"));
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = nibble(hex[i]);
    const int low = nibble(hex[i + 1]);
    // Checked before the two halves are joined, since a -1 would otherwise turn into a plausible
    // byte.
    if (high < 0 || low < 0) return std::unexpected(std::string("image_hex is not hexadecimal"));
    bytes.push_back(static_cast<char>(high << 4 | low));
  }
  return bytes;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // Plain char may be signed; without this the byte 0xFF would be -1 and index before the start
    // of kDigits.
    const auto b = static_cast<unsigned char>(c);
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0xF]);
  }
  return hex;
}

// The Unicode text format's bytes (little-endian UTF-16 up to its NUL) as UTF-8.
std::string clipboard_text(std::string_view bytes) {
  // An odd byte at the end is ignored, and text that has no NUL ends with the bytes.
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // The low byte comes first: 1F 04 gives 0x1F | 0x04 << 8 = 0x041F, the letter "П".
    const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (unit == 0) break;
    units.push_back(unit);
  }
  return text::to_utf8(units);
}

// The messages of the chat, "them" on the left and "me" on the right, oldest on top.
Result<std::vector<sim::ChatLine>> chat_lines(const Json& body) {
  std::vector<sim::ChatLine> lines;
  auto messages = body.find("messages");
  // No "messages" at all means an empty conversation, not a refusal.
  if (messages == body.end()) return lines;
  if (!messages->is_array()) return std::unexpected(std::string("messages must be an array"));
  int top = kFirstMessageTop;
  for (const Json& m : *messages) {
    auto text = m.is_object() ? text_of(m, "text") : std::nullopt;
    // A role that is absent or not a string counts as "them"; an element that is not an object
    // gets an empty role and is refused below.
    auto role = m.is_object() ? text_of(m, "role").value_or("them") : std::string();
    if (!text || (role != "them" && role != "me")) {
      return std::unexpected(std::string("a message is {\"role\": \"them\" | \"me\", \"text\": …}"));
    }
    // Message n, counted from 0, starts at 200 + 50n and ends 24 lower. The twelfth covers 750 to
    // 774 and fits above the field at 800; a thirteenth would end at 824, so twelve is the limit.
    if (top + kMessageHeight > kField.top) return std::unexpected(std::string("too many messages for the window"));
    const desktop::Rect rect = role == "me" ? desktop::Rect{700, top, 1050, top + kMessageHeight}
                                            : desktop::Rect{150, top, 500, top + kMessageHeight};
    lines.push_back({*text, rect});
    top += kMessageStep;
  }
  return lines;
}

}  // namespace

// The desktop is held by reference and must outlive this object. The hotkey is asked for at each
// press, so the program may register or change it later.
DesktopDrive::DesktopDrive(std::shared_ptr<shell::headless::Harness> harness, sim::Desktop& desktop,
                           std::function<std::optional<shell::Shortcut>()> summon_hotkey)
    : harness_(std::move(harness)), desktop_(desktop), summon_hotkey_(std::move(summon_hotkey)) {}

// The handlers capture this, so the object must live as long as the server can still call them.
void DesktopDrive::add_routes(HostServer& server) {
  server.on_post("/__test/desktop/chat", [this](const Json& body) { return open_chat(body); });
  server.on_post("/__test/hotkey", [this](const Json&) { return press_summon(); });
  server.on_post("/__test/desktop/read", [this](const Json&) -> Result<Json> { return read_back(); });
  server.on_post("/__test/desktop/keys", [this](const Json& body) { return tap_keys(body); });
  server.on_post("/__test/desktop/field", [this](const Json& body) { return edit_field(body); });
  server.on_post("/__test/window", [this](const Json& body) { return window_state(body); });
}

// Takes no lock because it asks only the shell's harness and reads none of the state that mutex_
// guards. A missing label and an unknown one get the same answer.
Result<Json> DesktopDrive::window_state(const Json& body) {
  auto label = body.is_object() ? text_of(body, "label") : std::nullopt;
  auto state = label ? harness_->window_state(*label) : std::nullopt;
  if (!state) return std::unexpected(std::string("no such window"));
  return Json{{"visible", state->visible}, {"x", state->position.x}, {"y", state->position.y},
              {"width", state->inner.width}, {"height", state->inner.height}};
}

Result<Json> DesktopDrive::tap_keys(const Json& body) {
  static const std::map<std::string, std::uint16_t> kKeys = {
      {"Tab", desktop::vk::Tab}, {"Right", desktop::vk::Right}, {"Escape", desktop::vk::Escape},
      {"Return", desktop::vk::Return}};
  const auto keys = body.is_object() ? body.find("keys") : body.end();
  if (keys == body.end() || !keys->is_array()) return std::unexpected(std::string("keys must be a list of key names"));
  // The whole list is translated before the first tap, so one unknown name means no key is
  // pressed.
  std::vector<std::uint16_t> codes;
  for (const Json& key : *keys) {
    const auto found = key.is_string() ? kKeys.find(key.get<std::string>()) : kKeys.end();
    if (found == kKeys.end()) return std::unexpected("unknown key " + key.dump());
    codes.push_back(found->second);
  }
  // Held over the whole list, so no other locked route can act between two taps.
  std::lock_guard lock(mutex_);
  for (std::uint16_t code : codes) desktop_.input().tap({code});
  return Json(nullptr);
}

Result<Json> DesktopDrive::edit_field(const Json& body) {
  auto text = body.is_object() ? text_of(body, "text") : std::nullopt;
  if (!text) return std::unexpected(std::string("text must be a text"));
  std::lock_guard lock(mutex_);
  // Empty until the first open_chat succeeds.
  if (!scene_field_) return std::unexpected(std::string("no chat is open"));
  std::lock_guard model(desktop_.lock());
  scene_field_->set_text(*text);
  return Json(nullptr);
}

// Everything in the request is parsed and checked before the lock is taken, so a refused chat
// leaves the previous window and the clipboard as they were.
Result<Json> DesktopDrive::open_chat(const Json& body) {
  if (!body.is_object()) return std::unexpected(std::string("the chat must be an object"));
  const std::string app = text_of(body, "app").value_or("");
  // The name becomes part of the path C:\Apps\<app>.exe, so separators and colons are refused. A
  // missing or non-text name arrives here as "" and is refused too.
  if (app.empty() || app.find_first_of("\\/:") != std::string::npos) {
    return std::unexpected(std::string("app must be a program name such as \"Telegram\""));
  }
  const std::string field_kind = text_of(body, "field").value_or("composer");
  if (field_kind != "composer" && field_kind != "password") {
    return std::unexpected(std::string("field must be \"composer\" or \"password\""));
  }
  const std::string layout = text_of(body, "layout").value_or("latin");
  if (layout != "latin" && layout != "cyrillic") {
    return std::unexpected(std::string("layout must be \"latin\" or \"cyrillic\""));
  }
  auto lines = chat_lines(body);
  if (!lines) return std::unexpected(lines.error());
  // Unset means the clipboard is left alone; an empty "clipboard" object still gives a list, with
  // no items, that is copied.
  std::optional<std::vector<sim::ClipItem>> clip;
  if (auto c = body.find("clipboard"); c != body.end()) {
    if (!c->is_object()) return std::unexpected(std::string("clipboard must be an object"));
    clip.emplace();
    if (auto t = text_of(*c, "text")) clip->push_back(sim::unicode_text_item(*t));
    if (auto hex = text_of(*c, "image_hex")) {
      auto bytes = from_hex(*hex);
      if (!bytes) return std::unexpected(bytes.error());
      clip->push_back({cf::Dib, std::move(*bytes)});
    }
  }

  std::lock_guard lock(mutex_);
  popup_window();
  // One application at a time: its element ids are reused by the next one.
  if (scene_pid_ != 0) desktop_.end_process(scene_pid_);
  scene_pid_ = desktop_.start_process({.image_path = "C:\\Apps\\" + app + ".exe"});
  sim::ElementSpec field;
  if (field_kind == "password") {
    field = sim::edit_field("password", "Пароль", "", kField);
    field.password = true;
  } else {
    field = sim::message_composer("composer", kField, "");
  }
  field.focused = true;
  // Taken before the spec is moved into the window below. The pointer is shared, so later edits
  // and reads go to the field the window was built with.
  scene_field_ = field.field;
  sim::WindowSpec spec = sim::messenger_window(scene_pid_, kChatWindow, std::move(*lines), std::move(field));
  spec.title = app;
  const desktop::WindowHandle window = desktop_.open_window(std::move(spec));
  // The layout belongs to a window, so it can be set only once the handle exists.
  if (layout == "cyrillic") desktop_.input().set_behaviour(window, {.layout = sim::KeyboardLayout::Cyrillic});
  desktop_.activate(window);

  if (clip) {
    // The copying application is made once, with a hidden window, and is separate from the chat's
    // process, so ending a chat does not end the clipboard's owner.
    if (clip_owner_ == 0) {
      const desktop::ProcessId other = desktop_.start_process({.image_path = "C:\\Apps\\Mail.exe"});
      clip_owner_ = desktop_.open_window({.pid = other, .visible = false});
    }
    desktop_.clipboard().copy(clip_owner_, *clip);
  }
  return Json(nullptr);
}

Result<Json> DesktopDrive::press_summon() {
  // Both an empty callback and a callback that returns nothing mean there is no hotkey.
  std::optional<shell::Shortcut> hotkey = summon_hotkey_ ? summon_hotkey_() : std::nullopt;
  if (!hotkey) return std::unexpected(std::string("the program has no summon hotkey registered"));
  {
    // Released before the press, so the shortcut's handler runs without it and other routes can
    // still answer meanwhile.
    std::lock_guard lock(mutex_);
    mirror_popup();
  }
  // The shell runs the shortcut's handler on its loop before each call returns.
  if (!harness_->press(*hotkey) || !harness_->release(*hotkey)) {
    // Reached when either call is refused; after a refused press the release is not tried.
    return std::unexpected(std::string("the summon hotkey is not registered with the shell"));
  }
  return Json(nullptr);
}

// "field" is null before any chat was opened, but "" for an open chat with an empty field. A
// clipboard format that is not there stays null.
Json DesktopDrive::read_back() {
  std::lock_guard lock(mutex_);
  Json field = nullptr;
  if (scene_field_) {
    std::lock_guard model(desktop_.lock());
    field = scene_field_->utf8();
  }
  Json clipboard{{"text", nullptr}, {"image_hex", nullptr}};
  if (auto t = desktop_.clipboard().bytes(cf::UnicodeText)) clipboard["text"] = clipboard_text(*t);
  if (auto image = desktop_.clipboard().bytes(cf::Dib)) clipboard["image_hex"] = to_hex(*image);
  return Json{{"field", std::move(field)}, {"clipboard", std::move(clipboard)}};
}

// The caller must hold mutex_. Without a "main" window it returns 0 and remembers nothing, so the
// next call tries again.
desktop::WindowHandle DesktopDrive::popup_window() {
  if (popup_ != 0) return popup_;
  auto main = harness_->app().window("main");
  if (!main) return 0;
  // The shell's native handle is reused, so the same number names the pop-up in both models.
  popup_ = desktop_.open_window({.pid = desktop_.own_pid(),
                                 .visible = false,
                                 .handle = static_cast<desktop::WindowHandle>(main->native_handle())});
  return popup_;
}

// The caller must hold mutex_. A shown and focused pop-up is activated and a hidden one is hidden
// on the desktop as well; one that is shown without focus changes nothing.
void DesktopDrive::mirror_popup() {
  const desktop::WindowHandle popup = popup_window();
  auto state = harness_->window_state("main");
  if (popup == 0 || !state) return;
  if (state->visible && state->focused) {
    desktop_.activate(popup);
  } else if (!state->visible && desktop_.is_window_visible(popup)) {
    desktop_.show_window(popup, desktop::ShowCommand::Hide);
  }
}

}  // namespace testhost
