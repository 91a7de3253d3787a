// The coding assistants' recent chat logs as the pages' service client reads them: the session
// list and the notes that match a query. Asynchronous commands; the file work runs on the
// run time's blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/shell/shell.h"

namespace knowledge {

// One entry of the session list.
struct ChatSession {
  std::string id;
  std::string source;  // "Codex" or "Claude Code"
  std::string title;
  std::uint64_t updated = 0;  // seconds since 1970-01-01 UTC
  bool operator==(const ChatSession&) const = default;
};
void to_json(shell::Json& j, const ChatSession& s);

// The text of a failed home-folder lookup.
inline constexpr const char* kHomeUnknown = "unknown path: the home folder cannot be determined";

std::expected<std::vector<ChatSession>, std::string> chat_sessions(shell::App& app);
std::expected<std::vector<std::string>, std::string> pinned_notes(shell::App& app, const std::string& id,
                                                                  const std::string& query);
std::expected<std::vector<std::string>, std::string> chat_notes(shell::App& app, const std::string& query);

}  // namespace knowledge
