#include "config/plugins.h"

#include <string>

#include "config/build_settings.h"

namespace config {

shell::UpdaterSettings updater_settings() {
  shell::UpdaterSettings settings;
  for (std::string_view host : {std::string_view(build::kServiceHost), std::string_view(build::kMirrorHost)}) {
    settings.endpoints.push_back("https://" + std::string(host) + std::string(kUpdateManifestPath));
  }
  settings.public_key = build::kUpdatePublicKey;
  settings.install_mode = "quiet";
  return settings;
}

}  // namespace config
