// The updater: finds the offered release in the update manifest and downloads its package,
// verified against the configured key. A port, so that the flow around it can be tested with
// a scripted one; make_http_updater is the real one (libcurl).
//
// The manifest, served at each endpoint:
//   {"version": "1.2.3", "notes": "…", "pub_date": "…",
//    "platforms": {"windows-x86_64": {"url": "https://…", "signature": "<Base64 of a .minisig>"}}}
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/clock.h"
#include "update/errors.h"

namespace update {

inline constexpr std::string_view kPlatformKey = "windows-x86_64";

struct Release {
  std::string version;
  std::string url;
  std::string signature;
  bool operator==(const Release&) const = default;
};

// A release and its package, already verified; held in memory until it is installed.
struct DownloadedUpdate {
  Release release;
  std::string bytes;
};

// Called for each chunk received, with the response's announced length when it gave one.
using ProgressFn = std::function<void(std::size_t chunk, std::optional<std::uint64_t> content_length)>;

class Updater {
 public:
  virtual ~Updater() = default;
  // The release when `is_update` accepts the manifest's version, nothing when it does not.
  virtual std::expected<std::optional<Release>, UpdateError> check(
      const std::function<bool(const std::string& offered)>& is_update) = 0;
  // The package bytes from `release.url` within `timeout`, verified against the key.
  virtual std::expected<std::string, UpdateError> download(const Release& release, sys::Duration timeout,
                                                           const ProgressFn& progress) = 0;
};

struct HttpUpdaterOptions {
  std::vector<std::string> endpoints;  // tried in order
  std::string public_key;              // Base64 of the minisign public-key text
  // Plain http to an address on this machine (is_loopback_http): the loopback stand-in of the
  // service and the tests' servers speak nothing else. No other address is ever plain http.
  bool allow_plain_http = false;
  std::uint64_t max_package_bytes = 512ull << 20;
  std::uint64_t max_manifest_bytes = 1 << 20;
  sys::Duration manifest_timeout = std::chrono::seconds(30);
  sys::Duration connect_timeout = std::chrono::seconds(10);
  // The longest wait for the next data of a response.
  sys::Duration read_timeout = std::chrono::seconds(30);
};

std::unique_ptr<Updater> make_http_updater(HttpUpdaterOptions options);

// Whether `url` is a plain-http address on this machine: its host is localhost or a name under
// .localhost, in 127.0.0.0/8, 0.0.0.0, [::1] or [::].
bool is_loopback_http(std::string_view url);

}  // namespace update
