// The user's status line: which state wins, what a failure says, and when it is published.
#include "inline/notice.h"

#include "inline/test_fixture.h"

namespace inline_ {
namespace {

using shell::Json;

// Runs compose_notice over a table of inputs. Several rows set the flags of two branches at once,
// so swapping those branches in the chain makes a row fail.
TEST(NoticeTest, TheFirstMatchingStateDecidesTheLine) {
  struct Case {
    NoticeInputs in;
    const char* kind;
    const char* title;
    bool retry;
  };
  // For example, app_excluded with hooks_failed must give "excluded", and suggestion_shown with
  // request_out must give "ready". The last rows separate a context not yet captured, a captured
  // one with text and a captured empty one; only the empty one offers a retry.
  const std::vector<Case> cases = {
      {{.desktop_unsupported = true, .enabled = false, .app_excluded = true},
       "unavailable",
       "Автоподсказки недоступны на этом рабочем столе",
       false},
      {{.enabled = false, .app_excluded = true}, "disabled", "Автоподсказки выключены", false},
      {{.app_excluded = true, .hooks_failed = true}, "excluded", "Подсказки выключены в этом приложении", false},
      {{.hooks_failed = true, .suggestion_shown = true}, "error", "Не удалось запустить обработку клавиш", false},
      {{.verifying_insertion = true, .accept_waits_for_context = true},
       "loading",
       "Проверяю вставленный текст…",
       false},
      {{.accept_waits_for_context = true, .suggestion_shown = true},
       "loading",
       "Проверяю контекст перед вставкой…",
       false},
      {{.suggestion_shown = true, .request_out = true}, "ready", "Подсказка готова", false},
      {{.request_out = true, .has_target = true, .last_request_failed = true}, "loading", "Готовлю сообщение…", false},
      {{.has_target = true, .last_request_failed = true, .capturing_context = true},
       "error",
       "Не удалось получить подсказку",
       true},
      {{.last_request_failed = true}, "idle", "Ожидаю пустое поле", false},  // failed, but no field any more
      {{.has_target = true, .capturing_context = true}, "loading", "Читаю контекст…", false},
      {{}, "idle", "Ожидаю пустое поле", false},
      {{.has_target = true, .context_text = "Привет"}, "idle", "Ожидаю пустое поле", false},
      {{.has_target = true, .context_text = ""}, "idle", "Нет контекста для ответа", true},
  };
  for (const auto& c : cases) {
    InlineNotice n = compose_notice(c.in);
    // Several rows share a kind, so the title is printed to tell which row failed.
    EXPECT_EQ(n.kind, c.kind) << c.title;
    EXPECT_EQ(n.title, c.title);
    EXPECT_EQ(n.retry, c.retry) << c.title;
  }
}

TEST(NoticeTest, FailureDetailsByCode) {
  EXPECT_EQ(notice_detail(std::nullopt), "");
  EXPECT_EQ(notice_detail("skip"), "");
  EXPECT_EQ(notice_detail("empty"), "");
  EXPECT_EQ(notice_detail("offline"), "Нет соединения. Попробуйте ещё раз");
  EXPECT_EQ(notice_detail("timeout"), "Ответ задержался. Попробуйте ещё раз");
  EXPECT_EQ(notice_detail("deadline"), "Ответ задержался. Попробуйте ещё раз");
  EXPECT_EQ(notice_detail("rejected"), "Сервис отклонил запрос. Проверьте настройки подключения");
  // A code without a text of its own falls through to the general one.
  EXPECT_EQ(notice_detail("server"), "Не удалось получить ответ. Попробуйте ещё раз");
  // Capital O: the match is case-sensitive, so this is an unknown code too.
  EXPECT_EQ(notice_detail("Offline"), "Не удалось получить ответ. Попробуйте ещё раз");
}

// Publishing needs an application with a managed State and a harness that records events, which
// the fixture supplies.
class NoticePublishTest : public testing::InlineAppTest {};

TEST_F(NoticePublishTest, OnlyAChangedLineIsPublished) {
  EXPECT_EQ(state().notice.get(), std::nullopt);  // nothing published yet: the pages get null
  // Starts empty, which no serialised notice can equal, so the first call publishes.
  std::string last;
  InlineNotice excluded = compose_notice({.app_excluded = true, .app = "Telegram"});
  EXPECT_TRUE(publish_notice(app_, last, excluded));
  // Composed afresh with the same inputs: equal content is what suppresses the event, not the same
  // object.
  EXPECT_FALSE(publish_notice(app_, last, compose_notice({.app_excluded = true, .app = "Telegram"})));
  EXPECT_TRUE(publish_notice(app_, last, compose_notice({.app_excluded = true, .app = "Notes"})));
  // Three calls, two events: the repeated one emitted nothing.
  auto published = harness_->payloads("main", "inline-status-changed");
  ASSERT_EQ(published.size(), 2u);
  // Compares the whole text, so renaming or reordering a member in to_json fails here.
  EXPECT_EQ(published[0].dump(),
            R"({"kind":"excluded","title":"Подсказки выключены в этом приложении","detail":"","app":"Telegram",)"
            R"("bundle":"Telegram","excluded":true,"retry":false})");
  // The state holds the latest notice, not the first.
  EXPECT_EQ(state().notice.get()->app, "Notes");
}

}  // namespace
}  // namespace inline_
