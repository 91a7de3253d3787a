#include "win/field_classify.h"

#include <gtest/gtest.h>

#include "win/sim_fixture.h"

namespace win {
namespace {

namespace ct = desktop::control_type;
using sim::ElementSpec;

class FieldClassifyTest : public testing::SimDesktopTest {
 protected:
  desktop::ElementPtr focused() {
    session = open_uia_session();
    return focused_foreign_element(*session);
  }
  std::optional<UiaSession> session;
};

TEST_F(FieldClassifyTest, SensitiveAndEditable) {
  ElementSpec password = focused_edit("x", "");
  password.password = true;
  ElementSpec unknown_password = focused_edit("x");
  unknown_password.failing = {"is_password"};
  ElementSpec code_edit = focused_edit("x", "Код подтверждения");
  ElementSpec code_button = sim::button("Код подтверждения", kFieldRect);
  code_button.focused = true;
  ElementSpec unknown_type = focused_edit("x", "Card number");
  unknown_type.failing = {"control_type"};
  ElementSpec read_only_document = focused_document("text");
  read_only_document.field->read_only = true;
  ElementSpec disabled = focused_edit("x");
  disabled.enabled = false;
  ElementSpec read_only_value = focused_edit("x");
  read_only_value.field->read_only = true;
  ElementSpec mixed_read_only = focused_document("x");
  mixed_read_only.field->look.read_only = desktop::MixedAttribute{};
  ElementSpec unfocusable_document = focused_document("x");
  unfocusable_document.focusable = false;

  struct Case {
    const char* what;
    ElementSpec spec;
    bool sensitive;
    bool editable;
  };
  const std::vector<Case> cases = {
      {"plain edit", focused_edit("x"), false, true},
      {"password box without label", password, true, false},
      {"unreadable password state", unknown_password, true, false},
      {"edit labelled with a confirmation code", code_edit, true, false},
      {"button with the same label", code_button, false, false},
      {"unreadable control type", unknown_type, false, true},
      {"editable document", focused_document("x"), false, true},
      {"read-only document", read_only_document, false, false},
      {"document with a mixed read-only state", mixed_read_only, false, false},
      {"document that takes no keyboard focus", unfocusable_document, false, false},
      {"disabled edit", disabled, false, false},
      {"read-only value", read_only_value, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ElementSpec spec = c.spec;
    if (spec.field) spec.field = std::make_shared<sim::Field>(*spec.field);
    show_app({spec});
    auto element = focused();
    ASSERT_TRUE(element);
    EXPECT_EQ(is_sensitive_element(*element), c.sensitive);
    EXPECT_EQ(is_editable_element(*element), c.editable);
    EXPECT_EQ(is_focused_field_sensitive(), c.sensitive);
    EXPECT_EQ(is_focused_field_editable(), c.editable);
    sim.close_window(sim.foreground_window());
  }
}

TEST_F(FieldClassifyTest, SearchOrAddressLabels) {
  struct Case {
    const char* label;
    bool search;
  };
  for (const Case& c : {Case{"URL", true}, Case{"Find in page", true}, Case{"Search…", true},
                        Case{"Адресная строка и строка поиска", true}, Case{"Поиск: чаты", true},
                        Case{"  Address ", true}, Case{"Address and search bar", true},
                        Case{"Searchable list", false}, Case{"Email address", false}, Case{"", false}}) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(is_search_or_address_field(c.label), c.search);
  }
}

TEST_F(FieldClassifyTest, MessageComposers) {
  struct Case {
    const char* label;
    bool composer;
  };
  for (const Case& c : {Case{"Reply…", true}, Case{"Ответ", true}, Case{"Reply.", true}, Case{"Reply to all", false},
                        Case{"Type a message", true}, Case{"Написать сообщение…", true},
                        Case{"Search messages", false}, Case{"Subject", false}}) {
    SCOPED_TRACE(c.label);
    show_app({focused_edit("", c.label)});
    EXPECT_EQ(is_message_compose_field(*focused()), c.composer);
    sim.close_window(sim.foreground_window());
  }
}

TEST_F(FieldClassifyTest, UnnamedComposerIsJudgedByItsPlaceInTheMessengersWindow) {
  const desktop::ProcessId telegram = sim.start_process({.image_path = "C:\\Apps\\Telegram\\Telegram.exe"});
  // Bottom of the window, wide and flat: where the messenger's composer sits.
  ElementSpec composer = sim::edit_field("field", "", "", {150, 800, 1050, 880});
  composer.focused = true;
  show_app({composer}, telegram);
  auto element = focused();
  ASSERT_TRUE(element);
  EXPECT_TRUE(is_message_compose_field(*element));

  sim.node("field")->rect = {150, 200, 1050, 280};  // top of the window
  EXPECT_FALSE(is_message_compose_field(*element));
  sim.node("field")->rect = {150, 800, 1050, 880};

  sim.node("field")->pid = app;  // served by another process than the window's
  EXPECT_FALSE(is_message_compose_field(*element));
  sim.node("field")->pid = telegram;
  EXPECT_TRUE(is_message_compose_field(*element));

  // The same place in another application.
  show_app({composer});
  EXPECT_FALSE(is_message_compose_field(*focused()));
}

TEST_F(FieldClassifyTest, BrowserAddressOfTheOutermostPage) {
  const desktop::ProcessId chrome = sim.start_process({.image_path = "C:\\Browsers\\chrome.exe"});
  ElementSpec frame{.control_type = ct::Document, .legacy_value = "https://frame.example.org/inner"};
  frame.children = {focused_edit("")};
  struct Case {
    const char* what;
    std::string page_address;
    std::optional<std::string> found;
  };
  const std::string long_address = "https://example.org/" + std::string(8980, 'a');
  const std::vector<Case> cases = {
      {"outer page wins", "https://chatgpt.com/c/1", "https://chatgpt.com/c/1"},
      {"address over 8,192 bytes", long_address, "https://frame.example.org/inner"},
      {"ftp page", "ftp://files.example.org/", "https://frame.example.org/inner"},
      {"address cut by a NUL byte", std::string("https://chatgpt.com/\0x", 22), "https://frame.example.org/inner"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim.activate(sim.open_window(sim::browser_window(chrome, kWindowRect, c.page_address, {frame})));
    auto element = focused();
    ASSERT_TRUE(element);
    EXPECT_EQ(browser_address_url(*session, *element), c.found);
    sim.close_window(sim.foreground_window());
  }
}

TEST_F(FieldClassifyTest, BrowserSiteField) {
  const desktop::ProcessId chrome = sim.start_process({.image_path = "C:\\Browsers\\chrome.exe"});
  sim.activate(sim.open_window(sim::browser_window(chrome, kWindowRect, "https://chatgpt.com/c/1", {focused_edit("")})));
  EXPECT_TRUE(is_browser_site_field());
  sim.close_window(sim.foreground_window());
  sim.activate(sim.open_window(sim::browser_window(chrome, kWindowRect, "https://example.org/", {focused_edit("")})));
  EXPECT_FALSE(is_browser_site_field());

  // Not a known browser: decided without asking UI Automation anything.
  const desktop::ProcessId other = sim.start_process({.image_path = "C:\\Apps\\webview.exe"});
  sim.activate(sim.open_window(sim::browser_window(other, kWindowRect, "https://chatgpt.com/", {focused_edit("")})));
  const std::size_t calls = sim.uia_calls();
  EXPECT_FALSE(is_browser_site_field());
  EXPECT_EQ(sim.uia_calls(), calls);
}

TEST_F(FieldClassifyTest, FocusedSearchField) {
  show_app({focused_edit("", "Search")});
  EXPECT_TRUE(is_focused_search_field());
  show_app({focused_edit("", "Comment")});
  EXPECT_FALSE(is_focused_search_field());
}

}  // namespace
}  // namespace win
