#include "platform/shell/gtk/keymap.h"

// gtest before X11: X.h defines macros (None …) that gtest uses as names.
#include <gtest/gtest.h>

#include <X11/X.h>
#include <X11/keysym.h>

namespace shell::gtk {
namespace {

// The ids the program stores for its fixed shortcuts and selectable hotkeys must grab the keys
// they name; a shift in the key table would grab the wrong keys silently.
TEST(Keymap, ProgramShortcutIdsNameTheirKeys) {
  struct Case {
    std::uint32_t id;
    unsigned long keysym;
    unsigned int mask;
  };
  const Case cases[] = {
      {589861, XK_s, ControlMask | Mod1Mask},  // Ctrl+Alt+S
      {589862, XK_t, ControlMask | Mod1Mask},  // Ctrl+Alt+T
      {589866, XK_x, ControlMask | Mod1Mask},  // Ctrl+Alt+X
      {(0x9u << 16) | 62, XK_space, ControlMask | Mod1Mask},
      {(0x1u << 16) | 46, XK_period, Mod1Mask},
      {(0x208u << 16) | 62, XK_space, ControlMask | ShiftMask},
      {(0x2200u << 16) | 62, XK_space, Mod4Mask | ShiftMask},
      {(0x9u << 16) | 28, XK_j, ControlMask | Mod1Mask},
      {(0x9u << 16) | 114, XK_Escape, ControlMask | Mod1Mask},
      {(0x1u << 16) | 115, XK_F1, Mod1Mask},
      {(0x9u << 16) | 119, XK_F5, ControlMask | Mod1Mask},
      {126, XK_F12, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(keysym_for_code(c.id & 0xFFFF), c.keysym);
    EXPECT_EQ(x_modifiers(c.id >> 16), c.mask);
  }
}

TEST(Keymap, UnknownKeysAndModifiersAreRefused) {
  EXPECT_FALSE(keysym_for_code(50));    // a modifier key alone
  EXPECT_FALSE(keysym_for_code(5000));  // past the table
  EXPECT_FALSE(x_modifiers(0x4));
  EXPECT_EQ(shortcut_text(Shortcut{mods::kCtrl | mods::kAlt, 37}), "Ctrl+Alt+KeyS");
}

}  // namespace
}  // namespace shell::gtk
