// The mark every synthetic keystroke of the program carries in its pointer-sized extra-information
// field, so that the program's own low-level keyboard hook can tell them from the user's keys.
// The hook compares the whole field with it.
#pragma once

#include <cstdint>

namespace win {

// Fixed for every event and every build; non-zero and within 32 bits ("Vuvo" in ASCII).
inline constexpr std::uintptr_t InjectedInputMarker = 0x5675766F;

}  // namespace win
