// A declared or run-time window: a GTK window holding one web view, its flags, its page's
// command bridge and the delivery of events to the page.
#include "platform/shell/gtk/x11.h"
// (X first: see x11.h)

#include <fmt/format.h>

#include "platform/shell/gtk/backend.h"
#include "platform/shell/gtk/monitor.h"
#include "platform/shell/gtk/script.h"
#include "platform/shell/page_gate.h"
#include "platform/sys/json_read.h"
#include "platform/sys/log.h"

namespace shell::gtk {
namespace {

constexpr char kGone[] = "the window has been destroyed";

// One page call's answer. The page's promise is settled at most once, by the handler's reply.
// A handler that gives no answer on purpose (a relaunch) leaves the call pending until the
// process ends: the references are kept, since releasing the reply would settle the promise.
class ReplySlot {
 public:
  // Takes its own references to the context and the reply, because the answer may come long after
  // the signal handler that supplied them has returned.
  ReplySlot(std::shared_ptr<MainQueue> queue, JSCContext* js, WebKitScriptMessageReply* reply)
      : queue_(std::move(queue)), js_(js), reply_(reply) {
    g_object_ref(js_);
    webkit_script_message_reply_ref(reply_);
  }
  void answer(Result<Json> result) {
    // The exchange is atomic, so when two threads answer at once exactly one goes on to send. That
    // also protects the two plain pointers, which send alone changes.
    if (answered_.exchange(true)) return;  // a second answer is dropped
    send(std::move(result));
  }

 private:
  void send(Result<Json> result) {
    // Ownership of both references moves to the task below, which releases them after replying.
    // The slot has no destructor that would release them if no answer comes.
    JSCContext* js = std::exchange(js_, nullptr);
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    // Invalid UTF-8 in a result is replaced, since a throwing dump would leave the page's promise
    // pending.
    std::string text = reply_envelope(result).dump(-1, ' ', false, Json::error_handler_t::replace);
    auto task = [js, reply, text = std::move(text)] {
      // The JavaScript value has to be made in the context the message came from and on the
      // event-loop thread, so only text is prepared on the caller's thread.
      auto value = adopt(jsc_value_new_from_json(js, text.c_str()));
      webkit_script_message_reply_return_value(reply, value.get());
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    };
    // After the loop has ended nobody waits for the answer; the references are left to the exit.
    if (queue_->on_main_thread()) task();
    else queue_->post(std::move(task));
  }

