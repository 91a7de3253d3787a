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
#include <thread>

#include <gtest/gtest.h>

namespace shell::gtk {
namespace {

class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vuvo-instance-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    socket_ = dir_ / "app.instance";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_, socket_;
};

TEST_F(InstanceTest, SecondStartHandsItsArgumentsToTheFirst) {
  auto first = InstanceLock::acquire(socket_, {});
  ASSERT_TRUE(first && *first);
  struct stat st {};
  ASSERT_EQ(::stat(socket_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const HandOver sent{{"/opt/Vantorelie", "vantorelie://summon", "пример"}, "/home/user"};
  Result<std::unique_ptr<InstanceLock>> second;
  std::thread starter([&] { second = InstanceLock::acquire(socket_, sent); });
  // The loop accepts when the socket is readable.
  pollfd ready{(*first)->fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 5000), 1);
  auto received = (*first)->accept_one();
  starter.join();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, nullptr);  // handed over, no lock of its own
  ASSERT_TRUE(received);
  EXPECT_EQ(*received, sent);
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

TEST(HandOverMessage, MalformedMessagesAreRefused) {
  for (const char* text : {"", "[]", R"({"args":"x","cwd":"/"})", R"({"args":[1],"cwd":"/"})", R"({"args":[]})"}) {
    EXPECT_FALSE(decode_hand_over(text)) << text;
  }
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
  ASSERT_EQ(::lstat(fallback->parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace shell::gtk
