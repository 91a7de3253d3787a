// The backend object behind App: windows, events, the run loop and its end, monitors, tray,
// shortcuts, deep links at start, clipboard text and the hand-over of a second instance.
#include "platform/shell/gtk/gtk_backend.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "platform/shell/gtk/backend.h"
#include "platform/shell/gtk/monitor.h"
#include "platform/shell/gtk/scheme.h"
#include "platform/shell/gtk/shortcuts.h"
#include "platform/shell/gtk/tray.h"
#include "platform/shell/start_link.h"
#include "platform/sys/env.h"
#include "platform/sys/log.h"

namespace shell::gtk {
namespace {

constexpr char kDefaultScheme[] = "vuvo";

// start_web_context registers this scheme and app_origin builds addresses from it; both must ask
// here, or pages would load from a scheme nobody serves.
std::string scheme_of(const Context& context) {
  return context.app_scheme.empty() ? kDefaultScheme : context.app_scheme;
}

// Creates `dir` and its missing parents; the last two levels are made private to this user.
Status make_private_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", dir.string(), ec.message()));
  // Runs on existing directories too, so one left with wider permissions is narrowed to 0700 at
  // every start. For root/id/webview these are root/id and webview; root itself keeps its mode.
  for (const auto& p : {dir.parent_path(), dir}) {
    if (::chmod(p.c_str(), 0700) != 0) return std::unexpected(fmt::format("cannot protect {}", p.string()));
  }
  return {};
}

class GtkRunner final : public Runner {
 public:
  explicit GtkRunner(std::shared_ptr<GtkBackend> backend) : backend_(std::move(backend)) {}
  bool handed_over() const override { return false; }
  App app() override { return backend_->app(); }
  int run(RunEventCallback on_run_event) override { return backend_->run(std::move(on_run_event)); }

 private:
  std::shared_ptr<GtkBackend> backend_;
};

// A second instance: its arguments went to the running one; nothing else may happen here.
class HandedOverRunner final : public Runner {
 public:
  // run checks nothing and returns 0 at once, and app() is an empty App, so the caller should test
  // handed_over() before using either.
  bool handed_over() const override { return true; }
  App app() override { return App(); }
  int run(RunEventCallback) override { return 0; }
};

}  // namespace

void prepare_process() {
  // The settings' hardware-acceleration policy "never" would say the same per view, but this
  // engine's web process then crashes on software GL; the engine's own switch is read by both
  // processes.
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
}

BackendFactory backend_factory() {
  return [](BuildSpec spec) -> Result<std::unique_ptr<Runner>> {
    std::unique_ptr<InstanceLock> lock;
    // Comes before GTK is started, so a second launch can hand over its arguments and leave
    // without ever opening the display.
    if (std::ranges::find(spec.plugins, Plugin::SingleInstance) != spec.plugins.end()) {
      auto socket = instance_socket_path(spec.context.identifier);
      if (!socket) return std::unexpected("single instance: " + socket.error());
      HandOver message;
      std::string program = spec.program;
      if (program.empty()) program = sys::executable_path().value_or(std::filesystem::path()).string();
      // The program name goes first, so the running instance receives a list shaped like argv: for
      // the single argument "x" it gets the program and then "x".
      message.args.push_back(program);
      message.args.insert(message.args.end(), spec.args.begin(), spec.args.end());
      message.cwd = spec.cwd;
      auto acquired = InstanceLock::acquire(*socket, message);
      if (!acquired) return std::unexpected("single instance: " + acquired.error());
      // Success with a null lock means another instance holds the socket and has taken the
      // message. That is not an error, so the caller gets a runner that does nothing.
      if (!*acquired) return std::unique_ptr<Runner>(new HandedOverRunner());
      lock = std::move(*acquired);
    }
    // Unlike gtk_init, this reports a missing display instead of ending the process. Returning
    // here, or on a failed web context below, also destroys the lock just acquired.
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
    // Must be a shared_ptr from the start, because app() and the timers take shared and weak
    // references from the object itself.
    auto backend = std::make_shared<GtkBackend>(std::move(spec));
    if (auto ok = backend->start_web_context(); !ok) return std::unexpected(ok.error());
    backend->take_instance_lock(std::move(lock));
    return std::unique_ptr<Runner>(new GtkRunner(std::move(backend)));
  };
}

GtkBackend::GtkBackend(BuildSpec spec)
    : spec_(std::move(spec)), queue_(std::make_shared<MainQueue>([this](const std::string& what) { fatal(what); })) {}

