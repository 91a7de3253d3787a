// The simulated clipboard: ownership, sequence, busy openers, synthesised text, the clipboard
// manager, and the handle accounting that other tests rely on to catch leaks and double frees.
#include "platform/sim/clipboard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

#include "platform/sys/fatal.h"

namespace sim {
namespace {

using namespace std::chrono_literals;
using desktop::DataHandle;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace cf = desktop::clipboard_format;

// Exercises the simulated clipboard from both sides: test-side methods play the other
// applications, and the port's methods play the program, which uses the window kOurs. The fixture
// holds one clipboard on a virtual clock, so delays pass only when a test advances it. Tests that
// take handles mostly finish by requiring an empty problem list, while the misuse table provokes
// one fault at a time and expects it to be listed.
constexpr desktop::WindowHandle kOurs = 0x100;
constexpr desktop::WindowHandle kEditor = 0x200;
constexpr desktop::WindowHandle kManager = 0x300;

class SimClipboardTest : public ::testing::Test {
 public:
  // Owner lookups need these process ids, because a window that was never registered has no
  // process.
  SimClipboardTest() {
    clip.add_window(kOurs, 10);
    clip.add_window(kEditor, 20);
    clip.add_window(kManager, 30);
  }

  // The program owns the returned block until clipboard_set_data succeeds or global_free releases
  // it; a caller that drops the handle creates a leak.
  DataHandle block(std::string_view bytes) {
    DataHandle h = clip.global_alloc(bytes.size()).value();
    std::memcpy(clip.global_lock(h), bytes.data(), bytes.size());
    clip.global_unlock(h);
    return h;
  }

  // Opens, empties and sets one memory format as the program.
  void put(desktop::ClipboardFormat format, std::string_view bytes) {
    // A failing ASSERT leaves only this helper, so the calling test carries on, possibly with the
    // clipboard still open.
    ASSERT_TRUE(clip.clipboard_open(kOurs));
    ASSERT_TRUE(clip.clipboard_empty());
    // Success passes the fresh block to the clipboard, so there is nothing to free here.
    ASSERT_TRUE(clip.clipboard_set_data(format, block(bytes)));
    ASSERT_TRUE(clip.clipboard_close());
  }

  // Declared before the clipboard, which is built with a reference to it and must be destroyed
  // first.
  sys::VirtualClock clock;
  Clipboard clip{clock};
};

TEST_F(SimClipboardTest, OwnerAndSequenceFollowEveryChange) {
  clip.copy(kEditor, {unicode_text_item("a"), {cf::Hdrop, "files", {}}});
  EXPECT_EQ(clip.clipboard_owner(), kEditor);
  EXPECT_EQ(clip.clipboard_owner_process(), 20u);
  // Read after the editor's copy, so the difference checked below covers the program's own calls
  // alone.
  std::uint32_t before = clip.clipboard_sequence();

  ASSERT_TRUE(clip.clipboard_open(kOurs));
  EXPECT_EQ(clip.clipboard_owner(), kEditor) << "opening alone does not take the clipboard";
  ASSERT_TRUE(clip.clipboard_empty());
  EXPECT_EQ(clip.clipboard_owner(), kOurs);
  ASSERT_TRUE(clip.clipboard_set_data(cf::Hdrop, block("x")));
  ASSERT_TRUE(clip.clipboard_set_data(cf::Hdrop, block("y")));  // replaces, old data freed by the clipboard
  // One empty and two sets make three steps; opening adds none, and replacing a format counts like
  // setting a new one.
  EXPECT_EQ(clip.clipboard_sequence(), before + 3);
  ASSERT_TRUE(clip.clipboard_close());
  EXPECT_THAT(clip.items(), ElementsAre(ClipItem{cf::Hdrop, "y", {}}));
  EXPECT_THAT(clip.handle_problems(), IsEmpty());
}

TEST_F(SimClipboardTest, EnumerationEndsWithZeroAndFailsWhenNotOpen) {
  clip.copy(kEditor, {{cf::Hdrop, "f", {}}, {0xC123, "r", {}}});
  // Without an open clipboard the result is an error, distinct from the 0 that marks the end of
  // the list.
  EXPECT_FALSE(clip.clipboard_next_format(0).has_value());
  ASSERT_TRUE(clip.clipboard_open(kOurs));
  std::vector<desktop::ClipboardFormat> seen;
  // Each format found is the cursor for the next call. An error also stops the loop, so it would
  // show up as a list that is too short.
  for (auto f = clip.clipboard_next_format(0); f && *f != 0; f = clip.clipboard_next_format(*f)) seen.push_back(*f);
  EXPECT_THAT(seen, ElementsAre(cf::Hdrop, 0xC123u));
  // The skip of 1 lets the next call through and makes the one after it fail.
  clip.fail_call("clipboard_next_format", {1, "boom"}, 1);
  EXPECT_TRUE(clip.clipboard_next_format(0).has_value());
  EXPECT_EQ(clip.clipboard_next_format(cf::Hdrop), std::unexpected(desktop::SystemError{1, "boom"}));
  clip.clipboard_close();
}

TEST_F(SimClipboardTest, BusyOpenerAndOtherThreadsAreRefused) {
  clip.hold_open(kEditor, 300ms);
  auto refused = clip.clipboard_open(kOurs);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, Clipboard::kAccessDenied);
  // The hold lasts 300 ms: at 299 ms opening is still refused, and one more millisecond reaches
  // the limit and frees the clipboard.
  clock.advance(299ms);
  EXPECT_FALSE(clip.clipboard_open(kOurs).has_value());
  clock.advance(1ms);
  ASSERT_TRUE(clip.clipboard_open(kOurs));
  EXPECT_TRUE(clip.clipboard_open(kOurs)) << "the holding thread may open again";

