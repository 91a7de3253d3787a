/*
 * Carries an update from check to restart. start_update_check waits on the signal and runs
 * check_and_download_update, which leaves the package in the State and its version in
 * pending_version. An automatic check then hands over to restart_when_idle, a manual one shows the
 * window; restart_update takes the package out and run_update_install starts the installer on a
 * worker. The phase in the shared status keeps these steps apart: a restart is refused while it is
 * busy, and a check is skipped during "installing".
 */
#include "update/flow.h"

#include <algorithm>
#include <cctype>

#include "platform/sys/log.h"
#include "platform/sys/thread.h"
#include "platform/sys/workers.h"
#include "platform/text/url.h"

namespace update {
namespace {

using namespace std::chrono_literals;

constexpr sys::Duration kFirstCheckDelay = 20s;
constexpr sys::Duration kCheckInterval = 900s;
// Shared by both download attempts, not granted to each.
constexpr sys::Duration kDownloadBudget = 1200s;
constexpr std::int64_t kProgressEveryMs = 500;
constexpr sys::Duration kIdlePass = 60s;
constexpr double kIdleThresholdSeconds = 180.0;

Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// The version becomes part of a path in mirror_address, so it must begin with a digit and hold no
// slash, percent sign or space: "2.0.0-rc.1" passes, "../2.0.0" does not. The casts are needed
// because isdigit and isalnum are undefined for negative char values.
bool version_fits_path(const std::string& v) {
  return !v.empty() && std::isdigit(static_cast<unsigned char>(v.front())) &&
         std::all_of(v.begin(), v.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+';
         });
}

}  // namespace

// Finds the same package on the other of the two endpoint hosts: with hosts A and B, an address on
// B gives the same path on A. An address or version of another shape gives no mirror, and the
// download then has a single attempt.
std::optional<std::string> mirror_address(const std::string& address, const std::string& version,
                                          const std::vector<std::string>& endpoints) {
  auto url = text::parse_url(address);
  if (!url || !version_fits_path(version)) return std::nullopt;
  // The mirror is rebuilt from host and path alone, so an address that carries more is refused
  // rather than silently shortened.
  if (url->scheme != "https" || !url->username.empty() || url->password || url->port || url->query || url->fragment) {
    return std::nullopt;
  }
  if (endpoints.size() != 2) return std::nullopt;
  std::string prefix = "/downloads/Vantorelie-" + version;
  if (url->path != prefix + "-aarch64.app.tar.gz" && url->path != prefix + "-x86_64.app.tar.gz") return std::nullopt;
  std::vector<std::string> hosts;
  for (const auto& endpoint : endpoints) {
    auto parsed = text::parse_url(endpoint);
    if (!parsed || !parsed->has_authority || parsed->host.empty()) return std::nullopt;
    hosts.push_back(parsed->host);
  }
  std::string other;
  if (url->host == hosts[0]) {
    other = hosts[1];
  } else if (url->host == hosts[1]) {
    other = hosts[0];
  } else {
    return std::nullopt;
  }
  std::string mirror = "https://" + other + url->path;
  if (!text::parse_url(mirror)) return std::nullopt;
  return mirror;
}

