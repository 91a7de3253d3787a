/*
 * Builds the updater's settings from the build's hosts and key, choosing http or https for each
 * host by whether it is a loopback name.
 */
#include "config/plugins.h"

#include <cctype>
#include <string>

#include "config/build_settings.h"

namespace config {

namespace {

// The same names the build's release check refuses as loopback addresses.
bool loopback_host(std::string_view host) {
  // Drops the port: "localhost:8080" becomes "localhost", and "[::1]:8080" becomes "[::1]", whose
  // inner colons must not end the name.
  std::string name(host.substr(0, host.starts_with('[') ? host.find(']') + 1 : host.find(':')));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name == "localhost" || name.ends_with(".localhost") || name == "0.0.0.0" || name == "[::1]" || name == "[::]") {
    return true;
  }
  // The digit check keeps a name such as "127.example.com" on https.
  return name.starts_with("127.") && name.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

std::string update_manifest_address(std::string_view host) {
  return (loopback_host(host) ? "http://" : "https://") + std::string(host) + std::string(kUpdateManifestPath);
}

shell::UpdaterSettings updater_settings() {
  shell::UpdaterSettings settings;
  for (std::string_view host : {std::string_view(build::kServiceHost), std::string_view(build::kMirrorHost)}) {
    settings.endpoints.push_back(update_manifest_address(host));
  }
  settings.public_key = build::kUpdatePublicKey;
  settings.install_mode = "quiet";
  return settings;
}

}  // namespace config
