/*
 * Turns the harness's growing record of a page's events into increments by remembering how many
 * were already handed out, and writes each one as a text frame.
 */
#include "tools/testhost/event_stream.h"

#include <utility>

namespace testhost {

std::string event_frame(const shell::headless::Delivered& event) {
  shell::Json body{{"event", event.event}, {"payload", event.payload}};
  return "data: " + body.dump(-1, ' ', false, shell::Json::error_handler_t::replace) + "\n\n";
}

PageEvents::PageEvents(std::shared_ptr<shell::headless::Harness> harness, std::string label)
    : harness_(std::move(harness)), label_(std::move(label)) {
  seen_ = harness_->events(label_).size();
}

std::vector<shell::headless::Delivered> PageEvents::take_new() {
  auto all = harness_->events(label_);
  if (all.size() <= seen_) return {};
  // With seen_ at 3 and 5 events on record, entries 3 and 4 are returned and seen_ becomes 5.
  std::vector<shell::headless::Delivered> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
  seen_ = all.size();
  return fresh;
}

}  // namespace testhost
