// Test-only routes of the browser test host that stand in for the summon road: they park a capture
// for the pop-up exactly as a finished summon does and send the pop-up the events the native side
// sends it. They exist only in the test host; the program has no such entry.
//   POST /__test/summon  a capture record (JSON) → parked, then "summon-ready" to "main"
//   POST /__test/emit    {"event": "secure-field" | "retry-summon"} → that event to "main"
#pragma once

#include "platform/shell/headless/headless.h"
#include "tools/testhost/host_server.h"

namespace testhost {

void add_summon_routes(HostServer& server, std::shared_ptr<shell::headless::Harness> harness);

}  // namespace testhost
