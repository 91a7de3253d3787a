/*
 * Exercises the settings store against real files in a temporary folder: reads, the size limit,
 * whole-file writes, refused keys, failure texts, links and permissions. Most tests prepare the
 * disk directly, call the store with an explicit SettingsFolder, then look at both the returned
 * value and what is left on disk. No shell::App is involved, so only the overloads that take a
 * folder run. The last test touches no files and derives the folder from a fake environment.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string_view>
#include <vector>

#include "platform/sys/files.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder tree, removed before and after the test. The settings folder
// itself is not created here, so a test that writes first also covers its creation.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test processes running at the same time out of each
    // other's files.
    root_ = fs::temp_directory_path() / ("vuvo-settings-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    folder_ = {root_ / "deep" / "ru.vantorelie.app"};
  }
  void TearDown() override { fs::remove_all(root_); }

  // Writes the bytes without going through the store, so a test can plant content that
  // write_setting did not produce. The temporary stream closes at the end of the statement, so the
  // bytes are in the file when put returns.
  void put(const std::string& key, const std::string& bytes) {
    fs::create_directories(*folder_.dir);
    std::ofstream(*folder_.dir / key, std::ios::binary) << bytes;
  }

  fs::path root_;
  SettingsFolder folder_;
};

TEST_F(SettingsTest, ReadsReturnTheBytesAsStoredOrNothing) {
  put("inline_enabled", "0\n");
  put("onboarded", "");
  // The byte 0xFF never occurs in UTF-8, so the first byte is enough to have the file rejected.
  put("tone", "\xff\xfe\x00x");
  put("hotkey", " alt_period ");
  EXPECT_EQ(read_setting(folder_, "inline_enabled"), "0\n");  // not exactly "0": reads as on
  EXPECT_EQ(read_setting(folder_, "onboarded"), "");          // present, so onboarded
  EXPECT_EQ(read_setting(folder_, "tone"), std::nullopt);     // not UTF-8
  EXPECT_EQ(read_setting(folder_, "hotkey"), " alt_period ");
  EXPECT_EQ(read_setting(folder_, "missing"), std::nullopt);
  fs::create_directories(*folder_.dir / "a_folder");
  EXPECT_EQ(read_setting(folder_, "a_folder"), std::nullopt);
}

TEST_F(SettingsTest, ADocumentLongerThanTheLimitIsNotReadAndStaysAsItIs) {
  // The limit is inclusive: 1048576 bytes are still read, while the two more added below make the
  // file too long.
  const std::string at_limit(kMaxSettingBytes, ' ');
  put("tone_labels.json", at_limit);
  EXPECT_EQ(read_setting(folder_, "tone_labels.json"), at_limit);
  put("tone_labels.json", at_limit + "{}");
  // read_setting turns every failure into nothing, so the reason has to come from
  // read_setting_file.
  auto bytes = read_setting_file(folder_, "tone_labels.json");
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error().kind, sys::FileError::Kind::kTooLarge);
  EXPECT_EQ(read_setting(folder_, "tone_labels.json"), std::nullopt);
  EXPECT_EQ(fs::file_size(*folder_.dir / "tone_labels.json"), kMaxSettingBytes + 2);
  // A reader that documents a smaller size reads up to it.
  put("tone_labels.json", "{\"calm\":\"x\"}");
  // The document is exactly 12 bytes long, so a limit of 12 reads it and 11 does not.
  EXPECT_EQ(read_setting(folder_, "tone_labels.json", 12), "{\"calm\":\"x\"}");
  EXPECT_EQ(read_setting(folder_, "tone_labels.json", 11), std::nullopt);
}

TEST_F(SettingsTest, WriteCreatesMissingFoldersAndReplacesTheWholeFile) {
  write_setting(folder_, "placement", "dock-and-more");
  // The second value is a shorter prefix of the first, so a write that did not drop the old
  // content would leave "-and-more" behind.
  write_setting(folder_, "placement", "dock");
  EXPECT_EQ(sys::read_file(*folder_.dir / "placement"), "dock");
  EXPECT_EQ(read_setting(folder_, "placement"), "dock");
  write_setting(SettingsFolder{}, "placement", "x");  // no folder: nothing happens, no failure
}

TEST_F(SettingsTest, KeysThatAreNotPlainFileNamesAreRefused) {
  // "x..y" is refused because ".." counts anywhere in the name, not only as a whole path part. The
  // last key is built with an explicit length, otherwise it would end at its NUL and become the
  // valid name "a".
  for (std::string key :
       std::vector<std::string>{"", ".", "..", "../onboarded", "a/b", "a\\b", "x..y", std::string("a\0b", 3)}) {
    EXPECT_EQ(settings_path(folder_, key), std::nullopt) << key;
    write_setting(folder_, key, "1");
    EXPECT_EQ(write_setting_checked(folder_, key, "1").error(), "Не удалось найти папку настроек") << key;
  }
  // This is where "../onboarded" would have landed: one level above the settings folder.
  EXPECT_FALSE(fs::exists(root_ / "deep" / "onboarded"));
  EXPECT_EQ(settings_path(folder_, "tone_labels.json"), *folder_.dir / "tone_labels.json");
}

TEST_F(SettingsTest, CheckedWriteReportsTheFirstFailure) {
  EXPECT_TRUE(write_setting_checked(folder_, "selection_hints", "1").has_value());
  EXPECT_EQ(read_setting(folder_, "selection_hints"), "1");

  EXPECT_EQ(write_setting_checked(SettingsFolder{}, "selection_hints", "1").error(), "Не удалось найти папку настроек");

  // A file where the folder should be: the folder cannot be created.
  SettingsFolder blocked{root_ / "file" / "ru.vantorelie.app"};
  fs::create_directories(root_);
  std::ofstream(root_ / "file") << "x";
  EXPECT_EQ(write_setting_checked(blocked, "inline_key_hint", "0").error(), "Не удалось создать папку настроек");

  // A folder where the key's file should be: the file cannot be written.
  fs::create_directories(*folder_.dir / "inline_key_hint");
  // The settings folder exists by now, so creating it succeeds and the failure comes from the
  // write step.
  EXPECT_EQ(write_setting_checked(folder_, "inline_key_hint", "0").error(), "Не удалось сохранить настройку");
}

// Another local user may plant a link at a settings file to make the program write elsewhere.
TEST_F(SettingsTest, PlantedLinksAreNeverFollowedAndFilesArePrivate) {
  std::vector<std::string> lines;
  auto previous = sys::set_err_sink([&](std::string_view line) { lines.emplace_back(line); });
  fs::create_directories(root_);
  std::ofstream(root_ / "victim") << "1";
  write_setting(folder_, "onboarded", "1");
  // The folder was made by write_setting just above, not by the fixture, so these are the modes
  // the store itself sets: 0700 for the folder and 0600 for the file.
  EXPECT_EQ(fs::status(*folder_.dir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(*folder_.dir / "onboarded").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  fs::create_symlink(root_ / "victim", *folder_.dir / "autostart_chosen");
  EXPECT_EQ(read_setting(folder_, "autostart_chosen"), std::nullopt);  // not read through the link
  // A file that is not found is not reported, so this one line shows that the link was refused
  // rather than taken for an unset key.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("autostart_chosen"), std::string::npos);
  write_setting(folder_, "autostart_chosen", "overwritten");
  // The write replaces the link itself with a regular file: the target keeps "1", and the key can
  // be read again.
  EXPECT_EQ(sys::read_file(root_ / "victim"), "1");
  EXPECT_EQ(read_setting(folder_, "autostart_chosen"), "overwritten");
  sys::set_err_sink(previous);
}

TEST(SettingsFolderTest, ComesFromTheConfigurationRootAndTheIdentifier) {
  // Answers lookups from a map, so the result does not depend on the environment of the machine
  // running the test.
  struct FakeEnv final : sys::Env {
    std::map<std::string, std::string> vars;
    std::optional<std::string> get(const std::string& n) override {
      auto it = vars.find(n);
      return it == vars.end() ? std::nullopt : std::optional(it->second);
    }
    bool set(const std::string&, const std::string&) override { return false; }
    bool remove(const std::string&) override { return false; }
  } env;
  env.vars = {{"HOME", "/home/u"}};
  EXPECT_EQ(settings_folder_for("ru.vantorelie.app", env).dir, fs::path("/home/u/.config/ru.vantorelie.app"));
  // HOME is still set, so this shows that XDG_CONFIG_HOME comes first.
  env.vars["XDG_CONFIG_HOME"] = "/cfg";
  EXPECT_EQ(settings_folder_for("ru.vantorelie.app", env).dir, fs::path("/cfg/ru.vantorelie.app"));
  // An identifier that is not a plain name is refused before the environment is consulted, so it
  // cannot lead out of the root.
  EXPECT_EQ(settings_folder_for("../x", env).dir, std::nullopt);
  // Replacing the whole map also removes HOME, so a relative XDG_CONFIG_HOME is all there is, and
  // it gives no folder.
  env.vars = {{"XDG_CONFIG_HOME", "relative"}};
  EXPECT_EQ(settings_folder_for("ru.vantorelie.app", env).dir, std::nullopt);
}

}  // namespace
}  // namespace app