  std::shared_ptr<MainQueue> queue_;
  JSCContext* js_;
  WebKitScriptMessageReply* reply_;
  std::atomic<bool> answered_{false};
};

}  // namespace

// No widget exists until build runs; before that, calls through on_main fail just as they do after
// destruction.
GtkShellWindow::GtkShellWindow(GtkBackend& backend, WindowConfig config)
    : backend_(backend), config_(std::move(config)), queue_(backend.queue()) {}

GtkShellWindow::~GtkShellWindow() = default;

template <typename Fn>
auto GtkShellWindow::on_main(Fn fn) -> decltype(fn()) {
  return queue_->call([this, fn = std::move(fn)]() -> decltype(fn()) {
    // Tested when the function runs and not when it is queued, since the window may be destroyed
    // in between. Functions passed here can therefore use the widgets without testing again. Their
    // result type must accept a text error.
    if (destroyed_ || !window_) return std::unexpected(std::string(kGone));
    return fn();
  });
}

// The same test as in on_main but without the hop, so the answer holds only on the event-loop
// thread.
Status GtkShellWindow::alive() const {
  if (destroyed_ || !window_) return std::unexpected(std::string(kGone));
  return {};
}

// The order matters: the visual is chosen before the window is realised, the bridge and message
// handler are in place before the view exists, and the signals are connected before the first
// load, so neither a page call nor a load event is missed.
Status GtkShellWindow::build(WebKitWebContext* web_context, WebKitWebView* related, const std::string& start_uri) {
  // GTK's pop-up windows are override-redirect.
  window_ = gtk_window_new(config_.override_redirect ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_set_title(w, config_.title.c_str());
  gtk_window_set_decorated(w, config_.decorations);
  // A window GTK knows as not resizable takes its child's natural size, and a web view's natural
  // size is the page it last laid out: such a window could grow but never shrink. A fixed window
  // is therefore resizable to GTK with its minimum and maximum pinned to the one size we set.
  gtk_window_set_resizable(w, TRUE);
  gtk_window_set_default_size(w, static_cast<int>(config_.width), static_cast<int>(config_.height));
  if (!config_.resizable) {
    // The configured minimum is ignored for a fixed window, whose size already is both minimum and
    // maximum.
    pin_size(static_cast<int>(config_.width), static_cast<int>(config_.height));
  } else if (config_.min_width || config_.min_height) {
    GdkGeometry geometry{};
    // A minimum given for one axis leaves the other free: a width of 400 alone gives 400 by 0.
    geometry.min_width = static_cast<int>(config_.min_width.value_or(0));
    geometry.min_height = static_cast<int>(config_.min_height.value_or(0));
    gtk_window_set_geometry_hints(w, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (config_.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(w, config_.always_on_top);
  gtk_window_set_skip_taskbar_hint(w, config_.skip_taskbar);
  gtk_window_set_skip_pager_hint(w, config_.skip_taskbar);
  gtk_window_set_focus_on_map(w, config_.focus);
  gtk_window_set_accept_focus(w, config_.focusable);
  if (config_.transparent) {
    // A screen without an alpha visual returns null, and the window then keeps its ordinary
    // visual.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
      gtk_widget_set_visual(window_, visual);
    }
    // Stops GTK from painting the theme's background over the transparent area.
    gtk_widget_set_app_paintable(window_, TRUE);
  }
  const auto& icon = backend_.context().default_icon_rgba;
  // Only a 32 by 32 RGBA picture, 4096 bytes, is used; with another length the window gets no icon
  // of its own here.
  if (icon.size() == 32 * 32 * 4) {
    auto bytes = GBytesPtr(g_bytes_new(icon.data(), icon.size()));
    auto pixbuf = adopt(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4));
    gtk_window_set_icon(w, pixbuf.get());
  }

  content_ = adopt(webkit_user_content_manager_new());
  // The page learns the compositing state from a constant in the bridge, so the state is read
  // before the script is installed.
  install_bridge(gdk_screen_is_composited(gtk_widget_get_screen(window_)) != FALSE);
  // The signal's detail is the handler name, so this callback gets messages for that handler only.
  // It is connected before the handler is registered, so that no message arrives unheard.
  const std::string signal = fmt::format("script-message-with-reply-received::{}", kBridgeHandler);
  g_signal_connect(content_.get(), signal.c_str(), G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(),
                                                                         std::string(kBridgeHandler).c_str(), nullptr);

  // Every window's pages come from our own scheme and may share one web process: each process
  // costs tens of megabytes. A related view takes its context from the view it relates to.
  view_ = related != nullptr
              ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                             content_.get(), nullptr))
              : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                             content_.get(), nullptr));
  // The view paints its own background, so a transparent window needs this as well as the alpha
  // visual.
  if (config_.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  if (!config_.resizable) {
    gtk_widget_set_size_request(GTK_WIDGET(view_), static_cast<int>(config_.width), static_cast<int>(config_.height));
  }
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // The view is shown here because the window is later shown with gtk_widget_show, which does not
  // reach its children.
  gtk_widget_show(GTK_WIDGET(view_));

  // Each handler receives this object as its data, which is how tear_down finds and disconnects
  // them all.
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);

  // Realised while hidden, so the window has its desktop handle before it is first shown.
  gtk_widget_realize(window_);
  // The baseline for on_scale, so only later changes are reported.
  last_scale_ = gtk_widget_get_scale_factor(window_);
  start_uri_ = start_uri;
  // The load is put off only when the window is hidden and load_when_shown is set; show or
  // set_focus then starts it.
  if (!config_.load_when_shown || config_.visible) load_page();
  if (config_.visible) gtk_widget_show(window_);
  return {};
}

