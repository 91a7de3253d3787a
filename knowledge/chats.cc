#include "knowledge/chats.h"

#include "app/runtime.h"
#include "platform/sys/env.h"

namespace knowledge {
namespace {

// Resolves the home folder, then runs `work` on the blocking pool.
template <typename Work>
auto from_home(Work work) -> std::invoke_result_t<Work&, const std::filesystem::path&> {
  auto home = sys::home_dir();
  if (!home) return std::unexpected(std::string(kHomeUnknown));
  auto result = app::async_runtime().blocking([home = *home, work] { return work(home); });
  if (!result) return std::unexpected(result.error());
  return std::move(*result);
}

}  // namespace

void to_json(shell::Json& j, const ChatSession& s) {
  j = shell::Json{{"id", s.id}, {"source", s.source}, {"title", s.title}, {"updated", s.updated}};
}

// The log walk and the note search are filled in by the chat-log reader; until then no session
// is found and nothing matches.
std::expected<std::vector<ChatSession>, std::string> chat_sessions(shell::App&) {
  return from_home([](const std::filesystem::path&) -> std::expected<std::vector<ChatSession>, std::string> {
    return std::vector<ChatSession>{};
  });
}

std::expected<std::vector<std::string>, std::string> pinned_notes(shell::App&, const std::string&,
                                                                  const std::string&) {
  return from_home([](const std::filesystem::path&) -> std::expected<std::vector<std::string>, std::string> {
    return std::vector<std::string>{};
  });
}

std::expected<std::vector<std::string>, std::string> chat_notes(shell::App&, const std::string&) {
  return from_home([](const std::filesystem::path&) -> std::expected<std::vector<std::string>, std::string> {
    return std::vector<std::string>{};
  });
}

}  // namespace knowledge
