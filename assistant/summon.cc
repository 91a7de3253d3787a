/*
 * Turns a trigger into one capture record for the pop-up. trigger_summon takes the operation flag
 * and starts a worker, which notes the window in front as the target, picks the first reading
 * method that yields something, and parks the result in AppState before "main" is told. Reads
 * through the accessibility layer come first; the Ctrl+C copy and the OCR are the fallback. The
 * target must be stored before the copy is tried, because the copy refuses to act on a different
 * window.
 */
#include "assistant/summon.h"

#include <chrono>
#include <future>
#include <memory>

#include "assistant/busy.h"
#include "assistant/popup.h"
#include "core/app_state.h"
#include "inline/control.h"
#include "platform/desktop/desktop.h"
#include "platform/sys/fatal.h"
#include "platform/sys/log.h"
#include "platform/sys/workers.h"
#include "platform/text/unicode.h"
#include "win/cloud_image.h"
#include "win/field_classify.h"
#include "win/field_read.h"
#include "win/input.h"
#include "win/ocr_image.h"
#include "win/uia_chat.h"
#include "win/uia_session.h"
#include "win/win_clipboard.h"

namespace assistant {
namespace {

// Ctrl+C polling: at most 16 reads, 50 ms apart.
constexpr int kCopyPolls = 16;
// The sleep comes before the read, so the first read is 50 ms after the keystroke and the last
// about 16 × 50 = 800 ms after it.
constexpr std::chrono::milliseconds kCopyPoll{50};

// "main" is the window in front, or the root owner of the window in front (its drop-down).
bool main_is_foreground(shell::Window& main, desktop::WindowHandle front) {
  const auto handle = static_cast<desktop::WindowHandle>(main.native_handle());
  // Without this test two zero handles would compare equal and count as a match.
  if (handle == 0 || front == 0) return false;
  return handle == front || handle == desktop::current().root_owner(front);
}

std::vector<ChatMessage> record_messages(const std::vector<win::ChatMessage>& messages) {
  std::vector<ChatMessage> out;
  out.reserve(messages.size());
  for (const auto& m : messages) out.push_back(ChatMessage{std::string(win::role_text(m.role)), m.text});
  return out;
}

// What the reads found, before the record is filled in.
struct Capture {
  // One of "selection", "improve", "improve_draft", "field", "navigation", "ocr" or "protected",
  // or the mode the chat transcript reports.
  std::string mode;
  std::string context;
  std::string draft;
  std::vector<ChatMessage> messages;
  std::optional<std::string> screenshot;
  // Set for a copy made on the screen road and for a "hover" transcript; passed on to
  // anchor_popup.
  bool cursor_only = false;
};

// The screen road: the OCR on a thread of its own beside a Ctrl+C copy; a copied text wins and
// the OCR's result is never looked at.
Capture screen_road(shell::App& app) {
  // Shared with the OCR thread because this function may return first when the copy wins. A future
  // taken from a promise does not block when destroyed, so the early return does not wait for the
  // OCR.
  auto result = std::make_shared<std::promise<win::ScreenTranscript>>();
  auto transcript = result->get_future();
  sys::process_workers().start("summon-ocr", [result](std::stop_token) {
    try {
      result->set_value(win::ocr_focused_window(cloud_recognition_on()));
    } catch (...) {
      // An OCR that ended abnormally counts as one that found nothing.
      result->set_value(win::ScreenTranscript{});
      // The value is set before the exception goes on, so transcript.get() below is not left
      // waiting.
      throw;
    }
  });
  if (auto copied = copy_foreground_selection(app); copied && !text::is_blank(*copied)) {
    return Capture{.mode = "selection", .context = *copied, .cursor_only = true};
  }
  win::ScreenTranscript ocr = transcript.get();
  std::optional<std::string> image;
  // The switch is read again because it may have been turned off while the OCR ran; the image is
  // handed off only if it is still on.
  if (cloud_recognition_on().load() && ocr.screenshot) image = win::hand_off_bitmap(std::move(*ocr.screenshot));
  if (ocr.context) {
    return Capture{.mode = "ocr", .context = *ocr.context, .draft = ocr.draft,
                   .messages = record_messages(ocr.messages), .screenshot = image};
  }
  // An image without recognised text is still a result, with an empty context. With neither, the
  // record is an empty "selection".
  if (image) return Capture{.mode = "ocr", .draft = ocr.draft, .screenshot = image};
  return Capture{.mode = "selection"};
}

// The order of the tests is the priority. With text selected in a search field, for example, the
// selection wins and "navigation" is not reached; without a selection, a search field returns
// before its draft is read.
Capture choose_capture(shell::App& app, const std::string& app_name, bool messenger) {
  const bool sensitive = win::is_focused_field_sensitive();
  const bool search = win::is_focused_search_field();
  if (sensitive) return Capture{.mode = "protected"};
  if (!messenger) {
    if (auto label = win::empty_field_label()) return Capture{.mode = "field", .context = *label};
  }
  std::optional<std::string> selection = win::read_focused_selection();
  // The prefix test also covers variants such as "DiscordCanary", which is compared as
  // "discordcanary".
  if (!selection && text::ascii_lower(app_name).starts_with("discord")) selection = copy_foreground_selection(app);
  if (selection) {
    // Selected text in an editable place is also the draft, so the mode becomes "improve";
    // elsewhere it is context only.
    auto hint = win::read_selection_for_hint();
    if (hint && hint->editable) return Capture{.mode = "improve", .context = *selection, .draft = *selection};
    return Capture{.mode = "selection", .context = *selection};
  }
  if (search) return Capture{.mode = "navigation"};
  std::optional<std::string> draft = win::read_focused_draft_text();
  win::ScreenTranscript ui = win::capture_chat_transcript();
  if (draft) {
    // When no conversation could be read, the draft doubles as its own context.
    return Capture{.mode = "improve_draft", .context = ui.context.value_or(*draft), .draft = *draft,
                   .messages = record_messages(ui.messages)};
  }
  if (ui.context) {
    return Capture{.mode = ui.mode, .context = *ui.context, .draft = ui.draft,
                   .messages = record_messages(ui.messages), .cursor_only = ui.mode == "hover"};
  }
  return screen_road(app);
}

}  // namespace

void trigger_summon(shell::App& app) {
  desktop::Desktop* desktop = desktop::try_current();
  if (desktop && desktop->unavailable_reason()) {
    // Never a silent no-op: say why nothing can be captured.
    sys::err_line("summon: nothing can be captured: " + *desktop->unavailable_reason());
    return;
  }
  if (!desktop) throw sys::FatalError("no desktop installed");
  const desktop::WindowHandle front = desktop->foreground_window();
  if (win::is_own_window(front)) {
    auto main = app.window("main");
    if (!main) return;
    auto visible = main->is_visible();
    if (visible && *visible && main_is_foreground(*main, front)) app.emit("retry-summon");
    return;
  }
  // The guard exists before the thread does, so a thread that cannot start frees the flag.
  std::optional<BusyFlagGuard> flag = take_summon_flag(app);
  // Nothing has been changed yet, so a refused trigger leaves the running operation and its inline
  // pause alone.
  if (!flag) return;
  pause_inline(app, 60);
  auto owned = std::make_shared<BusyFlagGuard>(std::move(*flag));
  flag.reset();
  sys::process_workers().start("summon", [app, owned = std::move(owned)](std::stop_token) mutable {
    // Moving the guard into a local ties it to this body, so it is dropped when the capture
    // returns or throws, not when the closure is destroyed.
    auto guard = std::move(owned);
    run_summon_capture(app);
  });
}

void run_summon_capture(shell::App app) {
  auto& state = app.state<app::AppState>();
  desktop::Desktop& desktop = desktop::current();
  // Read afresh, because the window in front may have changed between the trigger and the start of
  // this thread.
  const desktop::WindowHandle front = desktop.foreground_window();
  if (win::is_own_window(front)) {
    pause_inline(app, 0);
    return;
  }
  const sys::Instant start = desktop.clock().now();
  win::summon_target_window.exchange(front);
  win::remember_focused_field();
  auto [app_name, host_app] = foreground_app_names();
  const desktop::ProcessId pid = win::window_process_id(front);
  state.summon_target_pid.set(pid == 0 ? std::nullopt : std::optional<std::uint32_t>(pid));
  const bool messenger = is_messenger_app(app_name);
  state.target_is_messenger.exchange(messenger);

  // Tested before any text is read: the user gets a notice instead of a record, and
  // secure_notice_shown remembers that the pop-up is showing it.
  if (win::is_focused_field_sensitive()) {
    pause_inline(app, 0);
    auto main = app.window("main");
    if (!main) return;
    anchor_popup(app, *main, false);
    state.secure_notice_shown.exchange(true);
    app.emit("secure-field");
    return;
  }

  Capture capture = choose_capture(app, app_name, messenger);
  auto main = app.window("main");
  if (!main) return;
  anchor_popup(app, *main, capture.cursor_only);
  // The exchange reads and clears the mark in one step, so a notice left from an earlier summon is
  // hidden once, before the new record is published.
  if (state.secure_notice_shown.exchange(false)) (void)main->hide();

  CaptureRecord record;
  record.context = std::move(capture.context);
  record.tone = state.default_tone.get();
  record.app = std::move(app_name);
  record.host_app = std::move(host_app);
  record.mode = std::move(capture.mode);
  record.messages = std::move(capture.messages);
  record.draft = std::move(capture.draft);
  // Covers the reads and the anchoring of the pop-up, cut to whole milliseconds.
  record.capture_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(desktop.clock().now() - start).count());
  record.screenshot = std::move(capture.screenshot);
  publish_summon(app, std::move(record));
}

