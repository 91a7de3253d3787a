// Trial registrations of hotkeys, their record in "hotkey_probes.json", the check at start and
// the fallback from a stored hotkey the system keeps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/test_app.h"
#include "assistant/hotkeys.h"
#include "assistant/tray.h"
#include "setup/setup_window.h"

namespace app {
namespace {

using assistant::HotkeyCheck;
using assistant::Probe;
using assistant::ProbeMap;
using shell::Json;
using testing::TestApp;
namespace mods = shell::mods;
namespace fs = std::filesystem;

const shell::Shortcut kCtrlAltSpace{mods::kCtrl | mods::kAlt, 62};
const shell::Shortcut kCtrlAltQ{mods::kCtrl | mods::kAlt, 35};
const std::string kOther = "другим приложением", kSystem = "системой или редактированием текста";

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::uint64_t wall_seconds(TestApp& t) {
  return std::uint64_t(
      std::chrono::duration_cast<std::chrono::seconds>(t.clock().wall_now().time_since_epoch()).count());
}

Json probe_json(const std::string& id, std::optional<bool> free, std::optional<std::string> by, std::uint64_t at,
                Json suspects = Json::array()) {
  Json check;
  assistant::to_json(check, HotkeyCheck{id, assistant::hotkey_label(id), free, by, std::nullopt});
  return Json{{"check", check}, {"suspects", suspects}, {"at", at}};
}

TEST(HotkeyProbeTest, TrialRegistrationsAreRecordedAndReleased) {
  TestApp t({.taken_elsewhere = {kCtrlAltQ}});
  const std::uint64_t now = wall_seconds(t);
  const fs::path file = t.dir() / "hotkey_probes.json";

  auto free = assistant::probe_and_record_hotkey(t.app(), "ctrl_alt_j");
  EXPECT_EQ(free, (HotkeyCheck{"ctrl_alt_j", "Ctrl+Alt+J", true, std::nullopt, std::nullopt}));
  auto taken = assistant::probe_and_record_hotkey(t.app(), "custom:control+alt+KeyQ|Мой");
  EXPECT_EQ(taken, (HotkeyCheck{"custom:control+alt+KeyQ|Мой", "Мой", false, kOther, std::nullopt}));
  EXPECT_TRUE(t.harness().registered_shortcuts().empty());  // nothing stays grabbed

  // Answered without a registration and never recorded.
  EXPECT_EQ(assistant::probe_and_record_hotkey(t.app(), "custom:control+alt+KeyT|T").by, "самим Dirirazerod");
  EXPECT_EQ(assistant::probe_and_record_hotkey(t.app(), "custom:control+KeyC|C").by, kSystem);
  EXPECT_EQ(assistant::probe_and_record_hotkey(t.app(), "whatever").free, std::nullopt);

  // One compact object, one entry per id; it reads back as written.
  const std::string written = file_text(file);
  EXPECT_EQ(written, Json::parse(written).dump());
  EXPECT_EQ(Json::parse(written), (Json{{"ctrl_alt_j", probe_json("ctrl_alt_j", true, std::nullopt, now)},
                                        {"custom:control+alt+KeyQ|Мой",
                                         probe_json("custom:control+alt+KeyQ|Мой", false, kOther, now)}}));
  ProbeMap loaded = assistant::load_hotkey_probes(t.app());
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded["ctrl_alt_j"], (Probe{free, {}, now}));

  // The summon hotkey the program holds is free; the later probe replaces the earlier entry.
  t.clock().advance(std::chrono::seconds(10));
  t.harness().set_taken_elsewhere(kCtrlAltQ, false);
  ASSERT_TRUE(t.app().backend().register_shortcut(kCtrlAltQ).has_value());
  EXPECT_EQ(assistant::probe_and_record_hotkey(t.app(), "custom:control+alt+KeyQ|Мой").free, true);
  EXPECT_THAT(t.harness().registered_shortcuts(), ::testing::ElementsAre(kCtrlAltQ));
  loaded = assistant::load_hotkey_probes(t.app());
  EXPECT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded["custom:control+alt+KeyQ|Мой"].check.free, true);
  EXPECT_EQ(loaded["custom:control+alt+KeyQ|Мой"].at, now + 10);
}