std::expected<void, CheckFailure> check_and_download_update(shell::App& app, const std::string& source) {
  Services services = services_of(app);
  sys::Clock& clock = *services.clock;
  Snapshot start = update_status(app);
  // A version already downloaded raises the bar: when 1.0.0 runs and 1.1.0 is pending, the offer
  // is weighed against 1.1.0.
  std::string base = start.pending_version.value_or(start.current_version);
  std::string running = start.current_version;

  auto updater = services.make_updater(app);
  auto found = updater->check([&](const std::string& offered) { return is_newer(offered, base, running); });
  if (!found) return std::unexpected(CheckFailure{"check", found.error()});
  // A clock before 1970 gives a negative number, which the unsigned cast would turn into a huge
  // one.
  std::uint64_t now = static_cast<std::uint64_t>(std::max<std::int64_t>(0, clock.unix_millis()));
  mutate_update_state(app, [&](Snapshot& s) { s.last_checked = now; });
  if (!*found) {
    // When nothing newer is offered, a version downloaded by an earlier check becomes ready again.
    mutate_update_state(app, [](Snapshot& s) { s.phase = s.pending_version ? "ready" : "up_to_date"; });
    announce_update_metric(app, "update_not_available", {{"source", source}});
    return {};
  }
  Release release = std::move(**found);
  const std::string version = release.version;
  mutate_update_state(app, [&](Snapshot& s) {
    s.phase = "downloading";
    s.target_version = version;
  });
  announce_update_metric(app, "update_download_started", {{"source", source}, {"target_version", version}});

  auto mirror = mirror_address(release.url, version, app.context().updater.endpoints);
  const sys::Instant started = clock.now();
  std::expected<std::string, UpdateError> bytes;
  while (true) {
    // If the first attempt fails after 300 s, the mirror gets the remaining 900 s.
    sys::Duration left = std::max(sys::Duration::zero(), kDownloadBudget - (clock.now() - started));
    std::uint64_t downloaded = 0;
    std::int64_t last_progress = clock.unix_millis();
    mutate_update_state(app, [](Snapshot& s) {
      s.downloaded = 0;
      s.total.reset();
    });
    bytes = updater->download(release, left, [&](std::size_t chunk, std::optional<std::uint64_t> length) {
      downloaded += chunk;
      std::int64_t at = clock.unix_millis();
      // Chunks that are not reported are still summed, so the next report is complete. A clock set
      // back gives a negative gap, which counts as 0.
      if (std::max<std::int64_t>(0, at - last_progress) < kProgressEveryMs) return;
      last_progress = at;
      mutate_update_state(app, [&](Snapshot& s) {
        s.downloaded = downloaded;
        s.total = length;
      });
    });
    if (bytes) break;
    bool in_time = clock.now() - started < kDownloadBudget;
    if (!in_time || !mirror || !bytes.error().retryable) {
      return std::unexpected(CheckFailure{"download", bytes.error()});
    }
    // Emptying mirror limits the loop to two attempts: a second failure finds none and returns
    // above.
    release.url = *std::exchange(mirror, std::nullopt);
  }

  const std::uint64_t size = bytes->size();
  mutate_update_state(app, [&](Snapshot& s) {
    s.phase = "installing";
    s.downloaded = size;
  });
  announce_update_metric(app, "update_downloaded", {{"source", source}, {"target_version", version}});
  // Stored before the phase turns "ready", because from then on restart_update lets requests
  // through and takes the package from here.
  app.state<State>().downloaded_update.set(DownloadedUpdate{std::move(release), std::move(*bytes)});
  mutate_update_state(app, [&](Snapshot& s) {
    s.phase = "ready";
    s.pending_version = version;
  });
  if (source == "automatic") {
    start_idle_restarter(app);
  } else {
    show_updates_window(app, false);
    announce_update_metric(app, "update_restart_prompted", {{"target_version", version}});
  }
  return {};
}

void start_update_check(shell::App app, std::shared_ptr<CheckSignal> signal) {
  Services services = services_of(app);
  sys::Duration wait = kFirstCheckDelay;
  while (true) {
    auto wake = services.wait(*signal, wait);
    if (wake == CheckSignal::Wake::Closed) return;
    wait = kCheckInterval;
    const std::string source = wake == CheckSignal::Wake::Message ? "manual" : "automatic";
    // The reset below would overwrite the phase of a running install. This check is dropped; the
    // next wake brings another.
    if (update_status(app).phase == "installing") continue;
    // pending_version is kept, so a failed check does not lose a version already downloaded.
    mutate_update_state(app, [](Snapshot& s) {
      s.phase = "checking";
      s.target_version.reset();
      s.error_code.reset();
      s.error_message.reset();
      s.downloaded = 0;
      s.total.reset();
    });
    announce_update_metric(app, "update_check_started", {{"source", source}});
    auto result = check_and_download_update(app, source);
    if (result) continue;
    auto [code, message] = classify_update_error(result.error().error);
    sys::err_line("обновление: " + result.error().stage + ": " + result.error().error.detail);
    mutate_update_state(app, [&](Snapshot& s) {
      s.phase = "error";
      s.error_code = code;
      s.error_message = message;
    });
    // target_version is null when the failure came before a release was found, since the reset
    // above cleared it.
    announce_update_metric(app, "update_failed",
                           {{"source", source},
                            {"stage", result.error().stage},
                            {"code", code},
                            {"target_version", optional_text(update_status(app).target_version)}});
  }
}