void GtkShellWindow::load_page() {
  // The first call loads the page and later ones do nothing, so showing a window again does not
  // reload it.
  if (std::exchange(page_requested_, true)) return;
  webkit_web_view_load_uri(view_, start_uri_.c_str());
}

// A second call finds no window and returns. The callers hold a shared pointer to this object and
// tell the backend afterwards.
void GtkShellWindow::tear_down() {
  if (!window_) return;
  // Set before the widgets go, so that code entered during the destruction already sees the window
  // as gone.
  destroyed_ = true;
  // Disconnected before destroying, so the signals GTK emits while the window closes do not call
  // back into this object.
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_.get(), this);
  webkit_user_content_manager_unregister_script_message_handler(content_.get(), std::string(kBridgeHandler).c_str());
  gtk_widget_destroy(window_);
  window_ = nullptr;
  // The view is a child of the window and was destroyed with it, so only the pointer is cleared.
  view_ = nullptr;
  content_.reset();
  pending_events_.clear();
}

// Events wait until the page has loaded: its entry script defines the receiver.
void GtkShellWindow::deliver(const std::string& event, const Json& payload) {
  // An event for a destroyed window is dropped without an error.
  if (destroyed_ || !view_) return;
  if (!page_loaded_) {
    pending_events_.emplace_back(event, payload);
    // The 257th waiting event pushes out the oldest, the same limit the bridge keeps in the page.
    if (pending_events_.size() > 256) pending_events_.pop_front();
    return;
  }
  const std::string script = event_script(event, payload);
  // No callback is given, so nothing waits for the script and an error in it does not come back
  // here.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void GtkShellWindow::flush_events() {
  // The queue is moved out first because deliver appends to the same queue while the page is not
  // loaded, which would change it under the loop.
  auto pending = std::exchange(pending_events_, {});
  for (auto& [event, payload] : pending) deliver(event, payload);
}

bool GtkShellWindow::origin_is_app() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  if (!uri) return false;
  const std::string origin = backend_.app_origin() + "/";
  return std::string_view(uri).starts_with(origin);
}

// Page calls arrive here on the event-loop thread.
gboolean GtkShellWindow::on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                           gpointer self) {
  static_cast<GtkShellWindow*>(self)->handle_command(message, reply);
  // Tells WebKit that the message is handled; the reply itself may follow later.
  return TRUE;
}

// Every path ends in the slot or hands it to the command: a malformed request and a refused call
// are answered at once, shell operations run right here, and other commands go to the backend with
// a reply function.
void GtkShellWindow::handle_command(JSCValue* message, WebKitScriptMessageReply* reply) {
  GCharPtr text(jsc_value_to_json(message, 0));
  // A string the page cut by its length may end in half a surrogate pair: the user's text is
  // taken with a replacement character rather than refused.
  Json request = text ? sys::parse_json(text.get(), sys::LoneSurrogates::Replace).value_or(Json()) : Json();
  // A message that is not JSON, not an object, or has no text under "name" leaves this empty, and
  // all are refused with the same error below.
  std::string name;
  if (request.is_object() && request.contains("name") && request["name"].is_string()) {
    name = request["name"].get<std::string>();
  }
  auto slot = std::make_shared<ReplySlot>(queue_, jsc_value_get_context(message), reply);
  if (name.empty()) return slot->answer(std::unexpected(std::string("malformed command request")));

  // Read for each call, because it depends on the address the view shows at this moment.
  const bool from_app = origin_is_app();
  const Context& context = backend_.context();
  auto route = gate_page_call(context, config_.label, name, from_app);
  if (!route) return slot->answer(std::unexpected(route.error()));
  if (route->is_shell) return slot->answer(shell_operation(route->operation));

  CommandRequest command;
  command.name = name;
  // Without "args" the payload keeps its default. The bridge sends an empty object when the page
  // passes none.
  if (request.contains("args")) command.payload = request["args"];
  command.window_label = config_.label;
  // The reply function shares ownership of the slot, so the backend may keep it and call it later
  // from another thread.
  command.reply = [slot](Result<Json> answer) { slot->answer(std::move(answer)); };
  // From here only the reply function keeps the slot alive.
  slot.reset();
  backend_.dispatch_page_command(std::move(command));
}

