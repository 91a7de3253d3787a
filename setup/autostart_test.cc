/*
 * Checks the autostart commands against an in-memory key and against real desktop entry files in a
 * temporary folder. Most cases pass a made-up executable path and a local store straight to the
 * functions that accept them. The fixture with a headless app instead goes through the
 * process-wide store and the path of the running test program, so it has to put the default store
 * back afterwards. The remaining cases convert entry text and commands directly, without files.
 */
#include "setup/autostart.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/settings.h"
#include "platform/shell/builder.h"
#include "platform/shell/headless/headless.h"
#include "platform/sys/files.h"

namespace setup {
namespace {

namespace fs = std::filesystem;
using Path = std::expected<fs::path, std::string>;

// Must be absolute, or autostart_command refuses it before the store is even read. The file need
// not exist.
const Path kExe = fs::path("/opt/Vantorelie/Vantorelie");

// Encodes units as they are, with no terminator and no pass through UTF-8, so it can produce the
// unpaired surrogate that reg_sz has no UTF-8 input for.
std::string utf16_bytes(std::u16string units) {
  std::string bytes;
  for (char16_t u : units) {
    bytes.push_back(char(u & 0xff));
    bytes.push_back(char(u >> 8));
  }
  return bytes;
}

// Opens the key first because a write to a missing key fails.
MemoryAutostartStore& with_value(MemoryAutostartStore& store, const std::string& bytes) {
  EXPECT_TRUE(store.open_key().has_value());
  EXPECT_TRUE(store.write(bytes).has_value());
  return store;
}

TEST(ReadAutostartTest, ComparesTheStoredEntryWithTheExpectedOne) {
  const std::string bad = "Некорректная запись автозапуска";
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::expected<AutostartState, std::string> expected;
  };
  // The sizes pin both checks of the decoder. 65536 bytes of 'a' are 32768 valid units, readable
  // but no match, so the answer is "disabled". 65537 is odd and over the limit; 65538 is even, so
  // the limit alone must refuse it.
  const Case cases[] = {
      {"missing", std::nullopt, AutostartState{true, false}},
      {"same entry", reg_sz("\"/opt/Vantorelie/Vantorelie\" --autostart"), AutostartState{true, true}},
      {"other ASCII case, trailing NULs", reg_sz("\"/OPT/vantorelie/Vantorelie\" --autostart") + std::string(4, '\0'),
       AutostartState{true, true}},
      {"without the flag", reg_sz("\"/opt/Vantorelie/Vantorelie\""), AutostartState{true, false}},
      {"an argument after the flag", reg_sz("\"/opt/Vantorelie/Vantorelie\" --autostart --x"), AutostartState{true, false}},
      {"another program", reg_sz("\"/opt/Other\" --autostart"), AutostartState{true, false}},
      {"odd size", std::string("abc"), std::unexpected(bad)},
      {"unpaired surrogate", utf16_bytes(u"\xD800x"), std::unexpected(bad)},
      {"65,536 bytes are read", std::string(65536, 'a'), AutostartState{true, false}},
      {"65,537 bytes", std::string(65537, 'a'), std::unexpected(bad)},
      {"65,538 bytes", std::string(65538, 'a'), std::unexpected(bad)},
  };
  for (const Case& c : cases) {
    MemoryAutostartStore store;
    // The "missing" row skips this, so its store has neither key nor value.
    if (c.stored) with_value(store, *c.stored);
    EXPECT_EQ(read_autostart_for(kExe, store), c.expected) << c.name;
  }
}

TEST(ReadAutostartTest, FoldsOnlyAsciiLettersOfThePath) {
  MemoryAutostartStore store;
  with_value(store, reg_sz("\"/opt/ПРОГРАММА/Vantorelie\" --autostart"));
  // The Cyrillic words differ in letter case alone and must not match; in the next line only the
  // ASCII "V" differs, and that is folded.
  EXPECT_EQ(read_autostart_for(fs::path("/opt/программа/Vantorelie"), store), (AutostartState{true, false}));
  EXPECT_EQ(read_autostart_for(fs::path("/opt/ПРОГРАММА/vantorelie"), store), (AutostartState{true, true}));
}

TEST(AutostartCommandTest, RefusesPathsTheEntryCannotHold) {
  EXPECT_EQ(autostart_command(std::unexpected(std::string("No such file"))).error(), "No such file");
  // The byte 0xFF occurs in no valid UTF-8 text, so this path fails before the checks on its
  // characters.
  EXPECT_EQ(autostart_command(fs::path("/opt/\xff")).error(), "Не удалось прочитать путь приложения");
  for (const char* bad : {"/opt/a\"b", "/opt/a\nb", "/opt/a\rb", "relative/Vantorelie"}) {
    EXPECT_EQ(autostart_command(fs::path(bad)).error(), "Недопустимый путь приложения для автозапуска") << bad;
  }
  EXPECT_EQ(*autostart_command(kExe), "\"/opt/Vantorelie/Vantorelie\" --autostart");
  // 260 characters at most for the whole command: quotes and " --autostart" take 14. Counted in
  // characters, not UTF-16 units: each "😀" is one character and two units.
  const std::string too_long = "Путь приложения слишком длинный для автозапуска";
  // The slash and 245 letters make 246, and 14 more reach exactly 260; one more letter is refused.
  EXPECT_TRUE(autostart_command(fs::path("/" + std::string(245, 'a'))).has_value());
  EXPECT_EQ(autostart_command(fs::path("/" + std::string(246, 'a'))).error(), too_long);
  std::string emoji;
  // 245 emoji are 490 UTF-16 units and 980 UTF-8 bytes, so counting either of those would refuse
  // the path accepted below.
  for (int i = 0; i < 245; ++i) emoji += "😀";
  EXPECT_TRUE(autostart_command(fs::path("/" + emoji)).has_value());
  EXPECT_EQ(autostart_command(fs::path("/a" + emoji)).error(), too_long);
}

TEST(WriteAutostartTest, CreatesTheKeyOnlyToEnable) {
  MemoryAutostartStore store;
  EXPECT_EQ(read_autostart_for(kExe, store), (AutostartState{true, false}));
  // Disabling with no key at all succeeds, and the next line checks that it did not create one.
  EXPECT_EQ(write_autostart_for(kExe, store, false), (AutostartState{true, false}));
  EXPECT_FALSE(store.key_exists());
  EXPECT_EQ(write_autostart_for(kExe, store, true), (AutostartState{true, true}));
  EXPECT_TRUE(store.key_exists());
  EXPECT_EQ(write_autostart_for(kExe, store, false), (AutostartState{true, false}));
}

TEST(WriteAutostartTest, AValueOfAnotherTypeIsUnreadableUntilOverwritten) {
  MemoryAutostartStore store;
  // The bytes are those of a matching entry, so the type alone makes the read fail.
  store.put_other_type(reg_sz("\"/opt/Vantorelie/Vantorelie\" --autostart"));
  auto read = read_autostart_for(kExe, store);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with("Не удалось прочитать автозапуск: ")) << read.error();
  // Enabling does not read the old value first, so an unreadable one does not block it; the write
  // makes it a string before the read-back.
  EXPECT_EQ(write_autostart_for(kExe, store, true), (AutostartState{true, true}));
}

