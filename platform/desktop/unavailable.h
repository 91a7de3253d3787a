// The desktop backend of a platform that has none yet: every call fails, and the reason says
// why, so that a summon or a field read ends with an error that can be shown or logged instead
// of doing nothing. The process entry installs it where no real backend exists.
//
// Thread-safety: stateless; any thread.
#pragma once

#include <string>

#include "platform/desktop/desktop.h"

namespace desktop {

// Answers desktop calls with the failure value that each return type allows: a zero handle, false,
// an empty optional, a null pointer or an error built by error(). The exceptions are the clock,
// the process and thread ids, and an empty key set, which need no desktop. No call that would hand
// out a handle succeeds, so the matching release calls have nothing to free and simply return
// false. The one piece of state is the reason text, which is set at construction and feeds both
// unavailable_reason() and the error values, so calls may come in any order.
class UnavailableDesktop final : public Desktop {
 public:
  explicit UnavailableDesktop(std::string reason) : reason_(std::move(reason)) {}

  // Holds a value even if the reason is an empty string, so test whether the optional is set, not
  // whether the text is empty.
  std::optional<std::string> unavailable_reason() override { return reason_; }
  // Overrides the base default of true, which would contradict create_automation() returning null
  // below.
  bool has_automation_tree() override { return false; }
  sys::Clock& clock() override { return sys::real_clock(); }

  // Windows: nothing is in front and no handle names a window.
  WindowHandle foreground_window() override { return 0; }
  WindowHandle root_owner(WindowHandle) override { return 0; }
  std::optional<WindowThreadProcess> window_thread_process(WindowHandle) override { return std::nullopt; }
  // Defined in the .cc file with the thread id, which keeps the system call headers out of this
  // header.
  ProcessId current_process_id() override;
  ThreadId current_thread_id() override;
  bool is_window(WindowHandle) override { return false; }
  bool is_window_visible(WindowHandle) override { return false; }
  bool is_minimized(WindowHandle) override { return false; }
  bool show_window(WindowHandle, ShowCommand) override { return false; }
  bool set_foreground_window(WindowHandle) override { return false; }
  std::optional<Rect> window_rect(WindowHandle) override { return std::nullopt; }
  std::optional<Rect> client_rect(WindowHandle) override { return std::nullopt; }
  std::optional<Point> client_to_screen(WindowHandle, Point) override { return std::nullopt; }
  // Nothing, not an empty list, so that a failed enumeration is not taken for a desktop without
  // windows.
  std::optional<std::vector<WindowHandle>> top_level_windows() override { return std::nullopt; }
  std::optional<std::u16string> process_image_path(ProcessId) override { return std::nullopt; }
  std::optional<std::vector<ProcessEntry>> running_processes() override { return std::nullopt; }
  std::optional<Point> cursor_pos() override { return std::nullopt; }
  std::intptr_t shell_open(const std::u16string&) override { return 0; }  // not greater than 32: failed

  // Registry and file system: no value, variable, file or folder.
  std::optional<std::u16string> string_value(Hive, std::u16string_view, std::u16string_view) override {
    return std::nullopt;
  }
  std::optional<std::string> folder_variable(std::string_view) override { return std::nullopt; }
  bool is_file(std::string_view) override { return false; }
  std::optional<std::vector<std::string>> list_folder(std::string_view) override { return std::nullopt; }

  // Monitors: none known.
  std::optional<DpiAwareness> set_thread_dpi_awareness(DpiAwareness) override { return std::nullopt; }
  // The return type has no failure value, so a real enumerator is needed. It stays true to the
  // setter above, which fails and changes nothing.
  DpiAwareness thread_dpi_awareness() override { return DpiAwareness::Unaware; }
  MonitorHandle monitor_from_rect(Rect, bool) override { return 0; }
  std::optional<MonitorInfo> monitor_info(MonitorHandle) override { return std::nullopt; }
  // A plain vector cannot signal failure, so callers must expect an empty list before taking a
  // first monitor.
  std::vector<MonitorInfo> monitors() override { return {}; }
  // Not usable as a divisor or a scale: 0 / 96 would shrink every size to 0.
  std::uint32_t dpi_for_window(WindowHandle) override { return 0; }

  // UI Automation: no automation object.
  ComInit com_initialize(Apartment) override { return ComInit::Failed; }
  // Nothing to balance, because com_initialize() reports Failed.
  void com_uninitialize() override {}
  std::shared_ptr<Automation> create_automation() override { return nullptr; }

