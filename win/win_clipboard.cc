// Clipboard borrow: duplicate everything, put a temporary text, give the user's content back.
#include "win/win_clipboard.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <limits>
#include <utility>

#include "platform/sys/fatal.h"
#include "platform/sys/log.h"
#include "platform/text/unicode.h"

namespace win {
namespace {

using namespace std::chrono_literals;
using desktop::ClipboardFormat;
using desktop::DataHandle;
namespace cf = desktop::clipboard_format;

// The limit is compared after each failed attempt, so a try that starts just before it may end
// slightly later.
constexpr auto kOpenRetryFor = 500ms;
constexpr auto kOpenRetryEvery = 10ms;
constexpr std::size_t kMaxFormats = 256;
// Memory formats together, and the largest copied text block we read.
constexpr std::size_t kMaxBytes = std::size_t{256} << 20;
// Registered format names are read into a buffer of 256 UTF-16 units, NUL included.
constexpr std::size_t kMaxNameUnits = 255;

// These texts reach the user unchanged as the error of a `std::expected`, so they are written in
// the interface's language.
constexpr const char* kNoWindow = "Окно приложения недоступно";
constexpr const char* kBorrowInProgress = "Дождитесь завершения предыдущей вставки";
constexpr const char* kBusy = "Буфер обмена занят другим приложением";
constexpr const char* kTextLockFailed = "Не удалось подготовить текст для вставки";
constexpr const char* kTooManyFormats = "В буфере обмена слишком много форматов";
constexpr const char* kSpecialFormat = "Буфер обмена содержит специальный формат. Сохраните его перед вставкой";
constexpr const char* kLinkedObject = "Буфер обмена содержит связанный объект. Сохраните его перед вставкой";
constexpr const char* kSaveFailed = "Не удалось сохранить содержимое буфера обмена";
constexpr const char* kTooLarge = "Буфер обмена слишком большой для временной вставки";
constexpr const char* kEmptyFormat = "Не удалось сохранить формат буфера обмена";
constexpr const char* kEnumFailed = "Не удалось прочитать форматы буфера обмена";
constexpr const char* kOnlyObjectData = "Не удалось сохранить данные объекта в буфере обмена";

// The borrow lock. An atomic flag rather than a mutex: a snapshot may be dropped on another
// thread than the one that saved it.
std::atomic<bool> g_clipboard_lock{false};

// Fails at once instead of waiting, which is what turns a second borrow away. The acquire order
// pairs with the release store in `ClipboardSnapshot::release`, so the next borrower sees
// everything the previous one did before letting go.
bool try_take_clipboard_lock() {
  bool expected = false;
  return g_clipboard_lock.compare_exchange_strong(expected, true, std::memory_order_acquire);
}

// Keeps the clipboard open for one step and closes it on every way out.
class OpenClipboard {
 public:
  // Does not open anything: the caller must already have opened the clipboard, and this object
  // takes over only the duty to close it.
  explicit OpenClipboard(desktop::Clipboard& clipboard) : clipboard_(&clipboard) {}
  ~OpenClipboard() { close(); }
  OpenClipboard(const OpenClipboard&) = delete;
  OpenClipboard& operator=(const OpenClipboard&) = delete;
  void close() {
    if (clipboard_ != nullptr) clipboard_->clipboard_close();  // a failure to close changes nothing for us
    // Clearing the pointer makes a second call harmless. `save_clipboard` closes early by hand,
    // and the destructor must not then close a clipboard that was opened again.
    clipboard_ = nullptr;
  }

 private:
  desktop::Clipboard* clipboard_;
};

// An entry that is freed on every way out unless the clipboard took it.
class OwnedEntry {
 public:
  OwnedEntry(desktop::Clipboard& clipboard, ClipboardEntry entry) : clipboard_(clipboard), entry_(entry) {}
  // Once the clipboard has taken the data the handle is 0, and freeing it does nothing.
  ~OwnedEntry() { free_clipboard_handle(clipboard_, entry_); }
  OwnedEntry(const OwnedEntry&) = delete;
  OwnedEntry& operator=(const OwnedEntry&) = delete;
  ClipboardEntry& entry() { return entry_; }

