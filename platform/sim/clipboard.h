// The simulated clipboard: formats holding bytes, memory blocks and graphic objects behind
// handles, the opener and the owner, the sequence number, registered format names, text formats
// synthesised from one another, other applications that copy or keep the clipboard open, and a
// clipboard manager that takes the content over after every change.
//
// Handles are accounted strictly. Every handle ever issued is remembered, so the model tells a
// double free, a use after free, a free of a handle the clipboard owns, a wrong free function,
// use of a clipboard handle after the clipboard was closed or emptied, and leaks (blocks and
// objects still owned by the program). `handle_problems()` lists them; tests check it is empty.
//
// Time comes from the clock given at construction: a busy opener and the clipboard manager act
// once their virtual time has come, checked at every call.
//
// Thread-safety: one lock guards the whole model; any thread may call. The clipboard is open for
// the thread that opened it. Scripted hooks run on the calling thread with the lock held and may
// call the test-side methods.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/desktop/clipboard.h"
#include "platform/sys/clock.h"

namespace sim {

// One format as a test puts it on the clipboard or reads it back. The kind of data follows the
// format: bitmaps, palettes and enhanced metafiles are graphic objects, a metafile picture is a
// block holding a metafile (whose bytes `bytes` are), everything else a memory block.
struct ClipItem {
  desktop::ClipboardFormat format = 0;
  std::string bytes;
  // A memory block of this many bytes of value 0x5A that is only materialised when locked, so
  // that huge clipboards cost nothing until read. `bytes` is ignored then.
  std::optional<std::size_t> filled_size;
  friend bool operator==(const ClipItem&, const ClipItem&) = default;
};

// UTF-16 text with its terminating NUL, as the Unicode text format holds it.
ClipItem unicode_text_item(std::string_view utf8);
std::string utf16_bytes(std::u16string_view units);  // little-endian units, no NUL added

class Clipboard final : public desktop::Clipboard {
 public:
  explicit Clipboard(sys::Clock& clock);
  ~Clipboard() override;
  Clipboard(const Clipboard&) = delete;
  Clipboard& operator=(const Clipboard&) = delete;

  // ---- test side: other applications -------------------------------------------------------
  // Tells which process a window belongs to (owner lookups); unknown windows have no process.
  void add_window(desktop::WindowHandle window, desktop::ProcessId pid);
  // Replaces add_window's table with a lookup (a desktop that knows its windows). It is called
  // without this clipboard's lock held, so it may take the desktop's lock.
  void set_window_process_lookup(std::function<std::optional<desktop::ProcessId>(desktop::WindowHandle)> lookup);
  // Another application copies: the clipboard is emptied and filled with `items` in order,
  // owned by `window`. Every format bumps the sequence, as the real calls would.
  void copy(desktop::WindowHandle window, const std::vector<ClipItem>& items);
  // Another window holds the clipboard open for `duration` from now.
  void hold_open(desktop::WindowHandle window, sys::Duration duration);
  // A clipboard manager: `delay` after each change made by another window, once the clipboard
  // is closed, `window` takes the content over (empties it and sets copies of every format).
  void set_manager(desktop::WindowHandle window, sys::Duration delay);
  // The system counts closing the clipboard after a change as a change of its own (the
  // sequence moves once more, the owner stays).
  void set_close_counts_as_change(bool on) { close_counts_as_change_ = on; }
  // The next call named `call` fails with `error`, after `skip` calls that succeed. Names are
  // the port's method names ("clipboard_set_data", "global_alloc", ...).
  void fail_call(const std::string& call, desktop::SystemError error, int skip = 0);
  // Runs `action` right before the next call named `call`, once.
  void before_next(const std::string& call, std::function<void()> action);

  // ---- test side: observing ------------------------------------------------------------------
  // The formats an enumeration would list, synthesised ones included.
  std::vector<desktop::ClipboardFormat> formats();
  // The bytes of a format that is set (a synthesised one is rendered for the test only; the
  // clipboard keeps offering it unrendered). Nothing when absent.
  std::optional<std::string> bytes(desktop::ClipboardFormat format);
  // Every format that is set or rendered, in order.
  std::vector<ClipItem> items();
  bool is_open();
  desktop::WindowHandle opener();
  std::size_t calls(const std::string& call);
  // Every fault seen so far plus every handle the program still owns (a leak) and every clipboard
  // handle left locked. Empty when the program kept its handles straight.
  std::vector<std::string> handle_problems();
  // Throws sys::FatalError listing handle_problems() when there are any.
  void check_handles();
  // Handles the program owns right now.
  std::size_t live_program_handles();

  // ---- the port ----------------------------------------------------------------------------
  std::expected<desktop::DataHandle, desktop::SystemError> global_alloc(std::size_t bytes) override;
  std::byte* global_lock(desktop::DataHandle block) override;
  bool global_unlock(desktop::DataHandle block) override;
  std::size_t global_size(desktop::DataHandle block) override;
  bool global_free(desktop::DataHandle block) override;

