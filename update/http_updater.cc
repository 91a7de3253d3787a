/*
 * Fetches the update manifest and the package over HTTP with libcurl and turns every failure into
 * an error kind the flow can act on. Both requests go through one function, which checks the
 * address, limits time and size, and collects the body in memory through two callbacks that share
 * one transfer record. A manifest is then validated field by field, and a package is handed out
 * only after its signature has been verified for the offered version.
 */
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "platform/sys/json_read.h"
#include "update/minisign.h"
#include "update/records.h"
#include "update/updater.h"

namespace update {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

UpdateError failure(ErrorKind kind, std::string detail, bool retryable = false) {
  return UpdateError{kind, std::move(detail), retryable};
}

struct Response {
  long status = 0;
  std::string body;
};

using Steady = std::chrono::steady_clock;

// Lives on the stack of the request and is reached by both callbacks through libcurl's user
// pointer. The two flags record why a callback stopped the transfer, which libcurl's result code
// alone does not tell.
struct Transfer {
  std::uint64_t limit = 0;
  bool too_large = false;
  CURL* curl = nullptr;
  const ProgressFn* progress = nullptr;
  std::string body;
  // The longest wait for the next data, and when data last came (or the request started).
  Steady::duration read_timeout{};
  Steady::time_point last_data = Steady::now();
  bool idle = false;
};

// Returning fewer bytes than were received makes libcurl abort, which is how an oversized body is
// stopped. The sum is checked before appending, so the body never grows past the limit: with a
// limit of 4, a first piece of 10 bytes is dropped whole.
std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  t.last_data = Steady::now();
  if (t.body.size() + n > t.limit) {
    t.too_large = true;
    return 0;
  }
  t.body.append(data, n);
  if (t.progress && *t.progress) {
    // Stays at -1 when the server announces no length, as with chunked encoding; progress is then
    // reported without a total.
    curl_off_t length = -1;
    std::optional<std::uint64_t> announced;
    if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
      announced = static_cast<std::uint64_t>(length);
    }
    (*t.progress)(n, announced);
  }
  return n;
}

// Called by libcurl about once a second even while nothing arrives: ends the transfer once no
// data has come for the read timeout. (libcurl's own low-speed rule averages over a window, so a
// trickle below one byte a second was cut while bytes kept coming, and a steady trickle never.)
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (Steady::now() - t.last_data < t.read_timeout) return 0;
  // A nonzero return aborts the transfer, and the flag lets the caller report it as a timeout.
  t.idle = true;
  return 1;
}

