// The pages' content security policies. Both texts come from config/content_policy.json, the
// one place that also feeds the development server.
#pragma once

#include <string>
#include <string_view>

#include "config/page_assets.h"

namespace config {

// Served with every HTML page of the embedded assets, with the script hashes added.
std::string_view release_policy();
// Sent by the development server; never by a release build.
std::string_view development_policy();

// The Content-Security-Policy value of an HTML entry: the release policy whose script-src also
// lists every global script hash, in order, then the entry's own hashes. Nothing else changes.
std::string page_policy(const PageAssetTable& table, std::string_view key);

}  // namespace config
