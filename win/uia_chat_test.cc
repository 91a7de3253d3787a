/*
 * Runs the chat capture against a simulated desktop and checks what it reads, what it skips and
 * when it gives up. The tests describe a window as a list of elements, bring it to the front, call
 * the capture and compare the resulting transcript. Rectangles carry much of the meaning: the
 * window spans x 100..1100 and y 100..900, and the position of an element decides whether it is
 * seen, which side speaks and which composer wins. The simulated clock and call hooks make time
 * limits and a foreground switch repeatable.
 */
#include "win/uia_chat.h"

#include <gtest/gtest.h>

#include "platform/sim/chat_builders.h"
#include "win/sim_fixture.h"

namespace win {
namespace {

using sim::ElementSpec;
using namespace std::chrono_literals;

// Joins role and text into one string, so a single vector comparison covers order, side and
// content.
std::vector<std::string> texts(const ScreenTranscript& t) {
  std::vector<std::string> out;
  for (const auto& m : t.messages) out.push_back(std::string(role_text(m.role)) + ": " + m.text);
  return out;
}

class UiaChatTest : public testing::SimDesktopTest {
 protected:
  static ElementSpec focused_composer(desktop::Rect rect, std::string_view draft, std::string id = "composer") {
    ElementSpec c = sim::message_composer(std::move(id), rect, draft);
    c.focused = true;
    return c;
  }
};

TEST_F(UiaChatTest, ReadsTheVisibleConversationAboveTheLowestComposer) {
  ElementSpec hidden = sim::text_item("Offscreen text", {150, 420, 500, 444});
  hidden.offscreen = true;
  ElementSpec secret = sim::edit_field("pin", "Password", "", {150, 460, 500, 484});
  secret.password = true;
  // The text inside would pass as a message by its type and position, so its absence shows that
  // the subtree of a protected field is skipped.
  secret.children = {sim::text_item("Inside a password field", {150, 460, 500, 484})};
  // Taken whole by its name: nothing below it is read.
  ElementSpec timed = sim::timed_message("В шесть у офиса", "Sent at 10:02", {700, 300, 1050, 350});
  // This child is visible text, so it would turn up in the messages if the walk went below the
  // timed item.
  timed.children.push_back(sim::text_item("Ответить", {960, 330, 1050, 350}));
  show_app({
      sim::text_item("Привет! Когда встречаемся?", {150, 250, 500, 274}),
      timed,
      sim::message_group({"Отлично", "до встречи"}, {150, 370, 500, 418}),
      hidden,
      secret,
      sim::text_item("Beyond the window", {1200, 500, 1400, 524}),
      sim::message_composer("upper", {200, 600, 1000, 640}, "not this one"),
      focused_composer(kFieldRect, "черновик"),
  });
  auto t = capture_chat_transcript();
  EXPECT_EQ(t.app, "Notes");
  EXPECT_EQ(t.draft, "черновик");
  EXPECT_EQ(texts(t), (std::vector<std::string>{"them: Привет! Когда встречаемся?", "me: В шесть у офиса",
                                                "them: Отлично\nдо встречи"}));
  // The user's own message ends the earlier run of the other side, so the context holds just the
  // last bubble.
  EXPECT_EQ(t.context, "Отлично\nдо встречи");
  EXPECT_EQ(t.mode, "chat");
}

TEST_F(UiaChatTest, NothingWithoutAComposerOrWithFocusInAProtectedField) {
  show_app({sim::text_item("Привет! Когда встречаемся?", {150, 250, 500, 274})});
  auto none = capture_chat_transcript();
  EXPECT_EQ(none.app, "Notes");
  EXPECT_TRUE(none.messages.empty());
  EXPECT_EQ(none.mode, "none");

  // This window does hold a composer with a draft, so the empty result comes from the focused
  // password field and not from a missing composer.
  ElementSpec password = sim::edit_field("pin", "Пароль", "", {150, 700, 500, 724});
  password.focused = true;
  show_app({sim::text_item("Привет! Когда встречаемся?", {150, 250, 500, 274}),
            sim::message_composer("composer", kFieldRect, "draft"), password});
  const std::size_t before = sim.calls("walker_first_child");
  auto guarded = capture_chat_transcript();
  EXPECT_TRUE(guarded.messages.empty());
  EXPECT_EQ(guarded.draft, "");
  EXPECT_EQ(guarded.mode, "none");
  EXPECT_EQ(sim.calls("walker_first_child"), before);  // the tree was not walked
}

TEST_F(UiaChatTest, TheFocusedComposerIsTheFirstCandidate) {
  const ElementSpec message = sim::text_item("Привет! Когда встречаемся?", {150, 250, 500, 274});
  // Focused beside the window (no overlap): still the composer unless the walk finds a lower one.
  const desktop::Rect beside{1150, 500, 1500, 540};
  // The focused composer has its top at y = 500. The one at 300 is higher and loses; the one in
  // kFieldRect starts at 800 and takes over.
  struct Case {
    const char* what;
    std::vector<ElementSpec> extra;
    std::string draft;
  } cases[] = {
      {"alone", {}, "focused"},
      {"an upper one in the window", {sim::message_composer("upper", {200, 300, 1000, 340}, "upper")}, "focused"},
      {"a lower one in the window", {sim::message_composer("lower", kFieldRect, "lower")}, "lower"},
  };
  for (auto& c : cases) {
    std::vector<ElementSpec> children{message, focused_composer(beside, "focused", "focused")};
    children.insert(children.end(), c.extra.begin(), c.extra.end());
    show_app(children);
    auto t = capture_chat_transcript();
    EXPECT_EQ(t.draft, c.draft) << c.what;
  }
}

TEST_F(UiaChatTest, AForegroundSwitchDuringTheCaptureEmptiesTheTranscript) {
  show_app({sim::text_item("Привет! Когда встречаемся?", {150, 250, 500, 274}), focused_composer(kFieldRect, "x")});
  const desktop::WindowHandle other = show_app({}, sim.start_process({.image_path = "C:\\Apps\\Other.exe"}));
  // The second application was opened last and is in front, which puts the chat window at index 1
  // until it is activated again.
  const desktop::WindowHandle chat = sim.z_order()[1];
  sim.activate(chat);
  // The hook fires inside the capture, when a value is next read, so the window changes after its
  // handle was taken.
  sim.before_next("value", [&] { sim.activate(other); });
  auto t = capture_chat_transcript();
  // The early exits of the capture keep the app name; an empty one shows that the final foreground
  // check discarded the transcript.
  EXPECT_EQ(t.app, "");
  EXPECT_TRUE(t.messages.empty());
  EXPECT_EQ(t.draft, "");
  EXPECT_EQ(t.mode, "none");
}

TEST_F(UiaChatTest, TheWalkStopsAfter2000ElementsOr750Ms) {
  // With free calls the time limit cannot interfere, and the element count alone decides this
  // part.
  sim.set_uia_call_cost(0us);
  const ElementSpec early = sim::text_item("Привет! Когда встречаемся?", {150, 250, 500, 274});
  // With 1900 fillers, the window, composer, filler parent and message bring the visits to 1904,
  // under the limit. With 2100 the limit is used up while the message still waits at the bottom of
  // the stack.
  for (int fillers : {1900, 2100}) {
    ElementSpec filler;  // visited before the message: the walk takes the last child first
    filler.children.resize(static_cast<std::size_t>(fillers));
    show_app({early, filler, focused_composer(kFieldRect, "")});
    auto t = capture_chat_transcript();
    EXPECT_EQ(t.messages.size(), fillers < 2000 ? 1u : 0u) << fillers;
  }

  // Slow elements: only those visited within 750 ms are read, the lowest (last) ones first.
  std::vector<ElementSpec> children;
  for (int i = 0; i < 10; ++i) {
    ElementSpec line = sim::text_item("Message " + std::to_string(i), {150, 200 + 50 * i, 500, 224 + 50 * i});
    line.cost = 40ms;  // about 200 ms per visited element
    children.push_back(line);
  }
  // Added last, so it is visited first: the composer is known before time runs out, and without
  // one the messages would be dropped.
  children.push_back(focused_composer(kFieldRect, ""));
  show_app(children);
  const auto start = clock.now();
  auto t = capture_chat_transcript();
  // The bound is looser than 750 ms because the element in progress is finished and the draft is
  // read after the walk.
  EXPECT_LT(clock.now() - start, 2s);
  ASSERT_FALSE(t.messages.empty());
  EXPECT_LT(t.messages.size(), 10u);
  EXPECT_EQ(t.messages.back().text, "Message 9");
}

}  // namespace
}  // namespace win
