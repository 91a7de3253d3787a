/*
 * Works out the single status line shown to the user and sends it out only when it differs from
 * the last one. compose_notice turns the runtime's flags into a kind, title and retry flag, and
 * takes the detail from notice_detail. publish_notice compares the JSON text of the result with
 * the caller's `last`, then updates the shared state and emits the event.
 */
#include "inline/notice.h"

namespace inline_ {

// Codes are compared exactly, case included; an unknown code gets the general text at the end,
// while no code gives an empty detail.
std::string notice_detail(const std::optional<std::string>& code) {
  if (!code || *code == "skip" || *code == "empty") return "";
  if (*code == "offline") return "Нет соединения. Попробуйте ещё раз";
  if (*code == "timeout" || *code == "deadline") return "Ответ задержался. Попробуйте ещё раз";
  if (*code == "rejected") return "Сервис отклонил запрос. Проверьте настройки подключения";
  return "Не удалось получить ответ. Попробуйте ещё раз";
}

InlineNotice compose_notice(const NoticeInputs& in) {
  InlineNotice n;
  auto set = [&](const char* kind, const char* title, bool retry) {
    n.kind = kind;
    n.title = title;
    n.retry = retry;
  };
  // The first true condition wins, so the order of the branches is the priority. A failed request
  // shows only while a target exists and no newer request is out.
  if (in.desktop_unsupported) {
    // Nothing the user switches or retries changes this, so it wins over every other line.
    set("unavailable", kUnsupportedDesktopText, false);
  } else if (!in.enabled) {
    set("disabled", "Автоподсказки выключены", false);
  } else if (in.app_excluded) {
    set("excluded", "Подсказки выключены в этом приложении", false);
  } else if (in.hooks_failed) {
    set("error", "Не удалось запустить обработку клавиш", false);
  } else if (in.verifying_insertion) {
    set("loading", "Проверяю вставленный текст…", false);
  } else if (in.accept_waits_for_context) {
    set("loading", "Проверяю контекст перед вставкой…", false);
  } else if (in.suggestion_shown) {
    set("ready", "Подсказка готова", false);
  } else if (in.request_out) {
    set("loading", "Готовлю сообщение…", false);
  } else if (in.has_target && in.last_request_failed) {
    set("error", "Не удалось получить подсказку", true);
  } else if (in.capturing_context && !in.context_text) {
    set("loading", "Читаю контекст…", false);
  } else if (!in.has_target || !in.context_text || !in.context_text->empty()) {
    set("idle", "Ожидаю пустое поле", false);
  } else {
    set("idle", "Нет контекста для ответа", true);
  }
  // The detail follows the failure code alone, whichever branch chose the title.
  n.detail = notice_detail(in.failure_code);
  n.app = in.app;
  n.bundle = in.app;
  n.excluded = in.app_excluded;
  return n;
}

bool publish_notice(shell::App& app, std::string& last, const InlineNotice& notice) {
  std::string serialised = shell::Json(notice).dump();
  if (serialised == last) return false;
  // `last` is the caller's and must outlive the calls, or an unchanged line is sent again.
  last = std::move(serialised);
  // Stored before the event, so a listener that reads the state finds this notice.
  app.state<State>().notice.set(notice);
  app.emit("inline-status-changed", notice);
  return true;
}

}  // namespace inline_