std::optional<std::string> copy_foreground_selection(shell::App& app) {
  desktop::Desktop& desktop = desktop::current();
  sys::Clock& clock = desktop.clock();
  const desktop::WindowHandle front = desktop.foreground_window();
  const desktop::ProcessId pid = win::window_process_id(front);
  const desktop::WindowHandle target = win::summon_target_window.load();
  // Works only for the window that run_summon_capture stored as the target, and only while it is
  // in front.
  if (pid == 0 || target == 0 || target != front) return std::nullopt;
  auto main = app.window("main");
  if (!main) return std::nullopt;
  const auto owner = static_cast<desktop::WindowHandle>(main->native_handle());
  auto snapshot = win::save_clipboard(desktop, clock, owner, "");
  // Without a snapshot the clipboard could not be put back, so no keystroke is sent.
  if (!snapshot) return std::nullopt;
  std::optional<win::CopiedText> copied;
  if (desktop.foreground_window() == target && win::send_ctrl_shortcut('c', clock)) {
    for (int i = 0; i < kCopyPolls; ++i) {
      clock.sleep_for(kCopyPoll);
      // Once another window is in front, a new clipboard text may not come from the target, so
      // polling stops.
      if (desktop.foreground_window() != target) break;
      if (auto read = win::read_copied_text(desktop, clock, owner, pid); read && !text::is_blank(read->text)) {
        copied = std::move(read);
        break;
      }
    }
  }
  // The restore runs whether or not a copy arrived, with the sequence number of the accepted copy
  // or else that of the snapshot.
  const std::uint32_t sequence = copied ? copied->sequence : snapshot->sequence();
  (void)win::restore_clipboard(std::move(*snapshot), sequence, clock);
  if (!copied) return std::nullopt;
  return std::move(copied->text);
}

