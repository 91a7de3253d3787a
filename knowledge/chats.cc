/*
 * Reads JSONL chat logs below two folders of the home directory and turns them into
 * question-and-answer exchanges. A walk of each root yields the files; a file is opened, stamped
 * with its time and size, read line by line into turns, grouped into exchanges and cached under
 * that stamp. Listing, pinned notes and search all work on these parsed records. Matching depends
 * on tokenize making the word keys of queries and texts in the same way. The commands at the end
 * resolve the home folder and run the work on the blocking pool.
 */
#include "knowledge/chats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>
#include <system_error>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/runtime.h"
#include "platform/sys/env.h"
#include "platform/sys/json_read.h"
#include "platform/text/unicode.h"

namespace knowledge {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kClaudeRoot = ".claude/projects";
constexpr std::string_view kCodexRoot = ".codex/sessions";
// The limits below count Unicode scalars, not bytes, so a cut never splits a UTF-8 sequence.
constexpr std::size_t kQuestionChars = 200;
constexpr std::size_t kNoteAnswerChars = 700;
constexpr std::size_t kAnswerChars = 20'000;
constexpr std::size_t kPinnedNoteChars = 1'800;
constexpr std::size_t kPinnedQuestionChars = 120;
constexpr std::size_t kPinnedNotes = 5;

// Compared with the whole lower-cased word, before tokenize cuts it to five characters, so entries
// must be lower case and complete.
const std::set<std::string, std::less<>> kStopWords = {
    "это",   "этот",  "чтобы", "когда",  "какой", "какая", "какие",  "может", "можно", "нужно", "будет",
    "есть",  "тебя",  "меня",  "просто", "только", "очень", "сейчас", "тоже",  "вообще", "that", "this",
    "with",  "what",  "have",  "from",   "your",  "there", "about",  "would", "could"};

// A cheap text test that spares most of the work of parsing JSON. It relies on the logs being
// written without a space after the colon. Quotes inside a message's own text are escaped as \" in
// the raw line, so a message that merely quotes these markers does not match them.
bool quick_filter(std::string_view line) {
  bool kind = line.find(R"("type":"user")") != std::string_view::npos ||
              line.find(R"("type":"assistant")") != std::string_view::npos ||
              line.find(R"("type":"response_item")") != std::string_view::npos;
  return kind && line.find(R"("tool_result")") == std::string_view::npos;
}

// Tells text put in by a tool, such as a tag block or an instructions file, from what a person or
// the assistant wrote.
bool starts_as_markup(std::string_view text) {
  std::string rest = text::trim_start(text);
  return rest.starts_with("<") || rest.starts_with("# AGENTS.md");
}

// A missing key or a value of another type counts as false, so nothing throws.
bool is_true(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Content is either one string or an array of typed parts; anything else gives an empty text.
// Parts of other types, or without a string "text", are passed over.
std::string content_text(const nlohmann::json& content) {
  if (content.is_string()) return extract_request(content.get_ref<const std::string&>());
  if (!content.is_array()) return {};
  std::string joined;
  bool first = true;
  for (const auto& part : content) {
    if (!part.is_object()) continue;
    auto type = part.find("type");
    auto text = part.find("text");
    if (type == part.end() || !type->is_string() || text == part.end() || !text->is_string()) continue;
    const auto& kind = type->get_ref<const std::string&>();
    if (kind != "text" && kind != "input_text" && kind != "output_text") continue;
    std::string extracted = extract_request(text->get_ref<const std::string&>());
    // Checked part by part, so that one markup part does not hide the real text beside it.
    if (starts_as_markup(extracted)) continue;
    if (!first) joined += '\n';
    joined += extracted;
    first = false;
  }
  return joined;
}

std::string scalars_to_utf8(std::u32string_view s) { return text::from_utf32(s); }

// Compares whole path components, so /a/bc is not within /a/b; a path is within itself.
bool is_within(const fs::path& inner, const fs::path& outer) {
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end();
}

struct Found {
  fs::path path;
  FileTime modified;
  bool codex = false;
};

// Visits the files below `root` in a stable order (names sorted per folder). Links to folders
// are followed only when they lead to a folder inside the root that was not visited yet;
// links to files are left alone (a log is never read through a link). Unreadable folders are
// skipped.
template <typename OnFile>
void walk_root(const fs::path& root, OnFile&& on_file) {
  std::error_code ec;
  // Made canonical so that link targets, canonical too, can be compared with it. A root that does
  // not exist ends the walk quietly.
  fs::path top = fs::canonical(root, ec);
  if (ec || !fs::is_directory(top, ec)) return;
  // Folders already queued, by canonical path; this is what stops links from causing loops or
  // double visits.
  std::unordered_set<std::string> visited{top.string()};
  std::vector<std::pair<fs::path, int>> stack{{top, 0}};
  std::size_t seen = 0;
  while (!stack.empty()) {
    auto [folder, depth] = std::move(stack.back());
    stack.pop_back();
    std::vector<fs::directory_entry> entries;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) continue;
    for (auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
      if (ec) break;
      // Counts entries of every folder in this walk. Past the limit the walk ends at once, and the
      // folder being read reports none of its files.
      if (++seen > kMaxWalkEntries) return;
      entries.push_back(*it);
    }
    // The system lists a folder in no particular order; sorting makes the walk repeatable.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    // Subfolders are collected first and opened later, so a folder's own files are reported before
    // those below it.
    std::vector<std::pair<fs::path, int>> folders;
    for (const auto& entry : entries) {
      // Looks at the entry itself; a status that followed links would make a link look like its
      // target.
      auto own = entry.symlink_status(ec);
      if (ec) continue;
      if (fs::is_symlink(own)) {
        fs::path target = fs::canonical(entry.path(), ec);
        if (ec || !fs::is_directory(target, ec) || !is_within(target, top)) continue;
        // A link counts as one level below the folder that holds it, wherever its target lies.
        if (depth + 1 <= kMaxWalkDepth && visited.insert(target.string()).second) folders.emplace_back(target, depth + 1);
      } else if (fs::is_directory(own)) {
        // These paths need no resolving: they extend a canonical folder by a real name, so they
        // match link targets in `visited`.
        if (depth + 1 <= kMaxWalkDepth && visited.insert(entry.path().string()).second) {
          folders.emplace_back(entry.path(), depth + 1);
        }
      } else if (fs::is_regular_file(own)) {
        on_file(entry);
      }
    }
    // Depth first, in name order.
    for (auto f = folders.rbegin(); f != folders.rend(); ++f) stack.push_back(std::move(*f));
  }
}

bool is_log(const fs::directory_entry& entry) { return entry.path().extension() == ".jsonl"; }

// Counts the keys two lists share in one pass. Both must be sorted and free of duplicates, as
// tokenize returns them: {"ab", "cd"} and {"cd", "ef"} give 1.
std::size_t shared_count(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::size_t n = 0;
  auto i = a.begin();
  auto j = b.begin();
  while (i != a.end() && j != b.end()) {
    if (*i < *j) ++i;
    else if (*j < *i) ++j;
    else {
      ++n;
      ++i;
      ++j;
    }
  }
  return n;
}

// The file opened without following a link and without blocking on a pipe; nothing for anything
// but a regular file.
struct OpenLog {
  // Owned here and closed by the destructor, so early returns need no cleanup; negative means not
  // opened.
  int fd = -1;
  SessionCache::Stamp stamp;
  ~OpenLog() {
    if (fd >= 0) ::close(fd);
  }
};

// Converts the POSIX time to the filesystem clock, keeping the part below a second as far as the
// system clock can hold it, so that two quick writes are likelier to get different stamps.
FileTime file_time_of(const struct stat& st) {
  auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  auto system = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
  return FileTime::clock::from_sys(system);
}

// Reads from the descriptor in chunks and returns the turns in file order. A read error ends the
// log like its end would, keeping the turns found so far.
std::vector<Turn> read_turns(int fd) {
  std::vector<Turn> turns;
  std::array<char, 8192> buffer;
  std::string line;
  std::uint64_t total = 0;
  auto finish_line = [&]() -> bool {
    // Invalid UTF-8 ends the reading of this log; turns before that line are kept.
    if (!text::is_valid_utf8(line)) return false;
    if (auto turn = classify_session_line(line)) turns.push_back(std::move(*turn));
    line.clear();
    return true;
  };
  // The size was checked before, but a log may still be growing, so the amount read is bounded as
  // well.
  while (total < kMaxLogBytes) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), kMaxLogBytes - total));
    ssize_t got = ::read(fd, buffer.data(), want);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    total += static_cast<std::uint64_t>(got);
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
    while (!chunk.empty()) {
      auto nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        // No line break left in this chunk: the rest waits in `line` for the next read.
        line.append(chunk);
        break;
      }
      line.append(chunk.substr(0, nl));
      chunk.remove_prefix(nl + 1);
      if (!finish_line()) return turns;
    }
  }
  // The last line may lack a line break. If it was cut off halfway, it fails to parse as JSON and
  // adds nothing.
  if (!line.empty()) finish_line();
  return turns;
}