TEST(WriteAutostartTest, FailsWhenTheChangeDidNotTakeOrThePathIsRefused) {
  MemoryAutostartStore store;
  store.drop_writes(true);
  // The key opens and the write claims success, but the read-back finds no value and contradicts
  // the request.
  EXPECT_EQ(write_autostart_for(kExe, store, true).error(), "Система не сохранила настройку автозапуска");
  store.drop_writes(false);
  with_value(store, reg_sz("\"/opt/Vantorelie/Vantorelie\" --autostart"));
  // Disabling also needs a command: the entry stays.
  EXPECT_EQ(write_autostart_for(fs::path("/opt/a\"b"), store, false).error(), "Недопустимый путь приложения для автозапуска");
  // Read with the good path to show that the refused call did not delete the entry.
  EXPECT_EQ(read_autostart_for(kExe, store), (AutostartState{true, true}));
}

class SetAutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folders; a
    // leftover from an earlier process with that id is removed next.
    dir_ = fs::temp_directory_path() / ("vuvo-autostart-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    shell::Builder b;
    b.manage(std::make_shared<app::SettingsFolder>(app::SettingsFolder{dir_}));
    shell::Context context;
    context.identifier = "test.autostart";
    context.windows = {shell::WindowConfig{.label = "main"}, shell::WindowConfig{.label = "setup"}};
    shell::headless::Options options;
    // The harness comes out through this callback while the backend is built, so it has to be set
    // before build and can be used after it.
    options.on_build = [&](auto h) { harness_ = h; };
    runner_ = std::move(*b.build(shell::headless::backend_factory(options), context));
    ASSERT_TRUE(harness_->start());
    app_ = harness_->app();
    // From here on set_autostart and autostart_status work on store_, which the test can also
    // reach directly.
    set_autostart_store(&store_);
  }
  void TearDown() override {
    // store_ is destroyed with the fixture, so leaving it set would give later tests a dangling
    // pointer.
    set_autostart_store(nullptr);
    fs::remove_all(dir_);
  }

  fs::path dir_;
  MemoryAutostartStore store_;
  std::unique_ptr<shell::Runner> runner_;
  std::shared_ptr<shell::headless::Harness> harness_;
  shell::App app_;
};

