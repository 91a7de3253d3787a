// The shell port's conformance suite against the in-memory shell (the GTK shell runs the same
// suite in the Xvfb smoke program).
#include "platform/shell/conformance/conformance.h"

#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/shell/headless/headless.h"

namespace shell::conformance {
namespace {

using namespace std::chrono_literals;

// The harness of the program built last (the suite builds its programs one after another).
struct Latest {
  // Guards harness: on_build stores it while a program is being built, and the suite may read it
  // from the thread that runs its checks.
  std::mutex mutex;
  std::shared_ptr<headless::Harness> harness;
  // Hands out a copy of the pointer made under the lock, so a caller's harness stays alive even
  // when the next program replaces it. Null until the first build.
  std::shared_ptr<headless::Harness> get() {
    std::lock_guard lock(mutex);
    return harness;
  }
};

// Tests pred before looking at the clock, so it runs at least once even with a wait of zero. With
// 12 ms and an instant pred the tests fall at about 0, 5, 10 and 15 ms, the last one just past the
// end.
template <typename Pred>
bool poll(Wait wait, Pred pred) {
  const auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(5ms);
  }
}

Driver headless_driver(std::shared_ptr<Latest> latest) {
  headless::Options options;
  // Weak: every program keeps its build options, and the harness kept here holds the program.
  options.on_build = [weak = std::weak_ptr<Latest>(latest)](std::shared_ptr<headless::Harness> harness) {
    auto held = weak.lock();
    if (!held) return;
    std::lock_guard lock(held->mutex);
    held->harness = std::move(harness);
  };
  Driver driver;
  driver.factory = headless::backend_factory(options);
  driver.context.product_name = "Vuvodidizo";
  driver.context.identifier = "ru.vantorelie.conformance";
  for (const char* label : {"one", "two"}) {
    WindowConfig window;
    window.label = label;
    driver.context.windows.push_back(window);
  }
  driver.invoke = [latest](const App&, const std::string& label, const std::string& command, const Json& args,
                           Wait wait) -> std::optional<Result<Json>> {
    auto reply = latest->get()->invoke(label, command, args);
    // get() is reached only once the reply is ready, so a command that never answers gives nullopt
    // after `wait` instead of blocking the suite.
    if (!poll(wait, [&] { return reply.ready(); })) return std::nullopt;
    return reply.get();
  };
  driver.page_received = [latest](const App&, const std::string& label, const std::string& event, const Json& payload,
                                  Wait wait) {
    // Reads the event list afresh on each turn, because the event may arrive while polling; name
    // and payload must both match.
    return poll(wait, [&] {
      for (const auto& got : latest->get()->events(label)) {
        if (got.event == event && got.payload == payload) return true;
      }
      return false;
    });
  };
  driver.press_and_release = [latest](const App&, const Shortcut& shortcut) -> Status {
    auto harness = latest->get();
    // A failed press skips the release, and either failure is reported as the same error.
    if (!harness->press(shortcut) || !harness->release(shortcut)) {
      return std::unexpected(std::string("the shortcut is not registered"));
    }
    return {};
  };
  driver.choose_menu_item = [latest](const App&, const std::string&, const std::string& item) -> Status {
    if (!latest->get()->click_menu(item)) return std::unexpected(std::string("no such enabled menu item"));
    return {};
  };
  driver.second_launch = [latest](const App&, const std::string& link) -> Status {
    // The argument list starts with a program name, as argv does, so the link is its second entry.
    latest->get()->second_launch({"Vantorelie", link}, "/");
    return {};
  };
  return driver;
}

TEST(ShellConformance, InMemoryShell) {
  auto outcomes = run(headless_driver(std::make_shared<Latest>()));
  // Without this floor an empty result would pass, since the loop below would have nothing to
  // check.
  EXPECT_GE(outcomes.size(), 15u);
  for (const auto& outcome : outcomes) EXPECT_TRUE(outcome.passed) << outcome.name << ": " << outcome.detail;
}

}  // namespace
}  // namespace shell::conformance
