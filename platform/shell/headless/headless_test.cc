/*
 * Drives the in-memory shell through its harness and checks what an application, its pages and its
 * listeners would observe. Each test sets up a Builder, turns it into a runner and a harness with
 * build(), and then acts on the App or the harness and reads the recorded state back. Most tests
 * start the loop from the test thread and go on from there, while those that call run() get an
 * exit code once the loop has ended. Applications with the single-instance plugin share one
 * process-wide table keyed by context identifier, so two of them alive under one identifier hand
 * over to each other.
 */
#include "platform/shell/headless/headless.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace shell::headless {
namespace {

using ::testing::ElementsAre;

// The three windows cover different paths: "main" has no frame and is not centred, "setup" has a
// frame and is centred, and "later" is declared but skipped at start. A test that keeps two
// independent applications alive passes its own identifier, since the same one would make the
// second build hand over.
Context test_context(std::string identifier = "test.headless") {
  Context c;
  c.product_name = "Test";
  c.identifier = std::move(identifier);
  WindowConfig main{.label = "main", .width = 400, .height = 300, .decorations = false};
  WindowConfig setup{.label = "setup", .width = 800, .height = 600, .center = true};
  WindowConfig later{.label = "later", .create = false};
  c.windows = {main, setup, later};
  c.deep_link_schemes = {"vantorelie"};
  return c;
}

// Builds one application on the headless backend and hands back its harness.
struct Built {
  std::unique_ptr<Runner> runner;
  std::shared_ptr<Harness> harness;
};

// The harness arrives through on_build while builder.build() is running, so it is set by the time
// this returns. The callback holds a reference to the local result and must not be called later.
// The builder is taken by reference, so one builder can be built from more than once.
Built build(Builder& builder, Context context = test_context(), Options options = {}) {
  Built out;
  options.on_build = [&](std::shared_ptr<Harness> h) { out.harness = std::move(h); };
  auto runner = builder.build(backend_factory(options), std::move(context));
  EXPECT_TRUE(runner.has_value());
  out.runner = std::move(*runner);
  return out;
}

// Carries every plugin these tests need, with handlers that do nothing; a test that wants to
// observe a handler sets its own. Because the single-instance plugin is among them, each
// application built from this claims its identifier until its loop ends or it is destroyed.
Builder full_builder() {
  Builder b;
  b.plugin_single_instance([](App&, const std::vector<std::string>&, const std::string&) {})
      .plugin_clipboard()
      .plugin_deep_links()
      .plugin_updater()
      .plugin_global_shortcuts([](App&, const Shortcut&, const ShortcutEvent&) {});
  return b;
}

TEST(HeadlessShell, DeclaredWindowsExistHiddenWithTheirGeometryBeforeTheSetupHook) {
  std::vector<std::string> seen_by_hook;
  Builder b = full_builder();
  // The hook runs inside start(), after the loop that creates the declared windows, so it can
  // already list them.
  b.setup([&](App& app) -> Status {
    for (auto& w : app.windows()) seen_by_hook.push_back(w->label());
    return {};
  });
  Options options;
  // The work area is 960 high on a monitor 1000 high, so the test can tell which of the two
  // centring uses: the work area puts "setup" at y = 10, the full height would put it at 30.
  options.monitors = {Monitor{"M1", {0, 0}, {2000, 1000}, {0, 0}, {2000, 960}, 1.5}};
  auto built = build(b, test_context(), options);
  ASSERT_TRUE(built.harness->start());
  EXPECT_THAT(seen_by_hook, ElementsAre("main", "setup"));  // "later" is not created at start

  App app = built.harness->app();
  auto main = app.window("main");
  ASSERT_TRUE(main);
  EXPECT_FALSE(*main->is_visible());
  EXPECT_EQ(*main->inner_size(), (PhysicalSize{600, 450}));  // logical 400x300 at scale 1.5
  EXPECT_EQ(*main->outer_size(), *main->inner_size());       // no decorations
  auto setup = app.window("setup");
  // 800x600 at scale 1.5 is 1200x900; the frame of 16x39 is added in physical pixels and is not
  // scaled, which gives 1216x939.
  EXPECT_EQ(*setup->outer_size(), (PhysicalSize{1200 + 16, 900 + 39}));
  // Works out to x = 784 / 2 = 392 and y = 21 / 2 = 10, the half pixel being cut off.
  EXPECT_EQ(*setup->outer_position(), (PhysicalPosition{(2000 - 1216) / 2, (960 - 939) / 2}));
  EXPECT_EQ((*setup->current_monitor())->name, "M1");
  EXPECT_NE(main->native_handle(), setup->native_handle());
  EXPECT_TRUE(app.backend().composited());  // until a test says no compositing manager runs
  built.harness->set_composited(false);
  EXPECT_FALSE(app.backend().composited());

  // The logical size is scaled by the monitor the window is on at that moment: 100 * 1.5 = 150 and
  // 80 * 1.5 = 120.
  ASSERT_TRUE(main->set_size(LogicalSize{100, 80}));
  EXPECT_EQ(*main->inner_size(), (PhysicalSize{150, 120}));
  // With a size of 150x120 the window's centre lands at (5075, 5060), outside the only monitor.
  // The call still succeeds and holds an empty optional, which is different from the error a
  // destroyed window gives.
  ASSERT_TRUE(main->set_position({5000, 5000}));
  EXPECT_EQ(*main->current_monitor(), std::nullopt);
  ASSERT_TRUE(main->set_skip_taskbar(true));
  EXPECT_TRUE(built.harness->window_state("main")->skip_taskbar);

  // The label is free because start() skipped this window; the second attempt fails because the
  // first one now holds it.
  EXPECT_TRUE(app.create_window(WindowConfig{.label = "later"}).has_value());
  EXPECT_FALSE(app.create_window(WindowConfig{.label = "later"}).has_value());
}

TEST(HeadlessShell, EventsReachOneWindowOrAllAndNativeListeners) {
  Builder b = full_builder();
  auto built = build(b);
  ASSERT_TRUE(built.harness->start());
  App app = built.harness->app();
  std::vector<Json> native;
  auto id = app.listen("tick", [&](const Json& p) { native.push_back(p); });

  app.emit_to("main", "tick", 1);
  app.emit("tick", 2);
  // No window has this label, so the event reaches no page, yet it still counts in the emitted log
  // checked below.
  app.emit_to("nowhere", "tick", 3);
  EXPECT_THAT(built.harness->payloads("main", "tick"), ElementsAre(1, 2));
  EXPECT_THAT(built.harness->payloads("setup", "tick"), ElementsAre(2));
  EXPECT_THAT(native, ElementsAre(2));  // only events to all reach native listeners
  // The log keeps one entry for each emit call in order, so index 1 is the event sent to all, the
  // one without a target.
  ASSERT_EQ(built.harness->emitted().size(), 3u);
  EXPECT_FALSE(built.harness->emitted()[1].target.has_value());

  app.unlisten(id);
  app.emit("tick", 4);
  EXPECT_EQ(native.size(), 1u);
}

TEST(HeadlessShell, CommandsGoToTheHandlerWithTheCallersLabelAndAnswerOnce) {
  Builder b = full_builder();
  // The handler answers through the request itself, either with a value or with an unexpected
  // string, which the caller gets back as the error.
  b.invoke_handler([](App&, CommandRequest r) {
    if (r.name == "echo") {
      r.reply(Json{{"from", r.window_label}, {"args", *r.payload}});
    } else {
      r.reply(std::unexpected("Command " + r.name + " not found"));
    }
  });
  auto built = build(b);
  ASSERT_TRUE(built.harness->start());

  auto reply = built.harness->invoke("setup", "echo", {{"x", 1}});
  // The handler replies before it returns and the test thread is the loop thread, so the answer is
  // there without running the loop any further.
  ASSERT_TRUE(reply.ready());
  EXPECT_EQ(*reply.get(), (Json{{"from", "setup"}, {"args", {{"x", 1}}}}));
  EXPECT_EQ(reply.count(), 1);
  EXPECT_EQ(built.harness->invoke("main", "nope").get().error(), "Command nope not found");
  // The handler knows "echo", but no window is labelled "ghost", so the call ends in an error
  // instead of an answer.
  EXPECT_FALSE(built.harness->invoke("ghost", "echo").get().has_value());
}

TEST(HeadlessShell, ShortcutsRegisterPressReleaseAndCanBeTakenElsewhere) {
  std::vector<std::pair<std::uint32_t, ShortcutState>> seen;
  Builder b;
  b.plugin_global_shortcuts([&](App&, const Shortcut& sc, const ShortcutEvent& e) {
    EXPECT_EQ(sc.id(), e.id);
    seen.push_back({e.id, e.state});
  });
  auto built = build(b);
  ASSERT_TRUE(built.harness->start());
  App app = built.harness->app();
  Shortcut ctrl_alt_s{mods::kCtrl | mods::kAlt, 0x25};
  Shortcut taken{mods::kCtrl | mods::kAlt, 0x20};
  // 589861 is 0x90025: the key code 0x25 sits in the low part and the modifiers account for the
  // rest. The events below must carry this same id.
  EXPECT_EQ(ctrl_alt_s.id(), 589861u);

  // Stands for a combination another program holds: registering it fails, and pressing it later
  // reaches no handler of this application.
  built.harness->set_taken_elsewhere(taken);
  EXPECT_FALSE(app.backend().register_shortcut(taken).has_value());
  ASSERT_TRUE(app.backend().register_shortcut(ctrl_alt_s).has_value());
  EXPECT_FALSE(app.backend().register_shortcut(ctrl_alt_s).has_value());  // twice

  EXPECT_FALSE(built.harness->press(taken));
  EXPECT_TRUE(built.harness->press(ctrl_alt_s));
  EXPECT_TRUE(built.harness->release(ctrl_alt_s));
  EXPECT_THAT(seen, ElementsAre(std::pair{589861u, ShortcutState::Pressed}, std::pair{589861u, ShortcutState::Released}));

  // Once unregistered, a press finds nothing to call, and a second unregister is an error just as
  // a second register was.
  ASSERT_TRUE(app.backend().unregister_shortcut(ctrl_alt_s).has_value());
  EXPECT_FALSE(built.harness->press(ctrl_alt_s));
  EXPECT_FALSE(app.backend().unregister_shortcut(ctrl_alt_s).has_value());
}

TEST(HeadlessShell, PluginOperationsNeedTheirPlugin) {
  Builder bare;
  auto built = build(bare);
  // Neither application in this test is started: whether an operation is allowed depends on the
  // plugins given to the builder, not on a running loop.
  App app = built.harness->app();
  EXPECT_FALSE(app.backend().write_clipboard_text("x").has_value());
  EXPECT_FALSE(app.backend().register_shortcut(Shortcut{mods::kCtrl, 0x41}).has_value());
  EXPECT_FALSE(app.backend().start_urls().has_value());

  Builder full = full_builder();
  auto with = build(full, test_context("test.plugins"));
  // Text outside ASCII must come back byte for byte.
  ASSERT_TRUE(with.harness->app().backend().write_clipboard_text("привет").has_value());
  EXPECT_EQ(with.harness->clipboard(), "привет");
}

TEST(HeadlessShell, StartLinkIsTheSingleArgumentWithTheAppScheme) {
  // An empty optional means the program was started without a link. It is not an error:
  // start_urls() itself must succeed in every case here, since the deep-link plugin is present.
  struct Case {
    std::vector<std::string> args;
    std::optional<std::vector<std::string>> urls;
  };
  // The scheme matches whatever its letter case, "//" is not required, and the link comes back as
  // it was typed. A link next to another argument does not count, even when it is the last one.
  std::vector<Case> cases = {
      {{"vantorelie://summon"}, std::vector<std::string>{"vantorelie://summon"}},
      {{"VANTORELIE:auth?token=1"}, std::vector<std::string>{"VANTORELIE:auth?token=1"}},
      {{"--autostart", "vantorelie://summon"}, std::nullopt},
      {{"https://example.org"}, std::nullopt},
      // The program's URL reader decides, as for a second launch: blanks make no URL.
      {{"vantorelie://auth?token=a b"}, std::nullopt},
      {{"vantorelie:\tsummon"}, std::nullopt},
      {{}, std::nullopt},
  };
  // Each round reuses the identifier "test.links". That works because the previous application is
  // destroyed at the end of its round and gives the identifier up.
  for (const auto& c : cases) {
    Builder b = full_builder();
    b.args(c.args, "/tmp");
    auto built = build(b, test_context("test.links"));
    auto urls = built.harness->app().backend().start_urls();
    ASSERT_TRUE(urls.has_value());
    EXPECT_EQ(*urls, c.urls) << (c.args.empty() ? "" : c.args.back());
  }
}

TEST(HeadlessShell, SecondInstanceHandsItsArgumentsToTheRunningOne) {
  std::vector<std::vector<std::string>> received;
  Builder first = full_builder();
  // Takes the place of the empty handler set by full_builder(), as an application has a single
  // second-launch handler.
  first.plugin_single_instance([&](App&, const std::vector<std::string>& args, const std::string& cwd) {
    received.push_back(args);
    EXPECT_EQ(cwd, "/home/x");
  });
  auto one = build(first, test_context("test.single"));
  ASSERT_TRUE(one.harness->start());
  EXPECT_FALSE(one.harness->handed_over());

  Builder second = full_builder();
  // The program name becomes the first element of the list the running instance receives, with the
  // arguments after it; the directory is passed separately.
  second.args({"vantorelie://summon"}, "/home/x").program("/opt/Vantorelie");
  auto two = build(second, test_context("test.single"));
  EXPECT_TRUE(two.harness->handed_over());
  // An instance that handed over returns 0 from run() without starting, so its declared windows
  // are never created.
  EXPECT_EQ(two.runner->run({}), 0);
  EXPECT_TRUE(two.harness->window_labels().empty());

  // The hand-over only queued a task on the first application, so its handler has not run until
  // this call drains the queue.
  one.harness->run_until_idle();
  EXPECT_THAT(received, ElementsAre(ElementsAre("/opt/Vantorelie", "vantorelie://summon")));

  // Another identifier is another program; once the first has exited, a new start runs.
  EXPECT_FALSE(build(second, test_context("test.other")).harness->handed_over());
  // The first application is still alive here. Its identifier becomes free because ending the loop
  // unregisters it, not because the object is gone.
  one.harness->request_exit();
  EXPECT_FALSE(build(second, test_context("test.single")).harness->handed_over());
}

TEST(HeadlessShell, CloseRequestsFocusAndScaleReachWindowListeners) {
  std::vector<std::pair<WindowEventKind, std::string>> seen;
  Builder b = full_builder();
  b.on_window_event([&](App&, const WindowEvent& e) {
    seen.push_back({e.kind, e.label});
    // Check the kind before touching the flag: prevent_close is filled in for close requests,
    // while the other events are made without it.
    if (e.kind == WindowEventKind::CloseRequested && e.label == "setup") *e.prevent_close = true;
    if (e.kind == WindowEventKind::ScaleFactorChanged) {
      EXPECT_EQ(e.scale_factor, 2.0);
    }
  });
  auto built = build(b);
  ASSERT_TRUE(built.harness->start());
  auto& h = *built.harness;

  EXPECT_TRUE(h.focus("main"));
  EXPECT_TRUE(h.focus("setup"));  // takes the focus from "main"
  EXPECT_EQ(h.focused_window(), "setup");
  EXPECT_TRUE(h.change_scale("setup", 2.0));
  EXPECT_EQ(h.window_state("setup")->scale_factor, 2.0);
  // True means the request reached the window, not that the window closed: it is also the answer
  // when a listener keeps the window open.
  EXPECT_TRUE(h.request_close("setup"));
  EXPECT_TRUE(h.window_state("setup").has_value());  // kept by the listener
  EXPECT_TRUE(h.request_close("main"));
  EXPECT_FALSE(h.window_state("main").has_value());
  EXPECT_FALSE(h.exited());  // closing a window never ends the program

  using K = WindowEventKind;
  // "main" is blurred before "setup" is focused. As "main" had already lost the focus by the time
  // it was closed, its end adds Destroyed but no second Blurred.
  EXPECT_THAT(seen, ElementsAre(std::pair{K::Focused, std::string("main")}, std::pair{K::Blurred, std::string("main")},
                                std::pair{K::Focused, std::string("setup")},
                                std::pair{K::ScaleFactorChanged, std::string("setup")},
                                std::pair{K::CloseRequested, std::string("setup")},
                                std::pair{K::CloseRequested, std::string("main")},
                                std::pair{K::Destroyed, std::string("main")}));
}

TEST(HeadlessShell, TrayMenuClicksToggleCheckItemsAndReachHandlers) {
  Builder b = full_builder();
  auto built = build(b);
  ASSERT_TRUE(built.harness->start());
  App app = built.harness->app();
  std::vector<std::string> clicked;
  app.backend().on_menu_event([&](App&, const std::string& id) { clicked.push_back(id); });
  TraySpec spec{.id = "main", .tooltip = "Vuvodidizo"};
  // One item for each case: a check item that toggles, an item nested in a submenu, and a disabled
  // one that must swallow its click.
  spec.menu = {MenuItemSpec{.id = "hints", .text = "Hints", .kind = MenuItemKind::Check},
               MenuItemSpec{.id = "sub", .kind = MenuItemKind::Submenu,
                            .children = {MenuItemSpec{.id = "quit", .text = "Quit"}}},
               MenuItemSpec{.id = "off", .enabled = false}};
  auto tray = app.backend().create_tray(spec);
  ASSERT_TRUE(tray.has_value());

  // The click flips the check mark by itself, before any handler has to do so; the item starts out
  // unchecked.
  EXPECT_TRUE(built.harness->click_menu("hints"));
  EXPECT_TRUE(built.harness->menu_item("hints")->checked);
  EXPECT_TRUE(built.harness->click_menu("quit"));
  EXPECT_FALSE(built.harness->click_menu("off"));
  EXPECT_FALSE(built.harness->click_menu("missing"));
  EXPECT_THAT(clicked, ElementsAre("hints", "quit"));

  // The id is looked up at every depth, so an item inside a submenu can be changed without naming
  // its parent.
  ASSERT_TRUE((*tray)->set_item_text("quit", "Выход"));
  EXPECT_EQ(built.harness->menu_item("quit")->text, "Выход");
  EXPECT_FALSE((*tray)->set_item_checked("missing", true).has_value());
  ASSERT_TRUE((*tray)->set_tooltip("x"));
  EXPECT_EQ(built.harness->tray_spec("main")->tooltip, "x");
}

TEST(HeadlessShell, ExitAndRestartAreRecordedRunEvents) {
  for (bool restart : {false, true}) {
    Builder b = full_builder();
    auto built = build(b);
    std::vector<RunEventKind> seen;
    ASSERT_TRUE(built.harness->start([&](App&, const RunEvent& e) { seen.push_back(e.kind); }));
    App app = built.harness->app();
    if (restart) {
      app.restart();
    } else {
      app.exit(3);
    }
    // The first request wins: after exit(3) the code stays 3, and after restart() it stays 0 with
    // the restart still pending.
    app.exit(4);  // a second request changes nothing
    // The exit calls only queue the closing events, so nothing has ended until the queue runs.
    built.harness->run_until_idle();
    EXPECT_TRUE(built.harness->exited());
    EXPECT_EQ(built.harness->exit_code(), restart ? 0 : 3);
    EXPECT_EQ(built.harness->restart_requested(), restart);
    std::vector<RunEventKind> expected{RunEventKind::Ready, RunEventKind::ExitRequested, RunEventKind::Exit};
    if (restart) expected.push_back(RunEventKind::Restart);
    EXPECT_EQ(seen, expected);
  }
}

// Listeners, menu handlers, timers and queued tasks that hold their own application must not keep it
// alive once its runner and harness are gone.
TEST(HeadlessShell, AnApplicationHeldByItsOwnHandlersIsFreedWithItsRunner) {
  struct Marker {};
  auto marker = std::make_shared<Marker>();
  // The application takes over the only owning pointer, so the marker expires exactly when the
  // state the application manages is destroyed.
  std::weak_ptr<Marker> watched = marker;
  {
    Builder b = full_builder();
    b.manage(std::move(marker));
    b.setup([](App& app) -> Status {
      app.listen("ping", [app](const Json&) { (void)app.context(); });
      app.backend().on_menu_event([app](App&, const std::string&) { (void)app.context(); });
      // The outer task queues another one that also holds the application, so the cycle exists
      // whether or not the outer one has run.
      app.run_on_main([app] { app.run_on_main([app] {}); });
      // An hour is far longer than the test, so the timer is still pending, with its captured
      // application, when the runner goes.
      app.backend().start_timer(std::chrono::hours(1), [app] { (void)app.context(); });
      return {};
    });
    auto built = build(b);
    ASSERT_TRUE(built.harness->start());
    // Shows that the application does hold the marker while it lives; without this the final check
    // could pass for the wrong reason.
    EXPECT_FALSE(watched.expired());
  }
  EXPECT_TRUE(watched.expired());
}

TEST(HeadlessShell, FailedSetupEndsTheLoopWithAnError) {
  Builder b = full_builder();
  b.setup([](App&) -> Status { return std::unexpected(std::string("no tray")); });
  auto built = build(b);
  // run() never enters its loop here: the failed hook ends it during start-up, and the start-up
  // failure code is what it returns.
  EXPECT_EQ(built.runner->run({}), 1);
  EXPECT_TRUE(built.harness->exited());
}

TEST(HeadlessShell, ThreadedLoopRunsDriverActionsOnTheLoopThread) {
  // Written on the loop thread and read on the test thread, hence atomic. The plain int below is
  // read only after join(), which already orders the two accesses.
  std::atomic<bool> handler_on_main{false};
  Builder b = full_builder();
  b.invoke_handler([&](App& app, CommandRequest r) {
    handler_on_main = app.backend().on_main_thread();
    // Answer later from the loop, as asynchronous commands do.
    app.run_on_main([r]() { r.reply(Json("late")); });
  });
  auto built = build(b);
  int code = -1;
  std::thread loop([&] { code = built.runner->run({}); });
  // Without this the command could arrive before the loop thread has created the window "main".
  ASSERT_TRUE(built.harness->wait_running());
  auto reply = built.harness->invoke("main", "x");
  EXPECT_EQ(*built.harness->wait(reply), "late");
  EXPECT_TRUE(handler_on_main);
  built.harness->request_exit(7);
  loop.join();
  EXPECT_EQ(code, 7);
}

}  // namespace
}  // namespace shell::headless
