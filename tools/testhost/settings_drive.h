// Test-only routes of the browser test host for the settings window. They stand in for what lies
// outside the program: the system browser (the simulated desktop's "open" verb, which records
// each address instead of starting anything) and the user clicking the program's link in it (handed to the running core
// exactly as a second launch of the program with that link would). They exist only in the test
// host; the program has no such entry.
//   POST /__test/opened      {} → the addresses `open_url` opened so far, oldest first (with the
//                                simulated desktop only)
//   POST /__test/deep-link   {"url"} → a second launch with that link as its only argument
//   POST /__test/tray-items  {} → every item of the tray menu, flattened: [{"id", "text", "checked"}]
//   POST /__test/shortcuts   {} → the global shortcuts the program holds: [{"modifiers", "key"}]
#pragma once

#include <memory>

#include "platform/shell/headless/headless.h"
#include "platform/sim/desktop.h"
#include "tools/testhost/host_server.h"

namespace testhost {

// Adds the routes; `desktop` is the simulated desktop the program runs on, if any.
void add_settings_routes(HostServer& server, std::shared_ptr<shell::headless::Harness> harness, sim::Desktop* desktop,
                         std::string program);

}  // namespace testhost
