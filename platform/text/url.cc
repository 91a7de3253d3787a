/*
 * Splits addresses into their parts at two levels of strictness. parse_url takes the text as it
 * stands and refuses blanks and control characters; parse_address tidies looser input, passes it
 * to parse_url, then resolves dot segments and decodes the host. Path, query and fragment keep
 * their percent escapes in Url, and query_pairs decodes a query once it has been split.
 */
#include "platform/text/url.h"

#include <algorithm>
#include <cstdint>

#include "platform/text/unicode.h"

namespace text {
namespace {

bool scheme_char(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads "+" as a space, the form encoding of queries, so it does not suit paths. "%2F" gives 2 *
// 16 + 15 = 47, a "/"; a "%" without two hex digits after it stays as written.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() + 0 && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(char(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  // Bytes that do not form UTF-8 read as replacement characters.
  return from_utf32(to_utf32(out));
}

// A path of an address with a host ("" or from "/") with its "." and ".." segments resolved, as a
// base URL's path is merged; a dot segment at the end leaves the path ending in "/".
std::string remove_dot_segments(std::string_view path) {
  if (path.empty()) return "/";
  std::vector<std::string_view> kept;
  // Starts after the leading "/". "/a/b/../c" keeps a and b, drops b at "..", then adds c: "/a/c".
  // A ".." with nothing left to drop is ignored.
  for (std::size_t start = 1;;) {
    const auto slash = path.find('/', start);
    const bool last = slash == std::string_view::npos;
    const std::string_view segment = path.substr(start, last ? std::string_view::npos : slash - start);
    if (segment == "." || segment == "..") {
      if (segment == ".." && !kept.empty()) kept.pop_back();
      // The empty segment is written below as a bare "/", so "/a/." becomes "/a/" and "/a/.."
      // becomes "/".
      if (last) kept.emplace_back();
    } else {
      kept.push_back(segment);
    }
    if (last) break;
    start = slash + 1;
  }
  std::string out;
  for (std::string_view segment : kept) {
    out.push_back('/');
    out.append(segment);
  }
  return out;
}

}  // namespace

std::optional<Url> parse_url(std::string_view text) {
  for (char c : text) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
    // control characters.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  }
  // The first colon ends the scheme, so "localhost:80" reads as scheme "localhost" with path "80".
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!scheme_char(text[i], i == 0)) return std::nullopt;
  }
  Url url;
  url.scheme = ascii_lower(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  // Cut off before the query, because a "?" after the "#" belongs to the fragment.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  const bool special = url.scheme == "http" || url.scheme == "https";
  if (rest.starts_with("//")) {
    url.has_authority = true;
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    url.path = slash == std::string_view::npos ? "" : std::string(rest.substr(slash));
    // The last "@" splits, so "u@x@host" has the username "u@x". The first colon then ends the
    // username, and a password may contain more.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view info = authority.substr(0, at);
      authority = authority.substr(at + 1);
      auto split = info.find(':');
      url.username = std::string(info.substr(0, split));
      if (split != std::string_view::npos) url.password = std::string(info.substr(split + 1));
    }
    std::string_view host = authority;
    std::size_t port_at = std::string_view::npos;
    // An IPv6 address has colons of its own, so the port is looked for after the "]". "[::1]:80"
    // gives the host "[::1]", brackets included.
    if (host.starts_with('[')) {
      auto close = host.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      if (close + 1 < host.size()) {
        if (host[close + 1] != ':') return std::nullopt;
        port_at = close + 1;
      }
    } else {
      port_at = host.find(':');
    }
    if (port_at != std::string_view::npos) {
      std::string_view port = host.substr(port_at + 1);
      host = host.substr(0, port_at);
      std::uint32_t number = 0;
      for (char c : port) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + std::uint32_t(c - '0');
        // Checked per digit, so `number` stays at or below 655359 and cannot overflow however long
        // the port is.
        if (number > 65535) return std::nullopt;  // no such port
      }
      // "host:" is accepted and leaves the port unset; otherwise the digits are kept as written,
      // leading zeros included.
      if (!port.empty()) url.port = std::string(port);
    }
    url.host = special ? ascii_lower(host) : std::string(host);
    if (special && url.host.empty()) return std::nullopt;
  } else {
    if (special) return std::nullopt;
    url.path = std::string(rest);
  }
  if (special && url.path.empty()) url.path.push_back('/');
  return url;
}

