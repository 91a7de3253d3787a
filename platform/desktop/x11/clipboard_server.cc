/*
 * Owns a hidden window on an X connection of its own, through which it both serves the CLIPBOARD
 * selection and reads it from other programs. Once constructed, a single thread does the X work:
 * it dispatches events and runs the closures that the public methods queue with run(), which
 * blocks the caller until its closure has finished. The ownership flag, served entries, transfers
 * and counters are therefore touched only on that thread and need no lock; just the task queue has
 * one. A writer calls take_ownership before serve, since entries offered without ownership are
 * dropped.
 */
#include "platform/desktop/desktop.h"

#include "platform/desktop/x11/clipboard_server.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <future>

#include "platform/desktop/x11/connection.h"
#include "platform/sys/log.h"

namespace desktop::x11 {
namespace {

using namespace std::chrono_literals;

// How long another owner has to answer one request (and each increment of a large answer).
constexpr auto kAnswerTimeout = 1500ms;
// Larger answers go out in increments of this size.
constexpr std::size_t kIncrementBytes = 64 * 1024;

// Items of a property as bytes: 32-bit items arrive as longs and are kept as 4 bytes each.
std::vector<std::byte> property_bytes(const unsigned char* data, unsigned long count, int format) {
  std::vector<std::byte> bytes;
  if (format == 32) {
    // Xlib hands 32-bit items over as an array of long, 8 bytes each on 64-bit Linux: three items
    // occupy 24 bytes there and become 12 here. Copying the memory as it stands would mix padding
    // into the data.
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    bytes.resize(count * 4);
    for (unsigned long i = 0; i < count; ++i) {
      const auto item = static_cast<std::uint32_t>(items[i]);
      std::memcpy(bytes.data() + i * 4, &item, 4);
    }
  } else {
    const std::size_t size = count * static_cast<std::size_t>(format / 8);
    bytes.assign(reinterpret_cast<const std::byte*>(data), reinterpret_cast<const std::byte*>(data) + size);
  }
  return bytes;
}

// Writes `bytes` (items of `format` bits) to a property, 32-bit items back as longs.
void put_property(Display* display, ::Window window, Atom property, Atom type, int format,
                  std::span<const std::byte> bytes) {
  if (format == 32) {
    // Only whole items are written, so 10 bytes give 2 items and the last 2 bytes are dropped.
    std::vector<unsigned long> items(bytes.size() / 4);
    for (std::size_t i = 0; i < items.size(); ++i) {
      std::uint32_t item = 0;
      std::memcpy(&item, bytes.data() + i * 4, 4);
      items[i] = item;
    }
    XChangeProperty(display, window, property, type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(items.data()), static_cast<int>(items.size()));
  } else {
    // Xlib counts items, not bytes: 10 bytes of format 16 are 5 items. The format must be at least
    // 8, or the division below has a zero divisor.
    const int unit = format / 8;
    XChangeProperty(display, window, property, type, format, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size() / static_cast<std::size_t>(unit)));
  }
}

}  // namespace

// One large answer in progress to one requestor's property. It keeps its own copy of the bytes, so
// it can finish after the served entries have been replaced or ownership was lost.
struct ClipboardServer::Transfer {
  ::Window requestor = 0;
  Atom property = None;
  Atom type = None;
  int format = 8;
  std::vector<std::byte> bytes;
  // Bytes already written out; the next increment starts here.
  std::size_t sent = 0;
  // Set once the closing empty increment is written; the transfer is removed when the requestor
  // deletes that one too.
  bool finished = false;
};

std::expected<std::unique_ptr<ClipboardServer>, std::string> ClipboardServer::open(const std::string& display_name) {
  auto display = open_display(display_name);
  if (!display) return std::unexpected(display.error());
  int event_base = 0, error_base = 0;
  // Checked before the object exists, so this failure path has to close the display itself;
  // afterwards the destructor does.
  if (!XFixesQueryExtension(*display, &event_base, &error_base)) {
    XCloseDisplay(*display);
    return std::unexpected(std::string("the X server lacks the XFixes extension (clipboard changes)"));
  }
  return std::unique_ptr<ClipboardServer>(new ClipboardServer(*display));
}