// The shell's own operations a page may call on its window; the gate has already passed them.
Result<Json> GtkShellWindow::shell_operation(const std::string& operation) {
  // Turns a plain success into JSON null, so the page's promise resolves with null for operations
  // that have no result.
  auto status = [](const Status& s) -> Result<Json> {
    if (!s) return std::unexpected(s.error());
    return Json(nullptr);
  };
  if (operation == "window.hide") return status(hide());
  if (operation == "window.show") return status(show());
  if (operation == "window.set-focus") return status(set_focus());
  if (operation == "window.is-visible") return Json(gtk_widget_get_visible(window_) != FALSE);
  if (operation == "window.is-focused") return Json(gtk_window_has_toplevel_focus(gtk_window()) != FALSE);
  if (operation == "window.start-dragging") {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::unexpected(std::string("no pointer to drag with"));
    int x = 0, y = 0;
    // The drag starts from the pointer's current place in root coordinates, as if the first button
    // were pressed there. No button event is at hand to take the place or the time from.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(gtk_window(), 1, x, y, GDK_CURRENT_TIME);
    return Json(nullptr);
  }
  if (operation == "window.internal-toggle-maximize") {
    // A window that may not be maximized ignores the call and still answers with success.
    if (config_.resizable && config_.maximizable) {
      if (gtk_window_is_maximized(gtk_window())) gtk_window_unmaximize(gtk_window());
      else gtk_window_maximize(gtk_window());
    }
    return Json(nullptr);
  }
  return std::unexpected(fmt::format("Command shell:{} not found", operation));
}

gboolean GtkShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  // Responses are left to WebKit's default handling. The cast below is valid only for the other
  // two kinds, navigation and new-window decisions.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action_decision = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(action_decision);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const std::string origin = self->backend_.app_origin() + "/";
  // Pages never leave the app's origin and never open windows of their own.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && std::string_view(uri).starts_with(origin)) {
    return FALSE;
  }
  // The query and fragment may carry a token or the user's text: the log gets the address only.
  std::string_view shown = uri ? std::string_view(uri) : std::string_view("(none)");
  // When neither mark occurs, find_first_of gives npos and the whole address stays; "page?q=1#top"
  // is cut to "page".
  shown = shown.substr(0, shown.find_first_of("?#"));
  sys::err_line(fmt::format("blocked navigation of window {} to {}", self->config_.label, shown));
  // The decision is settled here, and returning TRUE keeps WebKit from applying its default as
  // well. A request for a new window ends here even when its address is within the app.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void GtkShellWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    // A reload closes the gate again: events raised from now on wait for the new page instead of
    // going to the one being replaced.
    self->page_loaded_ = false;
  } else if (event == WEBKIT_LOAD_FINISHED) {
    // Set before the flush, as deliver would otherwise put each event back in the queue.
    self->page_loaded_ = true;
    self->flush_events();
  }
}

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkShellWindow*>(data)->request_close();
  return TRUE;  // the window is destroyed by request_close unless a listener keeps it
}

void GtkShellWindow::request_close() {
  // Listeners share this flag and must set it during the window_event call; it is read straight
  // afterwards and a later change has no effect.
  auto keep = std::make_shared<bool>(false);
  backend_.window_event(WindowEvent{WindowEventKind::CloseRequested, config_.label, 1.0, keep});
  // A listener may have destroyed the window itself, in which case a second teardown and a second
  // Destroyed event are avoided.
  if (!*keep && !destroyed_) {
    auto self = backend_.gtk_window(config_.label);  // keeps this alive through the destruction
    tear_down();
    backend_.forget_window(config_.label);
    // Sent last, when the widgets are gone and the backend has been told to forget the window.
    backend_.window_event(WindowEvent{WindowEventKind::Destroyed, config_.label, 1.0, nullptr});
  }
}

