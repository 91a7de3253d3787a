#include "knowledge/support_brain_setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace knowledge {
namespace {

namespace fs = std::filesystem;

class PendingPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("vuvo-knowledge-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_ / ".vantorelie" / "zarorir-uruvu");
  }
  void TearDown() override { fs::remove_all(home_); }
  void write(const std::string& bytes) {
    std::ofstream(home_ / ".vantorelie" / "zarorir-uruvu" / "pending.json", std::ios::binary) << bytes;
  }
  fs::path home_;
};

TEST_F(PendingPackageTest, ReadsTheHandOffFileWithinItsLimits) {
  EXPECT_EQ(read_pending_package(home_).value(), std::nullopt);
  write(R"({"знания": 1})");
  EXPECT_EQ(read_pending_package(home_).value(), R"({"знания": 1})");
  EXPECT_TRUE(fs::exists(home_ / ".vantorelie" / "zarorir-uruvu" / "pending.json"));
  write(std::string(128000, 'a'));
  EXPECT_TRUE(read_pending_package(home_).has_value());
  write(std::string(128001, 'a'));
  EXPECT_EQ(read_pending_package(home_).error(), "Пакет больше 128 КБ");
  write("\xff\xfe");
  EXPECT_EQ(read_pending_package(home_).error(), "Пакет должен быть UTF-8");
}

}  // namespace
}  // namespace knowledge
