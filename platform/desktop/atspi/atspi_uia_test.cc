// The accessibility-bus backend against real GTK widgets (the test chat program) in another
// process: scripts/atspi-road.sh runs these under Xvfb with a window manager, a session bus
// and the accessibility bus. They need the display's focus, so they run only where
// VUVO_ATSPI_TESTS=1 says the display is a throwaway one; elsewhere every test skips.
#include "platform/desktop/atspi/atspi_uia.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "platform/desktop/x11/x11_desktop.h"
#include "platform/sys/process.h"
#include "platform/text/unicode.h"

namespace desktop::atspi {
namespace {

using namespace std::chrono_literals;
namespace ct = control_type;

// Waits for a condition that a real program reaches in its own time; ends as soon as it holds.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 200; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

template <typename T>
std::optional<UiaError> error_of(const UiaResult<T>& result) {
  if (result) return std::nullopt;
  return result.error();
}

std::string utf8(const UiaResult<std::u16string>& units) { return units ? text::to_utf8(*units) : "<error>"; }

class AtspiUiaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* wanted = std::getenv("VUVO_ATSPI_TESTS");
    if (wanted == nullptr || std::string_view(wanted) != "1") GTEST_SKIP() << "VUVO_ATSPI_TESTS is not 1";
    auto x11 = x11::X11Desktop::open();
    ASSERT_TRUE(x11) << x11.error();
    x11_ = std::move(*x11);
    auto opened = AtspiUia::open(*x11_);
    ASSERT_TRUE(opened) << opened.error();
    uia_ = std::move(*opened);
    automation_ = uia_->create_automation();
    ASSERT_NE(automation_, nullptr);
    ASSERT_TRUE(automation_->supports_timeouts());
    automation_->set_transaction_timeout(500ms);
    scratch_ = std::filesystem::temp_directory_path() / ("atspi-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch_);
  }

  void TearDown() override {
    chat_.reset();
    std::error_code ec;
    std::filesystem::remove_all(scratch_, ec);
  }

