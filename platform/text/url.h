// A small URL reader for the links the program handles itself (its own scheme's deep links, the
// link it was started with and the links a page asks to open): scheme, user information, host,
// port, path, query and fragment. A lenient form reads the addresses other programs show.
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

// An address as a browser shows it or a person pastes it, read the way browsers read one:
// blanks and control characters around it go, tabs and line breaks anywhere are dropped, blanks
// and bytes outside ASCII after the host are percent-encoded, and with a host the path's "." and
// ".." segments are resolved ("/" when there is none). Nothing for what is still no URL after
// that: a NUL anywhere, another control character, no scheme, a bad port, a blank in the host.
std::optional<Url> parse_address(std::string_view text);

// The query's name=value pairs, percent-decoded ("+" is a blank).
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query);

}  // namespace text
