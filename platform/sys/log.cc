#include "platform/sys/log.h"

#include <cstdio>
#include <mutex>

namespace sys {
namespace {

// Never destroyed: a thread may still write a line while the process exits (a restart, a test tool).
std::mutex& sink_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

LineSink& sink() {
  static LineSink* s = new LineSink;
  return *s;
}

}  // namespace

void err_line(std::string_view line) {
  std::lock_guard lock(sink_mutex());
  if (sink()) {
    sink()(line);
    return;
  }
  std::string text(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

LineSink set_err_sink(LineSink next) {
  std::lock_guard lock(sink_mutex());
  LineSink previous = std::move(sink());
  sink() = std::move(next);
  return previous;
}

}  // namespace sys
