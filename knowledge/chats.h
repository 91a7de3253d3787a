// The coding assistants' recent chat logs as the pages' service client reads them: the session
// list and the notes that match a query. Everything is read locally and nothing is written.
//
// The three commands are asynchronous; their file work runs on the run time's blocking pool, so
// several may run at once. The parsed-session cache is the only shared state: its mutex is held
// for the lookup and for the insertion with eviction, never while a file is read. Session records
// are immutable once built and shared read-only.
//
// Limits counted in characters count Unicode scalar values.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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

// One user question with the assistant's answer that follows it.
struct Exchange {
  std::string note;      // "Вопрос: …  → Ответ: …"
  std::string question;  // shortened to 200 characters
  std::string answer;    // the first 20,000 characters, unchanged
  std::vector<std::string> words;  // word keys, sorted, no repeats
};

struct ParsedSession {
  std::vector<Exchange> exchanges;
};

// One kept line of a log.
struct Turn {
  bool user = false;
  std::string text;
  bool operator==(const Turn&) const = default;
};

// The home folder the commands read below: registered as managed state by tests, else the
// user's own.
struct HomeFolder {
  std::filesystem::path dir;
};

// The text of a failed home-folder lookup.
inline constexpr const char* kHomeUnknown = "unknown path: the home folder cannot be determined";

inline constexpr std::uint64_t kMaxLogBytes = 31'457'280;  // 30 MiB
inline constexpr std::chrono::seconds kRecentAge{1'209'600};  // 14 days
inline constexpr std::size_t kMaxListedFiles = 80;
// The walk's own bounds, so that a deep or huge tree cannot keep a command busy.
inline constexpr int kMaxWalkDepth = 16;
inline constexpr std::size_t kMaxWalkEntries = 100'000;  // per root

// Text helpers, exposed for their tests.
std::string shorten_text(std::string_view text, std::size_t limit);
std::vector<std::string> tokenize(std::string_view text);
std::string extract_request(std::string_view text);
// The session id of a log file: the last 36 characters of its name without the extension.
std::string session_id_of(const std::filesystem::path& file);

std::optional<Turn> classify_session_line(std::string_view line);

// Up to 80 recent logs below the home folder's two roots, newest first.
using FileTime = std::filesystem::file_time_type;
std::vector<std::filesystem::path> list_session_files(const std::filesystem::path& home,
                                                      FileTime now = FileTime::clock::now());

// Parsed records keyed by path and (modification time, size).
class SessionCache {
 public:
  explicit SessionCache(std::size_t max_records = 32, std::size_t max_bytes = 16 * 1024 * 1024)
      : max_records_(max_records), max_bytes_(max_bytes) {}

  struct Stamp {
    FileTime modified;
    std::uint64_t size = 0;
    bool operator==(const Stamp&) const = default;
  };

  std::shared_ptr<const ParsedSession> find(const std::filesystem::path& path, const Stamp& stamp);
  // Inserts, evicting the records of the oldest files first; a record larger than the whole
  // budget is not kept.
  void insert(const std::filesystem::path& path, const Stamp& stamp, std::shared_ptr<const ParsedSession> record);
  std::size_t records() const;
  std::size_t bytes() const;

  static std::size_t estimate(const ParsedSession& session);

 private:
  struct Entry {
    Stamp stamp;
    std::size_t bytes = 0;
    std::shared_ptr<const ParsedSession> record;
  };
  const std::size_t max_records_;
  const std::size_t max_bytes_;
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, Entry> entries_;  // guarded by mutex_
  std::size_t total_ = 0;                            // guarded by mutex_
};

// The process's cache.
SessionCache& session_cache();

// The record of one log; a record without exchanges when the file is not a regular file (links
// are not followed), is larger than 30 MiB or cannot be read.
std::shared_ptr<const ParsedSession> parse_session_file(const std::filesystem::path& path,
                                                        SessionCache& cache = session_cache());

std::expected<std::vector<ChatSession>, std::string> collect_chat_sessions(const std::filesystem::path& home,
                                                                           std::size_t limit);
std::vector<std::string> find_pinned_notes(const std::filesystem::path& home, std::string_view id,
                                           std::string_view query);
std::vector<std::string> search_chat_notes(const std::filesystem::path& home, std::string_view query,
                                           std::size_t limit);

// The page commands.
std::expected<std::vector<ChatSession>, std::string> chat_sessions(shell::App& app);
std::expected<std::vector<std::string>, std::string> pinned_notes(shell::App& app, const std::string& id,
                                                                  const std::string& query);
std::expected<std::vector<std::string>, std::string> chat_notes(shell::App& app, const std::string& query);

}  // namespace knowledge
