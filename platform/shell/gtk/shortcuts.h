// Global shortcuts as X11 key grabs on the root window. Every NumLock/CapsLock variant is
// grabbed so that lock keys do not hide a press; auto-repeat is made detectable so that one
// press gives one Pressed and one Released. A grab another client holds is reported as taken.
//
// Event-loop thread only.
#pragma once

#include <gdk/gdk.h>

#include <functional>
#include <map>
#include <set>

#include "platform/shell/types.h"

namespace shell::gtk {

class ShortcutGrabs {
 public:
  using Handler = std::function<void(const Shortcut&, ShortcutState)>;
  explicit ShortcutGrabs(Handler handler);
  ~ShortcutGrabs();  // releases every grab
  ShortcutGrabs(const ShortcutGrabs&) = delete;
  ShortcutGrabs& operator=(const ShortcutGrabs&) = delete;

  Status add(const Shortcut& shortcut);
  Status remove(const Shortcut& shortcut);
  bool has(const Shortcut& shortcut) const { return grabs_.contains(shortcut.id()); }

 private:
  struct Grab {
    Shortcut shortcut;
    unsigned int keycode = 0;
    unsigned int mask = 0;
  };
  unsigned int lock_mask_variants(unsigned int* out) const;
  void ungrab(const Grab& grab);
  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer self);

  Handler handler_;
  struct _XDisplay* display_ = nullptr;  // GDK's connection, not ours to close
  unsigned long root_ = 0;
  unsigned int num_lock_ = 0;
  std::map<std::uint32_t, Grab> grabs_;
  std::set<std::uint32_t> pressed_;  // ids whose key is down
};

}  // namespace shell::gtk
