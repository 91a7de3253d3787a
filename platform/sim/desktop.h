// The simulated desktop: processes (with pid reuse), top-level windows with owners and z-order,
// the foreground and focus rules, UI Automation trees of the windows, COM apartments and DPI
// awareness per thread, and monitors with their scale. Every call costs virtual time on the
// test's sys::VirtualClock, hung providers time out, and tests script changes that happen right
// before a given call ("focus moves between the two reads").
//
// Thread-safety: one lock guards the whole model; any thread may call the port. Threads are
// told apart by std::thread::id, each getting its own COM apartment and DPI awareness. Scripted
// hooks run on the calling thread with the lock held (they may call the test-side methods).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/desktop.h"
#include "platform/sim/clipboard.h"
#include "platform/sim/input.h"
#include "platform/sim/model.h"
#include "platform/sim/registry.h"
#include "platform/sim/screen.h"
#include "platform/sys/clock.h"

namespace sim {

struct ProcessSpec {
  std::string image_path;                  // full path, UTF-8
  std::optional<desktop::ProcessId> pid;   // default: the next free id
  bool query_denied = false;               // the image path cannot be queried
  std::optional<std::u16string> image_path_units;  // raw units (e.g. an unpaired surrogate)
};

struct WindowSpec {
  desktop::ProcessId pid = 0;
  desktop::Rect rect{100, 100, 900, 700};  // physical pixels
  int border = 0;   // client area inset on left, right and bottom
  int caption = 0;  // client area inset on top
  desktop::WindowHandle owner = 0;
  bool visible = true;
  bool minimized = false;
  bool refuse_foreground = false;  // SetForegroundWindow on it is refused
  std::string title;
  std::optional<desktop::ThreadId> thread;  // creating thread; default: the process's main thread
  // A handle chosen by the test (a window of the program's own shell); default: the next free one.
  std::optional<desktop::WindowHandle> handle;
  ElementSpec root;  // the window's element; control type Window is forced
};


class Desktop final : public desktop::Desktop {
 public:
  explicit Desktop(sys::VirtualClock& clock);
  ~Desktop() override;

  // ---- test side: building and changing the desktop -------------------------------------
  desktop::ProcessId own_pid() const { return own_pid_; }
  desktop::ProcessId start_process(ProcessSpec spec);
  // Ends a process and closes its windows; its id may be given to a later process.
  void end_process(desktop::ProcessId pid);
  // Opens a window on top of the z-order without activating it.
  desktop::WindowHandle open_window(WindowSpec spec);
  void close_window(desktop::WindowHandle window);  // owned windows close with it
  // The user brings a window to the front (always allowed, unlike set_foreground_window).
  void activate(desktop::WindowHandle window);
  void move_window(desktop::WindowHandle window, desktop::Rect rect);
  void set_minimized(desktop::WindowHandle window, bool minimized);
  void refuse_foreground(bool refuse) { refuse_all_foreground_ = refuse; }
  // Moves the focus inside the element's window (and activates that window when `activate`).
  void focus(const std::string& element_id, bool activate = true);
  std::shared_ptr<Node> node(const std::string& element_id);
  Field& field(const std::string& element_id);
  // Replaces the children of an element (a UI that re-renders).
  void set_children(const std::string& element_id, std::vector<ElementSpec> children);

  desktop::MonitorHandle add_monitor(desktop::Rect rect, std::uint32_t dpi, std::optional<desktop::Rect> work_area = {});
  void clear_monitors();
  void set_cursor(desktop::Point point) { cursor_ = point; }
  void set_process_dpi_awareness(desktop::DpiAwareness awareness) { default_awareness_ = awareness; }
  // The system refuses to change a thread's DPI awareness.
  void refuse_dpi_awareness(bool refuse) { refuse_dpi_awareness_ = refuse; }

