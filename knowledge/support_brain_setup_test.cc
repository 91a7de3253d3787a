/*
 * Exercises the hand-off read and the package write on real files in a scratch folder that each
 * test gets empty. The read test rewrites one pending.json through its size, encoding and
 * file-type cases. The write tests use the repository's own package folder, found through
 * VUVO_SOURCE_DIR, as the reference, backdated modification times to see what a second call
 * touched, and planted links to see what is refused. Steps within a test build on the files left
 * by earlier ones, so their order matters.
 */
#include "knowledge/support_brain_setup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "knowledge/mcp_package.h"
#include "platform/sys/files.h"

namespace knowledge {
namespace {

namespace fs = std::filesystem;

// The process id in the folder name keeps test processes running at the same time apart; SetUp
// clears whatever an interrupted run with the same id left behind.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vuvo-brain-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

using PendingPackageTest = TempDir;
using McpPackageTest = TempDir;

TEST_F(PendingPackageTest, ReadsTheHandOffFileWithinItsLimits) {
  EXPECT_EQ(read_support_brain_package(dir_).value(), std::nullopt);
  fs::path folder = dir_ / ".vantorelie" / "zarorir-uruvu";
  fs::create_directories(folder);
  // The temporary stream closes at the end of the statement, so the bytes are on file before the
  // next read. Opening truncates, so a short text leaves no tail of a longer one.
  auto write = [&](const std::string& bytes) { std::ofstream(folder / "pending.json", std::ios::binary) << bytes; };
  write(R"({"знания": 1})");
  EXPECT_EQ(read_support_brain_package(dir_).value(), R"({"знания": 1})");
  EXPECT_TRUE(fs::exists(folder / "pending.json"));
  write(std::string(128000, 'a'));
  EXPECT_EQ(read_support_brain_package(dir_).value()->size(), 128000u);
  write(std::string(128001, 'a'));
  EXPECT_EQ(read_support_brain_package(dir_).error(), "Пакет больше 128 КБ");
  write("\xff\xfe");
  EXPECT_EQ(read_support_brain_package(dir_).error(), "Пакет должен быть UTF-8");

  // Something other than a file in its place is a read failure, and a pipe does not hang it.
  fs::remove(folder / "pending.json");
  // Nobody opens the pipe for writing, so a blocking open would wait here forever.
  ASSERT_EQ(::mkfifo((folder / "pending.json").c_str(), 0600), 0);
  EXPECT_EQ(read_support_brain_package(dir_).error(), "Не удалось прочитать пакет знаний");
  fs::remove(folder / "pending.json");
  fs::create_directory(folder / "pending.json");
  EXPECT_EQ(read_support_brain_package(dir_).error(), "Не удалось прочитать пакет знаний");
}

TEST_F(McpPackageTest, WritesTheRepositoryFilesOnceAndThenLeavesThemAlone) {
  const char* source = std::getenv("VUVO_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  fs::path repository = fs::path(source) / "knowledge" / "mcp";

  // Every file of the package is embedded (tests and caches are not part of it).
  std::set<std::string> on_disk, embedded;
  for (const auto& entry : fs::recursive_directory_iterator(repository)) {
    auto relative = fs::relative(entry.path(), repository).generic_string();
    if (entry.is_regular_file() && !relative.starts_with("tests/") && relative.find("__pycache__") == std::string::npos &&
        relative.find(".pytest_cache") == std::string::npos) {
      on_disk.insert(relative);
    }
  }
  for (const auto& file : mcp_package_files()) embedded.insert(std::string(file.path));
  // Equal sets catch both a repository file that was not embedded and an embedded one that is gone
  // from the repository.
  EXPECT_EQ(embedded, on_disk);
  EXPECT_EQ(mcp_package_files().front().path, "pyproject.toml");

  fs::path folder = dir_ / "zarorir-uruvu-mcp";
  ASSERT_EQ(prepare_mcp_server(folder).value(), folder.string());
  // A day back is far from the time of any new write, so even coarse file times reveal a rewrite.
  auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (const auto& file : mcp_package_files()) {
    fs::path written = folder / std::string(file.path);
    EXPECT_EQ(sys::read_file(written), sys::read_file(repository / std::string(file.path))) << file.path;
    fs::last_write_time(written, old);
  }

  // A second call changes nothing; a changed file is put back.
  std::ofstream(folder / "vantorelie_mcp" / "chats.py", std::ios::binary) << "edited";
  // Backdated after the edit, so a newer time later on can only come from the second call.
  fs::last_write_time(folder / "vantorelie_mcp" / "chats.py", old);
  ASSERT_TRUE(prepare_mcp_server(folder).has_value());
  for (const auto& file : mcp_package_files()) {
    fs::path written = folder / std::string(file.path);
    if (file.path == "vantorelie_mcp/chats.py") {
      EXPECT_EQ(sys::read_file(written), std::string(file.content));
      EXPECT_NE(fs::last_write_time(written), old);
    } else {
      EXPECT_EQ(fs::last_write_time(written), old) << file.path;
    }
  }
  // The exact listing also shows that the atomic writes leave no temporary files at the top level.
  EXPECT_THAT(std::vector<fs::path>(fs::directory_iterator(folder), fs::directory_iterator()),
              ::testing::UnorderedElementsAre(folder / "pyproject.toml", folder / "vantorelie_mcp"));

  // A folder that cannot be made fails with the command's text.
  std::ofstream(dir_ / "blocked") << "a file";
  EXPECT_EQ(prepare_mcp_server(dir_ / "blocked" / "zarorir-uruvu-mcp").error(), "Не удалось подготовить MCP-сервер");
}

TEST_F(McpPackageTest, WritesNothingThroughALinkPlantedForAFolderOfThePackage) {
  // The configuration folder itself may live behind a link; the package's folders may not.
  fs::create_directory(dir_ / "config-elsewhere");
  fs::create_directory_symlink(dir_ / "config-elsewhere", dir_ / "config");
  // The first round puts the link in place of the package folder itself, the second in place of
  // the folder inside it.
  for (const char* planted : {"zarorir-uruvu-mcp", "zarorir-uruvu-mcp/vantorelie_mcp"}) {
    const fs::path folder = dir_ / "config" / "zarorir-uruvu-mcp";
    // Between rounds this removes the first round's link, not the folder it points to.
    fs::remove_all(dir_ / "config-elsewhere" / "zarorir-uruvu-mcp");
    fs::create_directories((dir_ / "config" / planted).parent_path());
    fs::remove_all(dir_ / "victim");
    fs::create_directory(dir_ / "victim");
    fs::create_directory_symlink(dir_ / "victim", dir_ / "config" / planted);
    EXPECT_EQ(prepare_mcp_server(folder).error(), "Не удалось подготовить MCP-сервер") << planted;
    // In the second round pyproject.toml is already written to the real package folder when the
    // link is met; only the link's target must stay empty.
    EXPECT_TRUE(fs::is_empty(dir_ / "victim")) << planted;
  }
  // Removes the link alone. The call that follows then succeeds through the linked configuration
  // folder, so refusal covers the package's folders and not those above them.
  fs::remove(dir_ / "config" / "zarorir-uruvu-mcp" / "vantorelie_mcp");
  EXPECT_TRUE(prepare_mcp_server(dir_ / "config" / "zarorir-uruvu-mcp").has_value());
  EXPECT_TRUE(fs::is_regular_file(dir_ / "config-elsewhere" / "zarorir-uruvu-mcp" / "vantorelie_mcp" / "server.py"));
}

}  // namespace
}  // namespace knowledge
