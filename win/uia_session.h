// UI Automation sessions and the identity of the foreground window: which process and
// executable is in front, whether it is one of ours, the focused element of another application,
// the window the last summon was made for, and small element reads (rectangle, label, runtime id).
//
// Every operation runs on the calling thread and reports failure as nothing, false or "".
// A UiaSession belongs to the thread that opened it and is dropped there.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/desktop.h"

namespace win {

// One automation client on the thread that opened it. Dropping it releases the client and then
// leaves COM if this session entered it.
class UiaSession {
 public:
  UiaSession(UiaSession&& other) noexcept;
  UiaSession& operator=(UiaSession&& other) noexcept;
  UiaSession(const UiaSession&) = delete;
  UiaSession& operator=(const UiaSession&) = delete;
  ~UiaSession();

  desktop::Automation& automation() const { return *automation_; }
  bool com_initialized() const { return com_initialized_; }

 private:
  friend std::optional<UiaSession> open_uia_session();
  UiaSession(desktop::Desktop& desktop, std::shared_ptr<desktop::Automation> automation, bool com_initialized);
  void release();

  desktop::Desktop* desktop_ = nullptr;
  std::shared_ptr<desktop::Automation> automation_;
  bool com_initialized_ = false;
};

// The focused field of a given process, with the session it was read through.
struct FocusedField {
  UiaSession session;
  desktop::ElementPtr element;
  desktop::ProcessId pid = 0;
};

// A non-empty rectangle in screen pixels (physical or scaled per the thread's DPI awareness).
struct ScreenRectF {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const ScreenRectF&, const ScreenRectF&) = default;
};
// Nothing for an empty rectangle (left >= right or top >= bottom).
std::optional<ScreenRectF> screen_rect_f(const desktop::Rect& rect);

// The window the last summon or selection hint was made for; 0 until the first one. Writers
// exchange it, readers load it.
inline std::atomic<desktop::WindowHandle> summon_target_window{0};

std::optional<UiaSession> open_uia_session();
// The focused element when it belongs to another process than ours and the foreground did not
// change to another process while it was read.
desktop::ElementPtr focused_foreign_element(UiaSession& session);
// The focused element of process `pid` when it is editable.
std::optional<FocusedField> focused_field_of_process(desktop::ProcessId pid);

std::optional<desktop::ProcessId> foreground_process_id();
// Executable file name of the foreground process without its last extension, or "".
std::string foreground_process_name();
bool is_own_window_foreground();
bool is_foreground_agent_host();
// Brings summon_target_window back to the front when it still belongs to `pid`.
void restore_target_window(desktop::ProcessId pid);

std::optional<ScreenRectF> element_rect(desktop::Element& element);
// The element's name, else its labelling element's name, else its help text; at most 500
// Unicode scalar values.
std::string element_label(desktop::Element& element);
// The runtime id, when it has 1 to 128 entries.
std::optional<std::vector<std::int32_t>> read_element_ids(desktop::Element& element);
// Opens a path or URL with its associated program.
bool shell_open(const std::string& target);

// Process id of a window; 0 when it cannot be read.
desktop::ProcessId window_process_id(desktop::WindowHandle window);
// The window, or its root owner, belongs to this process.
bool is_own_window(desktop::WindowHandle window);
// File name of a Windows path without its last extension ("" for a path that ends in a separator).
std::string executable_stem(const std::string& path);

}  // namespace win
