// Private to the GTK backend: the backend object behind App, and the window object behind
// Window. Only the event-loop thread touches GTK; every public operation marshals to it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell/builder.h"
#include "platform/shell/gtk/handles.h"
#include "platform/shell/gtk/instance.h"
#include "platform/shell/gtk/main_queue.h"
#include "platform/shell/shell.h"
#include "platform/sys/guarded.h"

namespace shell::gtk {

class GtkBackend;
class GtkTray;
class ShortcutGrabs;

// One window and its web view. The constructor only records the configuration; build makes the
// widgets on the event-loop thread and tear_down destroys them, so the object can exist with null
// widget pointers before and after.
class GtkShellWindow final : public Window {
 public:
  GtkShellWindow(GtkBackend& backend, WindowConfig config);
  ~GtkShellWindow() override;

  // Event-loop thread only.
  // `related`: a live view whose web process this view shares; null for a process of its own.
  Status build(WebKitWebContext* web_context, WebKitWebView* related, const std::string& start_uri);
  void deliver(const std::string& event, const Json& payload);
  // A compositing manager started or stopped: the page hears it, and the next load starts so.
  void composited_changed(bool composited);
  void tear_down();  // destroys the widgets without asking anyone
  // Null until build has made the view. GtkBackend::create_window tests for that when it looks for
  // a view whose web process a new window can share.
  WebKitWebView* view() const { return view_; }
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  bool page_loaded() const { return page_loaded_; }

  const std::string& label() const override { return config_.label; }
  const WindowConfig& config() const override { return config_; }
  Status show() override;
  Status hide() override;
  Status set_focus() override;
  Result<bool> is_visible() override;
  Result<bool> is_focused() override;
  Result<bool> is_minimized() override;
  Status unminimize() override;
  Result<PhysicalSize> inner_size() override;
  Result<PhysicalSize> outer_size() override;
  Result<PhysicalPosition> outer_position() override;
  Status set_size(LogicalSize size) override;
  Status set_physical_size(PhysicalSize size) override;
  Status set_min_size(std::optional<LogicalSize> size) override;
  Status set_position(PhysicalPosition position) override;
  Result<double> scale_factor() override;
  Result<std::optional<Monitor>> current_monitor() override;
  Status set_skip_taskbar(bool skip) override;
  Status set_always_on_top(bool on) override;
  Status set_ignore_cursor_events(bool ignore) override;
  Status set_opacity(double opacity) override;
  Result<double> opacity() override;
  Status close() override;
  Status destroy() override;
  std::uint64_t native_handle() override;

 private:
  // Returns whatever fn returns, so operations giving a Status and those giving a Result can go
  // through one helper.
  template <typename Fn>
  auto on_main(Fn fn) -> decltype(fn());
  Status alive() const;
  // Pins a fixed window to one size (minimum and maximum alike); runs on the main loop.
  void pin_size(int width, int height);
  void request_close();
  void handle_command(JSCValue* message, WebKitScriptMessageReply* reply);
  Result<Json> shell_operation(const std::string& operation);
  bool origin_is_app() const;
  void flush_events();
  void install_bridge(bool composited);
  void load_page();  // the first call loads the start page; event-loop thread

  // GTK calls these as plain C functions and passes the window back as `self`. Each parameter list
  // must match its signal exactly, because G_CALLBACK casts the type away and the compiler can't
  // report a mismatch.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static void on_scale(GObject*, GParamSpec*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);

  GtkBackend& backend_;
  // A constant copy, so label() and config() can return references from any thread without a lock.
  // Later changes such as set_size can't show up here: it stays what the window was created with.
  const WindowConfig config_;
  // A share of the backend's queue, so the queue object lives at least as long as the window.
  std::shared_ptr<MainQueue> queue_;
  // Event-loop thread only:
  GtkWidget* window_ = nullptr;  // destroyed in tear_down
  WebKitWebView* view_ = nullptr;  // owned by window_
  GObjectPtr<WebKitUserContentManager> content_;
  bool destroyed_ = false;
  bool page_loaded_ = false;
  std::string start_uri_;
  bool page_requested_ = false;
  bool minimized_ = false;
  int last_x_ = 0, last_y_ = 0, last_w_ = 0, last_h_ = 0;
  int last_scale_ = 1;
  std::deque<std::pair<std::string, Json>> pending_events_;  // until the page has loaded (the newest 256)
};

// The state behind App. Lookups, listeners, timers and handlers sit in Guarded members and are
// reached directly from the calling thread; whatever touches GTK goes through queue_ to the
// event-loop thread. It must be owned by a shared_ptr, which app() and start_timer rely on.
class GtkBackend final : public Backend, public std::enable_shared_from_this<GtkBackend> {
 public:
  explicit GtkBackend(BuildSpec spec);
  ~GtkBackend() override;

  // Event-loop thread only.
  Status start_web_context();
  Status create_declared_windows();
  int run(RunEventCallback on_run_event);
  // Ends the loop with `code` and without the exit events that end_loop sends. The default code is
  // for failures on a running loop; run passes kExitStartUpFailed for declared windows and the
  // set-up hook.
  void fatal(const std::string& what, int code = kExitLoopFailed);
  void window_event(WindowEvent event);
  void call_menu_handler(const std::string& item_id);
  void call_tray_handler(const std::string& tray_id, const std::string& kind);
  void call_shortcut_handler(const Shortcut& shortcut, ShortcutState state);
  void forget_window(const std::string& label);
  void take_instance_lock(std::unique_ptr<InstanceLock> lock);
  void dispatch_page_command(CommandRequest request);
  std::string app_origin() const;  // "vuvo://localhost" or the development server's origin
  // Needs a shared_ptr that already owns this object: shared_from_this throws std::bad_weak_ptr
  // otherwise, so it can't be used in the constructor.
  App app() { return App(shared_from_this(), spec_.states); }
  const std::shared_ptr<MainQueue>& queue() const { return queue_; }

