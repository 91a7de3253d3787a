// Which field the inline runtime follows on the simulated desktop, its key, and what a context
// capture reads from it.
#include "win_inline/targets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "inline/channel.h"
#include "inline/commands.h"
#include "inline/test_fixture.h"
#include "platform/sim/builders.h"
#include "platform/sim/chat_builders.h"

namespace win_inline {
namespace {

using inline_::testing::InlineAppTest;

constexpr desktop::Rect kField{200, 800, 1000, 850};

class TargetsTest : public InlineAppTest {
 protected:
  desktop::WindowHandle show(std::vector<sim::ElementSpec> children, desktop::ProcessId pid = 0) {
    return sim::open_in_front(sim_, pid == 0 ? notes_ : pid, {100, 100, 1100, 900}, std::move(children));
  }
  static sim::ElementSpec field(std::string id, std::string label, std::string_view text, desktop::Rect rect = kField,
                                bool focused = true) {
    auto f = sim::edit_field(std::move(id), std::move(label), text, rect);
    f.focused = focused;
    return f;
  }
  std::optional<InlineTarget> target() {
    auto session = win::open_uia_session();
    if (!session) return std::nullopt;
    return focused_inline_target(app_, *session);
  }

  desktop::ProcessId notes_ = sim_.start_process({.image_path = "C:\\Apps\\Notes.exe"});
  std::atomic<bool> cloud_{false};
};

TEST_F(TargetsTest, OnlyAnEmptyLargeEnoughOrdinaryFieldIsATarget) {
  struct Case {
    const char* name;
    std::string label;
    std::string text;
    desktop::Rect rect;
    bool target;
  };
  const Case cases[] = {
      {"empty", "Comment", "", kField, true},
      {"spaces, zero-width spaces and byte-order marks", "Comment", "  \u200B\uFEFF\u00A0", kField, true},
      {"any other character", "Comment", " .", kField, false},
      {"80 x 20", "Comment", "", {200, 800, 280, 820}, true},
      {"79 wide", "Comment", "", {200, 500, 279, 800}, false},
      {"19 high", "Comment", "", {200, 800, 500, 819}, false},
      {"Пароль", "Пароль", "", kField, false},
      {"PASSWORD in a longer label", "Your PASSWORD here", "", kField, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    show({field("f", c.label, c.text, c.rect)});
    auto t = target();
    ASSERT_EQ(t.has_value(), c.target);
    if (t) {
      EXPECT_EQ(t->label, c.label);
      EXPECT_EQ(t->app, "Notes");
      EXPECT_EQ(t->width, c.rect.right - c.rect.left);
    }
  }
}

TEST_F(TargetsTest, ExcludedApplicationsAndOwnWindowsGiveNoTarget) {
  show({field("f", "Comment", "")});
  ASSERT_TRUE(target());
  ASSERT_TRUE(inline_::exclude_inline_app(app_, "Notes", "Notes"));
  EXPECT_FALSE(target());
  ASSERT_TRUE(inline_::include_inline_app(app_, "Notes"));

  auto foreign = show({field("f2", "Comment", "")});
  sim::WindowSpec own;
  own.pid = sim_.own_pid();
  own.root.children = {field("own", "Comment", "")};
  sim_.activate(sim_.open_window(std::move(own)));
  EXPECT_FALSE(target());
  // A foreign window owned by one of ours counts as ours too.
  sim::WindowSpec owned;
  owned.pid = notes_;
  owned.owner = sim_.open_window({.pid = sim_.own_pid(), .visible = false});
  owned.root.children = {field("owned", "Comment", "")};
  sim_.activate(sim_.open_window(std::move(owned)));
  EXPECT_FALSE(target());
  sim_.activate(foreign);
  EXPECT_TRUE(target());
}

TEST_F(TargetsTest, TheTargetFollowsTheFocusAcrossFieldsAndWindows) {
  auto first = show({field("a", "Тема", ""), field("b", "Текст", "", {200, 700, 1000, 750}, false)});
  auto a = target();
  ASSERT_TRUE(a);
  EXPECT_THAT(a->field_key, ::testing::MatchesRegex(std::to_string(static_cast<std::intptr_t>(first)) +
                                                    ":\\[[0-9]+(, [0-9]+)*\\]"));
  EXPECT_EQ(a->window, first);

  sim_.focus("b");
  auto b = target();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->label, "Текст");
  EXPECT_NE(b->field_key, a->field_key);

  auto second = show({field("c", "Сообщение", "")});
  auto c = target();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->window, second);
  EXPECT_EQ(c->field_key.rfind(std::to_string(static_cast<std::intptr_t>(second)) + ":", 0), 0u);

