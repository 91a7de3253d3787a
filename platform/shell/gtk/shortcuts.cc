/*
 * Registers global shortcuts as key grabs on the X root window and turns the key events they cause
 * into Pressed and Released calls to one handler. add and remove keep the table of grabs, which
 * the event filter searches by keycode and modifiers. A second set holds the shortcuts now down,
 * so that repeats are swallowed and a release is matched to its press. Without an X11 display the
 * object stays inert and add returns an error.
 */
#include "platform/shell/gtk/x11.h"
// (X first: see x11.h)
#include "platform/shell/gtk/shortcuts.h"

#include <fmt/format.h>

#include "platform/shell/gtk/keymap.h"

namespace shell::gtk {
namespace {

// The modifier bit that NumLock sets on this server (usually Mod2).
unsigned int find_num_lock(Display* display) {
  // The map has eight rows of max_keypermod keycodes, one row per modifier. NumLock found in row 4
  // gives 1 << 4 = 16, which is Mod2Mask. Unused slots hold 0, so a keyboard without NumLock,
  // whose keycode is 0, must skip the search or it would match them.
  unsigned int mask = 0;
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map) return 0;
  const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  for (int mod = 0; mod < 8 && num_lock; ++mod) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (map->modifiermap[mod * map->max_keypermod + k] == num_lock) mask = 1u << mod;
    }
  }
  XFreeModifiermap(map);
  return mask;
}

// The state bits that take part in matching a press. A grab whose mask had a bit outside this set
// would never match in filter.
constexpr unsigned int kRelevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

}  // namespace

ShortcutGrabs::ShortcutGrabs(Handler handler) : handler_(std::move(handler)) {
  GdkDisplay* gdk = gdk_display_get_default();
  if (!gdk || !GDK_IS_X11_DISPLAY(gdk)) return;
  display_ = gdk_x11_display_get_xdisplay(gdk);
  root_ = DefaultRootWindow(display_);
  num_lock_ = find_num_lock(display_);
  Bool supported = False;
  // With this the server repeats only KeyPress while a key is held, with no KeyRelease in between,
  // so a release means the key really went up.
  XkbSetDetectableAutoRepeat(display_, True, &supported);
  gdk_window_add_filter(gdk_get_default_root_window(), &ShortcutGrabs::filter, this);
}

ShortcutGrabs::~ShortcutGrabs() {
  if (!display_) return;
  // The filter holds a raw pointer to this object, so it goes before anything else is taken apart.
  gdk_window_remove_filter(gdk_get_default_root_window(), &ShortcutGrabs::filter, this);
  GdkDisplay* gdk = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk);
  for (const auto& [id, grab] : grabs_) ungrab(grab);
  gdk_x11_display_error_trap_pop_ignored(gdk);
}

// The caller's array must have room for four masks. With NumLock on Mod2 they are 0, 2, 16 and 18;
// without a NumLock bit only the first two are written.
unsigned int ShortcutGrabs::lock_mask_variants(unsigned int* out) const {
  unsigned int n = 0;
  out[n++] = 0;
  out[n++] = LockMask;
  if (num_lock_) {
    out[n++] = num_lock_;
    out[n++] = num_lock_ | LockMask;
  }
  return n;
}

void ShortcutGrabs::ungrab(const Grab& grab) {
  unsigned int variants[4];
  const unsigned int n = lock_mask_variants(variants);
  for (unsigned int i = 0; i < n; ++i) XUngrabKey(display_, static_cast<int>(grab.keycode), grab.mask | variants[i], root_);
}

Status ShortcutGrabs::add(const Shortcut& shortcut) {
  const std::string name = shortcut_text(shortcut);
  if (!display_) return std::unexpected(fmt::format("cannot register {}: global shortcuts need an X11 display", name));
  if (grabs_.contains(shortcut.id())) return std::unexpected(fmt::format("{} is already registered", name));
  auto keysym = keysym_for_code(shortcut.key);
  auto mask = x_modifiers(shortcut.modifiers);
  if (!keysym || !mask) return std::unexpected(fmt::format("{} cannot be used as a global shortcut", name));
  const KeyCode keycode = XKeysymToKeycode(display_, *keysym);
  if (keycode == 0) return std::unexpected(fmt::format("{} has no key on this keyboard", name));

  Grab grab{shortcut, keycode, *mask};
  unsigned int variants[4];
  const unsigned int n = lock_mask_variants(variants);
  // Grab errors arrive asynchronously; the trap syncs and tells whether any grab failed.
  GdkDisplay* gdk = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk);
  for (unsigned int i = 0; i < n; ++i) {
    // X matches the modifier state of a grab exactly, hence one grab per lock variant. The async
    // modes keep keyboard and pointer events flowing while the grab is active.
    XGrabKey(display_, keycode, *mask | variants[i], root_, False, GrabModeAsync, GrabModeAsync);
  }
  XSync(display_, False);
  const int error = gdk_x11_display_error_trap_pop(gdk);
  if (error != 0) {
    // Some variants may have been granted before one failed, so all are released and the shortcut
    // is either held whole or not at all. Errors from this clean-up are of no interest.
    gdk_x11_display_error_trap_push(gdk);
    ungrab(grab);
    gdk_x11_display_error_trap_pop_ignored(gdk);
    if (error == BadAccess) return std::unexpected(fmt::format("{} is already taken by another application", name));
    return std::unexpected(fmt::format("cannot register {} (X error {})", name, error));
  }
  grabs_[shortcut.id()] = grab;
  return {};
}

Status ShortcutGrabs::remove(const Shortcut& shortcut) {
  auto it = grabs_.find(shortcut.id());
  if (it == grabs_.end()) return std::unexpected(fmt::format("{} is not registered", shortcut_text(shortcut)));
  GdkDisplay* gdk = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk);
  ungrab(it->second);
  gdk_x11_display_error_trap_pop_ignored(gdk);
  // If the key is down now, its release will no longer be reported, and a later add starts with
  // the key counted as up.
  pressed_.erase(shortcut.id());
  grabs_.erase(it);
  return {};
}

GdkFilterReturn ShortcutGrabs::filter(GdkXEvent* raw, GdkEvent*, gpointer data) {
  auto* self = static_cast<ShortcutGrabs*>(data);
  auto* event = static_cast<XEvent*>(raw);
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  const XKeyEvent& key = event->xkey;
  for (const auto& [id, grab] : self->grabs_) {
    if (grab.keycode != key.keycode) continue;
    if (event->type == KeyPress) {
      // For a grab on Control (4) with NumLock on, the state 4 + 16 is cut to 4 and matches. With
      // Shift also held it is 5 and the search goes on.
      if ((key.state & kRelevant) != grab.mask) continue;
      if (!self->pressed_.insert(id).second) return GDK_FILTER_REMOVE;  // auto-repeat
      // Copied because the handler may call remove, which would destroy the entry this loop refers
      // to. After the call the function returns without touching the iterator.
      const Shortcut shortcut = grab.shortcut;
      self->handler_(shortcut, ShortcutState::Pressed);
      return GDK_FILTER_REMOVE;
    }
    // The modifiers may already be up when the key is released.
    if (self->pressed_.erase(id)) {
      // Reached only for a shortcut whose press was reported, so a release for a key pressed with
      // other modifiers passes through.
      const Shortcut shortcut = grab.shortcut;
      self->handler_(shortcut, ShortcutState::Released);
      return GDK_FILTER_REMOVE;
    }
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace shell::gtk