// Pairs each user turn with the assistant turns that directly follow it. For user A, user B,
// assistant C, assistant D, user E the result is one exchange: question B with answer "C\nD". A
// and E have no answer and are left out.
ParsedSession build_session(const std::vector<Turn>& turns) {
  ParsedSession session;
  for (std::size_t i = 0; i < turns.size(); ++i) {
    if (!turns[i].user) continue;
    std::string answer;
    std::size_t j = i + 1;
    for (; j < turns.size() && !turns[j].user; ++j) {
      if (j > i + 1) answer += '\n';
      answer += turns[j].text;
    }
    if (j == i + 1) continue;
    Exchange exchange;
    exchange.question = shorten_text(turns[i].text, kQuestionChars);
    // The note is the short form that search returns; the longer answer below it is kept for
    // pinned notes.
    exchange.note = "Вопрос: " + exchange.question + " → Ответ: " + shorten_text(answer, kNoteAnswerChars);
    exchange.answer = text::take_scalars(answer, kAnswerChars);
    // Keys come from the texts as already cut, so words beyond those limits cannot be found by
    // search.
    exchange.words = tokenize(exchange.question + "\n" + exchange.answer);
    session.exchanges.push_back(std::move(exchange));
  }
  return session;
}

// Times before 1970 become 0 instead of wrapping to a huge unsigned number.
std::uint64_t unix_seconds(FileTime time) {
  auto system = FileTime::clock::to_sys(time);
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

// The notes of one answer: paragraphs merged up to 1,800 characters, a new note at each bold
// lead-in or heading.
std::vector<std::string> answer_notes(std::string_view answer) {
  std::vector<std::string> notes;
  std::string current;
  std::size_t current_chars = 0;
  auto flush = [&] {
    // A single paragraph above the limit is cut here. Shortening also turns the line breaks
    // between merged paragraphs into spaces.
    if (!current.empty()) notes.push_back(shorten_text(current, kPinnedNoteChars));
    current.clear();
    current_chars = 0;
  };
  std::size_t start = 0;
  while (start <= answer.size()) {
    auto end = answer.find("\n\n", start);
    if (end == std::string_view::npos) end = answer.size();
    std::string paragraph = text::trim(answer.substr(start, end - start));
    // Steps over the blank line. After the last paragraph this passes the end of the text, which
    // stops the loop.
    start = end + 2;
    if (paragraph.empty()) continue;
    std::size_t chars = text::scalar_count(paragraph);
    // Counted with the line break that would join it, so that merging never makes a note too long.
    bool fresh = (paragraph.starts_with("**") && !current.empty()) || paragraph.starts_with("#") ||
                 (!current.empty() && current_chars + 1 + chars > kPinnedNoteChars);
    // With 1,000 characters collected, a paragraph of 799 still fits (1,000 + 1 + 799 = 1,800),
    // while one of 800 starts a new note.
    if (fresh) flush();
    if (!current.empty()) {
      current += '\n';
      ++current_chars;
    }
    current += paragraph;
    current_chars += chars;
  }
  flush();
  return notes;
}

// Resolves the home folder, then runs `work` on the blocking pool.
template <typename Work>
auto from_home(shell::App& app, Work work) -> std::invoke_result_t<Work&, const fs::path&> {
  std::optional<fs::path> home;
  // A HomeFolder managed by the application takes precedence over the system's home directory.
  if (auto chosen = app.try_state<HomeFolder>()) home = chosen->dir;
  else home = sys::home_dir();
  if (!home) return std::unexpected(std::string(kHomeUnknown));
  // The job gets its own copies of the folder and the work. The result has two layers: the pool's
  // error is handled next, the work's own result or error is passed on as it is.
  auto result = app::async_runtime().blocking([home = *home, work] { return work(home); });
  if (!result) return std::unexpected(result.error());
  return std::move(*result);
}

}  // namespace

