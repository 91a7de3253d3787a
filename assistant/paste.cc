#include "assistant/paste.h"

#include <chrono>
#include <future>
#include <memory>

#include "assistant/busy.h"
#include "assistant/popup.h"
#include "core/app_state.h"
#include "core/runtime.h"
#include "platform/desktop/desktop.h"
#include "platform/sys/log.h"
#include "platform/text/unicode.h"
#include "win/field_classify.h"
#include "win/field_read.h"
#include "win/field_snapshot.h"
#include "win/input.h"
#include "win/uia_session.h"
#include "win/win_clipboard.h"

namespace assistant {
namespace {

using Answer = std::expected<std::string, std::string>;

constexpr std::chrono::milliseconds kRestoreSettle{200};
// The window comes to the front at once, but its toolkit gives the focus back to the field only
// once it has handled the activation, which a busy machine delays past the settle time.
constexpr std::chrono::milliseconds kFocusBackPoll{25};
constexpr std::chrono::milliseconds kFocusBackLimit{1500};
constexpr std::chrono::milliseconds kSelectAllSettle{50};
constexpr std::chrono::milliseconds kWatchPoll{100};
constexpr std::chrono::seconds kWatchLimit{10};

const char* const kTargetClosed = "Исходное окно закрыто. Выберите поле и вызовите Vuvodidizo снова";
const char* const kFocusLost = "Не удалось вернуть фокус в исходное поле. Вызовите Vuvodidizo снова";
const char* const kFieldChanged = "Поле ввода или его текст изменились. Вызовите Vuvodidizo снова";
const char* const kNoComposer = "Поле сообщения не найдено. Выберите поле и вызовите Vuvodidizo снова";
const char* const kNotEditable = "Поле не доступно для ввода. Выберите редактируемое поле и вызовите Vuvodidizo снова";
const char* const kSelectionChanged = "Выделение изменилось. Вызовите Vuvodidizo снова";
const char* const kFieldGone = "Поле ввода недоступно. Вызовите Vuvodidizo снова";
const char* const kFieldUnread = "Не удалось прочитать поле ввода";
const char* const kDraftChanged = "Черновик изменился. Вызовите Vuvodidizo снова";
const char* const kDraftNotSelected = "Не удалось выделить черновик целиком";
const char* const kNotPasted = "Не удалось вставить ответ. Поле или выделение изменились";
const char* const kNoAnswer = "Не удалось завершить вставку";

// The sending end of the one-answer channel. Dropping it unsent closes the channel, which the
// waiting command reads as a worker that ended without an answer.
class AnswerSender {
 public:
  AnswerSender() : promise_(std::make_shared<std::promise<std::optional<Answer>>>()) {}
  AnswerSender(AnswerSender&&) = default;
  AnswerSender& operator=(AnswerSender&&) = delete;
  ~AnswerSender() {
    if (promise_ && !sent_) promise_->set_value(std::nullopt);
  }
  std::future<std::optional<Answer>> receiver() { return promise_->get_future(); }
  // Later answers have no effect.
  void send(Answer answer) {
    if (sent_) return;
    sent_ = true;
    promise_->set_value(std::move(answer));
  }