  // Clipboard and its memory blocks: every call fails with the reason.
  std::expected<DataHandle, SystemError> global_alloc(std::size_t) override { return std::unexpected(error()); }
  std::byte* global_lock(DataHandle) override { return nullptr; }
  bool global_unlock(DataHandle) override { return false; }
  std::size_t global_size(DataHandle) override { return 0; }
  bool global_free(DataHandle) override { return false; }
  std::expected<void, SystemError> clipboard_open(WindowHandle) override { return std::unexpected(error()); }
  bool clipboard_close() override { return false; }
  std::expected<void, SystemError> clipboard_empty() override { return std::unexpected(error()); }
  std::expected<ClipboardFormat, SystemError> clipboard_next_format(ClipboardFormat) override {
    return std::unexpected(error());
  }
  std::expected<DataHandle, SystemError> clipboard_get_data(ClipboardFormat) override { return std::unexpected(error()); }
  // The passed handle is neither stored nor freed here.
  std::expected<void, SystemError> clipboard_set_data(ClipboardFormat, DataHandle) override {
    return std::unexpected(error());
  }
  // Constant, so comparing two readings never shows a clipboard change.
  std::uint32_t clipboard_sequence() override { return 0; }
  WindowHandle clipboard_owner() override { return 0; }
  std::optional<ProcessId> clipboard_owner_process() override { return std::nullopt; }
  std::optional<std::u16string> clipboard_format_name(ClipboardFormat) override { return std::nullopt; }
  std::optional<ClipboardFormat> clipboard_register_format(std::u16string_view) override { return std::nullopt; }
  std::expected<DataHandle, SystemError> clipboard_duplicate_data(DataHandle, ClipboardFormat) override {
    return std::unexpected(error());
  }
  std::expected<DataHandle, SystemError> clipboard_copy_enh_metafile(DataHandle) override {
    return std::unexpected(error());
  }
  bool clipboard_delete_object(DataHandle) override { return false; }
  bool clipboard_delete_metafile(DataHandle) override { return false; }
  bool clipboard_delete_enh_metafile(DataHandle) override { return false; }

  // Keyboard input and hooks: nothing is sent or installed.
  std::uint32_t send_input(std::span<const KeyInput>) override { return 0; }
  std::uint32_t map_virtual_key(std::uint32_t, MapKey) override { return 0; }
  // The high bit is clear, so key_held() gives false and a wait for a key's release ends at once.
  std::int16_t async_key_state(std::uint16_t) override { return 0; }
  // The procedure is dropped on return and never called.
  HookHandle set_keyboard_hook(KeyboardHookProc) override { return 0; }
  HookHandle set_mouse_hook(MouseHookProc) override { return 0; }
  bool unhook(HookHandle) override { return false; }
  // Two chords give false, since none can be held. An empty set gives true: giving every key back
  // succeeds trivially when none is held, so clean-up code sees no failure.
  bool hold_keys(std::span<const KeyChord> keys) override { return keys.empty(); }
  // A zero duration would instead claim that the user has just touched the keyboard.
  std::optional<std::chrono::milliseconds> idle_time() override { return std::nullopt; }

  // Screen: no context, no bitmap, no copy.
  DcHandle get_screen_dc() override { return 0; }
  bool release_screen_dc(DcHandle) override { return false; }
  DcHandle create_compatible_dc(DcHandle) override { return 0; }
  bool delete_dc(DcHandle) override { return false; }
  // Nothing, rather than a section with null pixels, which would mean that the bitmap exists and
  // must be deleted.
  std::optional<DibSection> create_dib_section(DcHandle, const BitmapInfoHeader&, DibColors) override {
    return std::nullopt;
  }
  BitmapHandle select_bitmap(DcHandle, BitmapHandle) override { return 0; }
  bool delete_bitmap(BitmapHandle) override { return false; }
  std::expected<void, SystemError> bit_blt(DcHandle, std::int32_t, std::int32_t, std::int32_t, std::int32_t, DcHandle,
                                           std::int32_t, std::int32_t, std::uint32_t) override {
    return std::unexpected(error());
  }
  bool gdi_flush() override { return false; }
  // Returns at once without waiting for a frame, so a loop paced by this call alone would spin.
  bool dwm_flush() override { return false; }

 private:
  // ERROR_NOT_SUPPORTED, with the reason as the system's text.
  SystemError error() const { return SystemError{50, reason_}; }

  // Never changed after construction; concurrent calls can read it without a lock because of that.
  std::string reason_;
};

}  // namespace desktop
