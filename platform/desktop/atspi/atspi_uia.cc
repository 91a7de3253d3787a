#include "platform/desktop/atspi/atspi_uia.h"

#include <atspi/atspi.h>
#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <functional>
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

gboolean run_posted(gpointer data) {
  auto& call = **static_cast<std::shared_ptr<PostedCall>*>(data);
  {
    std::lock_guard lock(call.mutex);
    if (call.state != PostedCall::State::Waiting) return G_SOURCE_REMOVE;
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
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::shared_ptr<PostedCall>*>(data); }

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
  call->work = &work;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, new std::shared_ptr<PostedCall>(call), free_posted);
  g_source_attach(source, context);
  g_source_unref(source);

  std::unique_lock lock(call->mutex);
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

// Drops a reference to a library object; on the owner's thread, later, when the caller cannot
// own the context now (nobody waits for it, so it is never abandoned).
void unref_in_library(gpointer object) {
  GMainContext* context = g_main_context_default();
  if (g_main_context_is_owner(context)) {
    g_object_unref(object);
  } else if (g_main_context_acquire(context)) {
    g_object_unref(object);
    g_main_context_release(context);
  } else {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          g_object_unref(data);
          return G_SOURCE_REMOVE;
        },
        object, nullptr);
    g_source_attach(source, context);
    g_source_unref(source);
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
  void operator()(AtspiAccessible* object) const { unref_in_library(object); }
};
using Acc = std::shared_ptr<AtspiAccessible>;

// Takes over a reference the library handed out.
Acc adopt(AtspiAccessible* object) { return object == nullptr ? Acc{} : Acc(object, Unref{}); }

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

struct MessageUnref {
  void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// One call on the object's own connection, for the reads whose library functions swallow a
// failure (a name that did not come is "" there).
UiaResult<Message> bus_call(AtspiAccessible* object, const char* interface, const char* method,
                            const char* argument_interface = nullptr, const char* argument_name = nullptr) {
  const AtspiObject* base = ATSPI_OBJECT(object);
  if (base->app == nullptr || base->app->bus == nullptr || base->app->bus_name == nullptr || base->path == nullptr)
    return std::unexpected(UiaError::ElementNotAvailable);
  Message call(dbus_message_new_method_call(base->app->bus_name, base->path, interface, method));
  if (!call) return std::unexpected(UiaError::Failed);
  if (argument_interface != nullptr && !dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &argument_interface,
                                                                 DBUS_TYPE_STRING, &argument_name, DBUS_TYPE_INVALID))
    return std::unexpected(UiaError::Failed);
  DBusError error;
  dbus_error_init(&error);
  Message reply(dbus_connection_send_with_reply_and_block(base->app->bus, call.get(), call_timeout_ms.load(), &error));
  if (dbus_error_is_set(&error)) {
    const UiaError kind = classify_bus_error(error.name);
    dbus_error_free(&error);
    return std::unexpected(kind);
  }
  if (!reply) return std::unexpected(UiaError::Failed);
  return reply;
}