  // Runs `action` right before the next call named `call` (see README for names), once.
  void before_next(const std::string& call, std::function<void()> action);
  // Virtual time every UI Automation call costs (default 50 µs); Win32 calls cost nothing.
  void set_uia_call_cost(sys::Duration cost) { uia_cost_ = cost; }
  // Failures of the automation component itself.
  void set_automation_available(bool available) { automation_available_ = available; }
  // A desktop with no automation tree at all (as on X11): the automation client exists and every
  // element query answers "not supported".
  void set_automation_tree(bool present) { automation_tree_ = present; }
  bool automation_tree_locked() const { return automation_tree_; }
  bool has_automation_tree() override { return automation_tree_; }
  // An application took our clipboard data (a paste of it); counted for clipboard_reads.
  void note_clipboard_read_locked(desktop::WindowHandle reader);
  void set_timeouts_supported(bool supported) { timeouts_supported_ = supported; }
  void set_com_fails(bool fails) { com_fails_ = fails; }

  // ---- test side: observing ---------------------------------------------------------------
  std::size_t uia_calls() const { return uia_calls_; }
  std::size_t calls(const std::string& call) const;
  // COM entries of the calling thread that are not balanced yet, and its apartment.
  int com_depth();
  std::optional<desktop::Apartment> apartment();
  std::vector<desktop::WindowHandle> z_order() const { return z_; }
  std::vector<std::string> shell_opened() const;
  // Targets the "open" verb fails for (no program to open them), recorded all the same.
  void refuse_shell_open(std::string target) { shell_refused_.push_back(std::move(target)); }

  // ---- the port ---------------------------------------------------------------------------
  sys::Clock& clock() override { return clock_; }

  desktop::WindowHandle foreground_window() override;
  desktop::WindowHandle root_owner(desktop::WindowHandle window) override;
  std::optional<desktop::WindowThreadProcess> window_thread_process(desktop::WindowHandle window) override;
  desktop::ProcessId current_process_id() override;
  desktop::ThreadId current_thread_id() override;
  bool is_window(desktop::WindowHandle window) override;
  bool is_window_visible(desktop::WindowHandle window) override;
  bool is_minimized(desktop::WindowHandle window) override;
  bool show_window(desktop::WindowHandle window, desktop::ShowCommand command) override;
  bool set_foreground_window(desktop::WindowHandle window) override;
  std::optional<desktop::Rect> window_rect(desktop::WindowHandle window) override;
  std::optional<desktop::Rect> client_rect(desktop::WindowHandle window) override;
  std::optional<desktop::Point> client_to_screen(desktop::WindowHandle window, desktop::Point point) override;
  std::optional<std::vector<desktop::WindowHandle>> top_level_windows() override;
  std::optional<std::u16string> process_image_path(desktop::ProcessId pid) override;
  std::optional<std::vector<desktop::ProcessEntry>> running_processes() override;
  std::optional<desktop::Point> cursor_pos() override;
  std::intptr_t shell_open(const std::u16string& target) override;

  std::optional<desktop::DpiAwareness> set_thread_dpi_awareness(desktop::DpiAwareness awareness) override;
  desktop::DpiAwareness thread_dpi_awareness() override;
  desktop::MonitorHandle monitor_from_rect(desktop::Rect rect, bool nearest) override;
  std::optional<desktop::MonitorInfo> monitor_info(desktop::MonitorHandle monitor) override;
  std::vector<desktop::MonitorInfo> monitors() override;
  std::uint32_t dpi_for_window(desktop::WindowHandle window) override;

  desktop::ComInit com_initialize(desktop::Apartment apartment) override;
  void com_uninitialize() override;
  std::shared_ptr<desktop::Automation> create_automation() override;

