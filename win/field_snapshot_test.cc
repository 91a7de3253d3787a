#include "win/field_snapshot.h"

#include <gtest/gtest.h>

#include "win/sim_fixture.h"

namespace win {
namespace {

using sim::ElementSpec;
using namespace std::chrono_literals;

constexpr const char* kPlaceholder = "Ask Codex to do anything";

class FieldSnapshotTest : public testing::SimDesktopTest {
 protected:
  std::optional<FieldSnapshot> capture(const std::string& key = "field-key", std::uint64_t generation = 5) {
    auto session = open_uia_session();
    return capture_field_snapshot(*session, key, generation);
  }
  // An agent host's empty composer showing its placeholder in a child element.
  static ElementSpec composer_with_placeholder() {
    ElementSpec composer = focused_edit("");
    composer.children = {sim::text_item(kPlaceholder, {210, 805, 600, 830})};
    return composer;
  }
};

TEST_F(FieldSnapshotTest, CapturesIdentityAndGeometryInPhysicalPixels) {
  sim.clear_monitors();
  sim.add_monitor({0, 0, 2880, 1620}, 144);  // 150 %
  ElementSpec field = focused_edit("typed");
  field.runtime_id = std::vector<std::int32_t>{42, 9};
  const desktop::WindowHandle window = show_app({field});
  ASSERT_EQ(sim.thread_dpi_awareness(), desktop::DpiAwareness::Unaware);
  auto snapshot = capture();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(sim.thread_dpi_awareness(), desktop::DpiAwareness::Unaware);  // put back
  EXPECT_EQ(snapshot->runtime_id, (std::vector<std::int32_t>{42, 9}));
  EXPECT_EQ(snapshot->field_key, "field-key");
  EXPECT_EQ(snapshot->window, window);
  EXPECT_EQ(snapshot->pid, app);
  EXPECT_EQ(snapshot->generation, 5u);
  EXPECT_EQ(snapshot->field_rect, (ScreenRect{200, 800, 800, 50}));
  EXPECT_EQ(snapshot->window_rect, (ScreenRect{100, 100, 1000, 800}));
  EXPECT_EQ(snapshot->placeholder, "");
  EXPECT_EQ(snapshot->content, true);
}

TEST_F(FieldSnapshotTest, RefusedFields) {
  ElementSpec combo = focused_edit("");
  combo.control_type = desktop::control_type::ComboBox;
  ElementSpec button = sim::button("Send", kFieldRect);
  button.focused = true;
  ElementSpec narrow = focused_edit("");
  narrow.rect = desktop::Rect{200, 800, 299, 850};
  ElementSpec flat = focused_edit("");
  flat.rect = desktop::Rect{200, 800, 1000, 815};
  ElementSpec outside = focused_edit("");
  outside.rect = desktop::Rect{200, 800, 1101, 850};
  ElementSpec password = focused_edit("");
  password.password = true;
  ElementSpec code_by_label = focused_edit("");
  code_by_label.name = "Код подтверждения";
  ElementSpec read_only = focused_edit("");
  read_only.field->read_only = true;
  ElementSpec unreadable_name = composer_with_placeholder();
  unreadable_name.children[0].failing = {"name"};
  struct Case {
    const char* what;
    ElementSpec spec;
    std::string key = "key";
  };
  for (const Case& c : std::vector<Case>{{"combo box", combo},
                                         {"button", button},
                                         {"99 pixels wide", narrow},
                                         {"15 pixels high", flat},
                                         {"one pixel outside its window", outside},
                                         {"password", password},
                                         {"protected by its label", code_by_label},
                                         {"read-only", read_only},
                                         {"unreadable name in the subtree", unreadable_name},
                                         {"empty key", focused_edit(""), ""}}) {
    SCOPED_TRACE(c.what);
    show_app({c.spec});
    EXPECT_FALSE(capture(c.key));
    sim.close_window(sim.foreground_window());
  }
  sim::WindowSpec own;
  own.pid = sim.own_pid();
  own.root.children = {focused_edit("")};
  sim.activate(sim.open_window(own));
  EXPECT_FALSE(capture());
}

TEST_F(FieldSnapshotTest, EmptyComposerShowingItsPlaceholder) {
  show_app({composer_with_placeholder()});
  auto empty = capture();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->placeholder, kPlaceholder);
  EXPECT_EQ(empty->content, false);

  sim.field("field").type(u"x");
  auto typed = capture();
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->content, true);
  EXPECT_EQ(typed->placeholder, kPlaceholder);

  sim.field("field").set_text("");
  sim.node("field")->children[0]->spec.class_name = "ghost-text";  // the host's own prediction shows
  EXPECT_EQ(capture()->content, true);
}

TEST_F(FieldSnapshotTest, SubtreeOfMoreThanFortyEightElementsIsNotWalked) {
  for (std::size_t children : {47u, 48u}) {
    SCOPED_TRACE(children);
    ElementSpec composer = composer_with_placeholder();
    composer.children.resize(children, ElementSpec{.control_type = desktop::control_type::Text});
    show_app({composer});
    auto snapshot = capture();
    ASSERT_TRUE(snapshot);
    if (children == 47) {  // 48 elements with the field itself
      EXPECT_EQ(snapshot->placeholder, kPlaceholder);
      EXPECT_EQ(snapshot->content, false);
    } else {
      EXPECT_EQ(snapshot->placeholder, "");
      EXPECT_EQ(snapshot->content, std::nullopt);
    }
    sim.close_window(sim.foreground_window());
  }
}

