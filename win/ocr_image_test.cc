#include "win/ocr_image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/sim/chat_builders.h"
#include "win/chat_image_testing.h"
#include "win/sim_fixture.h"

namespace win {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

void write_script(const fs::path& path, const std::string& body, bool executable = true) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), executable ? 0755 : 0644);
}

std::vector<std::uint8_t> small_bmp() {
  ScreenCapture c;
  c.width = 8;
  c.height = 4;
  c.pixels.assign(8 * 4 * 4, 0xFF);
  return encode_bmp(c);
}

const char* kTable = "level\\tpage_num\\n5\\t1\\t1\\t1\\t1\\t1\\t10\\t20\\t30\\t10\\t96\\tword\\n";

// A program folder with an "ocr" folder whose engine is a shell script the test writes.
class OcrEngineTest : public ::testing::Test {
 protected:
  OcrEngineTest() {
    char tmpl[] = "/tmp/vuvo-ocr-XXXXXX";
    dir = ::mkdtemp(tmpl);
    env.values["PATH"] = "";
  }
  ~OcrEngineTest() override { fs::remove_all(dir); }

  OcrEngine engine_with(const std::string& body) {
    write_script(dir / "ocr" / "tesseract", body);
    auto engine = locate_ocr_engine(dir / "Vantorelie", env);
    if (!engine) throw std::runtime_error("engine not found");
    return *engine;
  }

  fs::path dir;
  sys::MemoryEnv env;
};