  // ---- used by the simulated UI Automation objects ----------------------------------------
  struct Session {
    std::chrono::milliseconds transaction_timeout{20000};
    std::chrono::milliseconds connection_timeout{2000};
  };
  std::recursive_mutex& lock() { return mutex_; }
  // Counts a call, runs its scripted hook, charges its time. Call with the lock held.
  void enter(const std::string& call, bool uia);
  // Checks an element call: alive, not hung, not failing. Charges the element's cost.
  desktop::UiaResult<std::shared_ptr<Node>> enter_element(const std::weak_ptr<Node>& node, const std::string& call,
                                                          const Session& session);
  desktop::Rect to_thread(desktop::Rect physical);
  double scale_for_thread(desktop::Rect physical);
  desktop::WindowHandle foreground_locked() const { return foreground_; }
  std::shared_ptr<Node> focused_node(desktop::WindowHandle window);
  std::shared_ptr<Node> root_node(desktop::WindowHandle window);
  void set_focused_node(const std::shared_ptr<Node>& node);

  // ---- the clipboard: the port's clipboard calls forward to this model (desktop_clipboard.cc)
  sim::Clipboard& clipboard();
  // ---- the registry and file system: forwarded to this model ---------------------------------
  sim::Registry& registry() { return registry_; }
  std::optional<std::u16string> string_value(desktop::Hive hive, std::u16string_view key,
                                             std::u16string_view name) override {
    return registry_.string_value(hive, key, name);
  }
  std::optional<std::string> folder_variable(std::string_view name) override { return registry_.folder_variable(name); }
  bool is_file(std::string_view path) override { return registry_.is_file(path); }
  std::optional<std::vector<std::string>> list_folder(std::string_view path) override {
    return registry_.list_folder(path);
  }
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
  std::optional<std::uint32_t> clipboard_reads() override;
  std::optional<std::u16string> clipboard_format_name(desktop::ClipboardFormat format) override;
  std::optional<desktop::ClipboardFormat> clipboard_register_format(std::u16string_view name) override;
  std::expected<desktop::DataHandle, desktop::SystemError> clipboard_duplicate_data(
      desktop::DataHandle data, desktop::ClipboardFormat format) override;
  std::expected<desktop::DataHandle, desktop::SystemError> clipboard_copy_enh_metafile(
      desktop::DataHandle metafile) override;
  bool clipboard_delete_object(desktop::DataHandle object) override;
  bool clipboard_delete_metafile(desktop::DataHandle metafile) override;
  bool clipboard_delete_enh_metafile(desktop::DataHandle metafile) override;

  // ---- keyboard and mouse: the user's keys, hooks, applications' answers (input.cc) ---------
  InputModel& input() { return input_; }
  std::uint32_t send_input(std::span<const desktop::KeyInput> inputs) override;
  std::uint32_t map_virtual_key(std::uint32_t code, desktop::MapKey how) override;
  std::int16_t async_key_state(std::uint16_t vk) override;
  desktop::HookHandle set_keyboard_hook(desktop::KeyboardHookProc proc) override;
  desktop::HookHandle set_mouse_hook(desktop::MouseHookProc proc) override;
  bool unhook(desktop::HookHandle hook) override;
  bool hold_keys(std::span<const desktop::KeyChord> keys) override;
  // Since the last key (the user's or injected) or mouse event on the virtual clock, or since
  // the desktop was made.
  std::optional<std::chrono::milliseconds> idle_time() override;

  // ---- the screen: window looks, the compositor, device contexts and bitmaps (screen.cc) --
  // How a window is painted (default: a fill of its own colour).
  void set_window_look(desktop::WindowHandle window, WindowLook look);
  // The next call named `call` fails after `skip` calls that succeed. Names: "get_screen_dc",
  // "create_compatible_dc", "create_dib_section", "dib_pixels" (a section without pixel
  // memory), "select_bitmap", "bit_blt", "gdi_flush", "dwm_flush".
  void fail_screen_call(const std::string& call, int skip = 0);
  // Device contexts and bitmaps handed out and not given back yet.
  std::size_t gdi_objects_open();
  desktop::DcHandle get_screen_dc() override;
  bool release_screen_dc(desktop::DcHandle dc) override;
  desktop::DcHandle create_compatible_dc(desktop::DcHandle dc) override;
  bool delete_dc(desktop::DcHandle dc) override;
  std::optional<desktop::DibSection> create_dib_section(desktop::DcHandle dc, const desktop::BitmapInfoHeader& header,
                                                        desktop::DibColors colors) override;
  desktop::BitmapHandle select_bitmap(desktop::DcHandle dc, desktop::BitmapHandle bitmap) override;
  bool delete_bitmap(desktop::BitmapHandle bitmap) override;
  std::expected<void, desktop::SystemError> bit_blt(desktop::DcHandle dest, std::int32_t dest_x, std::int32_t dest_y,
                                                    std::int32_t width, std::int32_t height, desktop::DcHandle src,
                                                    std::int32_t src_x, std::int32_t src_y,
                                                    std::uint32_t raster_op) override;
  bool gdi_flush() override;
  bool dwm_flush() override;

