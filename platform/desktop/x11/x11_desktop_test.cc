// The X11 desktop against a real X server: scripts/test-x11-road.sh runs these under Xvfb with a
// window manager. They take the clipboard and the keyboard focus of the display they run on, so
// they run only where VUVO_X11_DESKTOP_TESTS=1 says the display is a throwaway one, one test
// process at a time; elsewhere every test skips.
#include "platform/desktop/x11/x11_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/text/unicode.h"

namespace desktop::x11 {
namespace {

using namespace std::chrono_literals;
namespace cf = clipboard_format;

// The keys the window receives, until `wanted` came or half a second passed.
std::vector<KeySym> typed_keys(Display* d, ::Window window, std::size_t wanted) {
  std::vector<KeySym> keys;
  const auto deadline = std::chrono::steady_clock::now() + 500ms;
  while (keys.size() < wanted && std::chrono::steady_clock::now() < deadline) {
    if (XPending(d) == 0) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
    if (event.type == KeyPress && event.xkey.window == window) {
      KeySym sym = XLookupKeysym(&event.xkey, (event.xkey.state & ShiftMask) ? 1 : 0);
      if (sym != XK_Shift_L && sym != XK_Control_L) keys.push_back(sym);
    }
  }
  return keys;
}

class X11DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* wanted = std::getenv("VUVO_X11_DESKTOP_TESTS");
    if (wanted == nullptr || std::string_view(wanted) != "1") GTEST_SKIP() << "VUVO_X11_DESKTOP_TESTS is not 1";
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "no X display";
    auto opened = X11Desktop::open();
    ASSERT_TRUE(opened) << opened.error();
    desktop_ = std::move(*opened);
    // The test's own client, standing for another application; one for the whole suite, so that
    // no window id comes back while the window manager may still remember an earlier window.
    static Display* app = XOpenDisplay(nullptr);
    app_ = app;
    ASSERT_NE(app_, nullptr);
  }