ClipboardServer::ClipboardServer(Display* display) : display_(display) {
  const ::Window root = DefaultRootWindow(display_);
  window_ = XCreateSimpleWindow(display_, root, -10, -10, 1, 1, 0, 0, 0);
  // Property events on our own window drive both server_time and the reading of incremental
  // answers.
  XSelectInput(display_, window_, PropertyChangeMask);
  clipboard_ = atom("CLIPBOARD");
  targets_ = atom("TARGETS");
  timestamp_ = atom("TIMESTAMP");
  multiple_ = atom("MULTIPLE");
  incr_ = atom("INCR");
  utf8_ = atom("UTF8_STRING");
  property_ = atom("VUVO_SELECTION");
  time_property_ = atom("VUVO_TIME");
  int error_base = 0;
  // Extension events are numbered from a base known only at run time, which handle() needs to
  // recognise them.
  XFixesQueryExtension(display_, &fixes_event_base_, &error_base);
  XFixesSelectSelectionInput(display_, root, clipboard_,
                             XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  long max_request = XExtendedMaxRequestSize(display_);
  // A server without big requests reports 0 for the extended size. With a plain limit of 65535
  // units the result is 65535 * 4 - 1024 = 261116 bytes.
  if (max_request == 0) max_request = XMaxRequestSize(display_);
  // Four bytes a unit, less room for the request's own header.
  max_property_bytes_ = static_cast<std::size_t>(max_request) * 4 - 1024;
  XSync(display_, False);
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Started last, since the loop uses the display, atoms and wake descriptor at once.
  thread_ = std::jthread([this](std::stop_token stop) { loop(stop); });
}

ClipboardServer::~ClipboardServer() {
  // The stop is requested before the wake-up, so the loop sees it as soon as poll returns instead
  // of after its timeout. The window, display and descriptor are released only after the join,
  // when the thread can no longer use them.
  thread_.request_stop();
  const std::uint64_t one = 1;
  if (wake_fd_ >= 0) (void)!write(wake_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  if (wake_fd_ >= 0) close(wake_fd_);
  XDestroyWindow(display_, window_);
  XCloseDisplay(display_);
}

Atom ClipboardServer::atom(const std::string& name) { return XInternAtom(display_, name.c_str(), False); }

std::string ClipboardServer::atom_name(Atom value) {
  if (value == None) return {};
  char* name = XGetAtomName(display_, value);
  if (name == nullptr) return {};
  std::string out(name);
  XFree(name);
  return out;
}

void ClipboardServer::loop(std::stop_token stop) {
  pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  while (!stop.stop_requested()) {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      handle(event);
    }
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(tasks_mutex_);
        // The lock covers only taking the task, so other threads can queue more while this one
        // runs.
        if (tasks_.empty()) break;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
    XFlush(display_);
    // Tasks may have pulled events into Xlib's own queue, where poll on the socket cannot see
    // them; without this check they could wait until the poll times out.
    if (XPending(display_) > 0) continue;
    if (poll(fds, 2, 1000) > 0 && (fds[1].revents & POLLIN)) {
      // Reading resets the eventfd counter. Several wake-ups may merge into one, which loses
      // nothing because each round empties the whole task queue.
      std::uint64_t count = 0;
      (void)!read(wake_fd_, &count, sizeof count);
    }
  }
}

// Runs the task on the server thread and waits, passing on an exception it throws. The queued
// closure refers to this stack frame, which is sound only because get() does not return before the
// closure has completed. Calling this from the server thread itself would wait forever.
void ClipboardServer::run(const std::function<void()>& task) {
  std::promise<void> done;
  auto finished = done.get_future();
  {
    std::lock_guard lock(tasks_mutex_);
    tasks_.emplace_back([&] {
      try {
        task();
        done.set_value();
      } catch (...) {
        done.set_exception(std::current_exception());
      }
    });
  }
  const std::uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
  finished.get();
}

void ClipboardServer::handle(XEvent& event) {
  if (event.type == fixes_event_base_ + XFixesSelectionNotify) {
    const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
    // Counts ownership changes by anyone, our own included.
    if (notify.selection == clipboard_) ++sequence_;
    return;
  }
  switch (event.type) {
    case SelectionRequest:
      answer_request(event.xselectionrequest);
      break;
    case SelectionClear:
      // Another client took the selection. Running transfers are left alone, as they carry their
      // own bytes.
      if (event.xselectionclear.selection == clipboard_ && event.xselectionclear.window == window_) {
        owned_ = false;
        served_.clear();
      }
      break;
    case PropertyNotify:
      continue_transfer(event.xproperty);
      break;
    default:
      break;
  }
}

void ClipboardServer::answer_request(const XSelectionRequestEvent& request) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = display_;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  // None tells the requestor that the request was refused; it stays so unless a branch below
  // writes the property.
  reply.property = None;
  // Old clients name no property: the target is the property then.
  const Atom property = request.property == None ? request.target : request.property;
  // Requests dated before we became owner are refused: with ownership since 5000, a request at
  // 4000 fails and one at 5000 passes. CurrentTime carries no date and is accepted.
  const bool in_time = request.time == CurrentTime || request.time >= owned_since_;
  if (request.selection == clipboard_ && owned_ && in_time) {
    if (request.target == targets_) {
      // Atom is a long-sized type, which is the layout Xlib expects for 32-bit items.
      std::vector<Atom> offered{targets_, timestamp_};
      for (const auto& entry : served_) offered.push_back(atom(entry.target));
      XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered.data()), static_cast<int>(offered.size()));
      reply.property = property;
    } else if (request.target == timestamp_) {
      const unsigned long time = owned_since_;
      XChangeProperty(display_, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&time), 1);
      reply.property = property;
    } else {
      const std::string wanted = atom_name(request.target);
      for (const auto& entry : served_) {
        if (entry.target != wanted) continue;
        const Atom type = atom(entry.type.empty() ? entry.target : entry.type);
        // The data must fit one request and is also capped at 256 KiB: with a limit of 261116
        // bytes, an entry of that size goes out whole and one byte more starts a transfer.
        if (entry.bytes.size() <= std::min(max_property_bytes_, std::size_t{256} * 1024)) {
          put_property(display_, request.requestor, property, type, entry.format, entry.bytes);
        } else {
          // Announce the size, then send increments each time the requestor deletes the property.
          auto transfer = std::make_unique<Transfer>();
          transfer->requestor = request.requestor;
          transfer->property = property;
          transfer->type = type;
          transfer->format = entry.format;
          transfer->bytes = entry.bytes;
          // Selected before the announcement is written, or the deletion that asks for the first
          // increment could go unseen.
          XSelectInput(display_, request.requestor, PropertyChangeMask);
          const unsigned long size = entry.bytes.size();
          XChangeProperty(display_, request.requestor, property, incr_, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&size), 1);
          transfers_.push_back(std::move(transfer));
        }
        reply.property = property;
        // Counts data answers to other windows, a transfer once at its announcement; requests for
        // TARGETS and TIMESTAMP do not count.
        if (request.requestor != window_) ++reads_;
        break;
      }
    }
  }
  XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(display_);
}

