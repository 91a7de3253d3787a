#include "update/installer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace update {
namespace {

namespace fs = std::filesystem;

TEST(ChildInstallerTest, RunsThePackageFromAPrivateFolderWithTheMarkerInItsOwnEnvironment) {
  fs::path report = fs::temp_directory_path() / ("vuvo-installer-" + std::to_string(::getpid()));
  fs::remove(report);
  // A package that reports what it was started with.
  DownloadedUpdate update{Release{"1.1.0", "", ""},
                          "#!/bin/sh\n"
                          "{ echo \"$VANTORELIE_UPDATE_RESTART $*\"; stat -c %a \"$0\" \"$(dirname \"$0\")\"; "
                          "basename \"$0\"; } > " + report.string() + ".tmp && mv " + report.string() + ".tmp " +
                              report.string() + "\n"};
  auto installer = make_child_installer();
  ASSERT_TRUE(installer->start(update, {{kUpdateRestartVariable, "1"}}));
  for (int i = 0; i < 300 && !fs::exists(report); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(report);
  std::stringstream seen;
  seen << in.rdbuf();
  EXPECT_EQ(seen.str(), "1 /S /R\n700\n700\nVantorelie-setup.exe\n");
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
