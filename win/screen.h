// A short conversation from text another application shows on the screen: the OCR engine's
// word table or text items of the UI Automation tree become "me"/"them" messages and the one
// message the user most likely wants to answer.
//
// Coordinates are screen pixels as doubles, x to the right, y downwards. Every function is pure
// and may run on any thread. Text comparisons are byte-exact and case-sensitive unless a
// function says otherwise.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "win/bmp.h"
#include "win/uia_session.h"

namespace win {

enum class ChatRole { Me, Them };

// "me" or "them".
std::string_view role_text(ChatRole role);

struct ChatMessage {
  ChatRole role = ChatRole::Them;
  std::string text;  // lines separated by "\n"
  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

// {"role": ..., "text": ...}, in that order.
void to_json(nlohmann::ordered_json& json, const ChatMessage& message);

// The most messages a transcript keeps (the newest).
inline constexpr std::size_t kMaxTranscriptMessages = 12;

struct ScreenTranscript {
  std::string app;  // foreground process name without extension
  std::vector<ChatMessage> messages;  // oldest first
  std::string draft;
  std::optional<std::string> context;
  std::optional<CapturedBitmap> screenshot;  // only the screen-reading road fills it
  std::string mode = "none";
};

// One recognised text line: words joined by one space, and their union rectangle.
struct OcrLine {
  std::string text;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// One text element of the UI Automation tree.
struct UiTextItem {
  std::string text;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool is_text_control = false;  // a Text control rather than a list item
};

// Where messages are looked for. Items starting above `top_cut` are the window's header; OCR
// lines ending below `bottom_cut` belong to the composer or the window's bottom bar.
struct CaptureRegion {
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
  double top_cut = 0;
  double bottom_cut = 0;
};

enum class TextRoad { Ocr, UiAutomation };

// The composer's height is never used, only its left, top and width.
CaptureRegion capture_region(const ScreenRectF& window, const std::optional<ScreenRectF>& composer, TextRoad road);

// Word rows of the engine's tab-separated table, joined into lines. `origin` is the screen
// position of the image's top-left pixel, `scale` the image pixels per screen pixel.
std::vector<OcrLine> parse_ocr_tsv(std::string_view tsv, double origin_x, double origin_y, double scale);

// OCR lines to messages, sided by where their bubble sits in the capture region.
std::vector<ChatMessage> group_ocr_lines(const std::vector<OcrLine>& lines, const ScreenRectF& window,
                                         const std::optional<ScreenRectF>& composer);

struct ScreenPoint {
  double x = 0;
  double y = 0;
};

// Fills messages, context and mode of a transcript whose app, draft and mode ("none") the caller
// set, from UI Automation text items.
ScreenTranscript build_screen_transcript(ScreenTranscript transcript, const std::vector<UiTextItem>& items,
                                         const ScreenRectF& window, const std::optional<ScreenRectF>& composer,
                                         const std::optional<ScreenPoint>& cursor);

// The texts of the last run of "them" messages, oldest first, joined with "\n".
std::optional<std::string> last_incoming_text(const std::vector<ChatMessage>& messages);

// Drops all but the newest kMaxTranscriptMessages.
void keep_last_messages(std::vector<ChatMessage>& messages);

// Classifiers of single texts.
bool is_status_label(std::string_view text);
bool is_delivery_time_label(std::string_view text);
bool has_time_label(std::string_view text);
std::string strip_trailing_time(std::string_view text);
bool is_composer_placeholder(std::string_view text);
bool is_reply_header(std::string_view line);
ChatRole message_side(std::string_view text, double center_x, const CaptureRegion& region);

}  // namespace win
