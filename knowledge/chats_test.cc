/*
 * Exercises the chat log code from its text helpers up to the session list and note search,
 * against real files in temporary home folders. Home builds such a folder and writes log lines in
 * both assistants' JSON shapes; the tests then call the parsing, walking and search functions with
 * its path and compare whole results. Modification times drive listing order, cache validity and
 * eviction, so tests set them explicitly after writing a file, because another write would reset
 * them. The cases with numeric limits sit on or next to the boundary, so a changed limit or
 * comparison shows up here.
 */
#include "knowledge/chats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

namespace knowledge {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A temporary home folder with helpers that write log lines in both assistants' shapes.
class Home {
 public:
  // The process id separates test processes running at the same time, and the counter separates
  // homes within one process. Distinct paths also matter because parsed records are cached by path
  // for the whole process.
  Home() {
    static std::atomic<int> counter{0};
    dir_ = fs::temp_directory_path() / ("vuvo-chats-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    // A folder left behind by an earlier process with the same id would add logs to the walk, so
    // it is cleared first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // remove_all deletes symbolic links themselves and does not follow them, so the link loops made
  // by the walk test cannot trap the cleanup.
  ~Home() { fs::remove_all(dir_); }
  const fs::path& dir() const { return dir_; }

  // Creates the missing parent folders and replaces an existing file, which also renews its
  // modification time.
  fs::path write(const std::string& relative, const std::string& bytes) {
    fs::path path = dir_ / relative;
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement. Callers
    // can then set the time or size of the finished file.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // A log of question/answer pairs in the shape of the first assistant.
  fs::path claude(const std::string& relative, const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string bytes;
    for (const auto& [q, a] : pairs) bytes += user_line(q) + "\n" + assistant_line(a) + "\n";
    return write(".claude/projects/" + relative, bytes);
  }
  static std::string user_line(const std::string& text) {
    // dump() without an indent writes no space after a colon. The line filter depends on that, as
    // the case with a spaced type in ChatLineTest shows.
    return shell::Json{{"type", "user"}, {"message", {{"role", "user"}, {"content", text}}}}.dump();
  }
  static std::string assistant_line(const std::string& text) {
    // Content is an array holding one text part here, while user_line writes a plain string, so
    // tests that use both helpers cover both forms of content.
    return shell::Json{{"type", "assistant"},
                       {"message", {{"role", "assistant"}, {"content", {{{"type", "text"}, {"text", text}}}}}}}
        .dump();
  }
  static std::string codex_line(const std::string& role, const std::string& text) {
    // In this shape the kind of the text part depends on the role: input_text for the user,
    // output_text for any other role.
    const char* part = role == "user" ? "input_text" : "output_text";
    return shell::Json{{"type", "response_item"},
                       {"payload", {{"type", "message"}, {"role", role}, {"content", {{{"type", part}, {"text", text}}}}}}}
        .dump();
  }
  // Sets the time back from the current moment. Call it after the last write to the file, since
  // writing makes the file new again.
  void age(const fs::path& path, std::chrono::seconds by) {
    fs::last_write_time(path, FileTime::clock::now() - by);
  }

 private:
  fs::path dir_;
};

// In the tokenize case the underscore splits тест_кейс into two keys, and ПРОСТО, at 6 characters,
// can only go as a stop word. The keys come back sorted, digits before Latin before Cyrillic
// letters.
TEST(ChatTextTest, ShortensTokenizesAndExtractsRequests) {
  EXPECT_EQ(shorten_text("  a \n\t b  ", 10), "a b");
  // The limit counts characters, not bytes: the first 6 letters take 12 bytes and are kept. The
  // ellipsis is added on top of the limit, and the next case, exactly 6 characters long, gets
  // none.
  EXPECT_EQ(shorten_text("привет мир", 6), "привет…");
  EXPECT_EQ(shorten_text("привет", 6), "привет");

  // Pieces under 4 characters and stop words go; keys are cut to 5 characters, any script.
  EXPECT_THAT(tokenize("Это ПРОСТО: деплой Kubernetes, api v2 и тест_кейс 2024!"),
              ElementsAre("2024", "kuber", "депло", "кейс", "тест"));
  // These words have 4 or 5 characters, so the length rule keeps them and only the stop-word list
  // can empty the result.
  EXPECT_THAT(tokenize("with this, можно"), IsEmpty());

  // Leading tag blocks are removed one after another, with or without attributes, but an unclosed
  // tag or a bracket followed by a space leaves the text as it was. The request heading counts
  // only with its colon; what follows it is then the whole result.
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"<env>\nos: linux\n</env>\n\nПочини сборку", "Почини сборку"},
      {"<a>x</a> <b k=1>y</b>  второе", "второе"},
      {"<unclosed>всё остальное", "<unclosed>всё остальное"},
      {"< x>", "< x>"},
      {"Контекст\n## My request for Codex:\nсделай тесты", "сделай тесты"},
      {"## My request без двоеточия", "## My request без двоеточия"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_request(c.input), c.expected) << c.input;

  // The name has a 28-character prefix before the id, so taking the last 36 characters drops
  // exactly the prefix.
  EXPECT_EQ(session_id_of("rollout-2026-12-01T10-00-00-0193a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b.jsonl"),
            "0193a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");
  // A name shorter than 36 characters is used whole, which lets other tests use short ids such as
  // "merge".
  EXPECT_EQ(session_id_of("/x/abc.jsonl"), "abc");
}

TEST(ChatLineTest, KeepsOnlyRealQuestionsAndAnswers) {
  // An empty expected value means the line is dropped. The line with type user but role system
  // shows that the type alone does not decide. The last line holds a valid question, so only its
  // 100 nested brackets can explain why it is refused.
  struct Case {
    std::string line;
    std::optional<Turn> expected;
  } cases[] = {
      {Home::user_line("Как настроить CI?"), Turn{true, "Как настроить CI?"}},
      {Home::assistant_line(" Вот так. "), Turn{false, "Вот так."}},
      {Home::codex_line("user", "вопрос"), Turn{true, "вопрос"}},
      {Home::codex_line("assistant", "ответ"), Turn{false, "ответ"}},
      // The quick filter wants the type written without a space.
      {R"({"type": "user","message":{"role":"user","content":"x"}})", std::nullopt},
      {R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","content":"x"}]}})", std::nullopt},
      {R"({"type":"user","isMeta":true,"message":{"role":"user","content":"x"}})", std::nullopt},
      {R"({"type":"assistant","isSidechain":true,"message":{"role":"assistant","content":"x"}})", std::nullopt},
      {R"({"type":"user","message":{"role":"system","content":"x"}})", std::nullopt},
      {R"({"type":"response_item","payload":{"type":"reasoning","role":"assistant","content":"x"}})", std::nullopt},
      {R"({"type":"user","message":{"role":"user","content":"<command-name>/clear</command-name>"}})", std::nullopt},
      {R"({"type":"user","message":{"role":"user","content":"# AGENTS.md instructions"}})", std::nullopt},
      {R"({"type":"user","message":{"role":"user","content":"<ide_opened_file>…"}})", std::nullopt},
      // Parts: only text kinds count, markup parts are dropped, the rest joined by a line break.
      {R"({"type":"response_item","payload":{"type":"message","role":"user","content":[)"
       R"({"type":"input_text","text":"<environment_context>cwd</environment_context>"},)"
       R"({"type":"input_image","text":"no"},{"type":"input_text","text":"первое"},{"type":"text","text":"второе"}]}})",
       Turn{true, "первое\nвторое"}},
      {R"({"type":"user","message":{"role":"user","content":42}})", std::nullopt},
      {R"({"type":"user","message":)", std::nullopt},
      {R"({"type":"user","message":{"role":"user","content":"x"},"deep":)" + std::string(100, '[') +
           std::string(100, ']') + "}",
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_session_line(c.line), c.expected) << c.line;
}

TEST(ChatParseTest, BuildsExchangesAndStopsAtBadBytes) {
  Home home;
  // The first question is followed by another question and the last one by nothing, so neither
  // forms an exchange. The two assistant lines, in different shapes, join into one answer, and the
  // line that is not JSON is skipped without ending the read.
  std::string bytes = Home::user_line("первый вопрос") + "\n" + Home::user_line("второй вопрос") + "\n" +
                      Home::assistant_line("часть один") + "\n" + Home::codex_line("assistant", "часть два") + "\n" +
                      "not json at all\n" + Home::user_line("без ответа") + "\n";
  auto record = parse_session_file(home.write("a.jsonl", bytes));
  ASSERT_EQ(record->exchanges.size(), 1u);
  const auto& e = record->exchanges[0];
  EXPECT_EQ(e.question, "второй вопрос");
  EXPECT_EQ(e.answer, "часть один\nчасть два");
  // The note turns the line break between the two answer parts into a space, while the kept answer
  // preserves it.
  EXPECT_EQ(e.note, "Вопрос: второй вопрос → Ответ: часть один часть два");
  // Keys come from the question and the answer together. The repeated "часть" appears once, and
  // "два" is dropped because it has 3 characters.
  EXPECT_THAT(e.words, ElementsAre("вопро", "второ", "один", "часть"));

  // Long answers: the note cuts at 700 characters, the kept answer at 20,000.
  std::string long_answer(25'000, 'z');
  auto big = parse_session_file(home.write("big.jsonl", Home::user_line("q") + "\n" + Home::assistant_line(long_answer)));
  ASSERT_EQ(big->exchanges.size(), 1u);
  // Each z is one byte, so size() equals the character count here.
  EXPECT_EQ(big->exchanges[0].answer.size(), 20'000u);
  EXPECT_EQ(big->exchanges[0].note, "Вопрос: q → Ответ: " + std::string(700, 'z') + "…");

  // Reading stops at the first line that is not UTF-8; what came before stays.
  auto cut = parse_session_file(home.write(
      "cut.jsonl", Home::user_line("до") + "\n" + Home::assistant_line("ответ") + "\n\xff\xfe\n" + Home::user_line("после") +
                       "\n" + Home::assistant_line("потерян") + "\n"));
  // The question after the bad bytes has its own answer, so a reader that merely skipped the bad
  // line would return two exchanges.
  ASSERT_EQ(cut->exchanges.size(), 1u);
  EXPECT_EQ(cut->exchanges[0].question, "до");

  // A link to a log and a folder named like one give nothing.
  fs::create_symlink(home.dir() / "a.jsonl", home.dir() / "link.jsonl");
  // The link's target yields an exchange when parsed directly, so the empty result comes from not
  // following the link.
  EXPECT_THAT(parse_session_file(home.dir() / "link.jsonl")->exchanges, IsEmpty());
  fs::create_directories(home.dir() / "dir.jsonl");
  EXPECT_THAT(parse_session_file(home.dir() / "dir.jsonl")->exchanges, IsEmpty());
}

TEST(ChatCacheTest, FollowsTheStampAndStaysWithinItsBudget) {
  Home home;
  // One MiB is far more than these tiny records need, so the limit of two records is the one that
  // triggers eviction.
  SessionCache cache(2, 1 << 20);
  auto path = home.claude("p/one.jsonl", {{"вопрос", "ответ"}});
  auto first = parse_session_file(path, cache);
  // Comparing the pointers checks that the same record object came back, not just equal content.
  EXPECT_EQ(parse_session_file(path, cache), first) << "an unchanged file is served from the cache";

  // Same size, new time: parsed again and replaces the old record.
  home.claude("p/one.jsonl", {{"вопрос", "иначе"}});
  // Both answers are 5 Cyrillic letters, so the size stays the same and only the time can reveal
  // the change. Adding 5 seconds keeps the two stamps apart even if both writes fall within one
  // tick of the file clock.
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
  auto second = parse_session_file(path, cache);
  // The test still holds the first record, so the new one cannot reuse its address and compare
  // equal by chance.
  EXPECT_NE(second, first);
  EXPECT_EQ(second->exchanges[0].answer, "иначе");
  EXPECT_EQ(cache.records(), 1u);

  // At most two records: the one of the oldest file goes first.
  auto older = home.claude("p/older.jsonl", {{"q", "a"}});
  home.age(older, std::chrono::hours(5));
  auto older_record = parse_session_file(older, cache);
  auto newer = home.claude("p/newer.jsonl", {{"q", "b"}});
  auto newer_record = parse_session_file(newer, cache);
  // The record for one.jsonl was inserted first but stays, because eviction goes by the file's
  // modification time and not by insertion order.
  EXPECT_EQ(cache.records(), 2u);
  EXPECT_EQ(parse_session_file(newer, cache), newer_record);
  EXPECT_EQ(parse_session_file(path, cache), second);
  // This check comes last because a miss parses the file and offers its record to the cache again,
  // which could disturb the two checks before it.
  EXPECT_NE(parse_session_file(older, cache), older_record) << "the oldest file's record was evicted";

  // A record larger than the whole budget is never kept.
  SessionCache small(32, 4096);
  // The 8,000-byte answer alone exceeds the 4,096-byte budget, while the limit of 32 records is
  // nowhere near reached.
  parse_session_file(home.claude("p/large.jsonl", {{"q", std::string(8000, 'x')}}), small);
  EXPECT_EQ(small.records(), 0u);
  EXPECT_EQ(small.bytes(), 0u);
}

TEST(ChatWalkTest, ListsRecentLogsNewestFirst) {
  Home home;
  // One fixed moment serves both the file times and the listing, so the age limit can be tested to
  // the second.
  auto now = FileTime::clock::now();
  auto a = home.claude("p/a.jsonl", {{"q", "a"}});
  auto b = home.write(".codex/sessions/2026/12/01/b.jsonl", "");
  auto future = home.write(".codex/sessions/f.jsonl", "");
  fs::last_write_time(a, now - std::chrono::hours(1));
  fs::last_write_time(b, now - std::chrono::hours(2));
  fs::last_write_time(future, now + std::chrono::hours(3));
  auto edge = home.write(".claude/projects/p/edge.jsonl", "");
  // Exactly 14 days old is already too old; the file one second younger is still listed.
  fs::last_write_time(edge, now - kRecentAge);
  auto inside = home.write(".claude/projects/p/inside.jsonl", "");
  fs::last_write_time(inside, now - kRecentAge + std::chrono::seconds(1));
  home.write(".claude/projects/p/notes.json", "");
  // Over 30 MiB (sparse, so it costs nothing) is left out; exactly 30 MiB is kept.
  auto huge = home.write(".claude/projects/p/huge.jsonl", "");
  fs::resize_file(huge, kMaxLogBytes + 1);
  auto limit = home.write(".claude/projects/p/limit.jsonl", "");
  fs::resize_file(limit, kMaxLogBytes);
  // Times are set after resizing because resize_file also changes the modification time. Both
  // files get the same age, so only the size can separate them.
  fs::last_write_time(huge, now - std::chrono::hours(4));
  fs::last_write_time(limit, now - std::chrono::hours(4));
  // Logs from both roots are merged into one order, and a time in the future sorts first instead
  // of being rejected.
  EXPECT_THAT(list_session_files(home.dir(), now), ElementsAre(future, a, b, limit, inside));
}

TEST(ChatWalkTest, EndsOnLinkLoopsAndStaysInsideItsRoots) {
  Home home;
  auto now = FileTime::clock::now();
  auto log = home.write(".claude/projects/p/a.jsonl", "");
  // A loop back to the root, a second way into a visited folder, and a way out of the root.
  fs::create_directory_symlink(home.dir() / ".claude/projects", home.dir() / ".claude/projects/p/loop");
  fs::create_directory_symlink(home.dir() / ".claude/projects/p", home.dir() / ".claude/projects/again");
  home.write("elsewhere/secret.jsonl", "");
  fs::create_directory_symlink(home.dir() / "elsewhere", home.dir() / ".claude/projects/out");
  fs::create_symlink(log, home.dir() / ".claude/projects/file-link.jsonl");
  // A folder inside the root reached only through a link is walked.
  home.write(".codex/sessions/real/x/b.jsonl", "");
  // b.jsonl can now be reached through real/x and through via, and it must still be listed once.
  fs::create_directory_symlink(home.dir() / ".codex/sessions/real/x", home.dir() / ".codex/sessions/via");
  auto files = list_session_files(home.dir(), now);
  std::vector<std::string> names;
  // Only file names are compared, so the test does not depend on which of several routes to a
  // folder the walk takes first.
  for (const auto& f : files) names.push_back(f.filename().string());
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("a.jsonl", "b.jsonl"));

  // Deeper than the walk goes is not reached.
  std::string deep = ".codex/sessions";
  // The loop runs from 0 through 16 and so makes 17 nested folders, one more than kMaxWalkDepth.
  for (int i = 0; i <= kMaxWalkDepth; ++i) deep += "/d";
  home.write(deep + "/deep.jsonl", "");
  EXPECT_EQ(list_session_files(home.dir(), now).size(), 2u);
}

TEST(ChatWalkTest, KeepsTheEightyNewest) {
  Home home;
  auto now = FileTime::clock::now();
  std::vector<fs::path> expected;
  for (int i = 0; i < 85; ++i) {
    auto p = home.write(".codex/sessions/" + std::to_string(100 + i) + ".jsonl", "");
    // File i is i minutes old, so creation order is also newest first, and the five oldest, 80 to
    // 84, must be left out.
    fs::last_write_time(p, now - std::chrono::minutes(i));
    if (i < 80) expected.push_back(p);
  }
  EXPECT_EQ(list_session_files(home.dir(), now), expected);
}

TEST(ChatSessionsTest, ListsSessionsWithExchangesAndReportsUnreadableRoots) {
  Home home;
  // Missing roots count as an empty list, not as an error.
  EXPECT_THAT(collect_chat_sessions(home.dir(), 15).value(), IsEmpty());

  auto claude = home.claude("proj/11111111-2222-3333-4444-555555555555.jsonl",
                            {{std::string(100, 'w') + "  конец", "ответ"}, {"второй", "ответ"}});
  home.age(claude, std::chrono::hours(2));
  auto codex = home.write(".codex/sessions/2026/rollout-2026-12-01-aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee.jsonl",
                          Home::codex_line("user", "Собери   релиз") + "\n" + Home::codex_line("assistant", "Готово") + "\n");
  home.age(codex, std::chrono::hours(1));
  // This is the newest file, yet it is absent from the list because a question without an answer
  // gives no exchange.
  home.write(".codex/sessions/empty.jsonl", Home::user_line("без ответа") + "\n");

  auto sessions = collect_chat_sessions(home.dir(), 15).value();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].id, "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
  EXPECT_EQ(sessions[0].source, "Codex");
  EXPECT_EQ(sessions[0].title, "Собери релиз");
  // File times use their own clock, so the value is converted to system time and cut to whole
  // seconds, the unit of the updated field.
  auto expected_time = std::chrono::duration_cast<std::chrono::seconds>(
      FileTime::clock::to_sys(fs::last_write_time(codex)).time_since_epoch());
  EXPECT_EQ(sessions[0].updated, static_cast<std::uint64_t>(expected_time.count()));
  EXPECT_EQ(sessions[1].source, "Claude Code");
  // The title comes from the first question, not the later one, and is cut to 90 characters plus
  // the ellipsis.
  EXPECT_EQ(sessions[1].title, std::string(90, 'w') + "…");
  EXPECT_EQ(collect_chat_sessions(home.dir(), 1)->size(), 1u);

  // A root that cannot be listed is reported only when nothing was found.
  Home broken;
  // A regular file in place of the root makes listing it fail, unlike a root that is simply
  // absent.
  broken.write(".codex/sessions", "a file, not a folder");
  EXPECT_EQ(collect_chat_sessions(broken.dir(), 15).error(), ".codex/sessions: Not a directory");
  broken.claude("p/x.jsonl", {{"q", "a"}});
  EXPECT_EQ(collect_chat_sessions(broken.dir(), 15)->size(), 1u);
}

// In the five-key query the database exchange shares 3 keys (индек, запро, postg) and the nginx
// one 2 (серве, конфи). The database note comes first although the nginx note also stands in the
// newer file, so the match count outranks age.
TEST(ChatNotesTest, NeedsMoreSharedWordsForLongerQueriesAndDropsRepeats) {
  Home home;
  auto one = home.claude("p/one.jsonl", {{"Настройка сервера nginx", "Поставь nginx и проверь конфиг"},
                                         {"Про базу данных", "Индексы postgres ускоряют запросы"}});
  home.age(one, std::chrono::hours(1));
  home.claude("p/two.jsonl", {{"Настройка сервера nginx", "Поставь nginx и проверь конфиг"}});

  // Two keys: one shared is enough; the same note from two files comes once.
  EXPECT_THAT(search_chat_notes(home.dir(), "nginx деплой", 3),
              ElementsAre("Вопрос: Настройка сервера nginx → Ответ: Поставь nginx и проверь конфиг"));
  // Three keys: one shared is not enough, two are.
  EXPECT_THAT(search_chat_notes(home.dir(), "nginx деплой кластер", 3), IsEmpty());
  // The query gives the keys postg, индек and класт; the database exchange holds the first two,
  // which is just enough for three keys.
  EXPECT_THAT(search_chat_notes(home.dir(), "postgres индексы кластер", 3),
              ElementsAre("Вопрос: Про базу данных → Ответ: Индексы postgres ускоряют запросы"));
  // Better matches first.
  EXPECT_THAT(search_chat_notes(home.dir(), "индексы запросы postgres сервера конфиг", 3),
              ElementsAre("Вопрос: Про базу данных → Ответ: Индексы postgres ускоряют запросы",
                          "Вопрос: Настройка сервера nginx → Ответ: Поставь nginx и проверь конфиг"));
  // Each of these words is too short to become a key, and a query without keys matches nothing.
  EXPECT_THAT(search_chat_notes(home.dir(), "и в на", 3), IsEmpty());
}

TEST(PinnedNotesTest, CutsAnswersIntoNotesAndPrefersLaterExchanges) {
  Home home;
  // The paragraphs are short enough to share a note, but one that opens with bold text or a
  // heading starts its own. The last paragraph lacks the searched key, so it gives no note.
  std::string first_answer = "Вступление про nginx.\n\n**Шаг** второй про nginx.\n\n# Итог\nбез ключа";
  home.claude("p/cccccccc-0000-0000-0000-000000000000.jsonl",
              {{"Первый вопрос", first_answer}, {std::string(130, 'q'), "Совсем другое про nginx"}});
  // The same id under the other assistant's folder wins.
  home.write(".codex/sessions/x/cccccccc-0000-0000-0000-000000000000.jsonl",
             Home::codex_line("user", "Кодекс") + "\n" + Home::codex_line("assistant", "ответ про nginx") + "\n");
  EXPECT_THAT(find_pinned_notes(home.dir(), "cccccccc-0000-0000-0000-000000000000", "nginx"),
              ElementsAre("Из треда (я спрашивал: Кодекс): ответ про nginx"));
  // With this folder gone, the same id resolves to the log under the other root.
  fs::remove_all(home.dir() / ".codex");

  EXPECT_THAT(find_pinned_notes(home.dir(), "cccccccc-0000-0000-0000-000000000000", "nginx"),
              ElementsAre("Из треда (я спрашивал: " + std::string(120, 'q') + "…): Совсем другое про nginx",
                          "Из треда (я спрашивал: Первый вопрос): Вступление про nginx.",
                          "Из треда (я спрашивал: Первый вопрос): **Шаг** второй про nginx."));
  EXPECT_THAT(find_pinned_notes(home.dir(), "nope", "nginx"), IsEmpty());

  // Paragraphs merge into one note up to 1,800 characters.
  std::string para(1000, 'k');
  home.claude("p/merge.jsonl", {{"q", "kkkk один\n\nkkkk два\n\n" + para + "\n\n" + para}});
  // The query gives the keys kkkk, один and kkkkk. The second note holds only kkkkk and is still
  // returned, so one shared key of three is enough here, unlike in search_chat_notes.
  auto notes = find_pinned_notes(home.dir(), "merge", "kkkk один " + para);
  EXPECT_THAT(notes, ElementsAre("Из треда (я спрашивал: q): kkkk один kkkk два " + para,
                                 "Из треда (я спрашивал: q): " + para));

  // The line breaks that join paragraphs count: a note reaches 1,800 characters exactly and is
  // never cut, one more character starts a new note.
  struct Case {
    // Each join counts as one character: 900 + 1 + 899 is 1,800 and fits, while 900 + 1 + 900 is
    // 1,801 and splits. With three paragraphs there are two joins, so 600 + 600 + 598 + 2 just
    // fits.
    std::vector<std::size_t> paragraphs;
    std::vector<std::vector<std::size_t>> notes;  // the paragraphs each note holds
  } cases[] = {
      {{900, 899}, {{900, 899}}},
      {{900, 900}, {{900}, {900}}},
      {{600, 600, 598}, {{600, 600, 598}}},
      {{600, 600, 599}, {{600, 600}, {599}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "limit" + std::to_string(++n);
    std::string answer;
    // Paragraphs are separated by a blank line in the log, but the expected note below joins them
    // with a single space, as notes collapse whitespace.
    for (auto size : c.paragraphs) answer += (answer.empty() ? "" : "\n\n") + std::string(size, 'k');
    home.claude("p/" + id + ".jsonl", {{"q", answer}});
    std::vector<std::string> expected;
    for (const auto& note : c.notes) {
      std::string text;
      for (auto size : note) text += (text.empty() ? "" : " ") + std::string(size, 'k');
      expected.push_back("Из треда (я спрашивал: q): " + text);
    }
    // A long run of k is cut to the key kkkkk, so this query matches each paragraph and no note is
    // lost for lack of a shared word.
    EXPECT_EQ(find_pinned_notes(home.dir(), id, "kkkkk"), expected) << id;
  }
}

}  // namespace
}  // namespace knowledge
