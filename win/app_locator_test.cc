/*
 * Runs the lookup against a simulated desktop and registry, so that each source of evidence can be
 * set up on its own. The fixture defines the five folder variables, and most checks go through
 * installed, which asks find_installed_apps for a single name. The tests cover the sources
 * themselves, the rejection of malformed names before any lookup, the limit and order of the
 * results, and the search of versioned folders. The simulations also count calls, which lets a
 * test assert that something was not asked.
 */
#include "win/app_locator.h"

#include <gtest/gtest.h>

#include "platform/sim/desktop.h"
#include "platform/sim/registry.h"
#include "platform/sys/clock.h"

namespace win {
namespace {

using namespace std::string_view_literals;

const std::u16string kAppPaths = u"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";

class AppLocatorTest : public ::testing::Test {
 protected:
  AppLocatorTest() {
    registry.set_folder_variable("LOCALAPPDATA", "C:\\Users\\anna\\AppData\\Local");
    registry.set_folder_variable("APPDATA", "C:\\Users\\anna\\AppData\\Roaming");
    registry.set_folder_variable("ProgramFiles", "C:\\Program Files");
    registry.set_folder_variable("ProgramFiles(x86)", "C:\\Program Files (x86)");
    registry.set_folder_variable("SystemRoot", "C:\\Windows");
  }
  // Asks through the public entry point, so process snapshot, base folders and name check all take
  // part in every answer.
  bool installed(const std::string& name) { return !find_installed_apps({name}, registry, desktop).empty(); }

