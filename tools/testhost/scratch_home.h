// A settings folder of the test host's own: $XDG_CONFIG_HOME and $XDG_DATA_HOME point into a
// fresh temporary folder, which is removed again when the object goes away. Nothing the host
// runs touches the user's own settings.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/shell/types.h"

namespace testhost {

class ScratchHome {
 public:
  // Changes the environment: call before any thread starts.
  static shell::Result<std::unique_ptr<ScratchHome>> create();
  ~ScratchHome();
  ScratchHome(const ScratchHome&) = delete;
  ScratchHome& operator=(const ScratchHome&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit ScratchHome(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace testhost
