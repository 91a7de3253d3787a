// Web sites where inline suggestions never appear: AI chat services (they write for the user
// already), the government-services portal and banks (private data), and search engines (queries
// are not messages).
#include <array>
#include <memory>

#include <curl/curl.h>

#include "inline/classify.h"
#include "platform/text/unicode.h"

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

struct HostAndPath {
  std::string host;
  std::string path;
};

struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStrFree {
  void operator()(char* s) const { curl_free(s); }
};

// Leading and trailing C0 controls and spaces, and tabs and line breaks anywhere, are not part
// of an address (as in browsers' URL parsing).
std::string clean_address(std::string_view url) {
  auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!url.empty() && is_c0_or_space(url.front())) url.remove_prefix(1);
  while (!url.empty() && is_c0_or_space(url.back())) url.remove_suffix(1);
  std::string out;
  out.reserve(url.size());
  for (char c : url) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// Host and path (percent-encoded, dot segments resolved, "/" when absent) of an absolute URL of
// any scheme; nothing when it does not parse or has no host.
std::optional<HostAndPath> parse_host_and_path(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) return std::nullopt;  // would cut the address short
  const std::string address = clean_address(url);
  std::unique_ptr<CURLU, CurlUrlFree> u(curl_url());
  if (!u) return std::nullopt;
  // URLENCODE: spaces and other raw characters in the path are encoded instead of refused.
  if (curl_url_set(u.get(), CURLUPART_URL, address.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) != CURLUE_OK) {
    return std::nullopt;
  }
  char* raw = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK || raw == nullptr) {
    return std::nullopt;
  }
  std::unique_ptr<char, CurlStrFree> host(raw);
  raw = nullptr;
  HostAndPath out{host.get(), "/"};
  if (out.host.empty()) return std::nullopt;
  if (curl_url_get(u.get(), CURLUPART_PATH, &raw, 0) == CURLUE_OK && raw != nullptr) {
    std::unique_ptr<char, CurlStrFree> path(raw);
    out.path = path.get();
  }
  return out;
}

bool host_is_or_under(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

std::span<const ExcludedSite> excluded_sites() { return kExcludedSites; }

bool is_excluded_site(std::string_view url) {
  const auto parsed = parse_host_and_path(url);
  if (!parsed) return false;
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
