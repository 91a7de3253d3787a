// The embedded page asset table: every file of the page build, brotli-compressed and keyed by
// its request path, with the policy hashes of the scripts; and how a request of the app scheme
// is answered from it.
//
// All of it is constant data; every function here may be called from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/shell/types.h"

namespace config {

struct PageAsset {
  std::string_view key;     // request path, begins with "/"
  std::string_view brotli;  // the file's bytes as one brotli stream
  std::size_t size = 0;     // decompressed size
};

// Hashes of one HTML page's inline scripts, added to its policy after the global ones.
struct PageHashes {
  std::string_view key;
  std::span<const std::string_view> hashes;
};

struct PageAssetTable {
  std::span<const PageAsset> entries;  // sorted by key in byte order
  // One "'sha256-<base64>'" per script (.js, .mjs), in the order of the script keys compared
  // without regard to case.
  std::span<const std::string_view> script_hashes;
  std::span<const PageHashes> page_hashes;
};

// The table generated from the page build.
const PageAssetTable& embedded_page_assets();

// Exact-key lookup; null when absent.
const PageAsset* find_page_asset(const PageAssetTable& table, std::string_view key);

// The entry that answers a request path: the path without query and without one trailing "/",
// percent-decoded; empty means the page entry; then the key itself, the key + ".html", the
// key + "/index.html" and last "/index.html". Null only when the table has no page entry.
const PageAsset* resolve_page_request(const PageAssetTable& table, std::string_view path);

// The decompressed body. A body that does not decompress to its recorded size is a broken
// build: sys::FatalError.
std::string decompress_page_asset(const PageAsset& asset);

// The response to a request path: body, content type and, for HTML entries only, the
// Content-Security-Policy value.
std::optional<shell::Asset> serve_page_request(const PageAssetTable& table, std::string_view path);

}  // namespace config