// Probes running at once (the check after start and a page's check) never lose each other's entry.
TEST(HotkeyProbeTest, ProbesAtOnceKeepEveryEntry) {
  TestApp t;
  std::vector<std::thread> threads;
  for (char key = 'A'; key <= 'H'; ++key) {
    threads.emplace_back([&t, key] {
      for (int round = 0; round < 5; ++round) {
        assistant::probe_and_record_hotkey(t.app(), std::string("custom:control+alt+shift+Key") + key + "|" + key);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(assistant::load_hotkey_probes(t.app()).size(), 8u);
}

// A record that does not read as one counts as empty and is moved aside whole before the next
// probe writes a fresh one, so nothing is lost.
TEST(HotkeyProbeTest, ABrokenRecordIsKeptAsideAndReplaced) {
  const std::string broken[] = {
      R"([1,2])",
      R"({"ctrl_alt_j":{"check":{"id":"ctrl_alt_j","label":"Ctrl+Alt+J","free":true},"suspects":[],"at":1}} x)",
      R"({"ctrl_alt_j":{"check":{"id":"ctrl_alt_j","label":"Ctrl+Alt+J"},"suspects":[]}})",
      R"({"ctrl_alt_j":{"check":{"id":"ctrl_alt_j","label":"Ctrl+Alt+J"},"suspects":[],"at":-5}})",
      "{\"ctrl_alt",
  };
  for (const std::string& text : broken) {
    TestApp t;
    const fs::path file = t.dir() / "hotkey_probes.json";
    write_file(file, text);
    EXPECT_TRUE(assistant::load_hotkey_probes(t.app()).empty()) << text;
    EXPECT_EQ(file_text(file), text);  // reading leaves it alone
    assistant::probe_and_record_hotkey(t.app(), "ctrl_alt_k");
    EXPECT_EQ(file_text(t.dir() / "hotkey_probes.json.broken"), text);
    auto loaded = assistant::load_hotkey_probes(t.app());
    EXPECT_EQ(loaded.size(), 1u) << text;
    EXPECT_TRUE(loaded.contains("ctrl_alt_k")) << text;
  }
  // Trailing white space is no damage; a missing "free", "by" or "suggestion" reads as null.
  TestApp t;
  write_file(t.dir() / "hotkey_probes.json",
             R"({"ctrl_alt_j":{"check":{"id":"ctrl_alt_j","label":"Ctrl+Alt+J"},"suspects":[],"at":7}}  )" "\r\n\t");
  auto loaded = assistant::load_hotkey_probes(t.app());
  ASSERT_TRUE(loaded.contains("ctrl_alt_j"));
  EXPECT_EQ(loaded["ctrl_alt_j"], (Probe{{"ctrl_alt_j", "Ctrl+Alt+J"}, {}, 7}));
}

TEST(HotkeyProbeTest, ARecordedProbeIsTrustedForLessThanSevenDays) {
  const std::uint64_t now = 2'000'000'000;
  auto record = [](std::optional<bool> free, std::uint64_t at, std::vector<std::string> suspects = {}) {
    HotkeyCheck check{"ctrl_alt_j", "Ctrl+Alt+J", free};
    if (free == false) check.by = "другим приложением";
    return ProbeMap{{"ctrl_alt_j", Probe{check, std::move(suspects), at}}};
  };
  struct Case {
    const char* what;
    ProbeMap probes;
    std::optional<bool> free;  // nothing: no cached answer
  };
  const Case cases[] = {
      {"taken, 604 799 s old", record(false, now - 604'799), false},
      {"taken, 604 800 s old", record(false, now - 604'800), std::nullopt},
      {"free, a day old", record(true, now - 86'400), true},
      {"recorded in the future", record(false, now + 3'600), false},
      {"taken with suspects", record(false, now, {"someone"}), std::nullopt},
      {"unparsable when recorded", record(std::nullopt, now), std::nullopt},
      {"not recorded", ProbeMap{}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto cached = assistant::cached_hotkey_check("ctrl_alt_j", c.probes, now);
    EXPECT_EQ(cached ? cached->free : std::nullopt, c.free) << c.what;
    EXPECT_EQ(cached.has_value(), c.free.has_value()) << c.what;
  }
  // A reserved shortcut needs no record; an id that does not parse has no answer.
  EXPECT_EQ(assistant::cached_hotkey_check("alt_space", {}, now),
            (HotkeyCheck{"alt_space", "Ctrl+Alt+Space", false, kSystem, std::nullopt}));
  EXPECT_FALSE(assistant::cached_hotkey_check("nonsense", {}, now).has_value());

  // Suggestions from the record skip the asked id and every choice recorded as taken, however old.
  ProbeMap taken = {{"ctrl_alt_space", Probe{{"ctrl_alt_space", "", false}, {}, 1}},
                    {"alt_period", Probe{{"alt_period", "", false}, {}, now}},
                    {"ctrl_alt_j", Probe{{"ctrl_alt_j", "", true}, {}, now}}};
  EXPECT_EQ(assistant::suggest_from_probes("ctrl_shift_space", taken),
            (assistant::HotkeyOption{"ctrl_alt_j", "Ctrl+Alt+J"}));
  taken["ctrl_alt_j"].check.free = false;
  taken["ctrl_alt_k"] = Probe{{"ctrl_alt_k", "", false}, {}, now};
  EXPECT_FALSE(assistant::suggest_from_probes("ctrl_shift_space", taken).has_value());
}

// The check a little after start: a recent record that says taken makes a conflict although the
// registration at start succeeded; without a record the hotkey is probed afresh.
TEST(HotkeyStartCheckTest, ReportsARecordedConflictAndPointsTheSettingsAtHotkeys) {
  for (int mode : {0, 1}) {
    TestApp t;
    t.write("onboarded", "1");
    ASSERT_TRUE(t.app().backend().register_shortcut(kCtrlAltSpace).has_value());
    const std::uint64_t now = wall_seconds(t);
    const Json record = {{"ctrl_alt_space", probe_json("ctrl_alt_space", false, kOther, now - 3600)},
                         {"alt_period", probe_json("alt_period", false, kOther, now - 3600)}};
    write_file(t.dir() / "hotkey_probes.json", record.dump());

    assistant::verify_hotkey_at_start(t.app(), "ctrl_alt_space", mode);
    const HotkeyCheck expected{"ctrl_alt_space", "Ctrl+Alt+Space", false, kOther,
                               assistant::HotkeyOption{"ctrl_shift_space", "Ctrl+Shift+Space"}};
    EXPECT_EQ(t.state().hotkey_conflict.get(), expected);
    Json payload;
    assistant::to_json(payload, expected);
    // Outside autostart the settings open as well and hear of it a second time.
    EXPECT_EQ(t.harness().payloads("setup", "hotkey-conflict"), std::vector<Json>(mode == 1 ? 1 : 2, payload));
    EXPECT_EQ(t.harness().payloads("setup", "setup-focus"),
              mode == 1 ? std::vector<Json>{} : std::vector<Json>{"hotkeys"});
    EXPECT_EQ(t.visible("setup"), mode != 1);
    EXPECT_EQ(Json::parse(file_text(t.dir() / "hotkey_probes.json")), record);  // nothing probed
    EXPECT_THAT(t.harness().registered_shortcuts(), ::testing::ElementsAre(kCtrlAltSpace));
  }

  // A stale record: the held hotkey is probed afresh, found free, and nothing is reported.
  TestApp t;
  ASSERT_TRUE(t.app().backend().register_shortcut(kCtrlAltSpace).has_value());
  write_file(t.dir() / "hotkey_probes.json",
             Json{{"ctrl_alt_space", probe_json("ctrl_alt_space", false, kOther, wall_seconds(t) - 604'800)}}.dump());
  assistant::verify_hotkey_at_start(t.app(), "ctrl_alt_space", 0);
  EXPECT_FALSE(t.state().hotkey_conflict.get().has_value());
  EXPECT_TRUE(t.harness().payloads("setup", "hotkey-conflict").empty());
  EXPECT_FALSE(t.visible("setup"));
  EXPECT_EQ(assistant::load_hotkey_probes(t.app())["ctrl_alt_space"].check.free, true);
}

// A stored hotkey that the system keeps (Ctrl+C here) is not grabbed: the first choice is
// registered in its place, the refusal is reported once the pages are up, and the user's setting
// stays as it was.
TEST(HotkeyStartCheckTest, AStoredReservedHotkeyFallsBackAndIsReported) {
  const std::string stored = "custom:control+KeyC|Ctrl+C";
  TestApp t({.setup_hook = true, .manage = [&](shell::Builder& b) {
               auto folder = b.spec().states->values.at(typeid(SettingsFolder));
               write_setting(*std::static_pointer_cast<SettingsFolder>(folder), "hotkey", stored);
               write_setting(*std::static_pointer_cast<SettingsFolder>(folder), "onboarded", "1");
               SetupServices services = default_setup_services();
               services.selection_hint_watcher = [](shell::App, std::stop_token) {};
               services.start_worker = [](std::string, std::function<void(std::stop_token)> body) {
                 body(std::stop_token());  // the start-up check runs at once, on virtual time
               };
               b.manage(std::make_shared<SetupServices>(services));
             }});
  ASSERT_TRUE(t.setup_status().has_value()) << t.setup_status().error();
  EXPECT_EQ(t.state().hotkey_id.get(), "ctrl_alt_space");
  EXPECT_THAT(t.harness().registered_shortcuts(), ::testing::Contains(kCtrlAltSpace));
  EXPECT_THAT(t.harness().registered_shortcuts(), ::testing::Not(::testing::Contains(shell::Shortcut{mods::kCtrl, 21})));
  const HotkeyCheck refused{stored, "Ctrl+C", false, kSystem, assistant::HotkeyOption{"ctrl_alt_space", "Ctrl+Alt+Space"}};
  EXPECT_EQ(t.state().hotkey_conflict.get(), refused);
  Json payload;
  assistant::to_json(payload, refused);
  EXPECT_THAT(t.harness().payloads("setup", "hotkey-conflict"), ::testing::Contains(payload));
  EXPECT_EQ(t.harness().payloads("setup", "setup-focus"), std::vector<Json>{"hotkeys"});
  EXPECT_EQ(t.read("hotkey"), stored);
}

TEST(HotkeyCommandsTest, CheckAnswersUnknownIdsWithoutProbing) {
  TestApp t;
  ASSERT_TRUE(t.app().backend().register_shortcut(kCtrlAltSpace).has_value());
  auto unparsed = [](const std::string& id, const std::string& label) {
    return Json{{"id", id}, {"label", label}, {"free", nullptr}, {"by", nullptr}, {"suggestion", nullptr}};
  };
  EXPECT_EQ(*t.call("setup", "check_hotkey", {{"id", "ctrl_alt_x"}}), unparsed("ctrl_alt_x", "Ctrl+Alt+Space"));
  EXPECT_EQ(*t.call("setup", "check_hotkey", {{"id", "custom:control+Nope|Моё"}}),
            unparsed("custom:control+Nope|Моё", "Моё"));
  // The summon hotkey the program holds is free, with nothing to suggest.
  t.state().hotkey_id.set("ctrl_alt_space");
  auto own = *t.call("setup", "check_hotkey", {{"id", "ctrl_alt_space"}});
  EXPECT_EQ(own["free"], true);
  EXPECT_EQ(own["suggestion"], nullptr);
  EXPECT_EQ(assistant::load_hotkey_probes(t.app()).size(), 1u);  // only the real probe is recorded
  EXPECT_EQ(*t.call("setup", "system_hotkey_conflicts"), Json::array());
}

}  // namespace
}  // namespace app
