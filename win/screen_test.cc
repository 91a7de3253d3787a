#include "win/screen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace win {
namespace {

constexpr auto kMe = ChatRole::Me;
constexpr auto kThem = ChatRole::Them;

std::string fixture(const std::string& name) {
  const char* root = std::getenv("VUVO_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/win/testdata/" + name, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::string row(const std::string& key_tail, double left, double top, double width, double height, const std::string& conf,
                const std::string& word, const std::string& level = "5") {
  std::ostringstream s;
  s << level << "\t1\t" << key_tail << "\t1\t" << left << "\t" << top << "\t" << width << "\t" << height << "\t" << conf
    << "\t" << word;
  return s.str();
}

const std::string kHeader = "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext";

TEST(ParseOcrTsv, SkipsUnusableRows) {
  const std::string good = row("1\t1\t1", 10, 20, 30, 10, "96", "ok");
  struct Case {
    std::string name;
    std::string row;
  } skipped[] = {
      {"11 fields", "5\t1\t1\t1\t1\t1\t10\t20\t30\t10\t96"},
      {"13 fields", good + "\textra"},
      {"line level", row("1\t1\t1", 10, 20, 30, 10, "96", "ok", "4")},
      {"confidence 19.99", row("1\t1\t1", 10, 20, 30, 10, "19.99", "low")},
      {"confidence -1", row("1\t1\t1", 10, 20, 30, 10, "-1", "low")},
      {"zero width", row("1\t1\t1", 10, 20, 0, 10, "96", "thin")},
      {"blank word", row("1\t1\t1", 10, 20, 30, 10, "96", "   ")},
      {"nan", row("1\t1\t1", 10, 20, 30, 10, "nan", "odd")},
      {"inf width", "5\t1\t1\t1\t1\t1\t10\t20\tinf\t10\t96\todd"},
      {"text in number", "5\t1\t1\t1\t1\t1\t10px\t20\t30\t10\t96\todd"},
  };
  for (const auto& c : skipped) {
    EXPECT_TRUE(parse_ocr_tsv(kHeader + "\n" + c.row + "\n", 0, 0, 1).empty()) << c.name;
  }
  ASSERT_EQ(parse_ocr_tsv(kHeader + "\n" + row("1\t1\t1", 10, 20, 30, 10, "20", " ok ") + "\r\n", 0, 0, 1).size(), 1u);
  // The first line is the header whatever it holds.
  EXPECT_TRUE(parse_ocr_tsv(good, 0, 0, 1).empty());
  for (double scale : {0.0, -1.0, std::nan("")}) {
    EXPECT_TRUE(parse_ocr_tsv(kHeader + "\n" + good, 0, 0, scale).empty()) << scale;
  }
}

TEST(ParseOcrTsv, JoinsConsecutiveWordsOfALineAndMapsToScreen) {
  const std::string tsv = kHeader + "\n" + row("1\t1\t1", 20, 40, 30, 10, "90", "Привет,") + "\n" +
                          row("1\t1\t1", 60, 36, 40, 20, "90", "мир") + "\n" +
                          row("1\t1\t2", 20, 80, 30, 10, "90", "next") + "\n" +
                          row("1\t1\t1", 20, 120, 30, 10, "90", "back");
  auto lines = parse_ocr_tsv(tsv, 100, 200, 2);
  ASSERT_EQ(lines.size(), 3u);  // a key that comes back starts a new line
  EXPECT_EQ(lines[0].text, "Привет, мир");
  EXPECT_DOUBLE_EQ(lines[0].x, 110);
  EXPECT_DOUBLE_EQ(lines[0].y, 218);
  EXPECT_DOUBLE_EQ(lines[0].width, 40);  // 20..100 image px
  EXPECT_DOUBLE_EQ(lines[0].height, 10);  // 36..56 image px
  EXPECT_EQ(lines[1].text, "next");
  EXPECT_EQ(lines[2].text, "back");
}

// A 900 x 360 chat strip drawn at screen position (100, 200), doubled before recognition, above a
// composer at y = 560: a window header, two bubbles of the other side, the user's bubble with a
// time and a "read" mark below it, a two-line bubble and a last short one.
struct StripScene {
  ScreenRectF client{100, 200, 900, 420};
  ScreenRectF composer{110, 560, 880, 40};
  std::vector<OcrLine> lines = parse_ocr_tsv(fixture("chat_strip_x2.tsv"), 100, 200, 2);
};

TEST(GroupOcrLines, EngineOutputOfAChatStrip) {
  StripScene scene;
  ASSERT_FALSE(scene.lines.empty()) << "fixture missing";
  auto messages = group_ocr_lines(scene.lines, scene.client, scene.composer);
  // The header is above the top cut, the time is stripped, "Прочитано" is a status label, and a
  // word the engine was unsure of (confidence 0) is gone.
  std::vector<ChatMessage> expected = {
      {kThem, "Привет! Как дела с"},
      {kMe, "Почти готов, пришлю вечером"},
      {kThem, "Great, thanks. Can you add the\nnumbers for March too?"},
      {kThem, "Жду, спасибо"},
  };
  EXPECT_EQ(messages, expected);
  EXPECT_EQ(last_incoming_text(messages), "Great, thanks. Can you add the\nnumbers for March too?\nЖду, спасибо");

  // Without a composer only the right 70 % of the window is read.
  auto right_only = group_ocr_lines(scene.lines, scene.client, std::nullopt);
  EXPECT_EQ(right_only, (std::vector<ChatMessage>{{kMe, "Почти готов, пришлю вечером"}}));
}

TEST(GroupOcrLines, SideByGapsAndBubbleJoining) {
  // Without a composer the region is x 300..1000 of this window.
  const ScreenRectF window{0, 0, 1000, 1000};
  struct Case {
    double x;
    ChatRole role;
  } sides[] = {{400, kThem}, {401, kMe}, {399, kThem}};  // a 500 wide bubble; 400 is equidistant
  for (auto c : sides) {
    auto m = group_ocr_lines({{"text", c.x, 300, 500, 20}}, window, std::nullopt);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].role, c.role) << c.x;
  }

  auto joined = group_ocr_lines(
      {
          {"third", 320, 360, 100, 20},   // sorted by y: comes third
          {"first", 320, 300, 200, 20},
          {"second", 400, 321, 120, 20},  // right edges within 24 px
          {"apart", 600, 385, 100, 20},   // close below, but neither edge aligned
          {"far", 600, 500, 100, 20},     // aligned, but too far below
      },
      window, std::nullopt);
  std::vector<std::string> texts;
  for (const auto& m : joined) texts.push_back(m.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"first\nsecond\nthird", "apart", "far"}));
}

