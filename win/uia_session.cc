// UI Automation sessions and foreground identity.
#include "win/uia_session.h"

#include <chrono>

#include "platform/text/unicode.h"
#include "win/agent_host.h"
#include "win/field_classify.h"

namespace win {

namespace {
constexpr std::chrono::milliseconds kUiaTimeout{300};
constexpr std::size_t kMaxLabelScalars = 500;
// Longer ids are refused, not shortened; see read_element_ids.
constexpr std::size_t kMaxRuntimeIdEntries = 128;

desktop::Desktop& dt() { return desktop::current(); }

// Gives nullopt both when the foreground window has no known process and when its image path
// cannot be read.
std::optional<std::u16string> foreground_image_path() {
  const desktop::ProcessId pid = window_process_id(dt().foreground_window());
  if (pid == 0) return std::nullopt;
  return dt().process_image_path(pid);
}
}  // namespace

// ---- session --------------------------------------------------------------------------------

UiaSession::UiaSession(desktop::Desktop& desktop, std::shared_ptr<desktop::Automation> automation,
                       bool com_initialized)
    : desktop_(&desktop), automation_(std::move(automation)), com_initialized_(com_initialized) {}

// The source gives up the COM flag along with the client, so its destructor does not leave COM a
// second time.
UiaSession::UiaSession(UiaSession&& other) noexcept
    : desktop_(other.desktop_), automation_(std::move(other.automation_)), com_initialized_(other.com_initialized_) {
  other.desktop_ = nullptr;
  other.com_initialized_ = false;
}

// The session held so far is released first, or its COM initialization would stay unbalanced.
// Without the self check, release() would wipe the very state about to be moved.
UiaSession& UiaSession::operator=(UiaSession&& other) noexcept {
  if (this != &other) {
    release();
    desktop_ = other.desktop_;
    automation_ = std::move(other.automation_);
    com_initialized_ = other.com_initialized_;
    other.desktop_ = nullptr;
    other.com_initialized_ = false;
  }
  return *this;
}

UiaSession::~UiaSession() { release(); }

// COM initialization is counted per thread, so a session has to end on the thread that opened it.
// A repeated call does nothing, because the first one clears the flag and the pointer.
void UiaSession::release() {
  automation_.reset();  // the client goes before COM is left
  if (com_initialized_ && desktop_ != nullptr) desktop_->com_uninitialize();
  com_initialized_ = false;
  desktop_ = nullptr;
}

// Empty and inverted rectangles give nullopt, so a returned width and height are positive. Edges
// {100, 100, 1100, 900} become x 100, y 100, width 1000, height 800.
std::optional<ScreenRectF> screen_rect_f(const desktop::Rect& rect) {
  if (rect.left >= rect.right || rect.top >= rect.bottom) return std::nullopt;
  return ScreenRectF{static_cast<double>(rect.left), static_cast<double>(rect.top),
                     static_cast<double>(rect.right) - rect.left, static_cast<double>(rect.bottom) - rect.top};
}

std::optional<UiaSession> open_uia_session() {
  desktop::Desktop& desktop = dt();
  const desktop::ComInit init = desktop.com_initialize(desktop::Apartment::MultiThreaded);
  if (init == desktop::ComInit::Failed) return std::nullopt;
  // A thread already in a single-threaded apartment keeps it; we must not leave COM for it.
  const bool com_initialized = init == desktop::ComInit::Ok || init == desktop::ComInit::AlreadyInitialized;
  auto automation = desktop.create_automation();
  if (!automation) {
    // No UiaSession exists yet to do this in its destructor, so the early exit balances the
    // initialization itself.
    if (com_initialized) desktop.com_uninitialize();
    return std::nullopt;
  }
  // Bounds every later call against a hung provider; older systems lack the setters.
  if (automation->supports_timeouts()) {
    automation->set_connection_timeout(kUiaTimeout);
    automation->set_transaction_timeout(kUiaTimeout);
  }
  // From here the returned session owns the duty to leave COM.
  return UiaSession(desktop, std::move(automation), com_initialized);
}

// ---- identity -------------------------------------------------------------------------------

desktop::ProcessId window_process_id(desktop::WindowHandle window) {
  // Zero stands for "no process" here, for a null window as well as a failed lookup, so callers
  // must test for it before comparing two results.
  if (window == 0) return 0;
  auto owner = dt().window_thread_process(window);
  return owner ? owner->pid : 0;
}

bool is_own_window(desktop::WindowHandle window) {
  const desktop::ProcessId own = dt().current_process_id();
  // The root owner is checked too, so a window of another process that is owned by one of ours
  // counts as our own.
  return window_process_id(window) == own || window_process_id(dt().root_owner(window)) == own;
}

desktop::ElementPtr focused_foreign_element(UiaSession& session) {
  if (is_own_window(dt().foreground_window())) return nullptr;
  auto element = session.automation().focused_element();
  if (!element || !*element) return nullptr;
  auto element_pid = (*element)->process_id();
  if (!element_pid) return nullptr;
  // The focus may have moved to another application while we read.
  const desktop::ProcessId foreground_pid = window_process_id(dt().foreground_window());
  // The zero test matters: a failed lookup would otherwise match an element that reports process
  // 0.
  if (foreground_pid == 0 || foreground_pid != *element_pid) return nullptr;
  return *element;
}

std::optional<FocusedField> focused_field_of_process(desktop::ProcessId pid) {
  auto session = open_uia_session();
  if (!session) return std::nullopt;
  auto element = focused_foreign_element(*session);
  if (!element) return std::nullopt;
  // The foreground is read again because the earlier check compared it with the element, not with
  // the process the caller expects.
  const desktop::ProcessId foreground_pid = window_process_id(dt().foreground_window());
  if (foreground_pid == 0 || foreground_pid != pid || !is_editable_element(*element)) return std::nullopt;
  // The session travels with the element, so the automation client and COM stay alive while the
  // caller uses the field.
  return FocusedField{std::move(*session), std::move(element), pid};
}

std::optional<desktop::ProcessId> foreground_process_id() {
  const desktop::ProcessId pid = window_process_id(dt().foreground_window());
  if (pid == 0) return std::nullopt;
  return pid;
}

// Accepts both slash kinds and cuts at the last dot: "C:\Apps\Other.exe" gives "Other" and
// "a.b.exe" gives "a.b". A name whose only dot comes first, such as ".profile", is kept whole.
std::string executable_stem(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string foreground_process_name() {
  auto path = foreground_image_path();
  if (!path) return "";
  return executable_stem(text::to_utf8(*path));
}

bool is_own_window_foreground() { return is_own_window(dt().foreground_window()); }

// An unknown image path counts as "not an agent host".
bool is_foreground_agent_host() {
  auto path = foreground_image_path();
  return path && detect_agent_host(text::to_utf8(*path));
}

void restore_target_window(desktop::ProcessId pid) {
  const desktop::WindowHandle target = summon_target_window.load();
  // Window handles can be reused after a window closes, so the owner is compared with the expected
  // process before anything is brought forward.
  if (!dt().is_window(target) || window_process_id(target) != pid) return;
  // Taking the foreground does not restore a minimized window, so that comes first. It is
  // conditional because restoring a maximized window would shrink it.
  if (dt().is_minimized(target)) dt().show_window(target, desktop::ShowCommand::Restore);
  dt().set_foreground_window(target);
}

// ---- element reads --------------------------------------------------------------------------

std::optional<ScreenRectF> element_rect(desktop::Element& element) {
  auto rect = element.bounding_rectangle();
  if (!rect) return std::nullopt;
  return screen_rect_f(*rect);
}

std::string element_label(desktop::Element& element) {
  // Cutting by scalar values, not bytes, keeps a multi-byte character from being split at the
  // limit.
  auto cut = [](const std::u16string& units) { return text::take_scalars(text::to_utf8(units), kMaxLabelScalars); };
  // A failed or blank name falls through to the labelling element, and then to the help text.
  if (auto name = element.name(); name && !text::is_blank(text::to_utf8(*name))) return cut(*name);
  if (auto label = element.labeled_by(); label && *label) {
    if (auto name = (*label)->name(); name && !name->empty()) return cut(*name);
  }
  if (auto help = element.help_text()) return cut(*help);
  return "";
}

std::optional<std::vector<std::int32_t>> read_element_ids(desktop::Element& element) {
  auto ids = element.runtime_id();
  // An oversized id is rejected outright, since a shortened one could equal the id of a different
  // element.
  if (!ids || ids->empty() || ids->size() > kMaxRuntimeIdEntries) return std::nullopt;
  return std::move(*ids);
}

// The Windows shell reports success as a value above 32; lower values are error codes.
bool shell_open(const std::string& target) { return dt().shell_open(text::to_utf16(target)) > 32; }

}  // namespace win
