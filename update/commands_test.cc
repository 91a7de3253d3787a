/*
 * Drives start-up, the page and tray commands, the tray items and the saving of
 * "update-state.json" on the headless shell. The first test builds a bare shell without the State;
 * the others call run() on an UpdateApp, act through the update functions, then check what the
 * harness, the file and the error lines show. A file meant for start-up has to be in place before
 * run(), because init_updates loads it there.
 */
#include "update/commands.h"

#include <gtest/gtest.h>

#include "platform/shell/builder.h"
#include "platform/shell/headless/headless.h"
#include "update/test_support.h"

namespace update {
namespace {

TEST(UpdateCommandsTest, BeforeTheUpdateFlowExistsOnlyTheWindowMoves) {
  std::shared_ptr<shell::headless::Harness> harness;
  shell::Context context;
  context.version = "1.2.3";
  context.windows = {shell::WindowConfig{.label = "main"}, shell::WindowConfig{.label = "updates"}};
  shell::headless::Options options;
  options.on_build = [&](auto h) { harness = h; };
  auto runner = shell::Builder().build(shell::headless::backend_factory(options), context);
  ASSERT_TRUE(runner.has_value());
  ASSERT_TRUE(harness->start());
  shell::App app = harness->app();

  // The window is shown before the State is looked up, so it appears and takes focus although
  // nothing can be queued.
  check_updates(app);
  EXPECT_TRUE(harness->window_state("updates")->visible);
  EXPECT_EQ(harness->focused_window(), "updates");
  EXPECT_EQ(update_status(app).phase, "idle");
  defer_update(app);
  EXPECT_FALSE(harness->window_state("updates")->visible);
  acknowledge_update_metrics(app, {"update-1"});
  EXPECT_TRUE(update_metrics(app).empty());
  EXPECT_EQ(restart_update(app, "manual").error(), "Обновление ещё не готово к перезапуску.");
  EXPECT_TRUE(harness->emitted().empty());
}

}  // namespace
}  // namespace update

namespace update {
namespace {

using testing::UpdateApp;

// Call it before run(). The directory is made first because an ofstream does not create one and
// would fail silently.
void store(UpdateApp& t, const std::string& text) {
  std::filesystem::create_directories(t.state_file().parent_path());
  std::ofstream(t.state_file()) << text;
}

TEST(UpdateStartTest, RecognisesAFinishedUpdateByItsNumbers) {
  struct Case {
    const char* pending;
    const char* running;
    bool restarted;
  };
  // Parts compare as numbers: pending 1.2.10 against running 1.2.9 is 10 against 9, so the update
  // is not finished, though as text "1.2.10" sorts first. A part left out counts as zero, which
  // makes 1.2 equal to 1.2.0. The suffix keeps 1.3.0-beta from counting as finished even when
  // 1.3.0 runs.
  const Case cases[] = {
      {"1.2.3", "1.2.3", true},   {"1.2.3", "1.2.2", false}, {"1.2.10", "1.2.9", false},
      {"1.2", "1.2.0", true},     {"1.3.0-beta", "1.3.0", false}, {"1.2.3", "1.2.4", true},
  };
  for (const auto& c : cases) {
    UpdateApp t(c.running);
    store(t, std::string(R"({"status":{"phase":"installing","current_version":"1.2.2","pending_version":")") +
                 c.pending + R"("},"events":[]})");
    ASSERT_TRUE(t.run({}));
    auto names = t.event_names();
    std::vector<std::string> expected = {"app_started"};
    if (c.restarted) expected.push_back("update_restarted");
    EXPECT_EQ(names, expected)
        << c.pending << " running " << c.running;
    if (c.restarted) {
      // from_version comes from the status in the file, so it stays 1.2.2 whichever version runs
      // now.
      EXPECT_EQ(t.last_event("update_restarted")->props["from_version"], "1.2.2");
      EXPECT_EQ(t.last_event("update_restarted")->props["target_version"], c.pending);
    }
    // Nothing of the previous run's status is carried over.
    Snapshot s = update_status(t.app);
    // The file said "installing"; init_updates puts a blank Snapshot in its place, so a phase cut
    // short by the restart does not leave the flow busy.
    EXPECT_EQ(s.phase, "idle");
    EXPECT_EQ(s.current_version, c.running);
    EXPECT_FALSE(s.pending_version);
    EXPECT_TRUE(s.updates_enabled);
  }
}