 private:
  desktop::Clipboard& clipboard_;
  ClipboardEntry entry_;
};

// Save duplicates the format, Skip leaves it out and goes on, and Refuse ends the whole borrow.
enum class NameRule { Save, Skip, Refuse };

// Names are compared exactly, including case. A name that could not be read arrives as an empty
// string, matches nothing and is therefore saved like ordinary data.
NameRule rule_for_name(const std::string& name) {
  if (name == "Ole Private Data" || name == "DataObject") return NameRule::Skip;
  static constexpr const char* kLinked[] = {"Link Source",     "FileContents",        "Embed Source",
                                            "Embedded Object", "FileGroupDescriptor", "FileGroupDescriptorW"};
  for (const char* linked : kLinked) {
    if (name == linked) return NameRule::Refuse;
  }
  return NameRule::Save;
}

// A private duplicate of a format's data, or the message that refuses the content.
// `memory_total` counts the bytes of the memory formats saved so far.
std::expected<DataHandle, std::string> duplicate(desktop::Clipboard& clipboard, ClipboardFormat format,
                                                 DataHandle data, std::size_t& memory_total) {
  std::expected<DataHandle, desktop::SystemError> copy;
  // The kind of handle decides how it is copied, and `free_clipboard_handle` must release the copy
  // in the matching way. A format added to one switch needs its counterpart in the other.
  switch (format) {
    case cf::Bitmap:
    case cf::MetafilePict:
    case cf::Palette:
      copy = clipboard.clipboard_duplicate_data(data, format);
      break;
    case cf::EnhMetafile:
    case cf::DspEnhMetafile:
      copy = clipboard.clipboard_copy_enh_metafile(data);
      break;
    case cf::DspBitmap:
      // The display variants hold the same kind of handle as their plain formats, so they are
      // duplicated as those. The entry still keeps the original format for putting it back.
      copy = clipboard.clipboard_duplicate_data(data, cf::Bitmap);
      break;
    case cf::DspMetafilePict:
      copy = clipboard.clipboard_duplicate_data(data, cf::MetafilePict);
      break;
    default: {
      std::size_t size = clipboard.global_size(data);
      // Subtracting from the limit avoids an overflow that adding the sizes could cause. With 200
      // MiB saved and a block of 100 MiB, 200 is more than 256 - 100 = 156, so the content is
      // refused. The size test comes first so that the subtraction cannot wrap.
      if (size > kMaxBytes || memory_total > kMaxBytes - size) return std::unexpected(kTooLarge);
      if (size == 0) return std::unexpected(kEmptyFormat);
      copy = clipboard.clipboard_duplicate_data(data, format);
      // Only successful copies count towards the total, and graphics handles in the cases above do
      // not count at all.
      if (copy && *copy != 0) memory_total += size;
      break;
    }
  }
  if (!copy || *copy == 0) return std::unexpected(kSaveFailed);
  return *copy;
}

// The temporary text as a movable block of UTF-16 units with one terminating NUL.
std::expected<DataHandle, std::string> text_block(desktop::Clipboard& clipboard, std::string_view text) {
  std::u16string units = text::to_utf16(text);
  // The terminator is part of the block's size: "ab" becomes three units, or six bytes.
  units.push_back(u'\0');
  auto block = clipboard.global_alloc(units.size() * sizeof(char16_t));
  if (!block) return std::unexpected(system_error_text(block.error()));
  std::byte* bytes = clipboard.global_lock(*block);
  if (bytes == nullptr) {
    // Nobody else owns the block yet, so it has to be freed here before giving up.
    clipboard.global_free(*block);
    return std::unexpected(kTextLockFailed);
  }
  std::memcpy(bytes, units.data(), units.size() * sizeof(char16_t));
  clipboard.global_unlock(*block);  // an unlock failure leaves the block usable
  return *block;
}

}  // namespace

// With code 5 and no message the result is "Системная ошибка 5"; with a message, the message comes
// first and the code follows in brackets.
std::string system_error_text(const desktop::SystemError& error) {
  if (error.message.empty()) return fmt::format("Системная ошибка {}", error.code);
  return fmt::format("{} (код {})", error.message, error.code);
}

// ---- snapshot ------------------------------------------------------------------------------------

ClipboardSnapshot::ClipboardSnapshot(desktop::Clipboard& clipboard) : clipboard_(&clipboard) {}

// The source is left with a null clipboard pointer, which makes its destructor do nothing. That
// way the lock and the handles have one owner at a time and are released once.
ClipboardSnapshot::ClipboardSnapshot(ClipboardSnapshot&& other) noexcept
    : clipboard_(std::exchange(other.clipboard_, nullptr)),
      entries_(std::exchange(other.entries_, {})),
      owner_window_(other.owner_window_),
      sequence_(other.sequence_) {}

ClipboardSnapshot& ClipboardSnapshot::operator=(ClipboardSnapshot&& other) noexcept {
  // Without this test, assigning a snapshot to itself would free its entries and give up the lock.
  if (this != &other) {
    release();
    clipboard_ = std::exchange(other.clipboard_, nullptr);
    entries_ = std::exchange(other.entries_, {});
    owner_window_ = other.owner_window_;
    sequence_ = other.sequence_;
  }
  return *this;
}

ClipboardSnapshot::~ClipboardSnapshot() { release(); }

// A null clipboard pointer means this object holds neither handles nor the lock. Otherwise the
// entries are freed first and the lock is released last, so a new borrow cannot start while the
// old one is still cleaning up.
void ClipboardSnapshot::release() {
  if (clipboard_ == nullptr) return;
  // This runs from the destructor and from a noexcept assignment, where an escaping exception
  // would end the process. It is logged instead, and the lock is still released below; a lock left
  // taken would block every later borrow.
  try {
    for (ClipboardEntry& entry : entries_) free_clipboard_handle(*clipboard_, entry);
  } catch (const std::exception& e) {
    sys::err_line(std::string("clipboard snapshot: ") + e.what());
  }
  entries_.clear();
  clipboard_ = nullptr;
  g_clipboard_lock.store(false, std::memory_order_release);
}

// ---- operations ----------------------------------------------------------------------------------

std::expected<void, std::string> open_clipboard_with_retry(desktop::Clipboard& clipboard, sys::Clock& clock,
                                                          desktop::WindowHandle owner) {
  const sys::Instant start = clock.now();
  // The first attempt is made without waiting. If the calls themselves took no time, there would
  // be attempts at 0, 10, 20 and so on up to 500 ms, 51 in all, before the clipboard is reported
  // busy.
  while (!clipboard.clipboard_open(owner)) {
    if (clock.now() - start >= kOpenRetryFor) return std::unexpected(kBusy);
    clock.sleep_for(kOpenRetryEvery);
  }
  return {};
}

std::expected<void, std::string> put_clipboard_entries(desktop::Clipboard& clipboard,
                                                       std::vector<ClipboardEntry>& entries) {
  // If emptying fails, no handle has been given away, and the entries still belong to the caller.
  if (auto emptied = clipboard.clipboard_empty(); !emptied) return std::unexpected(system_error_text(emptied.error()));
  for (ClipboardEntry& entry : entries) {
    auto set = clipboard.clipboard_set_data(entry.format, entry.handle);
    // Entries already handed over have handle 0, while this one and those after it keep theirs, so
    // the caller can free exactly what the clipboard did not take.
    if (!set) return std::unexpected(system_error_text(set.error()));
    entry.handle = 0;  // the clipboard owns it now
  }
  return {};
}

void free_clipboard_handle(desktop::Clipboard& clipboard, ClipboardEntry& entry) {
  // The handle is cleared before anything is freed, so a second call for the same entry finds 0
  // and returns.
  DataHandle handle = std::exchange(entry.handle, 0);
  if (handle == 0) return;
  switch (entry.format) {
    case cf::Bitmap:
    case cf::Palette:
    case cf::DspBitmap:
      clipboard.clipboard_delete_object(handle);
      break;
    case cf::MetafilePict:
    case cf::DspMetafilePict:
      // The block is only a record that refers to a separate metafile. The metafile has to be
      // deleted while the record can still be read, since freeing the block alone would leave it
      // behind.
      if (std::byte* bytes = clipboard.global_lock(handle)) {
        // A block smaller than the record is not read, because the copy would run past its end.
        if (clipboard.global_size(handle) >= sizeof(desktop::MetafilePict)) {
          desktop::MetafilePict record;
          std::memcpy(&record, bytes, sizeof record);
          if (record.metafile != 0) clipboard.clipboard_delete_metafile(record.metafile);
        }
        clipboard.global_unlock(handle);
      }
      clipboard.global_free(handle);
      break;
    case cf::EnhMetafile:
    case cf::DspEnhMetafile:
      clipboard.clipboard_delete_enh_metafile(handle);
      break;
    default:
      clipboard.global_free(handle);
      break;
  }
}

std::expected<ClipboardSnapshot, std::string> save_clipboard(desktop::Clipboard& clipboard, sys::Clock& clock,
                                                             desktop::WindowHandle owner, std::string_view text) {
  // Checked before the lock is taken, so there is nothing to undo.
  if (owner == 0) return std::unexpected(kNoWindow);
  if (!try_take_clipboard_lock()) return std::unexpected(kBorrowInProgress);
  // From here the snapshot holds the lock: every way out drops it, freeing what was saved.
  ClipboardSnapshot snapshot(clipboard);
  // Kept because `restore_clipboard` opens the clipboard again for the same window.
  snapshot.owner_window_ = owner;

  // The text is prepared before the clipboard is opened: a failure here leaves the user's content
  // untouched, and other programs are not kept waiting during the allocation.
  auto block = text_block(clipboard, text);
  if (!block) return std::unexpected(block.error());
  // Until the clipboard accepts the block, each early return below frees it through this object.
  OwnedEntry temporary(clipboard, {cf::UnicodeText, *block});

  if (auto opened = open_clipboard_with_retry(clipboard, clock, owner); !opened) {
    return std::unexpected(opened.error());
  }
  OpenClipboard open(clipboard);

  std::size_t memory_total = 0;
  bool skipped = false;
  // Format 0 asks for the first format, and a 0 in reply marks the end of the list.
  ClipboardFormat format = 0;
  while (true) {
    auto next = clipboard.clipboard_next_format(format);
    if (!next) return std::unexpected(kEnumFailed);
    format = *next;
    if (format == 0) break;
    // The format after the 256th fails the borrow even if it would have been skipped.
    if (snapshot.entries_.size() >= kMaxFormats) return std::unexpected(kTooManyFormats);
    // The private range runs from `PrivateFirst` up to but not including `RegisteredFirst`. These
    // formats and owner-drawn content end the borrow before their data is requested.
    if (format == cf::OwnerDisplay || (format >= cf::PrivateFirst && format < cf::RegisteredFirst)) {
      return std::unexpected(kSpecialFormat);
    }
    if (format >= cf::RegisteredFirst) {
      std::u16string units = clipboard.clipboard_format_name(format).value_or(u"");
      if (units.size() > kMaxNameUnits) units.resize(kMaxNameUnits);
      // The name is judged before the data is fetched, so skipped and refused formats are never
      // requested from the program that offers them.
      NameRule rule = rule_for_name(text::to_utf8(units));
      if (rule == NameRule::Refuse) return std::unexpected(kLinkedObject);
      if (rule == NameRule::Skip) {
        skipped = true;
        continue;
      }
    }
    auto data = clipboard.clipboard_get_data(format);
    // A format that is listed but yields no data ends the borrow, since going on would lose it
    // when the clipboard is emptied.
    if (!data || *data == 0) return std::unexpected(kSaveFailed);
    auto copy = duplicate(clipboard, format, *data, memory_total);
    if (!copy) return std::unexpected(copy.error());
    snapshot.entries_.push_back({format, *copy});
  }
  // Replacing such content would leave nothing to put back. A clipboard that was empty from the
  // start has skipped nothing, so it passes, and a restore later simply empties it again.
  if (skipped && snapshot.entries_.empty()) return std::unexpected(kOnlyObjectData);

  std::vector<ClipboardEntry> temporary_entries{temporary.entry()};
  auto put = put_clipboard_entries(clipboard, temporary_entries);
  // The vector holds a copy of the entry, so the outcome is copied back. A handle the clipboard
  // took is now 0 and `temporary` will not free it; one it refused is still set and will be freed.
  temporary.entry() = temporary_entries.front();
  if (!put) {
    // Give the user's content back; whatever it did not take is freed with the snapshot.
    (void)put_clipboard_entries(clipboard, snapshot.entries_);
    return std::unexpected(put.error());
  }

  // Closing may count as a change of its own; while we still own the clipboard, the number read
  // after closing is the one that names our text.
  snapshot.sequence_ = clipboard.clipboard_sequence();
  open.close();
  // A failed reopening is not an error: the text is already in place, and the number read before
  // closing is kept.
  if (open_clipboard_with_retry(clipboard, clock, owner)) {
    OpenClipboard reopened(clipboard);
    // If another program took the clipboard in between, its number must not be recorded as ours,
    // or a restore that compares with it would overwrite that program's content.
    if (clipboard.clipboard_owner() == owner) snapshot.sequence_ = clipboard.clipboard_sequence();
  }
  return snapshot;
}

std::expected<bool, std::string> restore_clipboard(ClipboardSnapshot snapshot, std::uint32_t expected_sequence,
                                                   sys::Clock& clock) {
  // A snapshot that was moved from has no clipboard and no lock, so this is a programming error
  // and not something to report to the user.
  if (snapshot.clipboard_ == nullptr) throw sys::FatalError("restore of a snapshot that was moved from");
  desktop::Clipboard& clipboard = *snapshot.clipboard_;
  if (auto opened = open_clipboard_with_retry(clipboard, clock, snapshot.owner_window_); !opened) {
    return std::unexpected(opened.error());
  }
  OpenClipboard open(clipboard);
  // Someone copied meanwhile: their content stays.
  if (clipboard.clipboard_sequence() != expected_sequence) return false;
  // If this fails partway, entries not yet handed over are freed when the snapshot is dropped.
  if (auto put = put_clipboard_entries(clipboard, snapshot.entries_); !put) return std::unexpected(put.error());
  return true;
}

std::optional<CopiedText> read_copied_text(desktop::Clipboard& clipboard, sys::Clock& clock,
                                           desktop::WindowHandle owner, desktop::ProcessId expected_process) {
  if (!open_clipboard_with_retry(clipboard, clock, owner)) return std::nullopt;
  OpenClipboard open(clipboard);
  // Only what the application that got the Ctrl+C put there; no owner is another process.
  std::optional<desktop::ProcessId> owner_process = clipboard.clipboard_owner_process();
  // An expected process of 0 means unknown and matches nothing, and an absent owner does not equal
  // any process id.
  if (expected_process == 0 || owner_process != expected_process) return std::nullopt;
  auto data = clipboard.clipboard_get_data(cf::UnicodeText);
  if (!data || *data == 0) return std::nullopt;
  std::size_t size = clipboard.global_size(*data);
  // UTF-16 units take two bytes each, so an odd size cannot be whole text and is rejected along
  // with empty and oversized blocks.
  if (size == 0 || size > kMaxBytes || size % 2 != 0) return std::nullopt;
  const std::byte* bytes = clipboard.global_lock(*data);
  if (bytes == nullptr) return std::nullopt;
  std::u16string units(size / 2, u'\0');
  std::memcpy(units.data(), bytes, size);
  clipboard.global_unlock(*data);
  // The block may be larger than its text, so everything from the first NUL on is dropped. Without
  // a NUL the whole block is the text, which the copy by size allows.
  if (auto nul = units.find(u'\0'); nul != std::u16string::npos) units.resize(nul);
  // The sequence number is read while the clipboard is still open, so it belongs to the text just
  // copied.
  return CopiedText{text::to_utf8(units), clipboard.clipboard_sequence()};
}

}  // namespace win