TEST(Classifiers, StatusAndTimeLabels) {
  for (const char* yes : {"12:30", "9:41 PM", "12:30 AM", ":", "Sent at 12:30", "Получено в 10:01", "Прочитано", "Вы",
                          "Edited at 9:00", "Реакции: 2"}) {
    EXPECT_TRUE(is_status_label(yes)) << yes;
  }
  for (const char* no : {"123:45", "12.30", "Привет", "12:30 pm", "Seen by Anna"}) {
    EXPECT_FALSE(is_status_label(no)) << no;
  }
  EXPECT_TRUE(has_time_label("Привет\n  Received at 10:02 "));
  EXPECT_FALSE(has_time_label("Received 10:02"));

  struct Strip {
    const char* in;
    const char* out;
  } strips[] = {
      {"Привет 12:30 ✓✓", "Привет"},
      {"Call at 5 PM", "Call at 5 PM"},
      {"See you 9:41 PM ✔", "See you"},
      {"Ok 12:305", "Ok 12:305"},
      {"Ok 1:30", "Ok"},
      {"12:30", "12:30"},
      {"Текст   \t", "Текст"},
  };
  for (auto s : strips) EXPECT_EQ(strip_trailing_time(s.in), s.out) << s.in;

  EXPECT_TRUE(is_composer_placeholder("Написать сообщение..."));
  EXPECT_TRUE(is_composer_placeholder("Write a message…"));
  EXPECT_FALSE(is_composer_placeholder("Write a message"));
  EXPECT_TRUE(is_reply_header("В ответ на сообщение"));
  EXPECT_FALSE(is_reply_header("Replying to Anna"));
}

TEST(Classifiers, MessageSide) {
  const CaptureRegion region{100, 0, 1000, 800, 0, 800};  // "me" right of x = 680
  EXPECT_EQ(message_side("text", 680, region), kThem);
  EXPECT_EQ(message_side("text", 680.5, region), kMe);
  EXPECT_EQ(message_side("hello\n Вы ", 150, region), kMe);
  EXPECT_EQ(message_side("hello\nReceived at 10:02", 900, region), kThem);
  EXPECT_EQ(message_side("Received at 10:02\nSent at 10:03", 150, region), kMe);
  EXPECT_EQ(message_side("Отправлено в 10:03", 150, region), kMe);
}