void to_json(shell::Json& j, const ChatSession& s) {
  j = shell::Json{{"id", s.id}, {"source", s.source}, {"title", s.title}, {"updated", s.updated}};
}

// Collapses each run of whitespace to one space, then cuts. With limit 5, "ab  cd ef" becomes "ab
// cd…"; the ellipsis comes on top of the limit, so a cut text has limit + 1 characters.
std::string shorten_text(std::string_view text, std::size_t limit) {
  std::string joined;
  for (const auto& word : text::split_whitespace(text)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  if (text::scalar_count(joined) <= limit) return joined;
  return text::take_scalars(joined, limit) + "…";
}

// Splits at everything that is not a letter or digit and keeps the first five characters of each
// lower-cased word, so that endings matter less: "Настройки" and "настройку" both give "настр".
// The result is sorted and unique, which shared_count requires.
std::vector<std::string> tokenize(std::string_view text) {
  std::set<std::string> keys;
  std::u32string piece;
  auto finish = [&] {
    if (piece.empty()) return;
    std::u32string lower = text::to_utf32(text::to_lower(scalars_to_utf8(piece)));
    piece.clear();
    // Measured in characters, not bytes; a Cyrillic letter takes two bytes in UTF-8.
    if (lower.size() < 4) return;
    std::string word = scalars_to_utf8(lower);
    if (kStopWords.contains(word)) return;
    keys.insert(scalars_to_utf8(std::u32string_view(lower).substr(0, 5)));
  };
  for (char32_t c : text::to_utf32(text)) {
    if (text::is_alnum(c)) piece += c;
    else finish();
  }
  // The last word has no separator after it.
  finish();
  return {keys.begin(), keys.end()};
}

// Strips what tools put before the user's words: everything up to the colon that follows a "## My
// request" heading, then leading tag blocks one after another. "<env>x</env> Hi" becomes "Hi".
std::string extract_request(std::string_view input) {
  std::string text(input);
  if (auto heading = text.find("## My request"); heading != std::string::npos) {
    if (auto colon = text.find(':', heading); colon != std::string::npos) text.erase(0, colon + 1);
  }
  while (true) {
    text = text::trim_start(text);
    if (!text.starts_with("<")) break;
    std::u32string scalars = text::to_utf32(std::string_view(text).substr(1));
    std::size_t n = 0;
    while (n < scalars.size() && scalars[n] != U'>' && !text::is_whitespace(scalars[n])) ++n;
    // A "<" followed by a space or ">" names no tag, so the text stays as it is.
    if (n == 0) break;
    // The name ends at whitespace or ">", so an opening tag with attributes still finds its plain
    // closing tag.
    std::string closing = "</" + scalars_to_utf8(std::u32string_view(scalars).substr(0, n)) + ">";
    auto at = text.find(closing);
    // An unclosed block is left in place; the text then still starts with "<", and
    // starts_as_markup rejects it in the callers.
    if (at == std::string::npos) break;
    text.erase(0, at + closing.size());
  }
  return text::trim_start(text);
}

// Keeps the last 36 characters of the file name without its extension, dropping a longer name's
// prefix; shorter names stay whole. Listing and pinned lookup both use it, so an id that was
// listed finds its file again.
std::string session_id_of(const fs::path& file) {
  std::u32string stem = text::to_utf32(file.stem().string());
  if (stem.size() > 36) stem.erase(0, stem.size() - 36);
  return scalars_to_utf8(stem);
}

// Turns one log line into a turn, or nothing. Two layouts are accepted: "user" and "assistant"
// records hold the message under "message", while a "response_item" is itself a wrapper whose
// "payload" is the message. Both then go through the same checks of role and content.
std::optional<Turn> classify_session_line(std::string_view line) {
  if (!quick_filter(line)) return std::nullopt;
  // A line nested deeper than any real log line is skipped like a malformed one.
  auto record = sys::parse_json<nlohmann::json>(line).value_or(nlohmann::json());
  if (!record.is_object()) return std::nullopt;
  auto type = record.find("type");
  if (type == record.end() || !type->is_string()) return std::nullopt;
  const auto& kind = type->get_ref<const std::string&>();
  const nlohmann::json* message = nullptr;
  if (kind == "user" || kind == "assistant") {
    // Such records carry the usual type but are not counted as part of the main conversation.
    if (is_true(record, "isMeta") || is_true(record, "isSidechain")) return std::nullopt;
    auto it = record.find("message");
    if (it == record.end()) return std::nullopt;
    message = &*it;
  } else if (kind == "response_item") {
    auto it = record.find("payload");
    if (it == record.end() || !it->is_object()) return std::nullopt;
    auto payload_type = it->find("type");
    if (payload_type == it->end() || *payload_type != "message") return std::nullopt;
    message = &*it;
  } else {
    return std::nullopt;
  }
  if (!message->is_object()) return std::nullopt;
  auto role = message->find("role");
  if (role == message->end() || !role->is_string()) return std::nullopt;
  // The speaker is taken from the message's role, not from the record's type; roles other than
  // these two give nothing.
  const auto& who = role->get_ref<const std::string&>();
  if (who != "user" && who != "assistant") return std::nullopt;
  auto content = message->find("content");
  std::string said = content == message->end() ? std::string() : text::trim(content_text(*content));
  // String content has not been checked for markup yet, unlike the parts of an array.
  if (said.empty() || starts_as_markup(said)) return std::nullopt;
  return Turn{who == "user", std::move(said)};
}

namespace {

// Collects logs from both roots, newest first. Size and age are tested during the walk, before any
// file is opened.
std::vector<Found> recent_logs(const fs::path& home, FileTime now) {
  std::vector<Found> found;
  for (auto root : {kClaudeRoot, kCodexRoot}) {
    walk_root(home / root, [&](const fs::directory_entry& entry) {
      if (!is_log(entry)) return;
      std::error_code ec;
      auto size = entry.file_size(ec);
      if (ec || size > kMaxLogBytes) return;
      auto modified = entry.last_write_time(ec);
      if (ec) return;
      // A time in the future counts as recent.
      if (modified <= now && now - modified >= kRecentAge) return;
      found.push_back({entry.path(), modified, root == kCodexRoot});
    });
  }
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.modified > b.modified; });
  // Cut only after sorting, so the files dropped are the oldest ones from both roots together.
  if (found.size() > kMaxListedFiles) found.resize(kMaxListedFiles);
  return found;
}

}  // namespace