  // Must stay declared before desktop: members are initialised in declaration order, and desktop
  // is constructed from the clock.
  sys::VirtualClock clock;
  sim::Desktop desktop{clock};
  sim::Registry registry;
};

TEST_F(AppLocatorTest, EachSourceFindsAnApplication) {
  desktop.start_process({.image_path = "D:\\Portable\\tg\\Telegram.exe"});
  desktop.start_process({.image_path = "C:\\Tools\\ZOOM.EXE.exe"});
  registry.add_file("C:\\Windows\\System32\\notepad.exe");
  registry.add_file("C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe");
  registry.add_file("C:\\Program Files\\MOZILLA FIREFOX\\Firefox.EXE");  // names ignore case
  registry.add_file("C:\\Users\\anna\\AppData\\Local\\slack\\app-4.41.105\\slack.exe");
  // The executable exists, so what makes discord fail is the folder name, which does not start
  // with "app-".
  registry.add_file("C:\\Users\\anna\\AppData\\Local\\discord\\app.bak\\discord.exe");
  registry.add_file("C:\\Tools\\Foo Editor\\foo.exe");
  registry.set_string(desktop::Hive::LocalMachine, kAppPaths + u"foo.exe", u"", u"\"C:\\Tools\\Foo Editor\\foo.exe\"");
  // The sv suffix keeps the embedded NUL and the text after it. Built from a plain literal, the
  // string would end at the NUL and the cut in app_paths_has_exe would go untested.
  registry.set_string(desktop::Hive::CurrentUser, kAppPaths + u"Bar.exe", u"", std::u16string(u"C:\\Tools\\bar.exe\0junk"sv));
  registry.add_file("C:\\Tools\\bar.exe");
  // No file is added for this path, so the entry alone must not count as installed.
  registry.set_string(desktop::Hive::CurrentUser, kAppPaths + u"gone.exe", u"", u"C:\\Tools\\gone.exe");
  registry.set_other_value(desktop::Hive::CurrentUser, kAppPaths + u"dword.exe", u"");
  // The file is there, so the result for "dword" depends on the registry value and not on a
  // missing file.
  registry.add_file("C:\\Tools\\dword.exe");
  std::u16string huge = u"C:\\Tools\\bar.exe";
  huge.push_back(u'\0');
  // The text before the NUL names bar.exe, which exists, so "huge" is found once the size check
  // lets the value through.
  huge.resize(32'767, u'x');  // 65,536 bytes with the terminator the system adds: still read
  registry.set_string(desktop::Hive::CurrentUser, kAppPaths + u"huge.exe", u"", huge);
  huge.push_back(u'x');  // one unit more is refused
  registry.set_string(desktop::Hive::CurrentUser, kAppPaths + u"huger.exe", u"", huge);

  struct Case {
    std::string name;
    bool found;
  } cases[] = {
      {"Telegram", true},   // running, from any folder
      {"zoom", true},       // every trailing ".exe" goes
      {"notepad", true},    // through SystemRoot
      {"chrome", true},     // known place without an App Paths key
      {"firefox", true},    // known place, other case on disk
      {"slack", true},      // versioned folder
      {"discord", false},   // "app.bak" is not a version folder
      {"foo", true},        // App Paths of the machine, quoted
      {"Bar", true},        // App Paths of the user, text up to the first NUL
      {"gone", false},      // App Paths naming a missing file
      {"dword", false},     // not a string value
      {"huge", true},
      {"huger", false},
      {"opera", false},
  };
  for (const auto& c : cases) EXPECT_EQ(installed(c.name), c.found) << c.name;
}

TEST_F(AppLocatorTest, NamesOutsideThePatternNeverReachAPathOrKey) {
  // The snapshot does contain "com.tdesktop.telegram", so the dots in the requested name are what
  // must turn it away.
  desktop.start_process({.image_path = "C:\\x\\com.tdesktop.Telegram.exe"});
  registry.add_file("C:\\Windows\\System32\\..\\notepad.exe");
  // One character over the limit of 80; the last line of the test accepts exactly 80.
  const std::string long_name(81, 'a');
  for (const std::string& name : {std::string("com.tdesktop.Telegram"), std::string(""), long_name,
                                  std::string("..\\notepad"), std::string("note pad"), std::string("телеграм"),
                                  std::string("tele_gram")}) {
    EXPECT_FALSE(installed(name)) << name;
  }
  // A false result could also come from a lookup that found nothing, so the counters prove that
  // none was made.
  EXPECT_EQ(registry.calls("string_value") + registry.calls("is_file") + registry.calls("list_folder"), 0u);
  EXPECT_TRUE(is_valid_app_name(std::string(80, 'a')));
}

TEST_F(AppLocatorTest, OnlyTheFirstHundredNamesInTheirOrderAndSpelling) {
  // Started out of order on purpose: the result must follow the requested list. app100 is running
  // too, but its name is the 101st in that list and is cut off.
  desktop.start_process({.image_path = "C:\\a\\app7.exe"});
  desktop.start_process({.image_path = "C:\\a\\app99.exe"});
  desktop.start_process({.image_path = "C:\\a\\app100.exe"});
  desktop.start_process({.image_path = "C:\\a\\app3.exe"});
  std::vector<std::string> names;
  for (int i = 0; i < 120; ++i) names.push_back("APP" + std::to_string(i));
  // The names come back as "APP3" and not "app3", since lower case is used for comparing only.
  EXPECT_EQ(find_installed_apps(names, registry, desktop), (std::vector<std::string>{"APP3", "APP7", "APP99"}));
  EXPECT_EQ(desktop.calls("running_processes"), 1u);  // once per call, not per name
}

TEST_F(AppLocatorTest, VersionedFoldersLookAtTheFirstHundredEntriesOfEachBase) {
  const std::string folder = "C:\\Users\\anna\\AppData\\Roaming\\discord\\";
  for (int i = 0; i < 100; ++i) registry.add_folder(folder + "cache" + std::to_string(i));
  registry.add_file(folder + "app-1.0\\discord.exe");  // entry 101
  // This is the copy that gets found: the listing under Local is denied, and the one under Roaming
  // is used up by the cache folders.
  registry.add_file("C:\\Program Files\\discord\\app-2.0\\discord.exe");
  registry.deny_listing("C:\\Users\\anna\\AppData\\Local\\discord");
  EXPECT_TRUE(installed("discord"));  // the unlistable and the crowded folders are passed over
  // An empty variable is no base folder, so the Program Files copy drops out and the remaining
  // bases yield nothing.
  registry.set_folder_variable("ProgramFiles", "");
  EXPECT_FALSE(installed("discord"));
}

}  // namespace
}  // namespace win
