#include "assistant/account.h"

#include <mutex>

#include "app/app_state.h"
#include "assistant/url.h"
#include "platform/sys/process.h"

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

// The desktop's "open" verb: xdg-open, given the link as one argument (no shell involved).
bool open_with_system(const std::string& url) {
  auto child = sys::Child::spawn({"/usr/bin/xdg-open", {url}, {}});
  if (!child) return false;
  auto status = child->wait();
  return status && status->success();
}

}  // namespace

std::optional<std::string> take_auth_token(shell::App& app, shell::Window& window) {
  if (window.label() != "setup") return std::nullopt;
  return app.state<app::AppState>().auth_token.take();
}

void set_browser_opener(BrowserOpener next) {
  std::lock_guard lock(opener_mutex());
  opener() = std::move(next);
}

std::expected<void, std::string> open_url(const std::string& text) {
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