  // Both start as true, so the false results below can only come from the thread, which is joined
  // before they are read.
  bool other_opened = true, other_closed = true;
  std::thread([&] {
    other_opened = clip.clipboard_open(kManager).has_value();
    other_closed = clip.clipboard_close();
  }).join();
  EXPECT_FALSE(other_opened);
  EXPECT_FALSE(other_closed);
  // Opens are not counted: after two opens one close releases the clipboard, and a second close
  // fails.
  EXPECT_TRUE(clip.clipboard_close());
  EXPECT_FALSE(clip.clipboard_close());
}

TEST_F(SimClipboardTest, TextFormatsAreSynthesisedOnFirstRead) {
  // utf16_bytes adds no terminator, so the two zero bytes supply the UTF-16 NUL.
  put(cf::UnicodeText, utf16_bytes(u"Привет!") + std::string(2, '\0'));
  EXPECT_THAT(clip.formats(), ElementsAre(cf::UnicodeText, cf::Text, cf::OemText));
  std::uint32_t sequence = clip.clipboard_sequence();

  ASSERT_TRUE(clip.clipboard_open(kOurs));
  DataHandle ansi = clip.clipboard_get_data(cf::Text).value();
  // The bytes are copied while the clipboard is open, since the handle belongs to it and may not
  // be used after closing. The size includes the NUL: seven characters give 8 bytes.
  std::string got(reinterpret_cast<const char*>(clip.global_lock(ansi)), clip.global_size(ansi));
  clip.global_unlock(ansi);
  clip.clipboard_close();
  EXPECT_EQ(got, std::string("\xCF\xF0\xE8\xE2\xE5\xF2!\0", 8));  // windows-1251
  // Read without opening the clipboard. The explicit length keeps the trailing NUL, which a plain
  // C string conversion would drop.
  EXPECT_EQ(clip.bytes(cf::OemText), std::string("\x8F\xE0\xA8\xA2\xA5\xE2!\0", 8));  // cp866
  EXPECT_EQ(clip.clipboard_sequence(), sequence) << "rendering is not a change";
  // Text has been rendered by now, yet it must be neither listed twice nor moved.
  EXPECT_THAT(clip.formats(), ElementsAre(cf::UnicodeText, cf::Text, cf::OemText));

  // The opposite direction: emptying drops the Unicode text and its renderings, so the Unicode
  // form must come from these two characters.
  put(cf::Text, std::string("\xC4\xE0\0", 3));
  EXPECT_EQ(clip.bytes(cf::UnicodeText), utf16_bytes(u"Да") + std::string(2, '\0'));
  EXPECT_THAT(clip.handle_problems(), IsEmpty());
}

TEST_F(SimClipboardTest, SetDataTransfersOwnershipOnlyOnSuccess) {
  ASSERT_TRUE(clip.clipboard_open(kOurs));
  ASSERT_TRUE(clip.clipboard_empty());
  DataHandle h = block("data");
  clip.fail_call("clipboard_set_data", {8, "no memory"});
  EXPECT_FALSE(clip.clipboard_set_data(cf::Hdrop, h).has_value());
  // After the failed call the block still counts as the program's, which is why the same handle
  // can be offered again; success brings the count from 1 to 0.
  EXPECT_EQ(clip.live_program_handles(), 1u);
  ASSERT_TRUE(clip.clipboard_set_data(cf::Hdrop, h));
  EXPECT_EQ(clip.live_program_handles(), 0u);
  clip.clipboard_close();
  EXPECT_THAT(clip.handle_problems(), IsEmpty());
}

// Each misuse of a handle is reported.
TEST_F(SimClipboardTest, HandleMisuseIsReported) {
  // The misuse receives the fixture so that it can reach both block() and clip; problem is a
  // substring of the expected report.
  struct Case {
    const char* name;
    std::function<void(SimClipboardTest&)> misuse;
    const char* problem;
  };
  const Case cases[] = {
      {"leak", [](SimClipboardTest& t) { t.block("x"); }, "leaked handle"},
      {"double free",
       [](SimClipboardTest& t) {
         DataHandle h = t.block("x");
         t.clip.global_free(h);
         t.clip.global_free(h);
       },
       "double free"},
      {"use after free",
       [](SimClipboardTest& t) {
         DataHandle h = t.block("x");
         t.clip.global_free(h);
         t.clip.global_lock(h);
       },
       "after it was freed"},
      {"freeing the clipboard's data",
       [](SimClipboardTest& t) {
         t.clip.clipboard_open(kOurs);
         t.clip.global_free(t.clip.clipboard_get_data(cf::UnicodeText).value());
         t.clip.clipboard_close();
       },
       "that the clipboard owns"},
      {"reading clipboard data after closing",
       [](SimClipboardTest& t) {
         t.clip.clipboard_open(kOurs);
         DataHandle h = t.clip.clipboard_get_data(cf::UnicodeText).value();
         t.clip.clipboard_close();
         t.clip.global_size(h);
       },
       "while the clipboard is not open"},
      {"clipboard data left locked",
       [](SimClipboardTest& t) {
         t.clip.clipboard_open(kOurs);
         // The lock is never matched by an unlock, so the block is still locked when the clipboard
         // closes.
         t.clip.global_lock(t.clip.clipboard_get_data(cf::UnicodeText).value());
         t.clip.clipboard_close();
       },
       "still locked"},
      {"metafile picture freed without its metafile",
       [](SimClipboardTest& t) {
         t.clip.copy(kEditor, {{cf::MetafilePict, "wmf", {}}});
         t.clip.clipboard_open(kOurs);
         auto copy = t.clip.clipboard_duplicate_data(t.clip.clipboard_get_data(cf::MetafilePict).value(),
                                                     cf::MetafilePict);
         t.clip.clipboard_close();
         // Frees just the outer block; the metafile inside it is a separate handle that the
         // program still owns.
         t.clip.global_free(copy.value());
       },
       "leaked handle"},
      {"bitmap freed as memory",
       [](SimClipboardTest& t) {
         t.clip.copy(kEditor, {{cf::Bitmap, "bmp", {}}});
         t.clip.clipboard_open(kOurs);
         auto copy = t.clip.clipboard_duplicate_data(t.clip.clipboard_get_data(cf::Bitmap).value(), cf::Bitmap);
         t.clip.clipboard_close();
         // The duplicate of a bitmap is a graphic object, which global_free, meant for memory
         // blocks, must refuse to treat as its own.
         t.clip.global_free(copy.value());
       },
       "graphic object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The empty TestBody makes the abstract fixture constructible. A new one per case keeps
    // recorded faults from spilling into the next.
    struct Fixture : SimClipboardTest {
      void TestBody() override {}
    } t;
    // Gives the cases that read Unicode text something to fetch.
    t.clip.copy(kEditor, {unicode_text_item("user")});
    c.misuse(t);
    auto problems = t.clip.handle_problems();
    ASSERT_FALSE(problems.empty());
    // Checking the first entry requires the misuse itself to be listed ahead of any leak that
    // follows from it.
    EXPECT_THAT(problems.front(), HasSubstr(c.problem));
    // Throws even though the problems were just listed, so listing must not clear them.
    EXPECT_THROW(t.clip.check_handles(), sys::FatalError);
  }
}

TEST_F(SimClipboardTest, GraphicFormatsDuplicateAndFreeCleanly) {
  clip.copy(kEditor, {{cf::Bitmap, "bmp", {}}, {cf::MetafilePict, "wmf", {}}, {cf::EnhMetafile, "emf", {}}});
  ASSERT_TRUE(clip.clipboard_open(kOurs));
  // Copies are needed because emptying the clipboard below invalidates the handles it owns.
  DataHandle bitmap = clip.clipboard_duplicate_data(clip.clipboard_get_data(cf::Bitmap).value(), cf::Bitmap).value();
  DataHandle pict =
      clip.clipboard_duplicate_data(clip.clipboard_get_data(cf::MetafilePict).value(), cf::MetafilePict).value();
  DataHandle emf = clip.clipboard_copy_enh_metafile(clip.clipboard_get_data(cf::EnhMetafile).value()).value();
  // Duplicating a bitmap under a memory format must fail, and without leaving a stray handle for
  // the final check.
  EXPECT_FALSE(clip.clipboard_duplicate_data(clip.clipboard_get_data(cf::Bitmap).value(), cf::Hdrop).has_value());
  // Handing the copies back replaces the originals, which the clipboard frees itself.
  ASSERT_TRUE(clip.clipboard_empty());
  ASSERT_TRUE(clip.clipboard_set_data(cf::Bitmap, bitmap));
  ASSERT_TRUE(clip.clipboard_set_data(cf::MetafilePict, pict));
  ASSERT_TRUE(clip.clipboard_set_data(cf::EnhMetafile, emf));
  clip.clipboard_close();
  EXPECT_THAT(clip.items(), ElementsAre(ClipItem{cf::Bitmap, "bmp", {}}, ClipItem{cf::MetafilePict, "wmf", {}},
                                        ClipItem{cf::EnhMetafile, "emf", {}}));
  EXPECT_THAT(clip.handle_problems(), IsEmpty());
}

TEST_F(SimClipboardTest, ManagerTakesTheContentOverAfterItsDelay) {
  clip.set_manager(kManager, 50ms);
  put(cf::Hdrop, "ours");
  std::uint32_t after_put = clip.clipboard_sequence();
  EXPECT_EQ(clip.clipboard_owner(), kOurs);
  clock.advance(50ms);
  // The takeover happens inside this call: advancing the clock only makes it due, and the model
  // looks at the time when it is called.
  EXPECT_EQ(clip.clipboard_owner(), kManager);
  // Only growth is checked, as the takeover empties the clipboard and sets formats, which may take
  // several steps.
  EXPECT_GT(clip.clipboard_sequence(), after_put);
  EXPECT_THAT(clip.items(), ElementsAre(ClipItem{cf::Hdrop, "ours", {}}));
  // Its own copy does not wake it again.
  std::uint32_t settled = clip.clipboard_sequence();
  clock.advance(1s);
  EXPECT_EQ(clip.clipboard_sequence(), settled);
  EXPECT_THAT(clip.handle_problems(), IsEmpty());
}

TEST_F(SimClipboardTest, ClosingAfterAChangeMayCountAsAChange) {
  clip.set_close_counts_as_change(true);
  ASSERT_TRUE(clip.clipboard_open(kOurs));
  ASSERT_TRUE(clip.clipboard_empty());
  // Read while still open, after the empty was counted, so the next step can come from the close
  // alone.
  std::uint32_t open_value = clip.clipboard_sequence();
  ASSERT_TRUE(clip.clipboard_close());
  EXPECT_EQ(clip.clipboard_sequence(), open_value + 1);
  ASSERT_TRUE(clip.clipboard_open(kOurs));
  ASSERT_TRUE(clip.clipboard_close());
  EXPECT_EQ(clip.clipboard_sequence(), open_value + 1) << "a close without a change is no change";
}

TEST_F(SimClipboardTest, FilledBlocksStayCheapUntilLocked) {
  clip.copy(kEditor, {{cf::Hdrop, {}, std::size_t{200} << 20}});
  ASSERT_TRUE(clip.clipboard_open(kOurs));
  DataHandle data = clip.clipboard_get_data(cf::Hdrop).value();
  // 200 << 20 is 209,715,200 bytes; the size is known without locking the block.
  EXPECT_EQ(clip.global_size(data), std::size_t{200} << 20);
  DataHandle copy = clip.clipboard_duplicate_data(data, cf::Hdrop).value();
  clip.clipboard_close();
  // The duplicate is the program's, so unlike data it can be used after closing and must be freed.
  EXPECT_EQ(clip.global_size(copy), std::size_t{200} << 20);
  EXPECT_TRUE(clip.global_free(copy));
  EXPECT_THAT(clip.handle_problems(), IsEmpty());
}

}  // namespace
}  // namespace sim