GtkBackend::~GtkBackend() = default;

// One persistent store for every view: local storage outlives the run.
Status GtkBackend::start_web_context() {
  auto root = sys::data_root();
  if (!root) return std::unexpected(std::string("cannot find the per-user data folder for the web views"));
  const std::filesystem::path dir = *root / spec_.context.identifier / "webview";
  if (auto ok = make_private_dirs(dir); !ok) return ok;
  const std::string data = dir.string(), cache = (dir / "cache").string();
  auto manager = adopt(webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                       cache.c_str(), nullptr));
  web_context_ = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  // With a development server the pages come from that server, so the app scheme is left
  // unregistered and the bundled assets are not served.
  if (spec_.context.dev_url.empty()) register_app_scheme(web_context_.get(), scheme_of(spec_.context), spec_.context.assets);
  return {};
}

std::string GtkBackend::app_origin() const {
  const std::string& dev = spec_.context.dev_url;
  if (dev.empty()) return fmt::format("{}://{}", scheme_of(spec_.context), kAppHost);
  // Keeps only scheme, host and port; path and query are dropped. A URL that can't be parsed is
  // returned unchanged. The port is -1 when the URL names none, and then nothing is appended.
  GUri* uri = g_uri_parse(dev.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return dev;
  std::string origin = fmt::format("{}://{}", g_uri_get_scheme(uri), g_uri_get_host(uri) ? g_uri_get_host(uri) : "");
  if (g_uri_get_port(uri) > 0) origin += fmt::format(":{}", g_uri_get_port(uri));
  g_uri_unref(uri);
  return origin;
}

void GtkBackend::take_instance_lock(std::unique_ptr<InstanceLock> lock) { instance_ = std::move(lock); }

// A second launch's hand-over, read off the loop by the lock's thread, is handled on the loop.
Status GtkBackend::serve_second_launches() {
  return instance_->serve(
      [this](HandOver message) {
        // The callback runs on the lock's thread, so the message is moved into a task for the
        // loop. The guard turns an exception from the hook into a fatal end.
        queue_->post([this, message = std::move(message)] {
          if (!spec_.second_launch) return;
          guard([&] {
            App app = this->app();
            spec_.second_launch(app, message.args, message.cwd);
          });
        });
      },
      [](const std::string& problem) { sys::err_line("second launch: " + problem); });
}

Status GtkBackend::create_declared_windows() {
  for (const auto& config : spec_.context.windows) {
    // Skipped entries are only configuration: such a window does not exist until someone calls
    // create_window for it.
    if (!config.create) continue;
    auto made = create_window(config);
    if (!made) return std::unexpected(fmt::format("cannot create window {}: {}", config.label, made.error()));
  }
  return {};
}

int GtkBackend::run(RunEventCallback on_run_event) {
  on_run_event_ = std::move(on_run_event);
  loop_ = g_main_loop_new(nullptr, FALSE);
  // Windows and the set-up hook come to life once the loop runs, so that both may already
  // wait on work they hand to the loop.
  queue_->post([this] {
    // The steps run in this order and each failure returns early: windows, set-up hook, second
    // launches, Ready. So the hook finds the declared windows, no second launch is served before
    // the hook is done, and a failed start never reports Ready.
    if (auto ok = create_declared_windows(); !ok) return fatal(ok.error(), kExitStartUpFailed);
    if (spec_.setup) {
      App app = this->app();
      Status ok;
      try {
        ok = spec_.setup(app);
      } catch (const std::exception& e) {
        // An exception from the hook is turned into the same failure as an error it returns, so
        // both end with kExitStartUpFailed.
        ok = std::unexpected(std::string(e.what()));
      }
      if (!ok) return fatal("the set-up hook failed: " + ok.error(), kExitStartUpFailed);
    }
    if (instance_) {
      if (auto ok = serve_second_launches(); !ok) return fatal("single instance: " + ok.error());
    }
    if (on_run_event_) {
      App app = this->app();
      on_run_event_(app, RunEvent{RunEventKind::Ready, 0});
    }
  });
  // A page draws see-through parts (rounded corners) only while a compositing manager runs, so
  // it hears when one starts or stops; each page load reads the state afresh from its bridge.
  if (GdkScreen* screen = gdk_screen_get_default()) {
    composited_handler_ = g_signal_connect(screen, "composited-changed", G_CALLBACK(on_composited_changed), this);
  }
  g_main_loop_run(loop_);
  shut_down();
  g_main_loop_unref(std::exchange(loop_, nullptr));
  // Only after shut_down, which has released the instance lock and the windows; the new program
  // image would otherwise start while they were still held. exec_again does not return, so the
  // exit code matters only without a restart.
  if (restart_) exec_again();
  return exit_code_;
}

void GtkBackend::fatal(const std::string& what, int code) {
  // Sends no ExitRequested or Exit, and since ending_ is set an exit() called later changes
  // nothing. It does not test ending_ itself, so a failure while the program is already ending
  // replaces the exit code.
  sys::err_line("fatal error on the event loop: " + what);
  exit_code_ = code;
  ending_ = true;
  if (loop_) g_main_loop_quit(loop_);
}

void GtkBackend::end_loop(int code, bool restart) {
  // The first request wins. ending_ is set before the callbacks run, so a handler that calls
  // exit(3) while exit(0) is being reported returns here, and the code stays 0.
  if (ending_) return;
  ending_ = true;
  restart_ = restart;
  exit_code_ = code;
  if (on_run_event_) {
    App app = this->app();
    on_run_event_(app, RunEvent{RunEventKind::ExitRequested, code});
    on_run_event_(app, RunEvent{RunEventKind::Exit, code});
  }
  if (loop_) g_main_loop_quit(loop_);
}

void GtkBackend::on_composited_changed(GdkScreen* screen, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  const bool composited = gdk_screen_is_composited(screen) != FALSE;
  // Works from the list windows_ held at the signal and tells each window directly, as the signal
  // already arrives on the event-loop thread.
  for (const auto& window : self->windows_.get()) window->composited_changed(composited);
}

bool GtkBackend::composited() {
  auto answer = queue_->call([]() -> Result<bool> {
    GdkScreen* screen = gdk_screen_get_default();
    return screen != nullptr && gdk_screen_is_composited(screen) != FALSE;
  });
  // No default screen, or a call the queue could not carry out, counts as not composited, so pages
  // fall back to opaque drawing.
  return answer.value_or(false);
}

// Runs on the loop's thread after the loop has stopped. Sources of new work go first (the screen
// signal, the instance lock, the queue), then what they would have used: shortcuts, trays,
// windows.
void GtkBackend::shut_down() {
  if (composited_handler_ != 0) g_signal_handler_disconnect(gdk_screen_get_default(), composited_handler_);
  composited_handler_ = 0;
  instance_.reset();  // no hand-over is posted to the queue after this
  queue_->close();
  shortcuts_.reset();
  for (auto& [id, tray] : trays_.take()) tray->tear_down();
  for (auto& window : windows_.take()) window->tear_down();
  // Lets the web processes see their views go before the process ends or replaces itself.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

void GtkBackend::exec_again() {
  std::string program = spec_.program;
  if (program.empty()) program = sys::executable_path().value_or(std::filesystem::path("/proc/self/exe")).string();
  // The strings are all in place before any pointer is taken. Adding to args afterwards could move
  // them and leave argv pointing at freed memory; the same holds for entries and envp.
  std::vector<std::string> args{program};
  args.insert(args.end(), spec_.args.begin(), spec_.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> entries = sys::environment_with(environ, restart_environment_);
  std::vector<char*> envp;
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  ::execve("/proc/self/exe", argv.data(), envp.data());
  // execve returns only on failure. By then everything has been shut down, so _Exit ends the
  // process without running destructors or exit handlers.
  sys::err_line(fmt::format("cannot restart {}: {}", program, std::strerror(errno)));
  std::_Exit(1);
}

// Program code called from a GTK signal: a failure there ends the program, as on any
// event-loop task, instead of unwinding through C frames.
template <typename Fn>
void GtkBackend::guard(Fn&& fn) {
  // Must wrap every call from a signal or GLib callback into program code. The catch-all matters
  // too: anything thrown, even if not a std::exception, has to stop before it reaches C frames.
  try {
    fn();
  } catch (const std::exception& e) {
    fatal(e.what());
  } catch (...) {
    fatal("unknown failure");
  }
}

void GtkBackend::window_event(WindowEvent event) {
  guard([&] {
    App app = this->app();
    for (const auto& listener : spec_.window_listeners) listener(app, event);
  });
}

void GtkBackend::call_menu_handler(const std::string& item_id) {
  // get() takes the handler out first and the call happens afterwards, so a handler may install
  // another one through on_menu_event while it runs.
  guard([&] {
    if (auto handler = menu_handler_.get()) {
      App app = this->app();
      handler(app, item_id);
    }
  });
}

void GtkBackend::call_tray_handler(const std::string& tray_id, const std::string& kind) {
  guard([&] {
    if (auto handler = tray_handler_.get()) {
      App app = this->app();
      handler(app, tray_id, kind);
    }
  });
}

namespace {
// What GLib holds for one timeout. The weak reference lets a timeout outlive the backend
// harmlessly, and the id lets it notice that it was cancelled.
struct TimerTicket {
  std::weak_ptr<GtkBackend> backend;
  std::uint64_t id = 0;
};
}  // namespace

std::uint64_t GtkBackend::start_timer(std::chrono::milliseconds delay, std::function<void()> task) {
  const std::uint64_t id = next_timer_++;
  timers_.with([&](auto& map) { map[id] = std::move(task); });
  auto* ticket = new TimerTicket{weak_from_this(), id};
  // GLib takes an unsigned 32-bit number of milliseconds. A delay of -5 becomes 0, and 4294967296
  // ms (about 50 days) becomes 4294967295, where a bare cast would have wrapped to 0 and fired at
  // once.
  const auto ms = static_cast<guint>(std::clamp<std::int64_t>(delay.count(), 0, G_MAXUINT));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) -> gboolean {
        auto* t = static_cast<TimerTicket*>(data);
        if (auto self = t->backend.lock()) {
          // The task is moved out and its entry erased inside with(), but it runs only after
          // with() has returned, so it may start or cancel timers itself. Cancelling its own id
          // from inside has no effect.
          std::function<void()> due;
          self->timers_.with([&](auto& map) {
            if (auto it = map.find(t->id); it != map.end()) {
              due = std::move(it->second);
              map.erase(it);
            }
          });
          if (due) self->guard([&] { due(); });
        }
        return G_SOURCE_REMOVE;
      },
      ticket, [](gpointer data) { delete static_cast<TimerTicket*>(data); });
  return id;
}

void GtkBackend::cancel_timer(std::uint64_t id) {
  // Removes only the task. The GLib timeout still fires later, finds no entry and does nothing; an
  // unknown or already fired id is ignored.
  timers_.with([&](auto& map) { map.erase(id); });
}

void GtkBackend::call_shortcut_handler(const Shortcut& shortcut, ShortcutState state) {
  if (!spec_.shortcut_handler) return;
  guard([&] {
    App app = this->app();
    spec_.shortcut_handler(app, shortcut, ShortcutEvent{shortcut.id(), state});
  });
}

void GtkBackend::dispatch_page_command(CommandRequest request) {
  if (!spec_.command_handler) {
    // Answers here so the page is not left waiting for a command nobody handles. With a handler,
    // the request is moved to it together with the duty to reply.
    if (request.reply) request.reply(std::unexpected(fmt::format("Command {} not found", request.name)));
    return;
  }
  guard([&] {
    App app = this->app();
    spec_.command_handler(app, std::move(request));
  });
}

void GtkBackend::forget_window(const std::string& label) {
  windows_.with([&](auto& list) { std::erase_if(list, [&](const auto& w) { return w->label() == label; }); });
}

std::shared_ptr<GtkShellWindow> GtkBackend::gtk_window(const std::string& label) {
  // Returns a shared_ptr copied inside with(), so the window object stays alive for the caller
  // even if forget_window removes it right after.
  return windows_.with([&](auto& list) -> std::shared_ptr<GtkShellWindow> {
    for (const auto& w : list) {
      if (w->label() == label) return w;
    }
    return nullptr;
  });
}

std::shared_ptr<Window> GtkBackend::window(const std::string& label) { return gtk_window(label); }

std::vector<std::shared_ptr<Window>> GtkBackend::windows() {
  return windows_.with([](auto& list) { return std::vector<std::shared_ptr<Window>>(list.begin(), list.end()); });
}

Result<std::shared_ptr<Window>> GtkBackend::create_window(const WindowConfig& config) {
  // create_declared_windows calls this on the loop itself, so queue_->call has to run the work in
  // place there; waiting for a later turn of the loop would never end.
  return queue_->call([this, config]() -> Result<std::shared_ptr<Window>> {
    if (gtk_window(config.label)) return std::unexpected(fmt::format("a window labelled {} already exists", config.label));
    auto window = std::make_shared<GtkShellWindow>(*this, config);
    std::string uri;
    if (spec_.context.dev_url.empty()) {
      std::string_view path = config.url;
      while (path.starts_with('/')) path.remove_prefix(1);
      uri = fmt::format("{}/{}", app_origin(), path);
    } else {
      // Keeps the whole development URL, including a path, whereas app_origin reduces it to the
      // origin.
      uri = spec_.context.dev_url;
      if (!uri.ends_with('/')) uri += '/';
      std::string_view path = config.url;
      while (path.starts_with('/')) path.remove_prefix(1);
      uri += path;
    }
    WebKitWebView* related = nullptr;
    windows_.with([&](auto& list) {
      for (const auto& other : list) {
        // Overwritten on each match, so the newest window with a view is used. The new window
        // joins the list only after the search; if no other has a view, related stays null and it
        // gets its own web process.
        if (other->view() != nullptr) related = other->view();
      }
      // Listed before build, so lookups by label already find it while its view is being set up. A
      // failed build must therefore take it out again below, which also frees the label for
      // another try.
      list.push_back(window);
    });
    if (auto ok = window->build(web_context_.get(), related, uri); !ok) {
      window->tear_down();
      forget_window(config.label);
      return std::unexpected(ok.error());
    }
    return std::shared_ptr<Window>(window);
  });
}

void GtkBackend::emit(const std::string& event, const Json& payload) {
  auto task = [this, event, payload] {
    // On the loop thread this all happens before emit returns; from other threads it happens
    // later, which is why the task captures copies. Windows are told before the program's own
    // listeners.
    for (const auto& window : windows_.get()) window->deliver(event, payload);
    notify_listeners(event, payload);
  };
  if (on_main_thread()) task();
  else queue_->post(std::move(task));
}

void GtkBackend::emit_to_listeners(const std::string& event, const Json& payload) {
  auto task = [this, event, payload] { notify_listeners(event, payload); };
  if (on_main_thread()) task();
  else queue_->post(std::move(task));
}

void GtkBackend::notify_listeners(const std::string& event, const Json& payload) {
  // Callbacks are copied out first, so one may call listen or unlisten while running. The copy
  // also fixes this round: a listener removed by an earlier callback is still called once, and a
  // new one waits for the next event.
  std::vector<EventListener> matching;
  listeners_.with([&](auto& map) {
    for (const auto& [id, l] : map) {
      if (l.event == event) matching.push_back(l.callback);
    }
  });
  for (const auto& callback : matching) callback(payload);
}

void GtkBackend::emit_to(const std::string& label, const std::string& event, const Json& payload) {
  auto task = [this, label, event, payload] {
    // An event for a window that does not exist, or is gone by the time the task runs, is dropped
    // silently.
    if (auto window = gtk_window(label)) window->deliver(event, payload);
  };
  if (on_main_thread()) task();
  else queue_->post(std::move(task));
}

std::uint64_t GtkBackend::listen(const std::string& event, EventListener listener) {
  const std::uint64_t id = next_listener_++;
  listeners_.with([&](auto& map) { map[id] = Listener{event, std::move(listener)}; });
  return id;
}

void GtkBackend::unlisten(std::uint64_t id) {
  listeners_.with([&](auto& map) { map.erase(id); });
}

void GtkBackend::run_on_main(std::function<void()> task) { queue_->post(std::move(task)); }

void GtkBackend::exit(int code) {
  auto task = [this, code] { end_loop(code, false); };
  // Before run there is no loop to quit: ending at once would set ending_, and the loop started
  // later would then never stop. Posting delays the request until the loop runs.
  if (on_main_thread() && loop_) task();
  else queue_->post(std::move(task));
}

void GtkBackend::restart(const std::map<std::string, std::string>& added) {
  auto task = [this, added] {
    // Once the end has begun, end_loop will ignore this call, so the environment of an earlier
    // restart must not be replaced either.
    if (!ending_) restart_environment_ = added;
    end_loop(0, true);
  };
  if (on_main_thread() && loop_) task();
  else queue_->post(std::move(task));
}

Result<std::vector<Monitor>> GtkBackend::monitors() {
  return queue_->call([]() -> Result<std::vector<Monitor>> {
    GdkDisplay* display = gdk_display_get_default();
    std::vector<Monitor> out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      out.push_back(describe_monitor(gdk_display_get_monitor(display, i)));
    }
    return out;
  });
}