  sim_.field("c").set_text("typed");
  EXPECT_FALSE(target());
  sim_.activate(first);
  auto back = target();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->field_key, b->field_key);
}

TEST_F(TargetsTest, ABrowserFieldKeyEndsWithItsSiteAndExcludedSitesGiveNone) {
  const desktop::ProcessId chrome = sim_.start_process({.image_path = "C:\\Browsers\\chrome.exe"});
  sim_.activate(sim_.open_window(sim::browser_window(chrome, {100, 100, 1100, 900}, "https://example.com/",
                                                     {field("f", "Comment", "")})));
  auto t = target();
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->field_key.ends_with("]:9cc8cc3c185320c2")) << t->field_key;
  EXPECT_EQ(t->app, "chrome");

  sim_.activate(sim_.open_window(sim::browser_window(chrome, {100, 100, 1100, 900}, "https://chatgpt.com/c/1",
                                                     {field("g", "Comment", "")})));
  EXPECT_FALSE(target());
}

TEST_F(TargetsTest, AFormFieldIsReadAsItsLabel) {
  show({field("f", "Имя", "")});
  auto t = target();
  ASSERT_TRUE(t);
  auto context = capture_inline_chat_context(*t, cloud_);
  EXPECT_EQ(context.text, "Поле формы: Имя");
  EXPECT_EQ(context.source, "field");
  EXPECT_TRUE(context.messages.empty());

  t->label = "Я";
  context = capture_inline_chat_context(*t, cloud_);
  EXPECT_EQ(context.text, "");
  EXPECT_EQ(context.source, "");
}

TEST_F(TargetsTest, ACaptureAfterTheFocusMovedPostsNoContext) {
  inline_::testing::ScopedRuntimeChannel channel;
  auto window = show({field("a", "Имя", ""), field("b", "Фамилия", "", {200, 700, 1000, 750}, false)});
  auto a = target();
  ASSERT_TRUE(a);

  context_capture_thread(app_, 7, a->field_key, window, 3, cloud_);
  auto message = channel->try_recv();
  ASSERT_TRUE(message);
  auto* captured = std::get_if<inline_::msg::ContextCaptured>(&*message);
  ASSERT_NE(captured, nullptr);
  ASSERT_NE(captured->context, nullptr);
  EXPECT_EQ((*captured->context)["text"], "Поле формы: Имя");
  EXPECT_EQ(captured->capture, 7u);
  EXPECT_EQ(captured->generation, 3u);

  sim_.focus("b");
  context_capture_thread(app_, 8, a->field_key, window, 3, cloud_);
  message = channel->try_recv();
  ASSERT_TRUE(message);
  captured = std::get_if<inline_::msg::ContextCaptured>(&*message);
  ASSERT_NE(captured, nullptr);
  EXPECT_EQ(captured->field_key, a->field_key);
  EXPECT_EQ(captured->context, nullptr);
}

TEST_F(TargetsTest, AComposerIsReadAsTheConversationAboveIt) {
  auto composer = sim::message_composer("composer", kField);
  composer.focused = true;
  show({sim::text_item("Привет! Когда встречаемся?", {150, 250, 500, 274}),
        sim::timed_message("В шесть у офиса", "Sent at 10:02", {700, 300, 1050, 350}), composer});
  auto t = target();
  ASSERT_TRUE(t);
  auto context = capture_inline_chat_context(*t, cloud_);
  EXPECT_EQ(context.source, "chat");
  ASSERT_EQ(context.messages.size(), 2u);
  EXPECT_EQ(context.messages[0], message_record(t->field_key, 0, "them", "Привет! Когда встречаемся?"));
  EXPECT_EQ(context.messages[1], message_record(t->field_key, 1, "me", "В шесть у офиса"));
  EXPECT_EQ(context.text, shell::Json(context.messages).dump());
}

TEST(MessageRecord, KeysAreWrittenInAscendingByteOrder) {
  EXPECT_EQ(message_record("12:[42, 7]", 0, "me", "hello").dump(),
            R"({"id":"12:[42, 7]:0","revision":"e738bb0083eedf6b","role":"me","sender":"","text":"hello"})");
}

}  // namespace
}  // namespace win_inline
