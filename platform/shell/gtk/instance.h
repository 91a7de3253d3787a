// Single instance through a per-user Unix socket. The first process listens; a later one
// connects, hands over its arguments and working directory and is told to end.
//
// The socket lives in $XDG_RUNTIME_DIR when that is a folder of this user, otherwise in a 0700
// folder of this user under /tmp; the socket itself is 0600, and the running instance accepts
// hand-overs only from processes of the same user. Starts that race each other take a lock
// (flock on "<socket>.lock" beside it) around their connect, the removal of a stale socket and
// their bind, so exactly one of them becomes the running instance; an instance removes the
// socket on its way out only while it is still its own.
//
// Hand-overs are read on a thread of the lock's own, never on the event loop: every connection is
// read without blocking, at most 1 MiB, and dropped when it has sent nothing by a short deadline
// or is not complete by a longer one, so an idle or dribbling sender neither stalls the program
// nor holds up a real second launch. When all the slots are taken, the oldest unfinished
// connection makes room for the newest: a real second launch sends everything at once, so
// senders that fill the slots cannot keep it out.
//
// Thread-safety: an InstanceLock is used by one thread at a time; `serve` calls its callbacks on
// the lock's thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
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

// Measured from the moment a connection is accepted.
struct HandOverDeadlines {
  std::chrono::milliseconds first_byte{500};  // a second launch writes as soon as it is connected
  std::chrono::milliseconds whole{2000};
};

// Connections being read at once.
inline constexpr std::size_t kMaxPendingHandOvers = 64;

class InstanceLock {
 public:
  // Stops serving and listening, and removes the socket unless another instance has replaced it.
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Becomes the running instance (a lock is returned), or hands `message` to the running one
  // (nullptr is returned).
  static Result<std::unique_ptr<InstanceLock>> acquire(const std::filesystem::path& socket, const HandOver& message);

  using Deliver = std::function<void(HandOver)>;
  using Report = std::function<void(const std::string&)>;
  // Starts reading hand-overs: each complete one is acknowledged and given to `deliver`; a
  // refused connection (another user, malformed, too large, past a deadline, dropped to make
  // room) is given to `report`. Both are called on the lock's thread. Call it once.
  Status serve(Deliver deliver, Report report, HandOverDeadlines deadlines = {});

 private:
  InstanceLock(int fd, std::filesystem::path path, dev_t dev, ino_t ino);
  int fd_;
  int wake_ = -1;  // an event descriptor that ends the serving thread
  std::filesystem::path path_;
  dev_t dev_;  // the socket file this instance bound
  ino_t ino_;
  std::jthread server_;
};

}  // namespace shell::gtk