// A server without a marked primary monitor (a bare X server) has its first one as primary.
Result<std::optional<Monitor>> GtkBackend::primary_monitor() {
  return queue_->call([]() -> Result<std::optional<Monitor>> {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::optional<Monitor>();
    return std::optional<Monitor>(describe_monitor(monitor));
  });
}

Result<PhysicalPosition> GtkBackend::cursor_position() {
  return queue_->call([]() -> Result<PhysicalPosition> {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::unexpected(std::string("no pointer device"));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
    // GDK reports the position in logical units and callers expect physical pixels. At scale 2,
    // (100, 50) becomes (200, 100); without a monitor the scale is taken as 1.
    return PhysicalPosition{x * scale, y * scale};
  });
}

Result<std::shared_ptr<Tray>> GtkBackend::create_tray(const TraySpec& spec) {
  return queue_->call([this, spec]() -> Result<std::shared_ptr<Tray>> {
    if (gtk_tray(spec.id)) return std::unexpected(fmt::format("a tray icon with id {} already exists", spec.id));
    auto tray = std::make_shared<GtkTray>(*this, spec);
    if (auto ok = tray->build(); !ok) {
      tray->tear_down();
      return std::unexpected(ok.error());
    }
    // Entered only after a successful build, so a failure above needs tear_down but no removal,
    // and the id stays free.
    trays_.with([&](auto& map) { map[spec.id] = tray; });
    return std::shared_ptr<Tray>(tray);
  });
}

