// The clipboard of the desktop and the movable memory blocks its data travels in.
//
// Data is exchanged through handles: opaque ids of memory blocks or graphic objects.
// - A handle from `clipboard_get_data` belongs to the clipboard: the caller may read it while
//   the clipboard is open and must never free it; it dies when the clipboard is emptied.
// - A handle given to `clipboard_set_data` passes to the clipboard when the call succeeds and
//   stays the caller's (to free) when it fails.
// - Blocks from `global_alloc` and copies from `clipboard_duplicate_data` /
//   `clipboard_copy_enh_metafile` are the caller's until freed or handed over.
//
// The clipboard is opened by a window; while one window holds it open, every other opener
// fails. Emptying it makes the opener's window its owner. Every change (emptying, setting a
// format) bumps the sequence number. Text formats that can be derived from one another are
// offered even when only one of them was set (synthesised), and are rendered on first read.
//
// Failing calls return the error the system reports for them (`SystemError`); a call that can
// only be "done" or "not done" returns bool.
//
// Thread-safety: any thread may call; the clipboard is open for the thread that opened it, so
// data, emptying and closing are called on that thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "platform/desktop/types.h"

namespace desktop {

// The error of a failed system call: its code and the system's text for it.
struct SystemError {
  std::uint32_t code = 0;
  std::string message;  // UTF-8
  friend bool operator==(const SystemError&, const SystemError&) = default;
};

// A memory block or graphic object; 0 means "no handle".
using DataHandle = std::uintptr_t;
using ClipboardFormat = std::uint32_t;

// Standard format ids; registered formats are 0xC000 and above.
namespace clipboard_format {
inline constexpr ClipboardFormat Text = 1;          // 8-bit text in the ANSI code page
inline constexpr ClipboardFormat Bitmap = 2;        // graphic object
inline constexpr ClipboardFormat MetafilePict = 3;  // memory block holding a MetafilePict
inline constexpr ClipboardFormat OemText = 7;       // 8-bit text in the OEM code page
inline constexpr ClipboardFormat Dib = 8;
inline constexpr ClipboardFormat Palette = 9;       // graphic object
inline constexpr ClipboardFormat UnicodeText = 13;  // UTF-16 units, NUL-terminated
inline constexpr ClipboardFormat EnhMetafile = 14;  // graphic object
inline constexpr ClipboardFormat Hdrop = 15;        // file list, a memory block
inline constexpr ClipboardFormat Locale = 16;
inline constexpr ClipboardFormat OwnerDisplay = 0x0080;
inline constexpr ClipboardFormat DspText = 0x0081;
inline constexpr ClipboardFormat DspBitmap = 0x0082;
inline constexpr ClipboardFormat DspMetafilePict = 0x0083;
inline constexpr ClipboardFormat DspEnhMetafile = 0x008E;
inline constexpr ClipboardFormat PrivateFirst = 0x0200;
inline constexpr ClipboardFormat RegisteredFirst = 0xC000;
}  // namespace clipboard_format

// The record inside a MetafilePict block: mapping mode, extents and the metafile it holds.
struct MetafilePict {
  std::int32_t mapping_mode = 0;
  std::int32_t x_ext = 0;
  std::int32_t y_ext = 0;
  DataHandle metafile = 0;
};

// Movable memory blocks.
class GlobalMemory {
 public:
  virtual ~GlobalMemory() = default;
  // A movable block of `bytes` bytes (0 is allowed and gives a block that cannot be locked).
  virtual std::expected<DataHandle, SystemError> global_alloc(std::size_t bytes) = 0;
  // The block's bytes, valid until the matching unlock; nullptr on failure. Locks nest.
  virtual std::byte* global_lock(DataHandle block) = 0;
  // False when the block was not locked or is not a block.
  virtual bool global_unlock(DataHandle block) = 0;
  // 0 for a handle that is not a live block.
  virtual std::size_t global_size(DataHandle block) = 0;
  // False when the handle is not a live block the caller may free.
  virtual bool global_free(DataHandle block) = 0;
};

class Clipboard : public GlobalMemory {
 public:
  ~Clipboard() override = default;

  // Opens the clipboard for `window` on the calling thread. Fails while another window (or
  // thread) holds it open. Opening again on the thread that holds it succeeds.
  virtual std::expected<void, SystemError> clipboard_open(WindowHandle window) = 0;
  // False when the calling thread does not hold it open.
  virtual bool clipboard_close() = 0;
  // Frees every format's data; the opener's window becomes the owner.
  virtual std::expected<void, SystemError> clipboard_empty() = 0;
  // The format after `after` (0 starts), in the order the formats were set, synthesised ones
  // last. 0 when the enumeration has ended; an error when it failed (not open, for one).
  virtual std::expected<ClipboardFormat, SystemError> clipboard_next_format(ClipboardFormat after) = 0;
  // The clipboard's handle of a format's data, rendering a synthesised format.
  virtual std::expected<DataHandle, SystemError> clipboard_get_data(ClipboardFormat format) = 0;
  // Places `data` under `format`, replacing what the format held. See ownership above.
  virtual std::expected<void, SystemError> clipboard_set_data(ClipboardFormat format, DataHandle data) = 0;
  // Works whether or not the clipboard is open.
  virtual std::uint32_t clipboard_sequence() = 0;
  // The window that emptied the clipboard last; 0 when none (or it is gone).
  virtual WindowHandle clipboard_owner() = 0;
  // The process of the owner window; nothing when there is no owner.
  virtual std::optional<ProcessId> clipboard_owner_process() = 0;
  // How many times other applications have taken data from us while we owned the clipboard (a
  // paste of it takes it at least once), counted from the start; nothing where the desktop
  // cannot tell, as where the data sits on the clipboard whole and is read without us.
  virtual std::optional<std::uint32_t> clipboard_reads() { return std::nullopt; }
  // The name of a registered format as UTF-16 units; nothing for a standard or unknown id.
  virtual std::optional<std::u16string> clipboard_format_name(ClipboardFormat format) = 0;
  // The id of a named format (the same id for the same name); nothing on failure.
  virtual std::optional<ClipboardFormat> clipboard_register_format(std::u16string_view name) = 0;

  // ---- data of the graphic formats -------------------------------------------------------
  // A private copy of a format's data (memory block, bitmap, palette, or a MetafilePict block
  // with its metafile), owned by the caller.
  virtual std::expected<DataHandle, SystemError> clipboard_duplicate_data(DataHandle data,
                                                                          ClipboardFormat format) = 0;
  // A private in-memory copy of an enhanced metafile, owned by the caller.
  virtual std::expected<DataHandle, SystemError> clipboard_copy_enh_metafile(DataHandle metafile) = 0;
  // Frees a bitmap or palette; false when it is not one the caller owns.
  virtual bool clipboard_delete_object(DataHandle object) = 0;
  virtual bool clipboard_delete_metafile(DataHandle metafile) = 0;
  virtual bool clipboard_delete_enh_metafile(DataHandle metafile) = 0;
};

}  // namespace desktop
