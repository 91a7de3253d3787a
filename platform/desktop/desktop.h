// The desktop port: what the program relies on of the desktop it runs on, as one interface
// split by concern (windows.h, dpi.h, uia.h; input, clipboard, screen, child processes and the
// registry with the file system the application locator reads join the same way). Backends: platform/sim (simulated, for tests) and
// UnavailableDesktop (unavailable.h: a platform without a backend yet; every call fails).
//
// The program reaches the desktop through `desktop::current()`: a process-wide pointer set once
// at start (or per test with ScopedDesktop). Callers never cache the reference across a test
// boundary. Thread-safety of a backend is its own contract; the simulated one may be used from
// any thread.
#pragma once

#include <optional>
#include <string>

#include "platform/desktop/clipboard.h"
#include "platform/desktop/dpi.h"
#include "platform/desktop/input.h"
#include "platform/desktop/registry.h"
#include "platform/desktop/screen.h"
#include "platform/desktop/uia.h"
#include "platform/desktop/windows.h"
#include "platform/sys/clock.h"

namespace desktop {

class Desktop : public Windows, public Dpi, public Uia, public Clipboard, public Input, public Screen, public Registry {
 public:
  ~Desktop() override = default;
  // The clock that times the desktop's calls: deadlines measured around desktop calls (a walk
  // bounded to 500 ms, a capture bounded to 80 ms) use it, so a simulated slow provider is slow
  // in the same time the caller measures.
  virtual sys::Clock& clock() = 0;
  // Why this desktop cannot be used at all (a platform without a backend); nothing for a
  // working one. Callers that would otherwise do nothing report this reason.
  virtual std::optional<std::string> unavailable_reason() { return std::nullopt; }
};

// The desktop the program runs on; throws sys::FatalError when none was set.
Desktop& current();
// The desktop the program runs on, or nullptr when none was set.
Desktop* try_current();
// Sets the process-wide desktop (nullptr clears it). Not synchronised with readers: set it
// before the threads that use it start.
void set_current(Desktop* desktop);

// Installs a desktop for a scope (a test) and puts the previous one back.
class ScopedDesktop {
 public:
  explicit ScopedDesktop(Desktop& desktop);
  ~ScopedDesktop();
  ScopedDesktop(const ScopedDesktop&) = delete;
  ScopedDesktop& operator=(const ScopedDesktop&) = delete;

 private:
  Desktop* previous_;
};

}  // namespace desktop
