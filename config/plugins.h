// Settings the shell hands to its plugins: the deep-link scheme and where the updater looks and
// whom it trusts.
#pragma once

#include <string_view>
#include <vector>

#include "platform/shell/types.h"

namespace config {

inline constexpr std::string_view kDeepLinkScheme = "vantorelie";
inline constexpr std::string_view kUpdateManifestPath = "/downloads/windows/latest.json";

// Two manifest locations ("https://" + service host, then mirror host, + the manifest path), the
// public key (Base64 of the minisign public-key text; empty when the build was given none, and
// then no update verifies) and the installer's "quiet" mode. Hosts and key are build settings.
shell::UpdaterSettings updater_settings();

}  // namespace config
