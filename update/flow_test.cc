/*
 * Drives the update flow from the first check to the restart against a simulated desktop and a
 * local server, and compares what it leaves behind: status, events, menu texts, requests and
 * files. Checker tests pass a script of wake-ups, Timeout for an automatic check and Message for a
 * manual one, and read the results once the run has ended. Tests that reach the installer or the
 * idle restarter in the background poll instead, because those work on other threads. The download
 * tests at the end swap in a scripted updater that moves the virtual clock itself, so progress
 * timing and the retry budget come out as exact numbers.
 */
#include "update/flow.h"

#include <gtest/gtest.h>

#include "platform/sim/desktop.h"
#include "update/test_support.h"

namespace update {
namespace {

using namespace std::chrono_literals;
using testing::UpdateApp;
using Wake = CheckSignal::Wake;

// Polls a condition that another thread will make true, up to 500 times with 10 ms between tries,
// so a test gives up after about 5 s. The last call after the loop catches a change that came
// during the final sleep. The condition runs on the test's thread, so what it reads must be
// readable while the other thread writes.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// Lists names only, without descending into subfolders. The directory iterator promises no order,
// which does no harm here because the callers expect exactly one entry.
std::vector<std::string> folder_entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// The server offers the version that already runs, 1.0.0, so the check must end without touching
// the package.
TEST(UpdateCheckerTest, NoNewerReleaseEndsUpToDateAndWaitsFifteenMinutes) {
  UpdateApp t;
  t.offer("1.0.0", "pkg", t.key.sign("pkg", "version:1.0.0"));
  ASSERT_TRUE(t.run({Wake::Timeout}));
  // One scripted wake-up gives two waits: 20 s before the first check, then 900 s after it, where
  // the run ends.
  EXPECT_EQ(t.waits, (std::vector<sys::Duration>{20s, 900s}));
  Snapshot s = update_status(t.app);
  EXPECT_EQ(s.phase, "up_to_date");
  // The check time comes from the fixture's clock and not from the system's, so it can be compared
  // exactly.
  EXPECT_EQ(s.last_checked, static_cast<std::uint64_t>(t.clock->unix_millis()));
  EXPECT_EQ(t.event_names(), (std::vector<std::string>{"app_started", "update_check_started", "update_not_available"}));
  EXPECT_EQ(t.last_event("update_check_started")->props["source"], "automatic");
  // Zero requests for the package show that the version is compared before anything is downloaded.
  EXPECT_EQ(t.server.hits("/pkg"), 0);
  // What the pages saw, and the file, follow every step.
  EXPECT_EQ(t.phases(), (std::vector<std::string>{"idle", "checking", "checking", "up_to_date"}));
  // The file is parsed back through the program's own reader, so this also proves that what was
  // written can be loaded again.
  EXPECT_EQ(parse_data(testing::read_all(t.state_file()))->status.phase, "up_to_date");
}

TEST(UpdateCheckerTest, ManualCheckDownloadsVerifiesAndAsksForRestart) {
  UpdateApp t;
  // Large enough to arrive in pieces: libcurl hands over at most 16384 bytes per write call by
  // default, so 200000 bytes need at least 13 calls. The bytes compared below therefore also test
  // that the pieces are joined in order.
  const std::string package(200000, 'x');
  t.offer("1.1.0", package, t.key.sign(package, "version:1.1.0"), /*chunked=*/true);
  ASSERT_TRUE(t.run({Wake::Message}));
  Snapshot s = update_status(t.app);
  EXPECT_EQ(s.phase, "ready");
  EXPECT_EQ(s.pending_version, "1.1.0");
  EXPECT_EQ(s.target_version, "1.1.0");
  // The final count equals the package size although progress is published only now and then, so
  // the finished download must set it itself and not rely on the last progress message.
  EXPECT_EQ(s.downloaded, package.size());
  EXPECT_EQ(t.event_names(),
            (std::vector<std::string>{"app_started", "update_check_started", "update_download_started",
                                      "update_downloaded", "update_restart_prompted"}));
  // Comparing the whole dump also fixes which properties are sent: an extra one would fail here,
  // while a lookup by name would miss it.
  EXPECT_EQ(t.last_event("update_restart_prompted")->props.dump(),
            R"({"app_version":"1.0.0","platform":"linux","target_version":"1.1.0"})");
  auto held = t.app.state<State>().downloaded_update.get();
  // An assertion and not an expectation, because the next line dereferences the pointer.
  ASSERT_TRUE(held);
  EXPECT_EQ(held->bytes, package);
  // Shown without the focus; the package stays in memory only.
  EXPECT_NE(t.harness->focused_window(), "updates");
  EXPECT_EQ(folder_entries(t.state_file().parent_path()), std::vector<std::string>{"update-state.json"});
  // The tray announces it.
  EXPECT_EQ(t.harness->menu_item("update")->text, "Перезапустить и обновить до 1.1.0");
  EXPECT_TRUE(t.harness->menu_item("update")->enabled);
  auto tray = t.harness->tray_spec("main");
  EXPECT_EQ(tray->tooltip, "Vuvodidizo: готово обновление до 1.1.0");
  EXPECT_EQ(tray->icon_rgba, tray_icon_update_ready());
  EXPECT_EQ(tray->icon_width, 44u);
}

// Each row breaks one thing in an otherwise working setup and names the stage and code that must
// be reported. A failed check has no target version, while a failed download already knows it from
// the manifest, hence the last column.
TEST(UpdateCheckerTest, RefusesEveryBadReleaseWithItsCodeAndKeepsNothing) {
  struct Case {
    const char* name;
    std::function<void(UpdateApp&)> arrange;
    const char* stage;
    const char* code;
    bool has_target;
  };
  const std::string package = "MZ package";
  const Case cases[] = {
      {"bad manifest", [](UpdateApp& t) { t.server.set("/downloads/windows/latest.json", {200, "{\"version\":"}); },
       "check", "release", false},
      {"no package for this system",
       [](UpdateApp& t) {
         t.server.set("/downloads/windows/latest.json", {200, R"({"version":"1.1.0","platforms":{"darwin":{}}})"});
       },
       "check", "platform", false},
      {"offline",
       [](UpdateApp& t) {
         // Nothing is expected to listen on port 1, so both endpoints refuse the connection. With
         // no manifest received at all, the last network error is what gets reported.
         t.endpoints = std::vector<std::string>{"http://127.0.0.1:1/a.json", "http://127.0.0.1:1/b.json"};
       },
       "check", "network", false},
      {"not https",
       [](UpdateApp& t) {
         // The address is refused before any request is made, and a refused address counts as a
         // bad release, not as a network problem, so the user is not told to check the connection.
         t.endpoints = std::vector<std::string>{"ftp://127.0.0.1/a.json"};
       },
       "check", "release", false},
      {"server error", [](UpdateApp& t) { t.server.set("/downloads/windows/latest.json", {503, "busy"}); }, "check",
       "network", false},
      {"too large",
       [&](UpdateApp& t) {
         // The package has 10 bytes and the limit is 4, so the download is cut although the
         // signature would match.
         t.max_package_bytes = 4;
         t.offer("1.1.0", package, t.key.sign(package, "version:1.1.0"));
       },
       "download", "release", true},
      {"package changed",
       [&](UpdateApp& t) { t.offer("1.1.0", package + "!", t.key.sign(package, "version:1.1.0")); }, "download",
       "signature", true},
      {"wrong key",
       [&](UpdateApp& t) {
         // A second key pair signs the right bytes and the right version, which leaves the key as
         // the single reason for the refusal.
         testing::MinisignKey other;
         t.offer("1.1.0", package, other.sign(package, "version:1.1.0"));
       },
       "download", "signature", true},
      {"older package replayed as newer",
       [&](UpdateApp& t) { t.offer("1.1.0", package, t.key.sign(package, "version:1.0.5")); }, "download",
       "signature", true},
      {"package missing",
       [&](UpdateApp& t) {
         // The manifest is offered first and the package address overwritten after it, so the
         // check succeeds and the failure falls into the download stage.
         t.offer("1.1.0", package, t.key.sign(package, "version:1.1.0"));
         t.server.set("/pkg", {404, ""});
       },
       "download", "network", true},
  };
  for (const auto& c : cases) {
    // A fresh fixture for each row, so that no event, status or package of an earlier row can
    // satisfy the expectations.
    UpdateApp t;
    c.arrange(t);
    ASSERT_TRUE(t.run({Wake::Timeout})) << c.name;
    Snapshot s = update_status(t.app);
    EXPECT_EQ(s.phase, "error") << c.name;
    EXPECT_EQ(s.error_code, c.code) << c.name;
    EXPECT_TRUE(s.error_message) << c.name;
    EXPECT_FALSE(s.pending_version) << c.name;
    // A rejected package must not stay in memory, since a restart would install whatever is held
    // there.
    EXPECT_FALSE(t.app.state<State>().downloaded_update.get()) << c.name;
    auto failed = t.last_event("update_failed");
    ASSERT_TRUE(failed) << c.name;
    EXPECT_EQ(failed->props["stage"], c.stage) << c.name;
    EXPECT_EQ(failed->props["code"], c.code) << c.name;
    EXPECT_EQ(failed->props["source"], "automatic") << c.name;
    EXPECT_EQ(failed->props.contains("target_version"), c.has_target) << c.name;
    // The state file is the sole entry, so a failed download leaves no partial package on disk
    // either.
    EXPECT_EQ(folder_entries(t.state_file().parent_path()), std::vector<std::string>{"update-state.json"}) << c.name;
  }
}

// Pins the exact code and text for each kind of error. The detail passed in is a plain marker that
// must not show up in the message meant for the user.
TEST(UpdateCheckerTest, ErrorTextsAreTheUsersOwn) {
  struct Case {
    ErrorKind kind;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {ErrorKind::Permission, "permission",
       "Нет доступа для обновления. Закройте другие экземпляры Zarodezire и попробуйте снова."},
      {ErrorKind::Install, "install",
       "Не удалось установить обновление. Проверьте свободное место и доступ к папке приложения."},
      {ErrorKind::Platform, "platform", "Для этой системы пока нет обновления."},
      {ErrorKind::Timeout, "timeout", "Сервер не ответил вовремя. Проверьте подключение и повторите попытку."},
      {ErrorKind::Network, "network",
       "Не удалось подключиться к серверу обновлений. Проверьте интернет и повторите попытку."},
      {ErrorKind::Signature, "signature", "Не удалось проверить подпись обновления. Попробуйте позже."},
      {ErrorKind::Release, "release", "Сервер вернул некорректное обновление. Повторите попытку позже."},
  };
  for (const auto& c : cases) {
    auto classified = classify_update_error({c.kind, "detail"});
    EXPECT_EQ(classified.code, c.code) << c.code;
    EXPECT_EQ(classified.message, c.message) << c.code;
  }
}

// Goes through three checks in one run: a first download, the same version again, and then a newer
// one. The first package carries a legacy signature, so reaching "ready" also shows that this form
// is accepted.
TEST(UpdateCheckerTest, LegacySignatureAndAReleaseThatReplacesTheDownloadedOne) {
  UpdateApp t;
  t.offer("1.1.0", "one", t.key.sign("one", "version:1.1.0", /*legacy=*/true));
  std::vector<std::string> phases_between;
  // Runs at each wait, so it records the status left by the check before it. Waits are counted
  // from 1: the first sees "idle", and changing the offer at wait 3 puts version 1.2.0 in place
  // just before the third check.
  t.between = [&](std::size_t wait) {
    phases_between.push_back(update_status(t.app).phase);
    if (wait == 3) t.offer("1.2.0", "two", t.key.sign("two", "version:1.2.0"));
  };
  ASSERT_TRUE(t.run({Wake::Message, Wake::Message, Wake::Message}));
  // The second check finds the downloaded version again: not offered, still ready; the third
  // downloads the newer one, which replaces it.
  EXPECT_EQ(phases_between, (std::vector<std::string>{"idle", "ready", "ready", "ready"}));
  Snapshot s = update_status(t.app);
  EXPECT_EQ(s.pending_version, "1.2.0");
  EXPECT_EQ(t.app.state<State>().downloaded_update.get()->bytes, "two");
  auto names = t.event_names();
  // Two downloads and one "not available" over three checks: the version already held is compared
  // as if it were installed and is not fetched a second time.
  EXPECT_EQ(std::count(names.begin(), names.end(), "update_downloaded"), 2);
  EXPECT_EQ(std::count(names.begin(), names.end(), "update_not_available"), 1);
}

// A wake-up during an installation must do nothing: no request, no event and no change that could
// take the status away from "installing".
TEST(UpdateCheckerTest, InstallingSkipsChecksWithoutAMetric) {
  UpdateApp t;
  t.offer("1.1.0", "p", t.key.sign("p", "version:1.1.0"));
  t.services.wait = nullptr;  // unused: drive the flow by hand below
  // An empty script ends the run at its first wait, so the app has started but no check has been
  // made. That is why one event is expected at the end.
  ASSERT_TRUE(t.run({}));
  mutate_update_state(t.app, [](Snapshot& s) { s.phase = "installing"; });
  // The checker is gone; run its loop again with two wake-ups.
  auto signal = std::make_shared<CheckSignal>();
  // One automatic and one manual wake-up, since both must be skipped.
  std::deque<Wake> script = {Wake::Timeout, Wake::Message};
  Services services = t.services;
  // Hands out the scripted wake-ups and then reports the signal as closed, which is what lets the
  // loop return. The lambda keeps a reference to the local script; that holds because the loop
  // runs on this thread and ends before the test does.
  services.wait = [&](CheckSignal&, sys::Duration) {
    if (script.empty()) return Wake::Closed;
    auto next = script.front();
    script.pop_front();
    return next;
  };
  t.app.manage(std::make_shared<Services>(services));
  start_update_check(t.app, signal);
  EXPECT_EQ(t.event_names(), std::vector<std::string>{"app_started"});
  // Asking for the manifest would already be too much, so the request count is checked as well as
  // the events.
  EXPECT_EQ(t.server.hits("/downloads/windows/latest.json"), 0);
}

// The first two rows show that the hosts mirror each other in both directions. Every other row
// changes one part of a good address, such as the port, the query, the user name, the scheme or
// the version, and must yield nothing, so the retry never goes to an address that was put together
// by guesswork.
TEST(UpdateMirrorTest, OnlyVersionedArchivesOnAnUpdateHostHaveOne) {
  const std::vector<std::string> endpoints = {"https://vuvo.example/downloads/windows/latest.json",
                                              "https://mirror.example/downloads/windows/latest.json"};
  struct Case {
    std::string url;
    std::string version;
    std::optional<std::string> mirror;
  };
  const Case cases[] = {
      {"https://vuvo.example/downloads/Vantorelie-1.2.0-x86_64.app.tar.gz", "1.2.0",
       "https://mirror.example/downloads/Vantorelie-1.2.0-x86_64.app.tar.gz"},
      {"https://mirror.example/downloads/Vantorelie-1.2.0-aarch64.app.tar.gz", "1.2.0",
       "https://vuvo.example/downloads/Vantorelie-1.2.0-aarch64.app.tar.gz"},
      {"https://vuvo.example:8443/downloads/Vantorelie-1.2.0-x86_64.app.tar.gz", "1.2.0", std::nullopt},
      {"https://vuvo.example/downloads/Vantorelie-1.2.0-x86_64.app.tar.gz?x=1", "1.2.0", std::nullopt},
      {"https://vuvo.example/downloads/Vantorelie-1.2.0-x86_64.app.tar.gz#x", "1.2.0", std::nullopt},
      {"https://u:p@vuvo.example/downloads/Vantorelie-1.2.0-x86_64.app.tar.gz", "1.2.0", std::nullopt},
      {"https://other.example/downloads/Vantorelie-1.2.0-x86_64.app.tar.gz", "1.2.0", std::nullopt},
      {"https://vuvo.example/downloads/setup.exe", "1.2.0", std::nullopt},
      {"http://vuvo.example/downloads/Vantorelie-1.2.0-x86_64.app.tar.gz", "1.2.0", std::nullopt},
      {"https://vuvo.example/downloads/Vantorelie-1.2.1-x86_64.app.tar.gz", "1.2.0", std::nullopt},
      {"https://vuvo.example/downloads/Vantorelie-v1-x86_64.app.tar.gz", "v1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mirror_address(c.url, c.version, endpoints), c.mirror) << c.url;
}

// Makes the installer fail once and then succeed with the same package, to show that a failed
// installation costs neither the download nor the chance to try again.
TEST(UpdateRestartTest, InstallsThroughTheInstallerWithTheMarkerInItsEnvironment) {
  UpdateApp t;
  t.offer("1.1.0", "pkg", t.key.sign("pkg", "version:1.1.0"));
  ASSERT_TRUE(t.run({Wake::Message}));
  t.installer->fail = UpdateError{ErrorKind::Permission, "denied"};
  // Hidden on purpose: the failure path shows this window, so its coming back is the sign that the
  // installer thread has finished its work.
  ASSERT_TRUE(t.app.window("updates")->hide());
  // Succeeds even though the installer is set to fail, because the call only hands the package
  // over; the failure arrives later through the status.
  ASSERT_TRUE(restart_update(t.app, "manual"));
  ASSERT_TRUE(eventually([&] { return t.harness->window_state("updates")->visible; }));
  Snapshot failed = update_status(t.app);
  // Back to "ready" and not "error", with the error code beside it: the phase must allow another
  // restart while the window can still explain what went wrong.
  EXPECT_EQ(failed.phase, "ready");
  EXPECT_EQ(failed.error_code, "permission");
  EXPECT_EQ(t.last_event("update_failed")->props.dump(),
            R"({"app_version":"1.0.0","code":"permission","platform":"linux","stage":"install"})");
  EXPECT_EQ(t.last_event("update_restart_requested")->props["source"], "manual");
  EXPECT_FALSE(t.ended);
  // The marker belongs in the environment given to the new process. Set in this one, it would stay
  // behind after a failed attempt.
  EXPECT_FALSE(getenv(kUpdateRestartVariable));

  // The same download installs on the second try, without a new check.
  t.installer->fail.reset();
  ASSERT_TRUE(restart_update(t.app, "manual"));
  EXPECT_EQ(update_status(t.app).phase, "installing");
  // While installing, the restart entry is disabled, so a second click cannot start another
  // installation.
  EXPECT_FALSE(t.harness->menu_item("update")->enabled);
  EXPECT_EQ(t.harness->menu_item("update-check")->text, "Проверка и загрузка обновления…");
  ASSERT_TRUE(eventually([&] { return t.ended.load(); }));
  // The installer records its starts on its own thread, so the list is read under its lock.
  std::lock_guard lock(t.installer->mutex_);
  // The failed attempt counts as a start too, which makes the successful one the second entry.
  ASSERT_EQ(t.installer->started.size(), 2u);
  EXPECT_EQ(t.installer->started[1].first, "1.1.0");
  EXPECT_EQ(t.installer->started[1].second.at("VANTORELIE_UPDATE_RESTART"), "1");
  // One request over both attempts proves that the second one used the package kept in memory.
  EXPECT_EQ(t.server.hits("/pkg"), 1);
}

// Walks through the refusals in order: no update at all, an update still downloading, and one
// marked ready whose package is not in memory. The last can be told apart by its own message,
// which asks for a new check.
TEST(UpdateRestartTest, RefusesWhileNothingIsReady) {
  UpdateApp t;
  ASSERT_TRUE(t.run({}));
  EXPECT_EQ(restart_update(t.app, "manual").error(), "Обновление ещё не готово к перезапуску.");
  mutate_update_state(t.app, [](Snapshot& s) {
    s.pending_version = "1.1.0";
    s.phase = "downloading";
  });
  EXPECT_EQ(restart_update(t.app, "manual").error(), "Обновление ещё не готово к перезапуску.");
  // The first two refusals come before the request is recorded, so they leave no event; the third
  // is noticed after it, which is why the event exists further down.
  EXPECT_FALSE(t.last_event("update_restart_requested"));
  mutate_update_state(t.app, [](Snapshot& s) { s.phase = "ready"; });
  EXPECT_EQ(restart_update(t.app, "manual").error(), "Проверьте обновления, чтобы загрузить установщик.");
  EXPECT_TRUE(t.last_event("update_restart_requested"));
  // The missing package must not leave the status at "installing", or later checks would be
  // skipped.
  EXPECT_EQ(update_status(t.app).phase, "ready");
}

// Uses the real idle source on a simulated desktop: 200 s without input read as 200.0, a key press
// sets the count back to zero, and 1500 ms later it reads 1.5, so fractions of a second are kept.
TEST(UpdateRestartTest, TheUserIsAwayForAsLongAsTheDesktopHasSeenNoInput) {
  UpdateApp t;
  sys::VirtualClock clock;
  sim::Desktop sim(clock);
  desktop::ScopedDesktop scoped(sim);
  auto idle_seconds = default_services(t.app).idle_seconds;
  clock.advance(200s);
  EXPECT_EQ(idle_seconds(), 200.0);
  sim.input().press('A');
  clock.advance(1500ms);
  EXPECT_EQ(idle_seconds(), 1.5);
}

TEST(UpdateRestartTest, AutomaticDownloadRestartsWhenTheUserIsAway) {
  UpdateApp t;
  // Counted on the restarter's thread and read on this one, hence atomic.
  std::atomic<int> passes{0};
  // Away too briefly first, then long enough.
  t.idle = [&] { return std::optional<double>(++passes < 2 ? 179.9 : 180.0); };
  t.services.idle_seconds = t.idle;
  t.app.manage(std::make_shared<Services>(t.services));
  t.offer("1.1.0", "pkg", t.key.sign("pkg", "version:1.1.0"));
  // Only the ghost overlay is shown, which does not count.
  ASSERT_TRUE(t.app.window("inline-ghost")->show());
  ASSERT_TRUE(t.run({Wake::Timeout}));
  // An automatic download must not open the window; if it did, the window would itself hold back
  // the restart this test waits for.
  EXPECT_FALSE(t.harness->window_state("updates")->visible);
  ASSERT_TRUE(eventually([&] { return t.ended.load(); }));
  EXPECT_EQ(t.last_event("update_restart_requested")->props["source"], "idle");
  // At least two passes prove that 179.9 s was too short and that exactly 180.0 s is enough.
  EXPECT_GE(passes.load(), 2);
  // The flag is polled because the installer can end the app a moment before the restarter's body
  // returns and clears it.
  EXPECT_TRUE(eventually([] { return !idle_restarter_running().load(); }));
}

// An unknown state is treated with care: a window that cannot answer delays the restart, since
// restarting over a window in use is worse than waiting. The two inline overlays are exempt
// whether they are shown or unknown, but "selection-hint" is not.
TEST(UpdateRestartTest, AWindowThatCannotTellCountsAsShownExceptTheInlineOverlays) {
  const shell::Result<bool> unknown = std::unexpected(std::string("the window was destroyed"));
  struct Case {
    const char* label;
    shell::Result<bool> visible;
    bool waits;
  };
  const Case cases[] = {
      {"updates", true, true},       {"updates", false, false},        {"main", unknown, true},
      {"inline-ghost", true, false}, {"inline-debug", unknown, false}, {"selection-hint", unknown, true},
  };
  for (const auto& c : cases) EXPECT_EQ(keeps_restart_waiting(c.label, c.visible), c.waits) << c.label;
}

// Calls the restarter's body directly on the test's thread, so it has to end by itself for the
// test to go on, and a plain counter is enough.
TEST(UpdateRestartTest, IdleRestarterWaitsWhileAWindowIsShown) {
  UpdateApp t;
  ASSERT_TRUE(t.run({}));
  mutate_update_state(t.app, [](Snapshot& s) {
    s.pending_version = "1.1.0";
    s.phase = "ready";
  });
  ASSERT_TRUE(t.app.window("updates")->show());
  int passes = 0;
  // An absence of 1000 s is far beyond the 180 s needed, so the shown window is the one thing
  // holding the restart back. The third call turns updates off, which gives the loop its reason to
  // stop.
  t.services.idle_seconds = [&]() -> std::optional<double> {
    // Hidden after three passes; the update then stops being ready.
    if (++passes == 3) mutate_update_state(t.app, [](Snapshot& s) { s.updates_enabled = false; });
    return 1000.0;
  };
  t.app.manage(std::make_shared<Services>(t.services));
  // Set by hand because the body is called without its starter; only then does the check at the
  // end show that the body clears the flag.
  idle_restarter_running().store(true);
  restart_when_idle(t.app);
  EXPECT_EQ(passes, 3);
  EXPECT_FALSE(t.last_event("update_restart_requested"));
  EXPECT_FALSE(idle_restarter_running().load());
}

}  // namespace
}  // namespace update

namespace update {
namespace {

// An updater whose downloads are scripted: each attempt sends its chunks (advancing the clock
// between them) and then fails or succeeds.
class ScriptedUpdater final : public Updater {
 public:
  // The chunks are sent first, each after its own wait, then the time in "takes" passes, and last
  // comes the failure if there is one. An attempt with chunks and a failure thus breaks off after
  // partial progress.
  struct Attempt {
    std::vector<std::pair<std::size_t, std::chrono::milliseconds>> chunks;  // size, time before it
    std::optional<std::uint64_t> length;
    std::optional<UpdateError> failure;
    std::chrono::seconds takes{0};
  };
  // Keeps a reference to the clock, so the updater may download only while that clock exists.
  ScriptedUpdater(sys::VirtualClock& clock, Release release, std::deque<Attempt> attempts)
      : clock_(clock), release_(std::move(release)), attempts_(std::move(attempts)) {}