std::optional<Url> parse_address(std::string_view text) {
  // Must come before the trimming, which would silently drop a NUL at either end.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  auto c0_or_blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && c0_or_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && c0_or_blank(text.back())) text.remove_suffix(1);
  std::string kept;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') kept.push_back(c);
  }
  // Everything before this offset is left unencoded below. Without a colon it stays 0, and
  // parse_url then refuses the text.
  std::size_t host_end = 0;
  if (auto colon = kept.find(':'); colon != std::string::npos) {
    host_end = colon + 1;
    // A web address takes one to three slashes before its host.
    const std::string scheme = ascii_lower(std::string_view(kept).substr(0, colon));
    if (scheme == "http" || scheme == "https") {
      const std::size_t slashes = std::min(kept.find_first_not_of('/', host_end), kept.size()) - host_end;
      if (slashes >= 1 && slashes <= 3) kept.replace(host_end, slashes, "//");
    }
    // The host ends at the first "/", "?" or "#" after "scheme://"; a blank before that is
    // refused by the strict reader below.
    if (kept.compare(host_end, 2, "//") == 0) host_end = std::min(kept.find_first_of("/?#", host_end + 2), kept.size());
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded = kept.substr(0, host_end);
  for (std::size_t i = host_end; i < kept.size(); ++i) {
    auto byte = static_cast<unsigned char>(kept[i]);
    if (byte == ' ' || byte >= 0x80) {
      // "й" (bytes D0 B9) becomes "%D0%B9". A "%" already present is copied as it is, so existing
      // escapes are not encoded twice.
      encoded += {'%', kHex[byte >> 4], kHex[byte & 0xF]};
    } else {
      encoded.push_back(kept[i]);
    }
  }
  auto url = parse_url(encoded);
  // An address without "//", such as a mailto one, has no host to decode and keeps its path as
  // parsed.
  if (!url || !url->has_authority) return url;
  url->path = remove_dot_segments(url->path);
  // A host may be percent-encoded ("%2E" for a dot); decoded, it must still be a host.
  std::string host;
  for (std::size_t i = 0; i < url->host.size(); ++i) {
    if (url->host[i] == '%' && i + 2 < url->host.size() && hex(url->host[i + 1]) >= 0 && hex(url->host[i + 2]) >= 0) {
      host.push_back(static_cast<char>(hex(url->host[i + 1]) * 16 + hex(url->host[i + 2])));
      i += 2;
    } else {
      host.push_back(url->host[i]);
    }
  }
  for (char c : host) {
    // Decoding can bring in a delimiter: "a%2Fb" would turn into "a/b" and is refused. So is a
    // remaining "%", whether from a broken escape or from "%25".
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || std::string_view("/?#@\\%").contains(c))
      return std::nullopt;
  }
  // Lower-cased once more, since decoding can produce capitals: "%41" is "A".
  url->host = url->scheme == "http" || url->scheme == "https" ? ascii_lower(host) : host;
  return url;
}

std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  // The bound includes size() because a trailing "&" leaves `start` there; substr then gives an
  // empty part, which is skipped.
  while (start <= query.size()) {
    auto amp = query.find('&', start);
    std::string_view part = query.substr(start, amp == std::string_view::npos ? query.npos : amp - start);
    if (!part.empty()) {
      auto eq = part.find('=');
      // Decoded after splitting, so "%26" and "%3D" stay inside their key or value. The first "="
      // divides: "a=b=c" gives "a" and "b=c", and "a" alone gets an empty value. Repeated keys
      // stay separate, in order.
      pairs.emplace_back(percent_decode(part.substr(0, eq)),
                         eq == std::string_view::npos ? std::string() : percent_decode(part.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return pairs;
}

}  // namespace text
