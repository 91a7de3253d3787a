#include "assistant/account.h"

#include "assistant/deep_links.h"
#include "assistant/url.h"
#include "core/app_state.h"
#include "win/uia_session.h"

namespace assistant {

std::optional<std::string> take_auth_token(shell::App& app, shell::Window& window) {
  if (window.label() != "setup") return std::nullopt;
  return app.state<app::AppState>().auth_token.take();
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
  // The desktop's own "open" verb starts the browser (xdg-open on Linux).
  if (!win::shell_open(text)) return std::unexpected(std::string("Не удалось открыть браузер"));
  return {};
}

}  // namespace assistant