std::vector<fs::path> list_session_files(const fs::path& home, FileTime now) {
  std::vector<fs::path> paths;
  for (auto& f : recent_logs(home, now)) paths.push_back(std::move(f.path));
  return paths;
}

// ---- cache ----

std::size_t SessionCache::estimate(const ParsedSession& session) {
  // An estimate for the cache's budget: string capacities plus a fixed allowance for each exchange
  // and each word.
  std::size_t bytes = 0;
  for (const auto& e : session.exchanges) {
    bytes += e.note.capacity() + e.question.capacity() + e.answer.capacity() + 128;
    for (const auto& w : e.words) bytes += w.capacity() + 64;
  }
  return bytes;
}

// A changed time or size makes the entry a miss. The stale entry stays until insert replaces or
// evicts it.
std::shared_ptr<const ParsedSession> SessionCache::find(const fs::path& path, const Stamp& stamp) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(path);
  if (it == entries_.end() || it->second.stamp != stamp) return nullptr;
  return it->second.record;
}

// Keeps `total_` equal to the sum of the entries' `bytes`; every insertion and removal must adjust
// both under the lock.
void SessionCache::insert(const fs::path& path, const Stamp& stamp, std::shared_ptr<const ParsedSession> record) {
  std::size_t bytes = estimate(*record);
  // A record larger than the whole budget would empty the cache and still not fit. The caller goes
  // on using it uncached.
  if (bytes > max_bytes_) return;
  std::lock_guard lock(mutex_);
  // Removed before making room, so the old version is not counted and causes no needless eviction.
  if (auto old = entries_.find(path); old != entries_.end()) {
    total_ -= old->second.bytes;
    entries_.erase(old);
  }
  // Evicts the records of the files modified longest ago, not those used least recently, until
  // both the count and the bytes leave room.
  while (!entries_.empty() && (entries_.size() >= max_records_ || total_ + bytes > max_bytes_)) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
      return a.second.stamp.modified < b.second.stamp.modified;
    });
    total_ -= oldest->second.bytes;
    entries_.erase(oldest);
  }
  entries_[path] = Entry{stamp, bytes, std::move(record)};
  total_ += bytes;
}

