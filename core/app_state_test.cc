/*
 * Checks the start values of the shared state, how its guarded fields behave when emptied or
 * poisoned, and the exact JSON text of the records it stores. Each state test builds its own
 * AppState on the stack, so no value or poisoned lock carries over to another test. The record
 * test needs no state: it turns records into shell::Json and mostly compares the dumped text,
 * which makes the order of the keys part of the check.
 */
#include "core/app_state.h"

#include <gtest/gtest.h>

#include "platform/sys/thread.h"

namespace app {
namespace {

TEST(AppStateTest, StartValues) {
  AppState s;
  EXPECT_EQ(s.default_tone.get(), "confident");
  EXPECT_EQ(s.hotkey_id.get(), "ctrl_alt_space");
  EXPECT_EQ(s.auth_token.get(), std::nullopt);
  EXPECT_FALSE(s.hotkey_probe.get().has_value());
  EXPECT_TRUE(s.tone_items.get().empty());
  EXPECT_EQ(s.popup_anchor.get(), PopupAnchor{});
  EXPECT_FALSE(s.selection_hints_enabled.load());
  EXPECT_FALSE(s.summon_busy.load());
}

// `take` empties the optional as it hands the value over, so the second call finds nothing and one
// capture cannot be delivered twice.
TEST(AppStateTest, TokenAndSummonAreTakenOnce) {
  AppState s;
  s.auth_token.set("tok");
  s.pending_summon.set(assistant::CaptureRecord{.context = "c", .mode = "field"});
  EXPECT_EQ(s.auth_token.take(), "tok");
  EXPECT_EQ(s.auth_token.take(), std::nullopt);
  auto record = s.pending_summon.take();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->mode, "field");
  EXPECT_EQ(s.pending_summon.take(), std::nullopt);
}

TEST(AppStateTest, AFieldPoisonedByAFailedThreadFailsEveryLaterUser) {
  AppState s;
  auto t = sys::spawn_thread({"poisoner"}, [&] {
    s.hotkey_id.with([](std::string&) -> int { throw std::runtime_error("worker failed"); });
  });
  ASSERT_TRUE(t);
  // Joining first makes sure the throw inside `with` has happened before the lock is examined.
  t->join();
  EXPECT_TRUE(s.hotkey_id.poisoned());
  EXPECT_THROW(s.hotkey_id.get(), sys::FatalError);
  EXPECT_THROW(s.hotkey_id.set("alt_period"), sys::FatalError);
  EXPECT_EQ(s.default_tone.get(), "confident");  // other fields are untouched
}

TEST(RecordsTest, JsonKeepsTheOrderPagesRead) {
  assistant::CaptureRecord r{.context = "ctx",
                             .tone = "calm",
                             .app = "a",
                             .host_app = "h",
                             .mode = "field",
                             .messages = {{"user", "hi"}},
                             .draft = "d",
                             .capture_ms = 12};
  EXPECT_EQ(shell::Json(r).dump(), R"({"context":"ctx","tone":"calm","app":"a","host_app":"h","mode":"field",)"
                                   R"("messages":[{"role":"user","text":"hi"}],"draft":"d","capture_ms":12})");
  r.screenshot = "data";
  // back() is the member written last. With sorted keys it would be "tone", so this also shows
  // that insertion order is kept.
  EXPECT_EQ(shell::Json(r).back(), "data");

  assistant::HotkeyCheck c{.id = "ctrl_alt_space",
                           .label = "Ctrl+Alt+Space",
                           .free = false,
                           .by = "другим приложением",
                           .suggestion = std::pair{"alt_period", "Alt+."}};
  EXPECT_EQ(shell::Json(c).dump(),
            R"({"id":"ctrl_alt_space","label":"Ctrl+Alt+Space","free":false,"by":"другим приложением",)"
            R"("suggestion":["alt_period","Alt+."]})");
  // Unset optionals stay in the text as null, unlike the screenshot above, whose key is left out.
  EXPECT_EQ(shell::Json(assistant::HotkeyCheck{.id = "x", .label = "y"}).dump(),
            R"({"id":"x","label":"y","free":null,"by":null,"suggestion":null})");
  EXPECT_EQ(shell::Json(assistant::SelectionHintPayload{true, "Alt+."}).dump(),
            R"({"editable":true,"hotkey":"Alt+."})");
  // Members are looked up by key, so "name" coming before "id" makes no difference.
  auto item = shell::Json::parse(R"({"name":"С коллегами","id":"preset:colleagues"})")
                  .get<assistant::ScenarioMenuItem>();
  EXPECT_EQ(item, (assistant::ScenarioMenuItem{"preset:colleagues", "С коллегами"}));
}

}  // namespace
}  // namespace app
