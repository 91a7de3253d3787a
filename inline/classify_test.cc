// Field, process and failure-text classifiers of inline suggestions.
#include "inline/classify.h"

#include <limits>

#include <gtest/gtest.h>

namespace inline_ {
namespace {

struct Case {
  std::string input;
  bool expected;
};

// Letter case is ignored, but an extension, a leading space or a longer name makes it a different
// process.
TEST(Classify, BrowserNames) {
  const Case cases[] = {
      {"Chrome", true},      {"MSEDGE", true},          {"firefox", true},
      {"Browser", true},     {"opera", true},           {"chrome.exe", false},
      {"msedgewebview2", false}, {"", false},           {" chrome", false},
      {"telegram", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_browser_name(c.input), c.expected) << c.input;
}

// The long row mixes tabs, line breaks and wide spaces behind a byte-order mark, because one
// character missed by the classifier would make an empty-looking field count as filled.
TEST(Classify, BlankText) {
  const Case cases[] = {
      {"", true},
      {"\u200B\u00A0 ", true},
      {"\uFEFF\t\r\n\v\f\u0085\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000", true},
      {"-", false},
      {"\u200C", false},  // zero-width non-joiner is not blank
      {" а ", false},
      {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_blank_text(c.input), c.expected) << c.input;
}

TEST(Classify, ErrorTexts) {
  // Shared by the rows whose code has no text of its own, so a change of wording is made once
  // here.
  const std::string generic = "Не удалось получить ответ. Попробуйте ещё раз";
  const struct {
    // Optional, so that the table can tell a missing code, which gives no text, from an empty one,
    // which gives the generic text.
    std::optional<std::string_view> code;
    std::optional<std::string> text;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"skip", std::nullopt},
      {"empty", std::nullopt},
      {"offline", "Нет соединения. Попробуйте ещё раз"},
      {"timeout", "Ответ задержался. Попробуйте ещё раз"},
      {"deadline", "Ответ задержался. Попробуйте ещё раз"},
      {"rejected", "Сервис отклонил запрос. Проверьте настройки подключения"},
      {"Offline", generic},
      {"server", generic},
      {"cancelled", generic},
      {"", generic},
  };
  for (const auto& c : cases) {
    // The row without a code still needs something to print when it fails.
    EXPECT_EQ(inline_error_text(c.code), c.text) << c.code.value_or("<none>");
  }
}

// The matching rows put a hyphen, dot, underscore, line break or no-break space between the words
// of a mark; each must fold to one plain space.
TEST(Classify, SensitiveFieldLabels) {
  const Case cases[] = {
      {"One-Time_Code", true},
      {"CARD.NUMBER", true},
      {"Введите ПАРОЛЬ", true},
      {"Код\u00A0 подтверждения", true},
      {"Код-подтверждения", true},
      {"Номер_карты", true},
      {"Verification\ncode", true},
      {"Enter CVV", true},
      {"#password", false},               // a tag word is dropped before matching
      {"Message @cvv", false},
      {"pass word", false},
      {"Сообщение", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_sensitive_field(c.input), c.expected) << c.input;
}

// "Сообщение #general." depends on the order of steps: the final dot comes off first, then
// "#general" is dropped as the last word, and "сообщение" is left to match.
TEST(Classify, MessageFieldLabels) {
  const Case cases[] = {
      {"Написать сообщение…", true},
      {"Message #general", true},
      {"Message @team", true},
      {"  Type a message...  ", true},
      {"Message.…..", true},
      {"ВВЕДИТЕ\u00A0 СООБЩЕНИЕ", true},
      {"Сообщение #general.", true},
      {"Сообщение @я", true},
      {"Message #", false},               // a lone sign is not a tag
      {"Send a message now", false},
      {"Message #general #random", false},  // only the last word is a tag
      {"Message . .", false},
      {"Reply", false},
      {"#general", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_message_field(c.input), c.expected) << c.input;
}

TEST(Classify, TelegramComposerShape) {
  // The window spans 100 to 1100 across and 50 to 850 down; the edge cases below are worked out
  // from these numbers.
  const RectF window{100, 50, 1000, 800};
  // A third of the width, a tenth of the height, flush with the bottom edge.
  const RectF composer{400, 50 + 720, 1000.0 / 3, 80};
  // This field must pass before the refusals mean anything: the next checks keep its geometry and
  // change only the name or the label.
  EXPECT_TRUE(looks_like_telegram_composer("Telegram", "", composer, window));
  EXPECT_TRUE(looks_like_telegram_composer("TELEGRAM", " \u00A0", composer, window));
  // A visible label rules the field out although its shape still fits.
  EXPECT_FALSE(looks_like_telegram_composer("Telegram", "Message", composer, window));
  EXPECT_FALSE(looks_like_telegram_composer("telegram.exe", "", composer, window));
  EXPECT_FALSE(looks_like_telegram_composer("telegramdesktop", "", composer, window));

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The size and position rows sit on a limit or just past it. "tallest allowed" has height 320,
  // which is 0.4 of 800, and ends at 850; "too tall" also ends at 850 but is 321 high, so only the
  // height can refuse it.
  const struct {
    const char* what;
    RectF field;
    // Each row brings its own window because two of them spoil the window instead of the field.
    RectF win;
    bool expected;
  } cases[] = {
      {"below the bottom edge", {400, 780, 333, 80}, window, false},
      {"tallest allowed", {400, 50 + 480, 333, 320}, window, true},
      {"top above the lower 45 %", {400, 50 + 439, 333, 300}, window, false},
      {"too tall", {400, 50 + 479, 333, 321}, window, false},
      {"bottom above the lowest fifth", {400, 50 + 500, 333, 139}, window, false},
      {"quarter width", {400, 770, 250, 80}, window, true},
      {"narrower than a quarter", {400, 770, 249, 80}, window, false},
      {"sticks out left", {99, 770, 400, 80}, window, false},
      {"sticks out right", {800, 770, 301, 80}, window, false},
      {"zero height", {400, 850, 333, 0}, window, false},
      {"empty window", composer, {100, 50, 0, 800}, false},
      {"not a number", {nan, 770, 333, 80}, window, false},
      {"infinite window", composer, {100, 50, 1000, inf}, false},
  };
  for (const auto& c : cases) {
    // The name and the empty label are fixed and acceptable, so the rectangles alone decide the
    // result.
    EXPECT_EQ(looks_like_telegram_composer("telegram", "", c.field, c.win), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace inline_
