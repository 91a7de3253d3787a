// The runtime's status line for the user (InlineNotice): composed from what the runtime is doing,
// published only when it changed.
#pragma once

#include <optional>
#include <string>

#include "inline/state.h"
#include "platform/shell/shell.h"

namespace inline_ {

// What the runtime knows at the end of a tick, for its status line.
struct NoticeInputs {
  // The desktop cannot host inline suggestions at all (the runtime has ended for this run).
  bool desktop_unsupported = false;
  bool enabled = true;
  bool app_excluded = false;
  bool hooks_failed = false;
  bool verifying_insertion = false;
  bool accept_waits_for_context = false;
  bool suggestion_shown = false;
  bool request_out = false;
  bool has_target = false;
  bool last_request_failed = false;
  bool capturing_context = false;
  std::optional<std::string> context_text;  // captured for the target; nothing when none yet
  std::optional<std::string> failure_code;  // of the failed reply the runtime keeps
  std::string app;                          // foreground application (file name without extension)
};

// The Russian explanation of a failed reply's code; empty for "skip" and "empty".
std::string notice_detail(const std::optional<std::string>& code);

inline constexpr const char* kUnsupportedDesktopText = "Автоподсказки недоступны на этом рабочем столе";

InlineNotice compose_notice(const NoticeInputs& in);

// Publishes `notice` unless it serialises exactly as the last one published (kept in `last`):
// stores it in State, emits "inline-status-changed" to all windows. True when it was published.
bool publish_notice(shell::App& app, std::string& last, const InlineNotice& notice);

}  // namespace inline_