gboolean GtkShellWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  self->backend_.window_event(WindowEvent{WindowEventKind::Focused, self->config_.label, 1.0, nullptr});
  // The page is told as well as the backend; while it is loading the event waits in the queue.
  self->deliver("shell:focus", nullptr);
  // FALSE lets GTK's own handler run too, which keeps the focus state that is_focused reads.
  return FALSE;
}

gboolean GtkShellWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  self->backend_.window_event(WindowEvent{WindowEventKind::Blurred, self->config_.label, 1.0, nullptr});
  self->deliver("shell:blur", nullptr);
  return FALSE;
}

gboolean GtkShellWindow::on_configure(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  const GdkEventConfigure& c = event->configure;
  // Configure events also arrive when nothing has changed, so each part is compared with the last
  // one seen. A single event can report both a move and a resize.
  if (c.x != self->last_x_ || c.y != self->last_y_) {
    self->last_x_ = c.x;
    self->last_y_ = c.y;
    self->backend_.window_event(WindowEvent{WindowEventKind::Moved, self->config_.label, 1.0, nullptr});
  }
  if (c.width != self->last_w_ || c.height != self->last_h_) {
    self->last_w_ = c.width;
    self->last_h_ = c.height;
    self->backend_.window_event(WindowEvent{WindowEventKind::Resized, self->config_.label, 1.0, nullptr});
  }
  return FALSE;
}

gboolean GtkShellWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  // The only place the flag is updated. is_minimized returns it, so its answer is as recent as the
  // last state event.
  static_cast<GtkShellWindow*>(data)->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

void GtkShellWindow::on_scale(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  int scale = gtk_widget_get_scale_factor(self->window_);
  // The notification may come without a change of value, and then nothing is sent.
  if (scale == self->last_scale_) return;
  self->last_scale_ = scale;
  self->backend_.window_event(
      WindowEvent{WindowEventKind::ScaleFactorChanged, self->config_.label, static_cast<double>(scale), nullptr});
}

Status GtkShellWindow::show() {
  return on_main([this]() -> Status {
    // Starts a load that build put off; otherwise it does nothing.
    load_page();
    gtk_widget_show(window_);
    // No window manager raises it: it goes above the window it is shown over here.
    if (config_.override_redirect) gdk_window_raise(gtk_widget_get_window(window_));
    return {};
  });
}

Status GtkShellWindow::hide() {
  return on_main([this]() -> Status {
    gtk_widget_hide(window_);
    return {};
  });
}

Status GtkShellWindow::set_focus() {
  return on_main([this]() -> Status {
    load_page();
    if (!gtk_widget_get_visible(window_)) gtk_widget_show(window_);
    GdkWindow* gdk = gtk_widget_get_window(window_);
    // Window managers may ignore a focus request with an old or missing time, so the server's
    // current time is used when there is a desktop window to ask through.
    guint32 when = gdk ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(gtk_window(), when);
    return {};
  });
}

Result<bool> GtkShellWindow::is_visible() {
  return on_main([this]() -> Result<bool> { return gtk_widget_get_visible(window_) != FALSE; });
}

Result<bool> GtkShellWindow::is_focused() {
  return on_main([this]() -> Result<bool> { return gtk_window_has_toplevel_focus(gtk_window()) != FALSE; });
}

Result<bool> GtkShellWindow::is_minimized() {
  return on_main([this]() -> Result<bool> { return minimized_; });
}

Status GtkShellWindow::unminimize() {
  return on_main([this]() -> Status {
    gtk_window_deiconify(gtk_window());
    return {};
  });
}

Result<PhysicalSize> GtkShellWindow::inner_size() {
  return on_main([this]() -> Result<PhysicalSize> {
    int w = 0, h = 0;
    gtk_window_get_size(gtk_window(), &w, &h);
    const int scale = gtk_widget_get_scale_factor(window_);
    // GTK sizes are in logical pixels: 800 by 600 at scale 2 gives 1600 by 1200.
    return PhysicalSize{static_cast<std::uint32_t>(w * scale), static_cast<std::uint32_t>(h * scale)};
  });
}

