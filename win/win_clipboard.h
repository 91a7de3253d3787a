// Borrowing the clipboard for one synthetic keystroke: every format the user had is duplicated,
// a temporary text takes its place, and the user's content is put back afterwards only when the
// clipboard still holds what we put there, so a copy made meanwhile is never overwritten.
// Contents that cannot be duplicated faithfully are refused with a message for the user.
//
// Callers run on worker threads, never on the event-loop thread. A borrow holds the
// process-wide clipboard lock from `save_clipboard` until its snapshot is restored or dropped;
// a second borrow meanwhile fails at once. The snapshot may be dropped on any thread.
// The clipboard is only held open for the calls of one step, never across a keystroke.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/clipboard.h"
#include "platform/sys/clock.h"

namespace win {

// One saved format: a private duplicate of its data, owned by the entry until it is handed to
// the clipboard (the handle is then 0).
struct ClipboardEntry {
  desktop::ClipboardFormat format = 0;
  desktop::DataHandle handle = 0;
};

// The user's saved clipboard, the borrow's lock and the sequence number of our temporary text.
// Dropping it frees every handle still held by its entries, then releases the lock.
class ClipboardSnapshot {
 public:
  ClipboardSnapshot(ClipboardSnapshot&& other) noexcept;
  ClipboardSnapshot& operator=(ClipboardSnapshot&& other) noexcept;
  ~ClipboardSnapshot();

  // In the order the clipboard listed them; empty when the clipboard was empty.
  const std::vector<ClipboardEntry>& entries() const { return entries_; }
  desktop::WindowHandle owner_window() const { return owner_window_; }
  std::uint32_t sequence() const { return sequence_; }

 private:
  friend std::expected<ClipboardSnapshot, std::string> save_clipboard(desktop::Clipboard&, sys::Clock&,
                                                                      desktop::WindowHandle, std::string_view);
  friend std::expected<bool, std::string> restore_clipboard(ClipboardSnapshot, std::uint32_t, sys::Clock&);
  explicit ClipboardSnapshot(desktop::Clipboard& clipboard);
  void release();

  desktop::Clipboard* clipboard_ = nullptr;  // null once moved from
  std::vector<ClipboardEntry> entries_;
  desktop::WindowHandle owner_window_ = 0;
  std::uint32_t sequence_ = 0;
};

struct CopiedText {
  std::string text;  // UTF-8
  std::uint32_t sequence = 0;
};

// Opens the clipboard for `owner`, retrying every 10 ms for up to 500 ms.
std::expected<void, std::string> open_clipboard_with_retry(desktop::Clipboard& clipboard, sys::Clock& clock,
                                                          desktop::WindowHandle owner);

// Saves every format and replaces the content with `text` (UTF-8) as Unicode text.
std::expected<ClipboardSnapshot, std::string> save_clipboard(desktop::Clipboard& clipboard, sys::Clock& clock,
                                                             desktop::WindowHandle owner, std::string_view text);

// Puts the saved content back when the clipboard's sequence number is still `expected_sequence`:
// true when put back, false when someone changed the clipboard meanwhile (their content stays).
// Consumes the snapshot on every outcome.
std::expected<bool, std::string> restore_clipboard(ClipboardSnapshot snapshot, std::uint32_t expected_sequence,
                                                   sys::Clock& clock);

// The Unicode text on the clipboard with the sequence number at the time of reading, only when
// the clipboard's owner belongs to `expected_process`. Never an error: nothing instead.
std::optional<CopiedText> read_copied_text(desktop::Clipboard& clipboard, sys::Clock& clock,
                                           desktop::WindowHandle owner, desktop::ProcessId expected_process);

// Empties the clipboard (which must be open) and hands it the entries in order; each handed-over
// entry's handle becomes 0. Stops at the first failure with the system's text.
std::expected<void, std::string> put_clipboard_entries(desktop::Clipboard& clipboard,
                                                       std::vector<ClipboardEntry>& entries);

// Frees an entry's handle the way its format requires and sets it to 0; 0 is ignored.
void free_clipboard_handle(desktop::Clipboard& clipboard, ClipboardEntry& entry);

// The system's text for a failed call, as the user sees it.
std::string system_error_text(const desktop::SystemError& error);

}  // namespace win
