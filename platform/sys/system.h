// Which desktop system this build runs on, for the few texts and records that name it.
#pragma once

#include <string_view>

namespace sys {

enum class System { Windows, MacOS, Linux };

#if defined(_WIN32)
inline constexpr System kSystem = System::Windows;
#elif defined(__APPLE__)
inline constexpr System kSystem = System::MacOS;
#else
inline constexpr System kSystem = System::Linux;
#endif

// The word the pages use for the system ("windows", "macos", any other "linux"), so that the
// native records and the pages' events of one session name one platform.
constexpr std::string_view system_word(System system = kSystem) {
  switch (system) {
    case System::Windows:
      return "windows";
    case System::MacOS:
      return "macos";
    case System::Linux:
      break;
  }
  return "linux";
}

// A text that names the system: its Windows wording on Windows, the other one elsewhere, so that
// no text names a system the program is not running on.
constexpr const char* windows_wording_or(const char* windows, const char* other, System system = kSystem) {
  return system == System::Windows ? windows : other;
}

}  // namespace sys