// A file start-up cannot use is kept whole beside it, never written over: one that does not parse,
// one that gives a key twice, one longer than the settings store reads (which would otherwise hold
// up the start on the event loop), and a link planted at its name.
TEST(UpdateStartTest, AnUnusableFileIsSetAsideAndTheFlowStartsEmpty) {
  namespace fs = std::filesystem;
  // Valid JSON that is 13 bytes over the limit (11 before the spaces, 2 after them), so only its
  // length makes it unusable.
  const std::string too_long = R"({"events":[)" + std::string(app::kMaxSettingBytes, ' ') + "]}";
  for (const std::string& text :
       {std::string("{broken"), std::string(R"({"events":[],"events":[]})"), too_long, std::string("link")}) {
    UpdateApp t;
    const fs::path aside = t.state_file().string() + ".broken";
    const bool link = text == "link";
    if (link) {
      fs::create_directories(t.state_file().parent_path());
      // The target does not exist. The link itself must be moved aside, which is why the check
      // below asks is_symlink instead of reading through it.
      fs::create_symlink(t.state_file().parent_path() / "elsewhere.json", t.state_file());
    } else {
      store(t, text);
    }
    const std::string name = text.substr(0, 30);
    ASSERT_TRUE(t.run({})) << name;
    EXPECT_EQ(t.event_names(), std::vector<std::string>{"app_started"}) << name;
    auto stored = parse_data(testing::read_all(t.state_file()));
    ASSERT_TRUE(stored) << name;
    EXPECT_EQ(stored->events.size(), 1u) << name;
    EXPECT_TRUE(link ? fs::is_symlink(aside) : testing::read_all(aside) == text) << name;
    // Published at once: tray items and the pages.
    EXPECT_EQ(t.harness->menu_item("update")->text, "Обновление не ожидает перезапуска") << name;
    // The single publication comes from the mutate_update_state call in init_updates, whose change
    // is empty.
    EXPECT_EQ(t.phases(), std::vector<std::string>{"idle"}) << name;
  }
}

TEST(UpdateStartTest, AFileThatCannotBeSetAsideIsNeverWrittenOver) {
  UpdateApp t;
  store(t, "{broken");
  // A directory with something in it stands at the aside name, and a file cannot be renamed onto a
  // directory.
  std::filesystem::create_directories(t.state_file().string() + ".broken/full");  // the move fails
  ASSERT_TRUE(t.run({}));
  mutate_update_state(t.app, [](Snapshot& s) { s.phase = "up_to_date"; });
  announce_update_metric(t.app, "update_check_started", {{"source", "manual"}});
  // keep_file has to hold for changes made later in the run as well as for the save at start-up.
  EXPECT_EQ(testing::read_all(t.state_file()), "{broken");
  // The run goes on from an empty record and still publishes.
  EXPECT_EQ(t.event_names(), (std::vector<std::string>{"app_started", "update_check_started"}));
  EXPECT_EQ(t.phases(), (std::vector<std::string>{"idle", "up_to_date"}));
  ASSERT_FALSE(t.err_lines.empty());
}