TEST_F(FieldSnapshotTest, ChangesAndSlowProvidersGiveNothing) {
  const desktop::WindowHandle window = show_app({composer_with_placeholder()});
  sim.before_next("find_all", [&] { sim.move_window(window, {101, 100, 1101, 900}); });
  EXPECT_FALSE(capture());
  sim.move_window(window, kWindowRect);

  // Each call on an element of the subtree takes 3 ms, three calls each: nine of them pass 80 ms.
  ElementSpec slow = composer_with_placeholder();
  slow.children.resize(10, ElementSpec{.cost = 3ms});
  show_app({slow});
  EXPECT_FALSE(capture());
  slow.children.resize(5);
  show_app({slow});
  EXPECT_TRUE(capture());

  ElementSpec hung = composer_with_placeholder();
  hung.children[0].hung = true;
  show_app({hung});
  const auto before = clock.now();
  EXPECT_FALSE(capture());
  EXPECT_LT(clock.now() - before, 400ms);
}

TEST_F(FieldSnapshotTest, SameFieldStillEmpty) {
  FieldSnapshot earlier{.runtime_id = {42, 1},
                        .field_key = "k",
                        .window = 0x10010,
                        .field_rect = {200, 800, 800, 50},
                        .window_rect = {100, 100, 1000, 800},
                        .generation = 3,
                        .pid = 1000};
  FieldSnapshot later = earlier;
  later.placeholder = kPlaceholder;
  later.content = false;
  EXPECT_TRUE(same_field_still_empty(earlier, later));

  struct Case {
    const char* what;
    void (*change)(FieldSnapshot&);
  };
  for (const Case& c : std::vector<Case>{
           {"content unknown", [](FieldSnapshot& s) { s.content.reset(); }},
           {"has content", [](FieldSnapshot& s) { s.content = true; }},
           {"no placeholder", [](FieldSnapshot& s) { s.placeholder = "Type here"; }},
           {"generation moved", [](FieldSnapshot& s) { s.generation = 4; }},
           {"field moved a pixel", [](FieldSnapshot& s) { s.field_rect.x += 1; }},
           {"window resized", [](FieldSnapshot& s) { s.window_rect.height -= 1; }},
           {"other runtime id", [](FieldSnapshot& s) { s.runtime_id.push_back(0); }},
           {"other key", [](FieldSnapshot& s) { s.field_key = "k2"; }},
       }) {
    SCOPED_TRACE(c.what);
    FieldSnapshot changed = later;
    c.change(changed);
    EXPECT_FALSE(same_field_still_empty(earlier, changed));
  }
}

TEST_F(FieldSnapshotTest, Rectangles) {
  const ScreenRect a{0, 0, 10, 10};
  EXPECT_FALSE(rect_intersects(a, {10, 0, 10, 10}));  // touching
  EXPECT_TRUE(rect_intersects(a, {9, 9, 10, 10}));
  EXPECT_TRUE(rect_contains(a, a));
  EXPECT_FALSE(rect_contains(a, {1, 1, 10, 10}));
  EXPECT_FALSE(rect_intersects(a, {0, 0, 0, 10}));
  EXPECT_FALSE(rect_contains(a, {0, 0, 0, 10}));
  EXPECT_FALSE(rect_contains({2147483600, 0, 100, 10}, {2147483600, 0, 1, 1}));  // right edge overflows
  EXPECT_FALSE(screen_rect({-2147483647, 0, 2147483647, 10}));
}

TEST_F(FieldSnapshotTest, SelectionReplaced) {
  const TargetFieldText before{"hello world", FieldSelection{6, 5}};
  struct Case {
    const char* what;
    TargetFieldText before;
    std::optional<TargetFieldText> after;
    std::string pasted;
    bool replaced;
  };
  for (const Case& c : std::vector<Case>{
           {"second word replaced", before, TargetFieldText{"hello there"}, "there", true},
           {"unchanged", before, before, "there", false},
           {"reformatted", before, TargetFieldText{"hello there\n"}, "there", false},
           {"no after read", before, std::nullopt, "there", false},
           {"after text unknown", before, TargetFieldText{}, "there", false},
           // Without a selection the paste's place is unknown, wherever the text landed.
           {"no selection, pasted before the text", {"hello", std::nullopt}, TargetFieldText{"therehello"}, "there",
            false},
           {"no selection, pasted after the text", {"hello", std::nullopt}, TargetFieldText{"hellothere"}, "there",
            false},
           {"empty text without selection", {"", std::nullopt}, TargetFieldText{"there"}, "there", true},
           {"emoji before the selection", {"😀 hi", FieldSelection{3, 2}}, TargetFieldText{"😀 yo"}, "yo", true},
           {"selection splits a pair", {"😀 hi", FieldSelection{1, 3}}, TargetFieldText{"\uFFFDyoi"}, "yo", false},
           {"selection past the end", {"hi", FieldSelection{1, 5}}, TargetFieldText{"hyo"}, "yo", false},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(is_selection_replaced_with(c.before, c.after, c.pasted), c.replaced);
  }
}

}  // namespace
}  // namespace win
