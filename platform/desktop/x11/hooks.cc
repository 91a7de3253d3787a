#include "platform/desktop/x11/hooks.h"

#include <X11/Xlibint.h>
#include <X11/Xproto.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/desktop/x11/connection.h"
#include "platform/desktop/x11/keys.h"

namespace desktop::x11 {
namespace {

using namespace std::chrono_literals;

// An announced key event that has not come back by then never will.
constexpr auto kAnnouncedLimit = 2s;

// The error of the last grab on a control connection. Errors of that connection reach this
// hook, not the process-wide handler (which the toolkit may have replaced).
std::atomic<int> grab_error{0};
int note_error(Display*, xError* error, XExtCodes*, int* ret) {
  if (error->majorCode == X_GrabKey) grab_error.store(error->errorCode);
  *ret = 0;
  return 1;  // handled here
}

bool is_down(const char* bits, KeyCode code) { return (bits[code / 8] & (1 << (code % 8))) != 0; }

// The hooks whose chain the calling thread is walking for a key event, if any.
thread_local const Hooks* dispatching = nullptr;

}  // namespace

std::expected<std::unique_ptr<Hooks>, std::string> Hooks::open(const std::string& display_name) {
  auto control = open_display(display_name);
  if (!control) return std::unexpected(control.error());
  int major = 0, minor = 0;
  if (!XRecordQueryVersion(*control, &major, &minor)) {
    XCloseDisplay(*control);
    return std::unexpected(std::string("the X server lacks the RECORD extension (keyboard and mouse events)"));
  }
  auto data = open_display(display_name);
  if (!data) {
    XCloseDisplay(*control);
    return std::unexpected(data.error());
  }
  XExtCodes* codes = XAddExtension(*control);
  XESetError(*control, codes->extension, note_error);

  XRecordRange* range = XRecordAllocRange();
  range->device_events.first = KeyPress;
  range->device_events.last = MotionNotify;
  XRecordClientSpec clients = XRecordAllClients;
  const XRecordContext context = XRecordCreateContext(*control, 0, &clients, 1, &range, 1);
  XFree(range);
  XSync(*control, False);
  const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (context == 0 || wake < 0) {
    if (wake >= 0) ::close(wake);
    XCloseDisplay(*data);
    XCloseDisplay(*control);
    return std::unexpected(std::string("cannot record the display's input events"));
  }
  std::unique_ptr<Hooks> hooks(new Hooks(*control, *data, context, wake));
  if (!XRecordEnableContextAsync(*data, context, &Hooks::on_record, reinterpret_cast<char*>(hooks.get()))) {
    return std::unexpected(std::string("cannot record the display's input events"));
  }
  hooks->thread_ = std::jthread([self = hooks.get()](std::stop_token stop) { self->run(stop); });
  return hooks;
}

Hooks::Hooks(Display* control, Display* data, unsigned long context, int wake_fd)
    : control_(control), data_(data), context_(context), wake_fd_(wake_fd) {
  XModifierKeymap* map = XGetModifierMapping(control_);
  if (map == nullptr) return;
  const KeyCode num_lock = XKeysymToKeycode(control_, XK_Num_Lock);
  const KeyCode alt = XKeysymToKeycode(control_, XK_Alt_L);
  for (int mod = 0; mod < 8; ++mod) {
    for (int i = 0; i < map->max_keypermod; ++i) {
      const KeyCode code = map->modifiermap[mod * map->max_keypermod + i];
      if (code == 0) continue;
      if (mod == ShiftMapIndex) shift_codes_.push_back(code);
      if (mod == ControlMapIndex) control_codes_.push_back(code);
      if (code == num_lock && num_lock != 0) num_lock_ = 1u << mod;
      if (code == alt && alt != 0) alt_mask_ = 1u << mod;
    }
  }
  for (int i = 0; i < map->max_keypermod; ++i) {
    const int mod = std::countr_zero(alt_mask_);
    if (KeyCode code = map->modifiermap[mod * map->max_keypermod + i]; code != 0) alt_codes_.push_back(code);
  }
  XFreeModifiermap(map);
  // The same keys the desktop's key-state query looks at.
  const struct {
    std::uint16_t vk;
    std::vector<KeySym> syms;
  } modifiers[] = {
      {vk::Shift, {XK_Shift_L, XK_Shift_R}},
      {vk::Control, {XK_Control_L, XK_Control_R}},
      {vk::Menu, {XK_Alt_L, XK_Alt_R, XK_Meta_L}},
      {vk::LShift, {XK_Shift_L}},
      {vk::RShift, {XK_Shift_R}},
      {vk::LControl, {XK_Control_L}},
      {vk::RControl, {XK_Control_R}},
      {vk::LMenu, {XK_Alt_L}},
      {vk::RMenu, {XK_Alt_R}},
      {vk::LWin, {XK_Super_L}},
      {vk::RWin, {XK_Super_R}},
  };
  for (const auto& m : modifiers) {
    ModifierCodes entry{m.vk, {}};
    for (KeySym sym : m.syms) {
      if (KeyCode code = XKeysymToKeycode(control_, sym); code != 0) entry.codes.push_back(code);
    }
    modifiers_.push_back(std::move(entry));
  }
  // Keys already down when recording starts are not recorded going down.
  XQueryKeymap(control_, down_);
}

std::optional<bool> Hooks::modifier_down_in_hook(std::uint16_t key) {
  const Hooks* self = dispatching;
  if (self == nullptr) return std::nullopt;
  for (const ModifierCodes& m : self->modifiers_) {
    if (m.vk == key) return std::ranges::any_of(m.codes, [&](KeyCode c) { return is_down(self->down_, c); });
  }
  return std::nullopt;
}

Hooks::~Hooks() {
  if (thread_.joinable()) {
    thread_.request_stop();
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    thread_.join();
  }
  {
    std::lock_guard lock(control_mutex_);
    grab_all(false);
    XRecordDisableContext(control_, context_);
    XRecordFreeContext(control_, context_);
    XSync(control_, False);
  }
  XCloseDisplay(data_);
  XCloseDisplay(control_);
  ::close(wake_fd_);
}

void Hooks::run(std::stop_token stop) {
  pollfd fds[2] = {{ConnectionNumber(data_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  while (!stop.stop_requested()) {
    XRecordProcessReplies(data_);
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[0].revents & (POLLERR | POLLHUP)) return;  // the display is gone
  }
}

void Hooks::on_record(char* self, XRecordInterceptData* intercepted) {
  auto* hooks = reinterpret_cast<Hooks*>(self);
  if (intercepted->category == XRecordFromServer && intercepted->data_len * 4 >= sizeof(xEvent)) {
    const auto* event = reinterpret_cast<const xEvent*>(intercepted->data);
    const int type = event->u.u.type & 0x7F;
    const auto& at = event->u.keyButtonPointer;
    switch (type) {
      case KeyPress:
      case KeyRelease:
        hooks->on_key(event->u.u.detail, type == KeyPress, at.time);
        break;
      case ButtonPress:
      case ButtonRelease:
        hooks->on_button(event->u.u.detail, type == ButtonPress, at.rootX, at.rootY, at.time);
        break;
      case MotionNotify:
        hooks->on_button(0, false, at.rootX, at.rootY, at.time);
        break;
      default:
        break;
    }
  }
  XRecordFreeData(intercepted);
}

std::shared_ptr<const std::vector<Hooks::Hook>> Hooks::chain() {
  std::lock_guard lock(chain_mutex_);
  return hooks_;
}

void Hooks::on_key(KeyCode code, bool press, unsigned long time) {
  if (press) {
    down_[code / 8] = static_cast<char>(down_[code / 8] | (1 << (code % 8)));
  } else {
    down_[code / 8] = static_cast<char>(down_[code / 8] & ~(1 << (code % 8)));
  }
  auto any_down = [&](const std::vector<KeyCode>& codes) {
    return std::ranges::any_of(codes, [&](KeyCode c) { return is_down(down_, c); });
  };
  const bool injected = take_announced(code, press);
  bool grabbed = false;
  KeyboardHookEvent event;
  {
    std::lock_guard lock(control_mutex_);
    // Without a grab held or pending no key can have come to us: no round trip then.
    if (!grabs_.empty() || grabbed_down_ != 0 || XEventsQueued(control_, QueuedAlready) > 0) {
      grabbed = take_grabbed(code, press, time);
    }
    event.vk = vk_of_code(control_, code);
  }
  event.scan = code >= 8 ? static_cast<std::uint16_t>(code - 8) : 0;
  event.time = static_cast<std::uint32_t>(time);
  const bool alt = any_down(alt_codes_);
  const bool ctrl = any_down(control_codes_);
  if (!press) event.flags |= hook_flag::Up;
  if (alt) event.flags |= hook_flag::AltDown;
  if (injected) {
    event.flags |= hook_flag::Injected;
    event.extra_info = kInjectedInputMarker;
  }
  const bool sys = alt && !ctrl;
  const KeyMessage message = press ? (sys ? KeyMessage::SysKeyDown : KeyMessage::KeyDown)
                                   : (sys ? KeyMessage::SysKeyUp : KeyMessage::KeyUp);
  HookVerdict verdict = HookVerdict::PassOn;
  // Held for the whole walk: a hook added or removed meanwhile frees the chain it replaces.
  const auto hooks = chain();
  dispatching = this;
  for (const Hook& hook : *hooks) {
    if (hook.keyboard && hook.keyboard(0, message, event) == HookVerdict::Consume) {
      verdict = HookVerdict::Consume;
      break;
    }
  }
  dispatching = nullptr;
  if (!grabbed) return;
  std::lock_guard lock(control_mutex_);
  if (verdict == HookVerdict::Consume) {
    // A grabbed press keeps the keyboard ours until its release.
    if (press) grabbed_down_ = code;
    if (!press && code == grabbed_down_) grabbed_down_ = 0;
    return;
  }
  replay(code, press);
}

void Hooks::on_button(int button, bool press, int x, int y, unsigned long time) {
  MouseMessage message = MouseMessage::Move;
  MouseHookEvent event;
  event.point = Point{x, y};
  event.time = static_cast<std::uint32_t>(time);
  switch (button) {
    case 0:
      break;
    case 1:
      message = press ? MouseMessage::LeftDown : MouseMessage::LeftUp;
      break;
    case 2:
      message = press ? MouseMessage::MiddleDown : MouseMessage::MiddleUp;
      break;
    case 3:
      message = press ? MouseMessage::RightDown : MouseMessage::RightUp;
      break;
    case 4:
    case 5:
      // The wheel is a press and a release per notch: the press is the turn.
      if (!press) return;
      message = MouseMessage::Wheel;
      event.wheel_delta = button == 4 ? 120 : -120;
      break;
    default:
      return;
  }
  const auto hooks = chain();
  for (const Hook& hook : *hooks) {
    if (hook.mouse && hook.mouse(0, message, event) == HookVerdict::Consume) break;
  }
}

bool Hooks::take_announced(KeyCode code, bool press) {
  std::lock_guard lock(announced_mutex_);
  const auto now = std::chrono::steady_clock::now();
  while (!announced_.empty() && now - announced_.front().at > kAnnouncedLimit) announced_.pop_front();
  auto it = std::ranges::find_if(announced_, [&](const Announced& a) { return a.code == code && a.press == press; });
  if (it == announced_.end()) return false;
  announced_.erase(it);
  return true;
}

void Hooks::announce(KeyCode code, bool press) {
  std::lock_guard lock(announced_mutex_);
  announced_.push_back({code, press, std::chrono::steady_clock::now()});
}

bool Hooks::take_grabbed(KeyCode code, bool press, unsigned long time) {
  // The server wrote a grabbed event to our connection when it recorded it: after a round trip
  // it is in the queue.
  XSync(control_, False);
  bool found = false;
  std::vector<XEvent> later;
  while (XEventsQueued(control_, QueuedAlready) > 0) {
    XEvent event;
    XNextEvent(control_, &event);
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      continue;
    }
    if (event.type != KeyPress && event.type != KeyRelease) continue;
    const XKeyEvent& key = event.xkey;
    if (!found && key.keycode == code && (event.type == KeyPress) == press && key.time == time) {
      found = true;
    } else if (key.time >= time) {
      later.push_back(event);  // recorded later: its own turn comes
    }
  }
  for (auto it = later.rbegin(); it != later.rend(); ++it) XPutBackEvent(control_, &*it);
  return found;
}

void Hooks::replay(KeyCode code, bool press) {
  // Let go for this key, so that the server gives it to the focused window this time.
  XUngrabKeyboard(control_, CurrentTime);
  grabbed_down_ = 0;
  std::vector<Grab> held = std::move(grabs_);
  grabs_.clear();
  for (const Grab& g : held) {
    if (g.code == code) grabs_.push_back(g);
  }
  grab_all(false);
  announce(code, press);
  XTestFakeKeyEvent(control_, code, press ? True : False, CurrentTime);
  XSync(control_, False);
  grabs_ = std::move(held);
  grab_all(true);
  XSync(control_, False);
}

void Hooks::grab_all(bool on) {
  const unsigned int variants[4] = {0, LockMask, num_lock_, num_lock_ | LockMask};
  const int count = num_lock_ != 0 ? 4 : 2;
  const ::Window root = DefaultRootWindow(control_);
  for (const Grab& g : grabs_) {
    for (int i = 0; i < count; ++i) {
      if (on) {
        XGrabKey(control_, g.code, g.mask | variants[i], root, False, GrabModeAsync, GrabModeAsync);
      } else {
        XUngrabKey(control_, g.code, g.mask | variants[i], root);
      }
    }
  }
}

bool Hooks::hold(std::span<const KeyChord> keys) {
  std::lock_guard lock(control_mutex_);
  grab_all(false);
  grabs_.clear();
  for (const KeyChord& key : keys) {
    const KeyCode code = code_of_vk(control_, key.vk);
    if (code == 0) {
      grabs_.clear();
      XSync(control_, False);
      return false;
    }
    unsigned int mask = 0;
    if (key.modifiers & key_modifier::Ctrl) mask |= ControlMask;
    if (key.modifiers & key_modifier::Shift) mask |= ShiftMask;
    if (key.modifiers & key_modifier::Alt) mask |= alt_mask_;
    grabs_.push_back({code, mask});
  }
  grab_error.store(0);
  grab_all(true);
  XSync(control_, False);
  if (grab_error.load() != 0) {
    // Another client holds one of them: hold none rather than some.
    grab_all(false);
    grabs_.clear();
    XSync(control_, False);
    return false;
  }
  return true;
}

HookHandle Hooks::add_keyboard(KeyboardHookProc proc) {
  if (!proc) return 0;
  std::lock_guard lock(chain_mutex_);
  auto next = std::make_shared<std::vector<Hook>>();
  next->push_back({next_, std::move(proc), nullptr});
  next->insert(next->end(), hooks_->begin(), hooks_->end());
  hooks_ = std::move(next);
  return next_++;
}

HookHandle Hooks::add_mouse(MouseHookProc proc) {
  if (!proc) return 0;
  std::lock_guard lock(chain_mutex_);
  auto next = std::make_shared<std::vector<Hook>>();
  next->push_back({next_, nullptr, std::move(proc)});
  next->insert(next->end(), hooks_->begin(), hooks_->end());
  hooks_ = std::move(next);
  return next_++;
}

bool Hooks::remove(HookHandle hook) {
  std::lock_guard lock(chain_mutex_);
  auto next = std::make_shared<std::vector<Hook>>(*hooks_);
  if (std::erase_if(*next, [hook](const Hook& h) { return h.handle == hook; }) == 0) return false;
  hooks_ = std::move(next);
  return true;
}

}  // namespace desktop::x11