TEST(UpdateCommandsTest, MetricsAreHandedOutOldestFirstAHundredAtATime) {
  UpdateApp t;
  std::string events;
  for (int i = 0; i < 249; ++i) {
    events += (i ? "," : "") + std::string(R"({"id":"update-)") + std::to_string(i) + R"(","name":"n","ts":1,"props":{}})";
  }
  store(t, R"({"events":[)" + events + "]}");
  ASSERT_TRUE(t.run({}));  // + "app_started" = 250
  auto first = update_metrics(t.app);
  ASSERT_EQ(first.size(), 100u);
  EXPECT_EQ(first.front().id, "update-0");
  std::vector<std::string> ids;
  for (const auto& m : first) ids.push_back(m.id);
  acknowledge_update_metrics(t.app, ids);
  auto second = update_metrics(t.app);
  // Handing events out removes nothing; acknowledging update-0 to update-99 is what brings
  // update-100 to the front and leaves 250 - 100 = 150 in the file.
  EXPECT_EQ(second.front().id, "update-100");
  EXPECT_EQ(parse_data(testing::read_all(t.state_file()))->events.size(), 150u);

  // Ids that match nothing remove nothing, and the file is still written.
  std::filesystem::remove(t.state_file());
  acknowledge_update_metrics(t.app, {"update-none"});
  EXPECT_EQ(parse_data(testing::read_all(t.state_file()))->events.size(), 150u);
}

TEST(UpdateCommandsTest, CheckQueuesOneManualCheckUnlessBusyAndDeferRecordsAPendingVersion) {
  UpdateApp t;
  ASSERT_TRUE(t.run({}));
  auto signal = t.app.state<State>().check_signal;
  // The checker of this test has ended: open a fresh signal to see what is queued.
  auto fresh = std::make_shared<CheckSignal>();
  t.app.state<State>().check_signal = fresh;

  check_updates(t.app);
  EXPECT_EQ(t.harness->focused_window(), "updates");
  EXPECT_EQ(update_status(t.app).phase, "checking");
  // poll takes the queued message away, so the Timeout after the second call shows that nothing
  // new was sent.
  EXPECT_EQ(fresh->poll(), CheckSignal::Wake::Message);
  check_updates(t.app);  // busy now: nothing more is queued
  EXPECT_EQ(fresh->poll(), CheckSignal::Wake::Timeout);

  defer_update(t.app);
  EXPECT_FALSE(t.harness->window_state("updates")->visible);
  EXPECT_FALSE(t.last_event("update_deferred"));
  mutate_update_state(t.app, [](Snapshot& s) {
    s.phase = "ready";
    s.pending_version = "1.1.0";
  });
  defer_update(t.app);
  EXPECT_EQ(t.last_event("update_deferred")->props["target_version"], "1.1.0");
  // One payload in all: neither check_updates nor the deferral without a pending version announces
  // a metric.
  EXPECT_EQ(t.harness->payloads("main", "update-metrics").size(), 1u);
}

TEST(UpdateTrayTest, ItemsFollowTheStatus) {
  struct Case {
    const char* name;
    Snapshot status;
    bool check_enabled;
    const char* check_text;
    bool update_enabled;
    const char* update_text;
  };
  // A pending version decides the restart text, but the item is enabled only if the restart is
  // possible now: "installing" and "protected" name 2.0.0 and stay disabled. Busy phases disable
  // the check item, while switched-off updates leave it enabled with a text of its own.
  const Case cases[] = {
      {"idle", Snapshot{}, true, "Проверить обновления…", false, "Обновление не ожидает перезапуска"},
      {"ready", Snapshot{.phase = "ready", .pending_version = "2.0.0"}, true, "Проверить обновления…", true,
       "Перезапустить и обновить до 2.0.0"},
      {"installing", Snapshot{.phase = "installing", .pending_version = "2.0.0"}, false,
       "Проверка и загрузка обновления…", false, "Перезапустить и обновить до 2.0.0"},
      {"downloading", Snapshot{.phase = "downloading"}, false, "Проверка и загрузка обновления…", false,
       "Обновление не ожидает перезапуска"},
      {"protected", Snapshot{.updates_enabled = false, .phase = "ready", .pending_version = "2.0.0"}, true,
       "Локальная сборка защищена от обновлений…", false, "Перезапустить и обновить до 2.0.0"},
  };
  UpdateApp t;
  ASSERT_TRUE(t.run({}));
  for (const auto& c : cases) {
    refresh_update_tray_items(t.app, c.status);
    EXPECT_EQ(t.harness->menu_item("update-check")->enabled, c.check_enabled) << c.name;
    EXPECT_EQ(t.harness->menu_item("update-check")->text, c.check_text) << c.name;
    EXPECT_EQ(t.harness->menu_item("update")->enabled, c.update_enabled) << c.name;
    EXPECT_EQ(t.harness->menu_item("update")->text, c.update_text) << c.name;
  }
}

TEST(UpdateTrayTest, PictureAndTooltipChangeOnlyWithTheReadyVersion) {
  UpdateApp t;
  ASSERT_TRUE(t.run({}));
  // The phase is still "idle" here: a pending version with updates enabled is enough for the
  // tooltip.
  mutate_update_state(t.app, [](Snapshot& s) { s.pending_version = "2.0.0"; });
  EXPECT_EQ(t.harness->tray_spec("main")->tooltip, "Vuvodidizo: готово обновление до 2.0.0");
  // A marker set without going through the update code: if the next change wrote the tooltip
  // again, "flash" would be gone.
  ASSERT_TRUE(t.app.backend().tray("main")->set_tooltip("flash"));
  mutate_update_state(t.app, [](Snapshot& s) { s.phase = "ready"; });
  EXPECT_EQ(t.harness->tray_spec("main")->tooltip, "flash");
  // Switching updates off takes the ready version away.
  mutate_update_state(t.app, [](Snapshot& s) { s.updates_enabled = false; });
  EXPECT_EQ(t.harness->tray_spec("main")->tooltip, "Vuvodidizo");
  EXPECT_EQ(t.harness->tray_spec("main")->icon_rgba, tray_icon_plain());
  // The badge: columns 34 to 41, rows 4 to 11.
  auto alpha = [](const std::vector<std::uint8_t>& p, int x, int y) { return p[static_cast<std::size_t>((y * 44 + x) * 4 + 3)]; };
  // With 44 pixels a row, four bytes a pixel and alpha last, (37, 7) is byte (7 * 44 + 37) * 4 + 3
  // = 1383, a point inside the badge: opaque in one picture, transparent in the other.
  EXPECT_EQ(alpha(tray_icon_update_ready(), 37, 7), 255);
  EXPECT_EQ(alpha(tray_icon_plain(), 37, 7), 0);
}

TEST(UpdateStateTest, AFailedWriteIsReportedAndTheChangeStillPublished) {
  UpdateApp t;
  ASSERT_TRUE(t.run({}));
  std::filesystem::remove(t.state_file());
  // A directory with an entry in it at the file's own path makes the write fail.
  std::filesystem::create_directories(t.state_file() / "blocked");
  // Drops what start-up published, so that phases() holds this change alone.
  t.harness->clear_events();
  mutate_update_state(t.app, [](Snapshot& s) { s.phase = "up_to_date"; });
  EXPECT_EQ(t.phases(), std::vector<std::string>{"up_to_date"});
  ASSERT_FALSE(t.err_lines.empty());
  EXPECT_TRUE(t.err_lines.back().starts_with("Не удалось сохранить состояние обновления: ")) << t.err_lines.back();
}

}  // namespace
}  // namespace update