  // Starts the test chat with `extra` options and waits until its window is in front and its
  // tree is on the bus.
  void start_chat(std::vector<std::string> extra) {
    {
      std::ofstream conversation(scratch_ / "conversation.txt");
      conversation << "them: Привет! Как дела? 👋\nme: Хорошо, спасибо.\nthem: Увидимся завтра?\n";
    }
    std::vector<std::string> args{"--conversation", (scratch_ / "conversation.txt").string(),
                                  "--entry-file",   (scratch_ / "entry.txt").string(),
                                  "--title",        "Анна"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto child = sys::Child::spawn({VUVO_TESTCHAT, args, {}, sys::AfterExit::EndGroup});
    ASSERT_TRUE(child) << child.error();
    chat_ = std::make_unique<sys::Child>(std::move(*child));
    const auto pid = static_cast<ProcessId>(chat_->pid());
    ASSERT_TRUE(eventually([&] {
      auto owner = x11_->window_thread_process(x11_->foreground_window());
      return owner && owner->pid == pid;
    })) << "the chat window did not come to the front";
    window_ = x11_->foreground_window();
    ASSERT_TRUE(eventually([&] {
      auto focused = automation_->focused_element();
      return focused && *focused;
    })) << "the chat's tree did not appear on the accessibility bus";
  }

  ElementPtr focused() {
    auto element = automation_->focused_element();
    EXPECT_TRUE(element && *element);
    return element && *element ? *element : nullptr;
  }

  // Every element under `root`, depth first.
  std::vector<ElementPtr> walk(const ElementPtr& root) {
    auto walker = automation_->control_view_walker();
    EXPECT_TRUE(walker && *walker);
    std::vector<ElementPtr> all;
    std::vector<ElementPtr> stack{root};
    while (!stack.empty()) {
      ElementPtr element = stack.back();
      stack.pop_back();
      all.push_back(element);
      std::vector<ElementPtr> children;
      for (auto child = (*walker)->first_child(*element); child && *child; child = (*walker)->next_sibling(**child))
        children.push_back(*child);
      stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return all;
  }

  std::unique_ptr<x11::X11Desktop> x11_;
  std::unique_ptr<AtspiUia> uia_;
  std::shared_ptr<Automation> automation_;
  std::filesystem::path scratch_;
  std::unique_ptr<sys::Child> chat_;
  WindowHandle window_ = 0;
};

TEST_F(AtspiUiaTest, TheWindowsTreeHasTheMessagesAndTheFocusedEntry) {
  start_chat({"--entry-text", "черновик"});
  auto root = automation_->element_from_window(window_);
  ASSERT_TRUE(root && *root);
  EXPECT_EQ((*root)->control_type(), ct::Window);
  EXPECT_EQ((*root)->process_id(), static_cast<ProcessId>(chat_->pid()));
  auto window_rect = x11_->window_rect(window_);
  auto root_rect = (*root)->bounding_rectangle();
  ASSERT_TRUE(window_rect && root_rect);
  // Screen pixels as the X server has them: the frame's rectangle holds the window's client area.
  EXPECT_LE(window_rect->left, root_rect->left);
  EXPECT_GE(window_rect->right, root_rect->right);
  EXPECT_GT(root_rect->right - root_rect->left, 800);

  std::vector<std::string> texts;
  ElementPtr entry;
  for (const ElementPtr& element : walk(*root)) {
    auto type = element->control_type();
    ASSERT_TRUE(type);
    if (*type == ct::Text) texts.push_back(utf8(element->name()));
    if (*type == ct::Edit) entry = element;
  }
  EXPECT_THAT(texts, ::testing::IsSupersetOf({"Привет! Как дела? 👋", "Хорошо, спасибо.", "Увидимся завтра?"}));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(utf8(entry->name()), "Сообщение");
  EXPECT_THAT(utf8(entry->class_name()), ::testing::EndsWith(":text"));
  EXPECT_EQ(entry->is_password(), false);
  EXPECT_EQ(entry->is_enabled(), true);
  EXPECT_EQ(entry->is_keyboard_focusable(), true);
  EXPECT_EQ(entry->has_keyboard_focus(), true);
  EXPECT_EQ(entry->is_offscreen(), false);

  // The focused element is the same entry, with the same runtime id.
  ElementPtr in_focus = focused();
  ASSERT_NE(in_focus, nullptr);
  EXPECT_EQ(automation_->compare_elements(*in_focus, *entry), true);
  EXPECT_EQ(automation_->compare_elements(*in_focus, **root), false);
  EXPECT_EQ(in_focus->runtime_id(), entry->runtime_id());
  EXPECT_NE(in_focus->runtime_id(), (*root)->runtime_id());
  // The walk read the entry's facts together with its siblings': they are the entry's own.
  auto entry_rect = entry->bounding_rectangle();
  ASSERT_TRUE(entry_rect);
  EXPECT_EQ(entry_rect, in_focus->bounding_rectangle());
  EXPECT_GT(entry_rect->right - entry_rect->left, 100);
  auto value = in_focus->value_pattern();
  ASSERT_TRUE(value && *value);
  EXPECT_EQ(utf8((*value)->value()), "черновик");
  EXPECT_EQ((*value)->is_read_only(), false);

  // The walk's parent steps lead back to the window and stop there.
  auto walker = automation_->control_view_walker();
  ElementPtr up = entry;
  int steps = 0;
  for (auto parent = (*walker)->parent(*up); parent && *parent; parent = (*walker)->parent(*up), ++steps) up = *parent;
  EXPECT_EQ(automation_->compare_elements(*up, **root), true);
  EXPECT_GT(steps, 0);

  // A window whose application publishes no tree (a plain X client of ours) has none to give.
  auto plain = XOpenDisplay(nullptr);
  ASSERT_NE(plain, nullptr);
  const ::Window bare = XCreateSimpleWindow(plain, DefaultRootWindow(plain), 0, 0, 50, 50, 0, 0, 0);
  const unsigned long own_pid = static_cast<unsigned long>(getpid());
  XChangeProperty(plain, bare, XInternAtom(plain, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&own_pid), 1);
  XSync(plain, False);
  EXPECT_EQ(error_of(automation_->element_from_window(static_cast<WindowHandle>(bare))), UiaError::NotSupported);
  XCloseDisplay(plain);

  // FindAll with the control type condition, at both scopes.
  auto edits = (*root)->find_all(TreeScope::Descendants, Condition::control_type_is(ct::Edit));
  ASSERT_TRUE(edits);
  ASSERT_EQ(edits->size(), 1u);
  EXPECT_EQ(automation_->compare_elements(*edits->front(), *entry), true);
  auto children = (*root)->find_all(TreeScope::Children, Condition::control_type_is(ct::Edit));
  ASSERT_TRUE(children);
  EXPECT_TRUE(children->empty());
}

TEST_F(AtspiUiaTest, RangesCountUtf16UnitsAndCoverTheSelection) {
  // "Привет 👋 мир": the emoji is one character on the bus and two UTF-16 units here.
  start_chat({"--entry-text", "Привет 👋 мир"});
  ElementPtr entry = focused();
  ASSERT_NE(entry, nullptr);
  auto pattern = entry->text_pattern();
  ASSERT_TRUE(pattern && *pattern);
  auto document = (*pattern)->document_range();
  ASSERT_TRUE(document && *document);
  EXPECT_EQ((*document)->text(-1), u"Привет 👋 мир");
  EXPECT_EQ((*document)->text(8), u"Привет \xD83D");  // cut at eight units, as asked
  EXPECT_EQ((*document)->text(0), u"");

  // The entry selects its text when it takes the focus: one range over all of it, in units.
  auto selection = (*pattern)->selection();
  ASSERT_TRUE(selection);
  ASSERT_EQ(selection->size(), 1u);
  EXPECT_EQ(selection->front()->text(-1), u"Привет 👋 мир");
  auto before = (*document)->clone();
  ASSERT_TRUE(before && *before);
  ASSERT_TRUE((*before)->move_endpoint_by_range(Endpoint::End, *selection->front(), Endpoint::Start));
  EXPECT_EQ((*before)->text(-1), u"");
  auto after = (*document)->clone();
  ASSERT_TRUE((*after)->move_endpoint_by_range(Endpoint::Start, *selection->front(), Endpoint::End));
  EXPECT_EQ((*after)->text(-1), u"");
  auto pattern2 = entry->text_pattern2();
  ASSERT_TRUE(pattern2 && *pattern2);
  auto caret = (*pattern2)->caret_range();
  ASSERT_TRUE(caret && caret->range);
  EXPECT_TRUE(caret->active);
  auto rects = caret->range->bounding_rectangles();
  ASSERT_TRUE(rects);
  ASSERT_EQ(rects->size(), 4u);
  auto field = entry->bounding_rectangle();
  ASSERT_TRUE(field);
  EXPECT_GT((*rects)[3], 0.0);
  EXPECT_GE((*rects)[0], field->left);
  EXPECT_LE((*rects)[0], field->right);

  // What the text says of its look, from the toolkit's attributes (the chat's entry is 15 px).
  auto size = (*document)->attribute(TextAttribute::FontSize);
  ASSERT_TRUE(size);
  ASSERT_TRUE(std::holds_alternative<double>(*size));
  EXPECT_NEAR(std::get<double>(*size) * 96.0 / 72.0, 15.0, 0.6);
  auto family = (*document)->attribute(TextAttribute::FontName);
  ASSERT_TRUE(family && std::holds_alternative<std::u16string>(*family));
  EXPECT_EQ(std::get<std::u16string>(*family), u"DejaVu Sans");
  EXPECT_EQ((*document)->attribute(TextAttribute::FontWeight), AttributeValue{std::int32_t{400}});
  EXPECT_EQ((*document)->attribute(TextAttribute::IsItalic), AttributeValue{false});
  EXPECT_EQ((*document)->attribute(TextAttribute::IsReadOnly), AttributeValue{false});
}

TEST_F(AtspiUiaTest, AMultiLineSelectionIsReadWithItsLines) {
  // Characters 7-21 of the notes: "🙂 вторая строка" is 15 characters and 16 UTF-16 units.
  start_chat({"--notes", "первая\n🙂 вторая строка\nтретья", "--notes-selection", "7", "22", "--focus", "notes"});
  ElementPtr notes = focused();
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(utf8(notes->name()), "Заметки");
  EXPECT_EQ(notes->control_type(), ct::Edit);
  // A multi-line field offers its text, not a value.
  auto value = notes->value_pattern();
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, nullptr);
  auto pattern = notes->text_pattern();
  ASSERT_TRUE(pattern && *pattern);
  auto selection = (*pattern)->selection();
  ASSERT_TRUE(selection);
  ASSERT_EQ(selection->size(), 1u);
  EXPECT_EQ(selection->front()->text(-1), u"🙂 вторая строка");
  auto document = (*pattern)->document_range();
  ASSERT_TRUE(document && *document);
  auto before = (*document)->clone();
  ASSERT_TRUE((*before)->move_endpoint_by_range(Endpoint::End, *selection->front(), Endpoint::Start));
  EXPECT_EQ((*before)->text(-1), u"первая\n");
  EXPECT_EQ((*document)->attribute(TextAttribute::IsReadOnly), AttributeValue{false});

  // A range over two lines has a rectangle for each.
  auto two_lines = (*document)->clone();
  ASSERT_TRUE((*two_lines)->move_endpoint_by_range(Endpoint::Start, **before, Endpoint::Start));
  ASSERT_TRUE((*two_lines)->move_endpoint_by_range(Endpoint::End, *selection->front(), Endpoint::End));
  auto rects = (*two_lines)->bounding_rectangles();
  ASSERT_TRUE(rects);
  ASSERT_EQ(rects->size(), 8u);
  EXPECT_LT((*rects)[1], (*rects)[5]);  // the second line is below the first
}

TEST_F(AtspiUiaTest, APasswordFieldsTextIsNeverRead) {
  start_chat({"--password", "секрет", "--focus", "password"});
  ElementPtr field = focused();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->is_password(), true);
  EXPECT_EQ(field->control_type(), ct::Edit);
  auto value = field->value_pattern();
  ASSERT_TRUE(value && *value);
  EXPECT_EQ(error_of((*value)->value()), UiaError::NotSupported);
  auto pattern = field->text_pattern();
  ASSERT_TRUE(pattern && *pattern);
  auto document = (*pattern)->document_range();
  ASSERT_TRUE(document && *document);
  EXPECT_EQ(error_of((*document)->text(-1)), UiaError::NotSupported);
}

TEST_F(AtspiUiaTest, AHungApplicationTimesOutAndAnEndedOneIsGone) {
  start_chat({});
  ElementPtr entry = focused();
  ASSERT_NE(entry, nullptr);
  auto root = automation_->element_from_window(window_);
  ASSERT_TRUE(root && *root);
  EXPECT_EQ(utf8(entry->name()), "Сообщение");

  ASSERT_EQ(::kill(chat_->pid(), SIGUSR1), 0);
  // The program stops answering once its main loop has taken the signal.
  ASSERT_TRUE(eventually([&] { return !entry->name(); }));
  EXPECT_EQ(error_of(entry->name()), UiaError::TimedOut);
  EXPECT_EQ(error_of(entry->bounding_rectangle()), UiaError::TimedOut);
  EXPECT_EQ(error_of(automation_->focused_element()), UiaError::TimedOut);

  chat_->kill();
  (void)chat_->wait();
  ASSERT_TRUE(eventually([&] { return !entry->name() && entry->name().error() != UiaError::TimedOut; }));
  EXPECT_EQ(error_of(entry->name()), UiaError::ElementNotAvailable);
  EXPECT_EQ(error_of(entry->control_type()), UiaError::ElementNotAvailable);
}

// The default main context run by another thread the whole time, as a toolkit's thread does:
// the library's connections are dispatched there, and every read still comes back whole.
TEST_F(AtspiUiaTest, ReadsWhileAnotherThreadRunsTheMainLoop) {
  start_chat({"--entry-text", "черновик"});
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::jthread toolkit([loop] { g_main_loop_run(loop); });
  ASSERT_TRUE(eventually([&] { return g_main_loop_is_running(loop) != FALSE; }));
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    auto root = automation_->element_from_window(window_);
    ASSERT_TRUE(root && *root);
    std::vector<std::string> texts;
    for (const ElementPtr& element : walk(*root)) {
      auto type = element->control_type();
      ASSERT_TRUE(type);
      ASSERT_TRUE(element->bounding_rectangle() || element->bounding_rectangle().error() == UiaError::NotSupported);
      if (*type == ct::Text) texts.push_back(utf8(element->name()));
    }
    EXPECT_THAT(texts, ::testing::IsSupersetOf({"Привет! Как дела? 👋", "Хорошо, спасибо.", "Увидимся завтра?"}));
    ElementPtr entry = focused();
    ASSERT_NE(entry, nullptr);
    auto pattern = entry->text_pattern();
    ASSERT_TRUE(pattern && *pattern);
    auto document = (*pattern)->document_range();
    ASSERT_TRUE(document && *document);
    EXPECT_EQ((*document)->text(-1), u"черновик");
  }
  g_main_loop_quit(loop);
  toolkit.join();
  g_main_loop_unref(loop);
}

