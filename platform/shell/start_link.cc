/*
 * Checks the argument count before parsing, then returns the argument's own text, not a rebuilt
 * URL.
 */
#include "platform/shell/start_link.h"

#include <algorithm>

#include "platform/text/url.h"

namespace shell {

std::optional<std::string> start_link(const std::vector<std::string>& args, const std::vector<std::string>& schemes) {
  if (args.size() != 1) return std::nullopt;
  auto url = text::parse_url(args.front());
  // With no schemes listed, no link matches.
  if (!url || std::ranges::find(schemes, url->scheme) == schemes.end()) return std::nullopt;
  return args.front();
}

}  // namespace shell
