/*
 * Runs InstanceLock against real Unix sockets in a temporary directory made for each test. The
 * first acquire on a path yields a lock, serve starts taking messages, and a later acquire on the
 * same path delivers its message and comes back with a null lock. The fixture's callbacks record
 * deliveries and problems under one mutex, because they run while the test thread is busy
 * elsewhere. Other tests play broken, slow or crashed peers through raw sockets, and the last ones
 * check message decoding and the choice of socket path.
 */
#include "platform/shell/gtk/instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace shell::gtk {
namespace {

using namespace std::chrono_literals;

class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X's in place, so the pattern has to be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/vuvo-instance-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    socket_ = dir_ / "app.instance";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Serves `lock`, collecting what it delivers and reports.
  void serve(InstanceLock& lock, HandOverDeadlines deadlines = {}) {
    auto ok = lock.serve(
        [this](HandOver m) {
          std::lock_guard guard(mutex_);
          delivered_.push_back(std::move(m));
          changed_.notify_all();
        },
        [this](const std::string& problem) {
          std::lock_guard guard(mutex_);
          reports_.push_back(problem);
          changed_.notify_all();
        },
        deadlines);
    // A fatal assertion returns only from this helper; the calling test carries on after it.
    ASSERT_TRUE(ok) << ok.error();
  }
  bool wait_for_reports(std::size_t n, std::chrono::milliseconds limit = 5s) {
    // The predicate is checked before waiting, so reports that arrived before the call count too.
    // False means fewer than n had come by the limit.
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, limit, [&] { return reports_.size() >= n; });
  }
  // A raw connection to the running instance.
  int connect_raw() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path is 38 characters plus the terminator, well inside Linux's 108-byte sun_path; a
    // longer directory pattern would eat into that room.
    std::strcpy(addr.sun_path, socket_.c_str());
    // EXPECT, because a fatal assertion cannot be used in a function that returns a value. The
    // caller owns the descriptor and closes it.
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  }
  // Whether the instance closes `fd`'s connection within `limit`, a bound far above any deadline
  // that should close it.
  static bool closed_within(int fd, std::chrono::seconds limit = 10s) {
    char buf[16];
    // The timeout applies to each recv. When it expires recv fails with EAGAIN, which the return
    // below counts as not closed.
    timeval tv{static_cast<time_t>(limit.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
    }
    // A peer that closes with our bytes still unread shows up as ECONNRESET rather than end of
    // stream, so both count as closed.
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }
  // Whether `fd`'s connection is still open (nothing to read, no end of stream).
  static bool still_open(int fd) {
    char buf[16];
    // End of stream returns 0 and waiting data a positive count, so only an open, quiet connection
    // gives EAGAIN.
    return ::recv(fd, buf, sizeof buf, MSG_DONTWAIT) < 0 && errno == EAGAIN;
  }
  // Blocks until the instance closes `fd`'s connection; how long that took.
  static std::chrono::milliseconds time_until_closed(int fd) {
    auto start = std::chrono::steady_clock::now();
    char buf[16];
    // A connection that is never closed ends the loop after ten seconds, which is far over the
    // bounds the callers check.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  }

  std::filesystem::path dir_, socket_;
  // Guards delivered_ and reports_, which the callbacks fill while the test thread reads them.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<HandOver> delivered_;
  std::vector<std::string> reports_;
};

TEST_F(InstanceTest, SecondStartHandsItsArgumentsToTheFirst) {
  auto first = InstanceLock::acquire(socket_, {});
  // Two levels are checked: the result holds a value, and the lock inside it is not null.
  ASSERT_TRUE(first && *first);
  struct stat st {};
  ASSERT_EQ(::stat(socket_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  serve(**first);

  const HandOver sent{{"/opt/Vantorelie", "vantorelie://summon", "пример"}, "/home/user"};
  auto second = InstanceLock::acquire(socket_, sent);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, nullptr);  // handed over, no lock of its own
  // Nothing waits here, so the check passes only if the handler has run by the time the sender's
  // acquire returns. The guard is declared after the lock, so the mutex is free again before the
  // lock is destroyed.
  std::lock_guard guard(mutex_);
  EXPECT_EQ(delivered_, std::vector<HandOver>{sent});
}

TEST_F(InstanceTest, SocketLeftByACrashedInstanceIsTakenOver) {
  // A crashed instance leaves its socket file with nobody listening.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket_.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ASSERT_TRUE(std::filesystem::exists(socket_));

  auto lock = InstanceLock::acquire(socket_, {});
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_NE(*lock, nullptr);
}

TEST_F(InstanceTest, HostileSendersNeitherCrashNorHoldUpARealSecondLaunch) {
  auto first = InstanceLock::acquire(socket_, {});
  ASSERT_TRUE(first && *first);
  serve(**first, {600ms, 600ms});

  // Nested a hundred thousand deep with a second key after it: refused like malformed text.
  const int nested = connect_raw();
  const std::string deep = R"({"args":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"cwd":"/"})";
  ASSERT_EQ(::send(nested, deep.data(), deep.size(), MSG_NOSIGNAL), static_cast<ssize_t>(deep.size()));
  ::shutdown(nested, SHUT_WR);
  // An idle sender and one that sends a byte now and then, never finishing.
  const int idle = connect_raw();
  const int dribbler = connect_raw();
  std::atomic<bool> dribbling = true;
  // A byte every 100ms would keep a 600ms deadline alive forever if each byte restarted it.
  // MSG_NOSIGNAL turns a send on the closed connection into an error that ends the loop instead of
  // a SIGPIPE.
  std::thread dribble([&] {
    while (dribbling && ::send(dribbler, "{", 1, MSG_NOSIGNAL) == 1) std::this_thread::sleep_for(100ms);
  });

  const HandOver real{{"/opt/Vantorelie", "vantorelie://summon"}, "/"};
  const auto start = std::chrono::steady_clock::now();
  auto second = InstanceLock::acquire(socket_, real);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, nullptr);
  // 300ms is half the 600ms deadline, so a server that sat out even one slow sender first would
  // fail.
  EXPECT_LT(took, 300ms) << "the real second launch waited for the slow senders";

  // Each slow connection ends at the one deadline, however often it sends.
  EXPECT_LT(time_until_closed(idle), 1500ms);
  EXPECT_LT(time_until_closed(dribbler), 1500ms);
  dribbling = false;
  // Joined before the descriptors are closed, so the thread cannot send on a number that has been
  // reused.
  dribble.join();
  EXPECT_LT(time_until_closed(nested), 100ms);  // already refused
  for (int fd : {nested, idle, dribbler}) ::close(fd);

  // One report for each bad connection: nested, idle and dribbler. Waiting avoids assuming that a
  // report comes before its connection closes.
  ASSERT_TRUE(wait_for_reports(3));
  std::lock_guard guard(mutex_);
  EXPECT_EQ(delivered_, std::vector<HandOver>{real});
}

TEST_F(InstanceTest, SendersFillingEverySlotDoNotKeepOutARealSecondLaunch) {
  // Deadlines far away: only the full table can stand in the real launch's way.
  for (bool silent : {true, false}) {
    auto first = InstanceLock::acquire(socket_, {});
    ASSERT_TRUE(first && *first);
    serve(**first, {1h, 1h});
    std::vector<int> slots;
    // Takes exactly the permitted number of slots, so the real launch is the one that exceeds it.
    for (std::size_t i = 0; i < kMaxPendingHandOvers; ++i) {
      slots.push_back(connect_raw());
      if (!silent) ::send(slots.back(), "{", 1, MSG_NOSIGNAL);
    }
    const HandOver real{{"/opt/Vantorelie", "vantorelie://summon"}, "/"};
    auto second = InstanceLock::acquire(socket_, real);
    ASSERT_TRUE(second) << second.error() << (silent ? " (silent)" : " (sending)");
    EXPECT_EQ(*second, nullptr);
    // The oldest made room; the others are still read.
    EXPECT_TRUE(closed_within(slots.front()));
    // With deadlines of an hour, the close seen above can only come from making room, and it must
    // not reach the newest connection.
    EXPECT_TRUE(still_open(slots.back()));
    for (int fd : slots) ::close(fd);
    // Destroys the lock held in the result, so the next round can acquire the same path as a first
    // instance.
    first->reset();
    std::lock_guard guard(mutex_);
    EXPECT_EQ(delivered_, std::vector<HandOver>{real});
    delivered_.clear();
  }
}

TEST_F(InstanceTest, AConnectionThatSendsNothingIsDroppedAtTheFirstByteDeadline) {
  auto first = InstanceLock::acquire(socket_, {});
  ASSERT_TRUE(first && *first);
  // Sent before serving starts: the instance reads it before it first looks at the deadlines.
  const int started = connect_raw();
  ASSERT_EQ(::send(started, "{", 1, MSG_NOSIGNAL), 1);
  serve(**first, {50ms, 1h});
  const int idle = connect_raw();
  EXPECT_TRUE(closed_within(idle)) << "a silent connection was kept past the first-byte deadline";
  // A sender that has begun gets the whole deadline.
  pollfd pending{started, POLLIN, 0};
  // Waits four times the 50ms first-byte deadline. poll reports a hang-up even when not asked for
  // it, so 0 means the connection is still open.
  EXPECT_EQ(::poll(&pending, 1, 200), 0) << "a started hand-over was held to the first-byte deadline";
  for (int fd : {started, idle}) ::close(fd);
}

TEST_F(InstanceTest, RacingStartsOverAStaleSocketMakeExactlyOneInstance) {
  for (int round = 0; round < 30; ++round) {
    {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strcpy(addr.sun_path, socket_.c_str());
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      ::close(fd);
    }
    std::mutex mutex;
    std::vector<std::unique_ptr<InstanceLock>> instances;
    std::atomic<int> ready = 0, failures = 0;
    std::vector<std::thread> starts;
    for (int i = 0; i < 4; ++i) {
      starts.emplace_back([&] {
        ++ready;
        // Spins until all four threads are here, so that their acquire calls overlap as closely as
        // possible.
        while (ready < 4) {
        }
        auto lock = InstanceLock::acquire(socket_, {{"p"}, "/"});
        if (!lock) {
          ++failures;
          return;
        }
        // A null lock means this start handed its message to the winner, which is a success.
        if (!*lock) return;
        (void)(*lock)->serve([](HandOver) {}, [](const std::string&) {});
        std::lock_guard guard(mutex);
        // Keeps the winner alive until every thread is joined. If it ended here, its socket would
        // go and a slower start could rightly become a second instance.
        instances.push_back(std::move(*lock));
      });
    }
    for (auto& t : starts) t.join();
    ASSERT_EQ(failures, 0) << "round " << round;
    ASSERT_EQ(instances.size(), 1u) << "round " << round;
    // Destroying the lock must remove the socket file, since the next round's bind fails on a path
    // that exists.
    instances.clear();
    ASSERT_FALSE(std::filesystem::exists(socket_));
  }
}

TEST_F(InstanceTest, AnInstanceRemovesOnlyItsOwnSocket) {
  auto first = InstanceLock::acquire(socket_, {});
  ASSERT_TRUE(first && *first);
  // Its socket file was replaced meanwhile (removed by hand, taken by a later start).
  std::filesystem::remove(socket_);
  auto second = InstanceLock::acquire(socket_, {});
  ASSERT_TRUE(second && *second);
  // The path now belongs to the second lock, so the first has to notice that the file there is no
  // longer its own.
  first->reset();
  EXPECT_TRUE(std::filesystem::exists(socket_)) << "the first instance removed the second one's socket";
  second->reset();
  EXPECT_FALSE(std::filesystem::exists(socket_));
}

TEST(HandOverMessage, MalformedMessagesAreRefused) {
  // In order: empty text, a non-object, args that is no array, an argument that is no string, and
  // a missing cwd.
  for (const char* text : {"", "[]", R"({"args":"x","cwd":"/"})", R"({"args":[1],"cwd":"/"})", R"({"args":[]})"}) {
    EXPECT_FALSE(decode_hand_over(text)) << text;
  }
  const std::string deep = R"({"args":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"cwd":"/"})";
  EXPECT_FALSE(decode_hand_over(deep));
  // The quote inside an argument checks that encoding escapes it and decoding restores it.
  const HandOver message{{"a", "b\"c"}, "/d"};
  EXPECT_EQ(decode_hand_over(encode_hand_over(message)), message);
}

TEST_F(InstanceTest, SocketPathPrefersAPrivateRuntimeFolder) {
  sys::MemoryEnv env;
  ::chmod(dir_.c_str(), 0700);
  env.values["XDG_RUNTIME_DIR"] = dir_.string();
  EXPECT_EQ(instance_socket_path("ru.vantorelie.app", env), dir_ / "ru.vantorelie.app.instance");

  ::chmod(dir_.c_str(), 0777);  // others could enter: not used
  auto fallback = instance_socket_path("ru.vantorelie.app", env);
  ASSERT_TRUE(fallback);
  EXPECT_NE(fallback->parent_path(), dir_);
  struct stat st {};
  // lstat looks at the folder entry itself, so a symbolic link to a private folder would not pass
  // as one.
  ASSERT_EQ(::lstat(fallback->parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace shell::gtk
