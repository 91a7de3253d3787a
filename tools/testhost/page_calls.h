// A page's call as the test host receives it over HTTP, answered the way the real shell answers a
// web view: the permission gate first, then either the shell's own operation on the caller's
// window ("shell:window.hide") or the program's command handler, and the answer as the envelope
// {"ok": value} / {"err": text} that the page's transport turns into resolve / reject.
//
// Thread-safety: may be called from any thread; each call blocks until its answer is there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/headless/headless.h"
#include "platform/shell/types.h"

namespace testhost {

struct PageCall {
  std::string label;  // the caller's window
  std::string name;
  shell::Json args = shell::Json::object();
};

// Reads the body {"label", "name", "args"}; nothing when it is not such an object.
std::optional<PageCall> parse_page_call(std::string_view body);

// `origin_is_app`: the call came from a page this host served.
shell::Json answer_page_call(shell::headless::Harness& harness, const PageCall& call, bool origin_is_app);

// The envelope of one answer.
shell::Json reply_envelope(const shell::Result<shell::Json>& answer);

}  // namespace testhost
