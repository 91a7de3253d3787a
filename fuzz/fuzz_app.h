// What the fuzz targets that need a running program share: a private home for everything the
// program writes, and the core on the in-memory shell, rebuilt now and then so that what one
// input stores (settings, lists) cannot slow every later input down.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/sys/workers.h"
#include "app/test_app.h"
#include "assistant/account.h"
#include "platform/sys/log.h"

namespace fuzz {

// Points HOME, TMPDIR and the XDG folders at a fresh temporary folder: commands write settings,
// autostart entries and knowledge files below them.
// A memory file system is preferred: settings are written with fsync, once per input.
inline void private_home() {
  std::error_code ec;
  const std::filesystem::path base =
      std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
  std::string tmpl = (base / "vuvo-fuzz-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  static std::filesystem::path home;
  home = tmpl;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  });
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("TMPDIR", home.c_str(), 1);  // the settings folder of the test application
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
}

class FuzzApp {
 public:
  explicit FuzzApp(app::testing::TestAppOptions options = {}, int rebuild_every = 2048)
      : options_(std::move(options)), rebuild_every_(rebuild_every) {
    private_home();  // links go to the simulated desktop's "open" verb: never a real browser
  }

  // Call after each input: a program that asked to end or restart has stopped its loop.
  void settle() {
    if (app_ && (app_->harness().exited() || app_->harness().restart_requested())) drop();
    if (app_) app_->harness().clear_events();
  }

  app::testing::TestApp& get() {
    if (!app_ || ++runs_ % rebuild_every_ == 0) {
      drop();
      app_ = std::make_unique<app::testing::TestApp>(options_);
      // The test application collects error lines for assertions; here they would only pile up.
      sys::set_err_sink([](std::string_view) {});
    }
    return *app_;
  }

 private:
  // A worker an input started (a summon from a link) still uses this application's desktop:
  // it ends before the application does, as the program joins its workers before it exits.
  void drop() {
    sys::process_workers().stop_and_join();
    app_.reset();
  }

  app::testing::TestAppOptions options_;
  int rebuild_every_;
  int runs_ = 0;
  std::unique_ptr<app::testing::TestApp> app_;
};

// Writes a file of the settings folder as it could be found there (no atomic replacement).
inline void plant_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Encodes an answer or event as the shells do before it reaches a page (a string that is not
// UTF-8 is mended there, not refused).
inline void must_encode(const shell::Json& value) {
  (void)value.dump(-1, ' ', false, shell::Json::error_handler_t::replace);
}

}  // namespace fuzz
