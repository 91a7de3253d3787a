/*
 * Fills one shell::Context from the configuration's constants and functions and from the build
 * settings, and ties page requests to the given asset table.
 */
#include "config/context.h"

#include "config/build_settings.h"
#include "config/icon.h"
#include "config/identity.h"
#include "config/permissions.h"
#include "config/plugins.h"
#include "config/windows.h"

namespace config {

shell::Context build_context(const PageAssetTable& assets) {
  shell::Context context;
  context.product_name = kProductName;
  context.executable_name = kExecutableName;
  context.identifier = kIdentifier;
  context.version = version();
  context.package = package_info();
  context.windows = declared_windows();
  // Holds the table's address, not a copy: a temporary passed as `assets` would be gone before the
  // first request.
  context.assets = [table = &assets](std::string_view path) { return serve_page_request(*table, path); };
  context.app_scheme = kAppScheme;
  context.dev_url = build::kDevServerUrl;
  context.deep_link_schemes = {std::string(kDeepLinkScheme)};
  context.updater = updater_settings();
  context.permissions = permission_gate();
  context.default_icon_rgba = default_window_icon();
  return context;
}

}  // namespace config