  // A window of the test's client; `override_redirect` places it exactly, past any window manager.
  ::Window make_window(int x, int y, int w, int h, unsigned long background, bool override_redirect) {
    XSetWindowAttributes attributes{};
    attributes.background_pixel = background;
    attributes.override_redirect = override_redirect;
    attributes.event_mask = KeyPressMask | KeyReleaseMask | ExposureMask | StructureNotifyMask;
    ::Window w_ = XCreateWindow(app_, DefaultRootWindow(app_), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                                0, CopyFromParent, InputOutput, CopyFromParent,
                                CWBackPixel | CWOverrideRedirect | CWEventMask, &attributes);
    const unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(app_, w_, XInternAtom(app_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    return w_;
  }

  void map_and_wait(::Window window) {
    XMapRaised(app_, window);
    XSync(app_, False);
    for (int i = 0; i < 200 && !desktop_->is_window_visible(static_cast<WindowHandle>(window)); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    // The server paints the background on map; a round trip later it is on the screen.
    XSync(app_, False);
    std::this_thread::sleep_for(50ms);
  }

  // A window of the test's client holding the keyboard focus, its earlier keys read away; 0 when
  // it could not get the focus.
  ::Window focused_window() {
    const bool managed = has_window_manager();
    const ::Window window = make_window(10, 10, 200, 100, 0xFFFFFF, !managed);
    map_and_wait(window);
    if (managed) {
      if (!desktop_->set_foreground_window(static_cast<WindowHandle>(window))) return 0;
    } else {
      XSetInputFocus(app_, window, RevertToParent, CurrentTime);
    }
    ::Window focused = 0;
    int revert = 0;
    for (int i = 0; i < 100 && focused != window; ++i) {
      std::this_thread::sleep_for(5ms);
      XGetInputFocus(app_, &focused, &revert);
    }
    if (focused != window) return 0;
    std::vector<KeySym> earlier = typed_keys(app_, window, 100);
    (void)earlier;
    return window;
  }

  bool has_window_manager() {
    Atom check = XInternAtom(app_, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(app_, DefaultRootWindow(app_), check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                       &data);
    if (data) XFree(data);
    return count == 1;
  }

  std::unique_ptr<X11Desktop> desktop_;
  Display* app_ = nullptr;
};

TEST_F(X11DesktopTest, WindowsReportTheirProcessOwnerGeometryAndEnd) {
  const ::Window main = make_window(40, 50, 300, 200, 0xFFFFFF, false);
  const ::Window dialog = make_window(60, 70, 100, 80, 0xFFFFFF, false);
  XSetTransientForHint(app_, dialog, main);
  map_and_wait(main);
  const auto handle = static_cast<WindowHandle>(main);

  auto owner = desktop_->window_thread_process(handle);
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->pid, static_cast<ProcessId>(getpid()));
  EXPECT_EQ(desktop_->root_owner(static_cast<WindowHandle>(dialog)), handle);
  EXPECT_EQ(desktop_->root_owner(handle), handle);
  EXPECT_EQ(desktop_->client_rect(handle), (Rect{0, 0, 300, 200}));
  auto rect = desktop_->window_rect(handle);
  ASSERT_TRUE(rect);
  auto origin = desktop_->client_to_screen(handle, {0, 0});
  ASSERT_TRUE(origin);
  // The frame, when a window manager draws one, only ever adds to the client area.
  EXPECT_LE(rect->left, origin->x);
  EXPECT_GE(rect->right, origin->x + 300);
  auto image = desktop_->process_image_path(static_cast<ProcessId>(getpid()));
  ASSERT_TRUE(image);
  EXPECT_THAT(text::to_utf8(*image), ::testing::EndsWith("/desktop_x11_tests"));

  XDestroyWindow(app_, dialog);
  XDestroyWindow(app_, main);
  XSync(app_, False);
  EXPECT_FALSE(desktop_->is_window(handle));
  EXPECT_FALSE(desktop_->window_thread_process(handle));
  EXPECT_FALSE(desktop_->window_rect(handle));
  EXPECT_EQ(desktop_->root_owner(handle), 0);
}

TEST_F(X11DesktopTest, ActivationGoesThroughTheWindowManager) {
  if (!has_window_manager()) GTEST_SKIP() << "no window manager";
  const ::Window first = make_window(0, 0, 200, 100, 0xFFFFFF, false);
  const ::Window second = make_window(0, 0, 200, 100, 0xFFFFFF, false);
  map_and_wait(first);
  map_and_wait(second);
  EXPECT_TRUE(desktop_->set_foreground_window(static_cast<WindowHandle>(first)));
  EXPECT_EQ(desktop_->foreground_window(), static_cast<WindowHandle>(first));
  auto stacked = desktop_->top_level_windows();
  ASSERT_TRUE(stacked);
  EXPECT_THAT(*stacked, ::testing::Contains(static_cast<WindowHandle>(second)));

  desktop_->show_window(static_cast<WindowHandle>(first), ShowCommand::Minimize);
  for (int i = 0; i < 100 && !desktop_->is_minimized(static_cast<WindowHandle>(first)); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(desktop_->is_minimized(static_cast<WindowHandle>(first)));
  desktop_->show_window(static_cast<WindowHandle>(first), ShowCommand::Restore);
  EXPECT_FALSE(desktop_->is_minimized(static_cast<WindowHandle>(first)));
  EXPECT_EQ(desktop_->foreground_window(), static_cast<WindowHandle>(first));
  XDestroyWindow(app_, first);
  XDestroyWindow(app_, second);
  XSync(app_, False);
}

// A second desktop of this process stands for the other application that owned the clipboard.
TEST_F(X11DesktopTest, ClipboardSnapshotOfEveryTargetComesBackAfterABorrow) {
  auto other_opened = X11Desktop::open();
  ASSERT_TRUE(other_opened);
  X11Desktop& other = **other_opened;
  // Larger than one property: it travels in increments both ways.
  std::vector<std::byte> image(300 * 1024);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::byte>(i * 7);
  const std::string text = "Привет, мир 😀";
  auto block_of = [](X11Desktop& d, const void* bytes, std::size_t size) {
    auto block = d.global_alloc(size);
    std::memcpy(d.global_lock(*block), bytes, size);
    d.global_unlock(*block);
    return *block;
  };
  const ClipboardFormat png = *other.clipboard_register_format(u"image/png");
  {
    ASSERT_TRUE(other.clipboard_open(1));
    ASSERT_TRUE(other.clipboard_empty());
    std::u16string units = text::to_utf16(text) + u'\0';
    ASSERT_TRUE(other.clipboard_set_data(cf::UnicodeText, block_of(other, units.data(), units.size() * 2)));
    ASSERT_TRUE(other.clipboard_set_data(png, block_of(other, image.data(), image.size())));
    other.clipboard_close();
  }

  // Read everything it offers.
  const std::uint32_t before = desktop_->clipboard_sequence();
  ASSERT_TRUE(desktop_->clipboard_open(7));
  std::vector<std::pair<ClipboardFormat, DataHandle>> saved;
  ClipboardFormat format = 0;
  for (;;) {
    auto next = desktop_->clipboard_next_format(format);
    ASSERT_TRUE(next);
    if ((format = *next) == 0) break;
    auto data = desktop_->clipboard_get_data(format);
    ASSERT_TRUE(data) << format;
    EXPECT_FALSE(desktop_->global_free(*data)) << "the clipboard's own data is not the caller's to free";
    saved.emplace_back(format, *desktop_->clipboard_duplicate_data(*data, format));
  }
  std::vector<std::u16string> names;
  for (auto& [f, h] : saved) names.push_back(f == cf::UnicodeText ? u"text" : *desktop_->clipboard_format_name(f));
  EXPECT_THAT(names, ::testing::IsSupersetOf({std::u16string(u"text"), std::u16string(u"image/png")}));

  // Borrow it for a temporary text: we own it, the sequence moved, another desktop reads our text.
  ASSERT_TRUE(desktop_->clipboard_empty());
  std::u16string temporary = u"временно";
  temporary.push_back(u'\0');
  ASSERT_TRUE(desktop_->clipboard_set_data(cf::UnicodeText, block_of(*desktop_, temporary.data(), temporary.size() * 2)));
  desktop_->clipboard_close();
  EXPECT_GT(desktop_->clipboard_sequence(), before);
  EXPECT_EQ(desktop_->clipboard_owner(), 7);
  EXPECT_EQ(desktop_->clipboard_owner_process(), static_cast<ProcessId>(getpid()));
  auto read_text = [](X11Desktop& d) -> std::string {
    if (!d.clipboard_open(3)) return "(busy)";
    std::string out = "(none)";
    if (auto data = d.clipboard_get_data(cf::UnicodeText)) {
      std::u16string units(d.global_size(*data) / 2, u'\0');
      std::memcpy(units.data(), d.global_lock(*data), units.size() * 2);
      d.global_unlock(*data);
      units.resize(units.find(u'\0'));
      out = text::to_utf8(units);
    }
    d.clipboard_close();
    return out;
  };
  const auto reads = desktop_->clipboard_reads();
  ASSERT_TRUE(reads);
  EXPECT_EQ(read_text(other), "временно");
  EXPECT_GT(desktop_->clipboard_reads(), reads) << "a paste from our clipboard is seen";

  // Give it back: every target as it was.
  const std::uint32_t sequence = desktop_->clipboard_sequence();
  ASSERT_TRUE(desktop_->clipboard_open(7));
  ASSERT_TRUE(desktop_->clipboard_empty());
  for (auto& [f, h] : saved) ASSERT_TRUE(desktop_->clipboard_set_data(f, h)) << f;
  desktop_->clipboard_close();
  EXPECT_GT(desktop_->clipboard_sequence(), sequence);
  EXPECT_EQ(read_text(other), text);
  ASSERT_TRUE(other.clipboard_open(3));
  auto back = other.clipboard_get_data(png);
  ASSERT_TRUE(back);
  ASSERT_EQ(other.global_size(*back), image.size());
  EXPECT_EQ(std::memcmp(other.global_lock(*back), image.data(), image.size()), 0);
  other.global_unlock(*back);
  other.clipboard_close();
}

TEST_F(X11DesktopTest, ClipboardCallsNeedItOpenAndOneOpenerAtATime) {
  EXPECT_EQ(desktop_->clipboard_empty().error().code, 1418u);
  EXPECT_FALSE(desktop_->clipboard_close());
  ASSERT_TRUE(desktop_->clipboard_open(1));
  std::expected<void, SystemError> elsewhere;
  std::thread([&] { elsewhere = desktop_->clipboard_open(2); }).join();
  EXPECT_FALSE(elsewhere);
  EXPECT_TRUE(desktop_->clipboard_close());
}

// Keys as the focused client reads them while they come, with the key map of that moment (a
// character's key is mapped for a short while only); up to `wanted` keys or half a second.
TEST_F(X11DesktopTest, KeysAndCharactersWithoutAKeyReachTheFocusedWindow) {
  // Under a window manager the window is managed and activated through it; focus set behind its
  // back would not last.
  const ::Window window = focused_window();
  ASSERT_NE(window, 0u);

  std::vector<KeyInput> batch = {{vk::Shift, 0, 0}, {'A', 0, 0}, {'A', 0, key_flag::KeyUp}, {vk::Shift, 0, key_flag::KeyUp}};
  for (char16_t unit : text::to_utf16("ж😀")) {
    batch.push_back({0, static_cast<std::uint16_t>(unit), key_flag::Unicode});
    batch.push_back({0, static_cast<std::uint16_t>(unit), key_flag::Unicode | key_flag::KeyUp});
  }
  std::vector<KeySym> typed;
  std::thread reader([&] { typed = typed_keys(app_, window, 3); });
  EXPECT_EQ(desktop_->send_input(batch), batch.size());
  reader.join();
  EXPECT_THAT(typed, ::testing::ElementsAre(XK_A, 0x1000436, 0x101F600));

  const KeyInput ctrl_down{vk::Control, 0, 0};
  desktop_->send_input({&ctrl_down, 1});
  EXPECT_TRUE(key_held(desktop_->async_key_state(vk::Control)));
  const KeyInput ctrl_up{vk::Control, 0, key_flag::KeyUp};
  desktop_->send_input({&ctrl_up, 1});
  EXPECT_FALSE(key_held(desktop_->async_key_state(vk::Control)));

  // Scan codes of the PC keyboard, both ways.
  EXPECT_EQ(desktop_->map_virtual_key('V', MapKey::VkToScan), 0x2Fu);
  EXPECT_EQ(desktop_->map_virtual_key(0x2F, MapKey::ScanToVk), 'V');
  EXPECT_EQ(desktop_->map_virtual_key(0x2A, MapKey::ScanToVk), vk::Shift);
  XDestroyWindow(app_, window);
  XSync(app_, False);
}

TEST_F(X11DesktopTest, ScreenCopyReadsPixelsAndLeavesOffScreenPartsBlack) {
  const ::Window window = make_window(0, 0, 64, 32, 0xFF2010, true);  // red 0xFF, green 0x20, blue 0x10
  map_and_wait(window);
  ASSERT_TRUE(desktop_->set_thread_dpi_awareness(DpiAwareness::PerMonitorV2));
  const DcHandle screen = desktop_->get_screen_dc();
  const DcHandle memory = desktop_->create_compatible_dc(screen);
  BitmapInfoHeader header;
  header.width = 40;
  header.height = -20;  // top-down
  auto section = desktop_->create_dib_section(screen, header, DibColors::Rgb);
  ASSERT_TRUE(section && section->pixels);
  const BitmapHandle previous = desktop_->select_bitmap(memory, section->bitmap);
  ASSERT_NE(previous, 0u);
  EXPECT_FALSE(desktop_->delete_bitmap(section->bitmap)) << "a selected bitmap is not deleted";
  // Ten columns and five rows left of and above the screen.
  ASSERT_TRUE(desktop_->bit_blt(memory, 0, 0, 40, 20, screen, -10, -5, rop::SrcCopy | rop::CaptureBlt));
  auto pixel = [&](int x, int y) {
    const std::uint8_t* p = section->pixels + (y * 40 + x) * 4;
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(pixel(5, 10), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(pixel(20, 2), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(pixel(10, 5), (std::array<int, 3>{0x10, 0x20, 0xFF}));
  EXPECT_EQ(pixel(39, 19), (std::array<int, 3>{0x10, 0x20, 0xFF}));
  EXPECT_TRUE(desktop_->dwm_flush());

  desktop_->select_bitmap(memory, previous);
  EXPECT_TRUE(desktop_->delete_bitmap(section->bitmap));
  EXPECT_TRUE(desktop_->delete_dc(memory));
  EXPECT_TRUE(desktop_->release_screen_dc(screen));
  EXPECT_FALSE(desktop_->bit_blt(memory, 0, 0, 1, 1, screen, 0, 0, rop::SrcCopy));
  XDestroyWindow(app_, window);
  XSync(app_, False);
}

TEST_F(X11DesktopTest, MonitorsAutomationAndIdleTime) {
  auto monitors = desktop_->monitors();
  ASSERT_FALSE(monitors.empty());
  EXPECT_EQ(std::ranges::count_if(monitors, &MonitorInfo::primary), 1);
  const Rect far{100000, 100000, 100010, 100010};
  EXPECT_EQ(desktop_->monitor_from_rect(far, false), 0);
  EXPECT_NE(desktop_->monitor_from_rect(far, true), 0);
  auto info = desktop_->monitor_info(monitors.front().handle);
  ASSERT_TRUE(info);
  EXPECT_GE(info->dpi, 48u);

  // No automation tree: the client exists and finds nothing, so readers go on to the screen.
  ASSERT_NE(desktop_->com_initialize(Apartment::MultiThreaded), ComInit::Failed);
  auto automation = desktop_->create_automation();
  ASSERT_NE(automation, nullptr);
  EXPECT_EQ(automation->focused_element().error(), UiaError::NotSupported);
  EXPECT_TRUE(desktop_->idle_time());
}

// What a hook saw of a key.
struct SeenKey {
  std::uint16_t vk = 0;
  bool up = false;
  bool injected = false;
  friend bool operator==(const SeenKey&, const SeenKey&) = default;
};

class KeyLog {
 public:
  void add(SeenKey key) {
    std::lock_guard lock(mutex_);
    keys_.push_back(key);
  }
  // The keys seen, once `count` have come or two seconds passed.
  std::vector<SeenKey> wait(std::size_t count) {
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard lock(mutex_);
        if (keys_.size() >= count) return keys_;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::lock_guard lock(mutex_);
    return keys_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    keys_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<SeenKey> keys_;
};

void fake_key(Display* d, KeySym sym) {
  const KeyCode code = XKeysymToKeycode(d, sym);
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  XSync(d, False);
}

TEST_F(X11DesktopTest, HooksSeeEveryKeyAndClickOursMarkedInjected) {
  KeyLog keys;
  std::atomic<int> left_clicks{0};
  const HookHandle keyboard = desktop_->set_keyboard_hook(
      [&](int code, KeyMessage message, const KeyboardHookEvent& e) {
        const bool up = message == KeyMessage::KeyUp || message == KeyMessage::SysKeyUp;
        EXPECT_EQ(code, 0);
        EXPECT_EQ(up, (e.flags & hook_flag::Up) != 0);
        keys.add({e.vk, up, e.extra_info == kInjectedInputMarker && (e.flags & hook_flag::Injected) != 0});
        return HookVerdict::PassOn;
      });
  const HookHandle mouse = desktop_->set_mouse_hook([&](int, MouseMessage message, const MouseHookEvent&) {
    if (message == MouseMessage::LeftDown) left_clicks.fetch_add(1);
    return HookVerdict::PassOn;
  });
  ASSERT_NE(keyboard, 0u);
  ASSERT_NE(mouse, 0u);

  // Another client's keys (as a physical keyboard's would come), then a batch of ours.
  fake_key(app_, XK_q);
  const KeyInput ours[] = {{'W', 0, 0}, {'W', 0, key_flag::KeyUp}};
  ASSERT_EQ(desktop_->send_input(ours), 2u);
  fake_key(app_, XK_e);
  EXPECT_THAT(keys.wait(6),
              ::testing::ElementsAre(SeenKey{'Q', false, false}, SeenKey{'Q', true, false}, SeenKey{'W', false, true},
                                     SeenKey{'W', true, true}, SeenKey{'E', false, false}, SeenKey{'E', true, false}));
  XTestFakeButtonEvent(app_, 1, True, CurrentTime);
  XTestFakeButtonEvent(app_, 1, False, CurrentTime);
  XSync(app_, False);
  for (int i = 0; i < 200 && left_clicks.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(left_clicks.load(), 1);

  EXPECT_TRUE(desktop_->unhook(keyboard));
  EXPECT_FALSE(desktop_->unhook(keyboard));
  EXPECT_TRUE(desktop_->unhook(mouse));
}

TEST_F(X11DesktopTest, AHookReadsTheModifiersOfItsOwnKeyEvent) {
  // Shift goes up right after k: by the time the hook handles k the server may have it up, but
  // the hook must see it as it was with k.
  KeyLog keys;
  const HookHandle keyboard = desktop_->set_keyboard_hook([&](int, KeyMessage message, const KeyboardHookEvent& e) {
    if (message == KeyMessage::KeyDown && (e.vk == 'K' || e.vk == 'J')) {
      keys.add({e.vk, key_held(desktop_->async_key_state(vk::Shift)), key_held(desktop_->async_key_state(vk::LShift))});
    }
    return HookVerdict::PassOn;
  });
  ASSERT_NE(keyboard, 0u);
  const KeyCode shift = XKeysymToKeycode(app_, XK_Shift_L);
  XTestFakeKeyEvent(app_, shift, True, CurrentTime);
  fake_key(app_, XK_k);
  XTestFakeKeyEvent(app_, shift, False, CurrentTime);
  fake_key(app_, XK_j);
  EXPECT_THAT(keys.wait(2), ::testing::ElementsAre(SeenKey{'K', true, true}, SeenKey{'J', false, false}));
  EXPECT_TRUE(desktop_->unhook(keyboard));
}

TEST_F(X11DesktopTest, OnlyAHeldKeyIsTakenAndOneNoHookTakesGoesOn) {
  const ::Window window = focused_window();
  ASSERT_NE(window, 0u);
  std::atomic<bool> take{true};
  KeyLog seen;
  const HookHandle keyboard = desktop_->set_keyboard_hook([&](int, KeyMessage message, const KeyboardHookEvent& e) {
    seen.add({e.vk, message == KeyMessage::KeyUp, e.extra_info == kInjectedInputMarker});
    // As the program's hook does: its own keys pass untouched.
    return take.load() && e.vk == vk::Tab && e.extra_info != kInjectedInputMarker ? HookVerdict::Consume
                                                                                  : HookVerdict::PassOn;
  });
  ASSERT_NE(keyboard, 0u);
  const KeyChord tab{vk::Tab, 0};
  ASSERT_TRUE(desktop_->hold_keys({&tab, 1}));

  // Held and taken: the window never has it, a key not held still reaches it.
  fake_key(app_, XK_Tab);
  fake_key(app_, XK_x);
  EXPECT_THAT(typed_keys(app_, window, 2), ::testing::ElementsAre(XK_x));
  EXPECT_EQ(seen.wait(4).size(), 4u) << "the hook saw the taken key too";

  // Held but passed on by every hook: sent on to the window. Our own batch passes the same way.
  take = false;
  fake_key(app_, XK_Tab);
  EXPECT_THAT(typed_keys(app_, window, 1), ::testing::ElementsAre(XK_Tab));
  take = true;
  const KeyInput ours[] = {{vk::Tab, 0, 0}, {vk::Tab, 0, key_flag::KeyUp}};
  ASSERT_EQ(desktop_->send_input(ours), 2u);
  EXPECT_THAT(typed_keys(app_, window, 1), ::testing::ElementsAre(XK_Tab));

  // Given back: a consuming verdict no longer keeps it from the window.
  ASSERT_TRUE(desktop_->hold_keys({}));
  fake_key(app_, XK_Tab);
  EXPECT_THAT(typed_keys(app_, window, 1), ::testing::ElementsAre(XK_Tab));

  EXPECT_TRUE(desktop_->unhook(keyboard));
  XDestroyWindow(app_, window);
  XSync(app_, False);
}

}  // namespace
}  // namespace desktop::x11
