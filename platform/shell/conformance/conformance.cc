/*
 * Puts a shell backend, reached through a Driver, through one working program and then three that
 * fail in different ways, and returns the outcomes as a list. In the working program the set-up
 * hook starts a checking thread, which triggers something through the app or the driver and
 * compares what comes back. Shell handlers run elsewhere and pass their news to that thread as
 * text lines in Seen; results gather in Record. The checking thread ends by asking for exit, which
 * lets the loop return and the last outcomes be recorded.
 */
#include "platform/shell/conformance/conformance.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <future>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace shell::conformance {
namespace {

using namespace std::chrono_literals;

// Not 0, so that a loop ending with plain success is told apart from one that carried the
// requested code.
constexpr int kExitCode = 7;
// The driver's context has to declare windows with these labels, since the checks look them up by
// name.
const char* const kDeclared[] = {"one", "two"};

// Outcomes may be recorded from the checking thread and read after the program ended.
class Record {
 public:
  // The detail is dropped for a passed check, so callers can format it unconditionally, even with
  // texts such as "no answer".
  void expect(const std::string& name, bool passed, std::string detail = {}) {
    std::lock_guard lock(mutex_);
    outcomes_.push_back({name, passed, passed ? std::string() : std::move(detail)});
  }
  std::vector<Outcome> take() {
    // Moves the list out, so it is called once, after the last program has ended.
    std::lock_guard lock(mutex_);
    return std::move(outcomes_);
  }

 private:
  std::mutex mutex_;
  std::vector<Outcome> outcomes_;
};

// What the shell hands to the program's handlers, for the checks to wait on.
class Seen {
 public:
  void add(std::string what) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(what));
    }
    // Notified after the lock is released, so that a woken waiter does not at once block on the
    // mutex.
    changed_.notify_all();
  }
  // Waits until `count` items arrived; returns them all.
  std::vector<std::string> wait_for(std::size_t count, Wait wait = 10s) {
    std::unique_lock lock(mutex_);
    // On timeout this falls through and whatever has arrived is returned. Callers therefore
    // compare the whole list, and a missing item fails the check instead of hanging it.
    changed_.wait_for(lock, wait, [&] { return items_.size() >= count; });
    return items_;
  }
  // Called before a step that triggers something, so that items left from an earlier check do not
  // count towards the next wait.
  void clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> items_;
};

std::string text_of(const Status& s) { return s ? "ok" : s.error(); }

void check_windows(const App& app, Record& record) {
  bool hidden = true;
  for (const char* label : kDeclared) {
    auto window = app.window(label);
    // Comparing with a Result holding false fails for a visible window and also for an error. The
    // null test comes first, so a missing window fails the check without being dereferenced.
    hidden = hidden && window && window->is_visible() == Result<bool>(false);
  }
  record.expect("declared windows exist hidden", hidden);

  auto one = app.window("one");
  auto shown = one->show();
  // The fallbacks are the failing answers: if visibility cannot be read, it counts as false here
  // and as true after hide(), so an error cannot pass as success.
  bool visible = one->is_visible().value_or(false);
  auto hid = one->hide();
  bool invisible = !one->is_visible().value_or(true);
  record.expect("show and hide change the window's visibility", shown && visible && hid && invisible,
                fmt::format("show {}, visible {}, hide {}, hidden {}", text_of(shown), visible, text_of(hid), invisible));
  record.expect("a window that does not exist is not found", app.window("nobody") == nullptr);

  // A backend may keep the opacity in 1/255 steps, as desktops do.
  const double translucent = 210.0 / 255.0;
  auto opaque = one->opacity();
  // The value read back may be off by rounding, so it is accepted within half a step: 210/255 is
  // about 0.8235 and half a step about 0.002.
  auto set = one->set_opacity(translucent);
  auto read = one->opacity();
  auto over = one->set_opacity(1.5);
  // NaN needs a case of its own, because comparisons such as v < 0 and v > 1 are both false for it
  // and a plain range test would let it through.
  auto undefined = one->set_opacity(std::numeric_limits<double>::quiet_NaN());
  // Compared exactly with the earlier reading, not within the tolerance, since a refused call must
  // leave the stored value untouched.
  auto kept = one->opacity();
  record.expect("a window is opaque until its opacity is set; one outside 0 to 1 is refused and changes nothing",
                opaque == Result<double>(1.0) && set && read && std::abs(*read - translucent) < 0.5 / 255 && !over &&
                    !undefined && kept == read,
                fmt::format("before {}, set {}, read {}, 1.5 {}, NaN {}", opaque.value_or(-1), text_of(set),
                            read.value_or(-1), text_of(over), text_of(undefined)));
  (void)one->set_opacity(1.0);
}

