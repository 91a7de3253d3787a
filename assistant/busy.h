// The two busy flags of the summon road: the operation flag (`summon_busy`: a summon capture,
// the copy of a hint answer or an automatic paste is running) and the paste flag (`paste_busy`).
// A flag is set only by its acquisition and cleared only by destroying the guard that owns it,
// so every way out of its owner (return, exception, a dropped task) releases it. Nothing waits
// for a flag: a caller that finds it set gives up at once.
//
// Thread-safety: the flags are atomics of AppState; a guard may move to and die on any thread.
#pragma once

#include <expected>
#include <string>

#include "platform/shell/shell.h"

namespace assistant {

enum class BusyFlag { Summon, Paste };

class BusyFlagGuard {
 public:
  // Owns a flag its caller has already set.
  BusyFlagGuard(shell::App app, BusyFlag flag) : app_(std::move(app)), flag_(flag), owns_(true) {}
  BusyFlagGuard(BusyFlagGuard&& other) noexcept : app_(other.app_), flag_(other.flag_), owns_(other.owns_) {
    other.owns_ = false;
  }
  BusyFlagGuard& operator=(BusyFlagGuard&&) = delete;
  BusyFlagGuard(const BusyFlagGuard&) = delete;
  BusyFlagGuard& operator=(const BusyFlagGuard&) = delete;
  ~BusyFlagGuard();

 private:
  shell::App app_;
  BusyFlag flag_;
  bool owns_;
};

// Sets the operation flag; nothing when it was already set (someone else owns it).
std::optional<BusyFlagGuard> take_summon_flag(shell::App& app);

// Sets the paste flag; "Дождитесь завершения предыдущей вставки" when a paste is running.
std::expected<BusyFlagGuard, std::string> take_paste_flag(shell::App& app);

}  // namespace assistant
