/*
 * Takes and clears each flag with one atomic operation, so when several threads race for a free
 * flag, exactly one of them gets a guard.
 */
#include "assistant/busy.h"

#include "core/app_state.h"

namespace assistant {

BusyFlagGuard::~BusyFlagGuard() {
  // A moved-from guard owns nothing; clearing here would free a flag its new holder still needs.
  if (!owns_) return;
  auto& state = app_.state<app::AppState>();
  (flag_ == BusyFlag::Summon ? state.summon_busy : state.paste_busy).exchange(false);
}

std::optional<BusyFlagGuard> take_summon_flag(shell::App& app) {
  if (app.state<app::AppState>().summon_busy.exchange(true)) return std::nullopt;
  return BusyFlagGuard(app, BusyFlag::Summon);
}

std::expected<BusyFlagGuard, std::string> take_paste_flag(shell::App& app) {
  bool expected = false;
  if (!app.state<app::AppState>().paste_busy.compare_exchange_strong(expected, true)) {
    return std::unexpected(std::string("Дождитесь завершения предыдущей вставки"));
  }
  return BusyFlagGuard(app, BusyFlag::Paste);
}

}  // namespace assistant
