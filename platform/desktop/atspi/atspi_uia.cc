#include "platform/desktop/atspi/atspi_uia.h"

#include <atspi/atspi.h>
#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>

#include "platform/text/unicode.h"

namespace desktop::atspi {
namespace {

// How long the start-up checks wait for the session bus and the accessibility bus.
constexpr int kStartupTimeoutMs = 2000;
// Bounds of the walks this backend makes on its own.
constexpr int kMaxFindAll = 10000;
constexpr int kMaxRuns = 64;
constexpr int kMaxLines = 1000;
constexpr int kMaxApplications = 500;
// How long one read of an element's states answers further questions about them.
constexpr auto kStatesReuse = std::chrono::milliseconds(20);

// ---- the library's thread ----------------------------------------------------------------------

// The library is single-threaded, and every connection it opens (the accessibility bus, and the
// one to each application it reaches) is hooked into the default main context: whichever thread
// dispatches that context runs the library's handlers and its connections' watches. So the
// library belongs to the owner of the default main context, and every entry into it happens
// while owning that context: taken for the call where nobody holds it, or on the owner's thread.

// How long a call posted to the owner may wait for it to start, beyond the call's own time-out
// (the owner may be busy drawing, or finishing another call).
constexpr auto kStartMargin = std::chrono::milliseconds(500);
// How often a waiting caller checks whether the owner let go of the context (its loop ended).
constexpr auto kOwnerCheck = std::chrono::milliseconds(50);

// The bound of every call, as the automation set it; the owner hands it to the library.
std::atomic<int> call_timeout_ms{800};
int library_timeout_ms = -1;  // what the library was last told; the owner's

// Before each entry: the library takes the time-out as a setting of its own.
void apply_timeout() {
  const int wanted = call_timeout_ms.load();
  if (wanted == library_timeout_ms) return;
  atspi_set_timeout(wanted, -1);  // -1: applications that just started get the same bound
  library_timeout_ms = wanted;
}

// A call posted to the owner's thread. It runs only while its caller waits: one that did not
// start in time is abandoned and never runs.
struct PostedCall {
  std::mutex mutex;
  std::condition_variable changed;
  enum class State { Waiting, Running, Done, Abandoned } state = State::Waiting;
  const std::function<void()>* work = nullptr;
  std::exception_ptr failure;
};

// Work handed to the owner's thread, oldest first: each idle source posted runs the oldest. The
// work is handed over here, under our lock, rather than in the sources' data.
struct Posted {
  std::mutex mutex;
  std::deque<std::function<void()>> work;
};
Posted& posted() {
  static auto* const queue = new Posted;  // never destroyed: the owner may run it until the end
  return *queue;
}

gboolean run_oldest_posted(gpointer) {
  std::function<void()> work;
  {
    std::lock_guard lock(posted().mutex);
    if (posted().work.empty()) return G_SOURCE_REMOVE;
    work = std::move(posted().work.front());
    posted().work.pop_front();
  }
  work();
  return G_SOURCE_REMOVE;
}

void post_to_owner(std::function<void()> work) {
  {
    std::lock_guard lock(posted().mutex);
    posted().work.push_back(std::move(work));
  }
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_oldest_posted, nullptr, nullptr);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

// Runs a posted call on the owner's thread unless its caller gave up on it.
void run_posted(PostedCall& call) {
  {
    std::lock_guard lock(call.mutex);
    if (call.state != PostedCall::State::Waiting) return;
    call.state = PostedCall::State::Running;
  }
  std::exception_ptr failure;
  try {
    apply_timeout();
    (*call.work)();
  } catch (...) {
    failure = std::current_exception();
  }
  {
    std::lock_guard lock(call.mutex);
    call.failure = failure;
    call.state = PostedCall::State::Done;
  }
  call.changed.notify_all();
}

// Runs `work` owning the default main context: on the calling thread when it owns the context
// or can take it, else on the owner's thread while the caller waits. False when the owner did
// not start it within `start_bound`: it is then abandoned and never runs.
bool run_in_library(const std::function<void()>& work, std::chrono::milliseconds start_bound) {
  GMainContext* context = g_main_context_default();
  auto run_here = [&](bool acquired) {
    struct Release {
      GMainContext* context;
      bool acquired;
      ~Release() {
        if (acquired) g_main_context_release(context);
      }
    } release{context, acquired};
    apply_timeout();
    work();
  };
  if (g_main_context_is_owner(context)) {
    run_here(false);
    return true;
  }
  if (g_main_context_acquire(context)) {
    run_here(true);
    return true;
  }
  auto call = std::make_shared<PostedCall>();
  std::unique_lock lock(call->mutex);
  call->work = &work;
  post_to_owner([call] { run_posted(*call); });

  const auto deadline = std::chrono::steady_clock::now() + start_bound;
  while (call->state == PostedCall::State::Waiting) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      call->state = PostedCall::State::Abandoned;
      return false;
    }
    if (call->changed.wait_until(lock, std::min(deadline, now + kOwnerCheck)) == std::cv_status::no_timeout) continue;
    // The owner may have stopped iterating and let go (its loop ended): the call runs here then.
    if (call->state == PostedCall::State::Waiting && g_main_context_acquire(context)) {
      call->state = PostedCall::State::Abandoned;
      lock.unlock();
      run_here(true);
      return true;
    }
  }
  call->changed.wait(lock, [&] { return call->state == PostedCall::State::Done; });
  if (call->failure) std::rethrow_exception(call->failure);
  return true;
}

std::chrono::milliseconds start_bound() { return std::chrono::milliseconds(call_timeout_ms.load()) + kStartMargin; }

// One port call, whole, in the library; TimedOut when it could not start in time.
template <typename Work>
auto in_library(Work&& work) -> decltype(work()) {
  std::optional<decltype(work())> result;
  const std::function<void()> run = [&] { result.emplace(work()); };
  if (!run_in_library(run, start_bound())) return std::unexpected(UiaError::TimedOut);
  return std::move(*result);
}

// Drops references to library objects; on the owner's thread, later, when the caller cannot
// own the context now (nobody waits for it, so it is never abandoned).
void unref_in_library(std::vector<gpointer> objects) {
  if (objects.empty()) return;
  GMainContext* context = g_main_context_default();
  auto unref_all = [](const std::vector<gpointer>& held) {
    for (gpointer object : held) g_object_unref(object);
  };
  if (g_main_context_is_owner(context)) {
    unref_all(objects);
  } else if (g_main_context_acquire(context)) {
    unref_all(objects);
    g_main_context_release(context);
  } else {
    post_to_owner([objects = std::move(objects), unref_all] { unref_all(objects); });
  }
}

// ---- library values -------------------------------------------------------------------------

struct ErrorSlot {
  GError* error = nullptr;
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  ~ErrorSlot() { g_clear_error(&error); }
  GError** out() {
    g_clear_error(&error);
    return &error;
  }
  explicit operator bool() const { return error != nullptr; }
};

// The library reports every failed call with one error code and the bus's message.
UiaError classify(const GError* error) {
  if (error == nullptr || error->message == nullptr) return UiaError::Failed;
  const std::string_view message = error->message;
  for (std::string_view timed_out :
       {"NoReply", "did not receive a reply", "Did not receive a reply", "timed out", "Timeout", "timeout"}) {
    if (message.find(timed_out) != std::string_view::npos) return UiaError::TimedOut;
  }
  for (std::string_view gone :
       {"UnknownObject", "Unknown object", "ServiceUnknown", "not provided by any", "Disconnected", "does not exist",
        "doesn't exist", "defunct", "NameHasNoOwner", "UnknownMethod", "Unknown method"}) {
    if (message.find(gone) != std::string_view::npos) return UiaError::ElementNotAvailable;
  }
  return UiaError::Failed;
}

template <typename T>
std::unexpected<UiaError> failed(const ErrorSlot& slot) {
  return std::unexpected(classify(slot.error));
}

struct Unref {
  void operator()(AtspiAccessible* object) const { unref_in_library({object}); }
};
using Acc = std::shared_ptr<AtspiAccessible>;

// Takes over a reference the library handed out.
Acc adopt(AtspiAccessible* object) { return object == nullptr ? Acc{} : Acc(object, Unref{}); }

std::u16string utf16(const std::string& text) { return text::to_utf16(text); }

std::string take_string(gchar* owned) {
  if (owned == nullptr) return {};
  std::string out(owned);
  g_free(owned);
  return out;
}

struct Identity {
  std::string bus;
  std::string path;
  friend bool operator==(const Identity&, const Identity&) = default;
};

