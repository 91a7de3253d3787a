// A broken internal invariant (a poisoned lock, a missing managed state). The top of every
// thread or task catches it, prints one line on stderr and ends that thread; on the event-loop
// thread it ends the program.
#pragma once

#include <stdexcept>
#include <string>

namespace sys {

class FatalError : public std::runtime_error {
 public:
  explicit FatalError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace sys