std::size_t SessionCache::records() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::size_t SessionCache::bytes() const {
  std::lock_guard lock(mutex_);
  return total_;
}

SessionCache& session_cache() {
  // Never destroyed, so a worker still parsing while the process exits does not touch a dead
  // object.
  static SessionCache* cache = new SessionCache();
  return *cache;
}

std::shared_ptr<const ParsedSession> parse_session_file(const fs::path& path, SessionCache& cache) {
  // Every failure returns this shared empty record, never null, so callers use the result without
  // a check.
  static const auto empty = std::make_shared<const ParsedSession>();
  OpenLog log;
  log.fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (log.fd < 0) return empty;
  struct stat st {};
  // Asks the open descriptor rather than the path, so the checks hold for the very file that is
  // read.
  if (::fstat(log.fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxLogBytes) {
    return empty;
  }
  // Taken before reading: if the log grows meanwhile, the next call sees another stamp and parses
  // it again.
  log.stamp = {file_time_of(st), static_cast<std::uint64_t>(st.st_size)};
  if (auto cached = cache.find(path, log.stamp)) return cached;
  // Parsing runs outside the cache's lock, so two threads may parse the same log at once; the
  // later insert replaces the earlier one.
  auto record = std::make_shared<const ParsedSession>(build_session(read_turns(log.fd)));
  cache.insert(path, log.stamp, record);
  return record;
}

// ---- the three operations ----

std::expected<std::vector<ChatSession>, std::string> collect_chat_sessions(const fs::path& home, std::size_t limit) {
  std::vector<std::string> errors;
  for (auto root : {kClaudeRoot, kCodexRoot}) {
    std::error_code ec;
    // The walk skips unreadable folders silently, so this opening is what yields a reason to
    // report. A missing root just means that tool has no logs.
    fs::directory_iterator probe(home / root, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) errors.push_back(std::string(root) + ": " + ec.message());
  }
  std::vector<ChatSession> sessions;
  for (const auto& log : recent_logs(home, FileTime::clock::now())) {
    // Tested before parsing, so once enough sessions are found no further log is opened.
    if (sessions.size() >= limit) break;
    auto record = parse_session_file(log.path);
    // Logs without an answered question do not use up the limit.
    if (record->exchanges.empty()) continue;
    ChatSession entry;
    entry.id = session_id_of(log.path);
    entry.source = log.codex ? "Codex" : "Claude Code";
    entry.title = shorten_text(record->exchanges.front().question, 90);
    entry.updated = unix_seconds(log.modified);
    sessions.push_back(std::move(entry));
  }
  // A problem with one root is reported only when nothing at all could be listed; otherwise the
  // sessions found are returned.
  if (sessions.empty() && !errors.empty()) {
    std::string joined;
    for (const auto& e : errors) joined += (joined.empty() ? "" : "; ") + e;
    return std::unexpected(joined);
  }
  return sessions;
}

// Looks up one session by id and returns the parts of its answers that share words with the query.
// The walk covers all logs, not just the recent ones, so an old session stays reachable. An
// unknown id gives an empty list.
std::vector<std::string> find_pinned_notes(const fs::path& home, std::string_view id, std::string_view query) {
  std::optional<fs::path> file;
  for (auto root : {kCodexRoot, kClaudeRoot}) {
    walk_root(home / root, [&](const fs::directory_entry& entry) {
      // The first match in walk order wins; later files with the same id are ignored.
      if (!file && is_log(entry) && session_id_of(entry.path()) == id) file = entry.path();
    });
    if (file) break;
  }
  if (!file) return {};
  auto record = parse_session_file(*file);
  auto keys = tokenize(query);

  struct Scored {
    std::size_t score;
    std::size_t exchange;
    std::size_t order;
    std::string text;
  };
  std::vector<Scored> scored;
  for (std::size_t i = 0; i < record->exchanges.size(); ++i) {
    const auto& exchange = record->exchanges[i];
    std::string lead = "Из треда (я спрашивал: " + shorten_text(exchange.question, kPinnedQuestionChars) + "): ";
    auto notes = answer_notes(exchange.answer);
    for (std::size_t n = 0; n < notes.size(); ++n) {
      // Scored by the note's own words, without the lead. A query without usable words scores 0
      // everywhere and returns nothing.
      std::size_t score = shared_count(tokenize(notes[n]), keys);
      if (score >= 1) scored.push_back({score, i, n, lead + notes[n]});
    }
  }
  // Best score first; among equals the later exchange, and within one answer its original order.
  // Notes with (score, exchange) of (1, 0), (2, 1) and (1, 3) come out as exchanges 1, 3, 0.
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.exchange != b.exchange) return a.exchange > b.exchange;
    return a.order < b.order;
  });
  std::vector<std::string> out;
  for (auto& s : scored) {
    if (out.size() == kPinnedNotes) break;
    out.push_back(std::move(s.text));
  }
  return out;
}

