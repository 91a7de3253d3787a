/*
 * Decides at start whether this process becomes the running instance or passes its command line to
 * one that already runs, and then receives such messages. Under a start lock, acquire tries to
 * connect: success means sending one JSON message, closing the sending side and waiting for the
 * acknowledgement; a missing or refused socket means binding a new one. After that, serve starts a
 * thread that polls the listener, a wake descriptor and the open connections. Destruction stops
 * that thread before closing the descriptors it uses, then removes the socket file under the same
 * start lock.
 */
#include "platform/shell/gtk/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "platform/sys/json_read.h"

namespace shell::gtk {
namespace {

constexpr std::size_t kMaxMessage = 1 << 20;
// The array includes the terminating zero, so the sender uses sizeof kAck - 1, which is 3 bytes.
constexpr char kAck[] = "ok\n";

std::string errno_text(const char* what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

// Closes its descriptor on every early return; release hands it to a longer-lived owner and leaves
// -1, which the destructor ignores.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

Result<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  // The path and its terminating zero must both fit: with Linux's 108-byte sun_path, 107
  // characters pass and 108 are refused.
  if (s.size() >= sizeof(addr.sun_path)) return std::unexpected("instance socket path is too long: " + s);
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

void set_timeout(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return; otherwise SIGPIPE could end the
    // process. A send may take only part of the data, so the loop continues with the rest.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer closes its side; false on error, timeout or an oversized message.
bool read_all(int fd, std::string& out) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > kMaxMessage) return false;
  }
}

// A folder that only this user can enter: owned by us, not a link, no group or other bits.
Result<void> check_private_dir(const std::filesystem::path& dir) {
  // lstat looks at a link itself, not its target, so a link fails the folder test. For the mode,
  // 0700 & 077 is 0 and passes, while 0750 & 077 is 050 and is refused.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(errno_text(dir.c_str()));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    return std::unexpected(fmt::format("{} is not a private folder of this user", dir.string()));
  }
  return {};
}

}  // namespace

std::string encode_hand_over(const HandOver& message) {
  Json j = Json::object();
  j["args"] = message.args;
  j["cwd"] = message.cwd;
  // Linux arguments and paths need not be valid UTF-8, and the default handler would throw on
  // them. With replace, the bad bytes arrive as replacement characters.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<HandOver> decode_hand_over(std::string_view text) {
  // Unparsable text becomes a null value and fails the object test below. The contains tests come
  // before the lookups because operator[] on a mutable object would insert a missing key.
  Json j = sys::parse_json(text).value_or(Json());
  if (!j.is_object() || !j.contains("args") || !j["args"].is_array() ||
      !j.contains("cwd") || !j["cwd"].is_string()) {
    return std::unexpected("malformed hand-over from a second instance");
  }
  HandOver out;
  for (const auto& a : j["args"]) {
    if (!a.is_string()) return std::unexpected("malformed hand-over from a second instance");
    out.args.push_back(a.get<std::string>());
  }
  out.cwd = j["cwd"].get<std::string>();
  return out;
}

Result<std::filesystem::path> instance_socket_path(std::string_view identifier, sys::Env& env) {
  const std::string name = fmt::format("{}.instance", identifier);
  // A relative, empty or non-private runtime folder is passed over without an error, and the /tmp
  // folder is used. For identifier "app" and user 1000 that gives /tmp/app-1000/app.instance.
  if (auto runtime = env.get("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && (*runtime)[0] == '/') {
    std::filesystem::path dir(*runtime);
    if (check_private_dir(dir)) return dir / name;
  }
  std::filesystem::path dir = fmt::format("/tmp/{}-{}", identifier, ::getuid());
  // An existing folder is accepted here because the check that follows decides whether it is ours
  // and private.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text(dir.c_str()));
  if (auto ok = check_private_dir(dir); !ok) return std::unexpected(ok.error());
  return dir / name;
}

namespace {

// Holds the start lock beside the socket for its lifetime. The holder only connects, removes a
// stale socket, binds and listens, so a short bounded wait is enough.
class StartLock {
 public:
  static Result<StartLock> take(const std::filesystem::path& socket) {
    const std::string path = socket.string() + ".lock";
    // Close-on-exec keeps a program started from here from inheriting the descriptor and with it
    // the lock. The lock file is left in place: were it deleted, two starts could each lock a
    // different file of the same name.
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return std::unexpected(errno_text(path.c_str()));
    for (int attempt = 0; ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0; ++attempt) {
      if (errno != EWOULDBLOCK && errno != EINTR) return std::unexpected(errno_text(path.c_str()));
      // 500 waits of 10 ms allow about five seconds before giving up.
      if (attempt >= 500) return std::unexpected("another start holds " + path);
      ::usleep(10'000);
    }
    return StartLock(fd.release());
  }
  StartLock(StartLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ~StartLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }

 private:
  explicit StartLock(int fd) : fd_(fd) {}
  int fd_;
};

// Does not own its descriptor: serve_loop closes it through drop, so erasing an entry any other
// way would leak it.
struct Connection {
  int fd;
  std::string data;
  std::chrono::steady_clock::time_point accepted;
};

// Ended means the peer closed its sending side, which is the only mark that a message is complete.
enum class Read { More, Ended, Failed };

// Takes what the peer has sent so far without waiting.
Read read_available(Connection& c) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      c.data.append(buf, static_cast<std::size_t>(n));
      if (c.data.size() > kMaxMessage) return Read::Failed;
      continue;
    }
    if (n == 0) return Read::Ended;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? Read::More : Read::Failed;
  }
}

