// The process-wide desktop pointer.
#include "platform/desktop/desktop.h"

#include <atomic>

#include "platform/sys/fatal.h"

namespace desktop {
namespace {
// Keeps one non-owning pointer that the accessors load and ScopedDesktop swaps, so an installed
// desktop must outlive its time as the current one.
std::atomic<Desktop*> g_current{nullptr};
}

Desktop& current() {
  Desktop* desktop = g_current.load();
  if (desktop == nullptr) throw sys::FatalError("no desktop backend was set");
  return *desktop;
}

Desktop* try_current() { return g_current.load(); }

void set_current(Desktop* desktop) { g_current.store(desktop); }

ScopedDesktop::ScopedDesktop(Desktop& desktop) : previous_(g_current.exchange(&desktop)) {}
// Overwrites even a pointer that set_current stored during the scope, so nested scopes must end in
// reverse order.
ScopedDesktop::~ScopedDesktop() { g_current.store(previous_); }

}  // namespace desktop
