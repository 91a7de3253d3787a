// The desktop of an X11 session: windows and processes through the window manager's EWMH
// properties, monitors through XRandR, the CLIPBOARD selection (every target saved and served
// back), XTest keyboard input, screen copies with XGetImage / MIT-SHM, idle time through the
// screen-saver extension.
//
// X itself has no automation tree; the session's accessibility bus does, read by its own backend
// (platform/desktop/atspi) that the program hands to `set_automation`. The port composes every
// concern into one desktop object, so this desktop forwards its automation calls to that backend
// rather than the program juggling two desktops. Without one the automation object exists and
// finds no element, so readers fall back to the screen. Windows are the window manager's client
// windows (what `_NET_ACTIVE_WINDOW` names).
//
// Low-level hooks see every key, button and motion event through the RECORD extension, on a
// thread of their own started with the first hook and joined with the desktop (hooks.h): the
// procedures run on that thread, not on the one that installed them. An event reaches them after
// the application in front has it, unless the key is held (hold_keys: a passive grab): only a
// held key can be consumed, and a held key that no hook consumes is sent on to the focused window.
// The program holds keys only while a suggestion is shown. Our own keys reach the hooks marked
// as injected (send_input announces them to the hook thread).
//
// Thread-safety: any thread may call. Window, input and screen calls share one connection behind
// a mutex; the clipboard has a connection and a thread of its own, which answers other clients'
// requests for what we own.
#pragma once

#include <chrono>
#include <expected>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop/desktop.h"

namespace desktop::x11 {

class Connection;
class ClipboardServer;
class Hooks;

class X11Desktop final : public Desktop {
 public:
  // Connects to `display_name` (the environment's DISPLAY when empty); the reason when no
  // connection or a required extension (XTest, XFixes) is missing.
  static std::expected<std::unique_ptr<X11Desktop>, std::string> open(const std::string& display_name = {});
  ~X11Desktop() override;

  sys::Clock& clock() override;

  // ---- windows ---------------------------------------------------------------------------
  WindowHandle foreground_window() override;
  WindowHandle root_owner(WindowHandle window) override;
  std::optional<WindowThreadProcess> window_thread_process(WindowHandle window) override;
  ProcessId current_process_id() override;
  ThreadId current_thread_id() override;
  bool is_window(WindowHandle window) override;
  bool is_window_visible(WindowHandle window) override;
  bool is_minimized(WindowHandle window) override;
  bool show_window(WindowHandle window, ShowCommand command) override;
  bool set_foreground_window(WindowHandle window) override;
  std::optional<Rect> window_rect(WindowHandle window) override;
  std::optional<Rect> client_rect(WindowHandle window) override;
  std::optional<Point> client_to_screen(WindowHandle window, Point client_point) override;
  std::optional<std::vector<WindowHandle>> top_level_windows() override;
  std::optional<std::u16string> process_image_path(ProcessId pid) override;
  std::optional<std::vector<ProcessEntry>> running_processes() override;
  std::optional<Point> cursor_pos() override;
  std::intptr_t shell_open(const std::u16string& target) override;

  // ---- monitors and DPI ------------------------------------------------------------------
  std::optional<DpiAwareness> set_thread_dpi_awareness(DpiAwareness awareness) override;
  DpiAwareness thread_dpi_awareness() override;
  MonitorHandle monitor_from_rect(Rect rect, bool nearest) override;
  std::optional<MonitorInfo> monitor_info(MonitorHandle monitor) override;
  std::vector<MonitorInfo> monitors() override;
  std::uint32_t dpi_for_window(WindowHandle window) override;

  // ---- automation: the installed backend's, else present and finding nothing -------------
  // Set before the threads that use the desktop start.
  void set_automation(std::unique_ptr<Uia> automation);
  bool has_automation_tree() override { return automation_ != nullptr; }
  ComInit com_initialize(Apartment apartment) override;
  void com_uninitialize() override;
  std::shared_ptr<Automation> create_automation() override;

  // ---- registry: none on this platform; the file system is the real one -------------------
  std::optional<std::u16string> string_value(Hive, std::u16string_view, std::u16string_view) override;
  std::optional<std::string> folder_variable(std::string_view name) override;
  bool is_file(std::string_view path) override;
  std::optional<std::vector<std::string>> list_folder(std::string_view path) override;

  // ---- clipboard --------------------------------------------------------------------------
  std::expected<DataHandle, SystemError> global_alloc(std::size_t bytes) override;
  std::byte* global_lock(DataHandle block) override;
  bool global_unlock(DataHandle block) override;
  std::size_t global_size(DataHandle block) override;
  bool global_free(DataHandle block) override;
  std::expected<void, SystemError> clipboard_open(WindowHandle window) override;
  bool clipboard_close() override;
  std::expected<void, SystemError> clipboard_empty() override;
  std::expected<ClipboardFormat, SystemError> clipboard_next_format(ClipboardFormat after) override;
  std::expected<DataHandle, SystemError> clipboard_get_data(ClipboardFormat format) override;
  std::expected<void, SystemError> clipboard_set_data(ClipboardFormat format, DataHandle data) override;
  std::uint32_t clipboard_sequence() override;
  WindowHandle clipboard_owner() override;
  std::optional<ProcessId> clipboard_owner_process() override;
  std::optional<std::uint32_t> clipboard_reads() override;
  std::optional<std::u16string> clipboard_format_name(ClipboardFormat format) override;
  std::optional<ClipboardFormat> clipboard_register_format(std::u16string_view name) override;
  std::expected<DataHandle, SystemError> clipboard_duplicate_data(DataHandle data, ClipboardFormat format) override;
  std::expected<DataHandle, SystemError> clipboard_copy_enh_metafile(DataHandle metafile) override;
  bool clipboard_delete_object(DataHandle object) override;
  bool clipboard_delete_metafile(DataHandle metafile) override;
  bool clipboard_delete_enh_metafile(DataHandle metafile) override;