TEST_F(OcrEngineTest, RunsTheBundledEngineWithItsDataAndThreadLimit) {
  auto engine = engine_with(R"(d=$(dirname "$0")
printf '%s\n' "$@" > "$d/args"
printf '%s|%s\n' "$OMP_THREAD_LIMIT" "$TESSDATA_PREFIX" > "$d/env"
echo noise >&2
cat > "$d/input.bin"
printf ')" + std::string(kTable) + "'");
  EXPECT_EQ(engine.program, dir / "ocr" / "tesseract");
  EXPECT_EQ(engine.tessdata, dir / "ocr" / "tessdata");

  const auto image = small_bmp();
  auto out = run_tesseract(image, engine, "rus+eng");
  EXPECT_EQ(out, "level\tpage_num\n5\t1\t1\t1\t1\t1\t10\t20\t30\t10\t96\tword\n");
  const std::string tessdata = (dir / "ocr" / "tessdata").string();
  EXPECT_EQ(slurp(dir / "ocr" / "args"),
            "stdin\nstdout\n--tessdata-dir\n" + tessdata + "\n-l\nrus+eng\n--psm\n11\n-c\ntessedit_create_tsv=1\n");
  EXPECT_EQ(slurp(dir / "ocr" / "env"), "2|" + tessdata + "\n");
  EXPECT_EQ(slurp(dir / "ocr" / "input.bin"), std::string(image.begin(), image.end()));
}

TEST_F(OcrEngineTest, FailingEnginesGiveNothing) {
  struct Case {
    std::string name;
    std::string script;
    std::size_t max_output = 4 * 1024 * 1024;
    bool ok = false;
  } cases[] = {
      {"exit 1 after printing a table", "cat >/dev/null; printf '" + std::string(kTable) + "'; exit 1"},
      {"killed by a signal", "cat >/dev/null; kill -9 $$"},
      {"output of exactly 4 MiB", "cat >/dev/null; head -c 4194304 /dev/zero", 4 * 1024 * 1024, true},
      {"output over 4 MiB", "cat >/dev/null; head -c 4194305 /dev/zero"},
      {"output over a small limit", "cat >/dev/null; head -c 1001 /dev/zero", 1000},
  };
  for (const auto& c : cases) {
    auto engine = engine_with(c.script);
    sys::RunLimits limits;
    limits.max_output = c.max_output;
    auto out = run_tesseract(small_bmp(), engine, "rus+eng", sys::real_clock(), limits);
    EXPECT_EQ(out.has_value(), c.ok) << c.name;
  }
}

TEST_F(OcrEngineTest, TimeLimits) {
  // A hanging engine is killed after 5 s of (virtual) polling, every 20 ms.
  {
    auto engine = engine_with("sleep 30");
    sys::VirtualClock clock;
    const auto real_start = std::chrono::steady_clock::now();
    EXPECT_FALSE(run_tesseract(small_bmp(), engine, "rus+eng", clock));
    EXPECT_GE(clock.elapsed(), 5s);
    EXPECT_LE(clock.elapsed(), 5s + 20ms);
    EXPECT_LT(std::chrono::steady_clock::now() - real_start, 3s);
  }
  // Real time with injected limits: a slow engine inside its limit, and one beyond it.
  auto slow = engine_with("sleep 0.3; cat >/dev/null; printf '" + std::string(kTable) + "'");
  sys::RunLimits generous;
  generous.time_limit = 5s;
  EXPECT_TRUE(run_tesseract(small_bmp(), slow, "rus+eng", sys::real_clock(), generous));

  auto slower = engine_with("sleep 3; printf '" + std::string(kTable) + "'");
  sys::RunLimits tight;
  tight.time_limit = 200ms;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(run_tesseract(small_bmp(), slower, "rus+eng", sys::real_clock(), tight));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(OcrEngineTest, OnlyCheckedBitmapsReachTheEngine) {
  auto engine = engine_with(R"(touch "$(dirname "$0")/started"; cat >/dev/null; printf x)");
  auto bad = small_bmp();
  bad[28] = 24;  // 24 bits per pixel
  EXPECT_FALSE(run_tesseract(bad, engine, "rus+eng"));
  EXPECT_FALSE(run_tesseract(std::vector<std::uint8_t>{'B', 'M'}, engine, "rus+eng"));
  EXPECT_FALSE(fs::exists(dir / "ocr" / "started"));
  EXPECT_TRUE(run_tesseract(small_bmp(), engine, "rus+eng"));
}

TEST_F(OcrEngineTest, LocatesTheBundledEngineElseTheSystemOne) {
  fs::create_directories(dir / "ocr" / "tesseract");  // a folder, not the engine
  write_script(dir / "bin" / "tesseract", "exit 0");
  write_script(dir / "noexec" / "tesseract", "exit 0", false);

  env.values["PATH"] = "bin:" + (dir / "noexec").string() + "::" + (dir / "bin").string();
  auto system = locate_ocr_engine(dir / "Vantorelie", env);
  ASSERT_TRUE(system);
  EXPECT_EQ(system->program, dir / "bin" / "tesseract");
  EXPECT_FALSE(system->tessdata);

  // Relative PATH entries are never searched, even when they would hold an engine.
  const auto cwd = fs::current_path();
  fs::current_path(dir);
  env.values["PATH"] = "bin";
  EXPECT_FALSE(locate_ocr_engine(dir / "Vantorelie", env));
  fs::current_path(cwd);

  env.values.erase("PATH");
  EXPECT_FALSE(locate_ocr_engine(std::nullopt, env));
  fs::remove(dir / "ocr" / "tesseract");
  write_script(dir / "ocr" / "tesseract", "exit 0");
  EXPECT_TRUE(locate_ocr_engine(dir / "Vantorelie", env));
}

TEST(UpscaleForOcr, DoublesLowDpiTopDownBitmaps) {
  ScreenCapture c;
  c.width = 2;
  c.height = 1;
  c.pixels = {1, 2, 3, 4, 5, 6, 7, 8};
  const auto bmp = encode_bmp(c);
  for (std::uint32_t dpi : {71u, 144u, 192u}) {
    auto same = upscale_for_ocr(bmp, dpi);
    EXPECT_EQ(same.scale, 1.0) << dpi;
    EXPECT_EQ(same.bmp, bmp) << dpi;
  }
  for (std::uint32_t dpi : {72u, 96u, 143u}) EXPECT_EQ(upscale_for_ocr(bmp, dpi).scale, 2.0) << dpi;

  auto doubled = upscale_for_ocr(bmp, 96);
  auto info = check_bmp32(doubled.bmp);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 4);
  EXPECT_EQ(info->height, -2);
  const std::vector<std::uint8_t> row = {1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8, 5, 6, 7, 8};
  std::vector<std::uint8_t> pixels(doubled.bmp.begin() + 54, doubled.bmp.end());
  std::vector<std::uint8_t> expected = row;
  expected.insert(expected.end(), row.begin(), row.end());
  EXPECT_EQ(pixels, expected);

  // Bottom-up rows and images over 4,000,000 pixels stay as they are.
  auto bottom_up = bmp;
  bottom_up[22] = 1;
  bottom_up[23] = bottom_up[24] = bottom_up[25] = 0;
  EXPECT_EQ(upscale_for_ocr(bottom_up, 96).scale, 1.0);
  ScreenCapture big;
  big.width = 4001;
  big.height = 1000;
  big.pixels.assign(std::size_t{4001} * 1000 * 4, 0);
  EXPECT_EQ(upscale_for_ocr(encode_bmp(big), 96).scale, 1.0);
}

TEST(OcrCaptureSize, AboveTheComposerWithinLimits) {
  struct Case {
    std::string name;
    std::int32_t width, height;
    std::optional<ScreenRectF> composer;
    std::optional<std::int32_t> rows;
  } cases[] = {
      {"no composer: whole client", 800, 600, std::nullopt, 600},
      {"composer inside", 800, 600, ScreenRectF{120, 700.7, 500, 40}, 500},
      {"composer at the very top", 800, 600, ScreenRectF{120, 200, 500, 40}, std::nullopt},
      {"composer beside the client", 800, 600, ScreenRectF{900, 500, 100, 40}, 600},
      {"composer only touching the bottom", 800, 600, ScreenRectF{120, 800, 500, 40}, 600},
      {"composer with no height", 800, 600, ScreenRectF{120, 500, 500, 0}, 600},
      {"composer not finite", 800, 600, ScreenRectF{120, NAN, 500, 40}, 600},
      {"exactly 128 MiB", 4096, 8192, std::nullopt, 8192},
      {"over 128 MiB", 4096, 8193, std::nullopt, std::nullopt},
      {"no width", 0, 600, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto size = ocr_capture_size(100, 200, c.width, c.height, c.composer);
    EXPECT_EQ(size ? std::optional(size->height) : std::nullopt, c.rows) << c.name;
  }
}

TEST(ApplyOcrOutput, KeepsTheNewestTwelveAndSetsTheMode) {
  const char* root = std::getenv("VUVO_SOURCE_DIR");
  const std::string tsv = slurp(fs::path(root ? root : ".") / "win" / "testdata" / "chat_long_x2.tsv");
  ASSERT_FALSE(tsv.empty());
  // Twenty messages in a 900 x 1400 strip above a composer; every third one is the user's.
  ScreenTranscript t;
  apply_ocr_output(t, tsv, 0, 0, 2, {0, 0, 900, 1460}, ScreenRectF{10, 1400, 880, 40});
  EXPECT_EQ(t.mode, "ocr");
  ASSERT_EQ(t.messages.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    const int n = static_cast<int>(i) + 9;
    const std::string text = std::string(n % 2 ? "Message number " : "Сообщение номер ") + std::to_string(n);
    EXPECT_EQ(t.messages[i].text, text);
    EXPECT_EQ(t.messages[i].role, n % 3 == 0 ? ChatRole::Me : ChatRole::Them) << text;
  }
  EXPECT_EQ(t.context, "Message number 19\nСообщение номер 20");

  ScreenTranscript empty;
  apply_ocr_output(empty, "level\tpage_num\n", 0, 0, 2, {0, 0, 900, 1460}, std::nullopt);
  EXPECT_EQ(empty.mode, "ocr_no_messages");
  EXPECT_FALSE(empty.context);
}

TEST(RealEngine, ReadsARenderedChatStrip) {
  auto engine = locate_ocr_engine(std::nullopt, sys::process_env());
  if (!engine) GTEST_SKIP() << "no tesseract on PATH";
  auto painter = testing::ChatPainter::open();
  ASSERT_TRUE(painter) << "font missing: " << testing::kChatFont;

  testing::ChatLayout layout;  // 900 x 300
  layout.top = 50;
  layout.captions = {{20, 12, "Иван Смирнов"}};
  auto capture = painter->paint(
      {
          {{"Привет! Когда встречаемся?"}, false},
          {{"Sure, at six near the office"}, true},
          {{"Отлично, до встречи"}, false},
      },
      layout);
  // The strip lies at (40, 60) on the screen, in a 96 DPI window whose composer starts below it.
  auto prepared = upscale_for_ocr(encode_bmp(capture), 96);
  ASSERT_EQ(prepared.scale, 2.0);
  // The program gives the engine 5 s; a loaded test machine may need far longer for the same
  // correct reading, and this test checks the reading, not the engine's speed.
  const sys::RunLimits generous{.time_limit = std::chrono::minutes(5)};
  auto tsv = run_tesseract(prepared.bmp, *engine, "rus+eng", sys::real_clock(), generous);
  ASSERT_TRUE(tsv) << "the engine failed";

  // Word positions come back in screen pixels: the header was drawn 20 px in and 12 px down.
  auto lines = parse_ocr_tsv(*tsv, 40, 60, prepared.scale);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().text, "Иван Смирнов");
  EXPECT_NEAR(lines.front().x, 40 + 20, 4);
  EXPECT_NEAR(lines.front().y, 60 + 12, 6);

  ScreenTranscript t;
  apply_ocr_output(t, *tsv, 40, 60, prepared.scale, {40, 60, 900, 360}, ScreenRectF{50, 360, 880, 40});
  std::vector<ChatMessage> expected = {
      {ChatRole::Them, "Привет! Когда встречаемся?"},
      {ChatRole::Me, "Sure, at six near the office"},
      {ChatRole::Them, "Отлично, до встречи"},
  };
  EXPECT_EQ(t.messages, expected);
  EXPECT_EQ(t.context, "Отлично, до встречи");
  EXPECT_EQ(t.mode, "ocr");
}

// The foreground chat window on the simulated screen, read with an engine the test writes: a
// script that keeps the image it was given and prints `table`.
class OcrFocusedWindowTest : public testing::SimDesktopTest {
 protected:
  OcrFocusedWindowTest() {
    char tmpl[] = "/tmp/vuvo-ocrwin-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~OcrFocusedWindowTest() override { fs::remove_all(dir); }

  OcrEngine engine(const std::string& table, int exit_code = 0) {
    std::ofstream(dir / "table.tsv", std::ios::binary) << table;
    write_script(dir / "tesseract", "d=$(dirname \"$0\"); cat > \"$d/input.bmp\"; cat \"$d/table.tsv\"; exit " +
                                        std::to_string(exit_code));
    return {dir / "tesseract", std::nullopt};
  }
  bool engine_ran() { return fs::exists(dir / "input.bmp"); }

  // A chat window filling kWindowRect, its composer (focused, holding a draft) at `composer`.
  desktop::WindowHandle show_chat(desktop::Rect composer = kFieldRect) {
    sim::ElementSpec field = sim::message_composer("composer", composer, "черновик");
    field.focused = true;
    const desktop::WindowHandle window = show_app({field});
    sim::WindowLook look;
    look.fill = 0xF0F0F0;
    look.boxes = {{{0, 0, 1, 1}, 0x123456}};  // marks the client area's first pixel
    sim.set_window_look(window, look);
    return window;
  }

  ScreenTranscript read(const std::optional<OcrEngine>& with) { return ocr_focused_window(cloud, with); }

  fs::path dir;
  std::atomic<bool> cloud{true};
};

// Two lines above the composer, in pixels of the doubled image of the client area at (100, 100).
const char* kTwoLines =
    "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n"
    "5\t1\t1\t1\t1\t1\t1200\t400\t200\t48\t93\tКак\n"
    "5\t1\t1\t1\t1\t2\t1420\t400\t200\t48\t93\tдела?\n"
    "5\t1\t2\t1\t1\t1\t320\t600\t200\t48\t95\tПривет,\n"
    "5\t1\t2\t1\t1\t2\t540\t600\t200\t48\t95\tдруг\n";

TEST_F(OcrFocusedWindowTest, StatusCodes) {
  const std::string header = "level\tpage_num\n";
  struct Case {
    const char* mode;
    std::function<void()> setup;
    bool engine = true;
    int exit_code = 0;
    std::string table = kTwoLines;
    bool engine_runs = false;
    bool screenshot = false;
  } cases[] = {
      {"none", [&] { show_app({}, sim.own_pid()); }},
      {"none", [&] {
         sim::ElementSpec pin = focused_edit("", "Пароль");
         pin.password = true;
         show_app({pin});
       }},
      {"ocr_unavailable", [&] { show_chat(); }, false},
      {"ocr_uia_failed", [&] { show_chat(); sim.set_automation_available(false); }},
      {"ocr_dpi_failed", [&] { show_chat(); sim.refuse_dpi_awareness(true); }},
      {"ocr_bounds_failed", [&] {
         auto w = show_chat();
         sim.before_next("client_rect", [&, w] { sim.close_window(w); });
       }},
      {"ocr_origin_failed", [&] {
         auto w = show_chat();
         sim.before_next("client_to_screen", [&, w] { sim.close_window(w); });
       }},
      {"ocr_size_failed", [&] { show_chat({200, 100, 1000, 140}); }},  // composer at the very top
      {"ocr_screen_dc_failed", [&] { show_chat(); sim.fail_screen_call("get_screen_dc"); }},
      {"ocr_memory_dc_failed", [&] { show_chat(); sim.fail_screen_call("create_compatible_dc"); }},
      {"ocr_bitmap_failed", [&] { show_chat(); sim.fail_screen_call("create_dib_section"); }},
      {"ocr_pixel_copy_failed", [&] { show_chat(); sim.fail_screen_call("bit_blt"); }},
      {"ocr_pixel_copy_failed", [&] { show_chat(); sim.fail_screen_call("gdi_flush"); }},
      {"ocr_pixel_copy_failed", [&] { show_chat(); sim.fail_screen_call("dib_pixels"); }},
      {"ocr_focus_changed", [&] {  // during the copy
         show_chat();
         const auto other = sim.open_window({.pid = sim.start_process({.image_path = "C:\\Apps\\Other.exe"})});
         sim.before_next("gdi_flush", [&, other] { sim.activate(other); });
       }},
      {"ocr_focus_changed", [&] {  // while the engine runs
         show_chat();
         const auto other = sim.open_window({.pid = sim.start_process({.image_path = "C:\\Apps\\Other.exe"})});
         sim.before_next("dpi_for_window", [&, other] { sim.activate(other); });
       }, true, 0, kTwoLines, true},
      {"ocr_engine_failed", [&] { show_chat(); }, true, 1, kTwoLines, true, true},
      {"ocr_no_messages", [&] { show_chat(); }, true, 0, header, true, true},
      {"ocr", [&] { show_chat(); }, true, 0, kTwoLines, true, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.mode);
    fs::remove(dir / "input.bmp");
    sim.set_automation_available(true);
    sim.refuse_dpi_awareness(false);
    c.setup();
    auto t = read(c.engine ? std::optional(engine(c.table, c.exit_code)) : std::nullopt);
    EXPECT_EQ(t.mode, c.mode);
    EXPECT_FALSE(t.app.empty());
    EXPECT_EQ(engine_ran(), c.engine_runs);
    EXPECT_EQ(t.screenshot.has_value(), c.screenshot);
    EXPECT_EQ(t.messages.empty(), t.mode != "ocr");
    EXPECT_EQ(sim.gdi_objects_open(), 0u);
    EXPECT_EQ(sim.thread_dpi_awareness(), desktop::DpiAwareness::Unaware);
    EXPECT_TRUE(ocr_capture_lock.try_lock());
    ocr_capture_lock.unlock();
  }
}

TEST_F(OcrFocusedWindowTest, ReadsAboveTheComposerInPhysicalPixels) {
  sim.clear_monitors();
  sim.add_monitor({0, 0, 2880, 1620}, 144);  // 150 %: the image is not doubled
  for (std::uint32_t dpi : {144u, 96u}) {
    SCOPED_TRACE(dpi);
    if (dpi == 96) {
      sim.clear_monitors();
      sim.add_monitor({0, 0, 1920, 1080}, 96);
    }
    show_chat();
    const double scale = dpi == 96 ? 2 : 1;
    std::string table = kTwoLines;
    if (scale == 1) {  // the same lines in pixels of the undoubled image
      table = "level\n"
              "5\t1\t1\t1\t1\t1\t600\t200\t100\t24\t93\tКак\n5\t1\t1\t1\t1\t2\t710\t200\t100\t24\t93\tдела?\n"
              "5\t1\t2\t1\t1\t1\t160\t300\t100\t24\t95\tПривет,\n5\t1\t2\t1\t1\t2\t270\t300\t100\t24\t95\tдруг\n";
    }
    auto t = read(engine(table));
    ASSERT_EQ(t.mode, "ocr");
    EXPECT_EQ(t.draft, "черновик");
    EXPECT_EQ(t.messages, (std::vector<ChatMessage>{{ChatRole::Me, "Как дела?"}, {ChatRole::Them, "Привет, друг"}}));
    EXPECT_EQ(t.context, "Привет, друг");

    // The copy is the client area above the composer; the screenshot keeps the whole client size.
    ASSERT_TRUE(t.screenshot);
    const CapturedBitmap& shot = *t.screenshot;
    EXPECT_EQ(check_bmp32(shot.bmp)->height, -700);
    EXPECT_EQ(shot.bmp[54 + 0], 0x56);  // the marked first pixel, blue first
    EXPECT_EQ(shot.bmp[54 + 2], 0x12);
    EXPECT_EQ((std::vector<double>{shot.origin_x, shot.origin_y, shot.width, shot.height, shot.field_x, shot.field_y,
                                   shot.field_width, shot.field_height}),
              (std::vector<double>{100, 100, 1000, 800, 200, 800, 800, 50}));
    const std::string input = slurp(dir / "input.bmp");
    auto given = check_bmp32(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
    ASSERT_TRUE(given);
    EXPECT_EQ(given->width, 1000 * scale);
    EXPECT_EQ(given->height, -700 * scale);
  }
  cloud = false;
  show_chat();
  auto t = read(engine(kTwoLines));
  EXPECT_EQ(t.mode, "ocr");
  EXPECT_FALSE(t.screenshot);
}

TEST_F(OcrFocusedWindowTest, RealEngineReadsTheSimulatedScreen) {
  auto real = locate_ocr_engine(std::nullopt, sys::process_env());
  if (!real) GTEST_SKIP() << "no tesseract on PATH";
  auto painter = testing::ChatPainter::open();
  ASSERT_TRUE(painter);
  testing::ChatLayout layout;
  layout.width = 1000;
  layout.height = 700;
  layout.top = 200;
  const ScreenCapture chat = painter->paint({{{"Привет! Когда встречаемся?"}, false}, {{"Sure, at six"}, true}}, layout);
  const desktop::WindowHandle window = show_chat({110, 800, 1090, 850});  // as wide as the bubbles
  sim::WindowLook look;
  look.painter = [chat](std::int32_t x, std::int32_t y) -> sim::Color {
    if (x >= chat.width || y >= chat.height) return 0xFFFFFF;
    const std::uint8_t* p = &chat.pixels[static_cast<std::size_t>((y * chat.width + x) * 4)];
    return sim::Color{p[2]} << 16 | sim::Color{p[1]} << 8 | p[0];
  };
  sim.set_window_look(window, look);
  // The reading is checked, not the engine's speed on a loaded machine.
  testing::ScopedOcrTimeLimit generous(std::chrono::minutes(5));
  auto t = ocr_focused_window(cloud, real);
  ASSERT_EQ(t.mode, "ocr");
  EXPECT_EQ(t.messages, (std::vector<ChatMessage>{{ChatRole::Them, "Привет! Когда встречаемся?"},
                                                  {ChatRole::Me, "Sure, at six"}}));
}

}  // namespace
}  // namespace win
