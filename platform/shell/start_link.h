// Whether a start is a start by link. One rule for every backend and for a second launch's
// hand-over: exactly one argument after the program path, and it is a URL (as the program's URL
// reader sees it) of one of the context's deep-link schemes.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace shell {

// `args`: the arguments after the program path. The link as given, or nothing.
std::optional<std::string> start_link(const std::vector<std::string>& args, const std::vector<std::string>& schemes);

}  // namespace shell