// A thread that owns the default main context and does not run it (busy, or its loop ended
// without letting go): a call it never starts answers TimedOut and is dropped, never run later;
// once it lets go, a call that waits for it runs on the caller's own thread.
TEST_F(AtspiUiaTest, ACallTheContextsOwnerNeverStartsTimesOut) {
  start_chat({});
  ElementPtr entry = focused();
  ASSERT_NE(entry, nullptr);
  std::promise<void> held, drain, drained;
  std::atomic<bool> answered{false};
  std::jthread owner([&, go = drain.get_future()] {
    const bool acquired = g_main_context_acquire(nullptr);
    held.set_value();
    go.wait();
    // The dropped calls are dispatched here and must do nothing.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    drained.set_value();
    // Lets go, without running it, once the next call is posted.
    while (!answered && !g_main_context_pending(nullptr)) std::this_thread::sleep_for(5ms);
    if (acquired) g_main_context_release(nullptr);
  });
  held.get_future().wait();
  EXPECT_EQ(error_of(entry->name()), UiaError::TimedOut);
  EXPECT_EQ(error_of(automation_->focused_element()), UiaError::TimedOut);
  drain.set_value();
  drained.get_future().wait();
  EXPECT_EQ(utf8(entry->name()), "Сообщение");
  answered = true;
  owner.join();
  EXPECT_EQ(utf8(entry->name()), "Сообщение");
}

}  // namespace
}  // namespace desktop::atspi
