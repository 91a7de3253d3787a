#include "win/field_read.h"

#include <gtest/gtest.h>

#include "win/sim_fixture.h"

namespace win {
namespace {

namespace ct = desktop::control_type;
using sim::ElementSpec;

class FieldReadTest : public testing::SimDesktopTest {
 protected:
  sim::Field& field() { return sim.field("field"); }
  desktop::ElementPtr focused() {
    session = open_uia_session();
    return focused_foreign_element(*session);
  }
  // A summon made for the window in front, and the paste target it holds.
  FocusedField target() {
    summon_target_window.store(sim.foreground_window());
    auto field = focused_field_of_process(app);
    if (!field) throw std::runtime_error("no target field");
    return std::move(*field);
  }
  std::optional<UiaSession> session;
};

TEST_F(FieldReadTest, SelectionRanges) {
  show_app({focused_edit("alpha   beta gamma delta epsilon zeta")});
  field().select(0, 5);
  field().select(5, 3, true);  // only spaces
  field().select(8, 4, true);
  EXPECT_EQ(read_focused_selection(), "alpha\nbeta");

  field().select(0, 5);
  for (std::size_t start : {8u, 13u, 19u, 25u, 33u}) field().select(start, 4, true);
  EXPECT_EQ(read_focused_selection(), "alpha\nbeta\ngamm\ndelt");  // only four ranges are read

  field().place_caret(3);
  EXPECT_FALSE(read_focused_selection());
  sim.node("field")->spec.password = true;
  field().select(0, 5);
  EXPECT_FALSE(read_focused_selection());
}

// A selection is read up to 16,000 UTF-16 units; a cut through a surrogate pair drops its half
// rather than adding a replacement character to the user's text.
TEST_F(FieldReadTest, SelectionCutAtTheLimitKeepsWholeCharacters) {
  // Compared by length and end, so that a failure prints a short line.
  auto read_end = [] {
    auto text = read_focused_selection();
    return text ? std::to_string(text->size()) + " bytes ending " + text->substr(text->size() - 6) : "nothing";
  };
  show_app({focused_edit(std::string(15999, 'a') + "😀b")});
  field().select(0, 16002);
  EXPECT_EQ(read_end(), "15999 bytes ending aaaaaa");  // the cut falls inside the pair

  field().select(1, 16001);
  EXPECT_EQ(read_end(), "16002 bytes ending aa😀");  // the pair ends at the cut
}

TEST_F(FieldReadTest, SelectionForHint) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> hint;
  };
  const std::vector<Case> cases = {
      {"two characters", "ab", std::nullopt},
      {"three letters with spaces around", "  abc  ", "  abc  "},
      {"2,000 characters", std::string(2000, 'x'), std::string(2000, 'x')},
      {"2,001 characters after trimming", " " + std::string(2001, 'x') + " ", std::nullopt},
      {"three Cyrillic letters", "дом", "дом"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    show_app({focused_edit(c.text)});
    field().select(0, field().text.size());
    auto hint = read_selection_for_hint();
    EXPECT_EQ(hint.has_value(), c.hint.has_value());
    if (hint && c.hint) {
      EXPECT_EQ(hint->text, *c.hint);
      EXPECT_TRUE(hint->editable);
    }
    sim.close_window(sim.foreground_window());
  }
  ElementSpec page = focused_document("read this page");
  page.field->read_only = true;
  show_app({page});
  field().select(0, 4);
  auto hint = read_selection_for_hint();
  ASSERT_TRUE(hint);
  EXPECT_FALSE(hint->editable);
}

TEST_F(FieldReadTest, Draft) {
  struct Case {
    const char* what;
    std::string text;
    std::string label;
    bool draft;
  };
  const std::vector<Case> cases = {
      {"11 characters", "hello world", "Comment", false},
      {"12 characters", "hello world!", "Comment", true},
      {"only the label, other case, with an ellipsis", "  WRITE A COMMENT FOR THE TEAM…", "Write a comment for the team",
       false},
      {"search box", "what is the weather today", "Search", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    show_app({focused_edit(c.text, c.label)});
    EXPECT_EQ(read_focused_draft_text().has_value(), c.draft);
    sim.close_window(sim.foreground_window());
  }
  show_app({focused_edit("hello world, how are you")});
  field().select(0, 5);
  EXPECT_FALSE(read_focused_draft_text());  // a selection is no draft
}

TEST_F(FieldReadTest, EmptyComposerKey) {
  ElementSpec composer = focused_edit("", "Type a message");
  composer.runtime_id = std::vector<std::int32_t>{42, 7};
  const desktop::WindowHandle window = show_app({composer});
  const std::string key = std::to_string(window) + ":[42, 7]";
  EXPECT_EQ(read_focused_draft(), key);
  EXPECT_EQ(read_focused_draft(), key);
  field().set_text("Type a message…");  // only its own label as placeholder
  EXPECT_EQ(read_focused_draft(), key);
  field().set_text("see you");
  EXPECT_FALSE(read_focused_draft());
}

TEST_F(FieldReadTest, ComposerGetsTheFocus) {
  ElementSpec composer = sim::edit_field("composer", "Type a message", "", kFieldRect);
  ElementSpec search = focused_edit("", "Search");
  show_app({search, ElementSpec{.children = {composer}}});
  EXPECT_TRUE(read_focused_composer());
  auto element = focused();
  ASSERT_TRUE(element);
  EXPECT_EQ(element->name().value(), u"Type a message");
  EXPECT_TRUE(read_focused_composer());  // already focused

  sim.node("composer")->spec.focusable = false;  // refuses the focus
  sim.focus("field");
  EXPECT_FALSE(read_focused_composer());
}

TEST_F(FieldReadTest, ComposerSearchStopsAfterTwoThousandElements) {
  sim.set_uia_call_cost({});  // the count limit, not the time limit, is under test
  auto chat = [](int lines) {
    ElementSpec list;
    for (int i = 0; i < lines; ++i) list.children.push_back(sim::text_item("line", kFieldRect));
    list.children.push_back(sim::edit_field("composer", "Type a message", "", kFieldRect));
    return list;
  };
  show_app({focused_edit("", "Search"), chat(2100)});
  EXPECT_FALSE(read_focused_composer());
  sim.close_window(sim.foreground_window());
  show_app({focused_edit("", "Search"), chat(1900)});
  EXPECT_TRUE(read_focused_composer());
}

TEST_F(FieldReadTest, EmptyFieldLabelAndRect) {
  show_app({focused_edit("  ", "Your name")});
  EXPECT_EQ(empty_field_label(), "Your name");
  EXPECT_EQ(focused_field_rect(), (ScreenRectF{200, 800, 800, 50}));
  field().set_text("Ann");
  EXPECT_FALSE(empty_field_label());
  show_app({focused_edit("", "Type a message")});
  EXPECT_FALSE(empty_field_label());
  show_app({focused_edit("", "Search")});
  EXPECT_FALSE(empty_field_label());
}

TEST_F(FieldReadTest, RememberedField) {
  EXPECT_TRUE(focused_field_unchanged(true));  // nothing remembered yet
  ElementSpec other = sim::edit_field("other", "Other", "x", kFieldRect);
  show_app({focused_edit("draft"), other});
  remember_focused_field();
  EXPECT_TRUE(focused_field_unchanged(true));
  field().set_text("draft!");
  EXPECT_FALSE(focused_field_unchanged(true));
  EXPECT_TRUE(focused_field_unchanged(false));
  sim.focus("other");
  EXPECT_FALSE(focused_field_unchanged(false));
}

TEST_F(FieldReadTest, TargetTextCountsUtf16UnitsAroundSurrogatePairs) {
  show_app({focused_edit("😀 hi there 😀")});
  field().select(3, 8);  // "hi there": the emoji before it is two units
  FocusedField paste_target = target();
  auto read = read_target_field_text(paste_target);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, "😀 hi there 😀");
  EXPECT_EQ(read->selection, (FieldSelection{3, 8}));
  EXPECT_EQ(selected_text_of(*read), "hi there");
  EXPECT_EQ(selected_text_of({"😀x", FieldSelection{1, 2}}), std::nullopt);  // splits the pair
  EXPECT_EQ(selected_text_of({"😀x", FieldSelection{2, 2}}), std::nullopt);  // past the end
  EXPECT_EQ(selected_text_of({"😀x", FieldSelection{0, 2}}), "😀");
}

TEST_F(FieldReadTest, TargetTextLengthLimit) {
  struct Case {
    const char* what;
    bool value_pattern;
    std::size_t units;
    bool text;
    bool selection;
  };
  for (const Case& c : {Case{"value pattern, 16,000 units", true, 16000, true, true},
                        Case{"value pattern, 16,001 units", true, 16001, false, false},
                        Case{"text pattern only, 16,000 units", false, 16000, true, true},
                        Case{"text pattern only, 16,001 units", false, 16001, false, false}}) {
    SCOPED_TRACE(c.what);
    show_app({c.value_pattern ? focused_edit(std::string(c.units, 'a')) : focused_document(std::string(c.units, 'a'))});
    field().select(10, 5);
    FocusedField paste_target = target();
    auto read = read_target_field_text(paste_target);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text.has_value(), c.text);
    if (read->text) {
      EXPECT_EQ(read->text->size(), c.units);
    }
    EXPECT_EQ(read->selection.has_value(), c.selection);
    // A cut text never passes for the whole field, also for readers without a target.
    auto reader = open_uia_session();
    auto value = element_value_text(*focused_foreign_element(*reader));
    EXPECT_EQ(value.has_value(), c.value_pattern || c.units <= kMaxFieldUnits);
    sim.close_window(sim.foreground_window());
  }
}