void serve_loop(std::stop_token stop, int listener, int wake, InstanceLock::Deliver deliver,
                InstanceLock::Report report, HandOverDeadlines deadlines) {
  using Clock = std::chrono::steady_clock;
  // Kept in the order they were accepted, the oldest first.
  std::vector<Connection> open;
  // Erasing shifts the later entries down, so the loops that call this walk from the last index to
  // the first. A null reason closes without a report.
  auto drop = [&](std::size_t i, const char* why) {
    if (why) report(why);
    ::close(open[i].fd);
    open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
  };
  // A connection that has sent nothing yet is held to the first-byte deadline.
  auto deadline_of = [&](const Connection& c) {
    // Both limits count from acceptance, not from the last byte, so trickling data buys no time.
    // With the defaults, a silent connection ends at 500 ms; one that sent a byte at 400 ms has
    // until 2000 ms.
    return c.accepted + (c.data.empty() ? std::min(deadlines.first_byte, deadlines.whole) : deadlines.whole);
  };
  while (!stop.stop_requested()) {
    // Slot 0 is the wake descriptor, slot 1 the listener, and open[i] sits at slot i + 2. The list
    // is rebuilt each round because connections come and go.
    std::vector<pollfd> fds{{wake, POLLIN, 0}, {listener, POLLIN, 0}};
    int timeout = -1;
    const auto now = Clock::now();
    for (const auto& c : open) {
      fds.push_back({c.fd, POLLIN, 0});
      // Rounded up: 0.4 ms left would otherwise become 0 and make poll spin until the deadline. A
      // deadline already past is clamped to 0, since a negative value stands for no limit.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_of(c) - now).count();
      left = std::max<decltype(left)>(left, 0);
      if (timeout < 0 || left < timeout) timeout = static_cast<int>(left);
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      report(errno_text("poll"));
      break;
    }
    if (fds[0].revents != 0) break;
    // Connections first: those accepted below have had no chance to send yet.
    for (std::size_t i = open.size(); i-- > 0;) {
      if (fds[i + 2].revents == 0) continue;
      switch (read_available(open[i])) {
        case Read::More:
          break;
        case Read::Failed:
          drop(i, "incomplete or oversized hand-over from a second instance");
          break;
        case Read::Ended: {
          auto message = decode_hand_over(open[i].data);
          if (!message) {
            drop(i, "malformed hand-over from a second instance");
            break;
          }
          // Delivered before it is acknowledged, so a sender that reads "ok" knows its message was
          // passed on. The acknowledgement is sent without waiting, so a peer that does not read
          // cannot hold up this thread.
          deliver(std::move(*message));
          ::send(open[i].fd, kAck, sizeof kAck - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
          drop(i, nullptr);
          break;
        }
      }
    }
    const auto later = Clock::now();
    for (std::size_t i = open.size(); i-- > 0;) {
      // Runs after the reads, so a message completed in this round is delivered even if its
      // deadline has just passed.
      if (later >= deadline_of(open[i])) drop(i, "a second instance did not finish its hand-over in time");
    }
    if (fds[1].revents == 0) continue;
    for (;;) {
      // The listener is non-blocking, so this loop empties the queue of waiting connections and
      // ends when accept4 finds none.
      int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (conn < 0) break;
      ucred cred{};
      socklen_t len = sizeof cred;
      // The kernel supplies the peer's user id, so the check does not depend on anything the peer
      // sends.
      if (::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
        ::close(conn);
        report("refused a hand-over from another user");
        continue;
      }
      // New entries go to the back and erasing keeps the order, so index 0 is the oldest.
      if (open.size() >= kMaxPendingHandOvers) drop(0, "too many second instances at once: dropped the oldest");
      open.push_back(Connection{conn, {}, later});
    }
  }
  for (std::size_t i = open.size(); i-- > 0;) drop(i, nullptr);
}

// The file at `path` when it is a socket: its device and inode.
std::optional<std::pair<dev_t, ino_t>> socket_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

}  // namespace