void check_events(const Driver& driver, const App& app, Record& record) {
  // Non-Latin letters, both kinds of quote, a backslash and markup show whether the payload
  // survives its way into the page unchanged.
  const Json payload = {{"текст", "<b>\"'\\</b>"}, {"n", 1}};
  app.emit_to("one", "conformance-one", payload);
  app.emit("conformance-all", payload);
  bool one = driver.page_received(app, "one", "conformance-one", payload, 10s);
  bool all = driver.page_received(app, "one", "conformance-all", payload, 10s) &&
             driver.page_received(app, "two", "conformance-all", payload, 10s);
  // Absence can only be shown by waiting, so this wait is short. It comes last, when the waits
  // above have already given a stray event time to arrive.
  bool not_two = !driver.page_received(app, "two", "conformance-one", payload, 300ms);
  record.expect("an event to one window reaches its page only, an event to all reaches every page",
                one && all && not_two, fmt::format("to one {}, to all {}, kept from two {}", one, all, not_two));
}

void check_page_calls(const Driver& driver, const App& app, Record& record) {
  const Json args = {{"a", "б"}};
  // The answer has two layers: the outer one is empty when nothing came back in time, the inner
  // one holds either the handler's value or its error text. Checks test the outer layer before
  // looking into the inner one.
  auto echo = driver.invoke(app, "one", "conformance_echo", args, 10s);
  record.expect("a page call is answered by the handler", echo && *echo && **echo == args,
                echo ? (*echo ? (*echo)->dump() : echo->error()) : "no answer");
  auto later = driver.invoke(app, "two", "conformance_later", args, 10s);
  record.expect("a page call answered from another thread reaches the page", later && *later && **later == args,
                later ? (*later ? (*later)->dump() : later->error()) : "no answer");
  auto failed = driver.invoke(app, "one", "conformance_fail", args, 10s);
  record.expect("a handler's error reaches the page as its text",
                failed && !*failed && failed->error() == "Не удалось",
                failed ? (*failed ? (*failed)->dump() : failed->error()) : "no answer");
  // A pass uses up the whole wait here, hence one second instead of ten. An answer of either kind,
  // value or error, fails the check.
  auto dropped = driver.invoke(app, "one", "conformance_drop", args, 1s);
  record.expect("a page call that no one answers stays pending", !dropped,
                dropped ? (*dropped ? (*dropped)->dump() : dropped->error()) : "");
}

void check_shortcuts(const Driver& driver, const App& app, Seen& seen, Record& record) {
  auto& backend = app.backend();
  auto first = backend.register_shortcut(kShortcut);
  // The second registration of the same shortcut must be refused, yet leave the first in force;
  // the press below depends on it.
  auto again = backend.register_shortcut(kShortcut);
  record.expect("a shortcut registers once", first && !again && backend.is_shortcut_registered(kShortcut),
                fmt::format("first {}, again {}", text_of(first), text_of(again)));
  seen.clear();
  auto pressed = driver.press_and_release(app, kShortcut);
  auto got = seen.wait_for(2);
  const std::string id = std::to_string(kShortcut.id());
  // The list comparison also fixes the order, press before release, and the id, which must equal
  // the one the shortcut computes for itself.
  record.expect("a shortcut's press and then its release reach the handler",
                pressed && got == std::vector<std::string>{"pressed " + id, "released " + id},
                fmt::format("{}; {}", text_of(pressed), fmt::join(got, ", ")));
  auto removed = backend.unregister_shortcut(kShortcut);
  auto removed_again = backend.unregister_shortcut(kShortcut);
  record.expect("a shortcut unregisters once", removed && !removed_again && !backend.is_shortcut_registered(kShortcut),
                fmt::format("first {}, again {}", text_of(removed), text_of(removed_again)));
}

