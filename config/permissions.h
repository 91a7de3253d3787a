// The page-permission table: which window's page may call which of the shell's own operations
// ("plugin:<module>|<command>"). The program's own commands are not in it: any page served from
// the embedded assets may call them, and handlers that care check the caller's label.
//
// Built once; constant afterwards and safe to read from any thread.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/types.h"

namespace config {

// One grant's share of an operation: the windows (exact labels) whose pages may call it. Every
// grant of this program is for pages served from the embedded assets only.
struct PermissionEntry {
  std::vector<std::string> windows;
};

struct PermissionTable {
  // "plugin:window|hide" → one entry per grant that allows it.
  std::map<std::string, std::vector<PermissionEntry>, std::less<>> allowed;
};

// Two grants: the four declared windows get the core default set plus window hide and
// start-dragging; the two inline windows get the core default set.
const PermissionTable& page_permissions();

// True when a page in `window_label` may make the call `operation`. A shell operation passes only
// from an embedded page and with an entry naming that exact label; a program command passes from
// any embedded page and from no other.
bool page_may_call(const PermissionTable& table, std::string_view window_label, std::string_view operation,
                   bool origin_is_app);

// page_may_call over page_permissions(), as the shell takes it.
shell::PermissionGate permission_gate();

}  // namespace config
