// Who the program is: names, identifier, version and the package information the shell reports.
#pragma once

#include <string_view>

#include "platform/shell/types.h"

namespace config {

inline constexpr std::string_view kProductName = "Vuvodidizo";
inline constexpr std::string_view kExecutableName = "Vantorelie";
// Reverse-domain id; names the per-user configuration folder.
inline constexpr std::string_view kIdentifier = "ru.vantorelie.app";
inline constexpr std::string_view kPackageName = "orbelan-desktop";

// From the repository's VERSION file, "major.minor.patch".
std::string_view version();

shell::PackageInfo package_info();

}  // namespace config