void check_tray(const Driver& driver, const App& app, Seen& seen, Record& record) {
  TraySpec spec;
  spec.id = "conformance";
  spec.tooltip = "Vuvodidizo";
  spec.menu = {{"open", "Открыть"}, {"flag", "Флажок", MenuItemKind::Check}, {"", "", MenuItemKind::Separator},
               {"quit", "Завершить"}};
  auto tray = app.backend().create_tray(spec);
  // The steps below dereference the tray, so a failed creation is recorded and ends this check.
  if (!tray) return record.expect("a tray icon is built", false, tray.error());
  auto changed = (*tray)->set_item_checked("flag", true);
  auto renamed = (*tray)->set_item_text("open", "Открыть окно");
  auto unknown = (*tray)->set_item_text("nope", "x");
  record.expect("tray menu items change; an unknown item is refused", changed && renamed && !unknown,
                fmt::format("check {}, text {}, unknown {}", text_of(changed), text_of(renamed), text_of(unknown)));
  const std::string notice = "Vuvodidizo: готово обновление до 2.0.0";
  auto tipped = (*tray)->set_tooltip(notice);
  auto tip = (*tray)->tooltip();
  auto titled = (*tray)->set_title("Вставлено · Tab");
  // An empty title is how the title is taken away.
  auto untitled = (*tray)->set_title("");
  record.expect("a tray icon's tooltip reads back as set; its title is set and taken away",
                tipped && tip == Result<std::string>(notice) && titled && untitled,
                fmt::format("tooltip {} {}, title {}, none {}", text_of(tipped), tip.value_or("?"), text_of(titled),
                            text_of(untitled)));
  seen.clear();
  // The choice comes back through the menu listener installed by the set-up hook in run_everyday,
  // which records it as "menu open".
  auto chosen = driver.choose_menu_item(app, "conformance", "open");
  auto got = seen.wait_for(1, 5s);
  record.expect("a menu choice reaches the menu handler", chosen && got == std::vector<std::string>{"menu open"},
                fmt::format("{}; {}", text_of(chosen), fmt::join(got, ", ")));
}

void check_second_launch(const Driver& driver, const App& app, Seen& seen, Record& record) {
  seen.clear();
  auto launched = driver.second_launch(app, "vantorelie://summon");
  auto got = seen.wait_for(1);
  // The handler records the argument count and the last argument. The program path and the link
  // make two, hence "second 2" followed by the link.
  record.expect("a second launch hands its program path and argument to the running program",
                launched && got == std::vector<std::string>{"second 2 vantorelie://summon"},
                fmt::format("{}; {}", text_of(launched), fmt::join(got, ", ")));
}

void check_loop(const App& app, Record& record) {
  std::promise<bool> on_loop;
  auto future = on_loop.get_future();
  app.run_on_main([&] { on_loop.set_value(app.backend().on_main_thread()); });
  bool ran = future.wait_for(10s) == std::future_status::ready;
  // The test of ran comes first, because get() would block if the task never ran. The last term
  // asks the same question from the checking thread, so a backend that answers true on every
  // thread fails.
  record.expect("a task handed to the loop runs on the loop thread", ran && future.get() && !app.backend().on_main_thread());
}

