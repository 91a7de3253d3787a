// Which foreign field the inline runtime may serve, the field's identity, and the short-lived
// thread that reads the field's context (the conversation above a message composer, or the label
// of a form field) without holding up the runtime.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/desktop.h"
#include "platform/shell/shell.h"
#include "win/bmp.h"
#include "win/uia_session.h"

namespace win_inline {

// A field key: "<window>:[<runtime id>]", and in a browser ":<site hash>" after it.
std::optional<std::string> field_identity(win::UiaSession& session, std::string_view process_name,
                                          desktop::Element& element, desktop::WindowHandle window);

struct InlineTarget {
  std::string field_key;
  std::string label;
  std::string app;  // executable name without extension
  desktop::ElementPtr element;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  desktop::WindowHandle window = 0;
};

// The empty, editable, large enough field in focus in another application, or nothing.
std::optional<InlineTarget> focused_inline_target(shell::App& app, win::UiaSession& session);

struct CapturedContext {
  std::string text;
  std::string source;  // "field" for a form field; the transcript's source for a conversation
  // {"id", "revision", "role", "sender", "text"} each, keys in ascending byte order.
  std::vector<shell::Json> messages;
  std::optional<win::CapturedBitmap> screenshot;
};

// One message of a captured conversation: {"id": "<field key>:<position>", "revision": the hash
// of role and text, "role", "sender": "", "text"}, keys in ascending byte order.
shell::Json message_record(const std::string& field_key, std::size_t position, std::string_view role,
                           const std::string& text);

// `cloud_recognition_on` is the cloud-recognition switch the screen reading consults.
CapturedContext capture_inline_chat_context(const InlineTarget& target,
                                            const std::atomic<bool>& cloud_recognition_on);

// The record a context capture hands to the runtime: {"text", "source", "messages"} and, when the
// screen was read, "screenshot" with the BMP as binary and its geometry.
shell::Json captured_context_json(const CapturedContext& context);

// Body of a capture thread: reads the context when the same field of the same window is still
// in focus, then queues ContextCaptured (waiting while the channel is full).
void context_capture_thread(shell::App app, std::uint64_t capture, std::string field_key,
                            desktop::WindowHandle window, std::uint64_t generation,
                            const std::atomic<bool>& cloud_recognition_on);

// Starts one capture thread; false (nothing started) while a capture of the same field runs.
bool spawn_context_capture(shell::App app, std::uint64_t capture, std::string field_key, desktop::WindowHandle window,
                           std::uint64_t generation, const std::atomic<bool>& cloud_recognition_on);

}  // namespace win_inline