// Each deletion by the requestor asks for the next piece, beginning with its deletion of the
// announcement. For 150000 bytes the pieces are 65536, 65536, 18928 and 0; the deletion after the
// empty piece removes the transfer.
void ClipboardServer::continue_transfer(const XPropertyEvent& event) {
  if (event.state != PropertyDelete) return;
  for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
    Transfer& t = **it;
    if (t.requestor != event.window || t.property != event.atom) continue;
    if (t.finished) {
      XSelectInput(display_, t.requestor, NoEventMask);
      transfers_.erase(it);
      return;
    }
    const std::size_t unit = static_cast<std::size_t>(t.format / 8);
    std::size_t count = std::min(kIncrementBytes, t.bytes.size() - t.sent);
    // Keeps items whole, so a 16-bit or 32-bit item is never split between increments.
    count -= count % unit;
    put_property(display_, t.requestor, t.property, t.type, t.format,
                 std::span<const std::byte>(t.bytes.data() + t.sent, count));
    t.sent += count;
    // The zero-length increment ends the transfer; it is written once everything was sent.
    if (count == 0) t.finished = true;
    XFlush(display_);
    return;
  }
}

// Must run on the server thread. Events that do not match still go to handle(), so other clients
// are served during the wait; the deadline is fixed at entry, and unrelated events do not extend
// it.
std::optional<XEvent> ClipboardServer::wait_for(const std::function<bool(const XEvent&)>& wanted,
                                                std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fd{ConnectionNumber(display_), POLLIN, 0};
  for (;;) {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (wanted(event)) return event;
      handle(event);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    XFlush(display_);
    poll(&fd, 1, static_cast<int>(left.count()));
  }
}

Time ClipboardServer::server_time() {
  // A zero-length append changes nothing but brings back a property event with the server's time.
  XChangeProperty(display_, window_, time_property_, XA_STRING, 8, PropModeAppend, nullptr, 0);
  auto event = wait_for(
      [&](const XEvent& e) {
        return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == time_property_;
      },
      kAnswerTimeout);
  // Without an answer in time this falls back to CurrentTime, which the server accepts but which
  // does not date the ownership.
  return event ? event->xproperty.time : CurrentTime;
}

