// Translates the shell's shortcut ids into X11 terms. A shortcut's key code is the position of
// the physical key in the W3C UI Events "code" order (Backquote = 0, KeyA = 19, Space = 62 …),
// which is what the ids (modifiers << 16 | key code) the program stores are made of.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/shell/types.h"

namespace shell::gtk {

// The X keysym of a key code, or nothing for keys the shell cannot grab.
std::optional<unsigned long> keysym_for_code(std::uint32_t code);

// The X modifier mask (ShiftMask, ControlMask, Mod1Mask, Mod4Mask) of the shell's modifier bits;
// nothing when an unknown bit is set.
std::optional<unsigned int> x_modifiers(std::uint32_t modifiers);

// "Ctrl+Alt+KeyS"-like text for error messages.
std::string shortcut_text(const Shortcut& shortcut);

}  // namespace shell::gtk
