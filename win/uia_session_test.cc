/*
 * Exercises opening automation sessions, foreground and focus queries, element reads and shell
 * opening against a simulated desktop. Tests set up windows and processes through `sim`, usually
 * with the fixture's `show_app` and `focused_edit`, then call the functions under test and compare
 * the results with the simulated state. Time comes from the fixture's clock, so waits can be
 * checked to the millisecond. Several tests alter a live node or activate another window partway
 * through, which is how changing focus and failing elements are reproduced.
 */
#include "win/uia_session.h"

#include <gtest/gtest.h>

#include <thread>

#include "win/sim_fixture.h"

namespace win {
namespace {

using desktop::Apartment;
using sim::ElementSpec;

class UiaSessionTest : public testing::SimDesktopTest {};

TEST_F(UiaSessionTest, SessionLeavesComAsItFoundIt) {
  {
    // The inner scope drops the session before the depth check below, so that check sees what the
    // destructor left behind.
    auto session = open_uia_session();
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->com_initialized());
    EXPECT_EQ(sim.apartment(), Apartment::MultiThreaded);
  }
  EXPECT_EQ(sim.com_depth(), 0);
}

TEST_F(UiaSessionTest, SingleThreadedApartmentIsKeptAndNotLeft) {
  // A thread of its own keeps the single-threaded apartment away from the test's thread, since COM
  // is entered per thread.
  std::thread host([&] {
    ASSERT_EQ(sim.com_initialize(Apartment::SingleThreaded), desktop::ComInit::Ok);
    {
      auto session = open_uia_session();
      ASSERT_TRUE(session);
      EXPECT_FALSE(session->com_initialized());
    }
    // The remaining entry is the one this thread made itself. A session that also left COM here
    // would take it away from its host, and one that entered without leaving would show a greater
    // depth.
    EXPECT_EQ(sim.com_depth(), 1);
    EXPECT_EQ(sim.apartment(), Apartment::SingleThreaded);
    sim.com_uninitialize();
  });
  host.join();
}

TEST_F(UiaSessionTest, FailuresToOpenLeaveNothingBehind) {
  sim.set_automation_available(false);
  EXPECT_FALSE(open_uia_session());
  // A failed open returns no session whose destructor could leave COM, so the opening function has
  // to undo its own entry.
  EXPECT_EQ(sim.com_depth(), 0);
  sim.set_automation_available(true);
  sim.set_com_fails(true);
  EXPECT_FALSE(open_uia_session());
}

TEST_F(UiaSessionTest, HungProviderIsCutOffAfterThreeHundredMilliseconds) {
  ElementSpec field = focused_edit("text");
  field.hung = true;
  show_app({field});
  // With ordinary calls costing nothing, the elapsed time is the hung provider's wait alone.
  sim.set_uia_call_cost({});
  auto session = open_uia_session();
  // Read after opening, so the cost of creating the session is not counted.
  const auto before = clock.now();
  EXPECT_FALSE(focused_foreign_element(*session));
  EXPECT_EQ(clock.now() - before, std::chrono::milliseconds(300));
}

TEST_F(UiaSessionTest, OwnWindowsAreNeverRead) {
  struct Case {
    const char* what;
    bool owned_by_own_window;
  };
  // The second case has a window of process `app` in front whose owner is our window. A check of
  // the front window's process id alone would take it for foreign; its root owner shows that it is
  // ours.
  for (const Case& c : {Case{"own window", false}, Case{"foreign-process window owned by ours", true}}) {
    SCOPED_TRACE(c.what);
    sim::WindowSpec own;
    own.pid = sim.own_pid();
    own.root.children = {focused_edit("ours")};
    const desktop::WindowHandle own_window = sim.open_window(own);
    desktop::WindowHandle front = own_window;
    if (c.owned_by_own_window) {
      sim::WindowSpec dialog;
      dialog.pid = app;
      dialog.owner = own_window;
      sim::ElementSpec edit = focused_edit("theirs");
      // A distinct id keeps this field apart from the one in our own window, which the same helper
      // made.
      edit.id = "dialog-field";
      dialog.root.children = {edit};
      front = sim.open_window(dialog);
    }
    sim.activate(front);
    auto session = open_uia_session();
    EXPECT_FALSE(focused_foreign_element(*session));
    EXPECT_TRUE(is_own_window_foreground());
    sim.close_window(own_window);
  }
}

TEST_F(UiaSessionTest, ForeignFocusedElementIsFound) {
  show_app({focused_edit("hello")});
  auto session = open_uia_session();
  auto element = focused_foreign_element(*session);
  ASSERT_TRUE(element);
  EXPECT_EQ(element->name().value(), u"Comment");
  EXPECT_FALSE(is_own_window_foreground());
}

TEST_F(UiaSessionTest, FocusMovingToAnotherApplicationBetweenTheReadsGivesNothing) {
  show_app({focused_edit("hello")});
  const desktop::ProcessId other = sim.start_process({.image_path = "C:\\Other\\other.exe"});
  sim::WindowSpec spec;
  spec.pid = other;
  const desktop::WindowHandle other_window = sim.open_window(spec);
  // The hook fires at the next process id query, so the foreground changes after reading has
  // begun. The element read before the switch must be discarded, not returned for the wrong
  // application.
  sim.before_next("process_id", [&] { sim.activate(other_window); });
  auto session = open_uia_session();
  EXPECT_FALSE(focused_foreign_element(*session));
}

TEST_F(UiaSessionTest, FocusedFieldOfProcessRequiresThatProcessAndAnEditableField) {
  show_app({focused_edit("hello")});
  auto field = focused_field_of_process(app);
  ASSERT_TRUE(field);
  EXPECT_EQ(field->pid, app);
  // The front window is unchanged, so only the requested process id can cause this refusal.
  EXPECT_FALSE(focused_field_of_process(app + 4));
  // Changes the live node in place: process and focus still match, and only editability is lost.
  sim.node("field")->spec.enabled = false;
  EXPECT_FALSE(focused_field_of_process(app));
}

TEST_F(UiaSessionTest, ForegroundProcessName) {
  struct Case {
    const char* path;
    const char* name;
  };
  // Only the last extension goes, so `my.tool.exe` gives `my.tool`. A leading dot starts a name
  // rather than an extension, both kinds of slash separate folders, and a path ending in a
  // separator has no file name.
  for (const Case& c : {Case{"C:\\Tools\\my.tool.exe", "my.tool"}, Case{"C:\\Tools\\.hidden", ".hidden"},
                        Case{"C:\\Apps\\Telegram.EXE", "Telegram"}, Case{"C:/apps/plain", "plain"},
                        Case{"C:\\Apps\\", ""}}) {
    SCOPED_TRACE(c.path);
    const desktop::ProcessId pid = sim.start_process({.image_path = c.path});
    show_app({}, pid);
    EXPECT_EQ(foreground_process_name(), c.name);
    sim.end_process(pid);
  }
  // A process that refuses the query yields the empty name, the same answer as for a path without
  // a file name.
  const desktop::ProcessId denied = sim.start_process({.image_path = "C:\\x\\secret.exe", .query_denied = true});
  show_app({}, denied);
  EXPECT_EQ(foreground_process_name(), "");
  // The path is given as UTF-16 units because a lone surrogate has no valid UTF-8 form. It must
  // come out as one U+FFFD, with the rest of the name intact.
  const desktop::ProcessId odd =
      sim.start_process({.image_path_units = std::u16string(u"C:\\x\\a") + char16_t(0xD800) + u"b.exe"});
  show_app({}, odd);
  EXPECT_EQ(foreground_process_name(), "a\uFFFDb");
}

TEST_F(UiaSessionTest, ForegroundAgentHost) {
  // The upper-case file name checks that recognition does not depend on how the path is written.
  const desktop::ProcessId codex = sim.start_process({.image_path = "C:\\Tools\\CODEX.EXE"});
  show_app({}, codex);
  EXPECT_TRUE(is_foreground_agent_host());
  show_app({});
  EXPECT_FALSE(is_foreground_agent_host());
}

TEST_F(UiaSessionTest, RestoreTargetWindow) {
  const desktop::WindowHandle target = show_app({focused_edit("x")});
  const desktop::ProcessId other = sim.start_process({.image_path = "C:\\Other\\other.exe"});
  sim::WindowSpec spec;
  spec.pid = other;
  const desktop::WindowHandle other_window = sim.open_window(spec);
  summon_target_window.store(target);

  // The target is both minimized and behind another window, so the restore has to undo two things,
  // and both are checked.
  sim.set_minimized(target, true);
  sim.activate(other_window);
  restore_target_window(app);
  EXPECT_EQ(sim.foreground_window(), target);
  EXPECT_FALSE(sim.is_minimized(target));

  sim.activate(other_window);
  restore_target_window(other);  // the remembered window is not that process's
  EXPECT_EQ(sim.foreground_window(), other_window);

  sim.refuse_foreground(true);
  restore_target_window(app);  // a refused switch is not reported
  EXPECT_EQ(sim.foreground_window(), other_window);
  sim.refuse_foreground(false);

  // The window was closed and its process id went to another process.
  sim.end_process(app);
  // The new process takes the old id, so the `pid` argument alone looks right again. What must
  // stop the switch is that the remembered handle no longer names a window of that process.
  sim.start_process({.image_path = "C:\\Reused\\reused.exe", .pid = app});
  restore_target_window(app);
  EXPECT_EQ(sim.foreground_window(), other_window);
}

TEST_F(UiaSessionTest, ElementLabel) {
  struct Case {
    const char* what;
    ElementSpec spec;
    std::string label;
  };
  ElementSpec spaces{.name = "   ", .label = "Recipient"};
  ElementSpec help{.name = "", .help_text = "Type here"};
  ElementSpec empty_help{.name = " "};
  ElementSpec empty_labelled_by{.name = "", .help_text = "help", .label = ""};
  // Pure ASCII, so bytes and characters agree here; the Cyrillic name further down tells the two
  // apart.
  ElementSpec long_name{.name = std::string(600, 'n')};
  ElementSpec unreadable_help{.name = "", .failing = {"help_text"}};
  const std::vector<Case> cases = {
      {"spaces take the labelling element's name", spaces, "Recipient"},
      {"help text without name or label", help, "Type here"},
      {"empty help text", empty_help, ""},
      {"empty labelled-by name falls through", empty_labelled_by, "help"},
      {"600 characters are cut to 500", long_name, std::string(500, 'n')},
      {"unreadable help text", unreadable_help, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ElementSpec spec = c.spec;
    spec.id = "probe";
    show_app({spec});
    auto session = open_uia_session();
    auto root = session->automation().element_from_window(sim.foreground_window()).value();
    // The probes are not set up as focused fields, so the element is reached as the window's first
    // child instead of through the focus.
    auto element = root->find_all(desktop::TreeScope::Children, desktop::Condition::always()).value().at(0);
    EXPECT_EQ(element_label(*element), c.label);
    sim.close_window(sim.foreground_window());
  }
  // Cutting counts characters, not bytes.
  ElementSpec russian{.id = "probe", .name = std::string(2, 'a') + "Я" + std::string(600, 'b')};
  show_app({russian});
  auto session = open_uia_session();
  auto root = session->automation().element_from_window(sim.foreground_window()).value();
  auto element = root->find_all(desktop::TreeScope::Children, desktop::Condition::always()).value().at(0);
  // The name has 603 characters, and the first 500 are two `a`, one `Я` and 497 `b`. `Я` takes two
  // bytes in UTF-8, so a cut at 500 bytes would have kept only 496 `b`.
  EXPECT_EQ(element_label(*element), "aaЯ" + std::string(497, 'b'));
}

TEST_F(UiaSessionTest, RuntimeIdsAndRectangles) {
  struct Case {
    std::size_t entries;
    bool read;
  };
  // Both limits are tested from each side: 1 and 128 entries are accepted, 0 and 129 are not.
  for (const Case& c : {Case{0, false}, Case{1, true}, Case{128, true}, Case{129, false}}) {
    SCOPED_TRACE(c.entries);
    ElementSpec field = focused_edit("x");
    field.runtime_id = std::vector<std::int32_t>(c.entries, 7);
    show_app({field});
    auto session = open_uia_session();
    auto element = focused_foreign_element(*session);
    ASSERT_TRUE(element);
    auto ids = read_element_ids(*element);
    EXPECT_EQ(ids.has_value(), c.read);
    if (ids) {
      EXPECT_EQ(ids->size(), c.entries);
    }
    sim.close_window(sim.foreground_window());
  }
  ElementSpec flat = focused_edit("x");
  // Left equals right, so the rectangle has no width although it is 30 pixels high, and it counts
  // as empty.
  flat.rect = desktop::Rect{10, 10, 10, 40};
  show_app({flat});
  auto session = open_uia_session();
  EXPECT_FALSE(element_rect(*focused_foreign_element(*session)));
  // Edges become a size here: 110 - 10 gives the width 100, and 60 - 20 gives the height 40.
  sim.node("field")->rect = {10, 20, 110, 60};
  EXPECT_EQ(element_rect(*focused_foreign_element(*session)), (ScreenRectF{10, 20, 100, 40}));
}

TEST_F(UiaSessionTest, ShellOpen) {
  EXPECT_TRUE(shell_open("https://example.org/help"));
  EXPECT_FALSE(shell_open(""));
  // The list holds a single entry, so the empty target was turned down without being recorded as
  // opened.
  EXPECT_EQ(sim.shell_opened(), std::vector<std::string>{"https://example.org/help"});
}

}  // namespace
}  // namespace win