  const Context& context() const override { return spec_.context; }
  std::shared_ptr<Window> window(const std::string& label) override;
  std::vector<std::shared_ptr<Window>> windows() override;
  Result<std::shared_ptr<Window>> create_window(const WindowConfig& config) override;
  void emit(const std::string& event, const Json& payload) override;
  void emit_to(const std::string& label, const std::string& event, const Json& payload) override;
  void emit_to_listeners(const std::string& event, const Json& payload) override;
  std::uint64_t listen(const std::string& event, EventListener listener) override;
  void unlisten(std::uint64_t id) override;
  void run_on_main(std::function<void()> task) override;
  bool on_main_thread() override { return queue_->on_main_thread(); }
  std::uint64_t start_timer(std::chrono::milliseconds delay, std::function<void()> task) override;
  void cancel_timer(std::uint64_t id) override;
  void exit(int code) override;
  void restart(const std::map<std::string, std::string>& added) override;
  Result<std::vector<Monitor>> monitors() override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Result<PhysicalPosition> cursor_position() override;
  bool composited() override;
  Result<std::shared_ptr<Tray>> create_tray(const TraySpec& spec) override;
  std::shared_ptr<Tray> tray(const std::string& id) override;
  void on_menu_event(MenuHandler handler) override;
  void on_tray_event(TrayHandler handler) override;
  Status register_shortcut(const Shortcut& shortcut) override;
  Status unregister_shortcut(const Shortcut& shortcut) override;
  bool is_shortcut_registered(const Shortcut& shortcut) override;
  Result<std::optional<std::vector<std::string>>> start_urls() override;
  Status write_clipboard_text(const std::string& text) override;
  Result<std::string> read_clipboard_text() override;
  // The arguments without the program name; backend_factory and exec_again put that in front
  // themselves.
  std::vector<std::string> args() override { return spec_.args; }

  // For the backend's own test probe (event-loop thread).
  std::shared_ptr<GtkShellWindow> gtk_window(const std::string& label);
  std::shared_ptr<GtkTray> gtk_tray(const std::string& id);

 private:
  struct Listener {
    std::string event;
    EventListener callback;
  };
  // Defined in gtk_backend.cc, so only code there can use it. Other files reach program code
  // through window_event, the call_ methods and dispatch_page_command, which wrap it.
  template <typename Fn>
  void guard(Fn&& fn);
  void end_loop(int code, bool restart);
  void shut_down();
  [[noreturn]] void exec_again();
  Status serve_second_launches();
  void notify_listeners(const std::string& event, const Json& payload);
  static void on_composited_changed(GdkScreen* screen, gpointer self);

  // Declared before queue_ and kept for the whole run: start_urls, create_window and exec_again
  // still read it long after the build.
  BuildSpec spec_;
  std::shared_ptr<MainQueue> queue_;
  // Guarded because window() and windows() read it on the caller's thread. The order matters to
  // create_window, which takes the newest live view as the related one.
  sys::Guarded<std::vector<std::shared_ptr<GtkShellWindow>>> windows_;  // in creation order
  sys::Guarded<std::map<std::uint64_t, Listener>> listeners_;
  // Atomic because listen takes an id on whichever thread calls it. Ids start at 1 and grow, so
  // the map's order is the order of registration.
  std::atomic<std::uint64_t> next_listener_{1};
  // By the id in the TraySpec. A tray is entered only after its build succeeded, so a lookup never
  // finds a half-made one.
  sys::Guarded<std::map<std::string, std::shared_ptr<GtkTray>>> trays_;
  // A single handler: setting another replaces it, and an empty one means menu choices are
  // dropped.
  sys::Guarded<MenuHandler> menu_handler_;
  sys::Guarded<TrayHandler> tray_handler_;
  // Timers not fired or cancelled yet; a GLib timeout that finds its id gone does nothing.
  sys::Guarded<std::map<std::uint64_t, std::function<void()>>> timers_;
  std::atomic<std::uint64_t> next_timer_{1};
  // Event-loop thread only:
  GObjectPtr<WebKitWebContext> web_context_;
  // Null until the first register_shortcut, and again after shut_down; the other shortcut methods
  // test for that.
  std::unique_ptr<ShortcutGrabs> shortcuts_;
  // Null when the program was built without the single-instance plugin; run serves second launches
  // only if it is set.
  std::unique_ptr<InstanceLock> instance_;
  RunEventCallback on_run_event_;
  // Set only while run is under way. exit and restart test it to tell whether there is a loop to
  // end yet.
  GMainLoop* loop_ = nullptr;
  // Zero while the signal is not connected, as when there is no default screen.
  gulong composited_handler_ = 0;
  // Set by the first end_loop or fatal and not cleared again; it makes later end_loop calls do
  // nothing.
  bool ending_ = false;
  bool restart_ = false;
  // Filled only by the restart that begins the end, and read by exec_again after the loop has
  // stopped.
  std::map<std::string, std::string> restart_environment_;  // event-loop thread only
  int exit_code_ = 0;
};

}  // namespace shell::gtk
