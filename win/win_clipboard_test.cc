// The clipboard borrow against the simulated clipboard: round trips, foreign changes, busy
// openers, refused contents and failing calls, with every handle accounted for.
#include "win/win_clipboard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/sim/clipboard.h"

namespace win {
namespace {

using namespace std::chrono_literals;
using sim::ClipItem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace cf = desktop::clipboard_format;

// Three windows of three processes: kMain stands for our own application, kEditor for the program
// the user copies from, and kManager for a clipboard manager that may take ownership.
constexpr desktop::WindowHandle kMain = 0x100;
constexpr desktop::WindowHandle kEditor = 0x200;
constexpr desktop::WindowHandle kManager = 0x300;
constexpr desktop::ProcessId kEditorPid = 20;

// The message of a failed save; a snapshot that should not exist is a message too.
std::string error_of(const std::expected<ClipboardSnapshot, std::string>& saved) {
  return saved ? "<saved>" : saved.error();
}

// UTF-16 bytes with the two-byte terminator that clipboard text ends with; three letters give 6 +
// 2 = 8 bytes.
std::string utf16z(std::u16string_view units) { return sim::utf16_bytes(units) + std::string(2, '\0'); }

// Holds the virtual clock and the simulated clipboard for one test and repeats the leak checks
// after each of them, so a test body checks handles itself only where the moment matters.
class ClipboardBorrowTest : public ::testing::Test {
 public:
  // Maps each window to its process id, which is what read_copied_text compares with. 0x999 in the
  // table of copied texts works as a window of no process because it is not added here.
  ClipboardBorrowTest() {
    clip.add_window(kMain, 10);
    clip.add_window(kEditor, kEditorPid);
    clip.add_window(kManager, 30);
  }
  // Runs after the test's own snapshots are gone. The clipboard is emptied before the trial save
  // so that leftover content cannot be the reason for a refusal. A simulated opener that still
  // holds the clipboard would make that save time out, so a test that uses hold_open has to move
  // the clock past the hold before it ends.
  ~ClipboardBorrowTest() override {
    EXPECT_THAT(clip.handle_problems(), IsEmpty());
    EXPECT_NE(clip.opener(), kMain) << "the clipboard was left open";
    // The borrow lock is free again.
    clip.copy(kEditor, {});
    auto again = save_clipboard(clip, clock, kMain, "");
    EXPECT_TRUE(again.has_value()) << again.error();
  }

  desktop::ClipboardFormat registered(std::u16string_view name) { return *clip.clipboard_register_format(name); }

  std::expected<ClipboardSnapshot, std::string> save(std::string_view text) {
    return save_clipboard(clip, clock, kMain, text);
  }

  // Restores against the snapshot's own sequence, as the paste does.
  std::expected<bool, std::string> restore(std::expected<ClipboardSnapshot, std::string>& snapshot) {
    // Read before the move: inside one call the snapshot might already have been moved from when
    // its sequence is asked for. The caller's expected still has a value afterwards, but the
    // snapshot in it is spent.
    std::uint32_t sequence = snapshot->sequence();
    return restore_clipboard(std::move(*snapshot), sequence, clock);
  }

