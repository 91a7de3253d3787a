// Single instance through a per-user Unix socket. The first process listens; a later one
// connects, hands over its arguments and working directory and is told to end.
//
// The socket lives in $XDG_RUNTIME_DIR when that is a folder of this user, otherwise in a 0700
// folder of this user under /tmp; the socket itself is 0600, and the running instance accepts
// hand-overs only from processes of the same user.
//
// Thread-safety: an InstanceLock is used by one thread at a time.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/types.h"
#include "platform/sys/env.h"

namespace shell::gtk {

struct HandOver {
  std::vector<std::string> args;  // with the program path first
  std::string cwd;
  bool operator==(const HandOver&) const = default;
};

std::string encode_hand_over(const HandOver& message);
Result<HandOver> decode_hand_over(std::string_view text);

// Where the socket of the application `identifier` lives; creates the private folder when needed.
Result<std::filesystem::path> instance_socket_path(std::string_view identifier, sys::Env& env = sys::process_env());

class InstanceLock {
 public:
  ~InstanceLock();  // stops listening and removes the socket
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Becomes the running instance (a lock is returned), or hands `message` to the running one
  // (nullptr is returned).
  static Result<std::unique_ptr<InstanceLock>> acquire(const std::filesystem::path& socket, const HandOver& message);

  int fd() const { return fd_; }
  // Accepts one pending connection and reads its hand-over. Connections of other users and
  // malformed messages are an error; the lock stays usable.
  Result<HandOver> accept_one();

 private:
  InstanceLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::filesystem::path path_;
};

}  // namespace shell::gtk
