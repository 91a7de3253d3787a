/*
 * Builds the error texts for calls whose parameters cannot be decoded; invalid_args wraps the
 * detail made by missing_key, bytes_payload or invalid_type, while the window and state texts are
 * whole answers.
 */
#include "app/command_invoke.h"

namespace app::detail {

std::string missing_key(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

std::string invalid_args(std::string_view command, std::string_view key, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

std::string window_unavailable() { return "the current web view is not held by a window"; }

std::string state_unregistered(std::string_view command) {
  return "state not managed for parameter `state` of command `" + std::string(command) + "`";
}

// Names the value found as well as its type: the text "x" sent for a flag gives: invalid type:
// string "x", expected a boolean.
std::string invalid_type(const Json& found, std::string_view expected) {
  std::string what;
  switch (found.type()) {
    case Json::value_t::null: what = "null"; break;
    case Json::value_t::boolean: what = std::string("boolean `") + (found.get<bool>() ? "true" : "false") + "`"; break;
    case Json::value_t::string: what = "string " + found.dump(); break;
    // The JSON library keeps signed and unsigned integers as separate types, but callers see one
    // wording.
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: what = "integer `" + found.dump() + "`"; break;
    case Json::value_t::number_float: what = "floating point `" + found.dump() + "`"; break;
    case Json::value_t::array: what = "sequence"; break;
    case Json::value_t::object: what = "map"; break;
    // Catches the library's remaining types, such as binary, so the text is never left empty.
    default: what = "value"; break;
  }
  return "invalid type: " + what + ", expected " + std::string(expected);
}

}  // namespace app::detail
