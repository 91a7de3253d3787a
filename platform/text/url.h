// A small URL reader for the links the program handles itself (its own scheme's deep links, the
// link it was started with and the links a page asks to open): scheme, user information, host,
// port, path, query and fragment.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace text {

struct Url {
  std::string scheme;  // lower-cased
  bool has_authority = false;
  std::string username;
  std::optional<std::string> password;
  std::string host;  // lower-cased for http and https; "[::1]" keeps its brackets
  std::optional<std::string> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// Nothing for a text that is not a URL (no scheme, a bad port, blanks or control characters).
std::optional<Url> parse_url(std::string_view text);

// The query's name=value pairs, percent-decoded ("+" is a blank).
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query);

}  // namespace text
