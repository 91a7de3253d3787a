#include "setup/autostart.h"

#include <gtest/gtest.h>

namespace setup {
namespace {

using Path = std::expected<std::filesystem::path, std::string>;

std::string utf16_bytes(std::u16string units) {
  std::string bytes;
  for (char16_t u : units) {
    bytes.push_back(char(u & 0xff));
    bytes.push_back(char(u >> 8));
  }
  return bytes;
}

TEST(ReadAutostartTest, ComparesTheStoredEntryWithTheExpectedOne) {
  const Path exe = std::filesystem::path("/opt/Vantorelie/Vantorelie");
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::expected<AutostartState, std::string> expected;
  };
  const Case cases[] = {
      {"missing", std::nullopt, AutostartState{true, false}},
      {"same entry", reg_sz("\"/opt/Vantorelie/Vantorelie\" --autostart"), AutostartState{true, true}},
      {"other case, trailing NULs", reg_sz("\"/OPT/vantorelie/Vantorelie\" --autostart") + std::string(4, '\0'),
       AutostartState{true, true}},
      {"without the flag", reg_sz("\"/opt/Vantorelie/Vantorelie\""), AutostartState{true, false}},
      {"another program", reg_sz("\"/opt/Other\" --autostart"), AutostartState{true, false}},
      {"odd size", std::string("abc"), std::unexpected(std::string("Некорректная запись автозапуска"))},
      {"unpaired surrogate", utf16_bytes(u"\xD800x"), std::unexpected(std::string("Некорректная запись автозапуска"))},
      {"too large", std::string(65538, 'a'), std::unexpected(std::string("Некорректная запись автозапуска"))},
  };
  for (const Case& c : cases) {
    MemoryAutostartStore store;
    if (c.stored) {
      ASSERT_TRUE(store.write(*c.stored).has_value());
    }
    EXPECT_EQ(read_autostart_for(exe, store), c.expected) << c.name;
  }
}

TEST(ReadAutostartTest, RefusesPathsTheEntryCannotHold) {
  MemoryAutostartStore store;
  EXPECT_EQ(read_autostart_for(std::unexpected(std::string("No such file")), store).error(), "No such file");
  EXPECT_EQ(read_autostart_for(std::filesystem::path("/opt/\xff"), store).error(), "Не удалось прочитать путь приложения");
  for (const char* bad : {"/opt/a\"b", "/opt/a\nb", "/opt/a\rb"}) {
    EXPECT_EQ(read_autostart_for(std::filesystem::path(bad), store).error(), "Недопустимый путь приложения для автозапуска");
  }
  // 260 UTF-16 units at most for the whole entry: quotes and " --autostart" take 14.
  EXPECT_TRUE(read_autostart_for(std::filesystem::path("/" + std::string(245, 'a')), store).has_value());
  EXPECT_EQ(read_autostart_for(std::filesystem::path("/" + std::string(246, 'a')), store).error(),
            "Путь приложения слишком длинный для автозапуска Windows");
}

}  // namespace
}  // namespace setup