Identity identity_of(AtspiAccessible* object) {
  const AtspiObject* base = ATSPI_OBJECT(object);
  Identity id;
  if (base->app != nullptr && base->app->bus_name != nullptr) id.bus = base->app->bus_name;
  if (base->path != nullptr) id.path = base->path;
  return id;
}

std::int32_t hash32(std::string_view text) {
  std::uint32_t h = 2166136261u;
  for (char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return static_cast<std::int32_t>(h);
}

bool is_password_role(AtspiRole role) { return role == ATSPI_ROLE_PASSWORD_TEXT; }

int control_type_of(AtspiRole role) {
  namespace ct = control_type;
  switch (role) {
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_SPIN_BUTTON:
      return ct::Edit;
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_EMAIL:
    case ATSPI_ROLE_TERMINAL:
      return ct::Document;
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_HEADING:
    case ATSPI_ROLE_CAPTION:
      return ct::Text;
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
      return ct::List;
    case ATSPI_ROLE_LIST_ITEM:
      return ct::ListItem;
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
      return ct::Button;
    case ATSPI_ROLE_COMBO_BOX:
      return ct::ComboBox;
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
      return ct::Window;
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_SCROLL_PANE:
    case ATSPI_ROLE_VIEWPORT:
    case ATSPI_ROLE_SPLIT_PANE:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_FORM:
    case ATSPI_ROLE_LAYERED_PANE:
    case ATSPI_ROLE_ROOT_PANE:
    case ATSPI_ROLE_INTERNAL_FRAME:
      return ct::Pane;
    default:
      return ct::Group;
  }
}

bool is_window_role(AtspiRole role) {
  return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG;
}

// ---- calls ----------------------------------------------------------------------------------

UiaError classify_bus_error(const char* name) {
  if (name == nullptr) return UiaError::Failed;
  const std::string_view error = name;
  if (error.ends_with(".NoReply") || error.ends_with(".Timeout") || error.ends_with(".TimedOut"))
    return UiaError::TimedOut;
  for (std::string_view gone : {".UnknownObject", ".ServiceUnknown", ".NameHasNoOwner", ".UnknownMethod",
                                ".Disconnected", ".UnknownInterface"}) {
    if (error.ends_with(gone)) return UiaError::ElementNotAvailable;
  }
  return UiaError::Failed;
}

// The library's results with a step after them (what std::expected's monadic calls do in later
// standard libraries).
template <typename T, typename F>
auto then(const UiaResult<T>& result, F&& step) -> decltype(step(*result)) {
  if (!result) return std::unexpected(result.error());
  return step(*result);
}
template <typename T, typename F>
auto map(const UiaResult<T>& result, F&& step) -> UiaResult<std::decay_t<decltype(step(*result))>> {
  if (!result) return std::unexpected(result.error());
  return step(*result);
}

struct MessageUnref {
  void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

struct PendingUnref {
  void operator()(DBusPendingCall* pending) const { dbus_pending_call_unref(pending); }
};
using Pending = std::unique_ptr<DBusPendingCall, PendingUnref>;

// A call sent on the object's own connection, its answer awaited later: many calls travel at
// once. Also for the reads whose library functions swallow a failure (a name that did not come is
// "" there). `arguments` appends the call's arguments.
UiaResult<Pending> send_call(AtspiAccessible* object, const char* interface, const char* method,
                             const std::function<bool(DBusMessage*)>& arguments = {}) {
  const AtspiObject* base = ATSPI_OBJECT(object);
  if (base->app == nullptr || base->app->bus == nullptr || base->app->bus_name == nullptr || base->path == nullptr)
    return std::unexpected(UiaError::ElementNotAvailable);
  Message call(dbus_message_new_method_call(base->app->bus_name, base->path, interface, method));
  if (!call) return std::unexpected(UiaError::Failed);
  if (arguments && !arguments(call.get())) return std::unexpected(UiaError::Failed);
  DBusPendingCall* pending = nullptr;
  if (!dbus_connection_send_with_reply(base->app->bus, call.get(), &pending, call_timeout_ms.load()))
    return std::unexpected(UiaError::Failed);
  // No pending call: the connection is closed, the application gone.
  if (pending == nullptr) return std::unexpected(UiaError::ElementNotAvailable);
  return Pending(pending);
}

// The answer to a call sent; a call that was not answered in time is TimedOut.
UiaResult<Message> await_reply(const UiaResult<Pending>& pending) {
  if (!pending) return std::unexpected(pending.error());
  dbus_pending_call_block(pending->get());
  Message reply(dbus_pending_call_steal_reply(pending->get()));
  if (!reply) return std::unexpected(UiaError::Failed);
  if (dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_ERROR)
    return std::unexpected(classify_bus_error(dbus_message_get_error_name(reply.get())));
  return reply;
}

bool append_strings(DBusMessage* call, const char* first, const char* second) {
  return dbus_message_append_args(call, DBUS_TYPE_STRING, &first, DBUS_TYPE_STRING, &second, DBUS_TYPE_INVALID);
}

UiaResult<Message> bus_call(AtspiAccessible* object, const char* interface, const char* method,
                            const std::function<bool(DBusMessage*)>& arguments = {}) {
  return await_reply(send_call(object, interface, method, arguments));
}

// A property of the object's accessible interface, of the D-Bus type `type` (a string or an
// integer).
template <typename T>
UiaResult<T> accessible_property(AtspiAccessible* object, const char* property, int type) {
  auto reply = bus_call(object, "org.freedesktop.DBus.Properties", "Get",
                        [&](DBusMessage* call) { return append_strings(call, "org.a11y.atspi.Accessible", property); });
  if (!reply) return std::unexpected(reply.error());
  DBusMessageIter iter;
  DBusMessageIter variant;
  if (!dbus_message_iter_init(reply->get(), &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_VARIANT)
    return std::unexpected(UiaError::Failed);
  dbus_message_iter_recurse(&iter, &variant);
  if (dbus_message_iter_get_arg_type(&variant) != type) return std::unexpected(UiaError::Failed);
  if constexpr (std::is_same_v<T, std::string>) {
    const char* value = nullptr;
    dbus_message_iter_get_basic(&variant, &value);
    return std::string(value != nullptr ? value : "");
  } else {
    dbus_int32_t value = 0;
    dbus_message_iter_get_basic(&variant, &value);
    return static_cast<T>(value);
  }
}

UiaResult<std::string> string_property(AtspiAccessible* object, const char* property) {
  return accessible_property<std::string>(object, property, DBUS_TYPE_STRING);
}

UiaResult<AtspiRole> parse_role(const Message& reply) {
  dbus_uint32_t role = 0;
  if (!dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_UINT32, &role, DBUS_TYPE_INVALID))
    return std::unexpected(UiaError::Failed);
  return static_cast<AtspiRole>(role);
}

UiaResult<AtspiRole> role_of(AtspiAccessible* object) {
  return then(bus_call(object, "org.a11y.atspi.Accessible", "GetRole"), parse_role);
}

UiaResult<std::uint64_t> parse_states(const Message& reply) {
  DBusMessageIter iter;
  DBusMessageIter array;
  if (!dbus_message_iter_init(reply.get(), &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY)
    return std::unexpected(UiaError::Failed);
  dbus_message_iter_recurse(&iter, &array);
  std::uint64_t bits = 0;
  for (int word = 0; word < 2 && dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_UINT32; ++word) {
    dbus_uint32_t value = 0;
    dbus_message_iter_get_basic(&array, &value);
    bits |= std::uint64_t{value} << (32 * word);
    dbus_message_iter_next(&array);
  }
  if (bits & (std::uint64_t{1} << ATSPI_STATE_DEFUNCT)) return std::unexpected(UiaError::ElementNotAvailable);
  return bits;
}

// The states, read fresh (the library's own state call reports no failure).
UiaResult<std::uint64_t> states_of(AtspiAccessible* object) {
  return then(bus_call(object, "org.a11y.atspi.Accessible", "GetState"), parse_states);
}

bool has(std::uint64_t states, AtspiStateType state) { return (states & (std::uint64_t{1} << state)) != 0; }

// Read on the bus: the library's count of a hung application's children is a quiet 0.
UiaResult<int> child_count(AtspiAccessible* object) {
  auto count = accessible_property<int>(object, "ChildCount", DBUS_TYPE_INT32);
  if (!count) return count;
  return std::max(*count, 0);
}

UiaResult<Acc> child_at(AtspiAccessible* object, int index) {
  ErrorSlot e;
  Acc child = adopt(atspi_accessible_get_child_at_index(object, index, e.out()));
  if (e) return failed<Acc>(e);
  return child;
}

UiaResult<Rect> extents_of(AtspiAccessible* object) {
  AtspiComponent* component = atspi_accessible_get_component_iface(object);
  if (component == nullptr) return std::unexpected(UiaError::NotSupported);
  ErrorSlot e;
  AtspiRect* r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, e.out());
  g_object_unref(component);
  if (e || r == nullptr) {
    if (r != nullptr) g_free(r);
    return failed<Rect>(e);
  }
  Rect rect{r->x, r->y, r->x + std::max(r->width, 0), r->y + std::max(r->height, 0)};
  g_free(r);
  return rect;
}

UiaResult<ProcessId> pid_of(AtspiAccessible* object) {
  ErrorSlot e;
  const guint pid = atspi_accessible_get_process_id(object, e.out());
  if (e) return failed<ProcessId>(e);
  return static_cast<ProcessId>(pid);
}

std::int64_t overlap(const Rect& a, const Rect& b) {
  const std::int64_t w = std::int64_t{std::min(a.right, b.right)} - std::max(a.left, b.left);
  const std::int64_t h = std::int64_t{std::min(a.bottom, b.bottom)} - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// ---- many elements at once ---------------------------------------------------------------------

// How long what one bulk read learnt of an element answers for it: a walk reads each group of
// siblings at once and visits them right after; a later question asks the application again.
constexpr auto kFactsReuse = std::chrono::milliseconds(200);

enum Interface : unsigned { kText = 1, kEditableText = 2, kComponent = 4, kDocument = 8 };

// What one bulk read learnt of an element; each part may have failed on its own.
struct Facts {
  Identity identity;
  UiaResult<AtspiRole> role = std::unexpected(UiaError::Failed);
  UiaResult<std::uint64_t> states = std::unexpected(UiaError::Failed);
  UiaResult<std::string> name = std::unexpected(UiaError::Failed);
  UiaResult<std::string> description = std::unexpected(UiaError::Failed);
  UiaResult<unsigned> interfaces = std::unexpected(UiaError::Failed);
  UiaResult<Rect> extents = std::unexpected(UiaError::Failed);
};

// Name and description from all the accessible interface's properties at once.
UiaResult<std::pair<std::string, std::string>> parse_summary(const Message& reply) {
  DBusMessageIter iter;
  DBusMessageIter entries;
  if (!dbus_message_iter_init(reply.get(), &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY)
    return std::unexpected(UiaError::Failed);
  std::pair<std::string, std::string> summary;
  for (dbus_message_iter_recurse(&iter, &entries); dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY;
       dbus_message_iter_next(&entries)) {
    DBusMessageIter entry;
    DBusMessageIter variant;
    dbus_message_iter_recurse(&entries, &entry);
    if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) continue;
    const char* key = nullptr;
    dbus_message_iter_get_basic(&entry, &key);
    dbus_message_iter_next(&entry);
    if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT) continue;
    dbus_message_iter_recurse(&entry, &variant);
    if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_STRING) continue;
    const char* value = nullptr;
    dbus_message_iter_get_basic(&variant, &value);
    const std::string_view name = key != nullptr ? key : "";
    if (name == "Name") summary.first = value != nullptr ? value : "";
    else if (name == "Description") summary.second = value != nullptr ? value : "";
  }
  return summary;
}

UiaResult<unsigned> parse_interfaces(const Message& reply) {
  DBusMessageIter iter;
  DBusMessageIter names;
  if (!dbus_message_iter_init(reply.get(), &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY)
    return std::unexpected(UiaError::Failed);
  unsigned found = 0;
  for (dbus_message_iter_recurse(&iter, &names); dbus_message_iter_get_arg_type(&names) == DBUS_TYPE_STRING;
       dbus_message_iter_next(&names)) {
    const char* name = nullptr;
    dbus_message_iter_get_basic(&names, &name);
    const std::string_view interface = name != nullptr ? name : "";
    if (interface == "org.a11y.atspi.Text") found |= kText;
    else if (interface == "org.a11y.atspi.EditableText") found |= kEditableText;
    else if (interface == "org.a11y.atspi.Component") found |= kComponent;
    else if (interface == "org.a11y.atspi.Document") found |= kDocument;
  }
  return found;
}

UiaResult<Rect> parse_extents(const Message& reply) {
  DBusMessageIter iter;
  DBusMessageIter fields;
  if (!dbus_message_iter_init(reply.get(), &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_STRUCT)
    return std::unexpected(UiaError::Failed);
  dbus_int32_t v[4] = {};
  dbus_message_iter_recurse(&iter, &fields);
  for (auto& value : v) {
    if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_INT32) return std::unexpected(UiaError::Failed);
    dbus_message_iter_get_basic(&fields, &value);
    dbus_message_iter_next(&fields);
  }
  return Rect{v[0], v[1], v[0] + std::max(v[2], 0), v[1] + std::max(v[3], 0)};
}

// The facts of many elements: every question to every element is sent before any answer is
// awaited, so the whole read costs about one round trip, whatever the count. Each call is bounded
// by the time-out, and all of them run at once.
std::vector<Facts> read_facts(const std::vector<AtspiAccessible*>& objects) {
  constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
  struct Sent {
    UiaResult<Pending> summary, role, states, interfaces, extents;
  };
  std::vector<Sent> sent;
  sent.reserve(objects.size());
  for (AtspiAccessible* object : objects) {
    if (object == nullptr) {
      sent.push_back({});
      continue;
    }
    sent.push_back({
        send_call(object, "org.freedesktop.DBus.Properties", "GetAll",
                  [&](DBusMessage* call) {
                    return dbus_message_append_args(call, DBUS_TYPE_STRING, &kAccessible, DBUS_TYPE_INVALID);
                  }),
        send_call(object, kAccessible, "GetRole"),
        send_call(object, kAccessible, "GetState"),
        send_call(object, kAccessible, "GetInterfaces"),
        send_call(object, "org.a11y.atspi.Component", "GetExtents",
                  [](DBusMessage* call) {
                    const dbus_uint32_t screen = ATSPI_COORD_TYPE_SCREEN;
                    return dbus_message_append_args(call, DBUS_TYPE_UINT32, &screen, DBUS_TYPE_INVALID);
                  }),
    });
  }
  std::vector<Facts> facts(objects.size());
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (objects[i] == nullptr) continue;
    Facts& f = facts[i];
    f.identity = identity_of(objects[i]);
    auto summary = then(await_reply(sent[i].summary), parse_summary);
    f.name = map(summary, [](const auto& s) { return s.first; });
    f.description = map(summary, [](const auto& s) { return s.second; });
    f.role = then(await_reply(sent[i].role), parse_role);
    f.states = then(await_reply(sent[i].states), parse_states);
    f.interfaces = then(await_reply(sent[i].interfaces), parse_interfaces);
    f.extents = then(await_reply(sent[i].extents), parse_extents);
    // Without the component interface there is no rectangle to give.
    if (f.interfaces && !(*f.interfaces & kComponent)) f.extents = std::unexpected(UiaError::NotSupported);
  }
  return facts;
}

// The children of one element as one read found them, with the facts of each; a child that
// could not be had is null. The children are let go together.
struct Family {
  Acc parent;
  std::vector<AtspiAccessible*> children;
  std::vector<Facts> facts;
  std::chrono::steady_clock::time_point read_at;

  Family() = default;
  Family(const Family&) = delete;
  Family& operator=(const Family&) = delete;
  ~Family() {
    std::vector<gpointer> held;
    for (AtspiAccessible* child : children)
      if (child != nullptr) held.push_back(child);
    unref_in_library(std::move(held));
  }
};

// The children in one request where the toolkit offers a search, else one by one.
UiaResult<std::shared_ptr<Family>> read_children(const Acc& parent) {
  auto count = child_count(parent.get());
  if (!count) return std::unexpected(count.error());
  auto family = std::make_shared<Family>();
  family->parent = parent;
  family->read_at = std::chrono::steady_clock::now();
  const int wanted = std::min(*count, kMaxFindAll);
  if (wanted == 0) return family;
  if (AtspiCollection* collection = atspi_accessible_get_collection_iface(parent.get())) {
    GArray* none = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
    AtspiStateSet* any_states = atspi_state_set_new(none);
    g_array_free(none, TRUE);
    AtspiMatchRule* every = atspi_match_rule_new(any_states, ATSPI_Collection_MATCH_ALL, nullptr,
                                                 ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL,
                                                 nullptr, ATSPI_Collection_MATCH_ALL, FALSE);
    ErrorSlot e;
    // Not traversed: the direct children only, in their order.
    GArray* matches = atspi_collection_get_matches(collection, every, ATSPI_Collection_SORT_ORDER_CANONICAL, wanted,
                                                   FALSE, e.out());
    g_object_unref(every);
    g_object_unref(any_states);
    g_object_unref(collection);
    std::vector<AtspiAccessible*> found;
    for (guint i = 0; matches != nullptr && i < matches->len; ++i)
      found.push_back(g_array_index(matches, AtspiAccessible*, i));
    if (matches != nullptr) g_array_free(matches, TRUE);
    if (e && classify(e.error) == UiaError::TimedOut) {
      for (AtspiAccessible* child : found) g_object_unref(child);
      return std::unexpected(UiaError::TimedOut);
    }
    // A search that did not give every child (the tree changed meanwhile) is not used.
    if (!e && found.size() == static_cast<std::size_t>(wanted) &&
        std::find(found.begin(), found.end(), nullptr) == found.end()) {
      family->children = std::move(found);
    } else {
      for (AtspiAccessible* child : found)
        if (child != nullptr) g_object_unref(child);
    }
  }
  if (family->children.empty()) {
    family->children.assign(static_cast<std::size_t>(wanted), nullptr);
    for (int i = 0; i < wanted; ++i) {
      ErrorSlot e;
      AtspiAccessible* child = atspi_accessible_get_child_at_index(parent.get(), i, e.out());
      if (e && classify(e.error) == UiaError::TimedOut) {
        if (child != nullptr) g_object_unref(child);
        return std::unexpected(UiaError::TimedOut);
      }
      family->children[static_cast<std::size_t>(i)] = child;
    }
  }
  family->facts = read_facts(family->children);
  return family;
}

// ---- text -----------------------------------------------------------------------------------

// The text object shared by the ranges of one element.
struct TextSource {
  Acc object;
  bool password = false;
  std::uint64_t states = 0;  // as read when the pattern was made: read-only, focus
  Identity identity;
};

UiaResult<int> character_count(const TextSource& source) {
  ErrorSlot e;
  const int count = atspi_text_get_character_count(ATSPI_TEXT(source.object.get()), e.out());
  if (e) return failed<int>(e);
  return std::max(count, 0);
}

UiaResult<std::u16string> text_between(const TextSource& source, int start, int end) {
  if (source.password) return std::unexpected(UiaError::NotSupported);
  if (end <= start) return std::u16string{};
  ErrorSlot e;
  gchar* raw = atspi_text_get_text(ATSPI_TEXT(source.object.get()), start, end, e.out());
  if (e) {
    g_free(raw);
    return failed<std::u16string>(e);
  }
  return text::to_utf16(take_string(raw));
}

std::optional<Rect> character_rect(const TextSource& source, int offset) {
  ErrorSlot e;
  AtspiRect* r = atspi_text_get_character_extents(ATSPI_TEXT(source.object.get()), offset, ATSPI_COORD_TYPE_SCREEN,
                                                  e.out());
  if (e || r == nullptr) {
    g_free(r);
    return std::nullopt;
  }
  Rect rect{r->x, r->y, r->x + r->width, r->y + r->height};
  g_free(r);
  return rect;
}

// One attribute's value in an attribute run, parsed; nothing when the run does not carry it.
std::optional<AttributeValue> parse_attribute(TextAttribute attribute, GHashTable* run) {
  auto look = [run](std::initializer_list<const char*> keys) -> std::optional<std::string> {
    for (const char* key : keys) {
      if (auto* value = static_cast<const char*>(g_hash_table_lookup(run, key))) return std::string(value);
    }
    return std::nullopt;
  };
  switch (attribute) {
    case TextAttribute::FontSize: {
      auto raw = look({"size", "font-size"});
      if (!raw) return std::nullopt;
      char* end = nullptr;
      const double number = std::strtod(raw->c_str(), &end);
      if (end == raw->c_str() || !std::isfinite(number)) return std::nullopt;
      const std::string_view unit(end);
      return AttributeValue{unit.starts_with("px") ? number * 72.0 / 96.0 : number};  // points
    }
    case TextAttribute::FontName: {
      auto raw = look({"family-name", "font-family"});
      if (!raw) return std::nullopt;
      return AttributeValue{text::to_utf16(*raw)};
    }
    case TextAttribute::FontWeight: {
      auto raw = look({"weight", "font-weight"});
      if (!raw) return std::nullopt;
      if (*raw == "bold") return AttributeValue{std::int32_t{700}};
      if (*raw == "normal") return AttributeValue{std::int32_t{400}};
      char* end = nullptr;
      const long number = std::strtol(raw->c_str(), &end, 10);
      if (end == raw->c_str()) return std::nullopt;
      return AttributeValue{static_cast<std::int32_t>(number)};
    }
    case TextAttribute::IsItalic: {
      auto raw = look({"style", "font-style"});
      if (!raw) return std::nullopt;
      return AttributeValue{*raw == "italic" || *raw == "oblique"};
    }
    case TextAttribute::IsReadOnly:
      break;
  }
  return std::nullopt;
}

class BusRange final : public TextRange {
 public:
  BusRange(std::shared_ptr<TextSource> source, int start, int end)
      : source_(std::move(source)), start_(start), end_(std::max(start, end)) {}

  UiaResult<TextRangePtr> clone() override { return std::make_shared<BusRange>(source_, start_, end_); }

  UiaResult<std::u16string> text(int max_length) override {
    return in_library([&]() -> UiaResult<std::u16string> {
      // A character is at least one UTF-16 unit: no more characters than units are fetched.
      const int end = max_length < 0 ? end_ : std::min(end_, start_ + max_length);
      auto units = text_between(*source_, start_, end);
      if (!units) return units;
      if (max_length >= 0 && units->size() > static_cast<std::size_t>(max_length))
        units->resize(static_cast<std::size_t>(max_length));
      return units;
    });
  }

  UiaResult<void> move_endpoint_by_range(Endpoint endpoint, TextRange& target, Endpoint target_endpoint) override {
    auto* other = dynamic_cast<BusRange*>(&target);
    if (other == nullptr || other->source_->identity != source_->identity) return std::unexpected(UiaError::Failed);
    const int at = target_endpoint == Endpoint::Start ? other->start_ : other->end_;
    if (endpoint == Endpoint::Start) {
      start_ = at;
      end_ = std::max(end_, at);
    } else {
      end_ = at;
      start_ = std::min(start_, at);
    }
    return {};
  }

  UiaResult<AttributeValue> attribute(TextAttribute attribute) override {
    if (attribute == TextAttribute::IsReadOnly) return AttributeValue{!has(source_->states, ATSPI_STATE_EDITABLE)};
    return in_library([&]() -> UiaResult<AttributeValue> {
      std::optional<AttributeValue> seen;
      bool missing = false;
      int offset = start_;
      for (int run = 0; run < kMaxRuns; ++run) {
        int run_start = 0;
        int run_end = 0;
        GHashTable* attributes = nullptr;
        {
          ErrorSlot e;
          attributes = atspi_text_get_attribute_run(ATSPI_TEXT(source_->object.get()), offset, TRUE, &run_start,
                                                    &run_end, e.out());
          if (e) {
            if (attributes != nullptr) g_hash_table_unref(attributes);
            return failed<AttributeValue>(e);
          }
        }
        std::optional<AttributeValue> value;
        if (attributes != nullptr) {
          value = parse_attribute(attribute, attributes);
          g_hash_table_unref(attributes);
        }
        if (!value) missing = true;
        else if (seen && *seen != *value) return AttributeValue{MixedAttribute{}};
        else seen = value;
        if (missing && seen) return AttributeValue{MixedAttribute{}};
        if (run_end <= offset || run_end >= end_) break;
        offset = run_end;
        if (run + 1 == kMaxRuns) return AttributeValue{MixedAttribute{}};
      }
      if (!seen) return AttributeValue{AttributeNotSupported{}};
      return *seen;
    });
  }

  UiaResult<std::vector<double>> bounding_rectangles() override {
    return in_library([&]() -> UiaResult<std::vector<double>> {
      std::vector<double> out;
      if (start_ == end_) {
        // A caret: a line of no width at the caret's character, or after the character before it.
        std::optional<Rect> at = character_rect(*source_, start_);
        if (at && at->bottom > at->top) {
          out = {double(at->left), double(at->top), 0.0, double(at->bottom - at->top)};
        } else if (start_ > 0) {
          if (auto before = character_rect(*source_, start_ - 1); before && before->bottom > before->top)
            out = {double(before->right), double(before->top), 0.0, double(before->bottom - before->top)};
        }
        return out;
      }
      int offset = start_;
      for (int line = 0; line < kMaxLines && offset < end_; ++line) {
        ErrorSlot e;
        AtspiTextRange* found = atspi_text_get_string_at_offset(ATSPI_TEXT(source_->object.get()), offset,
                                                                ATSPI_TEXT_GRANULARITY_LINE, e.out());
        if (e || found == nullptr) {
          if (found != nullptr) {
            g_free(found->content);
            g_free(found);
          }
          return failed<std::vector<double>>(e);
        }
        const int line_end = found->end_offset;
        g_free(found->content);
        g_free(found);
        const int piece_end = line_end > offset ? std::min(end_, line_end) : end_;
        AtspiRect* r = atspi_text_get_range_extents(ATSPI_TEXT(source_->object.get()), offset, piece_end,
                                                    ATSPI_COORD_TYPE_SCREEN, e.out());
        if (e || r == nullptr) {
          g_free(r);
          return failed<std::vector<double>>(e);
        }
        if (r->width > 0 && r->height > 0)
          out.insert(out.end(), {double(r->x), double(r->y), double(r->width), double(r->height)});
        g_free(r);
        offset = piece_end;
      }
      return out;
    });
  }

  const std::shared_ptr<TextSource>& source() const { return source_; }

 private:
  std::shared_ptr<TextSource> source_;
  int start_;
  int end_;
};

class AtspiTextPattern final : public TextPattern, public TextPattern2 {
 public:
  explicit AtspiTextPattern(std::shared_ptr<TextSource> source) : source_(std::move(source)) {}

  UiaResult<TextRangePtr> document_range() override {
    return in_library([&]() -> UiaResult<TextRangePtr> {
      auto count = character_count(*source_);
      if (!count) return std::unexpected(count.error());
      return std::make_shared<BusRange>(source_, 0, *count);
    });
  }

  UiaResult<std::vector<TextRangePtr>> selection() override {
    return in_library([&]() -> UiaResult<std::vector<TextRangePtr>> {
      std::vector<TextRangePtr> ranges;
      AtspiText* text = ATSPI_TEXT(source_->object.get());
      ErrorSlot e;
      const int count = atspi_text_get_n_selections(text, e.out());
      if (e) return failed<std::vector<TextRangePtr>>(e);
      for (int i = 0; i < count; ++i) {
        AtspiRange* range = atspi_text_get_selection(text, i, e.out());
        if (e || range == nullptr) {
          g_free(range);
          return failed<std::vector<TextRangePtr>>(e);
        }
        ranges.push_back(std::make_shared<BusRange>(source_, range->start_offset, range->end_offset));
        g_free(range);
      }
      if (ranges.empty()) {
        auto caret = caret_offset();
        if (!caret) return std::unexpected(caret.error());
        ranges.push_back(std::make_shared<BusRange>(source_, *caret, *caret));
      }
      return ranges;
    });
  }

  UiaResult<CaretRange> caret_range() override {
    return in_library([&]() -> UiaResult<CaretRange> {
      auto caret = caret_offset();
      if (!caret) return std::unexpected(caret.error());
      auto states = states_of(source_->object.get());
      if (!states) return std::unexpected(states.error());
      return CaretRange{has(*states, ATSPI_STATE_FOCUSED), std::make_shared<BusRange>(source_, *caret, *caret)};
    });
  }

 private:
  UiaResult<int> caret_offset() {
    ErrorSlot e;
    const int caret = atspi_text_get_caret_offset(ATSPI_TEXT(source_->object.get()), e.out());
    if (e) return failed<int>(e);
    return std::max(caret, 0);
  }

  std::shared_ptr<TextSource> source_;
};

class AtspiValuePattern final : public ValuePattern {
 public:
  explicit AtspiValuePattern(std::shared_ptr<TextSource> source) : source_(std::move(source)) {}
  UiaResult<std::u16string> value() override {
    return in_library([&]() -> UiaResult<std::u16string> {
      auto count = character_count(*source_);
      if (!count) return std::unexpected(count.error());
      return text_between(*source_, 0, *count);
    });
  }
  UiaResult<bool> is_read_only() override {
    return in_library([&]() -> UiaResult<bool> {
      auto states = states_of(source_->object.get());
      if (!states) return std::unexpected(states.error());
      return !has(*states, ATSPI_STATE_EDITABLE);
    });
  }

 private:
  std::shared_ptr<TextSource> source_;
};

// The address of a web document, from its document attributes.
class AtspiLegacyPattern final : public LegacyAccessiblePattern {
 public:
  explicit AtspiLegacyPattern(Acc object) : object_(std::move(object)) {}
  UiaResult<std::u16string> value() override {
    return in_library([&]() -> UiaResult<std::u16string> {
      AtspiDocument* document = atspi_accessible_get_document_iface(object_.get());
      if (document == nullptr) return std::unexpected(UiaError::NotSupported);
      std::string address;
      UiaError error = UiaError::NotSupported;
      for (const char* name : {"DocURL", "URI"}) {
        ErrorSlot e;
        address = take_string(atspi_document_get_document_attribute_value(document, const_cast<gchar*>(name), e.out()));
        if (e) error = classify(e.error);
        if (!address.empty()) break;
      }
      g_object_unref(document);
      if (address.empty()) return std::unexpected(error);
      return text::to_utf16(address);
    });
  }

 private:
  Acc object_;
};

// ---- elements -------------------------------------------------------------------------------

class AtspiElement;
std::shared_ptr<AtspiElement> make_element(Acc object, Acc parent = {}, int index = -1, int siblings = -1);

class AtspiElement final : public Element {
 public:
  // Made in the library (the identity is read from the object).
  AtspiElement(Acc object, Acc parent, int index, int siblings)
      : object_(std::move(object)),
        parent_(std::move(parent)),
        index_(index),
        siblings_(siblings),
        identity_(identity_of(object_.get())) {}

  // A child as a bulk read found it: what it learnt answers for a while without asking.
  AtspiElement(const std::shared_ptr<Family>& family, int index)
      : object_(family, family->children[static_cast<std::size_t>(index)]),
        parent_(family->parent),
        index_(index),
        siblings_(static_cast<int>(family->children.size())),
        family_(family),
        facts_(&family->facts[static_cast<std::size_t>(index)]),
        facts_until_(family->read_at + kFactsReuse),
        identity_(facts_->identity) {
    if (facts_->role) role_ = *facts_->role;
  }

  AtspiAccessible* raw() const { return object_.get(); }
  const Acc& object() const { return object_; }
  const Identity& identity() const { return identity_; }

  // A window of its application: the tree's top, with neither parent nor siblings.
  void mark_top() { top_ = true; }
  bool top() const { return top_; }

  // The children as the last walk through this element's parent read them, while fresh.
  const std::shared_ptr<Family>& family() const { return family_; }

  // What a bulk read learnt of this element, while it answers for it.
  const Facts* fresh() const {
    return facts_ != nullptr && std::chrono::steady_clock::now() < facts_until_ ? facts_ : nullptr;
  }

  // A role never changes: read once.
  std::optional<UiaResult<AtspiRole>> known_role() const {
    if (role_) return *role_;
    if (const Facts* facts = fresh()) return facts->role;
    return std::nullopt;
  }
  UiaResult<AtspiRole> role() {
    if (auto known = known_role()) return *known;
    auto read = role_of(object_.get());
    if (!read) return read;
    role_ = *read;
    return *role_;
  }

  UiaResult<ProcessId> process_id() override {
    return in_library([&]() -> UiaResult<ProcessId> { return pid_of(object_.get()); });
  }

  UiaResult<int> control_type() override {
    if (auto known = known_role()) return map(*known, control_type_of);
    return in_library([&]() -> UiaResult<int> {
      auto r = role();
      if (!r) return std::unexpected(r.error());
      return control_type_of(*r);
    });
  }

  UiaResult<std::u16string> name() override {
    if (const Facts* facts = fresh()) return map(facts->name, utf16);
    return in_library([&]() -> UiaResult<std::u16string> { return property("Name"); });
  }
  UiaResult<std::u16string> help_text() override {
    if (const Facts* facts = fresh()) return map(facts->description, utf16);
    return in_library([&]() -> UiaResult<std::u16string> { return property("Description"); });
  }

  UiaResult<std::u16string> class_name() override {
    return in_library([&]() -> UiaResult<std::u16string> {
      ErrorSlot e;
      std::string toolkit = take_string(atspi_accessible_get_toolkit_name(object_.get(), e.out()));
      if (e) return failed<std::u16string>(e);
      std::string role_name = take_string(atspi_accessible_get_role_name(object_.get(), e.out()));
      if (e) return failed<std::u16string>(e);
      return text::to_utf16(toolkit + ":" + role_name);
    });
  }

  UiaResult<ElementPtr> labeled_by() override {
    return in_library([&]() -> UiaResult<ElementPtr> {
      ErrorSlot e;
      GArray* relations = atspi_accessible_get_relation_set(object_.get(), e.out());
      if (e) {
        if (relations != nullptr) g_array_free(relations, TRUE);
        return failed<ElementPtr>(e);
      }
      Acc label;
      for (guint i = 0; relations != nullptr && i < relations->len; ++i) {
        AtspiRelation* relation = g_array_index(relations, AtspiRelation*, i);
        if (!label && atspi_relation_get_relation_type(relation) == ATSPI_RELATION_LABELLED_BY &&
            atspi_relation_get_n_targets(relation) > 0)
          label = adopt(atspi_relation_get_target(relation, 0));
        g_object_unref(relation);
      }
      if (relations != nullptr) g_array_free(relations, TRUE);
      if (!label) return ElementPtr{};
      return ElementPtr(make_element(std::move(label)));
    });
  }

  UiaResult<bool> is_password() override {
    if (auto known = known_role()) return map(*known, is_password_role);
    return in_library([&]() -> UiaResult<bool> {
      auto r = role();
      if (!r) return std::unexpected(r.error());
      return is_password_role(*r);
    });
  }
  UiaResult<bool> is_enabled() override {
    if (auto known = known_states())
      return map(*known, [](std::uint64_t bits) { return has(bits, ATSPI_STATE_ENABLED); });
    return in_library([&]() -> UiaResult<bool> { return state(ATSPI_STATE_ENABLED); });
  }
  UiaResult<bool> is_keyboard_focusable() override {
    if (auto known = known_states())
      return map(*known, [](std::uint64_t bits) { return has(bits, ATSPI_STATE_FOCUSABLE); });
    return in_library([&]() -> UiaResult<bool> { return state(ATSPI_STATE_FOCUSABLE); });
  }
  UiaResult<bool> has_keyboard_focus() override {
    if (auto known = known_states())
      return map(*known, [](std::uint64_t bits) { return has(bits, ATSPI_STATE_FOCUSED); });
    return in_library([&]() -> UiaResult<bool> { return state(ATSPI_STATE_FOCUSED); });
  }
  UiaResult<bool> is_offscreen() override {
    auto offscreen = [](std::uint64_t bits) {
      return !has(bits, ATSPI_STATE_SHOWING) || !has(bits, ATSPI_STATE_VISIBLE);
    };
    if (auto known = known_states()) return map(*known, offscreen);
    return in_library([&]() -> UiaResult<bool> { return map(states(), offscreen); });
  }
  UiaResult<Rect> bounding_rectangle() override {
    if (const Facts* facts = fresh()) return facts->extents;
    return in_library([&]() -> UiaResult<Rect> { return extents_of(object_.get()); });
  }

  UiaResult<std::vector<std::int32_t>> runtime_id() override {
    if (identity_.path.empty()) return std::unexpected(UiaError::ElementNotAvailable);
    return std::vector<std::int32_t>{hash32(identity_.bus), hash32(identity_.path)};
  }

  UiaResult<void> set_focus() override {
    // The focus moves: what was read of the states no longer holds.
    facts_ = nullptr;
    states_.reset();
    return in_library([&]() -> UiaResult<void> {
      AtspiComponent* component = atspi_accessible_get_component_iface(object_.get());
      if (component == nullptr) return std::unexpected(UiaError::NotSupported);
      ErrorSlot e;
      const gboolean done = atspi_component_grab_focus(component, e.out());
      g_object_unref(component);
      if (e) return std::unexpected(classify(e.error));
      if (!done) return std::unexpected(UiaError::Failed);
      return {};
    });
  }

  UiaResult<std::vector<ElementPtr>> find_all(TreeScope scope, const Condition& condition) override;
  UiaResult<std::vector<ElementPtr>> find_all_now(TreeScope scope, const Condition& condition);

  UiaResult<std::shared_ptr<ValuePattern>> value_pattern() override {
    // A single-line field offers a value; a multi-line one only its text.
    return with_text_source(true, [](std::shared_ptr<TextSource> source) -> std::shared_ptr<ValuePattern> {
      if (!source || !has(source->states, ATSPI_STATE_SINGLE_LINE)) return nullptr;
      return std::make_shared<AtspiValuePattern>(std::move(source));
    });
  }
  UiaResult<std::shared_ptr<TextPattern>> text_pattern() override {
    return with_text_source(false, [](std::shared_ptr<TextSource> source) -> std::shared_ptr<TextPattern> {
      if (!source) return nullptr;
      return std::make_shared<AtspiTextPattern>(std::move(source));
    });
  }
  UiaResult<std::shared_ptr<TextPattern2>> text_pattern2() override {
    return with_text_source(false, [](std::shared_ptr<TextSource> source) -> std::shared_ptr<TextPattern2> {
      if (!source) return nullptr;
      return std::make_shared<AtspiTextPattern>(std::move(source));
    });
  }
  UiaResult<std::shared_ptr<LegacyAccessiblePattern>> legacy_pattern() override {
    auto make = [&](bool document) -> UiaResult<std::shared_ptr<LegacyAccessiblePattern>> {
      if (!document) return std::shared_ptr<LegacyAccessiblePattern>{};
      return std::shared_ptr<LegacyAccessiblePattern>(std::make_shared<AtspiLegacyPattern>(object_));
    };
    if (const Facts* facts = fresh()) {
      if (!facts->interfaces) return std::unexpected(facts->interfaces.error());
      return make((*facts->interfaces & kDocument) != 0);
    }
    return in_library([&] { return make(offers(atspi_accessible_get_document_iface)); });
  }

  // Where a walk found this element: its parent and index there, so that the next sibling is one
  // call away.
  const Acc& found_in() const { return parent_; }
  int index() const { return index_; }
  // How many children the parent had when this one was found; -1 when not known.
  int siblings() const { return siblings_; }

  // The states; one read serves the questions asked right after it (a reader asks for focus,
  // enabled and offscreen in a row), a later question reads them again.
  std::optional<UiaResult<std::uint64_t>> known_states() const {
    if (states_ && std::chrono::steady_clock::now() - states_read_at_ < kStatesReuse) return *states_;
    if (const Facts* facts = fresh()) return facts->states;
    return std::nullopt;
  }
  UiaResult<std::uint64_t> states() {
    if (auto known = known_states()) return *known;
    const auto now = std::chrono::steady_clock::now();
    auto read = states_of(object_.get());
    if (!read) return read;
    states_ = *read;
    states_read_at_ = now;
    return *read;
  }

 private:
  // The library reads an object's interface list once and keeps it.
  template <typename Interface>
  bool offers(Interface* (*get)(AtspiAccessible*)) {
    Interface* found = get(object_.get());
    if (found == nullptr) return false;
    g_object_unref(found);
    return true;
  }

  UiaResult<std::u16string> property(const char* which) {
    auto value = string_property(object_.get(), which);
    if (!value) return std::unexpected(value.error());
    return text::to_utf16(*value);
  }

  UiaResult<bool> state(AtspiStateType wanted) {
    auto states = this->states();
    if (!states) return std::unexpected(states.error());
    return has(*states, wanted);
  }

  // The text object, or null without the text interface (an editable one for a value), handed
  // to `make`: from a fresh bulk read without asking, else read in the library.
  template <typename Make>
  auto with_text_source(bool editable_interface, Make&& make) -> UiaResult<decltype(make(nullptr))> {
    using Pattern = decltype(make(nullptr));
    auto build = [&](const UiaResult<AtspiRole>& role, const UiaResult<unsigned>& interfaces,
                     const auto& read_states) -> UiaResult<Pattern> {
      if (!role) return std::unexpected(role.error());
      if (!interfaces) return std::unexpected(interfaces.error());
      if (!(*interfaces & kText) || (editable_interface && !(*interfaces & kEditableText))) return make(nullptr);
      UiaResult<std::uint64_t> states = read_states();
      if (!states) return std::unexpected(states.error());
      return make(std::make_shared<TextSource>(TextSource{object_, is_password_role(*role), *states, identity_}));
    };
    if (const Facts* facts = fresh()) {
      return build(role_ ? UiaResult<AtspiRole>(*role_) : facts->role, facts->interfaces,
                   [&] { return facts->states; });
    }
    return in_library([&]() -> UiaResult<Pattern> {
      unsigned interfaces = 0;
      if (offers(atspi_accessible_get_text_iface)) interfaces |= kText;
      if (offers(atspi_accessible_get_editable_text_iface)) interfaces |= kEditableText;
      return build(role(), interfaces, [&] { return states(); });
    });
  }

  Acc object_;
  Acc parent_;
  int index_ = -1;
  int siblings_ = -1;
  bool top_ = false;
  std::shared_ptr<Family> family_;
  const Facts* facts_ = nullptr;  // in family_
  std::chrono::steady_clock::time_point facts_until_;
  Identity identity_;
  std::optional<AtspiRole> role_;
  std::optional<std::uint64_t> states_;
  std::chrono::steady_clock::time_point states_read_at_;
};

std::shared_ptr<AtspiElement> make_element(Acc object, Acc parent, int index, int siblings) {
  return std::make_shared<AtspiElement>(std::move(object), std::move(parent), index, siblings);
}

UiaResult<std::vector<ElementPtr>> AtspiElement::find_all(TreeScope scope, const Condition& condition) {
  return in_library([&]() -> UiaResult<std::vector<ElementPtr>> { return find_all_now(scope, condition); });
}

UiaResult<std::vector<ElementPtr>> AtspiElement::find_all_now(TreeScope scope, const Condition& condition) {
  std::vector<ElementPtr> found;
  auto matches = [&](AtspiElement& element) -> UiaResult<bool> {
    if (condition.kind == Condition::Kind::True) return true;
    auto type = element.control_type();
    if (!type) return std::unexpected(type.error());
    return *type == condition.control_type;
  };
  if (scope == TreeScope::Subtree) {
    auto self = matches(*this);
    if (!self) return std::unexpected(self.error());
    if (*self) found.push_back(make_element(object_, parent_, index_));
  }
  // Depth first, in document order, each element's children read at once; a child that vanished
  // meanwhile is passed over.
  std::vector<Acc> stack{object_};
  int visited = 0;
  while (!stack.empty() && visited < kMaxFindAll) {
    Acc current = std::move(stack.back());
    stack.pop_back();
    auto family = read_children(current);
    if (!family) {
      if (current == object_) return std::unexpected(family.error());
      continue;
    }
    std::vector<Acc> children;
    const int count = static_cast<int>((*family)->children.size());
    for (int i = 0; i < count && visited < kMaxFindAll; ++i, ++visited) {
      if ((*family)->children[static_cast<std::size_t>(i)] == nullptr) continue;
      auto element = std::make_shared<AtspiElement>(*family, i);
      if (auto match = matches(*element); match && *match) found.push_back(element);
      if (scope != TreeScope::Children) children.push_back(element->object());
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
  }
  return found;
}

// ---- walker ---------------------------------------------------------------------------------

AtspiElement* as_atspi(Element& element) { return dynamic_cast<AtspiElement*>(&element); }

class AtspiWalker final : public TreeWalker {
 public:
  UiaResult<ElementPtr> parent(Element& element) override {
    AtspiElement* e = as_atspi(element);
    if (e == nullptr) return std::unexpected(UiaError::Failed);
    if (e->top()) return ElementPtr{};
    return in_library([&]() -> UiaResult<ElementPtr> {
      Acc parent = e->found_in();
      if (!parent) {
        ErrorSlot err;
        parent = adopt(atspi_accessible_get_parent(e->raw(), err.out()));
        if (err) return failed<ElementPtr>(err);
      }
      if (!parent) return ElementPtr{};
      // The tree ends at the application's windows.
      auto role = role_of(parent.get());
      if (!role) return std::unexpected(role.error());
      if (*role == ATSPI_ROLE_APPLICATION || *role == ATSPI_ROLE_DESKTOP_FRAME) return ElementPtr{};
      return ElementPtr(make_element(std::move(parent)));
    });
  }

  // Reads all the children at once: a walk visits the siblings next.
  UiaResult<ElementPtr> first_child(Element& element) override {
    AtspiElement* e = as_atspi(element);
    if (e == nullptr) return std::unexpected(UiaError::Failed);
    return in_library([&]() -> UiaResult<ElementPtr> {
      auto family = read_children(e->object());
      if (!family) return std::unexpected(family.error());
      return next_in(*family, -1);
    });
  }

  UiaResult<ElementPtr> next_sibling(Element& element) override {
    AtspiElement* e = as_atspi(element);
    if (e == nullptr) return std::unexpected(UiaError::Failed);
    if (e->top()) return ElementPtr{};
    if (const auto& family = e->family(); family && std::chrono::steady_clock::now() < family->read_at + kFactsReuse)
      return next_in(family, e->index());
    return in_library([&]() -> UiaResult<ElementPtr> {
      Acc parent = e->found_in();
      int index = e->index();
      if (parent && index >= 0 && e->siblings() >= 0) {
        if (index + 1 >= e->siblings()) return ElementPtr{};
        auto found = child_at(parent.get(), index + 1);
        if (!found) return std::unexpected(found.error());
        if (!*found) return ElementPtr{};
        return ElementPtr(make_element(std::move(*found), parent, index + 1, e->siblings()));
      }
      if (!parent || index < 0) {
        auto role = e->role();
        if (!role) return std::unexpected(role.error());
        if (is_window_role(*role)) return ElementPtr{};  // windows are the tree's tops
        ErrorSlot err;
        parent = adopt(atspi_accessible_get_parent(e->raw(), err.out()));
        if (err) return failed<ElementPtr>(err);
        if (!parent) return ElementPtr{};
        index = atspi_accessible_get_index_in_parent(e->raw(), err.out());
        if (err) return failed<ElementPtr>(err);
        if (index < 0) return ElementPtr{};
      }
      return child(parent, index + 1);
    });
  }

 private:
  // The first child after `index` that the read could have.
  static ElementPtr next_in(const std::shared_ptr<Family>& family, int index) {
    for (int i = index + 1; i < static_cast<int>(family->children.size()); ++i) {
      if (family->children[static_cast<std::size_t>(i)] != nullptr) return std::make_shared<AtspiElement>(family, i);
    }
    return nullptr;
  }

  static UiaResult<ElementPtr> child(const Acc& parent, int index) {
    auto count = child_count(parent.get());
    if (!count) return std::unexpected(count.error());
    if (index >= *count) return ElementPtr{};
    auto found = child_at(parent.get(), index);
    if (!found) return std::unexpected(found.error());
    if (!*found) return ElementPtr{};
    return ElementPtr(make_element(std::move(*found), parent, index, *count));
  }
};

// ---- automation -----------------------------------------------------------------------------

class AtspiAutomation final : public Automation {
 public:
  explicit AtspiAutomation(Windows& windows) : windows_(windows) {}

  bool set_connection_timeout(std::chrono::milliseconds timeout) override { return set_timeout(timeout); }
  bool set_transaction_timeout(std::chrono::milliseconds timeout) override { return set_timeout(timeout); }
  bool supports_timeouts() override { return true; }

  UiaResult<ElementPtr> focused_element() override {
    const WindowHandle window = windows_.foreground_window();
    if (window == 0) return ElementPtr{};
    auto where = window_of(window);
    if (!where) return std::unexpected(where.error());
    return in_library([&]() -> UiaResult<ElementPtr> {
      auto frame = frame_of(*where);
      if (!frame) return std::unexpected(frame.error());
      if (!*frame) return ElementPtr{};
      auto states = (*frame)->states();
      if (!states) return std::unexpected(states.error());
      if (has(*states, ATSPI_STATE_FOCUSED)) return ElementPtr(*frame);
      return focused_inside((*frame)->object());
    });
  }

  UiaResult<ElementPtr> element_from_window(WindowHandle window) override {
    auto where = window_of(window);
    if (!where) return std::unexpected(where.error());
    return in_library([&]() -> UiaResult<ElementPtr> {
      auto frame = frame_of(*where);
      if (!frame) return std::unexpected(frame.error());
      return ElementPtr(std::move(*frame));
    });
  }

  UiaResult<bool> compare_elements(Element& a, Element& b) override {
    AtspiElement* x = as_atspi(a);
    AtspiElement* y = as_atspi(b);
    if (x == nullptr || y == nullptr) return false;
    return x->identity() == y->identity();
  }

  UiaResult<std::shared_ptr<TreeWalker>> control_view_walker() override {
    return std::shared_ptr<TreeWalker>(std::make_shared<AtspiWalker>());
  }

 private:
  static bool set_timeout(std::chrono::milliseconds timeout) {
    if (timeout.count() <= 0) return false;
    // The library takes it at its next entry.
    call_timeout_ms.store(static_cast<int>(std::min<std::int64_t>(timeout.count(), 600000)));
    return true;
  }

  // A window as the desktop knows it: its process and rectangle.
  struct WindowFacts {
    ProcessId pid = 0;
    std::optional<Rect> rect;
  };

  // A window without a process publishes no tree that could be found.
  UiaResult<WindowFacts> window_of(WindowHandle window) {
    auto owner = windows_.window_thread_process(window);
    if (!owner || owner->pid == 0) return std::unexpected(UiaError::NotSupported);
    return WindowFacts{owner->pid, windows_.window_rect(window)};
  }

  // The frame of a window: among the frames of the application with the window's process id,
  // the one that covers the window most, an active one first. A window whose application
  // publishes no tree answers NotSupported: nothing can ever be found there, and readers go on to
  // the screen (and the paste to the window) as on a desktop without a tree.
  static UiaResult<std::shared_ptr<AtspiElement>> frame_of(const WindowFacts& window) {
    auto& known = known_applications();
    for (bool scanned = false;; scanned = true) {
      Acc application;
      if (auto it = known.find(window.pid); it != known.end() && !scanned) {
        application = it->second;
      } else {
        auto found = application_of(window.pid);
        if (!found) return std::unexpected(found.error());
        if (!*found) return std::unexpected(UiaError::NotSupported);
        if (known.size() >= static_cast<std::size_t>(kMaxApplications)) known.clear();
        application = known[window.pid] = *found;
        scanned = true;
      }
      auto windows = read_children(application);
      // An application kept from before that is gone now: the process may have another.
      if (!windows && windows.error() != UiaError::TimedOut && !scanned) {
        known.erase(window.pid);
        continue;
      }
      if (!windows) return std::unexpected(windows.error());
      return best_frame(*windows, window.rect);
    }
  }

  // Among an application's windows, the one that covers the window most, an active one first.
  static UiaResult<std::shared_ptr<AtspiElement>> best_frame(const std::shared_ptr<Family>& windows,
                                                             const std::optional<Rect>& window_rect) {
    std::shared_ptr<AtspiElement> best;
    std::int64_t best_score = -1;
    for (std::size_t i = 0; i < windows->children.size(); ++i) {
      if (windows->children[i] == nullptr) continue;
      const Facts& facts = windows->facts[i];
      // A hung application is told as such, not as one without windows.
      if ((!facts.role && facts.role.error() == UiaError::TimedOut) ||
          (!facts.states && facts.states.error() == UiaError::TimedOut))
        return std::unexpected(UiaError::TimedOut);
      if (!facts.role || !is_window_role(*facts.role) || !facts.states || !has(*facts.states, ATSPI_STATE_SHOWING))
        continue;
      std::int64_t score = has(*facts.states, ATSPI_STATE_ACTIVE) ? (std::int64_t{1} << 48) : 0;
      if (window_rect && facts.extents) score += overlap(*facts.extents, *window_rect);
      if (score > best_score) {
        best_score = score;
        best = std::make_shared<AtspiElement>(windows, static_cast<int>(i));
        best->mark_top();
      }
    }
    return best;
  }

  // The application of each process asked about, kept while it answers: a process keeps its
  // connection, and its bus name, for life. The library's, like the objects in it.
  static std::map<ProcessId, Acc>& known_applications() {
    static auto* const known = new std::map<ProcessId, Acc>;
    return *known;
  }

  static UiaResult<Acc> application_of(ProcessId pid) {
    Acc desktop;
    { desktop = adopt(atspi_get_desktop(0)); }
    if (!desktop) return std::unexpected(UiaError::Failed);
    auto count = child_count(desktop.get());
    if (!count) return std::unexpected(count.error());
    // An application that does not answer may be the one asked for: without a match that is
    // what the caller learns.
    bool timed_out = false;
    for (int i = 0; i < std::min(*count, kMaxApplications); ++i) {
      auto application = child_at(desktop.get(), i);
      if (!application || !*application) continue;
      auto application_pid = pid_of(application->get());
      if (application_pid && *application_pid == pid) return *application;
      if (!application_pid && application_pid.error() == UiaError::TimedOut) timed_out = true;
    }
    if (timed_out) return std::unexpected(UiaError::TimedOut);
    return Acc{};
  }

  // The focused element under `frame`, in one request where the toolkit offers a search.
  static UiaResult<ElementPtr> focused_inside(const Acc& frame) {
    if (AtspiCollection* collection = atspi_accessible_get_collection_iface(frame.get())) {
      GArray* wanted = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
      const AtspiStateType focused = ATSPI_STATE_FOCUSED;
      g_array_append_val(wanted, focused);
      AtspiStateSet* states = atspi_state_set_new(wanted);
      g_array_free(wanted, TRUE);
      AtspiMatchRule* rule = atspi_match_rule_new(states, ATSPI_Collection_MATCH_ALL, nullptr,
                                                  ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL,
                                                  nullptr, ATSPI_Collection_MATCH_ALL, FALSE);
      ErrorSlot e;
      GArray* matches = atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE,
                                                     e.out());
      g_object_unref(rule);
      g_object_unref(states);
      g_object_unref(collection);
      if (e) {
        if (matches != nullptr) g_array_free(matches, TRUE);
        return failed<ElementPtr>(e);
      }
      Acc found;
      for (guint i = 0; matches != nullptr && i < matches->len; ++i) {
        AtspiAccessible* match = g_array_index(matches, AtspiAccessible*, i);
        if (!found) found = adopt(match);
        else g_object_unref(match);
      }
      if (matches != nullptr) g_array_free(matches, TRUE);
      if (!found) return ElementPtr{};
      return ElementPtr(make_element(std::move(found)));
    }
    // Without a search: the focused state on the way down, following showing elements only.
    std::vector<Acc> stack{frame};
    for (int visited = 0; !stack.empty() && visited < kMaxFindAll; ++visited) {
      Acc current = std::move(stack.back());
      stack.pop_back();
      auto states = states_of(current.get());
      if (!states) continue;
      if (current != frame && has(*states, ATSPI_STATE_FOCUSED)) return ElementPtr(make_element(current));
      if (!has(*states, ATSPI_STATE_SHOWING)) continue;
      auto count = child_count(current.get());
      for (int i = count ? *count - 1 : -1; i >= 0; --i) {
        if (auto child = child_at(current.get(), i); child && *child) stack.push_back(std::move(*child));
      }
    }
    return ElementPtr{};
  }

  Windows& windows_;
};

// ---- the session's accessibility status -------------------------------------------------------

std::string message_of(GError* error) { return error != nullptr && error->message != nullptr ? error->message : "?"; }

// Finds the accessibility bus through the session bus and switches the session's status on;
// the reason when either cannot be done.
std::optional<std::string> enable_session_accessibility() {
  GError* error = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (session == nullptr) {
    std::string reason = "no session bus (" + message_of(error) + ")";
    g_clear_error(&error);
    return reason;
  }
  GVariant* address = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                  "GetAddress", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                                  kStartupTimeoutMs, nullptr, &error);
  if (address == nullptr) {
    std::string reason = "the accessibility bus cannot be reached (" + message_of(error) + ")";
    g_clear_error(&error);
    g_object_unref(session);
    return reason;
  }
  g_variant_unref(address);
  GVariant* set = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus",
                                              "org.freedesktop.DBus.Properties", "Set",
                                              g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled",
                                                            g_variant_new_boolean(TRUE)),
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, kStartupTimeoutMs, nullptr, &error);
  std::optional<std::string> reason;
  if (set == nullptr) reason = "the session's accessibility cannot be switched on (" + message_of(error) + ")";
  else g_variant_unref(set);
  g_clear_error(&error);
  g_object_unref(session);
  return reason;
}

}  // namespace