Result<PhysicalSize> GtkShellWindow::outer_size() {
  return on_main([this]() -> Result<PhysicalSize> {
    const int scale = gtk_widget_get_scale_factor(window_);
    GdkWindow* gdk = gtk_widget_get_window(window_);
    // A hidden window has no frame to measure, so the inner size is given, without decorations.
    if (!gdk || !gtk_widget_get_visible(window_)) {
      int w = 0, h = 0;
      gtk_window_get_size(gtk_window(), &w, &h);
      return PhysicalSize{static_cast<std::uint32_t>(w * scale), static_cast<std::uint32_t>(h * scale)};
    }
    GdkRectangle frame{};
    // The extents include the window manager's title bar and borders, which the inner size leaves
    // out.
    gdk_window_get_frame_extents(gdk, &frame);
    return PhysicalSize{static_cast<std::uint32_t>(frame.width * scale),
                        static_cast<std::uint32_t>(frame.height * scale)};
  });
}

Result<PhysicalPosition> GtkShellWindow::outer_position() {
  return on_main([this]() -> Result<PhysicalPosition> {
    const int scale = gtk_widget_get_scale_factor(window_);
    GdkWindow* gdk = gtk_widget_get_window(window_);
    // While the window is hidden GTK's own idea of its position is used; otherwise it is the
    // corner of the frame, decorations included.
    if (!gdk || !gtk_widget_get_visible(window_)) {
      int x = 0, y = 0;
      gtk_window_get_position(gtk_window(), &x, &y);
      return PhysicalPosition{x * scale, y * scale};
    }
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    return PhysicalPosition{frame.x * scale, frame.y * scale};
  });
}

Status GtkShellWindow::set_size(LogicalSize size) {
  return on_main([this, size]() -> Status {
    // Fractions are cut off: 799.9 becomes 799.
    const int w = static_cast<int>(size.width), h = static_cast<int>(size.height);
    if (!config_.resizable) {
      gtk_widget_set_size_request(GTK_WIDGET(view_), w, h);
      // The pins move before the resize below, because the old ones would hold the window at its
      // former size.
      pin_size(w, h);
    }
    gtk_window_resize(gtk_window(), w, h);
    return {};
  });
}

Status GtkShellWindow::set_physical_size(PhysicalSize size) {
  auto scale = scale_factor();
  if (!scale) return std::unexpected(scale.error());
  // The quotient can be fractional and set_size cuts it, so an odd size loses a pixel: 1601 at
  // scale 2 becomes 800.5, then 800, which is 1600 on screen.
  return set_size(LogicalSize{size.width / *scale, size.height / *scale});
}

