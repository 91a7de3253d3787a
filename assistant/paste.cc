#include "assistant/paste.h"

#include <atomic>

#include "app/core/app_state.h"
#include "app/core/runtime.h"
#include "assistant/popup.h"
#include "platform/desktop/desktop.h"
#include "platform/sys/log.h"

namespace assistant {
namespace {

// Releases a busy flag however the command ends.
class BusyFlagGuard {
 public:
  explicit BusyFlagGuard(std::atomic<bool>& flag) : flag_(flag) {}
  ~BusyFlagGuard() { flag_.store(false); }
  BusyFlagGuard(const BusyFlagGuard&) = delete;
  BusyFlagGuard& operator=(const BusyFlagGuard&) = delete;

 private:
  std::atomic<bool>& flag_;
};

std::expected<std::string, std::string> clipboard_only(shell::App& app, const PasteRequest& request) {
  // Not silent: the text goes to the clipboard, the answer says the paste is unverified, and the
  // error stream says why nothing was typed.
  std::string reason = "no paste service is installed";
  if (auto* desktop = desktop::try_current(); desktop && desktop->unavailable_reason()) {
    reason = *desktop->unavailable_reason();
  }
  sys::err_line("paste: the text was only put on the clipboard: " + reason);
  if (auto written = app.backend().write_clipboard_text(request.text); !written) {
    return std::unexpected(written.error());
  }
  return std::string("paste_unverified");
}

}  // namespace

std::expected<std::string, std::string> paste(shell::App& app, const std::string& text, std::optional<bool> automatic,
                                              std::optional<std::string> expected_selection,
                                              std::optional<std::string> expected_draft) {
  auto& state = app.state<app::AppState>();
  bool expected_free = false;
  if (!state.paste_busy.compare_exchange_strong(expected_free, true)) {
    return std::unexpected(std::string("Дождитесь завершения предыдущей вставки"));
  }
  BusyFlagGuard paste_guard(state.paste_busy);
  pause_inline(app, 5);
  if (!automatic.value_or(true)) {
    if (auto written = app.backend().write_clipboard_text(text); !written) return std::unexpected(written.error());
    return std::string("copied_manual");
  }
  if (state.summon_busy.exchange(true)) {
    return std::unexpected(std::string("Дождитесь завершения предыдущей операции"));
  }
  BusyFlagGuard summon_guard(state.summon_busy);
  auto main = app.window("main");
  if (!main) return std::unexpected(std::string("Окно приложения недоступно"));
  (void)main->hide();

  PasteRequest request{text, std::move(expected_selection), std::move(expected_draft)};
  auto flow = app.try_state<PasteFlow>();
  auto outcome = app::async_runtime().blocking([app, request, flow]() mutable {
    return flow && flow->run ? flow->run(app, request) : clipboard_only(app, request);
  });
  std::expected<std::string, std::string> answer =
      outcome ? *outcome : std::unexpected(std::string("Не удалось завершить вставку"));
  if (!answer || *answer == "paste_unverified") {
    (void)main->show();
    (void)main->set_focus();
  }
  return answer;
}

}  // namespace assistant
