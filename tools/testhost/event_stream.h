// Server-sent events for one page: what the program delivered to a window's page (emitted to
// that window or to all), as frames "data: {"event": …, "payload": …}".
//
// The in-memory shell records every page's events and has no delivery callback, so a stream
// reads the record: it sends what was delivered after the page connected.
//
// Thread-safety: one PageEvents per stream; the harness may be shared.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell/headless/headless.h"

namespace testhost {

// One frame; the JSON is written on one line, so no payload can end the frame early.
std::string event_frame(const shell::headless::Delivered& event);

class PageEvents {
 public:
  // Starts after the events `label` has already received.
  PageEvents(std::shared_ptr<shell::headless::Harness> harness, std::string label);
  // The events delivered since the last call.
  std::vector<shell::headless::Delivered> take_new();

 private:
  std::shared_ptr<shell::headless::Harness> harness_;
  std::string label_;
  std::size_t seen_ = 0;
};

}  // namespace testhost