std::pair<std::string, std::string> foreground_app_names() {
  std::string name = win::foreground_process_name();
  std::string lower = text::to_lower(name);
  return {std::move(name), std::move(lower)};
}

bool is_messenger_app(std::string_view name) {
  static const char* const kMessengers[] = {
      "loop",          "slack",          "teams",           "signal",           "discord",  "telegram",
      "whatsapp",      "messages",       "ms-teams",        "discordptb",       "discord ptb",
      "discordcanary", "discord canary", "microsoft teams", "telegram desktop", "сообщения"};
  // The whole trimmed name must match: " Slack " counts, "slack helper" does not.
  const std::string wanted = text::to_lower(text::trim(name));
  for (const char* known : kMessengers) {
    if (wanted == known) return true;
  }
  return false;
}

void publish_summon(shell::App& app, CaptureRecord record) {
  // Stored before the event goes out, so a page that reacts at once finds the record.
  app.state<app::AppState>().pending_summon.set(std::move(record));
  app.emit_to("main", "summon-ready");
}

std::atomic<bool>& cloud_recognition_on() {
  static std::atomic<bool> on{false};
  // The static lives until the program exits, so other threads may keep the reference.
  return on;
}

void set_cloud_ocr(shell::App& app, bool on) {
  cloud_recognition_on().store(on);
  inline_::inline_control(app, shell::Json{{"op", "cloud"}, {"value", on}});
}

}  // namespace assistant
