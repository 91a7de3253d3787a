#include "platform/shell/gtk/instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace shell::gtk {
namespace {

constexpr std::size_t kMaxMessage = 1 << 20;
constexpr char kAck[] = "ok\n";

std::string errno_text(const char* what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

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
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<HandOver> decode_hand_over(std::string_view text) {
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("args") || !j["args"].is_array() ||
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
  if (auto runtime = env.get("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && (*runtime)[0] == '/') {
    std::filesystem::path dir(*runtime);
    if (check_private_dir(dir)) return dir / name;
  }
  std::filesystem::path dir = fmt::format("/tmp/{}-{}", identifier, ::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text(dir.c_str()));
  if (auto ok = check_private_dir(dir); !ok) return std::unexpected(ok.error());
  return dir / name;
}

InstanceLock::~InstanceLock() {
  ::close(fd_);
  ::unlink(path_.c_str());
}

Result<std::unique_ptr<InstanceLock>> InstanceLock::acquire(const std::filesystem::path& socket,
                                                             const HandOver& message) {
  auto addr = address_of(socket);
  if (!addr) return std::unexpected(addr.error());
  // Two rounds: a racing first instance may bind between our connect and our bind.
  for (int round = 0; round < 2; ++round) {
    Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (client.get() < 0) return std::unexpected(errno_text("socket"));
    set_timeout(client.get(), 5);
    if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
      if (!write_all(client.get(), encode_hand_over(message))) return std::unexpected(errno_text("hand-over"));
      ::shutdown(client.get(), SHUT_WR);
      std::string ack;
      if (!read_all(client.get(), ack) || ack != kAck) {
        return std::unexpected("the running instance did not take the hand-over");
      }
      return std::unique_ptr<InstanceLock>();
    }
    if (errno == ECONNREFUSED) ::unlink(socket.c_str());  // left behind by a crashed instance
    else if (errno != ENOENT) return std::unexpected(errno_text(socket.c_str()));

    Fd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (server.get() < 0) return std::unexpected(errno_text("socket"));
    if (::bind(server.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
      if (errno == EADDRINUSE) continue;
      return std::unexpected(errno_text(socket.c_str()));
    }
    if (::chmod(socket.c_str(), 0600) != 0 || ::listen(server.get(), 8) != 0) {
      std::string err = errno_text(socket.c_str());
      ::unlink(socket.c_str());
      return std::unexpected(err);
    }
    return std::unique_ptr<InstanceLock>(new InstanceLock(server.release(), socket));
  }
  return std::unexpected("could not reach or replace the running instance at " + socket.string());
}

Result<HandOver> InstanceLock::accept_one() {
  Fd conn(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
  if (conn.get() < 0) return std::unexpected(errno_text("accept"));
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(conn.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
    return std::unexpected("refused a hand-over from another user");
  }
  set_timeout(conn.get(), 2);
  std::string text;
  if (!read_all(conn.get(), text)) return std::unexpected("incomplete hand-over from a second instance");
  auto message = decode_hand_over(text);
  if (message) write_all(conn.get(), kAck);
  return message;
}

}  // namespace shell::gtk
