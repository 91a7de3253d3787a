/*
 * Checks the desktop entry code on two levels: functions that turn text into text are compared
 * with literal results, while installation and removal work on real files in a temporary folder.
 * The sample entry feeds both. The file tests compare what lands on disk with what the text
 * functions return, so the exact format is pinned by the literal tables alone. A fixture supplies
 * the data and configuration roots, which keeps the user's own menu and handler list out of the
 * tests.
 */
#include "app/desktop_entry.h"

#include <stb_image.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/sys/files.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// These two must agree with the sample entry: its scheme after "x-scheme-handler/", and its id
// followed by ".desktop". The installation test builds the expected list from them while the
// installed one comes from the entry.
constexpr std::string_view kMime = "x-scheme-handler/vantorelie";
constexpr std::string_view kOurs = "ru.vantorelie.app.desktop";

// The executable is a parameter so that tests can pass paths that need quoting, must be refused,
// or stand for another build.
DesktopEntry sample_entry(fs::path exe = "/opt/vuvo/build/app/Vantorelie") {
  DesktopEntry entry{.id = "ru.vantorelie.app",
                     .name = "Vuvodidizo",
                     .comment = "Помогает отвечать на сообщения и писать их",
                     .scheme = "vantorelie",
                     .executable = std::move(exe)};
  // Has to match the pixels added below: 4 rows of 4 pixels at 4 bytes each, 64 bytes.
  entry.icon_size = 4;
  for (int i = 0; i < 4 * 4; ++i) {
    // Red runs from 0 to 240 in steps of 16, so no two pixels are alike and a flipped or shifted
    // image would show. The upper two rows are opaque and the lower two have alpha 128, so losing
    // or premultiplying alpha would show too.
    entry.icon_rgba.insert(entry.icon_rgba.end(), {std::uint8_t(i * 16), 0x6b, 0xf5, std::uint8_t(i < 8 ? 255 : 128)});
  }
  return entry;
}