TEST_F(FieldReadTest, TargetWithTwoSelectionsHasTextOnly) {
  show_app({focused_edit("one two three")});
  field().select(0, 3);
  field().select(4, 3, true);
  FocusedField paste_target = target();
  auto read = read_target_field_text(paste_target);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, "one two three");
  EXPECT_FALSE(read->selection);
}

TEST_F(FieldReadTest, TargetMustStayTheSummonedField) {
  ElementSpec other = sim::edit_field("other", "Other", "x", kFieldRect);
  const desktop::WindowHandle window = show_app({focused_edit("text"), other});
  const desktop::ProcessId other_pid = sim.start_process({.image_path = "C:\\Other\\other.exe"});
  sim::WindowSpec other_spec;
  other_spec.pid = other_pid;
  const desktop::WindowHandle other_window = sim.open_window(other_spec);

  FocusedField paste_target = target();
  ASSERT_TRUE(read_target_field_text(paste_target));

  sim.before_next("selection", [&] { sim.activate(other_window); });  // focus leaves during the read
  EXPECT_FALSE(read_target_field_text(paste_target));
  sim.activate(window);

  sim.before_next("selection", [&] { sim.node("field")->spec.password = true; });  // became protected
  EXPECT_FALSE(read_target_field_text(paste_target));
  sim.node("field")->spec.password = false;

  sim.focus("other");
  EXPECT_FALSE(read_target_field_text(paste_target));
  sim.focus("field");
  summon_target_window.store(other_window);
  EXPECT_FALSE(read_target_field_text(paste_target));
}

