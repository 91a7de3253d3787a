// Web sites where inline suggestions never appear: AI chat services (they write for the user
// already), the government-services portal and banks (private data), and search engines (queries
// are not messages).
#include <array>

#include "inline/classify.h"
#include "platform/text/unicode.h"
#include "platform/text/url.h"

namespace inline_ {
namespace {

constexpr std::array<ExcludedSite, 15> kExcludedSites = {{
    // AI chat services.
    {"chatgpt.com", ""},
    {"chat.openai.com", ""},
    {"claude.ai", ""},
    {"gemini.google.com", ""},
    {"perplexity.ai", ""},
    {"chat.deepseek.com", ""},
    // Government services.
    {"gosuslugi.ru", ""},
    // Banks.
    {"sberbank.ru", ""},
    {"tbank.ru", ""},
    {"vtb.ru", ""},
    {"alfabank.ru", ""},
    // Search engines; the last one is a portal whose start page is not a search page.
    {"google.com", ""},
    {"google.ru", ""},
    {"ya.ru", ""},
    {"yandex.ru", "/search"},
}};

bool host_is_or_under(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

std::span<const ExcludedSite> excluded_sites() { return kExcludedSites; }

bool is_excluded_site(std::string_view url) {
  // Any scheme with a host; the path percent-encoded, dot segments resolved, "/" when absent.
  const auto parsed = text::parse_address(url);
  if (!parsed || parsed->host.empty()) return false;
  std::string_view host = parsed->host;
  while (host.ends_with('.')) host.remove_suffix(1);
  const std::string lower = text::ascii_lower(host);
  for (const auto& site : kExcludedSites) {
    if (host_is_or_under(lower, site.domain) && parsed->path.starts_with(site.path_prefix)) {
      return true;
    }
  }
  return false;
}

}  // namespace inline_