// Searches the recent logs by the keys stored with each exchange, so an unchanged, cached log is
// neither read nor tokenised again.
std::vector<std::string> search_chat_notes(const fs::path& home, std::string_view query, std::size_t limit) {
  auto keys = tokenize(query);
  if (keys.empty()) return {};
  // One or two keys need one match, three or more need two, so a longer query is not answered by a
  // single common word.
  std::size_t needed = keys.size() <= 2 ? 1 : 2;
  std::vector<std::pair<std::size_t, std::string>> scored;
  for (const auto& file : list_session_files(home)) {
    auto record = parse_session_file(file);
    for (const auto& exchange : record->exchanges) {
      std::size_t score = shared_count(exchange.words, keys);
      if (score >= needed) scored.emplace_back(score, exchange.note);
    }
  }
  // Stable, so equal scores keep the order of collection: newest file first, then order within the
  // file.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (auto& [score, note] : scored) {
    if (out.size() == limit) break;
    // The same exchange can appear in several logs; only its first and best-scored note is kept
    // and counts towards the limit.
    if (seen.insert(note).second) out.push_back(std::move(note));
  }
  return out;
}

// ---- commands ----

std::expected<std::vector<ChatSession>, std::string> chat_sessions(shell::App& app) {
  return from_home(app, [](const fs::path& home) { return collect_chat_sessions(home, 15); });
}

std::expected<std::vector<std::string>, std::string> pinned_notes(shell::App& app, const std::string& id,
                                                                  const std::string& query) {
  // The strings are captured by value because the work runs on another thread. The return type is
  // spelled out since from_home needs an expected, not a bare vector.
  return from_home(app, [id, query](const fs::path& home) -> std::expected<std::vector<std::string>, std::string> {
    return find_pinned_notes(home, id, query);
  });
}

std::expected<std::vector<std::string>, std::string> chat_notes(shell::App& app, const std::string& query) {
  return from_home(app, [query](const fs::path& home) -> std::expected<std::vector<std::string>, std::string> {
    return search_chat_notes(home, query, 3);
  });
}

}  // namespace knowledge
