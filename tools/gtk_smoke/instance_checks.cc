// The GTK smoke's checks of the single instance: a second launch hands its arguments and folder
// over and ends, and hostile senders on the instance socket neither end the program nor hold up
// second launches racing each other.
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/shell/gtk/instance.h"
#include "tools/gtk_smoke/checks.h"

namespace smoke {
namespace {

// A raw connection to the running instance's socket; -1 when it cannot be made.
int connect_to_instance(const std::filesystem::path& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

void check_second_instance(Checks& checks, Seen& seen, const std::string& self) {
  const auto pid = start_second(self, "vantorelie://summon");
  if (!pid) return checks.fail("second instance hands over", "cannot start it");
  int status = 0;
  waitpid(*pid, &status, 0);
  const bool delivered = seen.wait([&] { return !seen.second_args.empty(); }, 10s);
  std::lock_guard lock(seen.mutex);
  const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && delivered && seen.second_args.size() == 2 &&
                  seen.second_args[1] == "vantorelie://summon" && seen.second_cwd == std::filesystem::current_path();
  checks.expect("second instance hands its arguments and folder over and ends", ok,
                fmt::format("exit={} args={}", WIFEXITED(status) ? WEXITSTATUS(status) : -1, seen.second_args.size()));
}

// A hand-over nested a hundred thousand deep, an idle sender and one that dribbles a byte at a
// time: the program lives on, and four second launches racing each other meanwhile are each
// taken at once.
void check_hostile_senders(const shell::App& app, Checks& checks, Seen& seen, const std::string& self) {
  auto socket = shell::gtk::instance_socket_path(app.context().identifier);
  if (!socket) return checks.fail("hostile senders", socket.error());
  const int nested = connect_to_instance(*socket);
  const int idle = connect_to_instance(*socket);
  const int dribbler = connect_to_instance(*socket);
  if (nested < 0 || idle < 0 || dribbler < 0) return checks.fail("hostile senders", "cannot connect");
  const std::string deep = R"({"args":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"cwd":"/"})";
  const bool sent = ::send(nested, deep.data(), deep.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(deep.size());
  ::shutdown(nested, SHUT_WR);
  std::atomic<bool> dribbling = true;
  std::thread dribble([&] {
    while (dribbling && ::send(dribbler, "{", 1, MSG_NOSIGNAL) == 1) std::this_thread::sleep_for(300ms);
  });

  int before = 0;
  {
    std::lock_guard lock(seen.mutex);
    before = seen.second_launches;
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> pids;
  for (int i = 0; i < 4; ++i) {
    if (auto pid = start_second(self, "vantorelie://summon")) pids.push_back(*pid);
  }
  bool all_handed_over = pids.size() == 4;
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    all_handed_over = all_handed_over && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  const bool delivered = seen.wait([&] { return seen.second_launches >= before + 4; }, 5s);
  dribbling = false;
  dribble.join();
  for (int fd : {nested, idle, dribbler}) ::close(fd);
  Json echo = invoke(app, kProbeLabel, "smoke_echo", {{"still", "alive"}});
  checks.expect("nested, idle and dribbling senders neither end the program nor hold up racing second launches",
                sent && all_handed_over && delivered && took < 1500ms && same(echo, Json{{"ok", {{"still", "alive"}}}}),
                fmt::format("sent={} handed_over={} delivered={} took={}ms echo={}", sent, all_handed_over, delivered,
                            took.count(), echo.dump()));
}

}  // namespace smoke
