/*
 * Turns the name a page sent into a permission key, asks the context's gate about that key, and
 * hands back a route only when the gate agrees.
 */
#include "platform/shell/page_gate.h"

#include <fmt/format.h>

namespace shell {

std::string gate_key(std::string_view operation) {
  // Only the first dot splits: "a.b-c.d" gives "plugin:a|b_c.d". A hyphen before the dot stays.
  auto dot = operation.find('.');
  if (dot == std::string_view::npos) return fmt::format("plugin:{}", operation);
  std::string command(operation.substr(dot + 1));
  for (char& c : command) {
    if (c == '-') c = '_';
  }
  return fmt::format("plugin:{}|{}", operation.substr(0, dot), command);
}

Result<PageCallRoute> gate_page_call(const Context& context, std::string_view label, std::string_view name,
                                     bool origin_is_app) {
  constexpr std::string_view kShellPrefix = "shell:";
  PageCallRoute route;
  route.is_shell = name.starts_with(kShellPrefix);
  if (route.is_shell) route.operation = std::string(name.substr(kShellPrefix.size()));
  const std::string key = route.is_shell ? gate_key(route.operation) : std::string(name);
  // An unset gate refuses every call; testing it first also avoids calling an empty function.
  if (!context.permissions || !context.permissions(label, key, origin_is_app)) {
    return std::unexpected(fmt::format("{} not allowed on window {}", name, label));
  }
  return route;
}

}  // namespace shell