std::shared_ptr<GtkTray> GtkBackend::gtk_tray(const std::string& id) {
  return trays_.with([&](auto& map) -> std::shared_ptr<GtkTray> {
    auto it = map.find(id);
    return it == map.end() ? nullptr : it->second;
  });
}

std::shared_ptr<Tray> GtkBackend::tray(const std::string& id) { return gtk_tray(id); }

void GtkBackend::on_menu_event(MenuHandler handler) { menu_handler_.set(std::move(handler)); }

void GtkBackend::on_tray_event(TrayHandler handler) { tray_handler_.set(std::move(handler)); }

Status GtkBackend::register_shortcut(const Shortcut& shortcut) {
  return queue_->call([this, shortcut]() -> Status {
    if (!shortcuts_) {
      // Made on first use, so programs without shortcuts never create it. Its callback holds a
      // bare `this`, and shut_down resets it before the backend goes.
      shortcuts_ = std::make_unique<ShortcutGrabs>(
          [this](const Shortcut& s, ShortcutState state) { call_shortcut_handler(s, state); });
    }
    return shortcuts_->add(shortcut);
  });
}

Status GtkBackend::unregister_shortcut(const Shortcut& shortcut) {
  return queue_->call([this, shortcut]() -> Status {
    if (!shortcuts_) return std::unexpected(fmt::format("shortcut {} is not registered", shortcut.id()));
    return shortcuts_->remove(shortcut);
  });
}

