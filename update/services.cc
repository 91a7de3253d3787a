#include <algorithm>

#include "platform/desktop/desktop.h"
#include "platform/sys/clock.h"
#include "platform/sys/workers.h"
#include "update/flow.h"
#include "update/state.h"

namespace update {

Services default_services(shell::App& app) {
  Services s;
  s.make_updater = [](shell::App& a) {
    HttpUpdaterOptions options;
    options.endpoints = a.context().updater.endpoints;
    options.public_key = a.context().updater.public_key;
    // A build whose update hosts are on this machine is a development build aimed at the loopback
    // stand-in (a release build refuses such hosts), which speaks plain http. Any other build
    // checks over https alone.
    options.allow_plain_http = !options.endpoints.empty() && std::ranges::all_of(options.endpoints, [](const auto& e) {
      return is_loopback_http(e);
    });
    return make_http_updater(std::move(options));
  };
  s.installer = make_child_installer();
  auto chosen = app.try_state<sys::Clock>();
  s.clock = chosen ? chosen.get() : &sys::real_clock();
  s.wait = [](CheckSignal& signal, sys::Duration d) { return signal.wait_for(d); };
  s.idle_seconds = []() -> std::optional<double> {
    desktop::Desktop* desktop = desktop::try_current();
    auto idle = desktop ? desktop->idle_time() : std::nullopt;
    if (!idle) return std::nullopt;
    return std::chrono::duration<double>(*idle).count();
  };
  s.sleep = [](sys::Duration d, std::stop_token stop) { return sys::sleep_unless_stopped(sys::real_clock(), d, stop); };
  s.end_process = [](shell::App& a) { a.exit(0); };
  return s;
}

}  // namespace update
