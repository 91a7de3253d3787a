/*
 * Tests the word-table parser, the caret search, the judge and the engine run, first on hand-made
 * data and at the end with a real engine. A small painted picture supplies both pixels and
 * matching words, and the table-driven cases change one aspect of a fresh copy, so each verdict
 * can be traced to that change. The engine tests replace the program with a shell script that
 * prints a prepared table. The sender of results is shared by the process, so a test that sets it
 * must clear it before the channel it captures is gone.
 */
#include "win/composer_analysis.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>

#include "platform/sys/channel.h"
#include "win/chat_image_testing.h"

namespace win {
namespace {

namespace fs = std::filesystem;
using enum ComposerVerdict;

// Must stay equal to the words of Picture joined by single spaces, or the default picture is
// judged Different.
constexpr const char* kPlaceholder = "Ask Codex to do anything";

// A composer picture: a plain background with a dark block inside each word's box.
struct Picture {
  ScreenCapture capture;
  std::vector<OcrWord> words;

  // The words are ten pixels per letter with gaps of eight, so they start at 20, 58, 116, 144 and
  // 172, and the last ends before column 252. The space to its right is free for stray marks.
  Picture(int width = 300, int height = 40) {
    capture.width = width;
    capture.height = height;
    // Filling with 255 makes each pixel white and opaque at once.
    capture.pixels.assign(static_cast<std::size_t>(width * height * 4), 255);
    int x = 20;
    for (const char* text : {"Ask", "Codex", "to", "do", "anything"}) {
      const int w = 10 * static_cast<int>(std::string_view(text).size());
      words.push_back({text, x, 12, w, 16, 0.95f});
      // The block stays inside the box by one column at each side and two rows above and below, so
      // all its ink falls into the area excluded for the word.
      fill(x + 1, 14, w - 2, 12, 0x202020);
      x += w + 8;
    }
  }
  // There is no clipping, so the rectangle must lie inside the capture. The colour is written as
  // 0xRRGGBB and stored with blue first.
  void fill(int x, int y, int w, int h, std::uint32_t rgb, std::uint8_t alpha = 255) {
    for (int row = y; row < y + h; ++row) {
      for (int col = x; col < x + w; ++col) {
        std::uint8_t* p = &capture.pixels[static_cast<std::size_t>((row * capture.width + col) * 4)];
        p[0] = rgb & 0xFF;
        p[1] = (rgb >> 8) & 0xFF;
        p[2] = (rgb >> 16) & 0xFF;
        p[3] = alpha;
      }
    }
  }
  ComposerVerdict judge(std::string_view placeholder = kPlaceholder) const {
    return analyze_composer_capture(placeholder, capture, words);
  }
  // The engine's table of these words.
  std::string tsv() const {
    std::string out = "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n";
    // A page row precedes the words, as an entry the parser has to skip: its level is 1 and its
    // text is empty.
    out += "1\t1\t0\t0\t0\t0\t0\t0\t300\t40\t-1\t\n";
    for (const auto& w : words) {
      out += "5\t1\t1\t1\t1\t1\t" + std::to_string(w.left) + "\t" + std::to_string(w.top) + "\t" +
             std::to_string(w.width) + "\t" + std::to_string(w.height) + "\t" +
             std::to_string(w.confidence * 100) + "\t" + w.text + "\n";
    }
    return out;
  }
};

TEST(ParseOcrWords, StrictTable) {
  const std::string header = "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n";
  // The rows show what is accepted or skipped: a plus sign, a negative top, a carriage return that
  // is removed and a leading space that is kept. The blank word and the level 4 row are dropped,
  // the latter despite letters in its number fields, which leaves two words.
  auto words = parse_ocr_words(header +
                               "1\t1\t0\t0\t0\t0\t0\t0\t300\t40\t-1\t\n"
                               "5\t1\t1\t1\t1\t1\t+20\t-3\t30\t16\t96.5\t Ask\r\n"
                               "5\t1\t1\t1\t1\t2\t60\t12\t50\t16\t91\t  \n"
                               "4\t1\t1\t1\t1\t0\tx\ty\tz\tw\tq\tline\n"
                               "5\t1\t1\t1\t1\t3\t118\t12\t20\t16\t88\tto\n");
  ASSERT_TRUE(words);
  ASSERT_EQ(words->size(), 2u);
  EXPECT_EQ((*words)[0], (OcrWord{" Ask", 20, -3, 30, 16, 0.965f}));
  EXPECT_EQ((*words)[1].text, "to");
  // A table without data rows is a success with no words, not a failure.
  EXPECT_TRUE(parse_ocr_words(header));
  EXPECT_TRUE(parse_ocr_words(""));

  // Each text has one defect and follows a valid header, so that defect alone must fail the table.
  // In the first, both word rows are good and just the empty line between them is wrong.
  for (const char* bad : {
           "5\t1\t1\t1\t1\t1\t20\t12\t30\t16\t96\tAsk\n\n5\t1\t1\t1\t1\t3\t118\t12\t20\t16\t88\tto\n",  // empty line
           "5\t1\t1\t1\t1\t1\t20\t12\t30\t16\t96\n",               // 11 fields
           "5\t1\t1\t1\t1\t1\t20\t12\t30\t16\t96\tAsk\textra\n",   // 13 fields
           "5\t1\t1\t1\t1\t1\t20\t12\t30\t16\tninety\tAsk\n",      // confidence
           "5\t1\t1\t1\t1\t1\t20.5\t12\t30\t16\t96\tAsk\n",        // a fraction
           "5\t1\t1\t1\t1\t1\t20\t12\t4294967296\t16\t96\tAsk\n",  // over 32 bits
           "5\t1\t1\t1\t1\t1\t+-20\t12\t30\t16\t96\tAsk\n",
       }) {
    EXPECT_FALSE(parse_ocr_words(header + bad)) << bad;
  }
}

TEST(AnalyzeComposerCapture, TheJudgesStepsInOrder) {
  struct Case {
    const char* what;
    std::function<void(Picture&)> change;
    ComposerVerdict verdict;
    // The default stands last so that most cases can leave it out.
    const char* placeholder = kPlaceholder;
  } cases[] = {
      {"the placeholder on a plain background", [](Picture&) {}, PlaceholderOnly},
      {"the placeholder as the snapshot saw it, spaced differently", [](Picture&) {}, PlaceholderOnly,
       "Ask  Codex to do\nanything\n"},
      {"a larger font", [](Picture& p) {
         // The wider and higher picture leaves room for boxes of 30 rows, 12 to 41. The ink is
         // painted again to fill them, in rows 14 to 39.
         p = Picture(400, 60);
         for (auto& w : p.words) w.height = 30;
         for (const auto& w : p.words) p.fill(w.left + 1, w.top + 2, w.width - 2, 26, 0x202020);
       }, PlaceholderOnly},
      {"a field that showed no agent placeholder, whatever the picture",
       [](Picture& p) { p.words[0].text = "Hello"; }, Undecided, "Type a message"},
      {"a capture whose pixels do not match its size", [](Picture& p) { p.capture.pixels.pop_back(); }, Undecided},
      {"no words", [](Picture& p) { p.words.clear(); }, Undecided},
      {"only blank words", [](Picture& p) { p.words = {{" ", 20, 12, 30, 16, 0.9f}}; }, Undecided},
      {"one letter read wrong, even with a low confidence", [](Picture& p) {
         // Both changes are made together to show the order: the text mismatch is decided before
         // the low confidence is looked at.
         p.words[4].text = "anythinq";
         p.words[4].confidence = 0.2f;
       }, Different},
      {"a word of confidence 0.49", [](Picture& p) { p.words[1].confidence = 0.49f; }, Undecided},
      {"a confidence over 1", [](Picture& p) { p.words[1].confidence = 1.01f; }, Undecided},
      {"a confidence that is not a number", [](Picture& p) { p.words[1].confidence = NAN; }, Undecided},
      {"a word of no width", [](Picture& p) { p.words[2].width = 0; }, Undecided},
      {"a word reaching beyond the capture", [](Picture& p) { p.words[4].width = 1000; }, Undecided},
      {"a translucent background pixel", [](Picture& p) { p.fill(290, 2, 1, 1, 0xFFFFFF, 249); }, Undecided},
      {"a background of two colours", [](Picture& p) { p.fill(0, 30, 300, 10, 0xE0E0E0); }, Undecided},
      {"four stray pixels", [](Picture& p) { p.fill(280, 20, 4, 1, 0xC0C0C0); }, PlaceholderOnly},
      {"a grey suggestion after the placeholder that the engine missed",
       [](Picture& p) { p.fill(270, 16, 5, 1, 0xC0C0C0); }, Undecided},
      {"a word box without ink", [](Picture& p) { p.fill(p.words[3].left, 12, p.words[3].width, 16, 0xFFFFFF); },
       Undecided},
      {"a caret left of the first word", [](Picture& p) { p.fill(17, 9, 1, 20, 0x000000); }, PlaceholderOnly},
      {"a bar 4 pixels wide there", [](Picture& p) { p.fill(14, 9, 4, 20, 0x000000); }, Undecided},
  };
  // The two-colour case in numbers: the word boxes with their margins cover 210 × 18 = 3,780 of
  // 12,000 pixels, leaving 8,220. The grey band takes 3,000 of these, so white holds 5,220, about
  // 64 percent and short of 80. The bar 4 pixels wide is refused as a caret, and its 80 pixels
  // then count as marks.
  for (auto& c : cases) {
    Picture p;
    c.change(p);
    EXPECT_EQ(p.judge(c.placeholder), c.verdict) << c.what;
  }
}

TEST(FindTextCaret, AnUnbrokenThinBarJustLeftOfTheFirstWord) {
  struct Case {
    const char* what;
    std::function<void(Picture&)> change;
    std::optional<CaretRect> caret;
  } cases[] = {
      {"one pixel wide, 20 high", [](Picture& p) { p.fill(17, 9, 1, 20, 0); }, CaretRect{17, 9, 1, 20}},
      {"three pixels wide", [](Picture& p) { p.fill(15, 10, 3, 18, 0); }, CaretRect{15, 10, 3, 18}},
      {"nothing there", [](Picture&) {}, std::nullopt},
      {"four pixels wide", [](Picture& p) { p.fill(14, 9, 4, 20, 0); }, std::nullopt},
      {"broken in the middle", [](Picture& p) {
         // The two parts cover rows 9 to 16 and 19 to 28. Their common bounding box would pass as
         // a caret, so it is the unmarked rows 17 and 18 that must reject it.
         p.fill(17, 9, 1, 8, 0);
         p.fill(17, 19, 1, 10, 0);
       }, std::nullopt},
      {"starting too low", [](Picture& p) { p.fill(17, 16, 1, 14, 0); }, std::nullopt},
      {"ending too high", [](Picture& p) { p.fill(17, 9, 1, 9, 0); }, std::nullopt},
      {"a first word too far right", [](Picture& p) {
         p.fill(17, 9, 1, 20, 0);
         // Moves the boxes but not the pixels: the bar is still there, and the first word's left
         // edge is one past the limit of 48.
         for (auto& w : p.words) w.left += 29;  // the first at 49
       }, std::nullopt},
  };
  // The first word spans rows 12 to 27. A bar starting at row 16 is one row below the latest start
  // allowed, and one whose last row is 17 ends well above the earliest end, row 24.
  for (auto& c : cases) {
    Picture p;
    c.change(p);
    EXPECT_EQ(find_text_caret(p.capture, p.words), c.caret) << c.what;
  }
  // Without a first word there is no place to search, even in a valid capture.
  EXPECT_EQ(find_text_caret(Picture().capture, {}), std::nullopt);
}

// Gives each test its own temporary directory for the script and tables, and clears the result
// sender afterwards, so that neither files nor callbacks reach the next test.
class ComposerOcrTest : public ::testing::Test {
 protected:
  ComposerOcrTest() {
    // mkdtemp replaces the X characters in place, so the template must be a writable array and not
    // a string literal.
    char tmpl[] = "/tmp/vuvo-composer-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~ComposerOcrTest() override {
    fs::remove_all(dir);
    set_composer_result_sender({});
  }
  // Writes a script that stands in for the engine. It reads its input to the end before printing,
  // so a process feeding it is not cut off by a closed pipe. Each call overwrites the same script,
  // so an engine has to be used before the next one is made.
  OcrEngine engine_printing(const std::string& body) {
    const fs::path program = dir / "tesseract";
    // The temporary stream closes at the end of this statement. That matters, because a program
    // file still open for writing cannot be executed on Linux.
    std::ofstream(program, std::ios::binary) << "#!/bin/sh\ncat >/dev/null\n" << body << "\n";
    ::chmod(program.c_str(), 0755);
    return {program, std::nullopt};
  }
  fs::path dir;
};

TEST_F(ComposerOcrTest, RecognisesWithTheEngineAndPostsTheVerdict) {
  Picture p;
  const auto bmp = encode_bmp(p.capture);
  const std::string table = p.tsv();
  std::ofstream(dir / "table.tsv", std::ios::binary) << table;
  const std::string cat_table = "cat '" + (dir / "table.tsv").string() + "'";
  EXPECT_EQ(ocr_composer_capture(p.capture, bmp, kPlaceholder, engine_printing(cat_table)), PlaceholderOnly);
  // The table printed is complete and correct, so the failing exit status alone must make the
  // verdict Undecided.
  EXPECT_EQ(ocr_composer_capture(p.capture, bmp, kPlaceholder, engine_printing(cat_table + "; exit 1")), Undecided);
  // Two line breaks in the middle leave an empty row, which has one field instead of twelve,
  // wherever the cut falls.
  const std::string torn = table.substr(0, table.size() / 2) + "\n\n" + table.substr(table.size() / 2);
  std::ofstream(dir / "torn.tsv", std::ios::binary) << torn;
  EXPECT_EQ(ocr_composer_capture(p.capture, bmp, kPlaceholder, engine_printing("cat '" + (dir / "torn.tsv").string() + "'")),
            Undecided);
  EXPECT_EQ(ocr_composer_capture(p.capture, bmp, kPlaceholder, std::nullopt), Undecided);

  // The thread body posts the request back with its verdict; without a capture it is Undecided.
  sys::Channel<ComposerResultMessage> channel(4);
  // The sender holds a reference to the local channel, which is why it is reset further down
  // before the channel is destroyed.
  set_composer_result_sender([&](ComposerResultMessage m) { channel.try_send(std::move(m)); });
  ComposerRequest request;
  request.request_id = 9;
  run_composer_ocr({kPlaceholder, request, std::nullopt});
  // Nothing waits here: the body ran on this thread, so its message must already be in the
  // channel.
  auto posted = channel.try_recv();
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->request, request);
  EXPECT_EQ(posted->verdict, Undecided);
  set_composer_result_sender({});
  run_composer_ocr({kPlaceholder, request, std::nullopt});  // no runtime: dropped
  EXPECT_FALSE(channel.try_recv());
}

TEST_F(ComposerOcrTest, RealEngineReadsAPaintedPlaceholder) {
  // The search covers PATH from the process environment. A machine without the engine skips the
  // test instead of failing it.
  auto engine = locate_ocr_engine(std::nullopt, sys::process_env());
  if (!engine) GTEST_SKIP() << "no tesseract on PATH";
  // The real engine on a loaded machine may take longer than the program's own limit.
  testing::ScopedOcrTimeLimit generous(std::chrono::minutes(5));
  auto painter = testing::ChatPainter::open();
  ASSERT_TRUE(painter);
  testing::ChatLayout layout;
  layout.width = 600;
  layout.height = 44;
  layout.font_px = 20;
  layout.captions = {{24, 10, kPlaceholder}};
  ScreenCapture field = painter->paint({}, layout);
  // Unlike the scripted runs, this one passes the bitmap made by encode_ocr_bmp, so the boxes the
  // engine finds in it must also fit the pixels of field.
  EXPECT_EQ(ocr_composer_capture(field, encode_ocr_bmp(field), kPlaceholder, engine), PlaceholderOnly);
  // The new caption shares its first three words with the placeholder, so a verdict of Different
  // shows that the whole text is compared and not just its beginning.
  layout.captions = {{24, 10, "Ask Codex to fix the tests"}};
  field = painter->paint({}, layout);
  EXPECT_EQ(ocr_composer_capture(field, encode_ocr_bmp(field), kPlaceholder, engine), Different);
}

}  // namespace
}  // namespace win