  // Offers the release without asking the filter, so every scripted run goes on to the download.
  std::expected<std::optional<Release>, UpdateError> check(const std::function<bool(const std::string&)>&) override {
    return std::optional<Release>(release_);
  }
  // Records address and timeout before it plays the next attempt. The script must hold one for
  // every call, because the front of an empty deque must not be read.
  std::expected<std::string, UpdateError> download(const Release& release, sys::Duration timeout,
                                                   const ProgressFn& progress) override {
    urls.push_back(release.url);
    timeouts.push_back(timeout);
    Attempt attempt = attempts_.front();
    attempts_.pop_front();
    std::string bytes;
    for (auto [size, wait] : attempt.chunks) {
      // The clock moves before the progress call, so the flow sees each chunk at its scripted
      // time.
      clock_.advance(wait);
      bytes.append(size, 'x');
      progress(size, attempt.length);
    }
    clock_.advance(attempt.takes);
    if (attempt.failure) return std::unexpected(*attempt.failure);
    return bytes;
  }
  std::vector<std::string> urls;
  std::vector<sys::Duration> timeouts;

 private:
  sys::VirtualClock& clock_;
  Release release_;
  std::deque<Attempt> attempts_;
};

// The same archive on the two update hosts. The version in the name must match the release, or no
// mirror address would be found.
constexpr const char* kPackage = "https://vuvo.example/downloads/Vantorelie-1.1.0-x86_64.app.tar.gz";
constexpr const char* kMirrored = "https://mirror.example/downloads/Vantorelie-1.1.0-x86_64.app.tar.gz";

// What a run leaves behind, copied out because the fixture ends with the function that made it.
// The updater is shared so that its recorded addresses and timeouts can still be read.
struct ScriptedRun {
  std::shared_ptr<ScriptedUpdater> updater;
  std::vector<Json> statuses;
  Snapshot end;
  std::optional<Metric> failed;
};

ScriptedRun run_scripted(std::deque<ScriptedUpdater::Attempt> attempts) {
  // The update hosts of this run: the package's host and its mirror.
  UpdateApp t("1.0.0", {"https://vuvo.example/downloads/windows/latest.json",
                        "https://mirror.example/downloads/windows/latest.json"});
  auto updater = std::make_shared<ScriptedUpdater>(*t.clock, Release{"1.1.0", kPackage, ""}, std::move(attempts));
  // The flow wants to own its updater, while the test needs the same object afterwards. The small
  // wrapper satisfies both: the flow owns the wrapper, which forwards to the shared updater.
  t.services.make_updater = [updater](shell::App&) {
    struct Shared final : Updater {
      std::shared_ptr<ScriptedUpdater> inner;
      std::expected<std::optional<Release>, UpdateError> check(
          const std::function<bool(const std::string&)>& f) override {
        return inner->check(f);
      }
      std::expected<std::string, UpdateError> download(const Release& r, sys::Duration d,
                                                       const ProgressFn& p) override {
        return inner->download(r, d, p);
      }
    };
    auto shared = std::make_unique<Shared>();
    shared->inner = updater;
    return std::unique_ptr<Updater>(std::move(shared));
  };
  t.app.manage(std::make_shared<Services>(t.services));
  // Throws because the fatal gtest assertions work only in functions that return nothing; gtest
  // reports the exception as a failure of the calling test.
  if (!t.run({Wake::Message})) throw std::runtime_error("the checker did not finish");
  ScriptedRun out{updater, t.harness->payloads("main", "update-status"), update_status(t.app), t.last_event("update_failed")};
  return out;
}

TEST(UpdateDownloadTest, ProgressIsPublishedAtMostEveryHalfSecond) {
  using std::chrono::milliseconds;
  // The chunks arrive at 100, 550, 650 and 1050 ms. The one at 550 is published, being over 500 ms
  // after the start; 650 is too soon after it; 1050 is exactly 500 ms later and is published
  // again.
  auto run = run_scripted({{.chunks = {{100, milliseconds(100)}, {100, milliseconds(450)}, {100, milliseconds(100)},
                                       {100, milliseconds(400)}}}});
  std::vector<std::pair<std::uint64_t, Json>> progress;
  bool downloading = false;
  for (const auto& s : run.statuses) {
    // The first "downloading" status is the change of phase and is left out; from the next one on,
    // the statuses are counted as progress.
    if (s["phase"] == "downloading" && downloading) progress.emplace_back(s["downloaded"], s["total"]);
    downloading = downloading || s["phase"] == "downloading";
  }
  // The attempt start, then 550 ms and 1050 ms in; no length announced.
  EXPECT_EQ(progress, (std::vector<std::pair<std::uint64_t, Json>>{{0, nullptr}, {200, nullptr}, {400, nullptr}}));
  EXPECT_EQ(run.end.phase, "ready");
  EXPECT_EQ(run.end.downloaded, 400u);
  EXPECT_EQ(run.updater->timeouts.at(0), std::chrono::seconds(1200));
}

// A second attempt needs an error marked as retryable, a mirror address and time left. The rows
// take these apart: a bad signature stops after one address, and so does a timeout that used up
// all 1200 s.
TEST(UpdateDownloadTest, RetriesOnceFromTheMirrorWithinTheBudget) {
  const UpdateError timeout{ErrorKind::Timeout, "timed out", true};
  const UpdateError bad_signature{ErrorKind::Signature, "bad", false};
  struct Case {
    const char* name;
    std::deque<ScriptedUpdater::Attempt> attempts;
    std::vector<std::string> urls;
    const char* phase;
    std::optional<std::string> code;
  };
  const Case cases[] = {
      {"mirror succeeds", {{.failure = timeout, .takes = std::chrono::seconds(200)}, {.chunks = {{10, {}}}}},
       {kPackage, kMirrored}, "ready", std::nullopt},
      {"mirror fails too", {{.failure = timeout}, {.failure = timeout}}, {kPackage, kMirrored}, "error", "timeout"},
      {"not retryable", {{.failure = bad_signature}}, {kPackage}, "error", "signature"},
      {"budget spent", {{.failure = timeout, .takes = std::chrono::seconds(1200)}}, {kPackage}, "error", "timeout"},
  };
  for (const auto& c : cases) {
    auto run = run_scripted(c.attempts);
    EXPECT_EQ(run.updater->urls, c.urls) << c.name;
    EXPECT_EQ(run.end.phase, c.phase) << c.name;
    EXPECT_EQ(run.end.error_code, c.code) << c.name;
    // Only failed runs have the event, so the optional is read just for rows that expect a code.
    if (c.code) {
      EXPECT_EQ(run.failed->props["stage"], "download") << c.name;
      EXPECT_EQ(run.failed->props["target_version"], "1.1.0") << c.name;
    }
  }
  // The second attempt gets what is left of the budget.
  auto run = run_scripted({{.failure = timeout, .takes = std::chrono::seconds(200)}, {.chunks = {{10, {}}}}});
  // The budget covers both attempts together: 1200 s less the 200 s spent on the first leaves 1000
  // s for the mirror.
  EXPECT_EQ(run.updater->timeouts.at(1), std::chrono::seconds(1000));
}

}  // namespace
}  // namespace update