// Answers page calls; "conformance_later" from a worker that the program joins at its end,
// "conformance_drop" never (the request goes out of scope unanswered).
class Commands {
 public:
  void operator()(App&, CommandRequest request) {
    // A call without a payload is treated as one carrying JSON null.
    const Json args = request.payload.value_or(Json(nullptr));
    if (request.name == "conformance_echo") return request.reply(args);
    if (request.name == "conformance_fail") return request.reply(std::unexpected(std::string("Не удалось")));
    if (request.name == "conformance_later") {
      std::lock_guard lock(mutex_);
      // The request moves into the worker because it is answered after this call has returned; the
      // lock covers the worker list, which join() also uses.
      workers_.emplace_back([request = std::move(request), args]() mutable {
        std::this_thread::sleep_for(20ms);
        request.reply(args);
      });
    }
  }
  void join() {
    std::lock_guard lock(mutex_);
    // Destroying a jthread joins it, so clearing the list waits for the replies still under way.
    // Workers never take this mutex, so holding it meanwhile cannot deadlock.
    workers_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::jthread> workers_;
};

// The everyday program: checks from a thread of its own, then exit with a known code.
void run_everyday(const Driver& driver, Record& record) {
  Seen seen;
  std::jthread checker;
  std::atomic<bool> setup_saw_windows{false};
  Builder builder;
  builder.plugin_single_instance([&](App&, const std::vector<std::string>& args, const std::string&) {
    seen.add(fmt::format("second {} {}", args.size(), args.empty() ? "" : args.back()));
  });
  builder.plugin_global_shortcuts([&](App&, const Shortcut&, const ShortcutEvent& e) {
    seen.add(fmt::format("{} {}", e.state == ShortcutState::Pressed ? "pressed" : "released", e.id));
  });
  // Shared, because build() copies the handler while Commands, with its mutex and threads, cannot
  // be copied. The pointer kept here allows joining the workers after the loop has ended.
  auto commands = std::make_shared<Commands>();
  builder.invoke_handler([commands](App& app, CommandRequest request) { (*commands)(app, std::move(request)); });
  builder.setup([&](App& app) -> Status {
    setup_saw_windows = app.window("one") != nullptr && app.window("two") != nullptr;
    app.backend().on_menu_event([&](App&, const std::string& id) { seen.add("menu " + id); });
    // The checks block while waiting for things the loop delivers, so they need a thread other
    // than the one running the hook. The app is captured by copy, as the hook's reference may not
    // last; the rest are this function's locals, which the join below keeps valid.
    checker = std::jthread([&, app] {
      try {
        check_windows(app, record);
        check_events(driver, app, record);
        check_page_calls(driver, app, record);
        check_shortcuts(driver, app, seen, record);
        check_tray(driver, app, seen, record);
        check_second_launch(driver, app, seen, record);
        check_loop(app, record);
      } catch (const std::exception& e) {
        // An exception leaving the thread would terminate the process. Recorded here, it becomes a
        // failed outcome, and the exit request below still ends the loop.
        record.expect("the checks run to their end", false, e.what());
      }
      app.exit(kExitCode);
    });
    return {};
  });
  auto runner = builder.build(driver.factory, driver.context);
  if (!runner) return record.expect("the program builds", false, runner.error());
  int exit_events = 0;
  int code = (*runner)->run([&](App&, const RunEvent& event) {
    if (event.kind == RunEventKind::Exit) ++exit_events;
  });
  // The checker was never started if the hook did not run, hence the test. It is joined before the
  // command workers because its page calls are what create them.
  if (checker.joinable()) checker.join();
  commands->join();
  record.expect("every declared window exists when the set-up hook runs", setup_saw_windows.load());
  record.expect("exit ends the loop with its code and one exit event", code == kExitCode && exit_events == 1,
                fmt::format("code {}, {} exit events", code, exit_events));
}

// A program whose start-up or loop fails; returns its exit code and whether set-up ran.
std::pair<int, bool> run_failing(const Driver& driver, Context context, SetupHook setup) {
  bool setup_called = false;
  Builder builder;
  builder.setup([&](App& app) -> Status {
    // Set before the hook is called, so a hook that returns an error still counts as having run.
    setup_called = true;
    return setup(app);
  });
  auto runner = builder.build(driver.factory, std::move(context));
  if (!runner) return {-1, false};
  // Braced initialisers are evaluated left to right, so the loop has finished before the flag is
  // read.
  return {(*runner)->run({}), setup_called};
}

}  // namespace

std::vector<Outcome> run(const Driver& driver) {
  Record record;
  run_everyday(driver, record);

  auto [task_code, task_setup] = run_failing(driver, driver.context, [](App& app) -> Status {
    // The hook itself succeeds and leaves the throwing task to the loop, so the failure belongs to
    // the loop and not to start-up.
    app.run_on_main([] { throw std::runtime_error("a failing task"); });
    return {};
  });
  record.expect("a task that fails on the loop ends the program with the loop-failure code",
                task_code == kExitLoopFailed && task_setup, fmt::format("code {}", task_code));

  // A copy, so that the last program below still gets the driver's context unchanged.
  Context twice = driver.context;
  twice.windows.push_back(twice.windows.front());  // a second window with the same label cannot be created
  auto [window_code, window_setup] = run_failing(driver, twice, [](App&) -> Status { return {}; });
  record.expect("a declared window that cannot be created ends start-up before the set-up hook",
                window_code == kExitStartUpFailed && !window_setup,
                fmt::format("code {}, set-up {}", window_code, window_setup ? "ran" : "did not run"));

  auto [setup_code, setup_ran] = run_failing(driver, driver.context, [](App&) -> Status {
    return std::unexpected(std::string("no tray"));
  });
  // The exit code is the same as for the window that could not be created; what tells the two
  // cases apart is that the hook ran here.
  record.expect("a set-up hook that fails ends start-up", setup_code == kExitStartUpFailed && setup_ran,
                fmt::format("code {}", setup_code));
  return record.take();
}

}  // namespace shell::conformance