 private:
  std::shared_ptr<std::promise<std::optional<Answer>>> promise_;
  bool sent_ = false;
};

struct PasteRequest {
  // Declared first so that it is destroyed last: the paste flag goes before the operation flag.
  BusyFlagGuard operation;
  BusyFlagGuard paste_flag;
  std::string text;
  std::optional<std::string> expected_selection;
  std::optional<std::string> expected_draft;
  std::optional<std::uint32_t> target_pid;
  AnswerSender answer;
  desktop::WindowHandle owner = 0;
  bool messenger = false;
};

std::optional<win::TargetFieldText> read_field_if_clipboard_unchanged(desktop::Desktop& desktop, std::uint32_t sequence,
                                                                      win::FocusedField& target) {
  if (desktop.clipboard_sequence() != sequence) return std::nullopt;
  auto read = win::read_target_field_text(target);
  if (desktop.clipboard_sequence() != sequence) return std::nullopt;
  return read;
}

// After an unconfirmed paste: until the field shows the pasted text, the clipboard changes or
// 10 s have passed since Ctrl+V. The flags and the borrow are held meanwhile.
void watch_unconfirmed_paste(desktop::Desktop& desktop, sys::Clock& clock, const win::TargetFieldText& before,
                             const std::string& text, std::uint32_t sequence, win::FocusedField& target,
                             sys::Instant pasted_at) {
  for (;;) {
    if (desktop.clipboard_sequence() != sequence) return;
    auto after = read_field_if_clipboard_unchanged(desktop, sequence, target);
    if (win::is_selection_replaced_with(before, after, text)) return;
    if (std::chrono::duration_cast<std::chrono::seconds>(clock.now() - pasted_at) >= kWatchLimit) return;
    clock.sleep_for(kWatchPoll);
  }
}

// False on a desktop that has no automation tree at all (it answers "not supported"), as
// opposed to one where no element has the focus right now.
bool has_automation_tree() {
  auto session = win::open_uia_session();
  if (!session) return true;
  auto focused = session->automation().focused_element();
  return focused.has_value() || focused.error() != desktop::UiaError::NotSupported;
}

// Without an automation tree no field can be read or checked: the paste goes to the target
// window in front, and the clipboard tells whether the application took the text from it.
void paste_into_window(PasteRequest& request, desktop::Desktop& desktop, sys::Clock& clock) {
  auto fail = [&](const char* message) { request.answer.send(std::unexpected(std::string(message))); };
  // A selection or a draft was read from a field; there is none to check them against.
  if (request.expected_selection || request.expected_draft) return fail(kFieldUnread);
  auto snapshot = win::save_clipboard(desktop, clock, request.owner, request.text);
  if (!snapshot) return request.answer.send(std::unexpected(snapshot.error()));
  const std::uint32_t sequence = snapshot->sequence();
  const std::optional<std::uint32_t> reads = desktop.clipboard_reads();
  if (desktop.foreground_window() != win::summon_target_window.load() || !win::send_ctrl_shortcut('v', clock)) {
    (void)win::restore_clipboard(std::move(*snapshot), sequence, clock);
    return fail(kNotPasted);
  }
  const sys::Instant pasted_at = clock.now();
  while (reads && clock.now() - pasted_at < win::kPasteUnchangedLimit) {
    clock.sleep_for(win::kPastePoll);
    if (desktop.clipboard_sequence() != sequence) break;  // someone copied meanwhile: theirs stays
    if (desktop.clipboard_reads() > reads) {
      if (auto restored = win::restore_clipboard(std::move(*snapshot), sequence, clock); !restored) {
        sys::err_line("Не удалось восстановить временный буфер обмена");
      }
      return request.answer.send(std::string("pasted"));
    }
  }
  // Not taken in time: the text stays on the clipboard for a manual paste.
  request.answer.send(std::string("paste_unverified"));
  { win::ClipboardSnapshot dropped = std::move(*snapshot); }
}

// Until the target window is in front with the field of the summon focused again, at most
// kFocusBackLimit; the checks that follow say what is still wrong after that.
void wait_for_focus_back(desktop::Desktop& desktop, sys::Clock& clock) {
  const sys::Instant start = clock.now();
  for (;;) {
    const desktop::WindowHandle target_window = win::summon_target_window.load();
    if (target_window == 0) return;
    if (target_window == desktop.foreground_window() && win::focused_field_unchanged(false)) return;
    if (clock.now() - start >= kFocusBackLimit) return;
    clock.sleep_for(kFocusBackPoll);
  }
}

// Every failure is the answer; returns before the flags are released by the request's end.
void paste_into_field(PasteRequest request) {
  desktop::Desktop& desktop = desktop::current();
  sys::Clock& clock = desktop.clock();
  auto fail = [&](const char* message) { request.answer.send(std::unexpected(std::string(message))); };
  if (!request.target_pid) return fail(kTargetClosed);
  win::restore_target_window(*request.target_pid);
  clock.sleep_for(kRestoreSettle);
  wait_for_focus_back(desktop, clock);
  const desktop::WindowHandle target_window = win::summon_target_window.load();
  if (target_window == 0 || target_window != desktop.foreground_window() || win::is_focused_field_sensitive()) {
    return fail(kFocusLost);
  }
  if (!has_automation_tree()) return paste_into_window(request, desktop, clock);
  if (!win::focused_field_unchanged(true)) return fail(kFieldChanged);
  if (request.messenger && !win::read_focused_composer()) return fail(kNoComposer);
  if (!win::is_focused_field_editable() && !(win::read_focused_composer() && win::is_focused_field_editable())) {
    return fail(kNotEditable);
  }
  if (!win::focused_field_unchanged(true)) return fail(kFieldChanged);
  if (request.expected_selection && win::read_focused_selection() != request.expected_selection) {
    return fail(kSelectionChanged);
  }
  auto target = win::focused_field_of_process(*request.target_pid);
  if (!target) return fail(kFieldGone);
  std::optional<win::TargetFieldText> before = win::read_target_field_text(*target);
  if (!before || !before->text) return fail(kFieldUnread);

  if (request.expected_draft) {
    const std::string& draft = *request.expected_draft;
    if (*before->text != draft || win::send_ctrl_shortcut_checked('a', before, *target, clock) == 0) {
      return fail(kDraftChanged);
    }
    clock.sleep_for(kSelectAllSettle);
    auto selected = win::read_target_field_text(*target);
    const bool whole = selected && selected->text == before->text && selected->selection &&
                       selected->selection->start == 0 && selected->selection->length == text::utf16_length(draft);
    if (!whole) return fail(kDraftNotSelected);
    before = std::move(selected);
  }

  auto snapshot = win::save_clipboard(desktop, clock, request.owner, request.text);
  if (!snapshot) return request.answer.send(std::unexpected(snapshot.error()));
  std::optional<sys::Instant> pasted_at;
  const win::PasteOutcome outcome = win::paste_clipboard_verified(before, request.text, request.expected_selection,
                                                                  snapshot->sequence(), *target, pasted_at, clock);
  switch (outcome) {
    case win::PasteOutcome::NotPasted: {
      const std::uint32_t sequence = snapshot->sequence();
      (void)win::restore_clipboard(std::move(*snapshot), sequence, clock);
      return fail(kNotPasted);
    }
    case win::PasteOutcome::Verified: {
      const std::uint32_t sequence = snapshot->sequence();
      if (auto restored = win::restore_clipboard(std::move(*snapshot), sequence, clock); !restored) {
        sys::err_line("Не удалось восстановить временный буфер обмена");
      }
      return request.answer.send(std::string("pasted"));
    }
    case win::PasteOutcome::Unverified: {
      request.answer.send(std::string("paste_unverified"));
      watch_unconfirmed_paste(desktop, clock, *before, request.text, snapshot->sequence(), *target,
                              pasted_at.value_or(clock.now()));
      // The saved content is freed, not put back: the pasted text stays for a manual paste.
      { win::ClipboardSnapshot dropped = std::move(*snapshot); }
      return;
    }
  }
}

void show_again(shell::App& app, shell::Window& main) {
  app.state<app::AppState>().popup_showings.fetch_add(1);
  (void)main.show();
  (void)main.set_focus();
}

}  // namespace

Answer paste(shell::App& app, const std::string& text, std::optional<bool> automatic,
             std::optional<std::string> expected_selection, std::optional<std::string> expected_draft) {
  auto paste_flag = take_paste_flag(app);
  if (!paste_flag) return std::unexpected(paste_flag.error());
  pause_inline(app, 5);
  if (!automatic.value_or(true)) {
    if (auto written = app.backend().write_clipboard_text(text); !written) return std::unexpected(written.error());
    return std::string("copied_manual");
  }
  auto operation = take_summon_flag(app);
  if (!operation) return std::unexpected(std::string("Дождитесь завершения предыдущей операции"));
  auto& state = app.state<app::AppState>();
  const std::optional<std::uint32_t> target_pid = state.summon_target_pid.get();
  const bool messenger = state.target_is_messenger.load();
  auto main = app.window("main");
  if (!main) return std::unexpected(std::string("Окно приложения недоступно"));
  const auto owner = static_cast<desktop::WindowHandle>(main->native_handle());
  if (auto hidden = main->hide(); !hidden) return std::unexpected(hidden.error());

  PasteRequest request{std::move(*operation), std::move(*paste_flag), text, std::move(expected_selection),
                       std::move(expected_draft), target_pid, AnswerSender(), owner, messenger};
  auto received = request.answer.receiver();
  app::async_runtime().post_blocking("paste", [request = std::move(request)]() mutable {
    paste_into_field(std::move(request));
  });
  std::optional<Answer> answer = received.get();
  if (!answer) {
    show_again(app, *main);
    return std::unexpected(std::string(kNoAnswer));
  }
  if (!*answer || **answer == "paste_unverified") show_again(app, *main);
  return *answer;
}

}  // namespace assistant
