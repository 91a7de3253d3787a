/*
 * Acts on two links and drops the rest: one triggers the summon, the other is checked by
 * sign_in_token, and its token goes into AppState for the settings window.
 */
#include "assistant/deep_links.h"

#include "assistant/summon.h"
#include "assistant/url.h"
#include "core/app_state.h"
#include "platform/text/unicode.h"
#include "setup/setup_window.h"

namespace assistant {
namespace {

std::optional<std::string> sign_in_token(const std::string& link) {
  auto url = parse_url(link);
  if (!url || url->scheme != "vantorelie" || !url->has_authority || url->host != "auth") return std::nullopt;
  if (!(url->path.empty() || url->path == "/") || !url->username.empty() || url->password || url->port) {
    return std::nullopt;
  }
  if (!url->query) return std::nullopt;
  std::optional<std::string> token;
  // Counts repeats: "?token=a&token=b" gives 2 and is refused, so no choice between two tokens has
  // to be made.
  int count = 0;
  for (auto& [name, value] : query_pairs(*url->query)) {
    if (name == "token") {
      ++count;
      token = value;
    }
  }
  if (count != 1 || token->empty() || token->size() > kMaxTokenBytes || contains_control_chars(*token)) {
    return std::nullopt;
  }
  return token;
}

}  // namespace

bool contains_control_chars(std::string_view value) {
  for (char32_t c : text::to_utf32(value)) {
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
  }
  return false;
}

void handle_deep_link(shell::App& app, const std::string& url) {
  // Only the summon comparison ignores trailing slashes; sign_in_token gets the untouched url.
  std::string_view trimmed = url;
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  if (trimmed == "vantorelie://summon") {
    trigger_summon(app);
    return;
  }
  auto token = sign_in_token(url);
  if (!token) return;
  // The token is stored before the event, which carries none itself, so it is there when a page
  // reacts.
  app.state<app::AppState>().auth_token.set(std::move(*token));
  setup::show_setup(app, std::string("profile"));
  app.emit_to("setup", "auth-token-ready");
}

}  // namespace assistant
