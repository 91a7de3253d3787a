#include "assistant/account.h"

#include <chrono>
#include <memory>
#include <mutex>

#include "app/core/app_state.h"
#include "assistant/deep_links.h"
#include "assistant/url.h"
#include "platform/sys/clock.h"
#include "platform/sys/process.h"
#include "platform/sys/workers.h"

namespace assistant {
namespace {

std::mutex& opener_mutex() {
  static std::mutex m;
  return m;
}
BrowserOpener& opener() {
  static BrowserOpener o;
  return o;
}

// How long the answer waits for xdg-open to report.
constexpr auto kOpenerWait = std::chrono::seconds(3);
constexpr auto kOpenerPoll = std::chrono::milliseconds(20);
// How often the worker that reaps a still-running opener looks at it.
constexpr auto kReaperPoll = std::chrono::milliseconds(200);

// The desktop's "open" verb: xdg-open, given the link as one argument (no shell involved). The
// browser it starts may stay in its process group after it exits, so the group is left alone.
bool open_with_system(const std::string& url) {
  return run_opener({"/usr/bin/xdg-open", {url}, {}, sys::AfterExit::LeaveGroup}, sys::real_clock(), kOpenerWait);
}

}  // namespace

std::optional<std::string> take_auth_token(shell::App& app, shell::Window& window) {
  if (window.label() != "setup") return std::nullopt;
  return app.state<app::AppState>().auth_token.take();
}

// Without a desktop environment xdg-open may run the browser itself and wait until it is
// closed; the command runs on the event loop, so an opener still running after `wait` counts
// as a started browser and is reaped on a thread of its own.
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
  auto started = sys::process_workers().start("xdg-open", [running](std::stop_token stop) {
    while (!stop.stop_requested()) {
      auto status = running->try_wait();
      if (!status || *status) return;
      sys::sleep_unless_stopped(sys::real_clock(), kReaperPoll, stop);
    }
    new std::shared_ptr<sys::Child>(running);  // never destroyed: the process is ending
  });
  // Without a worker the opener is left to run on, never killed.
  if (!started) new std::shared_ptr<sys::Child>(running);
  return true;
}

void set_browser_opener(BrowserOpener next) {
  std::lock_guard lock(opener_mutex());
  opener() = std::move(next);
}

std::expected<void, std::string> open_url(const std::string& text) {
  // The raw text is what the browser gets, so it must be clean as sent: no blank at either end,
  // no control character (tab and line feed among them) and no backslash, which browsers read
  // as a slash and so could move the host.
  if (text.find('\\') != std::string::npos || contains_control_chars(text)) {
    return std::unexpected(std::string("Некорректная ссылка"));
  }
  auto url = parse_url(text);
  if (!url) return std::unexpected(std::string("Некорректная ссылка"));
  bool local = url->host == "localhost" || url->host == "127.0.0.1" || url->host == "[::1]";
  bool allowed = (url->scheme == "https" || (url->scheme == "http" && local)) && url->username.empty() &&
                 !url->password;
  if (!allowed) return std::unexpected(std::string("Эта ссылка не поддерживается"));
  BrowserOpener chosen;
  {
    std::lock_guard lock(opener_mutex());
    chosen = opener();
  }
  bool opened = chosen ? chosen(text) : open_with_system(text);
  if (!opened) return std::unexpected(std::string("Не удалось открыть браузер"));
  return {};
}

}  // namespace assistant
