/*
 * Checks page calls and page events directly on a harness, without an HTTP server between. One
 * test feeds bodies to the parser, one sends calls through the gate to a shell operation or the
 * command handler and compares whole envelopes, and one reads a page's events as frames. The tests
 * that need a harness build their own TestApp, so window visibility and event records do not carry
 * over.
 */
#include "tools/testhost/page_calls.h"

#include <gtest/gtest.h>

#include "tools/testhost/event_stream.h"
#include "tools/testhost/testhost_test_app.h"

namespace testhost {
namespace {

using shell::Json;

TEST(PageCalls, ReadsTheBodyAndRefusesMalformedOnes) {
  auto call = parse_page_call(R"({"label": "main", "name": "paste", "args": {"text": "a"}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->label, "main");
  EXPECT_EQ(call->name, "paste");
  EXPECT_EQ(call->args, (Json{{"text", "a"}}));
  // Missing args become an empty object, not null.
  EXPECT_EQ(parse_page_call(R"({"label": "main", "name": "paste"})")->args, Json::object());
  for (const char* body : {"", "not json", "[]", R"({"label": "main"})", R"({"label": "main", "name": ""})",
                           R"({"label": 1, "name": "paste"})", R"({"label": "main", "name": 7})"}) {
    EXPECT_FALSE(parse_page_call(body)) << body;
  }
  // Text the page cut in the middle of a surrogate pair is taken, not refused; nesting is bounded.
  auto cut = parse_page_call(R"({"label": "main", "name": "paste", "args": {"text": "a\ud83d"}})");
  ASSERT_TRUE(cut);
  // The lone high surrogate comes back as U+FFFD, whose UTF-8 bytes are EF BF BD.
  EXPECT_EQ(cut->args, (Json{{"text", "a\xEF\xBF\xBD"}}));
  EXPECT_FALSE(parse_page_call(R"({"label": "main", "name": "paste", "args": )" + std::string(100000, '[') +
                               std::string(100000, ']') + "}"));
}

TEST(PageCalls, GoThroughTheGateToTheShellOrTheCommandHandler) {
  testing::TestApp t;
  ASSERT_TRUE(t.harness->start());
  // Only main is shown, so is-visible answers true for main and false for other below.
  ASSERT_TRUE(t.harness->app().window("main")->show());

  struct Case {
    const char* label;
    const char* name;
    bool from_app;
    Json answer;
  };
  // Permissions differ by window and by operation: other may not hide although main may, and main
  // may not show. The ghost row fails at the window lookup, before the gate is asked.
  const Case cases[] = {
      {"main", "paste", true, Json{{"ok", {{"name", "paste"}, {"label", "main"}, {"args", {{"text", "x"}}}}}}},
      {"other", "paste", true, Json{{"ok", {{"name", "paste"}, {"label", "other"}, {"args", {{"text", "x"}}}}}}},
      {"main", "paste", false, Json{{"err", "paste not allowed on window main"}}},
      {"main", "shell:window.is-visible", true, Json{{"ok", true}}},
      {"other", "shell:window.is-visible", true, Json{{"ok", false}}},
      {"other", "shell:window.hide", true, Json{{"err", "shell:window.hide not allowed on window other"}}},
      {"main", "shell:window.show", true, Json{{"err", "shell:window.show not allowed on window main"}}},
      {"main", "shell:window.hide", false, Json{{"err", "shell:window.hide not allowed on window main"}}},
      {"ghost", "paste", true, Json{{"err", "no window labelled ghost"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(answer_page_call(*t.harness, PageCall{c.label, c.name, Json{{"text", "x"}}}, c.from_app), c.answer)
        << c.label << " " << c.name;
  }

  // Kept out of the table because it hides main, which the is-visible row needs shown. An
  // operation without a result answers ok with null.
  EXPECT_EQ(answer_page_call(*t.harness, PageCall{"main", "shell:window.hide"}, true), (Json{{"ok", nullptr}}));
  EXPECT_FALSE(t.harness->window_state("main")->visible);
}

TEST(PageEvents, StreamWhatReachedTheWindowAfterItConnected) {
  testing::TestApp t;
  ASSERT_TRUE(t.harness->start());
  shell::App app = t.harness->app();
  app.emit("before", 0);

  PageEvents main(t.harness, "main");
  app.emit_to("other", "elsewhere", 1);
  app.emit_to("main", "mine", "a\n\nb");
  app.emit("everyone", Json{{"k", "\u2028"}});
  auto fresh = main.take_new();
  // Two of the three emitted since connecting: the one for other is not in main's record, the one
  // emitted to all is.
  ASSERT_EQ(fresh.size(), 2u);
  // The payload's own blank line stays escaped, so only the final two newlines end the frame.
  EXPECT_EQ(event_frame(fresh[0]), "data: {\"event\":\"mine\",\"payload\":\"a\\n\\nb\"}\n\n");
  EXPECT_EQ(fresh[1].event, "everyone");
  EXPECT_TRUE(main.take_new().empty());
}

}  // namespace
}  // namespace testhost