  std::expected<void, desktop::SystemError> clipboard_open(desktop::WindowHandle window) override;
  bool clipboard_close() override;
  std::expected<void, desktop::SystemError> clipboard_empty() override;
  std::expected<desktop::ClipboardFormat, desktop::SystemError> clipboard_next_format(
      desktop::ClipboardFormat after) override;
  std::expected<desktop::DataHandle, desktop::SystemError> clipboard_get_data(desktop::ClipboardFormat format) override;
  std::expected<void, desktop::SystemError> clipboard_set_data(desktop::ClipboardFormat format,
                                                               desktop::DataHandle data) override;
  std::uint32_t clipboard_sequence() override;
  desktop::WindowHandle clipboard_owner() override;
  std::optional<desktop::ProcessId> clipboard_owner_process() override;
  std::optional<std::u16string> clipboard_format_name(desktop::ClipboardFormat format) override;
  std::optional<desktop::ClipboardFormat> clipboard_register_format(std::u16string_view name) override;
  std::expected<desktop::DataHandle, desktop::SystemError> clipboard_duplicate_data(
      desktop::DataHandle data, desktop::ClipboardFormat format) override;
  std::expected<desktop::DataHandle, desktop::SystemError> clipboard_copy_enh_metafile(
      desktop::DataHandle metafile) override;
  bool clipboard_delete_object(desktop::DataHandle object) override;
  bool clipboard_delete_metafile(desktop::DataHandle metafile) override;
  bool clipboard_delete_enh_metafile(desktop::DataHandle metafile) override;

  // System error codes the model reports.
  static constexpr std::uint32_t kAccessDenied = 5;
  static constexpr std::uint32_t kInvalidHandle = 6;
  static constexpr std::uint32_t kNotEnoughMemory = 8;
  static constexpr std::uint32_t kInvalidParameter = 87;
  static constexpr std::uint32_t kNotFound = 1168;
  static constexpr std::uint32_t kClipboardNotOpen = 1418;

 private:
  enum class Kind { Memory, Bitmap, Palette, Metafile, EnhMetafile };
  enum class Holder { Program, Clipboard };
  struct Object {
    Kind kind = Kind::Memory;
    Holder holder = Holder::Program;
    bool alive = true;
    std::vector<std::byte> bytes;
    std::size_t size = 0;
    bool filled = false;  // `size` bytes of 0x5A, not materialised yet
    int locks = 0;
  };
  struct Slot {
    desktop::ClipboardFormat format = 0;
    desktop::DataHandle data = 0;
    bool synthesised = false;  // rendered from another text format
  };
  struct Failure {
    desktop::SystemError error;
    int skip = 0;
  };

  void enter(const std::string& call);
  std::optional<desktop::SystemError> injected(const std::string& call);
  void settle();
  void fault(std::string what);
  Object* live(desktop::DataHandle handle, const char* call);
  bool opened_here() const;
  desktop::DataHandle make(Kind kind, Holder holder, std::vector<std::byte> bytes);
  desktop::DataHandle make_item(const ClipItem& item, Holder holder);
  ClipItem read_item(const Slot& slot);
  void materialise(Object& object);
  void free_object(desktop::DataHandle handle);
  void free_content();
  void changed();
  void put_slot(desktop::ClipboardFormat format, desktop::DataHandle data, bool synthesised);
  const Slot* find_slot(desktop::ClipboardFormat format) const;
  std::vector<desktop::ClipboardFormat> offered_synthesised() const;
  std::vector<std::byte> render_text(desktop::ClipboardFormat format) const;
  desktop::DataHandle duplicate_locked(desktop::DataHandle handle, desktop::ClipboardFormat format,
                                       desktop::SystemError& error);

  std::recursive_mutex mutex_;
  sys::Clock& clock_;
  std::map<desktop::DataHandle, Object> objects_;  // freed objects stay, marked dead
  desktop::DataHandle next_handle_ = 0x4000;
  std::vector<Slot> slots_;
  std::uint32_t sequence_ = 1;
  desktop::WindowHandle owner_ = 0;
  bool open_ = false;
  desktop::WindowHandle opener_ = 0;
  std::thread::id opener_thread_;
  bool changed_while_open_ = false;
  std::optional<sys::Instant> busy_until_;
  desktop::WindowHandle busy_window_ = 0;
  desktop::WindowHandle manager_ = 0;
  sys::Duration manager_delay_{};
  std::optional<sys::Instant> takeover_at_;
  bool close_counts_as_change_ = false;
  std::map<desktop::WindowHandle, desktop::ProcessId> processes_;
  std::function<std::optional<desktop::ProcessId>(desktop::WindowHandle)> process_lookup_;
  std::map<std::u16string, desktop::ClipboardFormat, std::less<>> registered_;
  desktop::ClipboardFormat next_registered_ = desktop::clipboard_format::RegisteredFirst;
  std::map<std::string, std::size_t> call_counts_;
  std::multimap<std::string, Failure> failures_;
  std::multimap<std::string, std::function<void()>> hooks_;
  std::vector<std::string> faults_;
};

}  // namespace sim
