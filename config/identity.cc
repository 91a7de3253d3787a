/*
 * Fills the shell's package record from the name constants and the build settings, which supply
 * the version text and its three numbers.
 */
#include "config/identity.h"

#include "config/build_settings.h"

namespace config {

std::string_view version() { return build::kVersion; }

shell::PackageInfo package_info() {
  shell::PackageInfo info;
  info.name = kProductName;
  info.version = version();
  info.major = build::kVersionMajor;
  info.minor = build::kVersionMinor;
  info.patch = build::kVersionPatch;
  info.package_name = kPackageName;
  return info;
}

}  // namespace config
