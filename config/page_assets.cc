/*
 * Answers a request path from the embedded table in three steps: resolve the path to an entry,
 * decompress that entry, then attach its content type and, for HTML, its policy. Resolving
 * normalises the path first and then tries a few keys by binary search, so the table must stay
 * sorted by key. No state is kept between calls; a body is decompressed anew for each request.
 */
#include "config/page_assets.h"

#include <brotli/decode.h>

#include <algorithm>

#include "config/content_policy.h"
#include "config/content_type.h"
#include "platform/sys/fatal.h"

namespace config {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Malformed escapes stay as they are: the lookup is exact, so they simply match nothing.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound leaves room for both digits: for "%2F" alone, i is 0 and 0 + 2 < 3 holds, while
    // "%2" falls through and is copied as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

constexpr std::string_view kPageEntryKey = "/index.html";

}  // namespace

const PageAsset* find_page_asset(const PageAssetTable& table, std::string_view key) {
  auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                             [](const PageAsset& asset, std::string_view k) { return asset.key < k; });
  if (it == table.entries.end() || it->key != key) return nullptr;
  return &*it;
}

const PageAsset* resolve_page_request(const PageAssetTable& table, std::string_view path) {
  // The query is cut before decoding, so an escaped "%3F" stays part of the key.
  path = path.substr(0, path.find_first_of("?#"));
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string key = percent_decode(path);
  if (key.empty()) key = std::string(kPageEntryKey);
  if (!key.starts_with('/')) key.insert(0, 1, '/');
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
    if (const PageAsset* asset = find_page_asset(table, candidate)) return asset;
  }
  return find_page_asset(table, kPageEntryKey);
}

std::string decompress_page_asset(const PageAsset& asset) {
  std::string body(asset.size, '\0');
  // Capacity on the way in, bytes written on the way out. A stream shorter than the recorded size
  // succeeds in the decoder and is caught only by the size comparison.
  std::size_t decoded = body.size();
  auto result = BrotliDecoderDecompress(asset.brotli.size(), reinterpret_cast<const std::uint8_t*>(asset.brotli.data()),
                                        &decoded, reinterpret_cast<std::uint8_t*>(body.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) {
    throw sys::FatalError("embedded page asset " + std::string(asset.key) + " does not decompress");
  }
  return body;
}

std::optional<shell::Asset> serve_page_request(const PageAssetTable& table, std::string_view path) {
  const PageAsset* asset = resolve_page_request(table, path);
  if (!asset) return std::nullopt;
  shell::Asset out;
  out.body = decompress_page_asset(*asset);
  // Type and policy follow the entry found, not the path asked for: "/some/route" answered by
  // "/index.html" is served as HTML.
  out.mime_type = content_type(asset->key, out.body);
  if (asset->key.ends_with(".html")) out.csp = page_policy(table, asset->key);
  return out;
}

}  // namespace config