bool GtkBackend::is_shortcut_registered(const Shortcut& shortcut) {
  auto registered =
      queue_->call([this, shortcut]() -> Result<bool> { return shortcuts_ && shortcuts_->has(shortcut); });
  // A call that fails is reported as not registered, since the interface leaves no room for an
  // error.
  return registered.value_or(false);
}

Result<std::optional<std::vector<std::string>>> GtkBackend::start_urls() {
  using Urls = std::optional<std::vector<std::string>>;
  // Reads only the start arguments, so it needs no trip to the loop. It gives at most one link,
  // and an empty optional, not an empty list, when there is none.
  if (auto link = start_link(spec_.args, spec_.context.deep_link_schemes)) return Urls(std::vector{*link});
  return Urls();
}

Status GtkBackend::write_clipboard_text(const std::string& text) {
  return queue_->call([text]() -> Status {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // The length is passed in bytes, so the text need not end in a null character.
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    gtk_clipboard_store(clipboard);  // keeps the text after this process ends, where a manager runs
    return {};
  });
}

Result<std::string> GtkBackend::read_clipboard_text() {
  return queue_->call([]() -> Result<std::string> {
    // Runs the main loop while it waits for the clipboard's owner, so other events and timers may
    // be handled before it returns. Null means no text was available and becomes "", which callers
    // can't tell from an empty text.
    GCharPtr text(gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)));
    return std::string(text ? text.get() : "");
  });
}

}  // namespace shell::gtk
