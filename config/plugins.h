// Settings the shell hands to its plugins: the deep-link scheme and where the updater looks and
// whom it trusts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/types.h"

namespace config {

inline constexpr std::string_view kDeepLinkScheme = "vantorelie";
inline constexpr std::string_view kUpdateManifestPath = "/downloads/windows/latest.json";

// Two manifest locations (update_manifest_address of the service host, then of the mirror host),
// the public key (Base64 of the minisign public-key text; empty when the build was given none, and
// then no update verifies) and the installer's "quiet" mode. Hosts and key are build settings.
shell::UpdaterSettings updater_settings();

// The manifest's address on an update host ("name" or "name:port"): "https://" + host + the
// manifest path, except on a loopback host (localhost or a name under .localhost, 127.x.x.x,
// 0.0.0.0, [::1] or [::]), which only a development build may name and where the loopback
// stand-in of the service answers in plain http.
std::string update_manifest_address(std::string_view host);

}  // namespace config
