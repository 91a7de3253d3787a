#include "platform/desktop/x11/opener.h"

#include <chrono>
#include <memory>

#include "platform/sys/workers.h"

namespace desktop::x11 {
namespace {

// How long the answer waits for xdg-open to report.
constexpr auto kOpenerWait = std::chrono::seconds(3);
constexpr auto kOpenerPoll = std::chrono::milliseconds(20);
// How often the worker that reaps a still-running opener looks at it.
constexpr auto kReaperPoll = std::chrono::milliseconds(200);

}  // namespace

bool run_opener(const sys::ChildSpec& spec, sys::Clock& clock, sys::Duration wait) {
  auto child = sys::Child::spawn(spec);
  if (!child) return false;
  const auto deadline = clock.now() + wait;
  for (;;) {
    auto status = child->try_wait();
    if (!status) return false;
    if (*status) return (*status)->success();
    if (clock.now() >= deadline) break;
    clock.sleep_for(kOpenerPoll);
  }
  // Dropping a running Child would kill the browser with it, so it is handed to a worker that
  // reaps it; when the program ends first, the worker lets go of it and the browser runs on.
  auto running = std::make_shared<sys::Child>(std::move(*child));
  auto started = sys::process_workers().try_start("xdg-open", [running](std::stop_token stop) {
    while (!stop.stop_requested()) {
      auto status = running->try_wait();
      if (!status || *status) return;
      sys::sleep_unless_stopped(sys::real_clock(), kReaperPoll, stop);
    }
    running->release();  // the process is ending: the browser runs on
  });
  // Without a worker the opener is left to run on, never killed.
  if (!started) running->release();
  return true;
}

bool open_with_xdg(const std::string& target) {
  // The browser it starts may stay in its process group after it exits, so the group is left alone.
  return run_opener({"/usr/bin/xdg-open", {target}, {}, sys::AfterExit::LeaveGroup}, sys::real_clock(), kOpenerWait);
}

}  // namespace desktop::x11
