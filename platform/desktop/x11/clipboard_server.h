// The CLIPBOARD selection on a connection and a thread of its own: reads another owner's targets
// and data, takes ownership and answers other clients' requests for what we serve (large data in
// increments), and counts owner changes from XFixes notifications. Internal to the X11 desktop.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace desktop::x11 {

// One target's data as the selection carries it.
struct SelectionData {
  std::string target;
  std::string type;  // the property type it came with ("UTF8_STRING", "image/png", "ATOM", ...)
  int format = 8;    // 8, 16 or 32: the size of one item; 32-bit items are kept as 4 bytes each
  std::vector<std::byte> bytes;
};

class ClipboardServer {
 public:
  static std::expected<std::unique_ptr<ClipboardServer>, std::string> open(const std::string& display_name);
  ~ClipboardServer();
  ClipboardServer(const ClipboardServer&) = delete;
  ClipboardServer& operator=(const ClipboardServer&) = delete;

  // Owner changes seen so far, after a round trip: every change the server made before the
  // call is counted.
  std::uint32_t sequence();
  // The current owner's targets without the protocol's own (TARGETS, TIMESTAMP, ...); empty
  // when nobody owns the selection, nothing when the owner did not answer.
  std::optional<std::vector<std::string>> targets();
  // One target's data from the current owner; nothing when refused or not answered in time.
  std::optional<SelectionData> fetch(const std::string& target);
  // Takes the selection with nothing served yet; false when the server did not give it.
  bool take_ownership();
  // What we answer while we own the selection.
  void serve(std::vector<SelectionData> entries);
  bool owns();
  // Data requests of other clients we answered while owning the selection.
  std::uint32_t reads();
  // The owner's window; 0 when nobody owns it.
  ::Window owner();
  ::Window window() const { return window_; }

 private:
  struct Transfer;  // one increment-wise answer in progress

  ClipboardServer(Display* display);
  void loop(std::stop_token stop);
  // Runs `task` on the selection thread and waits for it.
  void run(const std::function<void()>& task);
  void handle(XEvent& event);
  void answer_request(const XSelectionRequestEvent& request);
  void continue_transfer(const XPropertyEvent& event);
  // Waits (handling every other event) for an event the predicate accepts, up to `timeout`.
  std::optional<XEvent> wait_for(const std::function<bool(const XEvent&)>& wanted, std::chrono::milliseconds timeout);
  std::optional<SelectionData> fetch_now(Atom target);
  Time server_time();
  Atom atom(const std::string& name);
  std::string atom_name(Atom atom);

  Display* display_;
  ::Window window_ = 0;
  Atom clipboard_, targets_, timestamp_, multiple_, incr_, utf8_, property_, time_property_;
  int fixes_event_base_ = 0;
  std::size_t max_property_bytes_ = 0;

  // Selection thread state.
  std::uint32_t sequence_ = 1;
  std::uint32_t reads_ = 0;
  bool owned_ = false;
  Time owned_since_ = CurrentTime;
  std::vector<SelectionData> served_;
  std::vector<std::unique_ptr<Transfer>> transfers_;

  std::mutex tasks_mutex_;
  std::deque<std::function<void()>> tasks_;
  int wake_fd_ = -1;
  std::jthread thread_;
};

}  // namespace desktop::x11