  // ---- keyboard ---------------------------------------------------------------------------
  std::uint32_t send_input(std::span<const KeyInput> inputs) override;
  std::uint32_t map_virtual_key(std::uint32_t code, MapKey how) override;
  std::int16_t async_key_state(std::uint16_t vk) override;
  HookHandle set_keyboard_hook(KeyboardHookProc proc) override;
  HookHandle set_mouse_hook(MouseHookProc proc) override;
  bool unhook(HookHandle hook) override;
  bool hold_keys(std::span<const KeyChord> keys) override;
  // Nothing without the screen-saver extension.
  std::optional<std::chrono::milliseconds> idle_time() override;

  // ---- screen -----------------------------------------------------------------------------
  DcHandle get_screen_dc() override;
  bool release_screen_dc(DcHandle dc) override;
  DcHandle create_compatible_dc(DcHandle dc) override;
  bool delete_dc(DcHandle dc) override;
  std::optional<DibSection> create_dib_section(DcHandle dc, const BitmapInfoHeader& header, DibColors colors) override;
  BitmapHandle select_bitmap(DcHandle dc, BitmapHandle bitmap) override;
  bool delete_bitmap(BitmapHandle bitmap) override;
  std::expected<void, SystemError> bit_blt(DcHandle dest, std::int32_t dest_x, std::int32_t dest_y, std::int32_t width,
                                           std::int32_t height, DcHandle src, std::int32_t src_x, std::int32_t src_y,
                                           std::uint32_t raster_op) override;
  bool gdi_flush() override;
  bool dwm_flush() override;

 private:
  struct Block {
    std::vector<std::byte> bytes;
    int locks = 0;
    bool clipboard_owned = false;  // handed out by clipboard_get_data: the caller may not free it
  };
  struct Bitmap {
    std::int32_t width = 0;
    std::int32_t height = 0;  // negative: top-down rows
    std::vector<std::uint8_t> pixels;
    DcHandle selected_in = 0;
  };
  struct Dc {
    bool screen = false;
    BitmapHandle bitmap = 0;  // memory contexts only
  };

  explicit X11Desktop(std::unique_ptr<Connection> connection, std::unique_ptr<ClipboardServer> clipboard,
                      std::string display_name);
  // The hooks' thread, started on first use; nothing (and the reason said once) when it cannot be.
  Hooks* hooks();

  // Geometry in the calling thread's coordinates (physical unless the thread is DPI-unaware).
  Rect to_thread(Rect physical);
  Point to_thread(Point physical);
  std::uint32_t system_dpi();
  // The format that stands for a selection target, registering the target's name.
  ClipboardFormat format_for_target(const std::string& target);
  std::optional<std::string> target_for_format(ClipboardFormat format);
  DataHandle new_block(std::vector<std::byte> bytes, bool clipboard_owned);
  // Frees the blocks handed out while the clipboard was open.
  void drop_clipboard_blocks();
  bool holds_clipboard();
  std::uint32_t copy_screen(Bitmap& dest, std::int32_t dest_x, std::int32_t dest_y, std::int32_t width,
                            std::int32_t height, std::int32_t src_x, std::int32_t src_y);

  std::unique_ptr<Connection> x_;
  std::unique_ptr<ClipboardServer> clipboard_;
  std::unique_ptr<Uia> automation_;

  // Memory blocks, clipboard state, registered formats.
  std::mutex memory_mutex_;
  std::map<DataHandle, Block> blocks_;
  DataHandle next_block_ = 0x10;
  std::mutex clipboard_mutex_;
  std::uint32_t open_thread_ = 0;  // 0: closed
  int open_depth_ = 0;
  WindowHandle open_window_ = 0;
  WindowHandle owner_window_ = 0;  // the opener that emptied it while we own the selection
  std::optional<std::vector<ClipboardFormat>> open_formats_;
  std::vector<std::pair<ClipboardFormat, std::vector<std::byte>>> pending_;  // set since the last empty
  std::map<std::string, ClipboardFormat> format_ids_;
  std::map<ClipboardFormat, std::string> format_names_;
  // The property type and item size each target came with, to serve it back the same way.
  std::map<std::string, std::pair<std::string, int>> target_types_;

  // Contexts and bitmaps.
  std::mutex gdi_mutex_;
  std::map<DcHandle, Dc> dcs_;
  std::map<BitmapHandle, Bitmap> bitmaps_;
  std::uintptr_t next_gdi_ = 0x100;

  // Last: joined before the connection the hook procedures may still use goes.
  std::string display_name_;
  std::mutex hooks_mutex_;
  bool hooks_failed_ = false;
  std::unique_ptr<Hooks> hooks_;
};

}  // namespace desktop::x11