void start_idle_restarter(shell::App& app) {
  // exchange returns the old value, so a second caller starts nothing. The worker already running
  // reads the status on each pass and so picks up a newer version itself.
  if (idle_restarter_running().exchange(true)) return;
  sys::process_workers().start("update-idle", [app](std::stop_token stop) { restart_when_idle(app, stop); });
}

void restart_when_idle(shell::App app, std::stop_token stop) {
  Services services = services_of(app);
  // Clears the flag on each way out, so that a later automatic download can start the worker
  // again.
  struct Clear {
    ~Clear() { idle_restarter_running().store(false); }
  } clear;
  while (true) {
    if (!services.sleep(kIdlePass, stop)) return;
    Snapshot s = update_status(app);
    // There is nothing to restart into, so the worker ends; the conditions below may pass, so they
    // wait for another round.
    if (!s.pending_version || !s.updates_enabled) return;
    if (is_busy(s.phase)) continue;
    auto idle = services.idle_seconds();
    // Without a reading the user counts as active.
    if (!idle || *idle < kIdleThresholdSeconds) continue;
    bool shown = false;
    for (const auto& window : app.windows())
      shown = keeps_restart_waiting(window->label(), window->is_visible()) || shown;
    if (shown) continue;
    (void)restart_update(app, "idle");
    return;
  }
}

// A window whose visibility cannot be read counts as visible, so the restart waits. The two labels
// named here do not hold it back even when shown.
bool keeps_restart_waiting(const std::string& label, const shell::Result<bool>& visible) {
  if (label == "inline-ghost" || label == "inline-debug") return false;
  return !visible || *visible;
}

std::expected<void, std::string> restart_update(shell::App& app, const std::string& source) {
  Snapshot s = update_status(app);
  if (!s.pending_version || !s.updates_enabled || is_busy(s.phase)) {
    return std::unexpected(std::string("Обновление ещё не готово к перезапуску."));
  }
  auto state = app.try_state<State>();
  if (!state) return std::unexpected(std::string("Обновление ещё не готово к перезапуску."));
  announce_update_metric(app, "update_restart_requested",
                         {{"target_version", optional_text(update_status(app).pending_version)}, {"source", source}});
  // The request metric is already announced at this point, so it is recorded even when no package
  // is left and the request is refused.
  auto taken = state->downloaded_update.take();
  if (!taken) return std::unexpected(std::string("Проверьте обновления, чтобы загрузить установщик."));
  mutate_update_state(app, [](Snapshot& st) { st.phase = "installing"; });
  sys::process_workers().start("update-install", [app, update = std::move(*taken)](std::stop_token) mutable {
    run_update_install(app, std::move(update));
  });
  return {};
}

void run_update_install(shell::App app, DownloadedUpdate update) {
  Services services = services_of(app);
  // The marker reaches the installer, and the program it starts again, through the child's
  // environment only; ours stays as it is, so a failed install leaves nothing to undo.
  auto started = services.installer->start(update, {{kUpdateRestartVariable, "1"}});
  if (started) {
    services.end_process(app);
    return;
  }
  sys::err_line("обновление: установка: " + started.error().detail);
  // Put back before the phase returns to "ready", so the user can try again without another
  // download.
  app.state<State>().downloaded_update.set(std::move(update));
  auto [code, message] = classify_update_error(started.error());
  mutate_update_state(app, [&](Snapshot& s) {
    s.phase = "ready";
    s.error_code = code;
    s.error_message = message;
  });
  announce_update_metric(app, "update_failed", {{"stage", "install"}, {"code", code}});
  show_updates_window(app, false);
}

}  // namespace update