class HttpUpdater final : public Updater {
 public:
  explicit HttpUpdater(HttpUpdaterOptions options) : options_(std::move(options)) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
  }

  // Asks the endpoints in order, and the first valid manifest decides, even if its version is not
  // wanted; later endpoints are asked only after a failure. If all fail, a bad release outranks a
  // network error: a broken manifest from the first host and no answer from the second is reported
  // as a bad release.
  std::expected<std::optional<Release>, UpdateError> check(
      const std::function<bool(const std::string& offered)>& is_update) override {
    if (options_.endpoints.empty()) return std::unexpected(failure(ErrorKind::Release, "no update endpoints"));
    std::optional<UpdateError> invalid;
    std::optional<UpdateError> last;
    for (const auto& endpoint : options_.endpoints) {
      auto response = get(endpoint, options_.manifest_timeout, options_.max_manifest_bytes, nullptr);
      if (!response) {
        last = response.error();
        if (response.error().kind == ErrorKind::Release) invalid = response.error();
        continue;
      }
      if (response->status < 200 || response->status > 299) {
        last = failure(ErrorKind::Network, "manifest request failed with status: " + std::to_string(response->status));
        continue;
      }
      auto release = read_manifest(response->body);
      if (!release) {
        // Only a manifest that arrived and is wrong counts as a bad release; a mirror may still
        // have a good one.
        if (release.error().kind == ErrorKind::Platform) return std::unexpected(release.error());
        invalid = release.error();
        continue;
      }
      if (!is_update(release->version)) return std::optional<Release>();
      return std::optional<Release>(std::move(*release));
    }
    // The list is not empty and each failed round sets at least one of the two errors, so the last
    // one is present whenever the other is missing.
    return std::unexpected(invalid ? *invalid : *last);
  }

  std::expected<std::string, UpdateError> download(const Release& release, sys::Duration timeout,
                                                   const ProgressFn& progress) override {
    // Refused here because libcurl reads a timeout of zero as no limit at all.
    if (timeout <= sys::Duration::zero()) {
      return std::unexpected(failure(ErrorKind::Timeout, "no time left for the download", true));
    }
    auto response = get(release.url, timeout, options_.max_package_bytes, &progress);
    if (!response) return std::unexpected(response.error());
    // libcurl counts an error page as a successful transfer, so without this check its text would
    // go on to the signature check as if it were the package.
    if (response->status < 200 || response->status > 299) {
      return std::unexpected(failure(
          ErrorKind::Network, "Download request failed with status: " + std::to_string(response->status), true));
    }
    // The offered version is part of the check, so a correctly signed older package cannot pass as
    // a newer one.
    auto verified = verify_package_signature(response->body, release.signature, options_.public_key, release.version);
    if (!verified) return std::unexpected(verified.error());
    return std::move(response->body);
  }

 private:
  bool allowed_address(std::string_view url) const {
    return url.starts_with("https://") || (options_.allow_plain_http && is_loopback_http(url));
  }

  // Types are tested before values are taken, since reading a string from another JSON type
  // throws. A missing entry for this system gets its own kind, because the manifest itself is
  // sound and asking a mirror would not help.
  std::expected<Release, UpdateError> read_manifest(const std::string& body) const {
    auto j = sys::parse_json(body);
    if (!j || !j->is_object()) return std::unexpected(failure(ErrorKind::Release, "the manifest is not a JSON object"));
    auto version = j->find("version");
    if (version == j->end() || !version->is_string() || !parse_semver(version->get<std::string>())) {
      return std::unexpected(failure(ErrorKind::Release, "the manifest's version is missing or invalid"));
    }
    auto platforms = j->find("platforms");
    if (platforms == j->end() || !platforms->is_object()) {
      return std::unexpected(failure(ErrorKind::Release, "the manifest has no platforms"));
    }
    auto entry = platforms->find(std::string(kPlatformKey));
    if (entry == platforms->end()) {
      return std::unexpected(failure(ErrorKind::Platform, "the manifest has no package for this system"));
    }
    if (!entry->is_object() || !entry->contains("url") || !(*entry)["url"].is_string() ||
        !entry->contains("signature") || !(*entry)["signature"].is_string()) {
      return std::unexpected(failure(ErrorKind::Release, "the manifest's package entry is incomplete"));
    }
    return Release{version->get<std::string>(), (*entry)["url"].get<std::string>(),
                   (*entry)["signature"].get<std::string>()};
  }

  // Returns a response for any HTTP status, so callers must check it; errors here mean that no
  // complete response arrived.
  std::expected<Response, UpdateError> get(const std::string& url, sys::Duration timeout, std::uint64_t limit,
                                           const ProgressFn* progress) const {
    if (!allowed_address(url)) {
      return std::unexpected(failure(ErrorKind::Release, "not a secure address: " + url));
    }
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return std::unexpected(failure(ErrorKind::Release, "cannot build the HTTP request"));
    Transfer transfer{.limit = limit, .curl = curl.get(), .progress = progress, .read_timeout = options_.read_timeout};
    const char* protocols = options_.allow_plain_http ? "http,https" : "https";
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    // A redirect may lead anywhere, so it never leads to plain http.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    // Keeps libcurl from using signals for its timeouts, which would be unsuitable in a program
    // with several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(duration_cast<milliseconds>(timeout).count()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(duration_cast<milliseconds>(options_.connect_timeout).count()));
    // Despite the name, this has to be off: otherwise libcurl does not call the progress function
    // and a silent server would be noticed only by the overall timeout.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    // Works when the length is known in advance and stops before the body is read; the write
    // callback covers bodies of unannounced length.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    transfer.last_data = Steady::now();
    CURLcode code = curl_easy_perform(c);
    // The flags come before the result code, because a stop by a callback would otherwise fall
    // into the default case below and be reported as a retryable network error.
    if (transfer.idle) {
      auto waited = duration_cast<milliseconds>(options_.read_timeout).count();
      return std::unexpected(failure(ErrorKind::Timeout, "no data for " + std::to_string(waited) + " ms", true));
    }
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
      return std::unexpected(failure(ErrorKind::Release, "the response is larger than " + std::to_string(limit)));
    }
    if (code != CURLE_OK) return std::unexpected(curl_failure(code));
    Response response;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(transfer.body);
    return response;
  }

  // Marks as retryable what another host or another try may cure, such as timeouts and connection
  // trouble. A malformed address or a lack of memory is not.
  static UpdateError curl_failure(CURLcode code) {
    std::string detail = curl_easy_strerror(code);
    switch (code) {
      case CURLE_OPERATION_TIMEDOUT:
        return failure(ErrorKind::Timeout, detail, true);
      case CURLE_UNSUPPORTED_PROTOCOL:
      case CURLE_URL_MALFORMAT:
        return failure(ErrorKind::Release, detail);
      case CURLE_OUT_OF_MEMORY:
      case CURLE_FAILED_INIT:
        return failure(ErrorKind::Release, detail);
      default:
        // Resolving, connecting, TLS, sending, redirects, reading and decoding the body.
        return failure(ErrorKind::Network, detail, true);
    }
  }

  HttpUpdaterOptions options_;
};

}  // namespace

bool is_loopback_http(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return false;
  // Copies the part and frees libcurl's string; a missing part becomes an empty string, which
  // matches none of the comparisons below.
  auto part = [&](CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(parsed.get(), which, &value, 0) != CURLUE_OK) return std::string();
    std::string out = value;
    curl_free(value);
    return out;
  };
  if (part(CURLUPART_SCHEME) != "http") return false;
  std::string host = part(CURLUPART_HOST);
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (host == "localhost" || host.ends_with(".localhost") || host == "0.0.0.0" || host == "[::1]" || host == "[::]") {
    return true;
  }
  // Accepts the whole 127 range, but only digits and dots, so a name such as 127.example.com does
  // not count.
  return host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string::npos;
}

std::unique_ptr<Updater> make_http_updater(HttpUpdaterOptions options) {
  return std::make_unique<HttpUpdater>(std::move(options));
}

}  // namespace update