std::optional<SelectionData> ClipboardServer::fetch_now(Atom target) {
  // Clears any leftover from an earlier read, so that what is found later belongs to this
  // conversion.
  XDeleteProperty(display_, window_, property_);
  XConvertSelection(display_, clipboard_, target, property_, window_, CurrentTime);
  auto notified = wait_for(
      [&](const XEvent& e) {
        return e.type == SelectionNotify && e.xselection.requestor == window_ && e.xselection.selection == clipboard_;
      },
      kAnswerTimeout);
  // A property of None is the owner's refusal, or the server's reply when there is no owner.
  if (!notified || notified->xselection.property == None) return std::nullopt;

  auto read = [&](Atom& type, int& format, std::vector<std::byte>& out) {
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length, counted in 4-byte units, takes the property in one go, and True deletes it once
    // read. In an incremental answer that deletion is what asks the owner for the next piece.
    if (XGetWindowProperty(display_, window_, property_, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &count,
                           &after, &data) != Success) {
      return false;
    }
    if (data != nullptr) {
      auto bytes = property_bytes(data, count, format);
      out.insert(out.end(), bytes.begin(), bytes.end());
      XFree(data);
    }
    return type != None;
  };
  SelectionData result;
  Atom type = None;
  int format = 8;
  if (!read(type, format, result.bytes)) return std::nullopt;
  if (type == incr_) {
    // Deleting the announcement asked for the first increment; a zero-length one ends it.
    result.bytes.clear();
    for (;;) {
      // Waits for new values only, as our own reads cause deletion events on the same property.
      // The timeout starts afresh for each increment, so a long answer may take longer in total.
      auto next = wait_for(
          [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == property_ &&
                   e.xproperty.state == PropertyNewValue;
          },
          kAnswerTimeout);
      if (!next) return std::nullopt;
      std::vector<std::byte> piece;
      if (!read(type, format, piece)) return std::nullopt;
      if (piece.empty()) break;
      result.bytes.insert(result.bytes.end(), piece.begin(), piece.end());
    }
  }
  result.target = atom_name(target);
  result.type = atom_name(type);
  // Leaves no format of 0 for code that divides by the bytes per item.
  result.format = format == 0 ? 8 : format;
  return result;
}

std::uint32_t ClipboardServer::sequence() {
  std::uint32_t value = 0;
  run([&] {
    // The round trip brings in the change events the server has already sent, and the loop below
    // counts them, so the value is not behind a change that has already happened.
    XSync(display_, False);
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      handle(event);
    }
    value = sequence_;
  });
  return value;
}

std::optional<std::vector<std::string>> ClipboardServer::targets() {
  std::optional<std::vector<std::string>> out;
  run([&] {
    // No owner gives an empty list, while an owner that does not answer leaves the result unset;
    // clipboard_next_format turns only the latter into an error.
    if (XGetSelectionOwner(display_, clipboard_) == None) {
      out.emplace();
      return;
    }
    auto data = fetch_now(targets_);
    if (!data || data->format != 32) return;
    out.emplace();
    // Items were stored as 4 bytes each by property_bytes, so they are unpacked in the same steps.
    for (std::size_t i = 0; i + 4 <= data->bytes.size(); i += 4) {
      std::uint32_t value = 0;
      std::memcpy(&value, data->bytes.data() + i, 4);
      const Atom offered = value;
      if (offered == targets_ || offered == timestamp_ || offered == multiple_) continue;
      std::string name = atom_name(offered);
      // Requests that act on the selection, not data it holds.
      if (name.empty() || name == "SAVE_TARGETS" || name == "DELETE" || name == "INSERT_SELECTION" ||
          name == "INSERT_PROPERTY") {
        continue;
      }
      bool seen = false;
      for (const auto& known : *out) seen = seen || known == name;
      if (!seen) out->push_back(std::move(name));
    }
  });
  return out;
}

std::optional<SelectionData> ClipboardServer::fetch(const std::string& target) {
  std::optional<SelectionData> out;
  run([&] {
    // Our own entries are returned directly, without a trip through the X server; an unknown
    // target gives nothing.
    if (owned_) {
      for (const auto& entry : served_) {
        if (entry.target == target) out = entry;
      }
      return;
    }
    out = fetch_now(atom(target));
  });
  return out;
}

bool ClipboardServer::take_ownership() {
  bool taken = false;
  run([&] {
    const Time now = server_time();
    XSetSelectionOwner(display_, clipboard_, window_, now);
    // XSetSelectionOwner reports no result, and the server ignores a request whose time is older
    // than the last ownership change, so the owner is asked for afterwards.
    taken = XGetSelectionOwner(display_, clipboard_) == window_;
    if (taken) {
      owned_ = true;
      owned_since_ = now;
      // Earlier entries must not be offered under the new ownership; until serve is called,
      // TARGETS lists only itself and TIMESTAMP.
      served_.clear();
    }
  });
  return taken;
}

void ClipboardServer::serve(std::vector<SelectionData> entries) {
  run([&] {
    // If ownership was lost since take_ownership, the entries are dropped silently.
    if (owned_) served_ = std::move(entries);
  });
}

bool ClipboardServer::owns() {
  bool value = false;
  // The flag alone may lag, because the event announcing the loss can still be queued; the server
  // is asked as well.
  run([&] { value = owned_ && XGetSelectionOwner(display_, clipboard_) == window_; });
  return value;
}

std::uint32_t ClipboardServer::reads() {
  std::uint32_t value = 0;
  run([&] { value = reads_; });
  return value;
}

::Window ClipboardServer::owner() {
  ::Window value = None;
  run([&] { value = XGetSelectionOwner(display_, clipboard_); });
  return value;
}

}  // namespace desktop::x11