// With minimum equal to maximum exactly one size is allowed. The call replaces all earlier size
// hints of the window.
void GtkShellWindow::pin_size(int width, int height) {
  GdkGeometry geometry{};
  geometry.min_width = geometry.max_width = width;
  geometry.min_height = geometry.max_height = height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

Status GtkShellWindow::set_min_size(std::optional<LogicalSize> size) {
  return on_main([this, size]() -> Status {
    // A fixed window's size is the one it was given; a minimum would unpin it.
    if (!config_.resizable) return {};
    GdkGeometry geometry{};
    if (size) {
      geometry.min_width = static_cast<int>(size->width);
      geometry.min_height = static_cast<int>(size->height);
    }
    // Without a size the hint mask is empty, which lifts an earlier minimum.
    gtk_window_set_geometry_hints(gtk_window(), nullptr, &geometry, size ? GDK_HINT_MIN_SIZE : GdkWindowHints{});
    return {};
  });
}

Status GtkShellWindow::set_position(PhysicalPosition position) {
  return on_main([this, position]() -> Status {
    const int scale = gtk_widget_get_scale_factor(window_);
    // Whole-number division rounds toward zero: 101 at scale 2 becomes 50, which is 100 on screen.
    gtk_window_move(gtk_window(), position.x / scale, position.y / scale);
    return {};
  });
}

Result<double> GtkShellWindow::scale_factor() {
  return on_main([this]() -> Result<double> { return static_cast<double>(gtk_widget_get_scale_factor(window_)); });
}

Result<std::optional<Monitor>> GtkShellWindow::current_monitor() {
  return on_main([this]() -> Result<std::optional<Monitor>> {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(gtk_widget_get_display(window_), gdk) : nullptr;
    // Finding no monitor is a success with an empty value; an error means that the window is gone.
    if (!monitor) return std::optional<Monitor>();
    return std::optional<Monitor>(describe_monitor(monitor));
  });
}

Status GtkShellWindow::set_skip_taskbar(bool skip) {
  return on_main([this, skip]() -> Status {
    gtk_window_set_skip_taskbar_hint(gtk_window(), skip);
    gtk_window_set_skip_pager_hint(gtk_window(), skip);
    return {};
  });
}

Status GtkShellWindow::set_always_on_top(bool on) {
  return on_main([this, on]() -> Status {
    gtk_window_set_keep_above(gtk_window(), on);
    return {};
  });
}

Status GtkShellWindow::set_ignore_cursor_events(bool ignore) {
  return on_main([this, ignore]() -> Status {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk) return std::unexpected(std::string("the window has no desktop window yet"));
    if (ignore) {
      // An empty input region leaves no part of the window that takes the pointer, so clicks reach
      // what lies beneath. Passing null below gives the whole window its input back.
      CairoRegionPtr empty(cairo_region_create());
      gdk_window_input_shape_combine_region(gdk, empty.get(), 0, 0);
    } else {
      gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    }
    return {};
  });
}

void GtkShellWindow::install_bridge(bool composited) {
  const std::string bridge = bridge_script(config_.label, composited);
  auto script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  // The old bridge must go first: its properties cannot be redefined, so two copies in one page
  // would make the second throw. This removes every user script of the window, so another one
  // would have to be added again here.
  webkit_user_content_manager_remove_all_scripts(content_.get());
  webkit_user_content_manager_add_script(content_.get(), script);
  webkit_user_script_unref(script);
}

void GtkShellWindow::composited_changed(bool composited) {
  if (destroyed_ || !content_) return;
  install_bridge(composited);  // for the next page load
  // The loaded page keeps the constant it started with and learns of the change only through this
  // event.
  deliver(std::string(kCompositedEvent), Json(composited));
}

// GTK keeps the value and hands it to the desktop when the window is realised, as the
// window's opacity property that a compositing manager reads.
Status GtkShellWindow::set_opacity(double opacity) {
  // The value is checked on the caller's thread, so an invalid opacity is reported even when the
  // window is gone.
  if (auto valid = check_opacity(opacity); !valid) return valid;
  return on_main([this, opacity]() -> Status {
    gtk_widget_set_opacity(window_, opacity);
    return {};
  });
}

Result<double> GtkShellWindow::opacity() {
  return on_main([this]() -> Result<double> { return gtk_widget_get_opacity(window_); });
}

Status GtkShellWindow::close() {
  return on_main([this]() -> Status {
    // A listener may keep the window open, and the result is still a success; it says only that
    // the request was made.
    request_close();
    return {};
  });
}

Status GtkShellWindow::destroy() {
  return on_main([this]() -> Status {
    // Held to the end of the function, since forgetting the window may drop the last other
    // reference. No CloseRequested is sent on this path, so listeners cannot keep the window.
    auto self = backend_.gtk_window(config_.label);
    tear_down();
    backend_.forget_window(config_.label);
    backend_.window_event(WindowEvent{WindowEventKind::Destroyed, config_.label, 1.0, nullptr});
    return {};
  });
}

std::uint64_t GtkShellWindow::native_handle() {
  auto handle = on_main([this]() -> Result<std::uint64_t> {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return std::uint64_t{0};
    return static_cast<std::uint64_t>(gdk_x11_window_get_xid(gdk));
  });
  // Zero stands for no handle, whether the window is gone, has no desktop window or is not an X11
  // one; callers cannot tell these apart.
  return handle.value_or(0);
}

}  // namespace shell::gtk