// A property of the object's accessible interface, of the D-Bus type `type` (a string or an
// integer).
template <typename T>
UiaResult<T> accessible_property(AtspiAccessible* object, const char* property, int type) {
  auto reply = bus_call(object, "org.freedesktop.DBus.Properties", "Get", "org.a11y.atspi.Accessible", property);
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

UiaResult<AtspiRole> role_of(AtspiAccessible* object) {
  auto reply = bus_call(object, "org.a11y.atspi.Accessible", "GetRole");
  if (!reply) return std::unexpected(reply.error());
  dbus_uint32_t role = 0;
  if (!dbus_message_get_args(reply->get(), nullptr, DBUS_TYPE_UINT32, &role, DBUS_TYPE_INVALID))
    return std::unexpected(UiaError::Failed);
  return static_cast<AtspiRole>(role);
}

// The states, read fresh (the library's own state call reports no failure).
UiaResult<std::uint64_t> states_of(AtspiAccessible* object) {
  auto reply = bus_call(object, "org.a11y.atspi.Accessible", "GetState");
  if (!reply) return std::unexpected(reply.error());
  DBusMessageIter iter;
  DBusMessageIter array;
  if (!dbus_message_iter_init(reply->get(), &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY)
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

// ---- text -----------------------------------------------------------------------------------

// The text object shared by the ranges of one element.
struct TextSource {
  Acc object;
  bool password = false;
  std::uint64_t states = 0;  // as read when the pattern was made: read-only, focus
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
    return in_library([&]() -> UiaResult<void> {
      auto* other = dynamic_cast<BusRange*>(&target);
      if (other == nullptr || identity_of(other->source_->object.get()) != identity_of(source_->object.get()))
        return std::unexpected(UiaError::Failed);
      const int at = target_endpoint == Endpoint::Start ? other->start_ : other->end_;
      if (endpoint == Endpoint::Start) {
        start_ = at;
        end_ = std::max(end_, at);
      } else {
        end_ = at;
        start_ = std::min(start_, at);
      }
      return {};
    });
  }

  UiaResult<AttributeValue> attribute(TextAttribute attribute) override {
    return in_library([&]() -> UiaResult<AttributeValue> {
      if (attribute == TextAttribute::IsReadOnly) return AttributeValue{!has(source_->states, ATSPI_STATE_EDITABLE)};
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

  AtspiAccessible* raw() const { return object_.get(); }
  const Acc& object() const { return object_; }
  const Identity& identity() const { return identity_; }

  // A role never changes: read once.
  UiaResult<AtspiRole> role() {
    if (!role_) {
      auto read = role_of(object_.get());
      if (!read) return read;
      role_ = *read;
    }
    return *role_;
  }

  UiaResult<ProcessId> process_id() override {
    return in_library([&]() -> UiaResult<ProcessId> { return pid_of(object_.get()); });
  }

  UiaResult<int> control_type() override {
    return in_library([&]() -> UiaResult<int> {
      auto r = role();
      if (!r) return std::unexpected(r.error());
      return control_type_of(*r);
    });
  }

  UiaResult<std::u16string> name() override {
    return in_library([&]() -> UiaResult<std::u16string> { return property("Name"); });
  }
  UiaResult<std::u16string> help_text() override {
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
    return in_library([&]() -> UiaResult<bool> {
      auto r = role();
      if (!r) return std::unexpected(r.error());
      return is_password_role(*r);
    });
  }
  UiaResult<bool> is_enabled() override {
    return in_library([&]() -> UiaResult<bool> { return state(ATSPI_STATE_ENABLED); });
  }
  UiaResult<bool> is_keyboard_focusable() override {
    return in_library([&]() -> UiaResult<bool> { return state(ATSPI_STATE_FOCUSABLE); });
  }
  UiaResult<bool> has_keyboard_focus() override {
    return in_library([&]() -> UiaResult<bool> { return state(ATSPI_STATE_FOCUSED); });
  }
  UiaResult<bool> is_offscreen() override {
    return in_library([&]() -> UiaResult<bool> {
      auto states = this->states();
      if (!states) return std::unexpected(states.error());
      return !has(*states, ATSPI_STATE_SHOWING) || !has(*states, ATSPI_STATE_VISIBLE);
    });
  }
  UiaResult<Rect> bounding_rectangle() override {
    return in_library([&]() -> UiaResult<Rect> { return extents_of(object_.get()); });
  }

  UiaResult<std::vector<std::int32_t>> runtime_id() override {
    if (identity_.path.empty()) return std::unexpected(UiaError::ElementNotAvailable);
    return std::vector<std::int32_t>{hash32(identity_.bus), hash32(identity_.path)};
  }

  UiaResult<void> set_focus() override {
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
    return in_library([&]() -> UiaResult<std::shared_ptr<ValuePattern>> {
      // A single-line field offers a value; a multi-line one only its text.
      auto source = text_source(true);
      if (!source) return std::unexpected(source.error());
      if (!*source || !has((*source)->states, ATSPI_STATE_SINGLE_LINE)) return std::shared_ptr<ValuePattern>{};
      return std::shared_ptr<ValuePattern>(std::make_shared<AtspiValuePattern>(std::move(*source)));
    });
  }
  UiaResult<std::shared_ptr<TextPattern>> text_pattern() override {
    return in_library([&]() -> UiaResult<std::shared_ptr<TextPattern>> {
      auto source = text_source(false);
      if (!source) return std::unexpected(source.error());
      if (!*source) return std::shared_ptr<TextPattern>{};
      return std::shared_ptr<TextPattern>(std::make_shared<AtspiTextPattern>(std::move(*source)));
    });
  }
  UiaResult<std::shared_ptr<TextPattern2>> text_pattern2() override {
    return in_library([&]() -> UiaResult<std::shared_ptr<TextPattern2>> {
      auto source = text_source(false);
      if (!source) return std::unexpected(source.error());
      if (!*source) return std::shared_ptr<TextPattern2>{};
      return std::shared_ptr<TextPattern2>(std::make_shared<AtspiTextPattern>(std::move(*source)));
    });
  }
  UiaResult<std::shared_ptr<LegacyAccessiblePattern>> legacy_pattern() override {
    return in_library([&]() -> UiaResult<std::shared_ptr<LegacyAccessiblePattern>> {
      if (!offers(atspi_accessible_get_document_iface)) return std::shared_ptr<LegacyAccessiblePattern>{};
      return std::shared_ptr<LegacyAccessiblePattern>(std::make_shared<AtspiLegacyPattern>(object_));
    });
  }

  // Where a walk found this element: its parent and index there, so that the next sibling is one
  // call away.
  const Acc& found_in() const { return parent_; }
  int index() const { return index_; }
  // How many children the parent had when this one was found; -1 when not known.
  int siblings() const { return siblings_; }

  // The states; one read serves the questions asked right after it (a reader asks for focus,
  // enabled and offscreen in a row), a later question reads them again.
  UiaResult<std::uint64_t> states() {
    const auto now = std::chrono::steady_clock::now();
    if (states_ && now - states_read_at_ < kStatesReuse) return *states_;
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

  // The text object, or null without the text interface (an editable one for a value).
  UiaResult<std::shared_ptr<TextSource>> text_source(bool editable_interface) {
    auto r = role();
    if (!r) return std::unexpected(r.error());
    if (!offers(atspi_accessible_get_text_iface) ||
        (editable_interface && !offers(atspi_accessible_get_editable_text_iface)))
      return std::shared_ptr<TextSource>{};
    auto states = this->states();
    if (!states) return std::unexpected(states.error());
    return std::make_shared<TextSource>(TextSource{object_, is_password_role(*r), *states});
  }

  Acc object_;
  Acc parent_;
  int index_ = -1;
  int siblings_ = -1;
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
  // Depth first, in document order; a child that vanished meanwhile is passed over.
  std::vector<Acc> stack{object_};
  int visited = 0;
  while (!stack.empty() && visited < kMaxFindAll) {
    Acc current = std::move(stack.back());
    stack.pop_back();
    auto count = child_count(current.get());
    if (!count) {
      if (current == object_) return std::unexpected(count.error());
      continue;
    }
    std::vector<Acc> children;
    for (int i = 0; i < *count && visited < kMaxFindAll; ++i, ++visited) {
      auto child = child_at(current.get(), i);
      if (!child || !*child) continue;
      auto element = make_element(*child, current, i, *count);
      if (auto match = matches(*element); match && *match) found.push_back(element);
      if (scope != TreeScope::Children) children.push_back(*child);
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
    return in_library([&]() -> UiaResult<ElementPtr> {
      AtspiElement* e = as_atspi(element);
      if (e == nullptr) return std::unexpected(UiaError::Failed);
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

  UiaResult<ElementPtr> first_child(Element& element) override {
    return in_library([&]() -> UiaResult<ElementPtr> {
      AtspiElement* e = as_atspi(element);
      if (e == nullptr) return std::unexpected(UiaError::Failed);
      return child(e->object(), 0);
    });
  }

  UiaResult<ElementPtr> next_sibling(Element& element) override {
    return in_library([&]() -> UiaResult<ElementPtr> {
      AtspiElement* e = as_atspi(element);
      if (e == nullptr) return std::unexpected(UiaError::Failed);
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
      auto states = states_of(frame->get());
      if (!states) return std::unexpected(states.error());
      if (has(*states, ATSPI_STATE_FOCUSED)) return ElementPtr(make_element(*frame));
      return focused_inside(*frame);
    });
  }

  UiaResult<ElementPtr> element_from_window(WindowHandle window) override {
    auto where = window_of(window);
    if (!where) return std::unexpected(where.error());
    return in_library([&]() -> UiaResult<ElementPtr> {
      auto frame = frame_of(*where);
      if (!frame) return std::unexpected(frame.error());
      if (!*frame) return ElementPtr{};
      return ElementPtr(make_element(std::move(*frame)));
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
  static UiaResult<Acc> frame_of(const WindowFacts& window) {
    const std::optional<Rect>& window_rect = window.rect;
    auto application = application_of(window.pid);
    if (!application) return std::unexpected(application.error());
    if (!*application) return std::unexpected(UiaError::NotSupported);
    auto count = child_count(application->get());
    if (!count) return std::unexpected(count.error());
    Acc best;
    std::int64_t best_score = -1;
    for (int i = 0; i < *count; ++i) {
      // A hung application is told as such, not as one without windows.
      auto child = child_at(application->get(), i);
      if (!child && child.error() == UiaError::TimedOut) return std::unexpected(UiaError::TimedOut);
      if (!child || !*child) continue;
      auto role = role_of(child->get());
      if (!role && role.error() == UiaError::TimedOut) return std::unexpected(UiaError::TimedOut);
      if (!role || !is_window_role(*role)) continue;
      auto states = states_of(child->get());
      if (!states && states.error() == UiaError::TimedOut) return std::unexpected(UiaError::TimedOut);
      if (!states || !has(*states, ATSPI_STATE_SHOWING)) continue;
      std::int64_t score = has(*states, ATSPI_STATE_ACTIVE) ? (std::int64_t{1} << 48) : 0;
      if (window_rect) {
        if (auto rect = extents_of(child->get())) score += overlap(*rect, *window_rect);
      }
      if (score > best_score) {
        best_score = score;
        best = *child;
      }
    }
    return best;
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