InstanceLock::InstanceLock(int fd, std::filesystem::path path, dev_t dev, ino_t ino)
    : fd_(fd), path_(std::move(path)), dev_(dev), ino_(ino) {}

InstanceLock::~InstanceLock() {
  if (server_.joinable()) {
    // A stop request alone does not wake a poll that may wait without limit; the write to the
    // event descriptor does. The join must come before the closes below, as the thread still uses
    // both descriptors.
    server_.request_stop();
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
    server_.join();
  }
  if (wake_ >= 0) ::close(wake_);
  ::close(fd_);
  // A later start may already have found the socket refused and bound its own in its place.
  auto lock = StartLock::take(path_);
  // Holding the start lock keeps another start from replacing the file between the comparison and
  // the unlink. A missing file gives an empty optional, which equals no pair. If the lock cannot
  // be had, the file stays and the next start clears it as stale.
  if (lock && socket_file(path_) == std::pair{dev_, ino_}) ::unlink(path_.c_str());
}

// Connections made after acquire but before this call wait in the listen queue, so a long gap can
// use up the second launch's five-second wait for its acknowledgement.
Status InstanceLock::serve(Deliver deliver, Report report, HandOverDeadlines deadlines) {
  if (server_.joinable()) return std::unexpected(std::string("the instance is already serving"));
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) return std::unexpected(errno_text("eventfd"));
  try {
    server_ = std::jthread(serve_loop, fd_, wake_, std::move(deliver), std::move(report), deadlines);
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("cannot start the hand-over thread: ") + e.what());
  }
  return {};
}

Result<std::unique_ptr<InstanceLock>> InstanceLock::acquire(const std::filesystem::path& socket,
                                                             const HandOver& message) {
  auto addr = address_of(socket);
  if (!addr) return std::unexpected(addr.error());
  auto lock = StartLock::take(socket);
  if (!lock) return std::unexpected(lock.error());

  Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (client.get() < 0) return std::unexpected(errno_text("socket"));
  // Set before connecting, because on Linux the send limit also bounds a connect that waits on a
  // full queue.
  set_timeout(client.get(), 5);
  if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
    { auto released = std::move(*lock); }  // the running instance exists; the talk needs no lock
    // The shutdown after this write tells the reader that the message is complete; without it,
    // both sides would wait until a deadline dropped the connection.
    if (!write_all(client.get(), encode_hand_over(message))) return std::unexpected(errno_text("hand-over"));
    ::shutdown(client.get(), SHUT_WR);
    std::string ack;
    if (!read_all(client.get(), ack) || ack != kAck) {
      return std::unexpected("the running instance did not take the hand-over");
    }
    return std::unique_ptr<InstanceLock>();
  }
  // A refusal means the file exists but nobody listens. The start lock rules out a rival that has
  // bound but not yet called listen, so removing the file cannot take a live socket away.
  if (errno == ECONNREFUSED) ::unlink(socket.c_str());  // left behind by a crashed instance
  else if (errno != ENOENT) return std::unexpected(errno_text(socket.c_str()));

  Fd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (server.get() < 0) return std::unexpected(errno_text("socket"));
  if (::bind(server.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    return std::unexpected(errno_text(socket.c_str()));
  }
  // The device and inode recorded here let the destructor tell this socket from a later one at the
  // same path.
  auto bound = socket_file(socket);
  // Permissions are narrowed before listen, and until listen no connection can succeed.
  if (!bound || ::chmod(socket.c_str(), 0600) != 0 || ::listen(server.get(), 8) != 0) {
    // The text is taken first because unlink may overwrite errno.
    std::string err = errno_text(socket.c_str());
    ::unlink(socket.c_str());
    return std::unexpected(err);
  }
  // The constructor is private, so make_unique cannot reach it. The start lock is let go on
  // return, when the socket is already listening.
  return std::unique_ptr<InstanceLock>(new InstanceLock(server.release(), socket, bound->first, bound->second));
}

}  // namespace shell::gtk