TEST_F(FieldReadTest, ValueTextIsReadOnceAndNeverFromProtectedFields) {
  ElementSpec broken = focused_edit("text");
  broken.failing = {"value"};
  show_app({broken});
  EXPECT_FALSE(element_value_text(*focused()));  // no second try through the Text pattern
  show_app({focused_edit("secret", "Password")});
  EXPECT_FALSE(element_value_text(*focused()));
}

TEST_F(FieldReadTest, TextWithoutPlaceholder) {
  struct Case {
    const char* text;
    std::vector<std::string> placeholders;
    const char* result;
  };
  for (const Case& c : {Case{"\u200B hello \uFEFF", {}, "hello"}, Case{"Message…", {"message"}, ""},
                        Case{" MESSAGE.. ", {"Message"}, ""}, Case{"...", {}, ""},
                        Case{"Сообщение", {"сообщение…"}, ""}, Case{"Message me", {"Message"}, "Message me"},
                        Case{"hello", {"  "}, "hello"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text_without_placeholder(c.text, c.placeholders), c.result);
  }
}

TEST_F(FieldReadTest, CaretTextStyle) {
  struct Case {
    const char* what;
    desktop::AttributeValue size;
    std::optional<double> px;
  };
  for (const Case& c : {Case{"5.5 pt", 5.5, std::nullopt}, Case{"6 pt", 6.0, 8.0}, Case{"12 pt", 12.0, 16.0},
                        Case{"72 pt", 72.0, 96.0}, Case{"73 pt", 73.0, std::nullopt},
                        Case{"mixed", desktop::MixedAttribute{}, std::nullopt},
                        Case{"not supported", desktop::AttributeNotSupported{}, std::nullopt}}) {
    SCOPED_TRACE(c.what);
    show_app({focused_edit("text")});
    field().look.font_size = c.size;
    EXPECT_EQ(read_caret_text_style(*focused()).font_size_px, c.px);
    sim.close_window(sim.foreground_window());
  }

  show_app({focused_edit("text")});
  field().look.font_name = desktop::MixedAttribute{};
  field().look.font_weight = std::int32_t{950};
  field().look.italic = true;
  field().caret_rects = {300, 810, 1, 0};
  CaretTextStyle style = read_caret_text_style(*focused());
  EXPECT_FALSE(style.font_name);
  EXPECT_FALSE(style.font_weight);
  EXPECT_EQ(style.italic, true);
  EXPECT_FALSE(style.caret_rect);  // height 0

  field().look.font_name = std::u16string(u"Segoe UI");
  field().look.font_weight = std::int32_t{700};
  field().caret_rects = {300, 810, 0, 18, 0, 0, 0, 0};
  style = read_caret_text_style(*focused());
  EXPECT_EQ(style.font_name, "Segoe UI");
  EXPECT_EQ(style.font_weight, 700);
  EXPECT_EQ(style.caret_rect, (ScreenRectF{300, 810, 0, 18}));
  field().caret_active = false;
  EXPECT_FALSE(read_caret_text_style(*focused()).caret_rect);
}

TEST_F(FieldReadTest, FieldStyleTakesThePlaceholderChild) {
  ElementSpec outside = sim::text_item("outside", {0, 0, 50, 50});
  ElementSpec blank = sim::text_item("  ", {210, 805, 400, 830});
  ElementSpec hint = sim::text_item("Write a message", {210, 805, 400, 830});
  hint.field = std::make_shared<sim::Field>("Write a message");
  hint.text_pattern = true;
  hint.field->look.font_size = 9.0;
  hint.field->look.italic = true;
  ElementSpec composer = focused_edit("");
  composer.children = {outside, blank, hint};
  show_app({composer});
  auto element = focused();
  CaretTextStyle style = read_field_style(*session, *element);
  EXPECT_EQ(style.placeholder_text, "Write a message");
  EXPECT_EQ(style.font_size_px, 12.0);
  EXPECT_EQ(style.italic, true);
  EXPECT_EQ(style.font_name, "Segoe UI");
}

}  // namespace
}  // namespace win