TEST(LastIncomingText, LastRunOfTheOtherSide) {
  EXPECT_EQ(last_incoming_text({{kThem, "a"}, {kMe, "b"}, {kThem, "c"}, {kThem, "d"}, {kMe, "e"}}), "c\nd");
  EXPECT_EQ(last_incoming_text({{kMe, "a"}}), std::nullopt);
  EXPECT_EQ(last_incoming_text({}), std::nullopt);
}

TEST(ChatMessageJson, RoleThenText) {
  nlohmann::ordered_json json = ChatMessage{kMe, "hi"};
  EXPECT_EQ(json.dump(), R"({"role":"me","text":"hi"})");
}

// UI Automation road. Without a composer the region is x 300..1000 and y from 80 (top cut) of
// this window; the "me" side begins right of x = 706.
class UiTranscript : public ::testing::Test {
 protected:
  static UiTextItem them(std::string text, double y, double h = 20) { return {std::move(text), 320, y, 200, h, true}; }
  static UiTextItem me(std::string text, double y, double h = 20) { return {std::move(text), 700, y, 250, h, true}; }
  ScreenTranscript build(const std::vector<UiTextItem>& items, std::optional<ScreenRectF> composer = {},
                         std::optional<ScreenPoint> cursor = {}) {
    ScreenTranscript t;
    t.app = "Telegram";
    t.draft = "draft";
    return build_screen_transcript(t, items, window, composer, cursor);
  }
  ScreenRectF window{0, 0, 1000, 1000};
};

TEST_F(UiTranscript, GroupsItemsIntoMessages) {
  auto t = build({
      them("Анна", 20),                // header, above the top cut
      them("Привет", 100),
      them("Привет", 101),             // a duplicate item of the same element
      them("Как дела?", 122),          // close below: same bubble
      {"Вы", 700, 200, 40, 16, true},  // sender label, then its message
      {"Нормально", 702, 220, 250, 20, true},
      them("Received at 10:02", 300),
      them("Ок", 322),                 // a delivery-time label ends a group
      them("\u200FMessage\u200E", 400),  // a placeholder after the marks go
      them("Write a message", 500),
  });
  std::vector<ChatMessage> expected = {
      {kThem, "Привет\nКак дела?"},
      {kMe, "Нормально"},
      {kThem, "Ок"},
      {kThem, "Write a message"},
  };
  EXPECT_EQ(t.messages, expected);
  EXPECT_EQ(t.context, "Ок\nWrite a message");
  EXPECT_EQ(t.mode, "chat");
  EXPECT_EQ(t.app, "Telegram");
  EXPECT_EQ(t.draft, "draft");
}

TEST_F(UiTranscript, ReplyPreviewHoverAndLastIncoming) {
  const ScreenRectF composer{320, 900, 600, 40};
  const auto first = them("Первое", 300);
  const auto mine = me("Моё", 400);

  auto preview = build({first, mine, {"Replying to Анна\nДавай завтра?", 320, 850, 300, 30, true}}, composer);
  EXPECT_EQ(preview.mode, "reply");
  EXPECT_EQ(preview.context, "Давай завтра?");
  EXPECT_EQ(preview.messages.size(), 2u);

  // More than 90 px above the composer it is an ordinary message.
  auto far = build({first, mine, {"Replying to Анна\nДавай завтра?", 320, 700, 300, 30, true}}, composer);
  EXPECT_EQ(far.mode, "chat");
  EXPECT_EQ(far.context, "Replying to Анна\nДавай завтра?");

  // A preview with a blank body gives no context; the cursor decides.
  auto blank = build({first, mine, {"Reply to Анна\n  ", 320, 850, 300, 30, true}}, composer, ScreenPoint{400, 310});
  EXPECT_EQ(blank.mode, "hover");
  EXPECT_EQ(blank.context, "Первое");

  auto on_mine = build({first, mine}, std::nullopt, ScreenPoint{800, 410});
  EXPECT_EQ(on_mine.mode, "chat");
  EXPECT_EQ(on_mine.context, "Первое");

  auto nothing = build({mine});
  EXPECT_EQ(nothing.mode, "none");
  EXPECT_FALSE(nothing.context);
}

TEST_F(UiTranscript, KeepsTheNewestTwelve) {
  std::vector<UiTextItem> items;
  for (int i = 1; i <= 13; ++i) items.push_back(them("m" + std::to_string(i), 100.0 + i * 50));
  auto t = build(items);
  ASSERT_EQ(t.messages.size(), 12u);
  EXPECT_EQ(t.messages.front().text, "m2");
  EXPECT_EQ(t.messages.back().text, "m13");
  // The context was taken before the cut: the whole run of the other side.
  EXPECT_TRUE(t.context->starts_with("m1\nm2\n"));
}

}  // namespace
}  // namespace win