// Quotes go around the whole argument, and inside them the double quote, backtick, dollar sign and
// backslash also get a backslash. A percent sign is doubled but does not call for quotes:
// "/opt/100%/Vantorelie" stays bare, while "/opt/100% sure" is quoted for its space.
TEST(DesktopEntry, ExecArgumentsAreQuotedOnlyWhereTheRulesRequire) {
  struct Case {
    std::string_view arg, quoted;
  } cases[] = {
      {"/opt/vuvo/Vantorelie", "/opt/vuvo/Vantorelie"},
      {"/opt/my build/Vantorelie", R"("/opt/my build/Vantorelie")"},
      {"/opt/a;b&c|d'e(f)#", R"("/opt/a;b&c|d'e(f)#")"},
      {R"(/opt/"q"/$HOME/`x`/a\b)", R"("/opt/\"q\"/\$HOME/\`x\`/a\\b")"},
      {"/opt/100%/Vantorelie", "/opt/100%%/Vantorelie"},
      {"/opt/100% sure", R"("/opt/100%% sure")"},
      {"/opt/~user/*?<>", R"("/opt/~user/*?<>")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_exec_argument(c.arg), c.quoted) << c.arg;
}

TEST(DesktopEntry, EntryHandlesTheSchemeAndStartsThisExecutableWithTheLink) {
  auto text = desktop_entry_text(sample_entry());
  ASSERT_TRUE(text) << text.error();
  // The group header has to be the very first thing in the file, hence a prefix check and not a
  // search.
  EXPECT_TRUE(text->starts_with("[Desktop Entry]\n"));
  for (std::string_view line :
       {"Type=Application\n", "Name=Vuvodidizo\n", "Icon=ru.vantorelie.app\n",
        "Exec=/opt/vuvo/build/app/Vantorelie %u\n", "MimeType=x-scheme-handler/vantorelie;\n", "StartupNotify=false\n",
        "Terminal=false\n"}) {
    // The newline in each expected string makes the value end there, so extra text after "%u", for
    // example, would fail.
    EXPECT_NE(text->find(line), std::string::npos) << line;
  }

  // A backslash is escaped once by the quoting and once more as a value.
  auto odd = desktop_entry_text(sample_entry(R"(/opt/a\b c/Vantorelie)"));
  ASSERT_TRUE(odd);
  // The space forces the quotes, and the single backslash becomes two by quoting and four as a
  // value. "%u" stays outside the quotes, because field codes are not allowed inside a quoted
  // argument.
  EXPECT_NE(odd->find(R"(Exec="/opt/a\\\\b c/Vantorelie" %u)"), std::string::npos) << *odd;

  auto no_icon = sample_entry();
  // icon_size is still 4 here: it is the empty pixel data that drops the Icon line.
  no_icon.icon_rgba.clear();
  EXPECT_EQ(desktop_entry_text(no_icon)->find("Icon="), std::string::npos);

  // Three refusals: a relative path, a line break that would add a second Exec line to the file,
  // and the byte 0xff, which never occurs in UTF-8.
  for (fs::path bad : {fs::path("build/app/Vantorelie"), fs::path("/opt/a\nExec=/bin/sh/Vantorelie"),
                       fs::path("/opt/\xff/Vantorelie")}) {
    EXPECT_FALSE(desktop_entry_text(sample_entry(bad))) << bad;
  }
}

// A new line goes straight after the last entry of its group, before the blank line that precedes
// the next group. In the "stays behind" case, "old;ours" becomes "ours;old": our name moves to the
// front without being listed twice, and the spaces around "=" go.
TEST(DesktopEntry, DefaultHandlerIsSetAsXdgMimeSetsItAndKeepsEveryOtherLine) {
  struct Case {
    std::string_view name, before, after;
  } cases[] = {
      {"empty file", "", "[Default Applications]\nx-scheme-handler/vantorelie=ru.vantorelie.app.desktop;\n"},
      {"other groups only", "[Added Associations]\ntext/plain=ed.desktop;\n",
       "[Added Associations]\ntext/plain=ed.desktop;\n\n[Default Applications]\n"
       "x-scheme-handler/vantorelie=ru.vantorelie.app.desktop;\n"},
      {"group without the key, followed by another group",
       "[Default Applications]\ntext/html=web.desktop\n\n[Removed Associations]\na/b=c.desktop;",
       "[Default Applications]\ntext/html=web.desktop\nx-scheme-handler/vantorelie=ru.vantorelie.app.desktop;\n\n"
       "[Removed Associations]\na/b=c.desktop;"},
      {"another handler stays behind ours",
       "[Default Applications]\nx-scheme-handler/vantorelie = old.desktop;ru.vantorelie.app.desktop;\n",
       "[Default Applications]\nx-scheme-handler/vantorelie=ru.vantorelie.app.desktop;old.desktop;\n"},
      {"a similar key is another key",
       "[Default Applications]\nx-scheme-handler/vantorelie2=x.desktop;\n",
       "[Default Applications]\nx-scheme-handler/vantorelie2=x.desktop;\n"
       "x-scheme-handler/vantorelie=ru.vantorelie.app.desktop;\n"},
      {"already ours: unchanged, comments and all",
       "# mine\n[Default Applications]\nx-scheme-handler/vantorelie=ru.vantorelie.app.desktop;\n",
       "# mine\n[Default Applications]\nx-scheme-handler/vantorelie=ru.vantorelie.app.desktop;\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(with_default_handler(c.before, kMime, kOurs), c.after) << c.name;
    // Feeding the result back in must return it as is, since installation may run on every start.
    EXPECT_EQ(with_default_handler(c.after, kMime, kOurs), c.after) << c.name << " (again)";
  }
}

TEST(DesktopEntry, RemovalTakesOnlyOurEntryOffTheHandlerLine) {
  struct Case {
    std::string_view name, before, after;
  } cases[] = {
      {"ours alone: the line goes",
       "[Default Applications]\ntext/html=web.desktop\nx-scheme-handler/vantorelie=ru.vantorelie.app.desktop;\n",
       "[Default Applications]\ntext/html=web.desktop\n"},
      {"others stay", "[Default Applications]\nx-scheme-handler/vantorelie=ru.vantorelie.app.desktop;old.desktop;\n",
       "[Default Applications]\nx-scheme-handler/vantorelie=old.desktop;\n"},
      {"someone else's handler is left as written", "[Default Applications]\nx-scheme-handler/vantorelie=other.desktop\n",
       "[Default Applications]\nx-scheme-handler/vantorelie=other.desktop\n"},
      {"only the default group counts", "[Added Associations]\nx-scheme-handler/vantorelie=ru.vantorelie.app.desktop;\n",
       "[Added Associations]\nx-scheme-handler/vantorelie=ru.vantorelie.app.desktop;\n"},
  };
  // A line that does not name our file keeps its exact spelling: "other.desktop" gains no closing
  // semicolon.
  for (const auto& c : cases) EXPECT_EQ(without_default_handler(c.before, kMime, kOurs), c.after) << c.name;
}

class DesktopEntryFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder.
    root_ = fs::temp_directory_path() / ("vuvo-desktop-entry-" + std::to_string(::getpid()));
    // Process ids are reused, so a run that was killed may have left a folder of this name.
    fs::remove_all(root_);
    // Only the paths are set. Nothing is created, so installation has to make the folders it
    // needs.
    folders_ = {root_ / "data", root_ / "config"};
  }
  // Runs after a failed ASSERT as well, so the folder does not outlive the test.
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  DesktopFolders folders_;
};

TEST(DesktopEntry, FoldersComeFromXdgVariablesElseTheHome) {
  sys::MemoryEnv env;
  // One absolute and one relative value cover both the variable and the fallback to HOME in a
  // single call.
  env.values = {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/x/data"}, {"XDG_CONFIG_HOME", "relative/config"}};
  auto folders = desktop_folders(env);
  ASSERT_TRUE(folders);
  EXPECT_EQ(folders->data, fs::path("/x/data"));
  EXPECT_EQ(folders->config, fs::path("/home/u/.config"));  // a relative value is ignored
  EXPECT_EQ(desktop_entry_path(*folders, "ru.vantorelie.app"), "/x/data/applications/ru.vantorelie.app.desktop");
  EXPECT_EQ(icon_path(*folders, "ru.vantorelie.app", 32), "/x/data/icons/hicolor/32x32/apps/ru.vantorelie.app.png");
  EXPECT_EQ(mimeapps_path(*folders), "/home/u/.config/mimeapps.list");
  // With no variable set, not even HOME, there is nothing to build the folders from and the call
  // fails.
  EXPECT_FALSE(desktop_folders(*std::make_unique<sys::MemoryEnv>()));
}

TEST_F(DesktopEntryFiles, InstallWritesEntryIconAndHandlerAndRemovalRestoresTheUsersList) {
  // The list already holds the group and someone else's handler, so removal has to give back this
  // exact text.
  const std::string users_list = "[Default Applications]\ntext/html=web.desktop\n";
  ASSERT_TRUE(sys::create_folders(folders_.config));
  ASSERT_TRUE(sys::write_file_atomic(mimeapps_path(folders_), users_list));
  auto entry = sample_entry();

  ASSERT_TRUE(install_desktop_entry(folders_, entry));
  auto desktop = sys::read_file(desktop_entry_path(folders_, entry.id));
  ASSERT_TRUE(desktop);
  EXPECT_EQ(*desktop, *desktop_entry_text(entry));
  EXPECT_EQ(*sys::read_file(mimeapps_path(folders_)), with_default_handler(users_list, kMime, kOurs));

  // The icon is the program's own pixels, as a PNG.
  auto png = sys::read_file(icon_path(folders_, entry.id, 4));
  ASSERT_TRUE(png);
  int width = 0, height = 0, channels = 0;
  // The final 4 makes the decoder deliver four channels whatever the PNG stores, which the size
  // computed below relies on.
  stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png->data()), static_cast<int>(png->size()),
                                          &width, &height, &channels, 4);
  ASSERT_NE(pixels, nullptr);
  // The vector copies the pixels, so the comparison is finished before the buffer is freed.
  EXPECT_EQ(std::vector<std::uint8_t>(pixels, pixels + width * height * 4), entry.icon_rgba);
  EXPECT_EQ(width, 4);
  stbi_image_free(pixels);

  // Again, as every run does: nothing is rewritten.
  auto stamp = fs::last_write_time(mimeapps_path(folders_));
  auto entry_stamp = fs::last_write_time(desktop_entry_path(folders_, entry.id));
  ASSERT_TRUE(install_desktop_entry(folders_, entry));
  EXPECT_EQ(fs::last_write_time(mimeapps_path(folders_)), stamp);
  EXPECT_EQ(fs::last_write_time(desktop_entry_path(folders_, entry.id)), entry_stamp);

  // Another build refreshes the entry to its own path.
  ASSERT_TRUE(install_desktop_entry(folders_, sample_entry("/srv/other/Vantorelie")));
  EXPECT_NE(sys::read_file(desktop_entry_path(folders_, entry.id))->find("Exec=/srv/other/Vantorelie %u"),
            std::string::npos);

  // The file now names the other executable, yet removal with the first entry deletes it: the id
  // decides, not the content.
  ASSERT_TRUE(remove_desktop_entry(folders_, entry));
  EXPECT_FALSE(fs::exists(desktop_entry_path(folders_, entry.id)));
  EXPECT_FALSE(fs::exists(icon_path(folders_, entry.id, 4)));
  EXPECT_EQ(*sys::read_file(mimeapps_path(folders_)), users_list);
  EXPECT_TRUE(remove_desktop_entry(folders_, entry)) << "removing twice is no error";
}

TEST_F(DesktopEntryFiles, AListThatCannotBeReadIsNeitherReplacedNorTakenForEmpty) {
  // A folder where the list should be: it exists, and reading it fails.
  ASSERT_TRUE(sys::create_folders(mimeapps_path(folders_) / "keep"));
  auto installed = install_desktop_entry(folders_, sample_entry());
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find("mimeapps.list"), std::string::npos);
  EXPECT_TRUE(fs::exists(mimeapps_path(folders_) / "keep"));
  // Removal accepts a missing list, but one that exists and cannot be read is an error.
  EXPECT_FALSE(remove_desktop_entry(folders_, sample_entry()));
}

}  // namespace
}  // namespace app
