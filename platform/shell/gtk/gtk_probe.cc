/*
 * Lets a thread outside the event loop look into a running GTK application and act on it. Each
 * call finds the GTK backend, runs a closure on the loop through the backend's queue, looks up the
 * window or tray by name there, and returns a value or an error text. WebKit operations that
 * finish later go through async_on_view, which waits on a future with a time limit; plain reads
 * and the tray action use the queue's call instead.
 */
#include "platform/shell/gtk/gtk_probe.h"

#include <future>

#include "platform/shell/gtk/backend.h"
#include "platform/shell/gtk/tray.h"
#include "platform/sys/json_read.h"

namespace shell::gtk::probe {
namespace {

// The pointer form of the cast yields null for any other backend, which the callers turn into an
// error.
GtkBackend* backend_of(const App& app) { return dynamic_cast<GtkBackend*>(&app.backend()); }

// Starts `start(view, promise)` on the loop and waits for the promise it settles.
template <typename T, typename Start>
Result<T> async_on_view(const App& app, const std::string& label, std::chrono::milliseconds timeout, Start start) {
  GtkBackend* backend = backend_of(app);
  if (!backend) return std::unexpected(std::string("not a GTK application"));
  // Shared, because the waiter can time out and return while the posted closure or a WebKit
  // callback still holds a copy. A late result is then stored where nobody reads it, not in a dead
  // stack frame.
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  bool posted = backend->queue()->post([backend, label, promise, start] {
    auto window = backend->gtk_window(label);
    if (!window || !window->view()) return promise->set_value(std::unexpected("no window " + label));
    start(window->view(), promise);
  });
  if (!posted) return std::unexpected(std::string("the event loop has ended"));
  // Running out of time only ends the wait: nothing is cancelled, so the script or snapshot may
  // still finish afterwards.
  if (future.wait_for(timeout) != std::future_status::ready) return std::unexpected(std::string("timed out"));
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string("the event loop has ended"));
  }
}

template <typename T>
using Promise = std::shared_ptr<std::promise<Result<T>>>;

}  // namespace

Result<Json> run_script(const App& app, const std::string& label, const std::string& body,
                        std::chrono::milliseconds timeout) {
  return async_on_view<Json>(app, label, timeout, [body](WebKitWebView* view, Promise<Json> promise) {
    // The four nulls mean no arguments, the page's default script world, no source address and no
    // cancellation. The body has to `return` a value for the caller to see one.
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // Takes back the heap copy made for this call, so every return below frees it. The
          // lambda captures nothing because it must convert to a C function pointer.
          std::unique_ptr<Promise<Json>> owned(static_cast<Promise<Json>*>(data));
          GError* raw = nullptr;
          // The finish call hands over a reference, hence adopt; retain would add a second one and
          // leak the value.
          auto value =
              adopt(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw));
          GErrorPtr error(raw);
          if (!value) return (*owned)->set_value(std::unexpected(std::string(error ? error->message : "failed")));
          // Undefined has no JSON form, so a script that returns nothing succeeds with null.
          if (jsc_value_is_undefined(value.get())) return (*owned)->set_value(Json(nullptr));
          GCharPtr text(jsc_value_to_json(value.get(), 0));
          auto parsed = text ? sys::parse_json(text.get()) : std::optional<Json>(Json(nullptr));
          if (!parsed) return (*owned)->set_value(std::unexpected(std::string("result is no JSON")));
          (*owned)->set_value(*parsed);
        },
        new Promise<Json>(promise));
  });
}

Status snapshot(const App& app, const std::string& label, const std::string& png_path,
                std::chrono::milliseconds timeout) {
  // The bool only marks success; failures travel as the error text, and the end of the function
  // reduces both to a Status.
  auto done = async_on_view<bool>(app, label, timeout, [png_path](WebKitWebView* view, Promise<bool> promise) {
    struct Pending {
      Promise<bool> promise;
      std::string path;
    };
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          GError* raw = nullptr;
          CairoSurfacePtr surface(webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &raw));
          GErrorPtr error(raw);
          if (!surface) return pending->promise->set_value(std::unexpected(std::string(error ? error->message : "failed")));
          // The file is written before the promise is settled, so a caller that sees success finds
          // the PNG complete.
          if (cairo_surface_write_to_png(surface.get(), pending->path.c_str()) != CAIRO_STATUS_SUCCESS) {
            return pending->promise->set_value(std::unexpected("cannot write " + pending->path));
          }
          pending->promise->set_value(true);
        },
        new Pending{promise, png_path});
  });
  if (!done) return std::unexpected(done.error());
  return {};
}

Result<std::string> page_uri(const App& app, const std::string& label) {
  GtkBackend* backend = backend_of(app);
  if (!backend) return std::unexpected(std::string("not a GTK application"));
  return backend->queue()->call([backend, label]() -> Result<std::string> {
    auto window = backend->gtk_window(label);
    if (!window || !window->view()) return std::unexpected("no window " + label);
    // The string belongs to the view, so it is copied while still on the loop's thread. A view
    // that has loaded nothing has a null address, returned as an empty string.
    const char* uri = webkit_web_view_get_uri(window->view());
    return std::string(uri ? uri : "");
  });
}

Result<bool> page_loaded(const App& app, const std::string& label) {
  GtkBackend* backend = backend_of(app);
  if (!backend) return std::unexpected(std::string("not a GTK application"));
  return backend->queue()->call([backend, label]() -> Result<bool> {
    auto window = backend->gtk_window(label);
    if (!window) return std::unexpected("no window " + label);
    return window->page_loaded();
  });
}

Status activate_menu_item(const App& app, const std::string& tray_id, const std::string& item_id) {
  GtkBackend* backend = backend_of(app);
  if (!backend) return std::unexpected(std::string("not a GTK application"));
  return backend->queue()->call([backend, tray_id, item_id]() -> Status {
    auto tray = backend->gtk_tray(tray_id);
    if (!tray) return std::unexpected("no tray " + tray_id);
    return tray->activate(item_id);
  });
}

}  // namespace shell::gtk::probe
