#include "win_inline/targets.h"

#include <mutex>
#include <set>

#include <fmt/format.h>

#include "inline/channel.h"
#include "inline/classify.h"
#include "inline/commands.h"
#include "inline/siphash.h"
#include "platform/sys/fatal.h"
#include "platform/sys/workers.h"
#include "platform/text/unicode.h"
#include "win/field_classify.h"
#include "win/field_read.h"
#include "win/ocr_image.h"
#include "win/screen.h"
#include "win/uia_chat.h"

namespace win_inline {
namespace {

constexpr double kMinWidth = 80;
constexpr double kMinHeight = 20;

desktop::Desktop& dt() { return desktop::current(); }

std::string ids_text(const std::vector<std::int32_t>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(ids[i]);
  }
  return out + "]";
}

bool names_secret_or_search(const std::string& label) {
  const std::string lower = text::to_lower(label);
  return win::is_search_or_address_field(lower) || lower.find("password") != std::string::npos ||
         lower.find("парол") != std::string::npos;
}

// Fields with a capture thread running.
std::mutex capturing_mutex;
std::set<std::string>& capturing() {
  static std::set<std::string> keys;
  return keys;
}

}  // namespace

std::optional<std::string> field_identity(win::UiaSession& session, std::string_view process_name,
                                          desktop::Element& element, desktop::WindowHandle window) {
  auto ids = win::read_element_ids(element);
  if (!ids) return std::nullopt;
  std::string key = fmt::format("{}:{}", static_cast<std::intptr_t>(window), ids_text(*ids));
  if (inline_::is_browser_name(process_name)) {
    if (auto url = win::browser_address_url(session, element)) {
      if (inline_::is_excluded_site(*url)) return std::nullopt;
      key += ":" + inline_::text_hash_hex({*url});
    }
  }
  if (dt().foreground_window() != window) return std::nullopt;
  return key;
}

std::optional<InlineTarget> focused_inline_target(shell::App& app, win::UiaSession& session) {
  if (win::is_own_window(dt().foreground_window())) return std::nullopt;
  std::string process = win::foreground_process_name();
  if (text::trim(process).empty()) return std::nullopt;
  if (inline_::is_app_excluded(app, process)) return std::nullopt;
  desktop::ElementPtr element = win::focused_foreign_element(session);
  if (!element) return std::nullopt;
  const desktop::WindowHandle window = dt().foreground_window();
  auto key = field_identity(session, process, *element, window);
  if (!key) return std::nullopt;
  if (!win::is_editable_element(*element)) return std::nullopt;
  auto value = win::element_value_text(*element);
  if (!value || !inline_::is_blank_text(*value)) return std::nullopt;
  auto rect = win::element_rect(*element);
  if (!rect || !(rect->width >= kMinWidth) || !(rect->height >= kMinHeight)) return std::nullopt;
  std::string label = win::element_label(*element);
  if (names_secret_or_search(label)) return std::nullopt;
  return InlineTarget{.field_key = std::move(*key),
                      .label = std::move(label),
                      .app = std::move(process),
                      .element = std::move(element),
                      .x = rect->x,
                      .y = rect->y,
                      .width = rect->width,
                      .height = rect->height,
                      .window = window};
}

shell::Json message_record(const std::string& field_key, std::size_t position, std::string_view role,
                           const std::string& text) {
  // Keys in ascending byte order, so that the serialised record is the same everywhere.
  return shell::Json{{"id", field_key + ":" + std::to_string(position)},
                     {"revision", inline_::text_hash_hex({role, text})},
                     {"role", role},
                     {"sender", ""},
                     {"text", text}};
}

CapturedContext capture_inline_chat_context(const InlineTarget& target,
                                            const std::atomic<bool>& cloud_recognition_on) {
  CapturedContext out;
  if (target.element && win::is_message_compose_field(*target.element)) {
    win::ScreenTranscript transcript = win::capture_chat_transcript();
    if (transcript.messages.empty()) transcript = win::ocr_focused_window(cloud_recognition_on);
    out.source = transcript.mode;
    out.screenshot = std::move(transcript.screenshot);
    if (transcript.messages.empty()) return out;
    // Every transcript ends with a message of "me" or "them"; anything else gives no context.
    const std::string_view last = win::role_text(transcript.messages.back().role);
    if (last != "me" && last != "them") return out;
    for (std::size_t i = 0; i < transcript.messages.size(); ++i) {
      const auto& m = transcript.messages[i];
      const std::string_view role = win::role_text(m.role);
      out.messages.push_back(message_record(target.field_key, i, role, m.text));
    }
    try {
      out.text = shell::Json(out.messages).dump();
    } catch (const shell::Json::exception&) {
      out.text.clear();  // a text that is not valid UTF-8 cannot be sent
    }
    return out;
  }
  if (text::scalar_count(target.label) < 2) return out;
  out.text = "Поле формы: " + target.label;
  out.source = "field";
  return out;
}

shell::Json captured_context_json(const CapturedContext& context) {
  shell::Json out{{"text", context.text}, {"source", context.source}, {"messages", context.messages}};
  if (const auto& shot = context.screenshot) {
    out["screenshot"] = {{"bmp", shell::Json::binary(shot->bmp)},
                         {"originX", shot->origin_x},
                         {"originY", shot->origin_y},
                         {"width", shot->width},
                         {"height", shot->height},
                         {"fieldX", shot->field_x},
                         {"fieldY", shot->field_y},
                         {"fieldWidth", shot->field_width},
                         {"fieldHeight", shot->field_height}};
  }
  return out;
}

void context_capture_thread(shell::App app, std::uint64_t capture, std::string field_key,
                            desktop::WindowHandle window, std::uint64_t generation,
                            const std::atomic<bool>& cloud_recognition_on) {
  std::shared_ptr<const shell::Json> result;
  if (auto session = win::open_uia_session()) {
    auto target = focused_inline_target(app, *session);
    if (target && target->field_key == field_key && target->window == window) {
      result = std::make_shared<const shell::Json>(
          captured_context_json(capture_inline_chat_context(*target, cloud_recognition_on)));
    }
  }  // the session closes here, before the wait below
  inline_::InlineRuntimeMessage message =
      inline_::msg::ContextCaptured{.field_key = field_key, .context = std::move(result), .capture = capture,
                                    .generation = generation};
  // The runtime takes a message every tick; wait for room rather than lose the capture.
  while (inline_::RuntimeChannel* channel = inline_::runtime_sender()) {
    if (channel->closed() || channel->try_send(std::move(message))) break;
    sys::real_clock().sleep_for(std::chrono::milliseconds(5));
  }
}

bool spawn_context_capture(shell::App app, std::uint64_t capture, std::string field_key, desktop::WindowHandle window,
                           std::uint64_t generation, const std::atomic<bool>& cloud_recognition_on) {
  {
    std::lock_guard lock(capturing_mutex);
    if (!capturing().insert(field_key).second) return false;
  }
  auto body = [=, &cloud_recognition_on]() {
    context_capture_thread(app, capture, field_key, window, generation, cloud_recognition_on);
    std::lock_guard lock(capturing_mutex);
    capturing().erase(field_key);
  };
  win::spawn_context_capture(std::move(body));
  return true;
}

}  // namespace win_inline