 private:
  struct Process {
    std::u16string image_path;
    bool query_denied = false;
    desktop::ThreadId main_thread = 0;
  };
  struct Window {
    WindowSpec spec;
    std::shared_ptr<Node> root;
    std::weak_ptr<Node> focused;
    desktop::ThreadId thread = 0;
  };
  struct ThreadState {
    desktop::ThreadId id = 0;
    int com_depth = 0;
    desktop::Apartment apartment = desktop::Apartment::MultiThreaded;
    std::optional<desktop::DpiAwareness> awareness;
  };

  ThreadState& this_thread();
  Window* find(desktop::WindowHandle window);
  std::shared_ptr<Node> build(ElementSpec spec, const std::shared_ptr<Node>& parent, desktop::WindowHandle window,
                              desktop::ProcessId pid, desktop::Rect parent_rect);
  void forget_ids(const std::shared_ptr<Node>& node);
  void drop_foreground_if(desktop::WindowHandle window);
  const desktop::MonitorInfo* monitor_of(desktop::Rect rect, bool nearest) const;
  // Screen (screen.cc): the model, made on first use; what the compositor draws now; and the
  // note that a port call changed whether a window is shown.
  ScreenModel& screen_model();
  std::vector<Layer> screen_layers();
  void screen_shown_changed(desktop::WindowHandle window, bool was_shown);

  mutable std::recursive_mutex mutex_;
  std::once_flag clipboard_once_;
  std::unique_ptr<sim::Clipboard> clipboard_;
  sim::Registry registry_;
  sys::VirtualClock& clock_;
  desktop::ProcessId own_pid_ = 0;
  desktop::ProcessId next_pid_ = 1000;
  desktop::WindowHandle next_window_ = 0x10010;
  std::int32_t next_runtime_ = 1;
  desktop::ThreadId next_thread_ = 100;
  std::map<desktop::ProcessId, Process> processes_;
  std::map<desktop::WindowHandle, Window> windows_;
  std::vector<desktop::WindowHandle> z_;  // top first
  desktop::WindowHandle foreground_ = 0;
  std::map<std::string, std::weak_ptr<Node>> ids_;
  std::map<std::thread::id, ThreadState> threads_;
  std::vector<desktop::MonitorInfo> monitors_;
  desktop::MonitorHandle next_monitor_ = 1;
  desktop::Point cursor_{0, 0};
  desktop::DpiAwareness default_awareness_ = desktop::DpiAwareness::Unaware;
  bool refuse_all_foreground_ = false;
  bool automation_available_ = true;
  bool automation_tree_ = true;
  std::atomic<std::uint32_t> clipboard_reads_{0};
  bool timeouts_supported_ = true;
  bool com_fails_ = false;
  bool refuse_dpi_awareness_ = false;
  sys::Duration uia_cost_ = std::chrono::microseconds(50);
  std::size_t uia_calls_ = 0;
  std::map<std::string, std::size_t> call_counts_;
  std::multimap<std::string, std::function<void()>> hooks_;
  std::vector<std::string> shell_opened_;
  std::vector<std::string> shell_refused_;
  std::shared_ptr<ScreenModel> screen_;  // made on first use (screen_model)
  InputModel input_{*this, clock_};  // last: it is torn down first
};

}  // namespace sim