TEST_F(SetAutostartTest, RecordsTheChoiceOnlyAfterAVerifiedChange) {
  store_.drop_writes(true);
  EXPECT_EQ(set_autostart(app_, *app_.window("setup"), true).error(), "Система не сохранила настройку автозапуска");
  // The failed attempt must not leave a recorded choice behind.
  EXPECT_FALSE(app::read_setting(app_, "autostart_chosen"));
  store_.drop_writes(false);
  // The command is built from the path of the running test program, so this binary has to lie at a
  // path short enough for the 260-character limit.
  EXPECT_EQ(*set_autostart(app_, *app_.window("setup"), true), "enabled");
  EXPECT_EQ(autostart_status(), "enabled");
  EXPECT_EQ(app::read_setting(app_, "autostart_chosen"), "1");
}

class XdgAutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vuvo-xdg-" + std::to_string(::getpid()));
    // Removes the folder without creating it again, so tests can check that it stays absent until
    // something is enabled.
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(XdgAutostartTest, WritesReadsChecksAndRemovesTheEntry) {
  auto file = xdg_autostart_file(root_);
  ASSERT_EQ(file, root_ / "autostart" / "ru.vantorelie.app.desktop");
  XdgAutostartStore store(file);
  // A path with every character the Exec quoting must escape.
  const Path exe = fs::path("/home/u/My Apps/$HOME`x`/50%\\Vantorelie");
  EXPECT_EQ(read_autostart_for(exe, store), (AutostartState{true, false}));
  EXPECT_EQ(write_autostart_for(exe, store, false), (AutostartState{true, false}));
  // Neither reading nor disabling may create the folder.
  EXPECT_FALSE(fs::exists(root_ / "autostart"));

  auto enabled = write_autostart_for(exe, store, true);
  EXPECT_EQ(enabled, (AutostartState{true, true})) << (enabled ? "" : enabled.error());
  auto text = sys::read_file(*file);
  ASSERT_TRUE(text);
  // In the file "$" reads \\$, the path's backslash is four backslashes and "%" is "%%"; the C++
  // literal doubles each backslash once more.
  EXPECT_NE(text->find("\nExec=\"/home/u/My Apps/\\\\$HOME\\\\`x\\\\`/50%%\\\\\\\\Vantorelie\" --autostart\n"),
            std::string::npos)
      << *text;
  EXPECT_NE(text->find("[Desktop Entry]\nType=Application\nName=Vuvodidizo\n"), std::string::npos) << *text;
  // Another executable (the program moved) does not count as enabled.
  EXPECT_EQ(read_autostart_for(fs::path("/opt/Vantorelie"), store), (AutostartState{true, false}));

  EXPECT_EQ(write_autostart_for(exe, store, false), (AutostartState{true, false}));
  // Disabling deletes the file rather than marking the entry as hidden.
  EXPECT_FALSE(fs::exists(*file));
}

TEST(XdgAutostartEntryTest, ReadsExecLinesAsTheDesktopDoes) {
  struct Case {
    const char* entry;
    std::optional<std::string> command;
  };
  // The rows cover a quoted and an unquoted program, CRLF line ends, argument counts other than
  // two, a hidden entry, a foreign group and a missing Exec. An unquoted program followed by just
  // the flag comes back quoted; with other counts the words are joined without quotes.
  const Case cases[] = {
      {"[Desktop Entry]\nExec=\"/a b/c\" --autostart\n", "\"/a b/c\" --autostart"},
      {"[Desktop Entry]\r\nExec=/usr/bin/app --autostart\r\n", "\"/usr/bin/app\" --autostart"},
      {"[Desktop Entry]\nExec=/usr/bin/app\n", "/usr/bin/app"},
      {"[Desktop Entry]\nExec=/usr/bin/app --autostart --x\n", "/usr/bin/app --autostart --x"},
      {"[Desktop Entry]\nExec=\"/a\" --autostart\nHidden=true\n", std::nullopt},
      {"[Other]\nExec=\"/a\" --autostart\n", std::nullopt},
      {"[Desktop Entry]\nName=x\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(xdg_autostart_command(c.entry), c.command) << c.entry;
  // The writer is stricter than the reader: a command whose path is not quoted gives no entry.
  EXPECT_FALSE(xdg_autostart_entry("/usr/bin/app --autostart"));
}

TEST(XdgAutostartEntryTest, WithoutAConfigurationFolderNothingWorks) {
  XdgAutostartStore store(xdg_autostart_file(std::nullopt));
  // No folder is an error here, unlike a missing file, which reads as disabled. The enabling call
  // below already fails when it opens the key.
  EXPECT_FALSE(read_autostart_for(kExe, store));
  EXPECT_FALSE(write_autostart_for(kExe, store, true));
}

}  // namespace
}  // namespace setup
