#include "tools/testhost/lifetime.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/sys/log.h"

namespace testhost {
namespace {

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// Returns when stdin reaches its end or fails, or a stop signal arrives.
void wait_for_stop(int signals) {
  char buffer[256];
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
    int ready = ::poll(fds, signals >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      sys::err_line(std::string("testhost: poll failed: ") + std::strerror(errno));
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents & POLLIN) {
      ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);  // anything written is ignored
      if (n > 0 || (n < 0 && errno == EINTR)) continue;
      return;
    }
    if (fds[0].revents != 0) return;  // hang-up, error or no stdin at all
  }
}

}  // namespace

void block_stop_signals() {
  sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_IGN);  // a page that went away must not end the host
}

std::expected<sys::Thread, std::string> watch_for_stop(std::function<void()> stop) {
  sigset_t set = stop_signals();
  int signals = ::signalfd(-1, &set, SFD_CLOEXEC);
  if (signals < 0) return std::unexpected(std::string("signalfd: ") + std::strerror(errno));
  return sys::spawn_thread(sys::ThreadOptions{"testhost-stop"}, [signals, stop = std::move(stop)] {
    wait_for_stop(signals);
    ::close(signals);
    stop();
  });
}

}  // namespace testhost
