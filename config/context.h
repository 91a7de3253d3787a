// The application context: the one immutable record the shell is built from.
#pragma once

#include "config/page_assets.h"
#include "platform/shell/types.h"

namespace config {

// The custom scheme the shell serves the embedded pages under.
inline constexpr std::string_view kAppScheme = "vuvo";

// Identity, package information, the declared windows, the page assets served under the
// release policy, the deep-link and updater settings, the page permissions and the default
// window icon. `assets` must outlive the context (the embedded table lives for the process).
shell::Context build_context(const PageAssetTable& assets = embedded_page_assets());

}  // namespace config