std::expected<std::unique_ptr<AtspiUia>, std::string> AtspiUia::open(Windows& windows) {
  if (auto reason = enable_session_accessibility()) return std::unexpected(*reason);
  std::optional<std::string> failure;
  const std::function<void()> start = [&] {
    if (!atspi_is_initialized() && atspi_init() != 0) {
      failure = "the accessibility library did not start";
      return;
    }
    if (atspi_get_a11y_bus() == nullptr) {
      failure = "the accessibility bus cannot be reached";
      return;
    }
    Acc desktop = adopt(atspi_get_desktop(0));
    if (!desktop) {
      failure = "the accessibility bus has no desktop";
      return;
    }
    ErrorSlot e;
    atspi_accessible_get_child_count(desktop.get(), e.out());
    if (e) failure = "the accessibility registry does not answer (" + message_of(e.error) + ")";
  };
  if (!run_in_library(start, std::chrono::milliseconds(kStartupTimeoutMs)))
    return std::unexpected("the thread that runs the main loop did not take the accessibility library's start");
  if (failure) return std::unexpected(*failure);
  return std::unique_ptr<AtspiUia>(new AtspiUia(windows));
}

AtspiUia::AtspiUia(Windows& windows) : windows_(windows) {}
AtspiUia::~AtspiUia() = default;

ComInit AtspiUia::com_initialize(Apartment) { return ComInit::Ok; }
void AtspiUia::com_uninitialize() {}
std::shared_ptr<Automation> AtspiUia::create_automation() { return std::make_shared<AtspiAutomation>(windows_); }

void disable_own_bridge() { ::setenv("NO_AT_BRIDGE", "1", 1); }

}  // namespace desktop::atspi
