// The mark every synthetic keystroke of the program carries in its pointer-sized extra-information
// field, so that the program's own low-level keyboard hook can tell them from the user's keys.
// The hook compares the whole field with it.
#pragma once

#include <cstdint>

#include "platform/desktop/input.h"

namespace win {

// The hook below win/ compares with the same constant.
inline constexpr std::uintptr_t InjectedInputMarker = desktop::kInjectedInputMarker;

}  // namespace win
