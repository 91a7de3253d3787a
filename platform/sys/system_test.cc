/*
 * Calls both helpers with an explicit system, so the Windows and macOS branches are checked on one
 * build too; the last expectation pins the default argument, which depends on the build.
 */
#include "platform/sys/system.h"

#include <gtest/gtest.h>

namespace sys {
namespace {

TEST(SystemTest, OneWordPerSystemAndTheWindowsWordingOnlyOnWindows) {
  struct Row {
    System system;
    std::string_view word;
    std::string_view text;
  };
  const Row rows[] = {
      {System::Windows, "windows", "Windows не сохранила"},
      {System::MacOS, "macos", "Система не сохранила"},
      {System::Linux, "linux", "Система не сохранила"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(system_word(row.system), row.word);
    EXPECT_EQ(windows_wording_or("Windows не сохранила", "Система не сохранила", row.system), row.text);
  }
  EXPECT_EQ(system_word(), "linux");  // these tests run on Linux
}

}  // namespace
}  // namespace sys
