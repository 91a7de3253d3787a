#include "platform/sys/files.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace sys {
namespace {

namespace fs = std::filesystem;

TEST(FilesTest, WholeFileWritesReadsAndAtomicReplace) {
  fs::path dir = fs::temp_directory_path() / ("vuvo-files-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  EXPECT_TRUE(create_folders(dir / "a" / "b"));
  fs::path f = dir / "a" / "b" / "k";
  EXPECT_EQ(read_file(f), std::nullopt);
  ASSERT_TRUE(write_file(f, std::string("long content\0x", 14)));
  ASSERT_TRUE(write_file(f, "short"));
  EXPECT_EQ(read_file(f), "short");
  EXPECT_EQ(read_file(dir / "a"), std::nullopt);  // a folder is not a file

  fs::path doc = dir / "state.json";
  ASSERT_TRUE(write_file_atomic(doc, dir / "state.tmp", "{}"));
  EXPECT_EQ(read_file(doc), "{}");
  EXPECT_FALSE(fs::exists(dir / "state.tmp"));
  fs::create_directories(dir / "blocked.tmp");  // the temporary cannot be written: target kept
  EXPECT_FALSE(write_file_atomic(doc, dir / "blocked.tmp", "[]"));
  EXPECT_EQ(read_file(doc), "{}");

  std::ofstream(dir / "plain") << "x";
  EXPECT_FALSE(create_folders(dir / "plain" / "sub"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace sys
