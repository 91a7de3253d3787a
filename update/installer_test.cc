#include "update/installer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace update {
namespace {

namespace fs = std::filesystem;

// The installer keeps only the standard streams of ours: nothing opened elsewhere in the process
// without close-on-exec (a library's socket, a file another thread has just opened) outlives us in it.
TEST(ChildInstallerTest, RunsThePackageFromAPrivateFolderWithTheMarkerInItsOwnEnvironment) {
  fs::path report = fs::temp_directory_path() / ("vuvo-installer-" + std::to_string(::getpid()));
  fs::remove(report);
  const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(leaked, 3);
  const std::string fd = "/proc/self/fd/" + std::to_string(leaked);
  // A package that reports what it was started with.
  DownloadedUpdate update{Release{"1.1.0", "", ""},
                          "#!/bin/sh\n"
                          "{ echo \"$VANTORELIE_UPDATE_RESTART $*\"; stat -c %a \"$0\" \"$(dirname \"$0\")\"; "
                          "basename \"$0\"; [ -e " +
                              fd + " ] && echo inherited || echo closed; } > " + report.string() + ".tmp && mv " +
                              report.string() + ".tmp " + report.string() + "\n"};
  auto installer = make_child_installer();
  auto started = installer->start(update, {{kUpdateRestartVariable, "1"}});
  ::close(leaked);
  ASSERT_TRUE(started);
  // A generous limit: the package is a shell script that runs in a moment.
  for (int i = 0; i < 3000 && !fs::exists(report); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(report);
  std::stringstream seen;
  seen << in.rdbuf();
  EXPECT_EQ(seen.str(), "1 /S /R\n700\n700\nVantorelie-setup.exe\nclosed\n");
  EXPECT_EQ(std::getenv(kUpdateRestartVariable), nullptr);
  fs::remove(report);
}

TEST(ChildInstallerTest, APackageThatCannotRunIsAnInstallFailure) {
  auto installer = make_child_installer();
  auto started = installer->start(DownloadedUpdate{Release{"1.1.0", "", ""}, "MZ\x90\x00 not for this system"}, {});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind, ErrorKind::Install);
}

}  // namespace
}  // namespace update