  // Must stay above clip, which is constructed from it: members are initialised in declaration
  // order.
  sys::VirtualClock clock;
  sim::Clipboard clip{clock};
};

TEST_F(ClipboardBorrowTest, RoundTripPutsEveryFormatBackByteIdentical) {
  // Mixes text, registered formats, a plain memory block, bitmaps and both metafile kinds, since
  // not all of them are kept in the same sort of handle. The file list needs its explicit length:
  // 4 + 8 + 2 bytes and the literal's own NUL make 15, while a plain C string would end after the
  // first byte.
  const std::vector<ClipItem> user = {
      sim::unicode_text_item("Привет, мир 🙂"),
      {registered(u"HTML Format"), "Version:0.9\r\n<b>Привет</b>", {}},
      {cf::Hdrop, std::string("\x14\0\0\0C:\\a.txt\0\0", 15), {}},
      {cf::Bitmap, "bitmap bits", {}},
      {cf::DspBitmap, "display bitmap", {}},
      {cf::MetafilePict, "metafile records", {}},
      {cf::EnhMetafile, "emf records", {}},
      {registered(u"Rich Text Format"), "{\\rtf1 x}", {}},
  };
  clip.copy(kEditor, user);

  auto snapshot = save("Ответ 🙂");
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  EXPECT_EQ(clip.clipboard_owner(), kMain);
  // The snapshot carries the number of our own write, so a later restore can tell whether anyone
  // has written since.
  EXPECT_EQ(snapshot->sequence(), clip.clipboard_sequence());
  EXPECT_THAT(clip.items(), ElementsAre(ClipItem{cf::UnicodeText, utf16z(u"Ответ 🙂"), {}}));
  // The synthesised text formats are saved too, after the formats that were set.
  std::vector<desktop::ClipboardFormat> saved;
  for (const ClipboardEntry& entry : snapshot->entries()) saved.push_back(entry.format);
  std::vector<desktop::ClipboardFormat> expected;
  for (const ClipItem& item : user) expected.push_back(item.format);
  // Eight formats were set, so ten entries are expected, with the two derived ones at the end.
  expected.insert(expected.end(), {cf::Text, cf::OemText});
  EXPECT_EQ(saved, expected);

  std::uint32_t sequence = snapshot->sequence();
  auto restored = restore_clipboard(std::move(*snapshot), sequence, clock);
  ASSERT_TRUE(restored.has_value()) << restored.error();
  EXPECT_TRUE(*restored);
  std::vector<ClipItem> now = clip.items();
  // items() lists what was really set and not what can be derived: one item while the borrowed
  // text was up, but 8 + 2 now, because the saved Text and OemText go back as data of their own.
  ASSERT_EQ(now.size(), user.size() + 2);
  EXPECT_EQ(std::vector<ClipItem>(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(user.size())), user);
  // The emoji has no place in the single-byte text and has become one question mark: 13 characters
  // and the closing NUL make 14 bytes.
  EXPECT_EQ(clip.bytes(cf::Text), std::string("\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0 ?\0", 14));
}

// Having nothing to save is a success with no entries, and restoring it has to remove the borrowed
// text rather than leave it behind.
TEST_F(ClipboardBorrowTest, EmptyClipboardRoundTripsAsEmpty) {
  auto snapshot = save("x");
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  EXPECT_THAT(snapshot->entries(), IsEmpty());
  EXPECT_TRUE(*restore(snapshot));
  EXPECT_THAT(clip.formats(), IsEmpty());
}

// The borrow still sets a text format when the text is empty, so the clipboard holds a terminator
// and is not bare.
TEST_F(ClipboardBorrowTest, EmptyTextIsOneNulUnit) {
  clip.copy(kEditor, {sim::unicode_text_item("user")});
  auto snapshot = save("");
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_THAT(clip.items(), ElementsAre(ClipItem{cf::UnicodeText, std::string(2, '\0'), {}}));
}

// This format is dropped without an error as long as something else can be saved. When object data
// is all there is, the save is refused instead, as the table of refused contents shows.
TEST_F(ClipboardBorrowTest, OlePrivateDataIsLeftOut) {
  clip.copy(kEditor, {sim::unicode_text_item("user"), {registered(u"Ole Private Data"), "ole", {}}});
  auto snapshot = save("x");
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  EXPECT_TRUE(*restore(snapshot));
  EXPECT_THAT(clip.formats(), ElementsAre(cf::UnicodeText, cf::Text, cf::OemText));
}

TEST_F(ClipboardBorrowTest, ForeignCopyDuringTheBorrowStays) {
  clip.copy(kEditor, {sim::unicode_text_item("user's")});
  auto snapshot = save("ours");
  ASSERT_TRUE(snapshot.has_value());
  // Moves the clipboard's sequence past the number in the snapshot, which is what makes the
  // restore step back.
  clip.copy(kEditor, {sim::unicode_text_item("copied meanwhile")});
  auto restored = restore(snapshot);
  ASSERT_TRUE(restored.has_value());
  // Giving way to a newer copy is a normal outcome, so the result is a value of false and not an
  // error.
  EXPECT_FALSE(*restored);
  EXPECT_THAT(clip.items(), ElementsAre(sim::unicode_text_item("copied meanwhile")));
  EXPECT_EQ(clip.clipboard_owner(), kEditor);
}

// The summon's copy: an empty text, the application's Ctrl+C, reading it, then the restore
// against the sequence read with the text.
TEST_F(ClipboardBorrowTest, CopiedTextIsReadAndTheUserContentComesBack) {
  clip.copy(kEditor, {sim::unicode_text_item("user's")});
  auto snapshot = save("");
  ASSERT_TRUE(snapshot.has_value());
  // The clipboard belongs to kMain at this point, whose process is 10 and not the expected 20.
  EXPECT_FALSE(read_copied_text(clip, clock, kMain, kEditorPid)) << "our own empty text is not a copy";

  clip.copy(kEditor, {sim::unicode_text_item("выделено")});
  auto copied = read_copied_text(clip, clock, kMain, kEditorPid);
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ(copied->text, "выделено");
  EXPECT_EQ(copied->sequence, clip.clipboard_sequence());
  // The snapshot's own sequence went stale when the editor copied, and restoring against it would
  // return false. The number read together with the text states that nothing newer than that copy
  // may be overwritten.
  EXPECT_TRUE(*restore_clipboard(std::move(*snapshot), copied->sequence, clock));
  EXPECT_EQ(clip.items().front(), sim::unicode_text_item("user's"));
}

TEST_F(ClipboardBorrowTest, CopiedTextIsOnlyTakenFromTheExpectedProcessAndSoundBlocks) {
  // One block of UnicodeText put up by owner, the process the reader expects, and the text it
  // should get; nullopt means that the block must be rejected.
  struct Case {
    const char* name;
    desktop::WindowHandle owner;
    desktop::ProcessId expected;
    std::string bytes;
    std::optional<std::string> text;
  };
  // The accepted rows show how a block is cut: 12 bytes with a NUL after the second unit give two
  // letters, and a block without a NUL is read to its end. The 9-byte block is rejected because it
  // cannot consist of whole two-byte units.
  const Case cases[] = {
      {"expected application", kEditor, kEditorPid, utf16z(u"abc"), "abc"},
      {"stops at the first NUL", kEditor, kEditorPid, utf16z(u"ab") + utf16z(u"cd"), "ab"},
      {"no NUL: the whole block", kEditor, kEditorPid, sim::utf16_bytes(u"ab"), "ab"},
      {"lone surrogate replaced", kEditor, kEditorPid, utf16z(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD"},
      {"another process", kManager, kEditorPid, utf16z(u"abc"), std::nullopt},
      {"a window of no process", 0x999, kEditorPid, utf16z(u"abc"), std::nullopt},
      {"no expected process", kEditor, 0, utf16z(u"abc"), std::nullopt},
      {"odd block size", kEditor, kEditorPid, utf16z(u"abc") + "x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clip.copy(c.owner, {{cf::UnicodeText, c.bytes, {}}});
    auto copied = read_copied_text(clip, clock, kMain, c.expected);
    // Compared as optionals, so that a rejected block and an accepted empty text stay different.
    EXPECT_EQ(copied ? std::optional(copied->text) : std::nullopt, c.text);
    // Rejected blocks must close the clipboard too, or the next row could not copy.
    EXPECT_FALSE(clip.is_open());
  }
  clip.copy(kEditor, {{cf::Hdrop, "files", {}}});
  EXPECT_FALSE(read_copied_text(clip, clock, kMain, kEditorPid)) << "no text at all";
}

TEST_F(ClipboardBorrowTest, BusyOpenerIsWaitedForUpTo500Ms) {
  clip.copy(kEditor, {sim::unicode_text_item("user's")});
  // Below the 500 ms limit, so the save has to succeed. The clock is virtual, so the elapsed time
  // comes from the code's own waiting.
  clip.hold_open(kEditor, 430ms);
  auto start = clock.now();
  {
    auto snapshot = save("x");
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
    EXPECT_GE(clock.now() - start, 430ms);
    // The margin of 20 ms bounds the retry step: the save must notice soon after the clipboard is
    // released.
    EXPECT_LT(clock.now() - start, 450ms);
    // A restore that cannot open the clipboard still frees everything.
    clip.hold_open(kEditor, 10s);
    auto restored = restore(snapshot);
    EXPECT_EQ(restored, std::unexpected(std::string("Буфер обмена занят другим приложением")));
  }
  // Lets the 10 s hold run out before the next copy.
  clock.advance(10s);
  clip.copy(kEditor, {sim::unicode_text_item("user's")});
  // Longer than the limit, so this save has to give up.
  clip.hold_open(kEditor, 1s);
  start = clock.now();
  auto refused = save("x");
  EXPECT_EQ(error_of(refused), "Буфер обмена занят другим приложением");
  EXPECT_GE(clock.now() - start, 500ms);
  EXPECT_LT(clock.now() - start, 520ms);
  // The hold must be over before the fixture makes its own save. The content is then compared to
  // show that the refused save changed nothing.
  clock.advance(1s);
  EXPECT_EQ(clip.items(), std::vector{sim::unicode_text_item("user's")});
}

// The borrow is taken on one thread and ended on another, so whatever guards it must not be tied
// to a thread, as a std::mutex would be.
TEST_F(ClipboardBorrowTest, OneBorrowAtATimeAndTheSnapshotMayDieOnAnotherThread) {
  // A missing window is refused, and the refusal must not keep the borrow taken, or the save below
  // would fail.
  EXPECT_EQ(error_of(save_clipboard(clip, clock, 0, "x")), "Окно приложения недоступно");
  clip.copy(kEditor, {sim::unicode_text_item("user's")});
  std::optional<std::expected<ClipboardSnapshot, std::string>> first;
  // Joined at once, so the fixture is never used by two threads at the same time; only the thread
  // identity changes.
  std::thread([&] { first.emplace(save("x")); }).join();
  ASSERT_TRUE(first->has_value());

  // Counted before the second attempt, so that an unchanged count proves it was turned away before
  // opening anything.
  std::size_t opens = clip.calls("clipboard_open");
  EXPECT_EQ(error_of(save("y")), "Дождитесь завершения предыдущей вставки");
  EXPECT_EQ(clip.calls("clipboard_open"), opens) << "the second borrow never touches the clipboard";

  // Dropped without a restore, on a third thread: the user's content is freed, ours stays.
  std::thread([snapshot = std::move(**first)]() mutable { ClipboardSnapshot gone = std::move(snapshot); }).join();
  EXPECT_EQ(clip.live_program_handles(), 0u);
  EXPECT_EQ(clip.items().front(), sim::unicode_text_item("x"));
}

TEST_F(ClipboardBorrowTest, RefusedContentIsLeftUntouched) {
  // Content that save must refuse, with the exact message the user gets.
  struct Case {
    const char* name;
    std::vector<ClipItem> content;
    std::string message;
  };
  auto text = sim::unicode_text_item("user's");
  // Both lists end up with 257 formats. The ids 0x100 to 0x1FF supply 256 of them and stay just
  // below 0x200, which the table uses as a private format.
  std::vector<ClipItem> many_formats, many_with_ole;
  for (desktop::ClipboardFormat f = 0x100; f < 0x100 + 256; ++f) many_formats.push_back({f, "x", {}});
  // Copied before the last format is added, so each list gets its own 257th. The one with object
  // data shows that a format counts towards the limit even if it would be skipped.
  many_with_ole = many_formats;
  many_with_ole.push_back({registered(u"Ole Private Data"), "ole", {}});
  many_formats.push_back({cf::Hdrop, "x", {}});
  // In the size row the text takes 7 units or 14 bytes, and 14 + 128 MiB + 128 MiB - 13 is one
  // byte over 256 MiB. The rows with text in front show that one unsupported format refuses the
  // whole clipboard instead of being silently lost.
  const Case cases[] = {
      {"only object data", {{registered(u"Ole Private Data"), "o", {}}, {registered(u"DataObject"), "d", {}}},
       "Не удалось сохранить данные объекта в буфере обмена"},
      {"virtual files", {text, {registered(u"FileGroupDescriptorW"), "g", {}}, {registered(u"FileContents"), "c", {}}},
       "Буфер обмена содержит связанный объект. Сохраните его перед вставкой"},
      {"embedded object", {text, {registered(u"Embed Source"), "e", {}}},
       "Буфер обмена содержит связанный объект. Сохраните его перед вставкой"},
      {"owner display", {text, {cf::OwnerDisplay, "", {}}},
       "Буфер обмена содержит специальный формат. Сохраните его перед вставкой"},
      {"private format", {text, {0x0200, "p", {}}},
       "Буфер обмена содержит специальный формат. Сохраните его перед вставкой"},
      {"last id below registered ones", {text, {0xBFFF, "p", {}}},
       "Буфер обмена содержит специальный формат. Сохраните его перед вставкой"},
      {"empty memory format", {text, {cf::Hdrop, "", {}}}, "Не удалось сохранить формат буфера обмена"},
      {"over 256 MiB together",
       {text, {cf::Hdrop, {}, std::size_t{128} << 20}, {cf::Dib, {}, (std::size_t{128} << 20) - 13}},
       "Буфер обмена слишком большой для временной вставки"},
      {"257 formats", many_formats, "В буфере обмена слишком много форматов"},
      {"257th would be skipped", many_with_ole, "В буфере обмена слишком много форматов"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clip.copy(kEditor, c.content);
    std::vector<ClipItem> before = clip.items();
    // An unchanged sequence proves more than equal items do: the clipboard was not even emptied
    // and refilled.
    std::uint32_t sequence = clip.clipboard_sequence();
    EXPECT_EQ(error_of(save("x")), c.message);
    EXPECT_EQ(clip.items(), before);
    EXPECT_EQ(clip.clipboard_sequence(), sequence);
    EXPECT_THAT(clip.handle_problems(), IsEmpty());
  }
}

TEST_F(ClipboardBorrowTest, LimitsAreInclusive) {
  std::vector<ClipItem> content;
  // Stops at 254 to leave room for the two large blocks that follow.
  for (desktop::ClipboardFormat f = 0x100; f < 0x100 + 254; ++f) content.push_back({f, "x", {}});
  // 254 + 2 filled blocks = 256 formats; 254 bytes + the blocks = exactly 256 MiB.
  content.push_back({cf::Hdrop, {}, std::size_t{128} << 20});
  content.push_back({cf::Dib, {}, (std::size_t{128} << 20) - 254});
  clip.copy(kEditor, content);
  // The borrowed text is not counted: the user's content alone fills both limits, and the save
  // still succeeds.
  auto snapshot = save("x");
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  EXPECT_EQ(snapshot->entries().size(), 256u);
  EXPECT_TRUE(*restore(snapshot));
  // No text was copied, so no derived text formats come back as extra items and the lists can be
  // compared whole.
  EXPECT_EQ(clip.items(), content);
}

TEST_F(ClipboardBorrowTest, FailingCallsGiveTheirMessageAndLoseNothing) {
  const desktop::SystemError no_memory{8, "Недостаточно памяти для обработки команды."};
  // skip is passed on to fail_call, so a call can also fail after earlier ones have succeeded,
  // when there are already handles to release.
  struct Case {
    const char* call;
    int skip;
    std::string message;
  };
  // Allocation, emptying and setting data report the system's text with its code; the other calls
  // have a fixed message of their own.
  const Case cases[] = {
      {"global_alloc", 0, "Недостаточно памяти для обработки команды. (код 8)"},
      {"global_lock", 0, "Не удалось подготовить текст для вставки"},
      {"clipboard_next_format", 1, "Не удалось прочитать форматы буфера обмена"},
      {"clipboard_get_data", 1, "Не удалось сохранить содержимое буфера обмена"},
      {"clipboard_duplicate_data", 1, "Не удалось сохранить содержимое буфера обмена"},
      {"clipboard_copy_enh_metafile", 0, "Не удалось сохранить содержимое буфера обмена"},
      {"clipboard_empty", 0, "Недостаточно памяти для обработки команды. (код 8)"},
      {"clipboard_set_data", 0, "Недостаточно памяти для обработки команды. (код 8)"},
  };
  const std::vector<ClipItem> user = {sim::unicode_text_item("user's"),
                                      {cf::Hdrop, "files", {}},
                                      {cf::EnhMetafile, "emf", {}},
                                      {cf::MetafilePict, "wmf", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    clip.copy(kEditor, user);
    // A failing clipboard_set_data strikes after the clipboard has been emptied, so there the save
    // has to put the user's content back before it returns the error.
    clip.fail_call(c.call, no_memory, c.skip);
    EXPECT_EQ(error_of(save("x")), c.message);
    std::vector<ClipItem> now = clip.items();
    // At least, not exactly: content that was put back may carry the derived text formats as two
    // more items. The assertion also protects the range built on the next line.
    ASSERT_GE(now.size(), user.size());
    EXPECT_EQ(std::vector<ClipItem>(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(user.size())), user);
    EXPECT_THAT(clip.handle_problems(), IsEmpty());
  }
}

TEST_F(ClipboardBorrowTest, FailingRestoreFreesWhatItCouldNotHandOver) {
  const desktop::SystemError denied{5, "Отказано в доступе."};
  // Fails the first format in one round and a later one in the other. A block the clipboard has
  // accepted belongs to it, and the rest is still ours to free.
  for (int skip : {0, 1}) {
    SCOPED_TRACE(skip);
    clip.copy(kEditor, {sim::unicode_text_item("user's"), {cf::Bitmap, "bmp", {}}, {cf::MetafilePict, "wmf", {}}});
    auto snapshot = save("x");
    ASSERT_TRUE(snapshot.has_value());
    clip.fail_call("clipboard_set_data", denied, skip);
    auto restored = restore(snapshot);
    EXPECT_EQ(restored, std::unexpected(std::string("Отказано в доступе. (код 5)")));
    // Checked while the spent snapshot still exists, so the restore itself must have freed the
    // handles.
    EXPECT_EQ(clip.live_program_handles(), 0u);
  }
}

// Closing may count as a change: the number read after reopening names our text.
TEST_F(ClipboardBorrowTest, SequenceIsReadAgainWhileWeStillOwnTheClipboard) {
  clip.set_close_counts_as_change(true);
  clip.copy(kEditor, {sim::unicode_text_item("user's")});
  auto snapshot = save("x");
  ASSERT_TRUE(snapshot.has_value());
  // A number taken before closing would already be out of date here, and the restore below would
  // mistake our own text for a foreign copy.
  EXPECT_EQ(snapshot->sequence(), clip.clipboard_sequence());
  EXPECT_TRUE(*restore(snapshot));
  EXPECT_EQ(clip.items().front(), sim::unicode_text_item("user's"));
}

TEST_F(ClipboardBorrowTest, ClipboardManagerTakingOverCountsAsAForeignChange) {
  clip.copy(kEditor, {sim::unicode_text_item("user's")});
  // With no delay the manager takes the clipboard over before save returns.
  clip.set_manager(kManager, 0ms);
  auto snapshot = save("x");
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(clip.clipboard_owner(), kManager);
  // The newer number belongs to the manager, so the snapshot must not adopt it; doing so would let
  // the restore overwrite another program's content.
  EXPECT_NE(snapshot->sequence(), clip.clipboard_sequence());
  EXPECT_FALSE(*restore(snapshot));
  EXPECT_EQ(clip.items().front(), sim::unicode_text_item("x"));

  // A slower manager acts after the borrow: the user's content is back first.
  clip.set_manager(kManager, 2s);
  clip.copy(kEditor, {sim::unicode_text_item("user's")});
  // Lets the manager finish reacting to the user's copy, so that it does not act in the middle of
  // the borrow.
  clock.advance(2s);
  // The old snapshot variable still exists while this save runs, so the first restore must have
  // released the borrow even though it wrote nothing back.
  snapshot = save("x");
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_TRUE(*restore(snapshot));
  // The manager now acts on what the restore left, so it picks up the user's text and not the
  // borrowed one.
  clock.advance(2s);
  EXPECT_EQ(clip.clipboard_owner(), kManager);
  EXPECT_EQ(clip.items().front(), sim::unicode_text_item("user's"));
}

}  // namespace
}  // namespace win
